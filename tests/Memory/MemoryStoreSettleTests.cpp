// Settling the unfinished writes of one folder: before a copy into a folder
// the person chose (settled entries leave the journal, and anything left
// refuses the copy), after a wash (the same settling without any journal),
// and the creation step the recovery pass shares with both.
#include "oru/Memory/Store/MemoryRecovery.h"
#include "oru/Memory/Store/MemoryStore.h"

#include "NotesFolderFixture.h"
#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Platform/UserDefaults.h"

#include <QDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace MemoryStoreSettleTests {

namespace {

using Case = MemoryStoreError::Case;
using Entry = MemoryJournal::Entry;
using Kind = MemoryJournal::Entry::Kind;
using NotesFolder::Files;
using NotesFolder::described;
using NotesFolder::hashOf;

// The identity of the folder being settled. An entry counts as this folder's only when its folder
// field equals this text; the path plays no part in that.
const QString kDestination = QStringLiteral("7A1F0C22-0000-4000-8000-0000000DE570");
const QString kMine = QStringLiteral("- eggs\n- milk\n");
const QString kTheirs = QStringLiteral("written by another program\n");
// The beginning of kMine, cut off within its last line. Its hash therefore differs from
// hashOf(kMine), which is how a half-written file is told from a finished one.
const QString kPartial = QStringLiteral("- eggs\n- mi");
const QString kNote = QStringLiteral("A.md");
// Where text from a leftover of A.md goes when it cannot take or keep the plain name. If this name
// is taken as well, a number follows, as in "A (recovered) 2.md".
const QString kSide = QStringLiteral("A (recovered).md");
// Bytes that are no UTF-8 text: such a leftover can be neither read nor judged.
const QString kUnreadable = QStringLiteral("<not utf-8>");

// A leftover in the folder and its journal entry.
struct Leftover
{
    Kind kind = Kind::Staging;
    std::optional<QString> text;              // none: the file is gone
    std::optional<QString> source = kNote;
    // Hash of the full text the write was meant to produce. Without it nobody can tell whether the
    // leftover is complete, so its text is kept aside.
    std::optional<QString> intended;
    // When true, a complete leftover is dropped even if the note does not hold its text. An
    // incomplete one is recovered as usual.
    std::optional<bool> answer;
    QString folder = kDestination;
};

// A leftover of writing A.md in the destination, the common case. Pass hashOf of the same text for
// a finished write, or of a longer one for an interrupted write.
Leftover staged(std::optional<QString> text, std::optional<QString> intended, std::optional<bool> answer = std::nullopt)
{
    return {Kind::Staging, std::move(text), kNote, std::move(intended), answer, kDestination};
}

// Like staged, but with a free choice of source and folder, for entries that name no note, a path,
// or another place.
Leftover creation(std::optional<QString> text, std::optional<QString> source, std::optional<QString> intended,
                  QString folder = kDestination)
{
    return {Kind::Staging, std::move(text), std::move(source), std::move(intended), std::nullopt, std::move(folder)};
}

// A file caught halfway through a rename. It carries no intended hash because a rename does not
// change the text: the only question is which name it can go back to.
Leftover hop(std::optional<QString> text, std::optional<QString> source = kNote)
{
    return {Kind::RenameHop, std::move(text), std::move(source), std::nullopt, std::nullopt, kDestination};
}

struct SettleCase
{
    const char *name;
    Files notes;                       // note files before
    QList<Leftover> leftovers;
    Files after;                       // every item once settled, leftovers left as "<leftover N>"
    // Also decides whether settleEarlierCopies must throw. An entry of another folder that stays
    // does not count.
    bool unfinished = false;           // an entry of the destination stays
};

class MemoryStoreSettleTest : public ::testing::Test
{
protected:
    // Writes the notes and leftovers; returns the entries and the names of
    // the leftovers in order.
    QList<Entry> lay(const NotesFolder::Folder &folder, const Files &notes, const QList<Leftover> &leftovers)
    {
        folder.write(notes);
        QList<Entry> entries;
        for (const Leftover &leftover : leftovers) {
            Entry entry;
            entry.id = QUuid::createUuid();
            entry.kind = leftover.kind;
            // The prefix follows the kind, and the name differs from run to run, which is why the
            // tables speak of leftovers by their place in the list.
            entry.name = NotesFolder::leftoverName(leftover.kind == Kind::Staging ? ".oru-write-" : ".oru-rename-");
            entry.source = leftover.source;
            entry.folder = leftover.folder;
            entry.intended = leftover.intended;
            entry.answer = leftover.answer;
            // kUnreadable is only a marker and is never written itself. The four bytes written
            // instead end in 0xC3, which opens a two-byte UTF-8 character that never comes. A
            // leftover without text gets no file at all.
            if (leftover.text == kUnreadable)
                folder.writeBytes(entry.name, QByteArray("caf\xc3", 4));
            else if (leftover.text)
                folder.write(entry.name, *leftover.text);
            // Added even when no file was written, so that an entry's index always equals its
            // leftover's index in the table.
            entries.append(entry);
        }
        return entries;
    }

