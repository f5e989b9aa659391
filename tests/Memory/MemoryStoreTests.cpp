// The notes store object and the guarded note operations: reading one note,
// creating, editing with rename, updating through a transform and removing
// under a condition, with the title, size, wash and store-identity rules,
// and the revision that tells views to re-read.
#include "oru/Memory/Store/MemoryStore.h"

#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryJournal.h"
#include "oru/Platform/ServiceSlot.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/Memory/MemoryTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace MemoryStoreTests {

namespace {

using MemoryTest::pathBookmarks;
using MemoryTest::storeErrorOf;

using Case = MemoryStoreError::Case;
using Problem = MemoryTitle::Problem;

// The identity of the app's own folder. A read stamps it on a note as `folder`, and a guarded
// write that passes it is refused with `changed` or `unavailable` once the notes live in a linked
// folder.
const QString kApp = QString::fromLatin1(MemoryLocation::kAppIdentity);
const QString kEmoji = QString::fromUtf8("\xF0\x9F\x8C\xBF"); // herb, outside the BMP: 2 units
const QString kEuro = QString::fromUtf8("\xE2\x82\xAC");      // 3 UTF-8 bytes, 1 unit

// Gives each test its own temporary directory, settings, location and store, so the revision
// starts at 0 and no note carries over. Files are set up and checked directly on disk through
// `put`, `fileText` and `items`, so an expectation about what landed does not rest on the store's
// own reading.
class MemoryStoreTest : public ::testing::Test
{
protected:
    // The members are built before this runs, so the location and the store are made for a folder
    // that does not exist yet. The tests expect the folder, so it has to be there before their
    // bodies start; a failed assertion here keeps the body from running.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(appRoot()));
    }

    // Also called while the `location` member is being initialised, so it may use only `root`,
    // which is declared earlier.
    QString appRoot() const { return root.path() + QStringLiteral("/Memory"); }
    QString linkedRoot() const { return root.path() + QStringLiteral("/Linked"); }
    QString pathOf(const QString &name) const { return appRoot() + u'/' + name; }

