// memory_search, memory_read and memory_write over a real notes store in a
// temporary folder: what the model receives, the cards, the checks that keep
// a write from landing on a note the person did not review (an edit, a wash,
// another notes folder), and the undo of a step's write.
#include "oru/Errands/Tools/Memory/TaskMemoryTools.h"

#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/support/EventLoopHelpers.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace MemoryToolsTests {

namespace {

TaskArguments args(const QString &json)
{
    return TaskArguments::parse(json);
}

// Numbers the copies from 1 and joins them without a trailing newline, so repeated("row ", 8)
// gives "row 1" to "row 8". The space comes from the caller.
QString repeated(const QString &line, int times)
{
    QStringList lines;
    for (int i = 0; i < times; ++i)
        lines.append(line + QString::number(i + 1));
    return lines.join(u'\n');
}

// Every test gets its own temporary folder, in-memory settings and store, because gtest builds a
// new fixture object per test. The undo register is the one piece of state shared with other
// tests. A write goes through card(), then allow(), then recorded(), then undo(), and a test can
// change the store between any two of these.
class MemoryTools : public ::testing::Test
{
protected:
    // The undo register is a process-wide object, so entries kept by an earlier test would still
    // be there without this.
    void SetUp() override { TaskMemoryUndos::shared().forgetAll(); }
    void TearDown() override
    {
        TaskMemoryUndos::shared().forgetAll();
        // Runs what is still queued on the event loop while the store and the tools exist; the
        // fixture's members are destroyed after TearDown.
        OruTest::drainEvents();
    }

    // Passes the store's present wash generation, so the save counts as made after the latest
    // wash. The result is not checked here; a save that failed shows up in the expectations that
    // follow.
    void save(const QString &title, const QString &text)
    {
        store.saveNote(title, text, std::optional<QString>(), store.washGeneration(), false);
    }
    // An absent note gives nullopt, which stays distinct from a note whose text is empty.
    std::optional<QString> noteText(const QString &title) const
    {
        const std::optional<MemoryNote> note = store.withNotes(title);
        return note ? std::optional<QString>(note->text) : std::nullopt;
    }
    TaskTool tool(const char *name) const { return family.value(QString::fromLatin1(name)); }
    TaskToolOutcome run(const char *name, const QString &json) { return OruTest::run(tool(name).run(args(json))); }
    // Hands back the exception the run ended with, so a test can check its type through errorAs
    // before reading the message.
    std::exception_ptr failure(const char *name, const QString &json)
    {
        return OruTest::failureOf(tool(name).run(args(json)));
    }
    // Builds the approval card without writing. The card also carries the state that allow() later
    // compares with the store.
    TaskApproval card(const QString &json) { return OruTest::run(tool("memory_write").preview(args(json))); }
    // Takes a card made earlier instead of building one, which lets a test change the store in
    // between. Pass the same JSON that the card was built from.
    TaskToolOutcome allow(const QString &json, const TaskApproval &shown)
    {
        return OruTest::run(tool("memory_write").runAllowed(args(json), shown));
    }
    // What the runtime does with a write's outcome: keep the undo by step.
    QUuid recorded(const TaskToolOutcome &outcome)
    {
        // The id is returned even when the outcome holds no undo. Nothing is kept under it then.
        const QUuid step = QUuid::createUuid();
        if (outcome.undo)
            TaskMemoryUndos::shared().keep(step, *outcome.undo);
        return step;
    }
    bool undo(const QUuid &step) { return OruTest::run(TaskMemoryUndo::undo(step, store)); }