    // The folder with each leftover's random name replaced by its place in the list.
    static Files named(const NotesFolder::Folder &folder, const QList<Entry> &entries)
    {
        Files out;
        for (const auto &[name, text] : folder.files()) {
            QString shown = name;
            // Entry 1's random file name becomes "<leftover 1>", whatever order the folder lists
            // its files in.
            for (qsizetype i = 0; i < entries.size(); ++i) {
                if (entries[i].name == name)
                    shown = QStringLiteral("<leftover %1>").arg(i);
            }
            // The text of a leftover that stayed is blanked, as it may not be readable; the tables
            // give {} there. Only its presence is compared, not its content.
            out[shown] = shown.startsWith(QLatin1Char('<')) ? QString() : text;
        }
        return out;
    }

    // Holds the journal. Each test gets a fixture of its own, so no entry carries over from one
    // case to the next.
    MemoryUserDefaults m_defaults;
};

class MemoryStoreSettleCases : public MemoryStoreSettleTest, public ::testing::WithParamInterface<SettleCase>
{
};

// For staged files the hash decides first: half-written text is recovered. Complete text is
// removed if the note already holds it, and recovered if the note is missing or different, never
// put in place. With "- eggs\n- mi" against the hash of the full list, the partial text ends up in
// "A (recovered).md". A hop goes back to its title if that is free, otherwise to a recovered name;
// without a usable source it stays. Rows marked true at the end keep an entry of the destination.
const SettleCase kSettleCases[] = {
    {"CompleteCreationTargetHoldsIt_Removed", {{kNote, kMine}}, {staged(kMine, hashOf(kMine))}, {{kNote, kMine}}},
    {"IncompleteCreation_Recovered", {}, {staged(kPartial, hashOf(kMine))}, {{kSide, kPartial}}},
    {"IncompleteCreationTargetThere_Recovered", {{kNote, kMine}}, {staged(kPartial, hashOf(kMine))},
     {{kNote, kMine}, {kSide, kPartial}}},
    {"CompleteCreationTargetMissing_RecoveredNotPlaced", {}, {staged(kMine, hashOf(kMine))}, {{kSide, kMine}}},
    {"CompleteCreationTargetOther_Recovered", {{kNote, kTheirs}}, {staged(kMine, hashOf(kMine))},
     {{kNote, kTheirs}, {kSide, kMine}}},
    {"CompleteAnswerCreation_Removed", {}, {staged(kMine, hashOf(kMine), true)}, {}},
    {"CreationWithoutIntendedText_KeptAside", {{kNote, kMine}}, {staged(kTheirs, std::nullopt)},
     {{kNote, kMine}, {kSide, kTheirs}}},
    {"CreationForNoNote_Removed", {}, {creation(kMine, QStringLiteral("notes.txt"), hashOf(kMine))}, {}},
    {"HopTitleFree_BackUnderIt", {}, {hop(kMine)}, {{kNote, kMine}}},
    {"HopTitleTaken_Recovered", {{kNote, kTheirs}}, {hop(kMine)}, {{kNote, kTheirs}, {kSide, kMine}}},
    {"HopRecoveredTaken_Numbered", {{kNote, kTheirs}, {kSide, kTheirs}}, {hop(kMine)},
     {{kNote, kTheirs}, {kSide, kTheirs}, {QStringLiteral("A (recovered) 2.md"), kMine}}},
    {"HopWithoutSource_Stays", {}, {hop(kMine, std::nullopt)}, {{QStringLiteral("<leftover 0>"), {}}}, true},
    {"HopSourceNoNote_Stays", {}, {hop(kMine, QStringLiteral(" A.md"))}, {{QStringLiteral("<leftover 0>"), {}}}, true},
    {"VanishedLeftover_Dropped", {{kNote, kMine}}, {staged(std::nullopt, hashOf(kMine))}, {{kNote, kMine}}},
    {"UnreadableLeftover_Stays", {{kNote, kMine}}, {staged(kUnreadable, hashOf(kMine))},
     {{kNote, kMine}, {QStringLiteral("<leftover 0>"), {}}}, true},
    {"SettledOnesLeaveEvenWhenOneStays", {{kNote, kMine}},
     {staged(kMine, hashOf(kMine)), staged(kUnreadable, hashOf(kMine)), hop(kTheirs, QStringLiteral("B.md"))},
     {{kNote, kMine}, {QStringLiteral("<leftover 1>"), {}}, {QStringLiteral("B.md"), kTheirs}}, true},
    {"OtherFoldersEntriesUntouched", {},
     {creation(kMine, kNote, hashOf(kMine), QStringLiteral("app"))},
     {{QStringLiteral("<leftover 0>"), {}}}},
};

TEST_P(MemoryStoreSettleCases, EarlierCopiesSettleAndLeaveTheJournal)
{
    const SettleCase &row = GetParam();
    const NotesFolder::Folder folder;
    const QList<Entry> entries = lay(folder, row.notes, row.leftovers);
    // The journal must be filled before settling, as settleEarlierCopies is handed no entries and
    // finds them through the defaults and the folder identity.
    ASSERT_TRUE(MemoryJournal::save(entries, &m_defaults));

    // Turns the store's error into a value, so that the folder and the journal can be checked
    // first in either case. An exception of another type is not caught and fails the test.
    const auto failure = [&]() -> std::optional<MemoryStoreError> {
        try {
            MemoryStore::settleEarlierCopies(&m_defaults, kDestination, folder.path());
        } catch (const MemoryStoreError &error) {
            return error;
        }
        return std::nullopt;
    }();

    EXPECT_EQ(named(folder, entries), row.after) << described(folder.files());
    // What stays in the journal is exactly what stays in the folder, plus
    // every entry of another folder.
    QList<Entry> expected;
    // Keeps the saved order, since the lists are compared element by element. In the row with
    // three leftovers, 0 and 2 are settled and only entry 1 is expected to remain.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries[i].folder != kDestination || row.after.count(QStringLiteral("<leftover %1>").arg(i)))
            expected.append(entries[i]);
    }
    EXPECT_EQ(MemoryJournal::load(&m_defaults), expected);
    if (row.unfinished) {
        // One entry that stays is enough to refuse the copy, even though the others were settled
        // and have already left the journal.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), Case::destinationUnfinished);
        EXPECT_EQ(failure->description(),
                  QStringLiteral("O.ru could not finish tidying an earlier copy in this folder, so nothing was copied."));
    } else {
        EXPECT_FALSE(failure.has_value()) << failure->what();
    }
}

