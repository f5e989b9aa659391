// The step capsules: colour, title, figures and speech of a step, the undo
// note, the running capsule's clock and its motion.
#include "oru/Interface/Errand/OruWorkHost.h"
#include "oru/Interface/Errand/StepCapsule.h"

#include "ErrandStepFixtures.h"
#include "support/EventLoopHelpers.h"
#include "support/ModelTester.h"

#include <QCoroFuture>
#include <QPromise>

#include <cmath>

#include <gtest/gtest.h>

namespace StepCapsuleTests {

using namespace ErrandStepFixtures;

namespace {

// Tests what a step capsule shows and what its buttons set off. The look functions are checked as
// plain functions from a step, a width or a time to a value, while the column is driven as a list
// model: update hands it the steps, the roles are read back by row, and undo, copy and open act on
// a row. The services are lambdas over local variables, so a test decides when an undo ends and
// what it answers. The last test puts a host above the column and expects requests there instead
// of a sheet of its own.
TEST(StepCapsule, TintFollowsTheShownOutcome)
{
    // A finished outcome decides the colour by itself. While a step runs the tool decides:
    // web_search is teal, calendar_read blue, and no tool at all gray.
    const struct
    {
        std::optional<TaskStepOutcome> outcome;
        std::optional<QString> tool;
        std::optional<QString> preview;
        const char *tint;
        const char *word;
    } cases[] = {
        {TaskStepOutcome::done, QStringLiteral("web_search"), std::nullopt, "green", "Done"},
        {TaskStepOutcome::failed, QStringLiteral("web_search"), std::nullopt, "red", "Failed"},
        {std::nullopt, QStringLiteral("web_search"), QString::fromLatin1(ErrandStepTexts::kSkipMarker), "yellow",
         "Skipped"},
        {TaskStepOutcome::running, QStringLiteral("web_search"), std::nullopt, "teal", "Running"},
        {TaskStepOutcome::running, QStringLiteral("calendar_read"), std::nullopt, "blue", "Running"},
        {TaskStepOutcome::running, std::nullopt, std::nullopt, "gray", "Running"},
    };
    for (const auto &c : cases) {
        TaskStep s = step(QString(), QString(), TaskStepOutcome::done);
        // With the title gone the capsule falls back to the tool name, and without that to the
        // word "Step", which is what the expected title below works out.
        s.toolTitle.reset();
        s.toolName = c.tool;
        s.outcome = c.outcome;
        s.resultPreview = c.preview;
        SCOPED_TRACE(c.tint);
        EXPECT_EQ(StepCapsuleLook::tintName(s), QLatin1String(c.tint));
        const QString title = c.tool.value_or(QStringLiteral("Step"));
        EXPECT_EQ(StepCapsuleLook::title(s), title);
        EXPECT_EQ(StepCapsuleLook::accessibilityLabel(s), title + QStringLiteral(", ") + QLatin1String(c.word));
    }
}

TEST(StepCapsule, FiguresShowOnlyWhatTheStepHas)
{
    TaskStep s = step(QStringLiteral("web_search"), QStringLiteral("t"), TaskStepOutcome::done);
    // Costs are in millionths of a dollar. 4999 is just under half a cent and reads "< $0.01",
    // while 5000 is rounded up to "$0.01". A zero cost or a missing duration gives no entry at
    // all. From 12'500 ms the tenths are dropped, and 125'000 ms is split into 2m 5s.
    const struct
    {
        std::optional<qint64> duration;
        qint64 cost;
        QStringList figures;
    } cases[] = {
        {1234, 0, {QStringLiteral("1.2s")}},
        {std::nullopt, 4999, {QStringLiteral("< $0.01")}},
        {12'500, 5000, {QStringLiteral("12s"), QStringLiteral("$0.01")}},
        {std::nullopt, 0, {}},
        {125'000, 1'234'567, {QStringLiteral("2m 5s"), QStringLiteral("$1.23")}},
    };
    for (const auto &c : cases) {
        s.durationMs = c.duration;
        s.costMicro = c.cost;
        EXPECT_EQ(StepCapsuleLook::figures(s), c.figures) << c.cost;
    }
}

TEST(StepCapsule, ColumnRowsOpenTheSheetAndUndoLeavesANote)
{
    // Stands for the kept undo data; hasRecord looks here afresh, so adding or removing an id
    // changes what a row offers.
    QSet<QUuid> records;
    bool noteStillAsWritten = false;
    StepCapsuleUndo undo;
    undo.hasRecord = [&](const QUuid &id) { return records.contains(id); };
    // The step is taken by value, so the coroutine has its own copy. It never waits for anything,
    // which lets the test check the note right after calling undo.
    undo.undo = [&](TaskStep s) -> QCoro::Task<bool> {
        records.remove(s.id);
        co_return noteStillAsWritten;
    };
    QStringList copied;
    TaskStepDetailSheet::Services services;
    services.copy = [&](const QString &text) { copied << text; };
    TaskStepCapsules capsules(undo, services);
    OruTest::ModelTester checked(&capsules);
    TaskStep write = step(QStringLiteral("memory_write"), QStringLiteral("Save the note"), TaskStepOutcome::done);
    write.resultLine = QStringLiteral("Saved “Tides”");
    TaskStep search = step(QStringLiteral("web_search"), QStringLiteral("Search"), TaskStepOutcome::done, 1);
    OruTask task;
    task.steps = {write, search};
    records.insert(write.id);
    capsules.update(task, task.steps);
    ASSERT_EQ(capsules.rowCount(), 2);
    auto role = [&](int row, TaskStepCapsules::Role r) { return capsules.data(capsules.index(row), r); };
    EXPECT_EQ(role(0, TaskStepCapsules::ResultLineRole).toString(), *write.resultLine);
    EXPECT_TRUE(role(0, TaskStepCapsules::HasUndoRole).toBool());
    // This step's id was never put in the records, so its row offers no undo.
    EXPECT_FALSE(role(1, TaskStepCapsules::HasUndoRole).toBool());
    EXPECT_EQ(role(1, TaskStepCapsules::FiguresTextRole).toString(), QStringLiteral("1.2s, $0.01"));

    // The flag is still false, so the undo answers no and the row gets the refusal note. The
    // record was removed all the same, and the offer goes with it.
    capsules.undo(0);
    EXPECT_EQ(role(0, TaskStepCapsules::UndoNoteRole).toString(), QLatin1String(TaskStepCapsules::kUndoRefused));
    EXPECT_FALSE(role(0, TaskStepCapsules::HasUndoRole).toBool());
    // A step without a record offers nothing and notes nothing.
    capsules.undo(1);
    EXPECT_TRUE(role(1, TaskStepCapsules::UndoNoteRole).toString().isEmpty());
    // The note stays with its step when the errand moves on.
    records.insert(search.id);
    noteStillAsWritten = true;
    task.steps[1].resultLine = QStringLiteral("Found 3 pages");
    // The ids are unchanged, so the refusal note of the first row has to survive this update; it
    // is read again after the second undo.
    capsules.update(task, task.steps);
    EXPECT_EQ(role(1, TaskStepCapsules::ResultLineRole).toString(), QStringLiteral("Found 3 pages"));
    capsules.undo(1);
    EXPECT_EQ(role(1, TaskStepCapsules::UndoNoteRole).toString(), QLatin1String(TaskStepCapsules::kUndoDone));
    EXPECT_EQ(role(0, TaskStepCapsules::UndoNoteRole).toString(), QLatin1String(TaskStepCapsules::kUndoRefused));

    capsules.copyDetails(1);
    // The untouched copy is good enough for comparison although the shown step has gained a result
    // line: that line is not part of the copied details.
    EXPECT_EQ(copied, QStringList{ErrandStepTexts::detailsText(search)});

    capsules.openDetails(1);
    // The following lines go through this pointer, so a missing sheet must end the test.
    ASSERT_NE(capsules.sheet(), nullptr);
    EXPECT_EQ(capsules.sheet()->index(), 1);
    EXPECT_EQ(capsules.sheet()->pageCount(), 2);
    capsules.sheet()->dismiss();
    EXPECT_FALSE(capsules.work()->sheetShown());
}

// The notes folder is touched off the interface thread: while an undo is
// under way the capsule offers no second one, and the answer lands on its
// own step even when the steps moved on meanwhile.
TEST(StepCapsule, AnUndoUnderWayOffersNoSecondAndItsNoteFindsItsStep)
{
    // Keeps the undo open until the test answers, which gives time to press again and to move the
    // rows.
    QPromise<bool> answer;
    answer.start();
    int calls = 0;
    StepCapsuleUndo undo;
    undo.hasRecord = [](const QUuid &) { return true; };
    undo.undo = [&](TaskStep) -> QCoro::Task<bool> {
        // Counted before the wait, so a second undo would show up even while the first one hangs.
        ++calls;
        QFuture<bool> later = answer.future();
        co_return co_await later;
    };
    TaskStepCapsules capsules(undo, {});
    OruTest::ModelTester checked(&capsules);
    const TaskStep write = step(QStringLiteral("memory_write"), QStringLiteral("Save the note"), TaskStepOutcome::done);
    OruTask task;
    task.steps = {write};
    capsules.update(task, task.steps);
    auto role = [&](int row, TaskStepCapsules::Role r) { return capsules.data(capsules.index(row), r); };

    capsules.undo(0);
    EXPECT_EQ(calls, 1);
    // The record is still reported as present here; only the undo under way can take the offer
    // away.
    EXPECT_FALSE(role(0, TaskStepCapsules::HasUndoRole).toBool());
    capsules.undo(0);
    EXPECT_EQ(calls, 1);

    // A step arrives before the write's row while the undo runs.
    const TaskStep earlier = step(QStringLiteral("web_search"), QStringLiteral("Search"), TaskStepOutcome::done, 1);
    // The write moves from row 0 to row 1 while its answer is outstanding. A note kept by row
    // number would land on the search step.
    task.steps = {earlier, write};
    capsules.update(task, task.steps);
    // The result has to go in before finish, since a finished promise takes no more results.
    answer.addResult(true);
    answer.finish();
    // The waiting coroutine goes on through the event loop, so the note appears some time after
    // the answer and has to be waited for.
    ASSERT_TRUE(OruTest::spinUntil([&] { return !role(1, TaskStepCapsules::UndoNoteRole).toString().isEmpty(); }));
    EXPECT_EQ(role(1, TaskStepCapsules::UndoNoteRole).toString(), QLatin1String(TaskStepCapsules::kUndoDone));
    EXPECT_TRUE(role(0, TaskStepCapsules::UndoNoteRole).toString().isEmpty());
}

TEST(StepCapsule, RunningCapsuleClockAndFallback)
{
    QDateTime now = epoch();
    int stops = 0;
    // The clock is a lambda over a local variable, so the test moves time by assigning to it.
    TaskRunningCapsule capsule(QStringLiteral("Working…"), [&] { ++stops; }, [&] { return now; });
    // Without a call the capsule shows the text it was built with, a general symbol and gray, and
    // no elapsed time.
    EXPECT_EQ(capsule.title(), QStringLiteral("Working…"));
    EXPECT_EQ(capsule.symbol(), QStringLiteral("sparkles"));
    EXPECT_EQ(capsule.tint(), QStringLiteral("gray"));
    EXPECT_FALSE(capsule.showsElapsed());
    EXPECT_TRUE(capsule.elapsed().isEmpty());
    TaskRunningCall call = shellCall();
    // Started 1234 ms before the present moment, which is cut to tenths as 1.2s.
    call.startedAt = now.addMSecs(-1234);
    capsule.setCall(call);
    EXPECT_EQ(capsule.elapsed(), QStringLiteral("1.2s"));
    EXPECT_EQ(capsule.title(), QStringLiteral("Count the lines"));
    // A clock that moved back counts as nothing.
    now = call.startedAt.addSecs(-5);
    EXPECT_EQ(capsule.elapsed(), QStringLiteral("0.0s"));
    capsule.stop();
    EXPECT_EQ(stops, 1);
}

TEST(StepCapsule, MotionSweepsAndHops)
{
    // Dots hop in turn and never sink below the line.
    EXPECT_DOUBLE_EQ(StepCapsuleLook::dotLift(0, 0), 0);
    // The first dot rests at 0 and has risen to 2 at a twelfth of pi; the tolerance allows for
    // floating point error.
    EXPECT_NEAR(StepCapsuleLook::dotLift(0, M_PI / 12), 2, 1e-9);
    for (double t = 0; t < 3; t += 0.05)
        for (int i = 0; i < 3; ++i)
            EXPECT_GE(StepCapsuleLook::dotLift(i, t), 0);
    // The band starts fully before the leading edge and ends past the trailing one.
    const auto start = StepCapsuleLook::shimmer(300, 36, 0);
    // The band is three tenths as wide as the capsule here: 300 gives 90.
    EXPECT_DOUBLE_EQ(start.width, 90);
    // Shifted left by its own width, so none of it is visible yet, and up by half the height of
    // 36.
    EXPECT_DOUBLE_EQ(start.offset.x(), -90);
    EXPECT_DOUBLE_EQ(start.offset.y(), -18);
    // Taken a hair before 2.8 to catch the end of the sweep, where the band has reached 300 plus
    // its own width of 90.
    const auto late = StepCapsuleLook::shimmer(300, 36, 2.8 - 1e-9);
    EXPECT_NEAR(late.offset.x(), 300 + 90, 1e-3);
    // Three tenths of 100 would be 30, but a narrow capsule still gets a band of 40.
    EXPECT_DOUBLE_EQ(StepCapsuleLook::shimmer(100, 36, 0).width, 40);
}

} // namespace

namespace {

TEST(StepCapsule, AHostAboveTakesTheCapsulesWork)
{
    TaskStepCapsules capsules({}, {});
    OruTask task;
    task.steps = {step(QStringLiteral("web_search"), QStringLiteral("A"), TaskStepOutcome::done),
                  step(QStringLiteral("web_search"), QStringLiteral("B"), TaskStepOutcome::done, 1)};
    capsules.update(task, task.steps);
    OruWorkHost host;
    // Set before anything is opened, so the request goes to the host and the column's own sheet
    // stays closed.
    capsules.work()->setHost(&host);
    capsules.openDetails(1);
    EXPECT_FALSE(capsules.work()->sheetShown());
    // The request is optional and is dereferenced below.
    ASSERT_TRUE(host.request());
    EXPECT_EQ(host.request()->start, 1);
    EXPECT_FALSE(host.request()->followsRunningCall);
    // Copied out because the next opening changes the request.
    const QUuid first = host.request()->opened;
    capsules.openDetails(1);
    // Opening the same row again gives a new id, which is how a repeated request can be told from
    // the one before.
    EXPECT_NE(host.request()->opened, first);
}

} // namespace

}  // namespace StepCapsuleTests
