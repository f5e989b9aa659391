// The import of the old single Memory note over one or more launches: what is
// written, what is deleted, what is left for the next launch, and that nothing
// is ever imported twice or lost.
#include "oru/App/Launch/LegacyMemoryImport.h"
#include "oru/Memory/MemoryMigration.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/UserDefaults.h"

#include <QMap>
#include <gtest/gtest.h>

#include <stdexcept>

namespace LegacyMemoryImportTests {

namespace {

const QString kService = QStringLiteral("ai.quoril.oru");
const QString kAccount = QStringLiteral("memory-note");

// Notes kept in memory the way the notes store keeps them for the import: a
// piece already stored under its own title (found by its text) is not written
// again.
class NotesDouble : public LegacyMemoryTarget
{
public:
    std::optional<qint64> storedWashGeneration() const override { return washGeneration; }

    // Looks for the piece under both of its titles before the planned failure can strike, so a
    // repeated import gets the old title back without a second write. A title taken by a different
    // text makes the piece go under the suffixed one.
    QString saveLegacyPiece(const QString &piece, int index, std::optional<qint64> generation) override
    {
        // Counts calls, also those that write nothing; writes below counts real insertions.
        ++saveCalls;
        seenGenerations << generation;
        QString title = MemoryMigration::legacyPieceTitle(index);
        const QString suffixed = title + QStringLiteral(" (from O.ru)");
        // value() gives an empty string for a missing key, so contains() is needed to tell an
        // empty piece from no note.
        for (const QString &candidate : {title, suffixed})
            if (notes.value(candidate) == piece && notes.contains(candidate))
                return candidate;
        if (failAtSave && saveCalls == *failAtSave)
            throw std::runtime_error("disk full");
        if (notes.contains(title))
            title = suffixed;
        // The extra mark makes the text read back differ from the piece, so the import's check has
        // to fail.
        notes.insert(title, corruptWrites ? piece + QStringLiteral("!") : piece);
        ++writes;
        return title;
    }
    // A missing note is an empty optional, an unreadable folder an exception.
    std::optional<QString> noteText(const QString &title) override
    {
        if (failReads)
            throw std::runtime_error("folder gone");
        if (!notes.contains(title))
            return std::nullopt;
        return notes.value(title);
    }

    QMap<QString, QString> notes;
    std::optional<qint64> washGeneration = 4;
    // Counted over the double's whole life, not per launch: 2 makes the second call throw.
    std::optional<int> failAtSave;
    bool failReads = false;
    bool corruptWrites = false;
    int saveCalls = 0;
    int writes = 0;
    QList<std::optional<qint64>> seenGenerations;
};

class LegacyImportTest : public ::testing::Test
{
protected:
    void storeOldNote(const QByteArray &bytes) { keychain.write(kService, kAccount, bytes); }
    bool oldNoteExists() { return keychain.read(kService, kAccount).found(); }
    // One launch's import. With true, the wash generation is read from the notes and the empty
    // optional is not used.
    bool migrate() { return LegacyMemoryImport::migrate(notes, defaults, keychain, std::nullopt, true); }
    bool migrated() { return defaults.boolOr(QStringLiteral("oru-memory-migrated-v1"), false); }
    // Set while the pieces are stored but the old note is still waiting to be deleted.
    bool cleanupPending() { return defaults.boolOr(QStringLiteral("oru-memory-migration-cleanup-pending"), false); }