// Runs the same table through settleFolderEntries, which gets the entries directly and no
// defaults. The folder must end up the same, but a leftover that stays causes no error here.
TEST_P(MemoryStoreSettleCases, AWashedFolderSettlesTheSameWithoutAJournal)
{
    const SettleCase &row = GetParam();
    const NotesFolder::Folder folder;
    const QList<Entry> entries = lay(folder, row.notes, row.leftovers);
    // The wash captured the folder's entries and removed the journal; an
    // unrelated journal of the next store must stay as it is.
    QList<Entry> captured;
    // For the row with another folder's entry this list stays empty, and the leftover must then
    // remain untouched.
    for (const Entry &entry : entries) {
        if (entry.folder == kDestination)
            captured.append(entry);
    }
    // A copy of the first entry under a new id and another folder, so it names the same file.
    // Every row therefore needs at least one leftover.
    Entry unrelated = entries.first();
    unrelated.id = QUuid::createUuid();
    unrelated.folder = QStringLiteral("app");
    ASSERT_TRUE(MemoryJournal::save({unrelated}, &m_defaults));

    MemoryStore::settleFolderEntries(folder.path(), captured);

    EXPECT_EQ(named(folder, entries), row.after) << described(folder.files());
    EXPECT_EQ(MemoryJournal::load(&m_defaults), QList<Entry>{unrelated});
}