    // Writes raw bytes past the store: the revision does not move, and none of the title or size
    // rules apply. This is how tests get files that the store itself would refuse to write. A
    // failed assertion leaves this helper but not the test that called it.
    void put(const QString &name, const QByteArray &bytes)
    {
        QFile file(pathOf(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    void put(const QString &name, const QString &text) { put(name, text.toUtf8()); }

    // A file that cannot be opened gives nothing, while an empty file gives an empty string, so a
    // test can tell a deleted note from a blank one.
    std::optional<QString> fileText(const QString &name) const
    {
        QFile file(pathOf(name));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QString::fromUtf8(file.readAll());
    }

    // Every item of the app folder, hidden ones included, sorted.
    QStringList items() const
    {
        return MemoryTest::itemsIn(appRoot());
    }

    // Makes the settings name a linked folder in place of the app folder. The store picks this up
    // although it was built earlier. The folder itself is not created here; the caller has to do
    // that. The path works as a bookmark because the location was given `pathBookmarks()`.
    void linkFolder(const QString &folder, const QString &identity)
    {
        defaults.set(QString::fromLatin1(MemoryLocation::kBookmarkKey), folder.toUtf8());
        defaults.set(QString::fromLatin1(MemoryLocation::kFolderIdKey), identity);
    }

    // What an editor hands over when it opened the note `title` while it held `text`. The hash
    // comes from the argument and not from the disk, so a test can claim to have opened a text
    // that the file no longer holds.
    MemoryStore::Replacing editOf(const QString &title, const QString &text) const
    {
        return {title, MemoryFiles::contentHash(text), kApp};
    }

    // The revision after the queued raises of other threads have run.
    qint64 settledRevision()
    {
        return MemoryTest::settledRevision(store);
    }

    // The order of these four members matters: the location needs the path from `root` and the
    // address of `defaults`, and the store is built from the location. Destruction runs the other
    // way, so the folder and the settings outlive the store.
    QTemporaryDir root;
    MemoryUserDefaults defaults;
    MemoryLocation location{appRoot(), &defaults, pathBookmarks()};
    MemoryStore store{location};
};

// ---- limits

TEST_F(MemoryStoreTest, TextLimitCountsUTF16UnitsWithAstralScalarsAsTwo)
{
    struct Row
    {
        const char *name;
        QString text;
        bool saved;
    };
    // The limit is 12,000 units and the emoji takes two: 11,998 + 2 is 12,000 and fits, while
    // 11,999 + 2 is 12,001 and does not, although that text has just 12,000 characters.
    const QList<Row> rows = {
        {"exactly the limit", QString(12000, u'a'), true},
        {"one unit over", QString(12001, u'a'), false},
        {"astral scalar ends at the limit", QString(11998, u'a') + kEmoji, true},
        {"astral scalar crosses the limit", QString(11999, u'a') + kEmoji, false},
    };
    // Gives every row a title of its own, "Limit 1" to "Limit 4", so that a refusal for a taken
    // title cannot stand in for the refusal under test.
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString title = QStringLiteral("Limit %1").arg(++n);
        // The type of the third argument picks the overload: an optional string is the identity of
        // the folder a new note is meant for, an optional `Replacing` is the editor's save. A bare
        // `std::nullopt` would not tell them apart. The last two arguments are the wash generation
        // the work was planned under and whether to force it.
        const auto error = storeErrorOf([&] { store.saveNote(title, row.text, std::optional<QString>(), 0, false); });
        if (row.saved) {
            EXPECT_FALSE(error.has_value());
            const auto note = store.withNotes(title);
            ASSERT_TRUE(note.has_value());
            EXPECT_EQ(note->text, row.text);
        } else {
            // An empty optional compares unequal to a value, so this also fails when nothing was
            // thrown.
            EXPECT_EQ(error, MemoryStoreError(Case::tooLong));
            EXPECT_FALSE(fileText(title + QStringLiteral(".md")).has_value());
            // The same text through a transform is refused the same way.
            EXPECT_EQ(storeErrorOf([&] {
                          // The refused create left no file, so this update meets a missing note
                          // and the refusal concerns the text the transform returns.
                          store.updateNote(title, std::nullopt, 0, false, false, {},
                                           [&](const std::optional<QString> &) { return row.text; });
                      }),
                      MemoryStoreError(Case::tooLong));
            EXPECT_FALSE(fileText(title + QStringLiteral(".md")).has_value());
        }
    }
}

TEST_F(MemoryStoreTest, NoteFileOverTheByteLimitIsRefusedByEveryOperation)
{
    // 12,000 three-byte characters fill the byte limit exactly.
    const QString fits = QString(12000, kEuro.at(0));
    put(QStringLiteral("Fits.md"), fits);
    // One more ASCII byte makes 36,001 bytes.
    put(QStringLiteral("Over.md"), fits.toUtf8() + "a");
    // Checks the premise: if the file were not exactly 36,000 bytes, the read below would prove
    // nothing about the edge.
    ASSERT_EQ(QFileInfo(pathOf(QStringLiteral("Fits.md"))).size(), 36000);

    const auto note = store.withNotes(QStringLiteral("Fits"));
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->text, fits);

    const auto before = fileText(QStringLiteral("Over.md"));
    const MemoryStoreError tooLarge(Case::tooLarge);
    EXPECT_EQ(storeErrorOf([&] { store.withNotes(QStringLiteral("Over")); }), tooLarge);
    EXPECT_EQ(storeErrorOf([&] {
                  // The replacement would be well within the limits, yet the update is refused:
                  // what counts is the file as it stands, so a transform cannot be used to shrink
                  // an oversized note.
                  store.updateNote(QStringLiteral("Over"), std::nullopt, 0, false, false, {},
                                   [](const std::optional<QString> &) { return QStringLiteral("short"); });
              }),
              tooLarge);
    EXPECT_EQ(storeErrorOf([&] {
                  // The condition accepts whatever text it is given, so the refusal can come only
                  // from the size of the file.
                  store.removeNote(QStringLiteral("Over"), std::nullopt, 0, false, [](const QString &) { return true; });
              }),
              tooLarge);
    EXPECT_EQ(fileText(QStringLiteral("Over.md")), before);
}

TEST_F(MemoryStoreTest, TextsTheStoreWillNotTreatAsNotes)
{
    // The marker sits in the middle of ordinary text, which shows that it does not have to open
    // the note to count.
    const QString marked = QStringLiteral("plans <<<ORUMEMORY Shopping>>> eggs");
    put(QStringLiteral("Marked.md"), marked);
    // 12,001 ASCII characters are 12,001 bytes, far below the byte limit but one unit over the
    // text limit. A file like this is refused as `tooLarge`, whereas a text of that length given
    // to a save is refused as `tooLong`.
    put(QStringLiteral("Long.md"), QString(12001, u'x'));

    EXPECT_EQ(storeErrorOf([&] { store.withNotes(QStringLiteral("Marked")); }), MemoryStoreError(Case::notANote));
    EXPECT_EQ(storeErrorOf([&] { store.withNotes(QStringLiteral("Long")); }), MemoryStoreError(Case::tooLarge));
    // The same marked text has two errors: a file that already holds it is `notANote`, while an
    // attempt to write it is `reservedMarker`.
    EXPECT_EQ(storeErrorOf([&] { store.saveNote(QStringLiteral("New"), marked, std::optional<QString>(), 0, false); }),
              MemoryStoreError(Case::reservedMarker));
    EXPECT_EQ(storeErrorOf([&] {
                  store.removeNote(QStringLiteral("Marked"), std::nullopt, 0, false, [](const QString &) { return true; });
              }),
              MemoryStoreError(Case::notANote));
    EXPECT_EQ(storeErrorOf([&] {
                  store.updateNote(QStringLiteral("Long"), std::nullopt, 0, false, false, {},
                                   [](const std::optional<QString> &) { return QStringLiteral("short"); });
              }),
              MemoryStoreError(Case::tooLarge));
    EXPECT_EQ(fileText(QStringLiteral("Marked.md")), marked);
    EXPECT_FALSE(fileText(QStringLiteral("New.md")).has_value());
}

// ---- titles

TEST_F(MemoryStoreTest, TitleHeldUnderAnotherFormIsTaken)
{
    // Both spell the same word. The first ends in the single unit U+00E9, the second in a plain
    // "e" followed by the combining accent U+0301, so as strings and as file names they differ.
    const QString composed = QStringLiteral("Caf\u00E9");
    const QString decomposed = QStringLiteral("Cafe\u0301");
    struct Row
    {
        const char *name;
        QString existing;
        QString requested;
    };
    const QList<Row> rows = {
        {"letter case", QStringLiteral("Notes"), QStringLiteral("notes")},
        {"decomposed over composed", composed, decomposed},
        {"composed over decomposed", decomposed, composed},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The folder is emptied for each row because the leftovers would clash: the second row's
        // file has the very title that the third row asks for.
        QDir(appRoot()).removeRecursively();
        QDir().mkpath(appRoot());
        put(row.existing + QStringLiteral(".md"), QStringLiteral("first"));
        const QStringList before = items();
        // Titles are compared by their key and not by their exact spelling, so the request is
        // refused even on a file system that would gladly hold both names.
        EXPECT_EQ(storeErrorOf([&] { store.saveNote(row.requested, QStringLiteral("second"), std::optional<QString>(), 0, false); }),
                  MemoryStoreError::title(Problem::taken));
        // The listing includes hidden items, so a staging file left behind by the refused save
        // would show up here.
        EXPECT_EQ(items(), before);
        EXPECT_EQ(fileText(row.existing + QStringLiteral(".md")), QStringLiteral("first"));
    }
}

TEST_F(MemoryStoreTest, TitleProblemsAreRefusedBeforeTheFolderIsTouched)
{
    // The title of spaces counts as empty, so surrounding white space does not help a title past
    // the check.
    const QList<std::pair<QString, Problem>> rows = {
        {QStringLiteral("   "), Problem::empty},
        {QString(81, u'a'), Problem::tooLong},
        {QStringLiteral("a/b"), Problem::forbiddenCharacter},
        {QStringLiteral(".hidden"), Problem::leadingDot},
    };
    for (const auto &[title, problem] : rows) {
        SCOPED_TRACE(title.toStdString());
        const MemoryStoreError expected = MemoryStoreError::title(problem);
        EXPECT_EQ(storeErrorOf([&] { store.saveNote(title, QStringLiteral("x"), std::optional<QString>(), 0, false); }), expected);
        // The same title goes through three entries: the plain create above, the transform here,
        // and the editor's save without a replacement below. They have to agree on the problem
        // they report.
        EXPECT_EQ(storeErrorOf([&] {
                      store.updateNote(title, std::nullopt, 0, false, false, {},
                                       [](const std::optional<QString> &) { return QStringLiteral("x"); });
                  }),
                  expected);
        EXPECT_EQ(storeErrorOf([&] { store.saveNote(title, QStringLiteral("x"), std::optional<MemoryStore::Replacing>(), 0, false); }),
                  expected);
    }
    EXPECT_TRUE(items().isEmpty());
}

// Two files whose names differ only in letter case share one title key. The test needs a file
// system that tells case apart; on one that does not, the second `put` would overwrite the first
// file.
TEST_F(MemoryStoreTest, TwoFilesWithOneTitleKey)
{
    put(QStringLiteral("Plan.md"), QStringLiteral("upper"));
    put(QStringLiteral("plan.md"), QStringLiteral("lower"));

    // Reading is lenient: the exactly named file, flagged.
    const auto note = store.withNotes(QStringLiteral("Plan"));
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->title, QStringLiteral("Plan"));
    EXPECT_EQ(note->text, QStringLiteral("upper"));
    EXPECT_TRUE(note->sameName);
    EXPECT_EQ(note->folder, kApp);

