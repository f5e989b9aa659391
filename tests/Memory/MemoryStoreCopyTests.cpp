// Copying notes into a folder that may already hold them: what is already
// there (under its own title or an earlier copy's suffixed title) is not
// written again, taken names get the suffix and then a number, nothing of the
// destination is ever overwritten, and a failure keeps what was created.
// Then the strict reading of a folder's notes for copying, and the move of
// strays into a linked folder.
#include "oru/Memory/Store/MemoryStore.h"

#include "NotesFolderFixture.h"
#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryFiles.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/Memory/MemoryTestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

#include <unistd.h>

namespace MemoryStoreCopyTests {

namespace {

using MemoryTest::storeErrorOf;

using Case = MemoryStoreError::Case;
using MemoryFiles::detail::ScopedWriteSteps;
using MemoryFiles::detail::WriteSteps;
using NotesFolder::Files;
using NotesFolder::described;
using NotesFolder::hashOf;

// Held as a QString because the cases below build file names from it: the copy of a taken "A" is
// expected as "A", then this suffix, then ".md".
const QString kLink = QString::fromLatin1(MemoryStore::kLinkSuffix);
// Passed to copyNotes as the identity of the destination. The journal test reads it back as the
// folder of the entry made for a write, so it needs to be a fixed value, not one made per run.
const QString kIdentity = QStringLiteral("2D3C3E10-0000-4000-8000-00000000C0DE");

// Builds a note with an invalid date, no same-name flag and no folder identity. The invalid date
// matters: a copy of such a note gets the time of the copy as its modification date, which the
// date test relies on for its second note.
MemoryNote note(const QString &title, const QString &text)
{
    return MemoryNote{title, text, QDateTime(), false, std::nullopt};
}

QString md(const QString &title)
{
    return title + QStringLiteral(".md");
}

// Staged files that a failed write can leave behind carry this prefix. The failure test filters
// them out, because what it checks is which notes were kept, not whether the staging file was
// cleared.
bool isLeftover(const QString &name)
{
    return name.startsWith(QLatin1String(".oru-"));
}

class MemoryStoreCopyTest : public ::testing::Test
{
protected:
    // Goes through the overload that returns a map from full path to content hash, and hands over
    // m_defaults, so writes made this way are journaled. Tests that need another folder, no
    // settings store or the list overload call MemoryStore::copyNotes directly.
    QHash<QString, QString> copy(const QList<MemoryNote> &notes, const QString &suffix = kLink,
                                 const QSet<QString> &excluded = {})
    {
        return MemoryStore::copyNotes(notes, m_folder.path(), suffix, &m_defaults, kIdentity, excluded);
    }

    // The created files as file names with their content hashes.
    QHash<QString, QString> byName(const QHash<QString, QString> &created) const
    {
        // Cuts the folder path and its slash off each key. With a folder "/tmp/x" of 6 characters,
        // mid(7) turns "/tmp/x/A.md" into "A.md". The prefix is checked first, since a path
        // outside the folder would be cut at a meaningless place.
        QHash<QString, QString> out;
        for (auto it = created.cbegin(); it != created.cend(); ++it) {
            EXPECT_TRUE(it.key().startsWith(m_folder.path() + QLatin1Char('/'))) << it.key().toStdString();
            out.insert(it.key().mid(m_folder.path().size() + 1), it.value());
        }
        return out;
    }

