// Finishing a link later: the app's copies leave only once the linked folder
// holds their text, what the folder lacks is copied again, what changed
// meanwhile is carried over and never lost, and the launch settles the
// journal before it finishes a link.
#include "LinkedFolderFixture.h"

#include "oru/Memory/Store/MemoryJournal.h"

#include <QUuid>

namespace MemoryLinkCleanupTests {

namespace {

using namespace linkfixture;
using Cleanup = MemoryStore::LinkCleanup;

// The tests share one pattern built on these two helpers: plant a record with pending(), let the
// store run, then compare both folders and whatever stored() still finds. Both helpers go through
// the same defaults object, so a record that has been dropped shows up as an empty optional.
class MemoryLinkCleanupTest : public LinkedFolderFixture
{
protected:
    void pending(const Cleanup &record) { Cleanup::save(record, &defaults); }
    std::optional<Cleanup> stored() const { return Cleanup::load(&defaults); }
};

TEST_F(MemoryLinkCleanupTest, RecordIsStoredAsJsonAndOnlyAWholeRecordDecodes)
{
    // Plan and PLAN fold to the same title key. The expected record has one entry for the pair,
    // carrying the hash of "first", so on duplicate titles the earlier note in the list wins.
    const QList<MemoryNote> notes = {
        {"Plan", "first", {}, false, std::nullopt},
        {"PLAN", "second", {}, false, std::nullopt},
        {"Groceries", "- milk", {}, false, std::nullopt},
    };
    // A stray is recorded by its file name with the extension, "Long.md", while notes are recorded
    // by title key. The title "Long" and the full path do not go into the record.
    const MemoryFiles::Entry stray{"Long", appRoot() + "/Long.md", {}, 0};
    const Cleanup recorded = Cleanup::record(notes, {stray}, &defaults);

    Cleanup expected;
    expected.originals = {{MemoryTitle::key("Plan"), hashOf("first")}, {MemoryTitle::key("Groceries"), hashOf("- milk")}};
    expected.strays = {"Long.md"};
    EXPECT_EQ(recorded, expected);
    // Nothing here calls pending(), so a match shows that record() saved its result to the
    // defaults as well as returning it.
    EXPECT_EQ(stored(), expected);

    struct Row
    {
        const char *name;
        QByteArray bytes;
        bool decodes;
    };
    // Decoding is all or nothing. Both keys must be present with the right types down to each
    // element, while empty containers are fine: a record with nothing in it is still whole.
    const QList<Row> rows = {
        {"both keys", R"({"originals":{"plan":"ab"},"strays":["Long.md"]})", true},
        {"empty but whole", R"({"originals":{},"strays":[]})", true},
        {"no strays", R"({"originals":{}})", false},
        {"no originals", R"({"strays":[]})", false},
        {"a hash that is no text", R"({"originals":{"plan":1},"strays":[]})", false},
        {"a stray that is no text", R"({"originals":{},"strays":[2]})", false},
        {"strays not a list", R"({"originals":{},"strays":"Long.md"})", false},
        {"not JSON", "originals", false},
        {"a list", "[]", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        defaults.set(Cleanup::kDefaultsKey, DefaultsValue(row.bytes));
        EXPECT_EQ(stored().has_value(), row.decodes);
    }
    // The stored value must be bytes; a text value under the same key gives no record.
    defaults.set(Cleanup::kDefaultsKey, DefaultsValue(QStringLiteral("text, not data")));
    EXPECT_FALSE(stored().has_value());
}

TEST_F(MemoryLinkCleanupTest, NothingPendingOrNothingLinkedTouchesNoFile)
{
    put(appRoot(), "Plan.md", "app plan");
    put(folder(), "Plan.md", "app plan");
    const qint64 before = settledRevision();

    // Nothing pending: no run, no raise.
    store.runPendingLinkCleanup();
    EXPECT_EQ(settledRevision(), before);

    struct Row
    {
        const char *name;
        bool linked;
        Cleanup record;
    };
    // This record would normally let the app's Plan.md go, since the folder holds the same text.
    // In the unlinked row it must not: the app copy stays and only the record is dropped.
    Cleanup plan;
    plan.originals = {{MemoryTitle::key("Plan"), hashOf("app plan")}};
    const QList<Row> rows = {
        {"notes back in the app", false, plan},
        {"an empty record", true, Cleanup()},
    };
    // The row order matters. The first row needs the state before any linkedTo() call, and the
    // second adds the link. The files are not put back between rows, because neither run may
    // change them.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.linked)
            linkedTo(folder());
        pending(row.record);
        store.runPendingLinkCleanup();
        EXPECT_FALSE(has(Cleanup::kDefaultsKey));
        EXPECT_EQ(files(appRoot()), (Files{{"Plan.md", "app plan"}}));
        EXPECT_EQ(files(folder()), (Files{{"Plan.md", "app plan"}}));
    }
    // Compared with the value from before both rows, so this proves that the revision rose during
    // the two runs, not which of them raised it.
    EXPECT_GT(settledRevision(), before);
}

TEST_F(MemoryLinkCleanupTest, AppNotesLeaveOnlyOnceTheFolderHoldsTheirText)
{
    const QString recorded = "the plan as linked";
    struct Row
    {
        const char *name;
        Files folderBefore;
        QString appText;      // Plan.md in the app now
        Files folderAfter;
    };
    // The app's text is matched by content, not by file name. If a folder file already holds it,
    // even under a variant title, no further copy is made. If none does, it is written as Plan.md
    // when that name is free, otherwise as "Plan (from O.ru).md", and the folder's own file is
    // left as it was.
    const QList<Row> rows = {
        {"copied unchanged", {{"Plan.md", recorded}}, recorded, {{"Plan.md", recorded}}},
        {"found under a variant title", {{"Plan.md", "other"}, {"Plan (from O.ru).md", recorded}}, recorded,
         {{"Plan.md", "other"}, {"Plan (from O.ru).md", recorded}}},
        {"the folder's copy was deleted", {}, recorded, {{"Plan.md", recorded}}},
        {"the folder's copy was changed", {{"Plan.md", "changed in the folder"}}, recorded,
         {{"Plan.md", "changed in the folder"}, {"Plan (from O.ru).md", recorded}}},
        {"the app note was edited after the link", {{"Plan.md", recorded}}, "edited in the app",
         {{"Plan.md", recorded}, {"Plan (from O.ru).md", "edited in the app"}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The folder starts empty for each row, or a variant file from one row would count as an
        // existing copy in the next. The app side needs no reset, since each row ends with it
        // empty.
        ASSERT_TRUE(QDir(folder()).removeRecursively() && QDir().mkpath(folder()));
        for (const auto &[name, text] : row.folderBefore)
            put(folder(), name, text);
        put(appRoot(), "Plan.md", row.appText);
        linkedTo(folder());
        Cleanup record;
        // The hash is that of the text at link time, not of row.appText. In the last row the two
        // differ, which is how an edit made after the link is recognised; the edited text must
        // then reach the folder too.
        record.originals = {{MemoryTitle::key("Plan"), hashOf(recorded)}};
        pending(record);

        store.runPendingLinkCleanup();

        EXPECT_EQ(files(folder()), row.folderAfter) << described(files(folder()));
        EXPECT_EQ(files(appRoot()), Files()) << described(files(appRoot()));
        EXPECT_FALSE(has(Cleanup::kDefaultsKey));
    }
}

TEST_F(MemoryLinkCleanupTest, StraysMoveByNameOnlyWhenTheNameIsFree)
{
    const QString draft = QString(12001, u'd');
    struct Row
    {
        const char *name;
        std::optional<QString> inFolder;  // Draft.md already in the folder
        bool moved;
    };
    const QList<Row> rows = {
        {"name free", std::nullopt, true},
        {"same file already there", draft, true},
        {"other text under the name", QStringLiteral("the folder's draft"), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(QDir(folder()).removeRecursively() && QDir().mkpath(folder()));
        if (row.inFolder)
            put(folder(), "Draft.md", *row.inFolder);
        put(appRoot(), "Draft.md", draft);
        linkedTo(folder());
        Cleanup record;
        // Gone.md exists in neither place. It must drop out of the record in each row, so a moved
        // draft leaves no record at all and a blocked one leaves just Draft.md.
        record.strays = {"Draft.md", "Gone.md"};
        pending(record);

        store.runPendingLinkCleanup();

        // A row with moved set to false must give inFolder a value, because it is dereferenced
        // here.
        EXPECT_EQ(files(folder()), (Files{{"Draft.md", row.moved ? draft : *row.inFolder}}));
        if (row.moved) {
            EXPECT_EQ(files(appRoot()), Files());
            EXPECT_FALSE(has(Cleanup::kDefaultsKey));
        } else {
            EXPECT_EQ(files(appRoot()), (Files{{"Draft.md", draft}}));
            Cleanup left;
            left.strays = {"Draft.md"};
            EXPECT_EQ(stored(), left);
        }
        // The blocked row keeps its draft in the app, so it is removed by hand; after a moved row
        // there is nothing left to remove.
        QFile::remove(appRoot() + "/Draft.md");
    }
}

TEST_F(MemoryLinkCleanupTest, UnreachableFolderOnlyForgetsWhatLeftTheApp)
{
    put(appRoot(), "Plan.md", "plan");
    put(folder(), "Plan.md", "plan");
    linkedTo(folder());
    // Deleted after linking, so the link now names a folder that is not there.
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    Cleanup record;
    // Only Plan still has a file in the app. "Gone" and Big.md have none, so they can be forgotten
    // without looking at the folder, while Plan has to wait for a later run.
    record.originals = {{MemoryTitle::key("Plan"), hashOf("plan")}, {MemoryTitle::key("Gone"), hashOf("gone")}};
    record.strays = {"Big.md"};
    pending(record);

    store.runPendingLinkCleanup();

    Cleanup left;
    left.originals = {{MemoryTitle::key("Plan"), hashOf("plan")}};
    EXPECT_EQ(stored(), left);
    EXPECT_EQ(files(appRoot()), (Files{{"Plan.md", "plan"}}));
}

TEST_F(MemoryLinkCleanupTest, LinkNamingTheAppStorageItselfRemovesNothing)
{
    // Every app note would be its own copy there; removing it would lose it.
    put(appRoot(), "Plan.md", "plan");
    put(appRoot(), "Draft.md", "draft");
    linkedTo(appRoot());
    Cleanup record;
    record.originals = {{MemoryTitle::key("Plan"), hashOf("plan")}};
    record.strays = {"Draft.md"};
    pending(record);

    store.runPendingLinkCleanup();

    EXPECT_EQ(files(appRoot()), (Files{{"Plan.md", "plan"}, {"Draft.md", "draft"}}));
    // The record stays whole, so the work remains pending rather than being counted as done.
    EXPECT_EQ(stored(), record);
}

TEST_F(MemoryLinkCleanupTest, LaunchSettlesTheJournalBeforeFinishingTheLinkThenCompletes)
{
    // A rename in the linked folder was cut short: Plan's text sits under
    // its hop name. Settled first, the folder holds Plan again and the app's
    // copy simply leaves; finished first, the link would copy Plan back and
    // the settling would then have to set the folder's own Plan aside.
    put(appRoot(), "Plan.md", "plan");
    linkedTo(folder());
    const QString hop = ".oru-rename-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    put(folder(), hop, "plan");
    // Created after linkedTo(), so the entry carries the storage identity that applies while the
    // folder is linked.
    const MemoryJournal journal(&defaults, location.storeIdentity());
    ASSERT_TRUE(journal.append(journal.makeEntry(MemoryJournal::Entry::Kind::RenameHop, hop, QStringLiteral("Plan.md"))));
    Cleanup record;
    record.originals = {{MemoryTitle::key("Plan"), hashOf("plan")}};
    pending(record);

    // Optionals tell "never called" from "called too early": if the completion does not run they
    // stay empty, and the comparisons with true below fail.
    std::optional<bool> journalEmptyAtCompletion;
    std::optional<bool> cleanupDoneAtCompletion;
    // The lambda writes to locals by reference, so the test has to wait for the task before
    // reading them or returning.
    store.startLaunchRecovery([&] {
        journalEmptyAtCompletion = MemoryJournal::load(&defaults).isEmpty();
        cleanupDoneAtCompletion = !Cleanup::load(&defaults).has_value();
    });
    std::optional<QFuture<void>> task = store.launchRecovery();
    ASSERT_TRUE(task.has_value());
    task->waitForFinished();

    // Exactly one file may remain. A leftover hop name would mean the rename was not settled, and
    // a second Plan under another title would mean the link was finished first.
    EXPECT_EQ(files(folder()), (Files{{"Plan.md", "plan"}})) << described(files(folder()));
    EXPECT_EQ(files(appRoot()), Files());
    EXPECT_EQ(journalEmptyAtCompletion, true);
    EXPECT_EQ(cleanupDoneAtCompletion, true);
}

TEST_F(MemoryLinkCleanupTest, CaptionSaysWhereNotesLive)
{
    // Without a folder name the caption speaks of the app; with one, the name is inserted as
    // given.
    EXPECT_EQ(memoryPlaceCaption(std::nullopt), "Notes are kept in this app");
    EXPECT_EQ(memoryPlaceCaption(QStringLiteral("Work")), "Notes are kept in Work");
}

} // namespace

}  // namespace MemoryLinkCleanupTests