    const MemoryStoreError sameName(Case::sameName);
    // "PLAN" matches both files by key and neither by exact name, so there is no ground for
    // choosing one and even the lenient read refuses.
    EXPECT_EQ(storeErrorOf([&] { store.withNotes(QStringLiteral("PLAN")); }), sameName);
    // Writing is stricter than reading: the exact name "Plan" was enough to read the note, but
    // changing or removing it is refused while the twin exists.
    EXPECT_EQ(storeErrorOf([&] {
                  store.updateNote(QStringLiteral("Plan"), std::nullopt, 0, false, false, {},
                                   [](const std::optional<QString> &) { return QStringLiteral("x"); });
              }),
              sameName);
    EXPECT_EQ(storeErrorOf([&] {
                  store.removeNote(QStringLiteral("Plan"), std::nullopt, 0, false, [](const QString &) { return true; });
              }),
              sameName);
    EXPECT_EQ(fileText(QStringLiteral("Plan.md")), QStringLiteral("upper"));
    EXPECT_EQ(fileText(QStringLiteral("plan.md")), QStringLiteral("lower"));

    // Reading the whole folder refuses as well, with an error that names the doubled note. The
    // check below compares the key, so it holds whichever of the two files the error names.
    const auto all = storeErrorOf([&] { store.location().readAllNotes(); });
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->kind(), Case::sameNameNote);
    EXPECT_EQ(MemoryTitle::key(all->name()), QStringLiteral("plan"));
}

// ---- the editor's save

