// The runner with its own dispatcher: a whole errand of model steps, tool
// runs, a question and its answer; approval cards taken and declined; a paid call journaled on disk before its
// tool acts, and closed instead of run again after an interruption; a stop
// while a started call runs.
#include "TaskRunnerHarness.h"

#include "oru/Errands/Runtime/TaskPaidCallJournal.h"
#include "oru/Errands/Runtime/TaskTools.h"

#include <gtest/gtest.h>

namespace TaskRunnerDispatchTests {

using namespace RunnerTest;

namespace {

// Each test scripts the model's replies and registers the tools those replies call, then lets the
// harness drive the run. The harness parts carry a stub dispatcher that merely notes a call, so
// make() clears it and hands over the tool table instead. The script has to be filled before the
// run reaches a step, because a step that finds it empty throws a malformed error.
class TaskRunnerDispatchTest : public ::testing::Test
{
protected:
    // A second call replaces the runner but keeps the service, the saves and the tools of the
    // harness. A test can thus play a restart by passing in a record that was saved earlier.
    TaskRunner &make(OruTask task)
    {
        TaskRunner::Parts parts = h.parts();
        parts.dispatchCall = nullptr; // the runner's own dispatcher
        parts.tools = tools;
        h.runner = TaskRunner::make(std::move(task), std::move(parts));
        return *h.runner;
    }

    void addTool(const QString &name, TaskTool tool) { tools->tools.insert(name, std::move(tool)); }

    QList<TaskStep::Kind> kinds() const
    {
        QList<TaskStep::Kind> all;
        for (const TaskStep &step : h.task().steps)
            all.append(step.kind);
        return all;
    }

