// What older versions left behind: the old switch key and the single note,
// and how the note is cut into note-sized pieces.
#include "oru/Memory/LegacyMemoryNote.h"
#include "oru/Memory/MemoryMigration.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace MemoryMigrationTests {

namespace {

// Carries data of the older layout forward and checks that nothing is lost, doubled or overwritten
// on the way. The switch test copies an old key to a new one; the split tests cut the old note
// into pieces; the keychain tests read and delete the stored note; and the folder tests save
// pieces as titled files. Saving must be repeatable, so pieces are recognised by their text, and
// it must stop when the wash generation differs from the one the caller passes.
TEST(MemorySettingsMigration, CopiesOnlyARealSwitchAndOnlyWhenTheNewKeyIsUnset)
{
    const struct
    {
        // A value already under the new key wins, even when the old key says the opposite.
        std::optional<DefaultsValue> current;
        // Booleans and the integer 0 are taken as a switch. The integer 7 and the string "no" are
        // not, and they leave the new key unset instead of turning it off.
        std::optional<DefaultsValue> old;
        std::optional<bool> expected; // what "oru-memory-on" holds afterwards
    } cases[] = {
        {std::nullopt, DefaultsValue(false), false},
        {std::nullopt, DefaultsValue(true), true},
        {std::nullopt, DefaultsValue(qint64(0)), false},
        {std::nullopt, DefaultsValue(qint64(7)), std::nullopt},
        {std::nullopt, DefaultsValue(QStringLiteral("no")), std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {DefaultsValue(true), DefaultsValue(false), true},
    };
    for (const auto &c : cases) {
        MemoryUserDefaults defaults;
        if (c.current)
            defaults.set(QStringLiteral("oru-memory-on"), *c.current);
        if (c.old)
            defaults.set(QStringLiteral("oru-memory-enabled"), *c.old);
        MemorySettings::migrateEnabledKey(defaults);
        MemorySettings::migrateEnabledKey(defaults); // a second run changes nothing
        EXPECT_EQ(defaults.boolValue(QStringLiteral("oru-memory-on")), c.expected);
        EXPECT_EQ(defaults.contains(QStringLiteral("oru-memory-enabled")), c.old.has_value())
            << "the old key is left in place";
    }
}

TEST(LegacyNoteSplit, PiecesFitANoteAndGiveTheTextBack)
{
    // About 77,000 units in all, so at 12000 units a piece it needs at least seven pieces with
    // many line feeds to choose from.
    const QString lines = [] {
        QString t;
        for (int i = 0; i < 3000; ++i)
            t += QStringLiteral("line %1 of the old note\n").arg(i);
        return t;
    }();
    // The emoji's two halves are units 11999 and 12000, counting from zero, so a cut after 12000
    // units would fall between them.
    const QString astral = QString(11999, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("tail");
    const QString crlf = QString(7000, QLatin1Char('b')) + QStringLiteral("\r\n") + QString(7000, QLatin1Char('c'));
    for (const QString &text : {QString(), QStringLiteral("short"), QString(30000, QLatin1Char('x')), lines, astral, crlf}) {
        const QStringList pieces = MemoryMigration::splitLegacyText(text);
        // Empty text still gives one piece, the empty one.
        ASSERT_FALSE(pieces.isEmpty());
        // Joining with nothing in between must rebuild the note, so the line feed at a cut has to
        // stay in one of the pieces.
        EXPECT_EQ(pieces.join(QString()), text);
        for (const QString &piece : pieces) {
            EXPECT_LE(piece.size(), MemoryMigration::kNoteTextLimit);
            // A piece that ends in a high surrogate would leave the low half to the next one. The
            // empty check comes first because back() needs at least one character.
            EXPECT_FALSE(!piece.isEmpty() && piece.back().isHighSurrogate()) << "a character was cut in two";
        }
    }
}

TEST(LegacyNoteSplit, CutsAtALateLineFeedButNotAnEarlyOneOrACarriageReturnPair)
{
    const QStringList plain = MemoryMigration::splitLegacyText(QString(30000, QLatin1Char('x')));
    EXPECT_EQ((QList<qsizetype>{plain[0].size(), plain[1].size(), plain[2].size()}), (QList<qsizetype>{12000, 12000, 6000}));

    // The line feed at index 9000 is late enough to cut after, so the first piece has 9001 units
    // and keeps the line feed.
    const QString late = QString(9000, QLatin1Char('a')) + QLatin1Char('\n') + QString(9000, QLatin1Char('b'));
    EXPECT_EQ(MemoryMigration::splitLegacyText(late).first(), QString(9000, QLatin1Char('a')) + QLatin1Char('\n'));

    // Cutting after this line feed would leave a first piece of only 3001 units, so it is passed
    // over and the piece is filled to 12000.
    const QString early = QString(3000, QLatin1Char('a')) + QLatin1Char('\n') + QString(15000, QLatin1Char('b'));
    EXPECT_EQ(MemoryMigration::splitLegacyText(early).first().size(), 12000);

    // A CR LF pair is one character, not a line feed to cut after.
    const QString crlf = QString(9000, QLatin1Char('a')) + QStringLiteral("\r\n") + QString(9000, QLatin1Char('b'));
    EXPECT_EQ(MemoryMigration::splitLegacyText(crlf).first().size(), 12000);
}

TEST(LegacyNoteSplit, PieceTitles)
{
    // The index counts from zero but the titles count from one, and the first piece carries no
    // number.
    EXPECT_EQ(MemoryMigration::legacyPieceTitle(0), QStringLiteral("About me"));
    EXPECT_EQ(MemoryMigration::legacyPieceTitle(1), QStringLiteral("About me 2"));
    EXPECT_EQ(MemoryMigration::legacyPieceTitle(2), QStringLiteral("About me 3"));
}

TEST(LegacyMemoryNoteStore, TryReadTellsWhatTheStoreHeldOrWhyItRefusedWithoutThrowing)
{
    struct Case
    {
        const char *name;
        std::optional<QByteArray> held;
        bool failing;
        // Separates three states: no value for an absent item, an undecodable note as empty text
        // with the flag false, and no value plus a failure when the store refuses.
        std::optional<LegacyMemoryNote::Stored> stored;
        bool failed;
    };
    const Case cases[] = {
        {"no item", std::nullopt, false, std::nullopt, false},
        {"a note", QByteArray("I like tea ☕"), false, LegacyMemoryNote::Stored{QStringLiteral("I like tea ☕"), true}, false},
        {"bytes that are not text", QByteArray("\xff\xfe broken"), false, LegacyMemoryNote::Stored{QString(), false}, false},
        {"a refusing store", QByteArray("kept"), true, std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryKeychain keychain;
        // Written before failure is switched on, so that the refusing case has an item to refuse
        // and the count below can show it was kept.
        if (c.held)
            keychain.write(QStringLiteral("ai.quoril.oru"), QStringLiteral("memory-note"), *c.held);
        keychain.setFailing(c.failing);
        // Declared outside the macro, whose statement runs in a scope of its own, so the result
        // can still be checked afterwards.
        LegacyMemoryNote::Reading reading;
        EXPECT_NO_THROW(reading = LegacyMemoryNote::tryRead(keychain));
        EXPECT_EQ(reading.stored, c.stored);
        EXPECT_EQ(reading.failure.has_value(), c.failed);
        if (c.failed) {
            EXPECT_FALSE(reading.failure->isEmpty()) << "the store's reason is kept for the log";
        }
        EXPECT_EQ(keychain.count(), c.held ? 1 : 0) << "reading changes nothing";
    }
}

TEST(LegacyMemoryNoteStore, ReadsDecodesAndDeletes)
{
    MemoryKeychain keychain;
    EXPECT_EQ(LegacyMemoryNote::read(keychain), std::nullopt);
    EXPECT_TRUE(LegacyMemoryNote::remove(keychain)) << "nothing there counts as deleted";

    keychain.write(QStringLiteral("ai.quoril.oru"), QStringLiteral("memory-note"), QByteArray("I like tea ☕"));
    EXPECT_EQ(LegacyMemoryNote::read(keychain), QStringLiteral("I like tea ☕"));

    keychain.write(QStringLiteral("ai.quoril.oru"), QStringLiteral("memory-note"), QByteArray("\xff\xfe broken"));
    EXPECT_EQ(LegacyMemoryNote::read(keychain), QString()) << "undecodable bytes read as the empty text, not absent";
    // Plain reading gives the same empty text for a broken note and for an empty one; the
    // decodable flag tells them apart.
    const auto stored = LegacyMemoryNote::readStored(keychain);
    ASSERT_TRUE(stored.has_value());
    EXPECT_FALSE(stored->decodable);

    keychain.setFailing(true);
    // Here a refusal throws, where tryRead reports it in its result, and remove answers false.
    EXPECT_THROW(LegacyMemoryNote::read(keychain), LegacyMemoryNote::ReadError);
    EXPECT_FALSE(LegacyMemoryNote::remove(keychain));
    EXPECT_EQ(keychain.count(), 1) << "a failing store changes nothing";
    keychain.setFailing(false);
    EXPECT_TRUE(LegacyMemoryNote::remove(keychain));
    EXPECT_EQ(keychain.count(), 0);
}

// The old note's pieces land in a real notes folder: a piece already there
// under its title, another letter case of it or a copy's name is found by its
// text and written again never; a title held by other text gets the copy
// suffix.
class LegacyPieceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path() + QStringLiteral("/Memory");
        ASSERT_TRUE(QDir().mkpath(folder));
        store = std::make_unique<MemoryStore>(MemoryLocation(folder, &defaults));
    }

    // Writes the file directly, without the store, to stand for a note that was already there. The
    // file is closed when the function returns, so its text is on disk for the next call.
    void put(const QString &title, const QString &text)
    {
        QFile file(folder + QLatin1Char('/') + title + QStringLiteral(".md"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    QStringList files() const
    {
        // Hidden entries are listed too, so a leftover dot file would be noticed. Sorting makes
        // two listings comparable.
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }

    QTemporaryDir dir;
    QString folder;
    // Declared before the store, which is given its address, so it is destroyed after the store.
    MemoryUserDefaults defaults;
    std::unique_ptr<MemoryStore> store;
};

TEST_F(LegacyPieceTest, FindsAPieceAlreadyStoredAndNeverWritesItTwice)
{
    const struct
    {
        QString existingTitle;
        // Picks the title the piece would get: 0 gives "About me", 1 gives "About me 2".
        int index;
    } cases[] = {
        {QStringLiteral("About me"), 0},
        {QStringLiteral("about ME"), 0},
        {QStringLiteral("About me (imported)"), 0},
        {QStringLiteral("About me (from folder) 3"), 0},
        {QStringLiteral("About me 2"), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.existingTitle.toStdString());
        // All cases share one folder, so the last case's file must go first; otherwise the text
        // would be found under the old title.
        for (const QString &name : files())
            QFile::remove(folder + QLatin1Char('/') + name);
        put(c.existingTitle, QStringLiteral("I like tea"));
        const QStringList before = files();
        // Returns the title the text was found under, not the one it would have been given. The
        // final 0 is the expected wash generation, which matches a key that was never set.
        EXPECT_EQ(MemoryMigration::saveLegacyPiece(QStringLiteral("I like tea"), c.index, *store, 0), c.existingTitle);
        EXPECT_EQ(files(), before);
    }
}

TEST_F(LegacyPieceTest, ATitleHeldByOtherTextGetsTheCopySuffix)
{
    put(QStringLiteral("About me"), QStringLiteral("something else"));
    EXPECT_EQ(MemoryMigration::saveLegacyPiece(QStringLiteral("piece"), 0, *store, 0), QStringLiteral("About me (from O.ru)"));
    EXPECT_EQ(MemoryMigration::saveLegacyPiece(QStringLiteral("other piece"), 0, *store, 0),
              QStringLiteral("About me (from O.ru) 2"));
    // Run again, both are found by their text.
    EXPECT_EQ(MemoryMigration::saveLegacyPiece(QStringLiteral("piece"), 0, *store, 0), QStringLiteral("About me (from O.ru)"));
    EXPECT_EQ(store->withNotes(QStringLiteral("About me (from O.ru) 2"))->text, QStringLiteral("other piece"));
    // The held title and its two copies; the repeated save added no file.
    EXPECT_EQ(files().size(), 3);
}

TEST_F(LegacyPieceTest, AWashSinceTheImportBeganStopsTheWrite)
{
    defaults.set(QStringLiteral("oru-memory-wash-generation"), DefaultsValue(qint64(2)));
    try {
        // The caller began at generation 1 and the defaults now say 2, so the save must refuse.
        MemoryMigration::saveLegacyPiece(QStringLiteral("piece"), 0, *store, 1);
        FAIL() << "a washed Memory took the piece";
    } catch (const MemoryStoreError &e) {
        EXPECT_EQ(e.kind(), MemoryStoreError::Case::washed);
    }
    // The refusal has to come before anything is written, since even a hidden file would be listed
    // here.
    EXPECT_TRUE(files().isEmpty());
    // With the current generation the same piece is accepted, and the plain title is still free.
    EXPECT_EQ(MemoryMigration::saveLegacyPiece(QStringLiteral("piece"), 0, *store, 2), QStringLiteral("About me"));
}

} // namespace

}  // namespace MemoryMigrationTests