    // Destination of the copies here. The stray tests below use it the other way round, as the
    // app's folder that notes leave.
    NotesFolder::Folder m_folder;
    // Also holds the write journal: MemoryJournal::load reads it from here, so a test can see
    // whether a write is still recorded as unfinished.
    MemoryUserDefaults m_defaults;
};

// ---- what a copy writes, and under which names

struct CopyCase
{
    const char *name;
    // Written to disk before the copy and then used as the base of the expected result, so a file
    // listed here must come out with its text untouched.
    Files before;               // the destination before the copy
    QList<MemoryNote> notes;
    // Lists new files alone, not the ones from before. Empty means the copy has to find every note
    // already present and create nothing.
    Files written;              // the files the copy creates, with their texts
};

class MemoryStoreCopyCases : public MemoryStoreCopyTest, public ::testing::WithParamInterface<CopyCase>
{
};

const QString kA = QStringLiteral("A");
// Eight bytes in UTF-8, the same as kSameSize below, so a comparison that stopped at the file size
// would take the two for one text.
const QString kMine = QStringLiteral("my text\n");
const QString kTheirs = QStringLiteral("their text\n");
// As long as kMine in UTF-8 and of the same title: only the text tells them apart.
const QString kSameSize = QStringLiteral("my texT\n");

// 80 UTF-16 units: 79 letters and a trailing "z" beyond the clip point.
const QString kLongTitle = QString(67, QLatin1Char('l')) + QStringLiteral(" ") + QString(12, QLatin1Char('z'));

// Two orders of the same two combining marks: canonically the same text,
// and of equal UTF-8 length.
const QString kMarksOneWay = QStringLiteral("a\u0301\u0323\n");
// U+0323 has a lower combining class than U+0301, so canonical ordering brings both strings to
// "a", U+0323, U+0301. Both take 6 bytes in UTF-8: one for the letter, two for each mark and one
// for the newline. A size check therefore lets them through, and the match depends on comparing
// normalised text.
const QString kMarksOtherWay = QStringLiteral("a\u0323\u0301\n");

// Numbers start at 2, after the plain suffix: with "A" and "A"+suffix taken by other texts the
// note goes to "A"+suffix+" 2", and with that taken too, to " 3". A file can stand for one note
// only: of two identical notes "A", the first claims A.md and the second is written as "A"+suffix.
// In the long title, the cut must drop the z's and the space before them, leaving the 67 l's
// directly followed by the suffix.
const CopyCase kCopyCases[] = {
    {"EmptyFolder_EveryNoteUnderItsTitle", {},
     {note(QStringLiteral("A"), kMine), note(QStringLiteral("B"), kTheirs)},
     {{md(QStringLiteral("A")), kMine}, {md(QStringLiteral("B")), kTheirs}}},
    {"SameTextUnderItsTitle_NothingWritten", {{md(kA), kMine}}, {note(kA, kMine)}, {}},
    {"SameTextUnderOtherCase_NothingWritten", {{md(QStringLiteral("a")), kMine}}, {note(kA, kMine)}, {}},
    {"OtherTextUnderItsTitle_Suffixed", {{md(kA), kTheirs}}, {note(kA, kMine)}, {{md(kA + kLink), kMine}}},
    {"SameSizeOtherText_Suffixed", {{md(kA), kSameSize}}, {note(kA, kMine)}, {{md(kA + kLink), kMine}}},
    {"EarlierCopyUnderSuffix_NothingWritten", {{md(kA), kTheirs}, {md(kA + kLink), kMine}}, {note(kA, kMine)}, {}},
    {"EarlierCopyUnderAnotherSuffix_NothingWritten",
     {{md(kA), kTheirs}, {md(kA + QStringLiteral(" (imported) 3")), kMine}}, {note(kA, kMine)}, {}},
    {"TitleAndSuffixTaken_Numbered", {{md(kA), kTheirs}, {md(kA + kLink), kSameSize}}, {note(kA, kMine)},
     {{md(kA + kLink + QStringLiteral(" 2")), kMine}}},
    {"SuffixAndTwoTaken_Three",
     {{md(kA), kTheirs}, {md(kA + kLink), kTheirs}, {md(kA + kLink + QStringLiteral(" 2")), kTheirs}},
     {note(kA, kMine)}, {{md(kA + kLink + QStringLiteral(" 3")), kMine}}},
    {"TwoNotesOneFile_FileClaimedOnce", {{md(kA), kMine}}, {note(kA, kMine), note(kA, kMine)},
     {{md(kA + kLink), kMine}}},
    {"CanonicallyEqualText_NothingWritten", {{md(kA), kMarksOtherWay}}, {note(kA, kMarksOneWay)}, {}},
    {"LongTitleTaken_ClippedAndTrimmed", {{md(kLongTitle), kTheirs}}, {note(kLongTitle, kMine)},
     {{md(QString(67, QLatin1Char('l')) + kLink), kMine}}},
    {"NoteTitleWithOuterSpaces_WrittenTrimmed", {}, {note(QStringLiteral("  A "), kMine)}, {{md(kA), kMine}}},
};

// Runs the copy twice for each row. The first run must give the listed files, and the second must
// give nothing, which holds only if the names chosen by the first run are recognised as earlier
// copies of the same notes.
TEST_P(MemoryStoreCopyCases, WritesOnlyWhatIsMissingUnderFreeNames)
{
    const CopyCase &row = GetParam();
    m_folder.write(row.before);

    const QHash<QString, QString> created = byName(copy(row.notes));

    // Starting from the files of before and adding the new ones makes one comparison cover two
    // things: the copies exist, and no earlier file was changed, renamed or removed.
    Files expected = row.before;
    QHash<QString, QString> expectedCreated;
    for (const auto &[name, text] : row.written) {
        expected[name] = text;
        // The returned map has to carry the hash of the content written, so a caller can later
        // tell whether a created file is still as the copy left it.
        expectedCreated.insert(name, hashOf(text));
    }
    // Compares the folder on disk first and the returned map second, so a copy that wrote
    // correctly but reported wrongly fails on its own line.
    EXPECT_EQ(m_folder.files(), expected) << described(m_folder.files());
    EXPECT_EQ(created, expectedCreated);
    EXPECT_TRUE(MemoryJournal::load(&m_defaults).isEmpty()) << "every finished write leaves the journal";

    // Copying the same notes again writes nothing: whatever is there now,
    // under its title or a suffixed one, is found again.
    EXPECT_TRUE(copy(row.notes).isEmpty());
    // The empty result above says that nothing was reported as created; this comparison shows that
    // nothing was changed on disk either.
    EXPECT_EQ(m_folder.files(), expected) << described(m_folder.files());
}

// Row names become part of the test names, so googletest wants them unique and made of letters,
// digits and underscores. Two rows with one name stop the suite from being registered properly.
INSTANTIATE_TEST_SUITE_P(Cases, MemoryStoreCopyCases, ::testing::ValuesIn(kCopyCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Mixes the three situations in one folder: A holds another text and gets a suffixed copy, B is
// already there with the same text, and C is new. That makes two files from three notes, and none
// in the rounds after it.
TEST_F(MemoryStoreCopyTest, RepeatedCopiesWithEverySuffixAreIdempotent)
{
    m_folder.write({{md(kA), kTheirs}, {md(QStringLiteral("B")), kMine}});
    const QList<MemoryNote> notes = {note(kA, kMine), note(QStringLiteral("B"), kMine), note(QStringLiteral("C"), kMine)};

    // An unlink after a link: the earlier copy's suffix is recognised under any suffix.
    EXPECT_EQ(copy(notes, kLink).size(), 2);
    // Taken after the first copy, so the later rounds are compared with a folder that holds the
    // suffixed "A" as well as the files from the start.
    const Files once = m_folder.files();
    // The link suffix is tried again too, so the loop covers repeating the same operation as well
    // as switching to another one. A lookup limited to the suffix in use would write a further
    // copy of A in the other rounds.
    for (const char *suffix : {MemoryStore::kLinkSuffix, MemoryStore::kUnlinkSuffix, MemoryStore::kImportSuffix}) {
        EXPECT_TRUE(copy(notes, QString::fromLatin1(suffix)).isEmpty()) << suffix;
        EXPECT_EQ(m_folder.files(), once) << suffix << described(m_folder.files());
    }
}

TEST_F(MemoryStoreCopyTest, ACopiedNoteKeepsTheDateItWasLastEdited)
{
    // Whole seconds in UTC, so that the exact comparison below depends neither on the time zone of
    // the machine nor on how finely the file system stores fractions of a second.
    const QDateTime edited = QDateTime(QDate(2024, 3, 9), QTime(14, 30, 5), Qt::UTC);
    MemoryNote dated = note(kA, kMine);
    dated.modified = edited;
    // The second note has no date. Copying both in one call shows that the date of the first is
    // not carried over to the next file.
    const QHash<QString, QString> created = copy({dated, note(QStringLiteral("B"), kMine)});
    // Stops here on a wrong count, because the loop below would pass without checking a thing if
    // the map were empty.
    ASSERT_EQ(created.size(), 2);
    for (auto it = created.cbegin(); it != created.cend(); ++it) {
        const QDateTime onDisk = QFileInfo(it.key()).lastModified();
        // The map has no fixed order, so the file is told by its name: "A.md" is the dated note
        // and the other one is B. The 120 seconds allowed for B leave room for a slow machine,
        // while a date from 2024 would still be far outside.
        if (it.key().endsWith(md(kA)))
            EXPECT_EQ(onDisk.toUTC(), edited);
        else // no date known: the time of the copy
            EXPECT_LE(qAbs(onDisk.secsTo(QDateTime::currentDateTime())), 120);
    }
}

// An excluded file counts for names but not for texts. A.md holds the very text of the note, which
// would normally mean that nothing is written; excluded, it leaves the note without a match, and
// since the name is still in use the copy goes to the suffixed name.
TEST_F(MemoryStoreCopyTest, ExcludedFilesAreNotMatchedButTheirNamesStayTaken)
{
    m_folder.write({{md(kA), kMine}});

    // Exclusion goes by full path, not by title or file name, hence the path of A.md inside this
    // folder.
    const QHash<QString, QString> created = byName(copy({note(kA, kMine)}, kLink, {m_folder.path(md(kA))}));

    EXPECT_EQ(created, (QHash<QString, QString>{{md(kA + kLink), hashOf(kMine)}}));
    EXPECT_EQ(m_folder.files(), (Files{{md(kA), kMine}, {md(kA + kLink), kMine}}));
}

// A file turning up under the chosen name between the walk and the write is
// never replaced: the note goes under the next free name.
TEST_F(MemoryStoreCopyTest, AFileAppearingUnderTheChosenNameIsNeverOverwritten)
{
    struct Row
    {
        const char *name;
        bool beforeStaging;  // the intruder comes before the staged file is written, else before the move
    };
    for (const Row row : {Row{"before staging", true}, Row{"before the move", false}}) {
        SCOPED_TRACE(row.name);
        // A fresh folder for each row, because the first row leaves A.md and its suffixed copy
        // behind, and the second needs "A" to be free when the walk looks at it.
        NotesFolder::Folder folder;
        const QString intruded = folder.path(md(kA));
        WriteSteps steps = MemoryFiles::detail::defaultWriteSteps();
        // The original functions are kept aside before the members are replaced. A hook that
        // called steps.writeNew instead would end up calling itself.
        const auto realWrite = steps.writeNew;
        const auto realMove = steps.moveExclusive;
        bool intruderWritten = false;
        // Writes the foreign file once, and only for the name chosen first. The flag matters when
        // the copy tries again under the next name: without it the staging hook would write the
        // intruder a second time during the retry.
        const auto intrude = [&](const QString &target) {
            if (target == intruded && !intruderWritten) {
                intruderWritten = true;
                folder.write(md(kA), kTheirs);
            }
        };
        if (row.beforeStaging) {
            // Staging writes to a path other than the final name, so the path given to this hook
            // cannot be compared with A.md. The hook passes the expected target itself and so puts
            // the intruder there just before the staged file is written.
            steps.writeNew = [&](const QString &path, const QByteArray &bytes) {
                intrude(intruded);
                return realWrite(path, bytes);
            };
        } else {
            // Here the real target is known, and the intruder lands immediately before the move.
            // No earlier check for a free name can notice it; only a move that refuses an existing
            // target keeps the foreign text.
            steps.moveExclusive = [&](const QString &from, const QString &to) {
                intrude(to);
                return realMove(from, to);
            };
        }
        QHash<QString, QString> created;
        {
            // Kept in its own block so that the replaced steps do not outlast the copy. The hooks
            // hold references to locals of this loop, so they must not be called after the row is
            // done.
            const ScopedWriteSteps scoped(steps);
            created = MemoryStore::copyNotes({note(kA, kMine)}, folder.path(), kLink, &m_defaults, kIdentity, {});
        }
        // Shows that the hook was reached. If the copy stopped using that step, this line would
        // name the cause, where the comparisons below would show only a missing file.
        EXPECT_TRUE(intruderWritten);
        EXPECT_EQ(folder.files(), (Files{{md(kA), kTheirs}, {md(kA + kLink), kMine}})) << described(folder.files());
        // The map must name the file that was really created, under the suffixed name, and not the
        // name that was chosen first and then given up.
        EXPECT_EQ(created, (QHash<QString, QString>{{folder.path(md(kA + kLink)), hashOf(kMine)}}));
        // The attempt under "A" may have been journaled before it failed. Its entry must be gone
        // as well, not just the entry of the write that succeeded.
        EXPECT_TRUE(MemoryJournal::load(&m_defaults).isEmpty());
    }
}

// Lets the second of three notes fail. A is finished by then, B fails at its move, and C must not
// be tried, so one new file is both on disk and reported.
TEST_F(MemoryStoreCopyTest, AFailureKeepsTheFilesCreatedBeforeIt)
{
    const QList<MemoryNote> notes = {note(kA, kMine), note(QStringLiteral("B"), kMine), note(QStringLiteral("C"), kMine)};
    WriteSteps steps = MemoryFiles::detail::defaultWriteSteps();
    const auto realMove = steps.moveExclusive;
    // Fails the move of B alone, with an I/O error and not with "the target exists". A taken name
    // makes the copy go on to the next free name, while this error has to end it.
    steps.moveExclusive = [&](const QString &from, const QString &to) {
        if (to.endsWith(QLatin1String("/B.md")))
            return FileOps::Result::failure(EIO, QStringLiteral("the disk failed"));
        return realMove(from, to);
    };
    // The list overload is needed here: a returned map would be lost when the call throws, but a
    // list owned by the caller survives. The entry put in beforehand shows that results are
    // appended, so one list can collect several copies.
    QList<MemoryStore::CreatedCopy> created = {{QStringLiteral("/earlier/copy.md"), hashOf(kTheirs)}};
    bool failed = false;
    {
        const ScopedWriteSteps scoped(steps);
        try {
            MemoryStore::copyNotes(notes, m_folder.path(), kLink, &m_defaults, kIdentity, {}, created);
        } catch (const std::system_error &error) {
            // Set in the handler because a copy that returned normally would skip it, and the
            // check of the error code with it; the expectation after the block then fails.
            failed = true;
            EXPECT_EQ(error.code().value(), EIO);
        }
    }
    EXPECT_TRUE(failed) << "a failed write is never reported as a finished copy";
    // Order counts, since this is a list: the earlier entry first, then A. B is missing because
    // its move failed, and C because the copy stopped there.
    const QList<MemoryStore::CreatedCopy> expected = {{QStringLiteral("/earlier/copy.md"), hashOf(kTheirs)},
                                                      {m_folder.path(md(kA)), hashOf(kMine)}};
    EXPECT_EQ(created, expected);
    // The staged file of B may still be there, as its move was refused. It is left out of the
    // comparison, which asks only for notes under real names.
    Files kept;
    for (const auto &[name, text] : m_folder.files()) {
        if (!isLeftover(name))
            kept[name] = text;
    }
    EXPECT_EQ(kept, (Files{{md(kA), kMine}})) << described(m_folder.files());
}

// Puts a good note before the bad one in every row. If notes were checked one by one while
// writing, A.md would already exist when the second is refused; an empty folder shows that the
// whole list is checked first.
TEST_F(MemoryStoreCopyTest, NotesThatCannotBeFilesAreRefusedBeforeAnythingIsWritten)
{
    struct Row
    {
        const char *name;
        MemoryNote bad;
        MemoryStoreError error;
    };
    // Two rows depend on the order of the title checks. "../outside" starts with a dot and
    // contains a slash, and the slash is what gets reported; ".hidden" has the dot alone. The
    // title of two spaces counts as empty because titles are trimmed.
    const Row rows[] = {
        {"path in the title", note(QStringLiteral("../outside"), kMine), MemoryStoreError::title(MemoryTitle::Problem::forbiddenCharacter)},
        {"hidden title", note(QStringLiteral(".hidden"), kMine), MemoryStoreError::title(MemoryTitle::Problem::leadingDot)},
        {"empty title", note(QStringLiteral("  "), kMine), MemoryStoreError::title(MemoryTitle::Problem::empty)},
        {"text too long", note(QStringLiteral("Long"), QString(12001, QLatin1Char('x'))), MemoryStoreError(Case::tooLong)},
        {"reserved marker", note(QStringLiteral("Marker"), QStringLiteral("<<<ORUMEMORY title")), MemoryStoreError(Case::reservedMarker)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto error = storeErrorOf([&] { copy({note(kA, kMine), row.bad}); });
        ASSERT_TRUE(error.has_value());
        // Compares the whole error, including the title problem it carries, so a refusal for the
        // wrong reason fails too.
        EXPECT_EQ(*error, row.error);
        EXPECT_TRUE(m_folder.files().empty()) << described(m_folder.files());
    }
}

// The journal is empty again once a write is finished, so looking at it after the copy would prove
// little. The test reads it from inside the move step, at the moment when the entry has to be
// there already.
TEST_F(MemoryStoreCopyTest, WritesAreJournaledOnlyWithASettingsStore)
{
    std::vector<MemoryJournal::Entry> seen;
    WriteSteps steps = MemoryFiles::detail::defaultWriteSteps();
    const auto realMove = steps.moveExclusive;
    // Collects what the journal holds just before the staged file takes its final name. An entry
    // written later would be no help to a recovery after a crash between the two.
    steps.moveExclusive = [&](const QString &from, const QString &to) {
        for (const MemoryJournal::Entry &entry : MemoryJournal::load(&m_defaults))
            seen.push_back(entry);
        return realMove(from, to);
    };
    const ScopedWriteSteps scoped(steps);

    copy({note(kA, kMine)});
    // One note means one entry at the time of its move. This is an assertion because seen[0] is
    // read next.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].folder, kIdentity);
    // The journal records the file name with its extension relative to the folder, and the
    // identity for the folder itself, not a full path.
    EXPECT_EQ(seen[0].source, md(kA));
    EXPECT_EQ(seen[0].intended, hashOf(kMine));

    seen.clear();
    // With a null settings store the copy still writes the note but journals nothing. The hook
    // goes on reading m_defaults, where the entry for A is gone by now, so seen stays empty.
    MemoryStore::copyNotes({note(QStringLiteral("B"), kMine)}, m_folder.path(), kLink, nullptr, kIdentity, {});
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(m_folder.files(), (Files{{md(kA), kMine}, {md(QStringLiteral("B")), kMine}}));
}

TEST_F(MemoryStoreCopyTest, AMissingDestinationIsUnavailable)
{
    const auto error = storeErrorOf([&] {
        // The folder "gone" was not created, and the copy must report that as unavailable and not
        // treat it as an empty destination.
        MemoryStore::copyNotes({note(kA, kMine)}, m_folder.path(QStringLiteral("gone")), kLink, &m_defaults, kIdentity, {});
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), Case::unavailable);
}

// ---- reading every note of a folder for copying

struct ReadCase
{
    const char *name;
    Files files;
    // Set after the files are written, as a write changes the modification date. Files not listed
    // here keep the date of their writing.
    std::vector<std::pair<QString, qint64>> dates;   // modification dates, seconds
    // With an error expected, titles stays empty: the read gives the whole list or throws, and
    // does not hand over part of the notes.
    std::optional<MemoryStoreError> error;
    QStringList titles;                              // the notes read, in order
};

class MemoryStoreCopyRead : public MemoryStoreCopyTest, public ::testing::WithParamInterface<ReadCase>
{
};

// A placeholder in the table, not a text that reaches the disk. The test body writes invalid bytes
// for it, because a QString cannot hold a broken UTF-8 sequence to be encoded later.
const QString kBadUtf8 = QStringLiteral("<bad utf-8>");

// A clash of names is reported with the newest of the clashing titles: "plan" at 2000 wins over
// "Plan" at 1000. In the third row the undecodable note is the newest of all at 3000, yet the
// clash is reported, so names are compared before a text is read. Notes that are too long or hold
// the marker are skipped without an error, unlike undecodable ones. The clash rows need a file
// system that keeps "Plan.md" and "plan.md" apart.
const ReadCase kReadCases[] = {
    {"NewestFirst", {{md(kA), kMine}, {md(QStringLiteral("B")), kTheirs}, {QStringLiteral("notes.txt"), kMine}},
     {{md(kA), 1000}, {md(QStringLiteral("B")), 2000}}, std::nullopt, {QStringLiteral("B"), kA}},
    {"SameNameNamesTheNewestOfThem", {{md(QStringLiteral("Plan")), kMine}, {md(QStringLiteral("plan")), kTheirs}},
     {{md(QStringLiteral("Plan")), 1000}, {md(QStringLiteral("plan")), 2000}},
     MemoryStoreError::sameNameNote(QStringLiteral("plan")), {}},
    {"SameNameBeforeAnyTextIsRead",
     {{md(QStringLiteral("Plan")), kMine}, {md(QStringLiteral("PLAN")), kTheirs}, {md(QStringLiteral("Broken")), kBadUtf8}},
     {{md(QStringLiteral("Broken")), 3000}, {md(QStringLiteral("Plan")), 2000}, {md(QStringLiteral("PLAN")), 1000}},
     MemoryStoreError::sameNameNote(QStringLiteral("Plan")), {}},
    {"UnreadableNoteNamed", {{md(kA), kMine}, {md(QStringLiteral("Broken")), kBadUtf8}}, {},
     MemoryStoreError::unreadableNote(QStringLiteral("Broken")), {}},
    {"OversizedAndMarkedNotesSkipped",
     {{md(kA), kMine}, {md(QStringLiteral("Huge")), QString(40000, QLatin1Char('h'))},
      {md(QStringLiteral("Long")), QString(12001, QLatin1Char('l'))},
      {md(QStringLiteral("Marked")), QStringLiteral("keep <<<ORUMEMORY this")}},
     {}, std::nullopt, {kA}},
};

// Arranges files first and dates second, then reads the folder once. Either the error matches and
// no note came out, or every note read is compared with the file it came from.
TEST_P(MemoryStoreCopyRead, ReadsEveryNoteOrRefusesTheWholeFolder)
{
    const ReadCase &row = GetParam();
    for (const auto &[name, text] : row.files) {
        // The bytes are "caf" and 0xC3, which opens a two-byte sequence in UTF-8 whose second byte
        // is absent. The length is passed as 4 so that exactly these bytes are written.
        if (text == kBadUtf8)
            m_folder.writeBytes(name, QByteArray("caf\xc3", 4));
        else
            m_folder.write(name, text);
    }
    for (const auto &[name, seconds] : row.dates)
        m_folder.date(name, seconds);

    QList<MemoryNote> notes;
    // The assignment happens inside the lambda, so notes stays empty when the read throws, and the
    // loop below then has nothing to compare.
    const auto error = storeErrorOf([&] { notes = MemoryFiles::readFolderNotes(m_folder.path()); });
    EXPECT_EQ(error, row.error) << (error ? error->what() : "no error");
    QStringList titles;
    for (const MemoryNote &read : std::as_const(notes)) {
        titles.append(read.title);
        // Looks up the file by the title read, so a title changed on the way would fail here even
        // if the text were right.
        EXPECT_EQ(read.text, row.files.at(md(read.title)));
        EXPECT_FALSE(read.sameName);
        // Notes read for copying carry no folder identity, unlike the ones a view gets from the
        // store.
        EXPECT_FALSE(read.folder.has_value());
        // Compared with the date of the file's own entry, not with the table, because some rows
        // set no dates at all. This is the date that a copy later puts on the new file.
        EXPECT_EQ(read.modified, MemoryFiles::Entry::fromPath(m_folder.path(md(read.title)))->modified);
    }
    // Compared as an ordered list: this is where newest first is checked, and where notes.txt and
    // the skipped notes would show up.
    EXPECT_EQ(titles, row.titles);
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryStoreCopyRead, ::testing::ValuesIn(kReadCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Fixes the exact wording shown to the person. "Nothing was copied" is true because reading comes
// before writing and refuses the folder as a whole; if reading ever returned part of the notes,
// these texts would have to change.
TEST_F(MemoryStoreCopyTest, ReadingRefusalsSayNothingWasCopied)
{
    EXPECT_EQ(MemoryStoreError::sameNameNote(QStringLiteral("Plan")).description(),
              QStringLiteral("Two notes share the name “Plan”, so nothing was copied."));
    EXPECT_EQ(MemoryStoreError::unreadableNote(QStringLiteral("Plan")).description(),
              QStringLiteral("O.ru could not read “Plan”, so nothing was copied."));
    EXPECT_EQ(MemoryStoreError(Case::folderUnreadable).description(),
              QStringLiteral("O.ru could not read everything in the folder, so nothing was copied."));
}

// ---- moving strays into the linked folder

struct StrayCase
{
    const char *name;
    // No value means that the name is free in the linked folder, which is not the same as a file
    // with an empty text.
    std::optional<QString> inLinked;  // what the linked folder holds under the stray's name
    bool strayReadable;
    // True also when the linked folder already has the same text. The stray then leaves without a
    // file being written, and the outcome on disk is the same as after a move.
    bool moved;                       // the stray leaves the app's folder
};

class MemoryStoreCopyStrays : public MemoryStoreCopyTest, public ::testing::WithParamInterface<StrayCase>
{
protected:
    // Stands for the linked folder, while m_folder from the base class is the app's folder that
    // the strays are in.
    NotesFolder::Folder m_linked;
};

// A stray is removed only when its text is known to be in the linked folder. Another text under
// the name, or a stray that cannot be decoded, leaves both folders as they were.
const StrayCase kStrayCases[] = {
    {"FreeName_Moved", std::nullopt, true, true},
    {"SameTextThere_StrayRemoved", kMine, true, true},
    {"OtherTextThere_StrayStays", kTheirs, true, false},
    {"UnreadableStray_Stays", std::nullopt, false, false},
};

TEST_P(MemoryStoreCopyStrays, MovesWithoutOverwriting)
{
    const StrayCase &row = GetParam();
    const QString name = md(QStringLiteral("Big"));
    if (row.strayReadable)
        m_folder.write(name, kMine);
    else
        m_folder.writeBytes(name, QByteArray("caf\xc3", 4));
    if (row.inLinked)
        m_linked.write(name, *row.inLinked);
    // Both folders are recorded, because a stray that stays must neither vanish here nor leave a
    // partial file over there.
    const Files appBefore = m_folder.files();
    const Files linkedBefore = m_linked.files();

    // The entry is dereferenced without a check, so fromPath has to accept the undecodable file
    // too. The decoding problem must then come up inside moveStrays, which deals with it without
    // throwing.
    MemoryStore::moveStrays({*MemoryFiles::Entry::fromPath(m_folder.path(name))}, m_linked.path());

    if (row.moved) {
        EXPECT_TRUE(m_folder.files().empty()) << described(m_folder.files());
        EXPECT_EQ(m_linked.files(), (Files{{name, kMine}})) << described(m_linked.files());
    } else {
        EXPECT_EQ(m_folder.files(), appBefore);
        EXPECT_EQ(m_linked.files(), linkedBefore) << described(m_linked.files());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryStoreCopyStrays, ::testing::ValuesIn(kStrayCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Puts two entries that cannot be moved before one that can. The plain note must still arrive, so
// a failure with one stray may not end the work on those after it.
TEST_F(MemoryStoreCopyTest, StraysThatCannotMoveNeverThrowAndStayPut)
{
    NotesFolder::Folder linked;
    m_folder.write(md(kA), kMine);
    m_folder.write(QStringLiteral("target.txt"), kTheirs);
    // Link.md is a symbolic link to a text file in the same folder. Following it would put a copy
    // of that file's text into the linked folder under the title "Link".
    ASSERT_EQ(::symlink(QFile::encodeName(m_folder.path(QStringLiteral("target.txt"))).constData(),
                        QFile::encodeName(m_folder.path(md(QStringLiteral("Link")))).constData()), 0);
    const Files before = m_folder.files();

    // Built by hand, so that the link reaches moveStrays whether or not Entry::fromPath would give
    // an entry for it.
    MemoryFiles::Entry link;
    link.title = QStringLiteral("Link");
    link.path = m_folder.path(md(QStringLiteral("Link")));
    // The title "x" does not match the path, and no file was written at that path. The move has to
    // cope with an entry whose file is not there.
    MemoryFiles::Entry outside;
    outside.title = QStringLiteral("x");
    outside.path = m_folder.path(QStringLiteral(".hidden.md"));
    // Used for both calls below. The first must leave everything in place, so that the second
    // still finds the plain note to move.
    const QList<MemoryFiles::Entry> strays = {link, outside, *MemoryFiles::Entry::fromPath(m_folder.path(md(kA)))};

    // A linked folder that is gone: nothing moves, nothing throws.
    MemoryStore::moveStrays(strays, linked.path() + QStringLiteral("/gone"));
    EXPECT_EQ(m_folder.files(), before);

    // The link is followed nowhere; the plain stray still moves.
    MemoryStore::moveStrays(strays, linked.path());
    EXPECT_EQ(linked.files(), (Files{{md(kA), kMine}})) << described(linked.files());
    // The expected state is the one from before without A.md, so the text file behind the link has
    // to be unchanged as well.
    Files after = before;
    after.erase(md(kA));
    EXPECT_EQ(m_folder.files(), after) << described(m_folder.files());
}

} // namespace

}  // namespace MemoryStoreCopyTests