    Harness h;
    std::shared_ptr<TaskTools> tools = std::make_shared<TaskTools>();
};

// The counter is captured by pointer, so it must outlive the tool, and copies of the tool count
// into the same variable. The outcome sets no cost, which keeps the spending checks down to the
// model steps.
TaskTool answering(const QString &content, int *runs)
{
    TaskTool tool;
    tool.run = [content, runs](TaskArguments) -> QCoro::Task<TaskToolOutcome> {
        ++*runs;
        co_return TaskToolOutcome{.content = content};
    };
    return tool;
}

TEST_F(TaskRunnerDispatchTest, AnErrandRunsThroughToolsAQuestionAndItsAnswer)
{
    int runs = 0;
    addTool(QStringLiteral("file_list"), answering(QStringLiteral("notes.txt"), &runs));
    h.service->script.push_back(reply(QStringLiteral("Looking"),
                                      {call("c1", "file_list", R"({"tool_title":"Listing files"})")}, 100));
    // No tool named ask_user is registered. The runner turns this call into a question step and
    // leaves the errand waiting, which ends the first run.
    h.service->script.push_back(
        reply(std::nullopt, {call("q1", "ask_user", R"({"question":"Which file?"})")}, 100));
    make(Harness::newTask());
    h.resumeAndSettle();

    EXPECT_EQ(runs, 1);
    EXPECT_EQ(h.task().status, TaskStatus::waiting);
    EXPECT_EQ(h.task().openQuestion(), QStringLiteral("Which file?"));
    // The second step carried the tool's result.
    ASSERT_EQ(h.service->messages.size(), 2);
    EXPECT_EQ(h.service->messages[1].last().content, QStringLiteral("notes.txt"));
    EXPECT_EQ(h.service->messages[1].last().toolCallID, QStringLiteral("c1"));

    // Taking in the answer and going on are separate calls: the third reply is scripted only
    // afterwards, and the run continues with the explicit resume.
    ASSERT_TRUE(OruTest::run(h.runner->answerQuestion(QStringLiteral("notes.txt"))));
    h.service->script.push_back(reply(QStringLiteral("It holds your notes."), {}, 100));
    h.resumeAndSettle();

    EXPECT_EQ(h.task().status, TaskStatus::done);
    EXPECT_EQ(h.task().result, QStringLiteral("It holds your notes."));
    // Three model steps at 100 each make 300; the file listing and the question add nothing.
    EXPECT_EQ(h.task().spentMicro, 300);
    EXPECT_EQ(kinds(), (QList<TaskStep::Kind>{TaskStep::Kind::model, TaskStep::Kind::tool, TaskStep::Kind::model,
                                              TaskStep::Kind::question, TaskStep::Kind::answer,
                                              TaskStep::Kind::model}));
    // A set drops duplicates, so three entries mean that the three steps went out under three
    // different keys. Had two steps shared a key, the size would be 2.
    EXPECT_EQ(QSet<QString>(h.service->keys.begin(), h.service->keys.end()).size(), 3);
    EXPECT_FALSE(h.runner->runningCall());
}

TEST_F(TaskRunnerDispatchTest, ApprovalCardsAreRecordedAndTheirAnswersObeyed)
{
    int runs = 0;
    TaskTool tool = answering(QStringLiteral("written"), &runs);
    // The tool asks whatever its arguments are, and the level below is ask for any tool name, so
    // both writes have to pass a card.
    tool.asks = [](const TaskArguments &) { return true; };
    addTool(QStringLiteral("file_write"), tool);
    tools->level = [](const QString &) { return std::optional<TaskPermissionLevel>(TaskPermissionLevel::ask); };
    h.service->script.push_back(reply(std::nullopt, {call("w1", "file_write", R"({"path":"a","text":"x"})")}));
    h.service->script.push_back(reply(std::nullopt, {call("w2", "file_write", R"({"path":"b","text":"y"})")}));
    h.service->script.push_back(reply(QStringLiteral("One written, one skipped.")));
    make(Harness::newTask());
    // The run is started without settling, because it cannot finish until the loop below has
    // answered both cards.
    h.runner->resume();

    for (TaskApprovalAnswer answer : {TaskApprovalAnswer::allow, TaskApprovalAnswer::skip}) {
        ASSERT_TRUE(OruTest::spinUntil([&] { return h.runner->approver().hasPending(); }));
        EXPECT_EQ(h.task().status, TaskStatus::approving);
        EXPECT_EQ(h.saves.last().status, TaskStatus::approving);
        h.runner->approver().resolve(answer);
        // The answered card must be gone before the next pass looks for one. Otherwise that pass
        // could take the first card for the second and resolve it twice.
        OruTest::spinUntil([&] { return !h.runner->approver().hasPending(); });
    }
    ASSERT_TRUE(OruTest::spinUntil([&] { return !h.runner->isWorking(); }));
    // Two calls were made but one ran: the skipped one leaves a tool step with its own outcome
    // without reaching the tool.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(h.task().status, TaskStatus::done);
    QList<TaskStepOutcome> outcomes;
    for (const TaskStep &step : h.task().steps) {
        if (step.kind == TaskStep::Kind::tool)
            outcomes.append(step.outcome.value_or(TaskStepOutcome::unknown));
    }
    EXPECT_EQ(outcomes, (QList<TaskStepOutcome>{TaskStepOutcome::done, TaskStepOutcome::skipped}));
}

TEST_F(TaskRunnerDispatchTest, APaidCallIsOnDiskBeforeItsToolActsAndNeverRunsTwice)
{
    int runs = 0;
    std::optional<OruTask> onDiskWhenActing;
    TaskTool tool = TaskTool::make([&](TaskArguments, TaskToolLive live) -> QCoro::Task<TaskToolOutcome> {
        // The tool announces itself before it acts, and the runner saves the errand during this
        // wait. The snapshot taken two lines below is therefore what a restarted program would
        // find.
        co_await live.starting();
        ++runs;
        onDiskWhenActing = h.saves.last();
        // The app goes away before the result is recorded.
        h.runner->discard();
        co_return TaskToolOutcome{.content = QStringLiteral("3 results"), .costMicro = 24600};
    });
    addTool(QStringLiteral("web_search"), tool);
    h.service->script.push_back(reply(std::nullopt, {call("s1", "web_search", R"({"query":"hours"})")}));
    make(Harness::newTask());
    h.resumeAndSettle();
    ASSERT_EQ(runs, 1);
    ASSERT_TRUE(onDiskWhenActing);
    ASSERT_TRUE(onDiskWhenActing->inFlight);
    EXPECT_EQ(onDiskWhenActing->inFlight->callId, QStringLiteral("s1"));

    // The next program starts from what was on disk: the call is closed, not made again.
    h.service->script.push_back(reply(QStringLiteral("Could not confirm the search.")));
    // The discarded runner saved nothing more, so this record still has s1 in flight and knows
    // neither the result nor the cost of 24600. The tool stays registered, so a repeated call
    // would raise runs to 2.
    make(*onDiskWhenActing);
    h.resumeAndSettle();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(h.task().status, TaskStatus::done);
    bool closed = false;
    // The whole transcript is searched because the closing message is not the last one: the
    // model's final reply comes after it.
    for (const TaskMessage &message : h.task().transcript)
        closed |= message.toolCallID == QStringLiteral("s1")
                  && message.content == QString::fromUtf8(TaskPaidCallJournal::kPaidCallNote);
    EXPECT_TRUE(closed);
}

TEST_F(TaskRunnerDispatchTest, StoppingDuringAStartedCallClosesIt)
{
    // This box keeps the tool in the middle of its work. It is not tied to a cancel token, so
    // stopping the runner does not end the wait; the test has to fulfil it.
    OnceBox<TaskToolOutcome> finish;
    TaskTool tool = TaskTool::make([&](TaskArguments, TaskToolLive live) -> QCoro::Task<TaskToolOutcome> {
        co_await live.starting();
        co_return co_await finish;
    });
    addTool(QStringLiteral("file_write"), tool);
    h.service->script.push_back(reply(std::nullopt, {call("f1", "file_write", R"({"path":"a","text":"x"})")}));
    make(Harness::newTask());
    h.runner->resume();
    // The started mark shows that the tool is past its announcement. A stop before that would
    // exercise a call that had not begun.
    ASSERT_TRUE(OruTest::spinUntil([&] { return h.task().startedCall.has_value(); }));
    h.runner->stop();
    finish.fulfil(TaskToolOutcome::stopped());
    ASSERT_TRUE(OruTest::spinUntil([&] { return !h.runner->isWorking(); }));
    EXPECT_EQ(h.task().status, TaskStatus::stopped);
    EXPECT_FALSE(h.task().startedCall);
    EXPECT_FALSE(h.task().inFlight);
    // No call is left without a reply, so the transcript can be sent again if the errand goes on
    // later.
    EXPECT_TRUE(h.runner->pendingCalls().isEmpty());
    EXPECT_EQ(h.noteTexts().last(), QString::fromUtf8(TaskRunner::kStoppedNote));
}

} // namespace

}  // namespace TaskRunnerDispatchTests