    // Declared first because members are destroyed in reverse order: the folder must still exist
    // while the store and the tools are torn down.
    QTemporaryDir root;
    // The store's location keeps company with this object by address and the tools are built from
    // it too, so it has to come before both.
    MemoryUserDefaults defaults;
    MemoryStore store{MemoryLocation(root.path() + QStringLiteral("/Memory"), &defaults,
                                     MemoryLocation::Bookmarks::platform())};
    // Built last, since it is made from the store and the settings declared above.
    TaskToolFamily family = makeMemoryFamily(TaskErrandToolSources{}, store, defaults);
};

// ---------------------------------------------------------------- search

TEST(MemorySearchHits, MatchingLinesTitlesAndEmptyQueries)
{
    // The text opens with a blank line and an indented one, so the expected "Pack boots" shows
    // that blank lines are skipped and the spaces around a line are cut.
    const MemoryNote trip{"Trip to Bergen", "\n  Pack boots\n\nTrain at 7\n", {}, false, std::nullopt};
    // Eight matching rows, three more than a hit may carry.
    const MemoryNote many{"Numbers", repeated("row ", 8), {}, false, std::nullopt};

    // Only the title matches: the first non-blank line stands for the note.
    EXPECT_EQ(TaskMemorySearch::hit(trip, "bergen"), (TaskMemorySearch::Hit{"Trip to Bergen", {"Pack boots"}}));
    // Lines match regardless of letter case; at most five are sent.
    const auto rows = TaskMemorySearch::hit(many, "ROW");
    // Stops the test here on a miss, as the next line dereferences the result.
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->lines, (QStringList{"row 1", "row 2", "row 3", "row 4", "row 5"}));
    EXPECT_FALSE(TaskMemorySearch::hit(trip, "ferry"));

    // An empty query matches both notes but gives no lines, so the answer becomes a bare list of
    // titles in the order the notes came in.
    const QList<TaskMemorySearch::Hit> all = TaskMemorySearch::hits({trip, many}, QString());
    EXPECT_EQ(all, (QList<TaskMemorySearch::Hit>{{"Trip to Bergen", {}}, {"Numbers", {}}}));
    EXPECT_EQ(TaskMemorySearch::answer(all, QString()), QStringLiteral("## Trip to Bergen\n\n## Numbers"));
}

TEST(MemorySearchHits, AnswersAndSentSummaries)
{
    // 25 hits, five more than the answer may hold, so both the answer and the summary have to cut
    // at 20.
    QList<TaskMemorySearch::Hit> hits;
    for (int i = 0; i < 25; ++i)
        hits.append({QStringLiteral("Note %1").arg(i + 1), {QStringLiteral("line")}});
    const QString answer = TaskMemorySearch::answer(hits, "line");
    // Every hit prints one "## " heading, so counting the headings counts the notes.
    EXPECT_EQ(answer.count(QStringLiteral("## ")), 20);
    EXPECT_TRUE(answer.endsWith(QStringLiteral("## Note 20\nline")));
    // The summary states what was really sent, 20 notes, and not the 25 that matched.
    EXPECT_EQ(TaskMemorySearch::sent(hits), QStringLiteral("Sent: 20 notes"));
    EXPECT_EQ(TaskMemorySearch::sent(hits.mid(0, 1)), QStringLiteral("Sent: 1 note"));
    // With no hits the query decides the wording: a search that found nothing quotes the query,
    // while an empty query means that there are no notes at all.
    EXPECT_EQ(TaskMemorySearch::answer({}, "ferry"), QStringLiteral("No note mentions \"ferry\"."));
    EXPECT_EQ(TaskMemorySearch::answer({}, QString()), QStringLiteral("Memory has no notes."));
}

TEST_F(MemoryTools, SearchReadsTheStoreAndSaysWhatWasSent)
{
    EXPECT_EQ(run("memory_search", "{}").content, QStringLiteral("Memory has no notes."));
    save("Trip", "Pack boots\nTrain at 7");
    save("Shopping", "Milk\nBoots polish");

    // The query is trimmed and letter case is ignored, so "  boots " finds "Pack boots" as well as
    // "Boots polish". "Milk" is left out, which is why "Boots polish" directly follows its
    // heading.
    TaskToolOutcome outcome = run("memory_search", R"({"query": "  boots "})");
    EXPECT_TRUE(outcome.content.contains(QStringLiteral("## Trip\nPack boots")));
    EXPECT_TRUE(outcome.content.contains(QStringLiteral("## Shopping\nBoots polish")));
    EXPECT_EQ(outcome.sent, QStringLiteral("Sent: 2 notes"));

    // A query that is not text lists the notes.
    outcome = run("memory_search", R"({"query": 7})");
    EXPECT_EQ(outcome.content.count(QStringLiteral("## ")), 2);
}

// ---------------------------------------------------------------- read

