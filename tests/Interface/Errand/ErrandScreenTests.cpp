// The errand screen's decisions: which parts of the bottom bar show in each
// state, what the box may send, that nothing the person typed is lost to a
// refusal or a failed save, the return of a withdrawn follow-up, and how the
// transcript follows its newest line.
#include "oru/Interface/Errand/ErrandScreen.h"

#include "tests/Interface/Errand/ErrandPaneTestsFixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ErrandScreenTests {

using ErrandPaneTest::asking;
using ErrandPaneTest::record;
using RunnerTest::Harness;

namespace {

// Tests the model of the errand screen, TaskScreenBody, directly on a runner and without any QML.
// The harness makes a runner from a record, with a scripted model service and saves that can be
// made to fail; the body is built on that runner, so make has to come first. Most sending tests
// set the reply, call send, spin until sending() is false, and then look at whether the text left
// the box or stayed. Others change the runner's record or put an approval to it and watch the body
// follow. The rows of this struct pair a record with the bottom bar expected for it.
struct BarCase
{
    // Becomes the end of the test's name, so it must be unique among the rows and hold only
    // characters gtest accepts there.
    const char *name;
    TaskStatus status;
    int toolSteps;
    // True in the rows where the errand is live or has at least one step: running with 0 steps and
    // paused with 2 show the strip, done with 0 does not.
    bool stripShown;
    // True for running and approving; a waiting or paused errand is unfinished but not live.
    bool live;
    // An answer while the errand waits, a follow-up once it is done, failed or stopped, and no box
    // while it runs, asks for approval or is paused.
    TaskScreenBody::BoxMode box;
};

class ErrandScreenBar : public ::testing::TestWithParam<BarCase>
{
};

TEST_P(ErrandScreenBar, ShowsWhatTheStateCallsFor)
{
    const BarCase c = GetParam();
    Harness h;
    h.make(record(c.status, c.toolSteps));
    TaskScreenBody body(h.runner);
    EXPECT_EQ(body.stripShown(), c.stripShown);
    EXPECT_EQ(body.live(), c.live);
    EXPECT_EQ(body.boxMode(), c.box);
    // Holds for the approving row too: the status alone does not bring up the card, which needs a
    // request put to the runner's approver.
    EXPECT_FALSE(body.approvalShown());
    EXPECT_FALSE(body.failureLineShown());
}

INSTANTIATE_TEST_SUITE_P(
    States, ErrandScreenBar,
    ::testing::Values(BarCase{"runningNoSteps", TaskStatus::running, 0, true, true, TaskScreenBody::BoxMode::none},
                      BarCase{"approving", TaskStatus::approving, 1, true, true, TaskScreenBody::BoxMode::none},
                      BarCase{"waiting", TaskStatus::waiting, 0, false, false, TaskScreenBody::BoxMode::answer},
                      BarCase{"pausedWithSteps", TaskStatus::paused, 2, true, false, TaskScreenBody::BoxMode::none},
                      BarCase{"doneNoSteps", TaskStatus::done, 0, false, false, TaskScreenBody::BoxMode::followUp},
                      BarCase{"failedWithSteps", TaskStatus::failed, 3, true, false,
                              TaskScreenBody::BoxMode::followUp},
                      BarCase{"stopped", TaskStatus::stopped, 0, false, false, TaskScreenBody::BoxMode::followUp}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ErrandScreen, BoxTextsFollowTheMode)
{
    Harness h;
    h.make(asking());
    TaskScreenBody answer(h.runner);
    EXPECT_EQ(answer.boxPlaceholder(), QStringLiteral("Your answer"));
    EXPECT_EQ(answer.boxAccessibilityLabel(), QStringLiteral("Your answer"));
    EXPECT_EQ(answer.boxSendLabel(), QStringLiteral("Send answer"));

    // A second harness, because the texts belong to another mode and so need a record in another
    // status.
    Harness done;
    done.make(record(TaskStatus::done));
    TaskScreenBody followUp(done.runner);
    EXPECT_EQ(followUp.boxPlaceholder(), QStringLiteral("Ask a follow-up"));
    EXPECT_EQ(followUp.boxAccessibilityLabel(), QStringLiteral("Follow-up"));
    EXPECT_EQ(followUp.boxSendLabel(), QStringLiteral("Send follow-up"));
}

TEST(ErrandScreen, ARecordOfALaterFormatNeverOffersAFollowUp)
{
    OruTask task = record(TaskStatus::done);
    // A done record would otherwise offer a follow-up; the version alone turns the box off.
    task.version = 2;
    Harness h;
    h.make(task);
    TaskScreenBody body(h.runner);
    EXPECT_EQ(body.boxMode(), TaskScreenBody::BoxMode::none);
}

TEST(ErrandScreen, TheFollowUpLimitCountsUtf16Units)
{
    Harness h;
    h.make(record(TaskStatus::done));
    TaskScreenBody body(h.runner);

    // The limit itself is still allowed: 50,000 units pass and 50,001 do not.
    body.setReply(QString(50000, u'a'));
    EXPECT_TRUE(body.boxProblem().isEmpty());
    EXPECT_TRUE(body.canSend());

    body.setReply(QString(50001, u'a'));
    EXPECT_EQ(body.boxProblem(), QString::fromUtf8(TaskScreenBody::kTooLong));
    EXPECT_FALSE(body.canSend());

    // One emoji is two units: 49,999 letters and an emoji are one too many.
    body.setReply(QString(49999, u'a') + QString::fromUtf8("\xF0\x9F\x98\x80"));
    EXPECT_FALSE(body.boxProblem().isEmpty());
}

TEST(ErrandScreen, BlankTextCannotBeSent)
{
    Harness h;
    h.make(record(TaskStatus::done));
    TaskScreenBody body(h.runner);
    body.setReply(QStringLiteral("  \n\t "));
    EXPECT_FALSE(body.canSend());
    // Called although canSend() is false, since send has to refuse blank text by itself.
    body.send();
    // Lets a wrongly started save run, so the count of 0 below means something.
    OruTest::drainEvents();
    EXPECT_EQ(h.saveAttempts, 0);
    EXPECT_EQ(body.reply(), QStringLiteral("  \n\t "));
}

TEST(ErrandScreen, AnAcceptedFollowUpEmptiesTheBoxAndStartsTheWork)
{
    Harness h;
    // Queued before the send, because the accepted follow-up goes on to ask the model for a reply.
    h.service->script.push_back(RunnerTest::reply(QStringLiteral("Here it is.")));
    h.make(record(TaskStatus::done));
    TaskScreenBody body(h.runner);
    body.setReply(QStringLiteral("And the pictures too?"));
    body.send();
    ASSERT_TRUE(OruTest::spinUntil([&] { return !body.sending(); }));
    EXPECT_TRUE(body.reply().isEmpty());
    // The record was done before the follow-up as well, so the status alone would not show that
    // the work has ended. The runner must also have stopped working.
    ASSERT_TRUE(OruTest::spinUntil([&] { return h.task().status == TaskStatus::done && !h.runner->isWorking(); }));
    EXPECT_EQ(h.service->keys.size(), 1); // the follow-up went to the model
}

// What the person typed stays whenever the errand does not take it in.
TEST(ErrandScreen, ARefusedOrUnsavedTextStaysInTheBox)
{
    {
        // A follow-up whose save fails.
        Harness h;
        h.make(record(TaskStatus::done));
        h.failSaves = true;
        TaskScreenBody body(h.runner);
        body.setReply(QStringLiteral("One more thing"));
        body.send();
        // A failed save ends the sending too, so the same wait serves both outcomes. Only the text
        // left in the box tells them apart.
        ASSERT_TRUE(OruTest::spinUntil([&] { return !body.sending(); }));
        EXPECT_EQ(body.reply(), QStringLiteral("One more thing"));
    }
    {
        // An answer the errand refuses: no question is open.
        Harness h;
        // Has the waiting status, so the box takes an answer, but unlike asking() it holds no
        // question in its transcript or steps for the runner to match.
        h.make(record(TaskStatus::waiting));
        TaskScreenBody body(h.runner);
        body.setReply(QStringLiteral("The desktop"));
        body.send();
        ASSERT_TRUE(OruTest::spinUntil([&] { return !body.sending(); }));
        EXPECT_EQ(body.reply(), QStringLiteral("The desktop"));
    }
    {
        // An answer whose save fails.
        Harness h;
        h.make(asking());
        h.failSaves = true;
        TaskScreenBody body(h.runner);
        body.setReply(QStringLiteral("The desktop"));
        body.send();
        ASSERT_TRUE(OruTest::spinUntil([&] { return !body.sending(); }));
        EXPECT_EQ(body.reply(), QStringLiteral("The desktop"));
    }
}

TEST(ErrandScreen, AnAcceptedAnswerEmptiesTheBox)
{
    Harness h;
    h.service->script.push_back(RunnerTest::reply(QStringLiteral("Done.")));
    h.make(asking());
    TaskScreenBody body(h.runner);
    body.setReply(QStringLiteral("The desktop"));
    body.send();
    ASSERT_TRUE(OruTest::spinUntil([&] { return !body.sending(); }));
    EXPECT_TRUE(body.reply().isEmpty());
    // Only the move away from waiting is checked, because the wait above covers the sending and
    // not the work that follows, so the status reached by now is not fixed.
    EXPECT_NE(h.task().status, TaskStatus::waiting);
}

TEST(ErrandScreen, TextTypedWhileTheSaveRunsStays)
{
    Harness h;
    h.make(record(TaskStatus::done));
    // Holds the model's reply back, so the errand is still at work when the text is checked.
    h.service->script.push_back(RunnerTest::Hold{});
    TaskScreenBody body(h.runner);
    body.setReply(QStringLiteral("First"));
    body.send();
    // The person types on before the runner has answered.
    body.setReply(QStringLiteral("First, and then"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return !body.sending(); }));
    // The send was accepted, but the box no longer holds what was sent: "First" went out and
    // "First, and then" is there now, so it is not emptied.
    EXPECT_EQ(body.reply(), QStringLiteral("First, and then"));
    // The held reply would not end by itself, so the runner is stopped and awaited before the
    // harness goes.
    h.runner->stop();
    OruTest::spinUntil([&] { return !h.runner->isWorking(); });
}

// A withdrawn follow-up: the runner takes the text in, then gives it back.
struct Withdrawn
{
    // Declared before the body, so the body is destroyed first, while the harness it was built
    // from still exists.
    Harness h;
    std::unique_ptr<TaskScreenBody> body;
    explicit Withdrawn(const QString &typed)
    {
        h.make(record(TaskStatus::done));
        // Built here and not as a plain member, because the runner exists only after make.
        body = std::make_unique<TaskScreenBody>(h.runner);
        body->setReply(typed);
    }
    void withdraw(const QString &text)
    {
        // Goes straight to the runner and past the box, so the text typed there is untouched when
        // the follow-up comes back.
        ASSERT_TRUE(OruTest::run(h.runner->answerFollowUp(text)));
        OruTest::run(h.runner->undoFollowUp());
    }
};

TEST(ErrandScreen, AWithdrawnFollowUpReturnsToAnEmptyBox)
{
    Withdrawn w{QString()};
    w.withdraw(QStringLiteral("Send it to Ana"));
    EXPECT_TRUE(w.body->failureLineShown());
    EXPECT_EQ(w.body->reply(), QStringLiteral("Send it to Ana"));

    // Cleared, then shown again while the failure stands: restored again.
    w.body->setReply(QString());
    // Clearing the box alone does not bring the text back; being shown again does.
    w.body->shown();
    EXPECT_EQ(w.body->reply(), QStringLiteral("Send it to Ana"));
}

TEST(ErrandScreen, AWithdrawnFollowUpNeverOverwritesNewText)
{
    Withdrawn w{QStringLiteral("Something new")};
    // The failure line still appears, but the withdrawn text gives way to what is already in the
    // box.
    w.withdraw(QStringLiteral("Send it to Ana"));
    EXPECT_TRUE(w.body->failureLineShown());
    EXPECT_EQ(w.body->reply(), QStringLiteral("Something new"));
}

// One more note step on the live record, as the runner adds them.
void addStep(TaskRunner &runner, const QString &text)
{
    // Works on a copy and hands the whole record back, since setTask is what makes the screen
    // compare the old and new lengths.
    OruTask task = runner.task();
    TaskStep step;
    step.id = QUuid::createUuid();
    step.kind = TaskStep::Kind::note;
    step.text = text;
    task.steps.append(step);
    runner.setTask(task);
}

TEST(ErrandScreen, TheTranscriptFollowsOnlyWhileAtItsEnd)
{
    Harness h;
    h.make(record(TaskStatus::running));
    TaskScreenBody body(h.runner);
    // Counts the requests to scroll. It stays at 1 after the first step, because the later changes
    // arrive while the end is out of view or add no item.
    QSignalSpy follow(&body, &TaskScreenBody::followRequested);
    EXPECT_TRUE(body.atBottom());

    addStep(*h.runner, QStringLiteral("One"));
    EXPECT_EQ(follow.count(), 1);
    EXPECT_FALSE(body.newBelow());

    // Tells the body that the end of the transcript has scrolled out of view. From here on a new
    // item sets newBelow and asks for no scrolling.
    body.bottomAnchorVisible(false);
    addStep(*h.runner, QStringLiteral("Two"));
    EXPECT_EQ(follow.count(), 1);
    EXPECT_TRUE(body.newBelow());

    // Text growing inside a step moves nothing.
    OruTask grown = h.task();
    grown.steps.last().text = QStringLiteral("Two, longer");
    h.runner->setTask(grown);
    EXPECT_EQ(follow.count(), 1);

    // A result counts as one more item.
    OruTask withResult = h.task();
    withResult.result = QStringLiteral("All tidy.");
    h.runner->setTask(withResult);
    // Two steps and the result make three items.
    EXPECT_EQ(body.transcriptLength(), 3);
    EXPECT_EQ(follow.count(), 1);

    // Reaching the end again clears the mark for new items, with no further step needed.
    body.bottomAnchorVisible(true);
    EXPECT_TRUE(body.atBottom());
    EXPECT_FALSE(body.newBelow());
}

TEST(ErrandScreen, TheApprovalCardFollowsTheGate)
{
    Harness h;
    h.make(record(TaskStatus::approving, 1));
    TaskScreenBody body(h.runner);
    TaskApproval approval;
    approval.toolName = QStringLiteral("run_shell");
    approval.heading = QStringLiteral("Run a command");
    approval.detail = QStringLiteral("rm -r old");
    // The pending request is what brings up the card. It is kept in `asked` so that the answer can
    // be read from it later.
    QCoro::Task<TaskApprovalAnswer> asked = h.runner->approver().answer(approval);
    OruTest::drainEvents();
    ASSERT_TRUE(body.approvalShown());
    // Deciding with false reaches the waiting caller as a skip, and the card goes once the request
    // is answered.
    body.approvalCard()->decide(false);
    EXPECT_EQ(OruTest::run(std::move(asked)), TaskApprovalAnswer::skip);
    EXPECT_FALSE(body.approvalShown());
}

} // namespace

}  // namespace ErrandScreenTests