// The row names become part of the test names. GoogleTest wants them unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, MemoryStoreSettleCases, ::testing::ValuesIn(kSettleCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MemoryStoreSettleTest, ACopyAfterAnInterruptedOneGoesAheadWithoutWritingTwice)
{
    const NotesFolder::Folder folder;
    // The earlier copy placed A.md and died before its staged file of B.md
    // was verified.
    const QList<Entry> entries = lay(folder, {{kNote, kMine}},
                                     {staged(kMine, hashOf(kMine)),
                                      creation(kPartial, QStringLiteral("B.md"), hashOf(kTheirs))});
    ASSERT_TRUE(MemoryJournal::save(entries, &m_defaults));

    // Has to come before the copy: settling clears the folder's old entries, and copyNotes can
    // then journal its own writes for the same destination.
    MemoryStore::settleEarlierCopies(&m_defaults, kDestination, folder.path());
    const QHash<QString, QString> created = MemoryStore::copyNotes(
        {MemoryNote{QStringLiteral("A"), kMine, {}, false, {}}, MemoryNote{QStringLiteral("B"), kTheirs, {}, false, {}}},
        folder.path(), QString::fromLatin1(MemoryStore::kLinkSuffix), &m_defaults, kDestination, {});

    // Maps each file actually written to the hash of its text. A.md is absent because it already
    // held the same text, so taking this copy back could never remove it.
    EXPECT_EQ(created, (QHash<QString, QString>{{folder.path(QStringLiteral("B.md")), hashOf(kTheirs)}}));
    EXPECT_EQ(folder.files(), (Files{{kNote, kMine}, {QStringLiteral("B (recovered).md"), kPartial},
                                     {QStringLiteral("B.md"), kTheirs}}))
        << described(folder.files());
    EXPECT_TRUE(MemoryJournal::load(&m_defaults).isEmpty());
}

TEST_F(MemoryStoreSettleTest, AFolderThatIsGoneNeverThrows)
{
    const NotesFolder::Folder folder;
    // A path that is never created, standing in for a folder that was deleted or unplugged.
    const QString gone = folder.path(QStringLiteral("gone"));
    Entry entry = lay(folder, {}, {staged(std::nullopt, hashOf(kMine))}).first();
    ASSERT_TRUE(MemoryJournal::save({entry}, &m_defaults));

    // An exception here would fail the test. The journal keeps its entry, since this call is given
    // no journal to clear.
    MemoryStore::settleFolderEntries(gone, {entry});
    EXPECT_EQ(MemoryJournal::load(&m_defaults), QList<Entry>{entry});

    // Nothing there means nothing left to settle: the leftover is gone with its folder.
    EXPECT_NO_THROW(MemoryStore::settleEarlierCopies(&m_defaults, kDestination, gone));
    EXPECT_TRUE(MemoryJournal::load(&m_defaults).isEmpty());
}

// ---- one creation

struct CreationCase
{
    const char *name;
    Files notes;
    Leftover leftover;
    // What settleCreation must return: true when the temporary file has been dealt with, whether
    // removed or recovered, and false when it is still there.
    bool settled;
    Files after;
};

class MemoryStoreSettleCreation : public MemoryStoreSettleTest, public ::testing::WithParamInterface<CreationCase>
{
};

// Tests one step by itself, without a journal. A finished answer is removed although A.md holds
// other text, while a half-written one is still recovered. The source "../A.md" is no note name,
// so that file is removed and its text placed nowhere.
const CreationCase kCreationCases[] = {
    {"NoIntendedNoSource_Removed", {}, creation(kMine, std::nullopt, std::nullopt), true, {}},
    {"SourceNoNoteName_Removed", {}, creation(kMine, QStringLiteral("../A.md"), hashOf(kMine)), true, {}},
    {"Incomplete_Recovered", {{kNote, kMine}}, staged(kPartial, hashOf(kMine)), true, {{kNote, kMine}, {kSide, kPartial}}},
    {"CompleteTargetSame_Removed", {{kNote, kMine}}, staged(kMine, hashOf(kMine)), true, {{kNote, kMine}}},
    {"CompleteTargetOther_Recovered", {{kNote, kTheirs}}, staged(kMine, hashOf(kMine)), true,
     {{kNote, kTheirs}, {kSide, kMine}}},
    {"CompleteForAnAnswer_Removed", {{kNote, kTheirs}}, staged(kMine, hashOf(kMine), true), true, {{kNote, kTheirs}}},
    {"IncompleteForAnAnswer_Recovered", {}, staged(kPartial, hashOf(kMine), true), true, {{kSide, kPartial}}},
    {"Unreadable_Stays", {}, staged(kUnreadable, hashOf(kMine)), false, {{QStringLiteral("<leftover 0>"), {}}}},
};