TEST_F(MemoryTools, ReadFindsTheNoteWhateverTheLetterCase)
{
    save("Trip", "Pack boots");
    // The title has other letter case, a leading space and a trailing newline. The summary still
    // names the note "Trip", as stored, and not as the model spelled it.
    const TaskToolOutcome outcome = run("memory_read", R"({"title": " tRIP\n"})");
    EXPECT_EQ(outcome.content, QStringLiteral("Pack boots"));
    EXPECT_EQ(outcome.sent, QStringLiteral("Sent: the note \"Trip\""));

    // The message quotes the trimmed title, "Ferry" without its spaces, and points the model to
    // the tool that lists the titles.
    const auto missing = OruTest::errorAs<TaskToolError>(failure("memory_read", R"({"title": " Ferry "})"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(), QStringLiteral("There is no note titled \"Ferry\". memory_search lists the titles."));
    const auto untitled = OruTest::errorAs<TaskToolError>(failure("memory_read", "{}"));
    ASSERT_TRUE(untitled);
    EXPECT_EQ(untitled->message(), QStringLiteral("Missing required field: title."));
}

// ---------------------------------------------------------------- write

TEST_F(MemoryTools, ANewNoteIsSavedAfterTheCardAndCanBeUndone)
{
    // The spaces around the title are kept in the heading and in the answer, but the note itself
    // is found as "Trip".
    const QString json = R"({"title": " Trip ", "text": "Pack boots"})";
    const TaskApproval shown = card(json);
    EXPECT_EQ(shown.toolName, QStringLiteral("memory_write"));
    EXPECT_EQ(shown.heading, QStringLiteral("Save to Memory:  Trip "));
    EXPECT_EQ(shown.detail, QStringLiteral("Pack boots"));
    // No snapshot means that no such note existed when the card was shown. The allowed write
    // relies on this: it goes ahead only if there is still none.
    EXPECT_FALSE(shown.snapshot);
    EXPECT_FALSE(shown.offersForErrand);

    const TaskToolOutcome outcome = allow(json, shown);
    EXPECT_EQ(outcome.content, QStringLiteral("Saved the note \" Trip \"."));
    EXPECT_EQ(outcome.status, TaskStepOutcome::done);
    EXPECT_EQ(noteText("Trip"), QStringLiteral("Pack boots"));
    ASSERT_TRUE(outcome.undo);
    // The entry holds the title, the text written, the text before it (none, as the note is new),
    // the notes folder and the wash generation. The undo needs all of them to tell whether the
    // note is still the one this step wrote.
    EXPECT_EQ(*outcome.undo, (TaskMemoryUndoEntry{"Trip", "Pack boots", std::nullopt, "app", store.washGeneration()}));

    const QUuid step = recorded(outcome);
    EXPECT_TRUE(TaskMemoryUndo::canUndo(step));
    // There was no text before the write, so undoing it removes the note instead of emptying it.
    EXPECT_TRUE(undo(step));
    EXPECT_FALSE(noteText("Trip"));
    EXPECT_FALSE(TaskMemoryUndo::canUndo(step));
    // A successful undo uses up its entry, so a second one finds nothing to do.
    EXPECT_FALSE(undo(step));
}

TEST_F(MemoryTools, ANoteCreatedAfterTheCardIsNotOverwritten)
{
    const QString json = R"({"title": "Trip", "text": "From the errand"})";
    const TaskApproval shown = card(json);
    // The card found no note, and now there is one. The mismatch with the empty snapshot has to
    // stop the write.
    save("Trip", "Written by the person");

    const TaskToolOutcome outcome = allow(json, shown);
    // The refusal is an ordinary failed outcome and not an exception, so its text can tell the
    // model how to go on.
    EXPECT_EQ(outcome.status, TaskStepOutcome::failed);
    EXPECT_EQ(outcome.content, QStringLiteral("Not saved: the note \"Trip\" changed after the person allowed this write. "
                                              "memory_read it and propose the write again."));
    EXPECT_FALSE(outcome.undo);
    EXPECT_EQ(noteText("Trip"), QStringLiteral("Written by the person"));
}

TEST_F(MemoryTools, AReplacementShowsTheOldTextAndIsUndoneWhileUnchanged)
{
    // 320 characters, past the 300 at which the card cuts the old text, so the shortened detail
    // and the full snapshot can be told apart.
    const QString old = QString(320, u'a');
    save("Trip", old);
    // The lower-case title still means the stored note, and the heading shows the stored spelling
    // "Trip".
    const QString json = R"({"title": "trip", "text": "New plan"})";
    const TaskApproval shown = card(json);
    EXPECT_EQ(shown.heading, QStringLiteral("Replace your note: Trip"));
    EXPECT_EQ(shown.detail, QString(300, u'a') + QChar(0x2026) + QStringLiteral("\n\n\u2014 becomes \u2014\n\nNew plan"));
    // The snapshot has to hold all 320 characters. Compared with the shortened text of the card,
    // an unchanged note would look edited.
    EXPECT_EQ(shown.snapshot, old);

    const TaskToolOutcome outcome = allow(json, shown);
    ASSERT_EQ(outcome.status, TaskStepOutcome::done);
    EXPECT_EQ(noteText("Trip"), QStringLiteral("New plan"));
    const QUuid step = recorded(outcome);

    // Edited again since: the undo leaves the note alone and stays available.
    store.updateNote("Trip", std::nullopt, store.washGeneration(), false, false, {},
                     [](const std::optional<QString> &) { return std::optional<QString>("Edited by hand"); });
    EXPECT_FALSE(undo(step));
    EXPECT_EQ(noteText("Trip"), QStringLiteral("Edited by hand"));
    EXPECT_TRUE(TaskMemoryUndo::canUndo(step));

    // Puts back exactly the text that the step wrote. The undo compares texts, not the number of
    // edits in between, so it is allowed again.
    store.updateNote("Trip", std::nullopt, store.washGeneration(), false, false, {},
                     [](const std::optional<QString> &) { return std::optional<QString>("New plan"); });
    EXPECT_TRUE(undo(step));
    // The full old text returns, not the 300 characters that the card showed.
    EXPECT_EQ(noteText("Trip"), old);
}

TEST_F(MemoryTools, ANoteEditedAfterTheCardIsNotReplaced)
{
    save("Trip", "First");
    const QString json = R"({"title": "Trip", "text": "Second"})";
    const TaskApproval shown = card(json);
    // The title stays and the text goes from "First" to "Edited", so the comparison with the
    // card's snapshot is what has to catch this.
    store.updateNote("Trip", std::nullopt, store.washGeneration(), false, false, {},
                     [](const std::optional<QString> &) { return std::optional<QString>("Edited"); });
    EXPECT_EQ(allow(json, shown).status, TaskStepOutcome::failed);
    EXPECT_EQ(noteText("Trip"), QStringLiteral("Edited"));
}

TEST_F(MemoryTools, NothingIsWrittenAfterAWashThatFollowedTheCard)
{
    const QString json = R"({"title": "Trip", "text": "Pack boots"})";
    const TaskApproval shown = card(json);
    // No note is touched here. The raised generation alone makes the card out of date.
    store.raiseWashGeneration();
    // Unlike an edited note, which gives a failed outcome, a wash ends the write with the store's
    // own exception.
    EXPECT_TRUE(OruTest::errorAs<MemoryStoreError>(OruTest::failureOf(tool("memory_write").runAllowed(args(json), shown))));
    EXPECT_FALSE(noteText("Trip"));
}

TEST_F(MemoryTools, NothingIsWrittenIntoANotesFolderSwitchedAfterTheCard)
{
    const QString json = R"({"title": "Trip", "text": "Pack boots"})";
    const TaskApproval shown = card(json);
    const QString linked = root.path() + QStringLiteral("/Linked");
    ASSERT_TRUE(QDir().mkpath(linked));
    // Neither folder has a note called "Trip", so the missing snapshot would still match after the
    // switch. The write can be stopped only by noticing that the folder is another one.
    store.location().linkFolder(linked, QStringLiteral("F1"));

    const TaskToolOutcome outcome = allow(json, shown);
    EXPECT_EQ(outcome.status, TaskStepOutcome::failed);
    EXPECT_FALSE(outcome.undo);
    EXPECT_FALSE(noteText("Trip"));
    // Looks at the disk directly, so a file that the store does not list would be noticed too.
    EXPECT_TRUE(QDir(linked).entryList(QDir::Files).isEmpty());
}

TEST_F(MemoryTools, AnUndoAfterTheFolderWasSwitchedChangesNothing)
{
    const QString json = R"({"title": "Trip", "text": "Pack boots"})";
    // This write lands in the first folder, and its undo entry remembers that folder.
    const QUuid step = recorded(allow(json, card(json)));
    const QString linked = root.path() + QStringLiteral("/Linked");
    ASSERT_TRUE(QDir().mkpath(linked));
    store.location().linkFolder(linked, QStringLiteral("F1"));
    // The same title and text now exist in the linked folder. A check of the text alone would pass
    // and remove this note, so the folder has to be compared as well.
    save("Trip", "Pack boots");

    EXPECT_FALSE(undo(step));
    EXPECT_EQ(noteText("Trip"), QStringLiteral("Pack boots"));
}

TEST_F(MemoryTools, TheWriteWaitsForTheNotesLockOffTheInterfaceThread)
{
    const QString json = R"({"title": "Trip", "text": "Pack boots"})";
    const TaskApproval shown = card(json);
    // Declared outside the block so that the result is still reachable once the lock is released.
    std::shared_ptr<OruTest::Outcome<TaskToolOutcome>> out;
    {
        // The interface thread holds the notes lock (as the Memory screen may):
        // a write made here would pass the recursive lock at once.
        const std::lock_guard held(*store.location().lock);
        // Starts the write without waiting for it. Waiting here would hang, as this thread holds
        // the lock that the write needs.
        out = OruTest::start(tool("memory_write").runAllowed(args(json), shown));
        // Runs the event loop for a while, so a write made on this thread would have had time to
        // finish and set done.
        OruTest::spinFor(50);
        EXPECT_FALSE(out->done);
    }
    // The lock is free from here on, but the outcome comes back through the event loop, so the
    // loop has to be kept running.
    ASSERT_TRUE(OruTest::spinUntil([&] { return out->done; }));
    ASSERT_FALSE(out->error);
    EXPECT_EQ(out->value->status, TaskStepOutcome::done);
    EXPECT_EQ(noteText("Trip"), QStringLiteral("Pack boots"));
}

TEST_F(MemoryTools, WriteArgumentsAreChecked)
{
    struct Case
    {
        const char *json;
        const char *message;
    };
    // Text made of spaces counts as missing. The title cases cover a leading period and a
    // forbidden character.
    const Case cases[] = {
        {R"({"text": "x"})", "Missing required field: title."},
        {R"({"title": "Trip", "text": "  "})", "Missing required field: text."},
        {R"({"title": ".hidden", "text": "x"})", "A title cannot start with a period."},
        {R"({"title": "a/b", "text": "x"})", "A title cannot contain / \\ : < or > characters."},
    };
    for (const Case &c : cases) {
        const QString json = QString::fromUtf8(c.json);
        // The card is made even for arguments that will be refused; the expected error has to come
        // from the allowed run.
        const TaskApproval shown = card(json);
        const auto error =
            OruTest::errorAs<TaskToolError>(OruTest::failureOf(tool("memory_write").runAllowed(args(json), shown)));
        ASSERT_TRUE(error) << c.json;
        EXPECT_EQ(error->message(), QString::fromUtf8(c.message));
    }
    // The plain run never writes.
    EXPECT_TRUE(OruTest::errorAs<TaskToolError>(failure("memory_write", R"({"title": "T", "text": "x"})")));
    EXPECT_FALSE(noteText("T"));
}

TEST_F(MemoryTools, MemoryOffStopsEveryTool)
{
    const QString json = R"({"title": "Trip", "text": "Pack boots"})";
    // The card is made while Memory is still on, so the allowed run has to check the switch again.
    const TaskApproval shown = card(json);
    defaults.set(QString::fromLatin1(MemorySettings::kMemoryOnKey), false);
    for (const char *name : {"memory_search", "memory_read", "memory_write"})
        EXPECT_EQ(tool(name).unavailable(), QStringLiteral("Memory is off in Settings.")) << name;
    const TaskToolOutcome outcome = allow(json, shown);
    EXPECT_EQ(outcome.content, QStringLiteral("Memory is off in Settings."));
    EXPECT_EQ(outcome.status, TaskStepOutcome::failed);
    EXPECT_FALSE(noteText("Trip"));

    // The same tool objects work again after this, which shows that the switch is read on each
    // call and not stored when the tools are built.
    defaults.set(QString::fromLatin1(MemorySettings::kMemoryOnKey), true);
    EXPECT_FALSE(tool("memory_search").unavailable());
}

} // namespace

}  // namespace MemoryToolsTests