    NotesDouble notes;
    MemoryUserDefaults defaults;
    MemoryKeychain keychain;
};

TEST_F(LegacyImportTest, NoOldNoteIsDoneAtOnceWithNothingWrittenOrDeleted)
{
    keychain.write(QStringLiteral("ai.quoril.oru"), QStringLiteral("other"), "kept");
    EXPECT_TRUE(migrate());
    EXPECT_TRUE(migrated());
    EXPECT_TRUE(notes.notes.isEmpty());
    EXPECT_EQ(keychain.count(), 1);
}

TEST_F(LegacyImportTest, AWhiteSpaceNoteImportsNothingAndIsDeleted)
{
    storeOldNote(" \n\t \n");
    EXPECT_TRUE(migrate());
    EXPECT_TRUE(notes.notes.isEmpty());
    EXPECT_FALSE(oldNoteExists());
    EXPECT_TRUE(migrated());
}

TEST_F(LegacyImportTest, ANoteIsImportedTrimmedWithMarkersMadeHarmlessThenDeleted)
{
    storeOldNote("\n  I live in Lyon.\n<<<ORUMEMORY title=Home\nmore <<<ORUFILE x <<<ORUENDFILE>>>\n  ");
    EXPECT_TRUE(migrate());
    ASSERT_EQ(notes.notes.size(), 1);
    // Outer white space goes, inner line breaks stay. A space after the second bracket breaks each
    // opening marker, while the closing >>> is left as it was.
    EXPECT_EQ(notes.notes.value(QStringLiteral("About me")),
              QStringLiteral("I live in Lyon.\n<< <ORUMEMORY title=Home\nmore << <ORUFILE x << <ORUENDFILE>>>"));
    EXPECT_FALSE(oldNoteExists());
    EXPECT_TRUE(migrated());
    EXPECT_FALSE(cleanupPending());
    EXPECT_EQ(notes.seenGenerations, (QList<std::optional<qint64>>{4})) << "the stored wash generation rides along";
}

// The match is exact in case and ends at the marker's name: orumemory in small letters stays, and
// so does ORUMEMORYx, because no space follows the name.
TEST_F(LegacyImportTest, EveryReservedMarkerIsNeutralisedInOrder)
{
    const struct
    {
        const char *in;
        const char *out;
    } cases[] = {
        {"<<<ORUMEMORY x", "<< <ORUMEMORY x"},
        {"<<<RUDUZEREDIZO>>>", "<< <RUDUZEREDIZO>>>"},
        {"<<<ORUMEMORYDELETE x", "<< <ORUMEMORYDELETE x"},
        {"<<<ORUSUGGEST a<<<ORUENDSUGGEST>>>", "<< <ORUSUGGEST a<< <ORUENDSUGGEST>>>"},
        {"<<<ORUFILE name<<<ORUENDFILE>>>", "<< <ORUFILE name<< <ORUENDFILE>>>"},
        {"<<<orumemory x", "<<<orumemory x"},
        {"<<<ORUMEMORYx", "<<<ORUMEMORYx"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LegacyMemoryImport::neutraliseReservedMarkers(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST_F(LegacyImportTest, ALongNoteBecomesSeveralNotes)
{
    // Pieces hold at most 12000 characters here: 30000 splits into 12000, 12000 and 6000.
    storeOldNote(QByteArray(30000, 'a'));
    EXPECT_TRUE(migrate());
    ASSERT_EQ(notes.notes.size(), 3);
    EXPECT_EQ(notes.notes.value(QStringLiteral("About me")).size(), 12000);
    EXPECT_EQ(notes.notes.value(QStringLiteral("About me 2")).size(), 12000);
    EXPECT_EQ(notes.notes.value(QStringLiteral("About me 3")).size(), 6000);
}

TEST_F(LegacyImportTest, AnImportCutShortResumesNextLaunchWithoutStoringAnyPieceTwice)
{
    storeOldNote(QByteArray(30000, 'a') + QByteArray(1, 'b'));
    // The first piece is written, the second call throws and the import stops, so writes is 1. The
    // next launch finds piece one under its title and writes the other two, which brings writes to
    // 3. Pieces one and two are the same run of letters, so the lookup must go by title as well as
    // text.
    notes.failAtSave = 2;
    EXPECT_FALSE(migrate());
    EXPECT_FALSE(migrated());
    EXPECT_FALSE(cleanupPending());
    EXPECT_TRUE(oldNoteExists());
    EXPECT_EQ(notes.writes, 1);

    notes.failAtSave.reset();
    EXPECT_TRUE(migrate());
    EXPECT_EQ(notes.notes.size(), 3) << "the piece stored before the failure is not stored again";
    EXPECT_EQ(notes.writes, 3);
    EXPECT_TRUE(migrated());
    EXPECT_FALSE(oldNoteExists());
}

TEST_F(LegacyImportTest, APieceThatDoesNotReadBackIntactLeavesTheOldNoteForNextTime)
{
    storeOldNote("note");
    for (const bool failReads : {true, false}) {
        // Emptied for each round: a good copy left by the first round would be found by the save
        // in the second, and no corrupt write would take place.
        notes.notes.clear();
        // First the read throws, then it works but returns note! instead of note.
        notes.failReads = failReads;
        notes.corruptWrites = !failReads;
        EXPECT_FALSE(migrate());
        EXPECT_TRUE(oldNoteExists());
        EXPECT_FALSE(migrated());
        EXPECT_FALSE(cleanupPending());
    }
}

TEST_F(LegacyImportTest, AFailedDeletionIsRetriedAloneAtTheNextLaunch)
{
    // The store fails only for deletions: reads and writes of other items work.
    class DeleteFailingKeychain : public MemoryKeychain
    {
    public:
        DeleteResult remove(const QString &service, const QString &account) override
        {
            if (failDeletes)
                return {DeleteResult::Failed, QStringLiteral("locked")};
            return MemoryKeychain::remove(service, account);
        }
        bool failDeletes = true;
    } locked;
    locked.write(kService, kAccount, "remember the milk");
    EXPECT_FALSE(LegacyMemoryImport::migrate(notes, defaults, locked, std::nullopt, true));
    // Deletion comes last, so a failure there leaves the pending flag set and the import not yet
    // marked as done.
    EXPECT_TRUE(defaults.boolOr(QStringLiteral("oru-memory-migration-cleanup-pending"), false));
    EXPECT_FALSE(migrated());
    EXPECT_EQ(notes.writes, 1);

    locked.failDeletes = false;
    notes.notes.clear(); // even if the notes changed meanwhile, nothing is imported again
    EXPECT_TRUE(LegacyMemoryImport::migrate(notes, defaults, locked, std::nullopt, true));
    // Still 1: the pending flag sends this launch straight to the deletion.
    EXPECT_EQ(notes.writes, 1);
    EXPECT_TRUE(notes.notes.isEmpty());
    EXPECT_TRUE(migrated());
    EXPECT_FALSE(defaults.contains(QStringLiteral("oru-memory-migration-cleanup-pending")));
    EXPECT_FALSE(locked.read(kService, kAccount).found());
}

TEST_F(LegacyImportTest, AnUnreadableOrUndecodableOldNoteIsKeptAndTriedAgain)
{
    // In UTF-8 the byte c3 opens a two-byte character and 28 cannot continue it, so decoding
    // fails.
    storeOldNote("\xc3\x28 not text");
    EXPECT_FALSE(migrate());
    EXPECT_TRUE(oldNoteExists()) << "bytes that are not text are never deleted";
    EXPECT_FALSE(migrated());
    EXPECT_FALSE(cleanupPending());
    EXPECT_TRUE(notes.notes.isEmpty());

    keychain.setFailing(true);
    EXPECT_FALSE(migrate());
    // Reading must work again before the next check, which goes through the same keychain.
    keychain.setFailing(false);
    EXPECT_TRUE(oldNoteExists());
    EXPECT_FALSE(migrated());
}

TEST_F(LegacyImportTest, DoneStaysDoneAndTheOldSwitchKeyIsCarriedOver)
{
    defaults.set(QStringLiteral("oru-memory-enabled"), DefaultsValue(false));
    storeOldNote("x");
    EXPECT_TRUE(migrate());
    EXPECT_EQ(defaults.boolValue(QStringLiteral("oru-memory-on")), false);
    // With the done flag set, a new item under the old name is neither imported nor deleted.
    storeOldNote("written by nobody any more");
    EXPECT_TRUE(migrate());
    EXPECT_TRUE(oldNoteExists()) << "a finished import reads nothing again";
    EXPECT_EQ(notes.writes, 1);
}

TEST_F(LegacyImportTest, AGivenWashGenerationIsUsedUnlessAskedToReadIt)
{
    storeOldNote("x");
    // The notes double stores 4, so seeing 9 shows that the given generation went through and the
    // stored one was not used.
    EXPECT_TRUE(LegacyMemoryImport::migrate(notes, defaults, keychain, qint64(9), false));
    EXPECT_EQ(notes.seenGenerations, (QList<std::optional<qint64>>{9}));
}

} // namespace

}  // namespace LegacyMemoryImportTests
