// The errand transcript: which steps give which lines, and how the rows
// follow a live runner without remaking the rows that stay.
#include "oru/Interface/Errand/ErrandTranscript.h"

#include "ErrandPaneTestsFixture.h"
#include "ErrandTurnFixtures.h"
#include "tests/Errands/TaskRunnerHarness.h"
#include "tests/support/ModelTester.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace ErrandTranscriptTests {

namespace {

using Kind = ErrandTranscriptLine::Kind;

using ErrandTurnFixtures::textStep;

// The tests pass this as the third argument of textStep, the place where a tool step gets its tool
// name. It turns a model step into the result of an earlier run, shown as an answer card.
QString marker()
{
    return QString::fromLatin1(TaskStep::kEarlierResultMarker);
}

TEST(ErrandTranscriptLines, EachStepKindGivesItsLineOrNothing)
{
    // Missing text has different effects by kind. A model step without text, or with an empty one,
    // gives no line, while a question or an answer without text still gives a line with empty
    // text. The two runner notes are shown in sentences of their own, but a note that only holds
    // similar words inside a longer text comes through unchanged.
    const struct
    {
        const char *name;
        TaskStep step;
        std::optional<Kind> kind; // none: the step adds no line
        QString text;
    } cases[] = {
        {"tool", textStep(TaskStep::Kind::tool, QStringLiteral("ls"), QStringLiteral("run_shell")), std::nullopt, {}},
        {"model without text", textStep(TaskStep::Kind::model, std::nullopt), std::nullopt, {}},
        {"model with empty text", textStep(TaskStep::Kind::model, QString()), std::nullopt, {}},
        {"model text", textStep(TaskStep::Kind::model, QStringLiteral("Looking now.")), Kind::line,
         QStringLiteral("Looking now.")},
        {"earlier result without text", textStep(TaskStep::Kind::model, std::nullopt, marker()), std::nullopt, {}},
        {"earlier result", textStep(TaskStep::Kind::model, QStringLiteral("# Plan\n- a"), marker()), Kind::answerCard,
         QStringLiteral("# Plan\n- a")},
        {"question", textStep(TaskStep::Kind::question, QStringLiteral("Which folder?")), Kind::line,
         QStringLiteral("Which folder?")},
        {"question without text", textStep(TaskStep::Kind::question, std::nullopt), Kind::line, QString()},
        {"answer", textStep(TaskStep::Kind::answer, QStringLiteral("Downloads")), Kind::person,
         QStringLiteral("Downloads")},
        {"answer without text", textStep(TaskStep::Kind::answer, std::nullopt), Kind::person, QString()},
        {"step limit note", textStep(TaskStep::Kind::note, QString::fromLatin1(TaskRunner::kStepLimitNote)), Kind::note,
         QStringLiteral("Oru stopped this errand at its step limit.")},
        {"repeat note", textStep(TaskStep::Kind::note, QString::fromLatin1(TaskRunner::kRepeatNote)), Kind::note,
         QStringLiteral("Oru kept repeating a step, so it stopped.")},
        {"other note", textStep(TaskStep::Kind::note, QStringLiteral("Stopped.")), Kind::note, QStringLiteral("Stopped.")},
        {"note inside other words", textStep(TaskStep::Kind::note, QStringLiteral("Sadly: I kept repeating a step, so I stopped.")),
         Kind::note, QStringLiteral("Sadly: I kept repeating a step, so I stopped.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The errand is done, so the question cases are not taken for an open question, which
        // would be left out of the lines.
        OruTask task = ErrandPaneTest::record(TaskStatus::done);
        task.steps = {c.step};
        const QList<ErrandTranscriptLine> lines = ErrandTranscriptLine::of(task);
        if (!c.kind) {
            EXPECT_TRUE(lines.isEmpty());
            continue;
        }
        // The size is asserted before the first line is read, because an empty list here would
        // make the index below invalid.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0].stepId, c.step.id);
        EXPECT_EQ(lines[0].kind, *c.kind);
        EXPECT_EQ(lines[0].text, c.text);
        // No case uses the out-of-credits note, so the flag has to stay off for all of them.
        EXPECT_FALSE(lines[0].addCredits);
    }
}

TEST(ErrandTranscriptLines, OnlyTheOpenQuestionGivesWayToItsCard)
{
    // Both parts of the rule matter: the errand must be waiting, and the question must be the one
    // still open. The earlier question has an answer after it, so it stays a line even while the
    // errand waits.
    OruTask task = ErrandPaneTest::record(TaskStatus::waiting);
    const TaskStep earlier = textStep(TaskStep::Kind::question, QStringLiteral("Which drive?"));
    const TaskStep answer = textStep(TaskStep::Kind::answer, QStringLiteral("The big one"));
    const TaskStep open = textStep(TaskStep::Kind::question, QStringLiteral("Which folder?"));
    task.steps = {earlier, answer, open};

    // Only the step ids are compared, in order, so a line that is missing, extra or out of place
    // shows up without the texts playing a part.
    auto ids = [](const QList<ErrandTranscriptLine> &lines) {
        QList<QUuid> out;
        for (const auto &line : lines)
            out.append(line.stepId);
        return out;
    };
    // Waiting: the earlier question stays a line, the open one is the card.
    EXPECT_EQ(ids(ErrandTranscriptLine::of(task)), (QList<QUuid>{earlier.id, answer.id}));
    // Once the errand no longer waits the same step is a line again.
    for (TaskStatus status : {TaskStatus::running, TaskStatus::done, TaskStatus::stopped}) {
        // Nothing but the status changes between the rounds, so the return of the third line can
        // only come from that.
        task.status = status;
        EXPECT_EQ(ids(ErrandTranscriptLine::of(task)), (QList<QUuid>{earlier.id, answer.id, open.id}));
    }
}

TEST(ErrandTranscriptLines, AddCreditsFollowsOnlyTheLastOutOfCreditsNoteOfAnEndedErrand)
{
    const QString outOfCredits = QString::fromLatin1(TaskRunner::kOutOfCreditsNote);
    // The button needs three things at once: an ended errand, the note as the last step, and the
    // out-of-credits text. The first three rows meet them with each way of ending, and each later
    // row breaks just one.
    const struct
    {
        TaskStatus status;
        bool last;
        QString text;
        bool shows;
    } cases[] = {
        {TaskStatus::done, true, outOfCredits, true},
        {TaskStatus::stopped, true, outOfCredits, true},
        {TaskStatus::failed, true, outOfCredits, true},
        {TaskStatus::running, true, outOfCredits, false},
        {TaskStatus::paused, true, outOfCredits, false},
        {TaskStatus::failed, false, outOfCredits, false},
        {TaskStatus::failed, true, QStringLiteral("Stopped."), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(toRaw(c.status).toStdString() + (c.last ? " last" : " not last"));
        OruTask task = ErrandPaneTest::record(c.status);
        task.steps = {textStep(TaskStep::Kind::note, c.text)};
        // The extra model step pushes the note to second last. The note is still the first line,
        // so the checks below keep looking at the same one.
        if (!c.last)
            task.steps.append(textStep(TaskStep::Kind::model, QStringLiteral("More.")));
        const QList<ErrandTranscriptLine> lines = ErrandTranscriptLine::of(task);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines[0].kind, Kind::note);
        EXPECT_EQ(lines[0].addCredits, c.shows);
        // The rule is asked directly as well as through the line, so the flag on the line and the
        // button's own answer cannot drift apart.
        EXPECT_EQ(ErrandAddCreditsButton::shows(task.steps[0], task), c.shows);
    }
}

// Only the exact sentence in a note counts: another kind of step with the
// same words, the words with anything around them, or an errand without
// steps never offer the button.
TEST(ErrandTranscriptLines, AddCreditsNeedsTheExactNoteAsTheLastStep)
{
    const QString outOfCredits = QString::fromLatin1(TaskRunner::kOutOfCreditsNote);
    // The first three rows show that the text is compared whole, without trimming: one added space
    // or line break is enough to lose the button. The others keep the exact text and change only
    // the kind of step.
    const struct
    {
        const char *name;
        TaskStep::Kind kind;
        QString text;
    } cases[] = {
        {"trailing space", TaskStep::Kind::note, outOfCredits + QLatin1Char(' ')},
        {"trailing line break", TaskStep::Kind::note, outOfCredits + QLatin1Char('\n')},
        {"leading space", TaskStep::Kind::note, QLatin1Char(' ') + outOfCredits},
        {"question", TaskStep::Kind::question, outOfCredits},
        {"answer", TaskStep::Kind::answer, outOfCredits},
        {"model", TaskStep::Kind::model, outOfCredits},
        {"tool", TaskStep::Kind::tool, outOfCredits},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OruTask task = ErrandPaneTest::record(TaskStatus::failed);
        task.steps = {textStep(c.kind, c.text)};
        EXPECT_FALSE(ErrandAddCreditsButton::shows(task.steps[0], task));
        // The tool step gives no lines, so this loop checks nothing for it; the direct question
        // above covers that case.
        for (const ErrandTranscriptLine &line : ErrandTranscriptLine::of(task))
            EXPECT_FALSE(line.addCredits);
    }
    // A step that is not (or no longer) in the errand is not its last step.
    OruTask empty = ErrandPaneTest::record(TaskStatus::failed);
    // The errand is meant to have no steps here, so the rule must answer without relying on there
    // being a last one.
    EXPECT_FALSE(ErrandAddCreditsButton::shows(textStep(TaskStep::Kind::note, outOfCredits), empty));
}

// Whatever lists of lines follow one another, after each sync the rows are
// exactly those lines in order, a row whose step stays keeps its object, and
// every insert, move and removal is one the views can follow. A record that
// names a step twice (it comes from the service or the disk) is shown as it
// is, and leaves no row behind when it is mended.
TEST(ErrandTranscriptRowsSync, RowsAreTheLinesAfterEverySyncAndKeepTheirObjects)
{
    QList<QUuid> ids;
    for (int i = 0; i < 5; ++i)
        ids.append(QUuid::createUuid());
    // The numbers are places in the id list. The syncs go through pure reordering, as from 0, 1, 2
    // to 2, 0, 1, then an insert mixed with moves, a full replacement, emptying, refilling and
    // reversing. The last ones repeat a step: from 0, 0, 1 to a single 0, the extra row for step 0
    // must go along with the row for step 1.
    const QList<QList<int>> sequence{
        {0, 1, 2}, {2, 0, 1}, {1, 3, 2, 0}, {4}, {}, {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0},
        {1, 0, 4, 2, 3}, {0, 0, 1}, {0}, {1, 1, 1}, {2, 1}, {},
    };
    ErrandTranscriptRows rows;
    // The tester is attached while the model is still empty, so it watches the changes of every
    // sync, the first included.
    OruTest::ModelTester checked(&rows);
    QSignalSpy counted(&rows, &ErrandTranscriptRows::countChanged);
    QHash<QUuid, ErrandTranscriptRow *> before;
    int countBefore = 0;
    for (qsizetype at = 0; at < sequence.size(); ++at) {
        SCOPED_TRACE("sync " + std::to_string(at));
        QList<ErrandTranscriptLine> lines;
        // The text names the sync as well as the step, so a kept row never has the right text by
        // chance. Step 2 goes from "step 2 at 0" to "step 2 at 1", and its object must take the
        // new text over.
        for (int step : sequence[at])
            lines.append({ids[step], Kind::line, QStringLiteral("step %1 at %2").arg(step).arg(at), false});
        counted.clear();
        rows.sync(lines);

        ASSERT_EQ(rows.rowCount(), lines.size());
        // The count is announced once when it differs and not at all otherwise. The second sync
        // only reorders three rows, so it gives no signal; the third goes from 3 rows to 4 and
        // gives one, however many changes it takes.
        EXPECT_EQ(counted.size(), rows.rowCount() != countBefore ? 1 : 0);
        QHash<QUuid, ErrandTranscriptRow *> now;
        for (int i = 0; i < rows.rowCount(); ++i) {
            ErrandTranscriptRow *row = rows.rowAt(i);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->line(), lines[i]) << "row " << i;
            // The views reach the row through the model's role, so that way has to give the same
            // object as rowAt.
            EXPECT_EQ(rows.data(rows.index(i), ErrandTranscriptRows::RowRole).value<ErrandTranscriptRow *>(), row);
            // For a repeated step only the first row is remembered and must keep its object. After
            // 1, 1, 1 comes 2, 1, and the row left for step 1 has to be the first of the three.
            if (now.contains(lines[i].stepId))
                continue; // a repeated step gets a row of its own
            now.insert(lines[i].stepId, row);
            if (before.contains(lines[i].stepId)) {
                EXPECT_EQ(row, before.value(lines[i].stepId)) << "row " << i << " was made again";
            }
        }
        // Only the sync just before counts. Step 1 is absent when the list is only step 4, so when
        // it comes back two syncs later a new object is fine, and no old pointer is compared.
        before = now;
        countBefore = rows.rowCount();
    }
}

class ErrandTranscriptLive : public ::testing::Test
{
protected:
    RunnerTest::Harness harness;
};

TEST_F(ErrandTranscriptLive, RowsFollowTheRecordAndKeepTheirObjects)
{
    OruTask task = ErrandPaneTest::record(TaskStatus::running);
    const TaskStep first = textStep(TaskStep::Kind::model, QStringLiteral("Looking."));
    const TaskStep tool = textStep(TaskStep::Kind::tool, std::nullopt, QStringLiteral("run_shell"));
    // The tool step is part of the record but gives no line, so the two steps start as one row.
    task.steps = {first, tool};
    TaskRunner &runner = harness.make(task);
    ErrandTranscript transcript(&runner, QStringLiteral("FOLD"));
    ErrandTranscriptRows &rows = *transcript.rows();
    OruTest::ModelTester checked(&rows);
    ASSERT_EQ(rows.rowCount(), 1);
    ErrandTranscriptRow *kept = rows.rowAt(0);
    // The spies come after the transcript has filled its first row, so they count only what the
    // later records cause.
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);

    // A new line comes at the end; the first row stays the same object.
    const TaskStep note = textStep(TaskStep::Kind::note, QString::fromLatin1(TaskRunner::kStepLimitNote));
    task.steps.append(note);
    task.status = TaskStatus::stopped;
    // The new step and the new status reach the runner in one record, and the model must answer
    // with a single insert.
    runner.setTask(task);
    ASSERT_EQ(rows.rowCount(), 2);
    EXPECT_EQ(rows.rowAt(0), kept);
    EXPECT_EQ(rows.rowAt(1)->text(), QStringLiteral("Oru stopped this errand at its step limit."));
    EXPECT_EQ(rows.rowAt(1)->kind(), QStringLiteral("note"));
    EXPECT_EQ(inserted.size(), 1);

    // A step's text changes in place: the same row tells its view.
    QSignalSpy rowChanged(kept, &ErrandTranscriptRow::changed);
    task.steps[0].text = QStringLiteral("Looking harder.");
    runner.setTask(task);
    EXPECT_EQ(rows.rowAt(0), kept);
    EXPECT_EQ(kept->text(), QStringLiteral("Looking harder."));
    // Kept and told exactly once: a view bound to this row can update its text without being built
    // again.
    EXPECT_EQ(rowChanged.size(), 1);

    // The first line's step goes: only its row leaves.
    ErrandTranscriptRow *noteRow = rows.rowAt(1);
    task.steps.removeFirst();
    runner.setTask(task);
    ASSERT_EQ(rows.rowCount(), 1);
    EXPECT_EQ(rows.rowAt(0), noteRow);
    EXPECT_EQ(removed.size(), 1);
    // Covers the whole test: a reset would make the views drop and rebuild all their rows, even if
    // the objects behind them were the same.
    EXPECT_EQ(reset.size(), 0);
}

TEST_F(ErrandTranscriptLive, PauseQuestionResultAndDeliveriesFollowTheStatus)
{
    OruTask task = ErrandPaneTest::asking();
    TaskRunner &runner = harness.make(task);
    ErrandTranscript transcript(&runner, QStringLiteral("FOLD"));
    OruTest::ModelTester checked(transcript.rows());
    EXPECT_TRUE(transcript.showsQuestion());
    // The identity is built from the errand's id without braces and in capitals. Qt writes ids in
    // lower case, so the change of case has to be made explicitly.
    EXPECT_EQ(transcript.questionIdentity(),
              QStringLiteral("question-") + task.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(transcript.rows()->rowCount(), 0); // the open question is the card
    EXPECT_EQ(transcript.questionCard()->question(), QStringLiteral("Which folder?"));
    EXPECT_FALSE(transcript.showsPauseLine());

    // Only the status changes, and the question moves from its card back to a line, so it is shown
    // in one of the two places and not in both.
    task.status = TaskStatus::paused;
    runner.setTask(task);
    EXPECT_TRUE(transcript.showsPauseLine());
    EXPECT_FALSE(transcript.showsQuestion());
    EXPECT_EQ(transcript.rows()->rowCount(), 1); // the question is a line again
    EXPECT_EQ(transcript.pauseLine(),
              QStringLiteral("O.ru paused this errand in the background. The errand continues when you come back."));

    TaskDelivery file;
    file.name = QStringLiteral("tides.csv");
    file.path = QStringLiteral("deliveries/tides.csv");
    file.bytes = 12;
    task.status = TaskStatus::done;
    task.deliveries = QList<TaskDelivery>{file};
    runner.setTask(task);
    EXPECT_FALSE(transcript.showsPauseLine());
    // Being done is not enough for the result card, which also needs a result text. Until then the
    // files are shown in a list of their own.
    EXPECT_FALSE(transcript.showsResult());
    EXPECT_TRUE(transcript.showsDeliveries());
    ASSERT_EQ(transcript.deliveryList()->allRows().size(), 1);
    EXPECT_EQ(transcript.deliveryList()->allRows().first()->name(), QStringLiteral("tides.csv"));

    // There is no card object at all before the first result, so a caller has to check for null.
    EXPECT_EQ(transcript.resultCard(), nullptr);
    task.result = QStringLiteral("Here are the tides.");
    runner.setTask(task);
    EXPECT_TRUE(transcript.showsResult());
    EXPECT_FALSE(transcript.showsDeliveries());
    // The card keeps its state while the record changes around it.
    TaskResultCard *card = transcript.resultCard();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->result(), QStringLiteral("Here are the tides."));
    ASSERT_EQ(card->deliveries()->allRows().size(), 1); // the files move into the result card
    task.result = QStringLiteral("Here are the tides, by hour.");
    runner.setTask(task);
    // A changed result goes into the card that is already there. A new card would lose the state
    // the view holds on it.
    EXPECT_EQ(transcript.resultCard(), card);
    EXPECT_EQ(card->result(), QStringLiteral("Here are the tides, by hour."));
}

// What came to the closing cards since the view last showed them: only news
// asks for them to be brought into view, never what the errand already held.
TEST_F(ErrandTranscriptLive, NewsAmongTheClosingCardsAsksToBeBroughtIntoView)
{
    // The errand starts with an open question, so a closing card is there from the beginning and
    // still does not count as news.
    OruTask task = ErrandPaneTest::asking();
    TaskRunner &runner = harness.make(task);
    ErrandTranscript transcript(&runner, QStringLiteral("FOLD"));
    QSignalSpy changed(&transcript, &ErrandTranscript::closingRevealPendingChanged);
    EXPECT_FALSE(transcript.closingRevealPending()) << "an errand opened as it was is no news";

    TaskDelivery file;
    file.name = QStringLiteral("tides.txt");
    file.path = QStringLiteral("deliveries/tides.txt");
    file.bytes = 40;
    // Each step gets a new id, so the second question differs from the first by its id as well as
    // its text.
    const auto step = [](TaskStep::Kind kind, const QString &text) {
        TaskStep s;
        s.id = QUuid::createUuid();
        s.kind = kind;
        s.text = text;
        return s;
    };
    // The cases build on each other: one errand goes through them all, so their order matters. The
    // same file again is no news only because the row before delivered it, and the second question
    // needs the first to be answered. Cards that go away, as on the answer or the pause, are no
    // news either.
    const struct
    {
        const char *name;
        std::function<void(OruTask &)> change;
        bool news;
    } cases[] = {
        {"a model line", [&](OruTask &t) { t.steps.append(step(TaskStep::Kind::model, QStringLiteral("Looking."))); }, false},
        {"a delivered file", [&](OruTask &t) { t.deliveries = QList<TaskDelivery>{file}; }, true},
        {"the same file again", [&](OruTask &) {}, false},
        {"the question answered", [&](OruTask &t) {
             t.steps.append(step(TaskStep::Kind::answer, QStringLiteral("Beach")));
             t.status = TaskStatus::running;
         }, false},
        {"a new question", [&](OruTask &t) {
             t.steps.append(step(TaskStep::Kind::question, QStringLiteral("Which day?")));
             t.status = TaskStatus::waiting;
         }, true},
        {"paused", [&](OruTask &t) { t.status = TaskStatus::paused; }, false},
        {"the result", [&](OruTask &t) {
             t.status = TaskStatus::done;
             t.result = QStringLiteral("Done.");
         }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Marking comes first so that each case starts with nothing pending. The spy is cleared
        // after it, because taking back the pending state of the case before may give a signal
        // that does not belong to this one.
        transcript.markClosingRevealed();
        changed.clear();
        c.change(task);
        // The record is set even when the case changed nothing, which is how the repeated file is
        // tested.
        runner.setTask(task);
        EXPECT_EQ(transcript.closingRevealPending(), c.news);
        // Since nothing was pending, news turns the flag on with exactly one signal, and a change
        // without news gives none.
        EXPECT_EQ(changed.size(), c.news ? 1 : 0);
    }
    // The last case left the result pending, so this checks that marking alone takes it back.
    transcript.markClosingRevealed();
    EXPECT_FALSE(transcript.closingRevealPending());
}

} // namespace

}  // namespace ErrandTranscriptTests