TEST_P(MemoryStoreSettleCreation, SettlesOrKeepsTheTemporaryFile)
{
    const CreationCase &row = GetParam();
    const NotesFolder::Folder folder;
    const QList<Entry> entries = lay(folder, row.notes, {row.leftover});
    // Makes the test folder the location's app folder, which the recovery pass needs to be built;
    // the entry itself still names kDestination.
    const MemoryLocation location(folder.path(), &m_defaults, MemoryLocation::Bookmarks{});
    MemoryStore::RecoveryPass pass(location);

    EXPECT_EQ(MemoryStore::settleCreation(entries.first(), folder.path(entries.first().name), folder.path(), pass),
              row.settled);
    EXPECT_EQ(named(folder, entries), row.after) << described(folder.files());
    // Holds for the unreadable row too: one file that cannot be settled must not stop the pass for
    // the entries after it.
    EXPECT_FALSE(pass.ended);
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryStoreSettleCreation, ::testing::ValuesIn(kCreationCases),
                         [](const auto &info) { return std::string(info.param.name); });

// An entry whose note name is a path reaches no file outside the folder,
// however finished its write looks.
TEST_F(MemoryStoreSettleTest, AnEntryNamingAPathNeverReachesOutsideTheFolder)
{
    const NotesFolder::Folder outer;
    outer.write(QStringLiteral("A.md"), kTheirs);
    QDir(outer.path()).mkdir(QStringLiteral("notes"));
    // Seen from this inner folder, "../A.md" is exactly the A.md just written to the outer one, so
    // a path followed by mistake would hit a real file.
    const QString folder = outer.path(QStringLiteral("notes"));

    Entry entry;
    entry.id = QUuid::createUuid();
    entry.name = NotesFolder::leftoverName(".oru-write-");
    entry.source = QStringLiteral("../A.md");
    entry.folder = kDestination;
    // All three hashes fit the files on disk: the leftover has the staged and intended text, the
    // outer A.md the original one. The write looks ready to be finished, so only the rule about
    // note names can hold it back.
    entry.stagedHash = hashOf(kMine);
    entry.originalHash = hashOf(kTheirs);
    entry.intended = hashOf(kMine);
    outer.write(QStringLiteral("notes/") + entry.name, kMine);
    ASSERT_TRUE(MemoryJournal::save({entry}, &m_defaults));

    EXPECT_NO_THROW(MemoryStore::settleEarlierCopies(&m_defaults, kDestination, folder));

    EXPECT_EQ(outer.files(), (Files{{QStringLiteral("A.md"), kTheirs}, {QStringLiteral("notes"), QStringLiteral("<not a file>")}}));
    // The leftover is removed as well. The Hidden filter matters because its name starts with a
    // dot, and isEmpty would otherwise overlook it.
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(MemoryStoreSettleTest, ACreationTouchesOnlyItsOwnTemporaryFile)
{
    const NotesFolder::Folder folder;
    folder.write(QStringLiteral("Other.md"), kTheirs);
    const QList<Entry> entries = lay(folder, {}, {staged(kPartial, hashOf(kMine))});
    const MemoryLocation location(folder.path(), &m_defaults, MemoryLocation::Bookmarks{});
    MemoryStore::RecoveryPass pass(location);
    // Includes the entry's own temporary file, so the final check also shows that a refused call
    // leaves that one alone.
    const Files before = folder.files();

    // The first path is an ordinary note, the second has the right file name in the wrong
    // directory. Both must be refused, so the whole path has to match and not just its last part.
    for (const QString &elsewhere : {folder.path(QStringLiteral("Other.md")), folder.path(QStringLiteral("sub/") + entries.first().name)})
        EXPECT_FALSE(MemoryStore::settleCreation(entries.first(), elsewhere, folder.path(), pass)) << elsewhere.toStdString();
    EXPECT_EQ(folder.files(), before);
}

} // namespace

}  // namespace MemoryStoreSettleTests