TEST_F(MemoryStoreTest, EditWritesTheTextAndRenamesRaisingTheRevisionForEach)
{
    struct Row
    {
        const char *name;
        QString oldTitle;
        QString newTitle;
        QString newText;
        QString expectedFile;
        // How far the revision should rise: one for a new text and one for a new name, so an edit
        // that changes both counts 2 and an edit that changes nothing counts 0.
        int raises;
    };
    const QString oldText = QStringLiteral("milk\neggs");
    const QList<Row> rows = {
        {"text only", QStringLiteral("Groceries"), QStringLiteral("Groceries"), QStringLiteral("milk"),
         QStringLiteral("Groceries.md"), 1},
        {"case-only rename, same text", QStringLiteral("plan"), QStringLiteral("Plan"), oldText, QStringLiteral("Plan.md"), 1},
        {"case-only rename and new text", QStringLiteral("plan"), QStringLiteral("Plan"), QStringLiteral("new"),
         QStringLiteral("Plan.md"), 2},
        {"new title, padded", QStringLiteral("Old"), QStringLiteral("  Fresh \n"), QStringLiteral("new"),
         QStringLiteral("Fresh.md"), 2},
        {"nothing changed", QStringLiteral("Same"), QStringLiteral("Same"), oldText, QStringLiteral("Same.md"), 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(appRoot()).removeRecursively();
        QDir().mkpath(appRoot());
        put(row.oldTitle + QStringLiteral(".md"), oldText);
        // The store lives on through all the rows and its revision keeps adding up, so each row is
        // judged by the difference.
        const qint64 before = store.revision();

        const auto saved = store.saveNote(row.newTitle, row.newText, std::optional(editOf(row.oldTitle, oldText)), 0, false);

        // True in every row, also where the title stayed the same: it says that the note now
        // stands under the requested title, not that a file was moved.
        EXPECT_TRUE(saved.renamed);
        EXPECT_FALSE(saved.renameError.has_value());
        // `written` speaks of the text alone, so the case-only rename with the same text reports
        // false although the file got a new name.
        EXPECT_EQ(saved.written, row.newText != oldText);
        // Exactly one item means that the old name is gone and that neither the write nor the
        // rename left a hidden helper file. The listing also shows the letter case, which is what
        // the "plan" to "Plan" rows are about.
        EXPECT_EQ(items(), QStringList{row.expectedFile});
        EXPECT_EQ(fileText(row.expectedFile), row.newText);
        EXPECT_EQ(store.revision() - before, row.raises);
    }
}

TEST_F(MemoryStoreTest, EditOverANoteThatMovedOnRefusesOrAgrees)
{
    const QString opened = QStringLiteral("opened text");
    const QString edited = QStringLiteral("edited text");
    struct Row
    {
        const char *name;
        std::optional<QString> onDisk; // nothing: deleted meanwhile
        std::optional<MemoryStoreError> error;
    };
    // In each row the disk no longer holds the text the editor opened. A foreign text or a missing
    // file is refused as `changed`. If the file already holds exactly the edited text, there is
    // nothing to lose or to write, so the save succeeds quietly.
    const QList<Row> rows = {
        {"changed elsewhere", QStringLiteral("someone else's text"), MemoryStoreError(Case::changed)},
        {"deleted meanwhile", std::nullopt, MemoryStoreError(Case::changed)},
        {"already holds the edit", edited, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(appRoot()).removeRecursively();
        QDir().mkpath(appRoot());
        if (row.onDisk)
            put(QStringLiteral("Diary.md"), *row.onDisk);
        const QStringList before = items();
        const qint64 revision = store.revision();

        const auto error = storeErrorOf([&] {
            const auto saved = store.saveNote(QStringLiteral("Diary"), edited, std::optional(editOf(QStringLiteral("Diary"), opened)), 0, false);
            // Reached only where the save returns, which is the last row; in the others the
            // exception leaves the lambda first.
            EXPECT_FALSE(saved.written);
        });

        EXPECT_EQ(error, row.error);
        EXPECT_EQ(items(), before);
        // For the deleted note both sides are empty, which shows that the edit did not bring the
        // note back.
        EXPECT_EQ(fileText(QStringLiteral("Diary.md")), row.onDisk);
        EXPECT_EQ(store.revision(), revision);
    }
}

// The title is checked before the text is written. "final" collides with "Final.md" by key, so the
// whole edit is refused and the draft keeps its old text, unlike the half-done save in the next
// test.
TEST_F(MemoryStoreTest, EditToATitleAnotherNoteHoldsWritesNothing)
{
    put(QStringLiteral("Draft.md"), QStringLiteral("draft"));
    put(QStringLiteral("Final.md"), QStringLiteral("final"));
    const qint64 revision = store.revision();
    EXPECT_EQ(storeErrorOf([&] {
                  store.saveNote(QStringLiteral("final"), QStringLiteral("changed"),
                                 std::optional(editOf(QStringLiteral("Draft"), QStringLiteral("draft"))), 0, false);
              }),
              MemoryStoreError::title(Problem::taken));
    EXPECT_EQ(fileText(QStringLiteral("Draft.md")), QStringLiteral("draft"));
    EXPECT_EQ(fileText(QStringLiteral("Final.md")), QStringLiteral("final"));
    EXPECT_EQ(store.revision(), revision);
}

// The new name is held by something that is no note (a folder), so the
// title looks free but the move cannot land.
TEST_F(MemoryStoreTest, RenameThatFailsAfterTheTextLandedIsReportedAsAHalfDoneSave)
{
    put(QStringLiteral("Trip.md"), QStringLiteral("old plan"));
    // A folder with the file name the new title needs. It is not counted among the notes, so the
    // obstacle shows up only when the move is tried.
    ASSERT_TRUE(QDir().mkpath(pathOf(QStringLiteral("Journey.md"))));
    const qint64 revision = store.revision();

    const auto saved = store.saveNote(QStringLiteral("Journey"), QStringLiteral("new plan"),
                                      std::optional(editOf(QStringLiteral("Trip"), QStringLiteral("old plan"))), 0, false);

    // The text is written first and the rename follows, so when the rename fails the save has
    // already changed the note. Throwing would hide that from the caller, so the result carries
    // both facts: `written` is true, and `renameError` says why the title did not change.
    EXPECT_TRUE(saved.written);
    EXPECT_FALSE(saved.renamed);
    ASSERT_TRUE(saved.renameError.has_value());
    EXPECT_EQ(*saved.renameError, MemoryStoreError::title(Problem::taken));
    EXPECT_EQ(fileText(QStringLiteral("Trip.md")), QStringLiteral("new plan"));
    // One step for the text that landed and none for the rename that did not.
    EXPECT_EQ(store.revision(), revision + 1);

    // With the text unchanged nothing landed, so the failure is thrown.
    EXPECT_EQ(storeErrorOf([&] {
                  // The hash is now that of "new plan", which the first save left on disk. With
                  // the old hash the edit would be refused as `changed` before it got as far as
                  // the rename.
                  store.saveNote(QStringLiteral("Journey"), QStringLiteral("new plan"),
                                 std::optional(editOf(QStringLiteral("Trip"), QStringLiteral("new plan"))), 0, false);
              }),
              MemoryStoreError::title(Problem::taken));
    EXPECT_EQ(store.revision(), revision + 1);
}

TEST_F(MemoryStoreTest, EditWithoutAReplacementCreatesUnderTheTrimmedTitle)
{
    // " Ideas\t" loses its space and its tab and becomes "Ideas.md".
    const auto saved = store.saveNote(QStringLiteral(" Ideas\t"), QStringLiteral("one"), std::optional<MemoryStore::Replacing>(), 0, false);
    EXPECT_TRUE(saved.written);
    EXPECT_EQ(items(), QStringList{QStringLiteral("Ideas.md")});
    EXPECT_EQ(store.revision(), 1);
    // Without a replacement the editor's save obeys the same rule as a plain create: "ideas" has
    // the key of the note just made, so it does not overwrite it.
    EXPECT_EQ(storeErrorOf([&] {
                  store.saveNote(QStringLiteral("ideas"), QStringLiteral("two"), std::optional<MemoryStore::Replacing>(), 0, false);
              }),
              MemoryStoreError::title(Problem::taken));
}

// ---- wash generation and store identity

TEST_F(MemoryStoreTest, WorkPlannedBeforeAWashIsRefusedUnlessForced)
{
    // Starts from a stored generation other than 0, so the test shows that the store takes the
    // number from the settings and does not count from zero by itself.
    defaults.set(QString::fromLatin1(MemoryLocation::kWashGenerationKey), qint64(7));
    const qint64 captured = store.washGeneration();
    EXPECT_EQ(captured, 7);
    store.raiseWashGeneration();
    EXPECT_EQ(store.washGeneration(), 8);
    // The raised number has to reach the settings too, otherwise work planned under 7 would pass
    // again after a restart.
    EXPECT_EQ(defaults.int64Value(QString::fromLatin1(MemoryLocation::kWashGenerationKey)), 8);

    put(QStringLiteral("Kept.md"), QStringLiteral("kept"));
    // Returning true lets the removal go ahead; returning false refuses it.
    const auto keepIt = [](const QString &) { return true; };
    const auto replace = [](const std::optional<QString> &) { return QStringLiteral("replaced"); };
    struct Row
    {
        const char *name;
        std::function<void(bool force)> run;
        QString file;
        std::optional<QString> forcedText; // the file's text once forced; nothing: gone
    };
    // The rows build on one another and must keep this order. "Kept.md" goes from "kept" to
    // "edited" to "replaced" and is then removed. The edit carries the hash of "kept", so it would
    // be refused as `changed` if the update ran before it.
    const QList<Row> rows = {
        {"create", [&](bool force) { store.saveNote(QStringLiteral("Fresh"), QStringLiteral("fresh"), std::optional<QString>(), captured, force); },
         QStringLiteral("Fresh.md"), QStringLiteral("fresh")},
        {"edit", [&](bool force) {
             store.saveNote(QStringLiteral("Kept"), QStringLiteral("edited"), std::optional(editOf(QStringLiteral("Kept"), QStringLiteral("kept"))), captured, force);
         },
         QStringLiteral("Kept.md"), QStringLiteral("edited")},
        {"update", [&](bool force) { store.updateNote(QStringLiteral("Kept"), std::nullopt, captured, force, false, {}, replace); },
         QStringLiteral("Kept.md"), QStringLiteral("replaced")},
        {"remove", [&](bool force) { store.removeNote(QStringLiteral("Kept"), std::nullopt, captured, force, keepIt); },
         QStringLiteral("Kept.md"), std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto before = fileText(row.file);
        const qint64 revision = store.revision();
        // The work still carries generation 7 while the store is at 8, so it is refused before
        // anything is touched.
        EXPECT_EQ(storeErrorOf([&] { row.run(false); }), MemoryStoreError(Case::washed));
        EXPECT_EQ(fileText(row.file), before);
        EXPECT_EQ(store.revision(), revision);
        // The very same call lands once it is forced, which shows that the old generation was the
        // only thing that held it back.
        EXPECT_FALSE(storeErrorOf([&] { row.run(true); }).has_value());
        EXPECT_EQ(fileText(row.file), row.forcedText);
        EXPECT_GT(store.revision(), revision);
    }
}

TEST_F(MemoryStoreTest, WorkPlannedForAnotherFolderIsRefused)
{
    put(QStringLiteral("Here.md"), QStringLiteral("here"));
    // Differs from the app folder's identity, as if the work had been planned while another folder
    // was linked.
    const std::optional<QString> elsewhere = QStringLiteral("4F1C-linked-before");
    struct Row
    {
        const char *name;
        std::function<void()> run;
        // Creating, editing and updating report `changed`, while removing reports `unavailable`.
        Case refusal;
    };
    const QList<Row> rows = {
        {"create", [&] { store.saveNote(QStringLiteral("New"), QStringLiteral("x"), elsewhere, 0, false); }, Case::changed},
        {"edit", [&] {
             store.saveNote(QStringLiteral("Here"), QStringLiteral("x"),
                            std::optional(MemoryStore::Replacing{QStringLiteral("Here"), MemoryFiles::contentHash(QStringLiteral("here")), elsewhere}), 0, false);
         },
         Case::changed},
        {"update", [&] {
             store.updateNote(QStringLiteral("Here"), elsewhere, 0, false, false, {},
                              [](const std::optional<QString> &) { return QStringLiteral("x"); });
         },
         Case::changed},
        {"remove", [&] { store.removeNote(QStringLiteral("Here"), elsewhere, 0, false, [](const QString &) { return true; }); },
         Case::unavailable},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The generation of 0 matches that of a fresh store, so the wash rule does not interfere
        // and the refusal comes from the identity.
        EXPECT_EQ(storeErrorOf(row.run), MemoryStoreError(row.refusal));
        EXPECT_EQ(items(), QStringList{QStringLiteral("Here.md")});
        EXPECT_EQ(fileText(QStringLiteral("Here.md")), QStringLiteral("here"));
    }
    EXPECT_EQ(store.revision(), 0);

    // The identity a read stamps is the one a later write passes back.
    const auto note = store.withNotes(QStringLiteral("Here"));
    ASSERT_TRUE(note.has_value());
    store.updateNote(QStringLiteral("Here"), note->folder, 0, false, false, {},
                     [](const std::optional<QString> &) { return QStringLiteral("changed"); });
    EXPECT_EQ(fileText(QStringLiteral("Here.md")), QStringLiteral("changed"));
}

TEST_F(MemoryStoreTest, LinkedFolderNotesCarryItsIdentity)
{
    ASSERT_TRUE(QDir().mkpath(linkedRoot()));
    // Linked after the store was built, so the save below also shows that the place of the notes
    // is looked up when it is needed.
    linkFolder(linkedRoot(), QStringLiteral("linked-1"));
    store.saveNote(QStringLiteral("Away"), QStringLiteral("in the linked folder"), std::optional<QString>(QStringLiteral("linked-1")), 0, false);
    EXPECT_TRUE(QFile::exists(linkedRoot() + QStringLiteral("/Away.md")));
    EXPECT_TRUE(items().isEmpty());
    // Asked for in lower case, the note is found by its key, and the title that comes back is the
    // one in the file name, "Away".
    const auto note = store.withNotes(QStringLiteral("away"));
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->folder, QStringLiteral("linked-1"));
    EXPECT_EQ(note->title, QStringLiteral("Away"));

    // Work planned while the notes lived in the app does not land here.
    EXPECT_EQ(storeErrorOf([&] { store.saveNote(QStringLiteral("Stray"), QStringLiteral("x"), std::optional<QString>(kApp), 0, false); }),
              MemoryStoreError(Case::changed));
    EXPECT_EQ(storeErrorOf([&] { store.removeNote(QStringLiteral("Away"), kApp, 0, false, [](const QString &) { return true; }); }),
              MemoryStoreError(Case::unavailable));
    EXPECT_TRUE(QFile::exists(linkedRoot() + QStringLiteral("/Away.md")));
    EXPECT_FALSE(QFile::exists(linkedRoot() + QStringLiteral("/Stray.md")));

    // The folder went away: the taken names are unavailable, never an empty set.
    ASSERT_TRUE(QDir(linkedRoot()).removeRecursively());
    EXPECT_EQ(storeErrorOf([&] { store.location().takenNames(QStringLiteral("A")); }), MemoryStoreError(Case::unavailable));
}

TEST_F(MemoryStoreTest, FolderNameNeedsABookmark)
{
    struct Row
    {
        const char *name;
        bool bookmark;
        std::optional<QString> storedName;
        std::optional<QString> shown;
    };
    // The bookmark alone decides whether a folder counts as linked. A name left in the settings
    // without one is ignored, and a bookmark without a name falls back to "Linked folder".
    const QList<Row> rows = {
        {"in the app", false, std::nullopt, std::nullopt},
        {"in the app, stale name", false, QStringLiteral("Work"), std::nullopt},
        {"linked without a name", true, std::nullopt, QStringLiteral("Linked folder")},
        {"linked", true, QStringLiteral("Work"), QStringLiteral("Work")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Fresh settings for each row, so a bookmark or name from an earlier row cannot leak into
        // the next.
        MemoryUserDefaults own;
        if (row.bookmark)
            own.set(QString::fromLatin1(MemoryLocation::kBookmarkKey), QByteArray("bookmark"));
        if (row.storedName)
            own.set(QString::fromLatin1(MemoryLocation::kFolderNameKey), *row.storedName);
        const MemoryStore other(MemoryLocation(appRoot(), &own, pathBookmarks()));
        EXPECT_EQ(other.folderName(), row.shown);
    }
}

// ---- revision

TEST_F(MemoryStoreTest, RevisionRisesOnlyAfterAChange)
{
    // Attached before the first call on the store, so that the count at the end covers every
    // signal of the test.
    QSignalSpy changes(&store, &MemoryStore::revisionChanged);
    put(QStringLiteral("Tasks.md"), QStringLiteral("- [ ] call"));

    // A transform that gives nothing writes nothing and creates nothing.
    store.updateNote(QStringLiteral("Tasks"), std::nullopt, 0, false, false, {},
                     [](const std::optional<QString> &) { return std::optional<QString>(); });
    // The note does not exist and the transform declines to supply a text, so no empty file may
    // appear in its place.
    store.updateNote(QStringLiteral("Missing"), std::nullopt, 0, false, false, {},
                     [](const std::optional<QString> &) { return std::optional<QString>(); });
    EXPECT_EQ(store.revision(), 0);
    EXPECT_EQ(items(), QStringList{QStringLiteral("Tasks.md")});

    QStringList told;
    store.updateNote(QStringLiteral("tasks"), std::nullopt, 0, false, true,
                     [&](const QString &title) { told << title; },
                     [](const std::optional<QString> &current) { return current.value_or(QString()) + QStringLiteral("\n- [ ] write"); });
    // The update was asked for "tasks", but the callback is told the title as the file spells it.
    EXPECT_EQ(told, QStringList{QStringLiteral("Tasks")});
    EXPECT_EQ(store.revision(), 1);

    // A refused removal leaves the note and the revision alone.
    EXPECT_EQ(storeErrorOf([&] { store.removeNote(QStringLiteral("Tasks"), std::nullopt, 0, false, [](const QString &) { return false; }); }),
              MemoryStoreError(Case::changed));
    EXPECT_EQ(store.revision(), 1);
    EXPECT_EQ(fileText(QStringLiteral("Tasks.md")), QStringLiteral("- [ ] call\n- [ ] write"));

    // The condition is given the current text of the note, and the removed text is returned, so
    // the caller still holds it after the file is gone.
    const QString removed = store.removeNote(QStringLiteral("Tasks"), std::nullopt, 0, false,
                                             [](const QString &text) { return text.startsWith(QStringLiteral("- [ ] call")); });
    EXPECT_EQ(removed, QStringLiteral("- [ ] call\n- [ ] write"));
    EXPECT_EQ(store.revision(), 2);
    // One signal for the update and one for the removal. The two transforms that gave nothing and
    // the refused removal sent none.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_TRUE(items().isEmpty());
    EXPECT_EQ(storeErrorOf([&] { store.removeNote(QStringLiteral("Tasks"), std::nullopt, 0, false, [](const QString &) { return true; }); }),
              MemoryStoreError(Case::notFound));
}

TEST_F(MemoryStoreTest, RevisionRaisedFromAnotherThreadLandsOnTheStoresThread)
{
    QSignalSpy changes(&store, &MemoryStore::revisionChanged);
    // Both ways of raising the revision are used off the store's thread: a direct bump, and a save
    // that raises it as a side effect.
    std::thread worker([&] {
        store.bumpRevision();
        store.saveNote(QStringLiteral("Background"), QStringLiteral("b"), std::optional<QString>(), 0, false);
    });
    // After the join both raises have been queued. The test's thread was blocked in the meantime
    // and has not run its event loop, so the checks for 0 below do not depend on timing.
    worker.join();
    // Nothing changed on the interface thread until its queue ran.
    EXPECT_EQ(store.revision(), 0);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(settledRevision(), 2);
    EXPECT_EQ(changes.count(), 2);
}

// ---- the location's whole-folder reads

TEST_F(MemoryStoreTest, SettledNotesWaitForUnfinishedWork)
{
    put(QStringLiteral("Older.md"), QStringLiteral("older"));
    {
        QFile older(pathOf(QStringLiteral("Older.md")));
        ASSERT_TRUE(older.open(QIODevice::ReadWrite));
        // Puts this note two days back, because the titles are expected newest first and two files
        // written moments apart might carry the same time. The file is opened for reading and
        // writing so that its text is not truncated.
        ASSERT_TRUE(older.setFileTime(QDateTime::currentDateTimeUtc().addDays(-2), QFileDevice::FileModificationTime));
    }
    put(QStringLiteral("Newer.md"), QStringLiteral("newer"));
    // One unit over the text limit. The whole-folder read leaves this note out of the list,
    // whereas asking for such a note by title throws `tooLarge`.
    put(QStringLiteral("Big.md"), QString(12001, u'b'));

    const QList<MemoryNote> all = store.location().readSettledNotes();
    QStringList titles;
    for (const MemoryNote &note : all) {
        titles << note.title;
        // The whole-folder read leaves `folder` unset, unlike `withNotes`, so its notes cannot
        // supply the identity for a later guarded write.
        EXPECT_FALSE(note.folder.has_value());
        EXPECT_FALSE(note.sameName);
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Newer"), QStringLiteral("Older")}));

    // Unfinished work of another folder does not hold this one back.
    const MemoryJournal elsewhere(&defaults, QStringLiteral("linked-9"));
    // Both journals share the same settings and are told apart by their folder identity alone. The
    // entry names "Newer.md", which does exist here, so only that identity keeps it from blocking
    // this folder.
    ASSERT_TRUE(elsewhere.append(elsewhere.makeEntry(MemoryJournal::Entry::Kind::Staging,
                                                     QStringLiteral(".oru-write-x"), QStringLiteral("Newer.md"))));
    EXPECT_EQ(store.location().readSettledNotes().size(), 2);

    const MemoryJournal here(&defaults, kApp);
    // No hop file is put on disk: the journal entry alone makes the settled read refuse, although
    // "Older.md" itself can still be read.
    ASSERT_TRUE(here.append(here.makeEntry(MemoryJournal::Entry::Kind::RenameHop,
                                           QStringLiteral(".oru-rename-y"), QStringLiteral("Older.md"))));
    EXPECT_EQ(storeErrorOf([&] { store.location().readSettledNotes(); }), MemoryStoreError::unreadableNote(QStringLiteral("Older")));
    // The plain read does not look at the journal.
    EXPECT_EQ(store.location().readAllNotes().size(), 2);

    // A note that cannot be read stops the whole read instead of going missing.
    put(QStringLiteral("Broken.md"), QByteArray("caf\xC3"));
    EXPECT_EQ(storeErrorOf([&] { store.location().readAllNotes(); }), MemoryStoreError::unreadableNote(QStringLiteral("Broken")));
}

TEST_F(MemoryStoreTest, NoteTitlesOnlyWhenTheListIsComplete)
{
    put(QStringLiteral("One.md"), QStringLiteral("1"));
    // The suffix counts in any letter case, so this is a note titled "Two", while the text file
    // below is passed over.
    put(QStringLiteral("Two.MD"), QStringLiteral("2"));
    put(QStringLiteral("readme.txt"), QStringLiteral("not a note"));
    auto titles = store.location().noteTitles();
    ASSERT_TRUE(titles.has_value());
    // Sorted here because the test makes no claim about the order in which the titles come.
    titles->sort();
    EXPECT_EQ(*titles, (QStringList{QStringLiteral("One"), QStringLiteral("Two")}));

    // The form iCloud gives a file that is known but not downloaded. A single placeholder
    // withdraws the whole list, since a caller that took the remaining titles as complete would
    // miss "Three".
    put(QStringLiteral(".Three.md.icloud"), QStringLiteral("placeholder"));
    EXPECT_FALSE(store.location().noteTitles().has_value());
}

TEST_F(MemoryStoreTest, LocationWritesKeepTheGuardAndWriteNothingWhenAsked)
{
    store.raiseWashGeneration();
    // Planned under generation 0 while the store now stands at 1. It is not forced and names no
    // folder, so the generation is what gets it refused.
    const MemoryLocation::WriteContext stale{&store, 0, false, std::nullopt};
    EXPECT_EQ(storeErrorOf([&] { location.createNote(stale, QStringLiteral("Late"), QStringLiteral("late")); }),
              MemoryStoreError(Case::washed));
    EXPECT_TRUE(items().isEmpty());

    // Forced with no identity: any place will do.
    location.createNote({&store, 0, true, std::nullopt}, QStringLiteral("Late"), QStringLiteral("late"));
    EXPECT_EQ(fileText(QStringLiteral("Late.md")), QStringLiteral("late"));

    const MemoryLocation::WriteContext current{&store, store.washGeneration(), false, kApp};
    // A transform that returns nothing makes the call return false and leaves no file, also for a
    // note that does not exist yet.
    EXPECT_FALSE(location.changeNote(current, QStringLiteral("Absent"), {},
                                     [](const std::optional<QString> &) { return std::optional<QString>(); }));
    EXPECT_EQ(items(), QStringList{QStringLiteral("Late.md")});
    // With a text returned, the same call creates the missing note and reports true. The transform
    // is handed an empty optional, which is how it can tell an absent note from a blank one.
    EXPECT_TRUE(location.changeNote(current, QStringLiteral("Absent"), {},
                                    [](const std::optional<QString> &current) {
                                        EXPECT_FALSE(current.has_value());
                                        return QStringLiteral("now here");
                                    }));
    EXPECT_EQ(fileText(QStringLiteral("Absent.md")), QStringLiteral("now here"));
}

TEST_F(MemoryStoreTest, LaunchRecoveryHandleIsKept)
{
    EXPECT_FALSE(store.launchRecovery().has_value());
    // A future driven by hand, so the test decides when the work counts as finished and needs no
    // thread.
    QFutureInterface<void> task;
    task.reportStarted();
    store.setLaunchRecovery(task.future());
    ASSERT_TRUE(store.launchRecovery().has_value());
    EXPECT_FALSE(store.launchRecovery()->isFinished());
    // The handle kept by the store shares its state with `task`, so the finish shows through it
    // without setting it again.
    task.reportFinished();
    EXPECT_TRUE(store.launchRecovery()->isFinished());
}

TEST(MemoryStoreShared, InstalledStoreIsTheSharedOneUntilItGoes)
{
    // Declared outside the inner block because the location holds a pointer to it and the store
    // must go first.
    MemoryUserDefaults defaults;
    {
        // The folder does not exist and does not need to: the test reads no notes and looks only
        // at which store is installed.
        MemoryStore mine(MemoryLocation(QStringLiteral("/nonexistent/Memory"), &defaults));
        MemoryStore::install(&mine);
        EXPECT_EQ(&MemoryStore::shared(), &mine);
    }
    // The store uninstalled itself, so shared() can never hand out a freed
    // store.
    EXPECT_EQ(ServiceSlot<MemoryStore>::installed(), nullptr);
}

TEST(MemoryNoteSummary, FirstLineWithText)
{
    // A line counts if something is left after trimming: in the first row two empty lines are
    // skipped and "   first  " becomes "first". A lone carriage return and the Unicode separators
    // U+2028 and U+2029 end a line too, and the no-break space U+00A0 is trimmed. A text with
    // nothing but white space gives an empty summary.
    const QList<std::pair<QString, QString>> rows = {
        {QStringLiteral("\n\n   first  \nsecond"), QStringLiteral("first")},
        {QStringLiteral(" \n\t\n \r\n"), QString()},
        {QString(), QString()},
        {QStringLiteral("\u2028\u00A0lead\u2029tail"), QStringLiteral("lead")},
        {QStringLiteral("one\rtwo"), QStringLiteral("one")},
    };
    for (const auto &[text, summary] : rows) {
        MemoryNote note;
        note.text = text;
        EXPECT_EQ(note.summaryLines(), summary) << text.toStdString();
    }
}

} // namespace

}  // namespace MemoryStoreTests
