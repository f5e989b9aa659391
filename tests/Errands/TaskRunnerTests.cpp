// The errand runner: starting and stopping, the notes of a resumed errand,
// saving and the save-failure path, endings, approvals, open calls, and the
// person's answers and follow-ups with their roll-back.
#include "TaskRunnerHarness.h"

#include "oru/Errands/Runtime/TaskHooks.h"
#include "oru/Errands/Runtime/TaskPaidCallJournal.h"
#include "oru/Errands/Runtime/TaskUnsettledSteps.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace TaskRunnerTests {

using namespace RunnerTest;

namespace {

// Tests build an errand in a chosen state, hand it to the harness and check the record, the saves
// and what the service was sent. The harness's stub dispatcher stays in place, so no tool runs
// here. Each h.make() starts a fresh runner, while the service and the list of saves carry over
// within a test.
class TaskRunnerTest : public ::testing::Test
{
protected:
    // The hook is static and outlives the test, while the hooks set here capture local lists by
    // reference. Left in place, it would write into a list that no longer exists when a later test
    // runs.
    void TearDown() override { TaskRunnerHooks::setChangeHook(nullptr); }

    // An errand that asked the person a question and waits for the answer.
    static OruTask waitingTask()
    {
        OruTask task = Harness::newTask();
        // The call q1 has no tool message after it, which is what keeps it open. An answer needs
        // both halves: the question step with its text and this call with its id.
        task.transcript.append(TaskMessage{QStringLiteral("assistant"), QStringLiteral("One question"),
                                           QList<TaskToolCall>{call("q1", TaskRunner::kAskUserTool)}, std::nullopt});
        TaskStep question;
        question.id = QUuid::createUuid();
        question.kind = TaskStep::Kind::question;
        question.text = QStringLiteral("Which day?");
        task.steps.append(question);
        task.status = TaskStatus::waiting;
        return task;
    }

    // The counters hold values other than their defaults so that a follow-up's resets can be seen:
    // askStartStep has to move from 2 to 7, callCounts has to empty and scheduledRun has to turn
    // false.
    static OruTask doneTask()
    {
        OruTask task = Harness::newTask();
        task.transcript.append(TaskMessage{QStringLiteral("assistant"), QStringLiteral("Here it is"), std::nullopt,
                                           std::nullopt});
        task.result = QStringLiteral("Here it is");
        task.status = TaskStatus::done;
        task.modelSteps = 7;
        task.askStartStep = 2;
        task.callCounts.insert(QStringLiteral("web_search {}"), 2);
        task.scheduledRun = true;
        return task;
    }

    Harness h;
};

TEST_F(TaskRunnerTest, AWaitingOrFinishedErrandDoesNotRun)
{
    for (const OruTask &task : {waitingTask(), doneTask()}) {
        h.make(task);
        h.runner->resume();
        EXPECT_FALSE(h.runner->isWorking());
        // The whole record is compared, so a stray note or a changed status would fail as well.
        EXPECT_EQ(h.runner->task(), task);
        EXPECT_TRUE(h.service->keys.isEmpty());
    }
}

TEST_F(TaskRunnerTest, APausedErrandNotesThatItPickedUpAgain)
{
    OruTask task = Harness::newTask();
    // The paused status is what brings the note. An errand that starts out as running gets none,
    // as the blank reply test shows with its single note.
    task.status = TaskStatus::paused;
    h.service->script.push_back(reply(QStringLiteral("Done")));
    h.make(task);
    h.resumeAndSettle();
    EXPECT_EQ(h.noteTexts(), QStringList{QString::fromUtf8(TaskRunner::kPickedUpNote)});
    EXPECT_EQ(h.task().status, TaskStatus::done);
}

TEST_F(TaskRunnerTest, WorkIsObservedAndTheChangeHookHearsTheEndOfEveryRun)
{
    QList<TaskStatus> heard;
    TaskRunnerHooks::setChangeHook([&](const OruTask &task) { heard.append(task.status); });
    h.service->script.push_back(reply(QStringLiteral("Done")));
    h.make(Harness::newTask());
    // The spies are attached between making and resuming, so they count the signals of this run
    // alone.
    QSignalSpy work(h.runner.get(), &TaskRunner::workChanged);
    QSignalSpy activity(h.runner.get(), &TaskRunner::activityChanged);
    h.resumeAndSettle();
    EXPECT_EQ(work.count(), 2); // on, then off
    EXPECT_EQ(activity.count(), 2); // "Thinking…", then none
    // The hook is called once with the final status; the saves made on the way to it are not
    // reported.
    EXPECT_EQ(heard, QList<TaskStatus>{TaskStatus::done});
}

TEST_F(TaskRunnerTest, StoppingAnIdleErrand)
{
    // A finished errand stays as it is.
    const OruTask done = doneTask();
    h.make(done);
    h.runner->stop();
    OruTest::drainEvents();
    EXPECT_EQ(h.task(), done);

    // A waiting one stops at once; its open question gets no closing message.
    h.make(waitingTask());
    const qsizetype messages = h.task().transcript.size();
    h.runner->stop();
    OruTest::drainEvents();
    EXPECT_EQ(h.task().status, TaskStatus::stopped);
    EXPECT_EQ(h.noteTexts(), QStringList{QString::fromUtf8(TaskRunner::kStoppedNote)});
    // The question's call stays open on purpose. A later follow-up can then still be filed as its
    // answer, as the test with the errand stopped while waiting shows.
    EXPECT_EQ(h.task().transcript.size(), messages);
    // With no result of its own, a stopped errand takes the latest text of the model, here the
    // message that came with the question.
    EXPECT_EQ(h.task().result, QStringLiteral("One question"));
}

TEST_F(TaskRunnerTest, ClosingOpenCallsSaysWhatBecameOfEach)
{
    OruTask task = Harness::newTask();
    // Each call stands for one state: answered already, paid and in flight, started, not yet run,
    // and a question to the person. The ids match inFlight and startedCall below, and that match
    // decides which note a call gets.
    task.transcript.append(TaskMessage{
        QStringLiteral("assistant"), std::nullopt,
        QList<TaskToolCall>{call("done", "file_read"), call("paid", "web_search"), call("started", "run_shell"),
                            call("later", "file_write"), call("ask", "ask_user")},
        std::nullopt});
    task.transcript.append(TaskMessage{QStringLiteral("tool"), QStringLiteral("x"), std::nullopt, QStringLiteral("done")});
    task.inFlight = TaskPaidCall{QStringLiteral("paid"), 24600};
    task.startedCall = QStringLiteral("started");
    h.make(task);
    // Five calls less the one that already has its tool message leave four.
    ASSERT_EQ(h.runner->pendingCalls().size(), 4);
    h.runner->closeOpenCalls();
    const QList<TaskMessage> &t = h.task().transcript;
    // Of the four pending calls three are closed, in the order in which the model made them. The
    // question is left out, since the person may still answer it.
    ASSERT_EQ(t.size(), task.transcript.size() + 3);
    EXPECT_EQ(t[t.size() - 3].content, QString::fromUtf8(TaskPaidCallJournal::kPaidCallNote));
    EXPECT_EQ(t[t.size() - 3].toolCallID, QStringLiteral("paid"));
    EXPECT_EQ(t[t.size() - 2].content, QString::fromUtf8(TaskPaidCallJournal::kStartedCallNote));
    EXPECT_EQ(t[t.size() - 1].content, QString::fromUtf8(TaskPaidCallJournal::kNotRunNote));
    EXPECT_FALSE(h.task().inFlight);
    EXPECT_FALSE(h.task().startedCall);
    EXPECT_EQ(h.runner->pendingCalls(), QList<TaskToolCall>{call("ask", "ask_user")});
}

TEST_F(TaskRunnerTest, AStoppedErrandKeepsTheLatestModelTextUnlessItIsTheEarlierResult)
{
    OruTask task = Harness::newTask();
    task.transcript.append(TaskMessage{QStringLiteral("assistant"), QStringLiteral("Draft"), std::nullopt, std::nullopt});
    // The newest assistant message is empty and has to be passed over, so the search goes further
    // back to "Draft".
    task.transcript.append(TaskMessage{QStringLiteral("assistant"), QString(), std::nullopt, std::nullopt});
    h.make(task);
    EXPECT_EQ(h.runner->latestModelText(), QStringLiteral("Draft"));

    TaskStep marker;
    marker.id = QUuid::createUuid();
    marker.kind = TaskStep::Kind::model;
    marker.toolName = QString::fromUtf8(TaskStep::kEarlierResultMarker);
    marker.text = QStringLiteral("Draft");
    task.steps.append(marker);
    // The runner works on its own copy of the errand, so the added marker takes effect only
    // through a new runner. As the marker holds the same text, "Draft" belongs to an earlier ask
    // and is not offered as a result again.
    h.make(task);
    EXPECT_FALSE(h.runner->latestModelText());
}

TEST_F(TaskRunnerTest, ABlankReplyEndsDoneWithoutAResult)
{
    h.service->script.push_back(reply(QStringLiteral(" \n ")));
    OruTask task = Harness::newTask();
    task.renamed = true;
    h.make(task);
    h.resumeAndSettle();
    EXPECT_EQ(h.task().status, TaskStatus::done);
    EXPECT_FALSE(h.task().result);
    EXPECT_EQ(h.noteTexts(), QStringList{QString::fromUtf8(TaskRunner::kNoResultNote)});
}

TEST_F(TaskRunnerTest, ATitleThePersonChoseIsKept)
{
    // The reply opens with a heading, yet the title must stay because renamed is set.
    h.service->script.push_back(reply(QStringLiteral("# Heading\nbody")));
    OruTask task = Harness::newTask();
    task.renamed = true;
    task.title = QStringLiteral("Mine");
    h.make(task);
    h.resumeAndSettle();
    EXPECT_EQ(h.task().title, QStringLiteral("Mine"));
}

TEST_F(TaskRunnerTest, AFailedSaveEndsTheErrandFailedAndNotesItOnce)
{
    h.make(Harness::newTask());
    h.failSaves = true;
    bool reverted = false;
    // The callback lets a caller take back its change in memory when the store refuses it. It runs
    // before save() reports the failure.
    EXPECT_FALSE(OruTest::run(h.runner->save([&] { reverted = true; })));
    EXPECT_TRUE(reverted);
    EXPECT_TRUE(h.runner->isUnsaved());
    EXPECT_EQ(h.task().status, TaskStatus::failed);
    // The second failure adds no second note. Each of the two calls tries its own write and then
    // the failed record, which makes four attempts.
    EXPECT_FALSE(OruTest::run(h.runner->save()));
    EXPECT_EQ(h.noteTexts(), QStringList{QString::fromUtf8(TaskRunner::kCouldNotSaveNote)});
    EXPECT_EQ(h.saveAttempts, 4); // each failure writes the failed record once more
    // No further step is taken.
    h.runner->resume();
    EXPECT_FALSE(h.runner->isWorking());
    EXPECT_TRUE(h.service->keys.isEmpty());
}

TEST_F(TaskRunnerTest, AFailedSaveOfTheStepStopsItBeforeItIsSent)
{
    h.make(Harness::newTask());
    h.failSaves = true;
    h.resumeAndSettle();
    EXPECT_TRUE(h.service->keys.isEmpty());
    EXPECT_EQ(h.task().status, TaskStatus::failed);
    // The step is saved with its key before it is sent. When that save fails the key is dropped
    // too, because no request went out under it that could be replayed.
    EXPECT_FALSE(h.task().pendingKey);
}

TEST_F(TaskRunnerTest, ADiscardedRunnerWritesNothingAndReportsSuccess)
{
    h.make(Harness::newTask());
    h.runner->discard();
    h.failSaves = true;
    // Success is reported although the store would refuse, because the store is not asked at all.
    // Callers thus do not take the path of a failed save for an errand that is being removed.
    EXPECT_TRUE(OruTest::run(h.runner->save()));
    EXPECT_EQ(h.saveAttempts, 0);
}

TEST_F(TaskRunnerTest, AnApprovalIsRecordedAroundTheCard)
{
    QList<TaskStatus> heard;
    TaskRunnerHooks::setChangeHook([&](const OruTask &task) { heard.append(task.status); });
    h.make(Harness::newTask());
    TaskApproval card;
    card.toolName = QStringLiteral("run_shell");
    card.heading = QStringLiteral("Oru wants to run commands");
    // The request is started and not run to its end, since it finishes only after the card is
    // answered below. The card and the asking function are used until then and have to stay alive.
    auto answer = OruTest::start(h.runner->requestApproval(card, [&]() { return h.runner->askAllowOrSkip(card); }));
    OruTest::drainEvents();
    ASSERT_TRUE(h.runner->approver().hasPending());
    EXPECT_EQ(h.task().status, TaskStatus::approving);
    EXPECT_EQ(h.saves.last().status, TaskStatus::approving);
    EXPECT_EQ(h.runner->activity(), card.heading);
    h.runner->approver().resolve(TaskApprovalAnswer::forErrand);
    OruTest::spinUntil([&] { return answer->done; });
    EXPECT_EQ(answer->value, TaskApprovalAnswer::allow); // forErrand reaches a tool only through its own hook
    EXPECT_EQ(h.task().status, TaskStatus::running);
    EXPECT_EQ(heard, (QList<TaskStatus>{TaskStatus::approving, TaskStatus::running}));
}

TEST_F(TaskRunnerTest, ACardThatCouldNotBeRecordedIsNeverShown)
{
    h.make(Harness::newTask());
    h.failSaves = true;
    bool asked = false;
    TaskApproval card;
    // The asking function would answer allow, so a skip can come only from the failed save. A card
    // that is not on record must not lead to a tool run.
    const TaskApprovalAnswer answer =
        OruTest::run(h.runner->requestApproval(card, [&]() -> QCoro::Task<TaskApprovalAnswer> {
            asked = true;
            co_return TaskApprovalAnswer::allow;
        }));
    EXPECT_EQ(answer, TaskApprovalAnswer::skip);
    EXPECT_FALSE(asked);
}

TEST_F(TaskRunnerTest, EarlierStepsAreSettledBeforeTheRunGoesOn)
{
    OruTask task = Harness::newTask();
    task.unsettledSteps = QList<TaskUnsettledStep>{TaskUnsettledStep{QStringLiteral("OLD-KEY"), kStart.addSecs(-60)}};
    // The scripted reply costs nothing, so the 500 spent in the end comes from this receipt alone.
    h.service->receipts.insert(QStringLiteral("OLD-KEY"), TaskReceipt::charged(500));
    h.service->script.push_back(reply(QStringLiteral("Done")));
    h.make(task);
    h.resumeAndSettle();
    EXPECT_EQ(h.service->receiptKeys, QStringList{QStringLiteral("OLD-KEY")});
    EXPECT_EQ(h.task().spentMicro, 500);
    EXPECT_EQ(h.task().status, TaskStatus::done);
    EXPECT_FALSE(h.task().unsettledSteps);
}

TEST_F(TaskRunnerTest, AStepThatIsNotSettledYetHoldsTheErrand)
{
    OruTask task = Harness::newTask();
    // No receipt is filed for this key, and the service then reports the step as still held. The
    // run pauses without sending a new step, because the cost of the old one is not known yet.
    task.unsettledSteps = QList<TaskUnsettledStep>{TaskUnsettledStep{QStringLiteral("OLD-KEY"), kStart.addSecs(-60)}};
    h.make(task);
    h.resumeAndSettle();
    EXPECT_TRUE(h.service->keys.isEmpty());
    EXPECT_EQ(h.task().status, TaskStatus::paused);
    EXPECT_EQ(h.noteTexts(), QStringList{QString::fromUtf8(TaskUnsettledSteps::kStillSettlingNote)});
    EXPECT_EQ(h.saves.last().status, TaskStatus::paused);
}

TEST_F(TaskRunnerTest, TheRegistrysMakerBuildsARunnerFromWhatItHandsOver)
{
    TaskRunnerMaking making;
    making.task = Harness::newTask();
    making.approver = std::make_unique<TaskApprovalGate>();
    // The address is taken before the gate is moved into the maker, so the check below can tell
    // that the runner uses this very gate and not one of its own.
    TaskApprovalGate *gate = making.approver.get();
    making.persist = h.parts().persist;
    h.service->script.push_back(reply(QStringLiteral("From the maker")));
    const std::shared_ptr<TaskRunnerControl> control = TaskRunner::maker(h.parts())(std::move(making));
    auto *runner = dynamic_cast<TaskRunner *>(control.get());
    ASSERT_NE(runner, nullptr);
    EXPECT_EQ(&runner->approver(), gate);
    control->resume();
    // The harness's own runner is not set in this test, so its helpers for resuming and reading
    // the errand cannot be used; everything goes through the control.
    OruTest::spinUntil([&] { return !control->isWorking(); });
    EXPECT_EQ(control->task().result, QStringLiteral("From the maker"));
    EXPECT_EQ(h.saves.last().result, QStringLiteral("From the maker"));
}

// ---------------------------------------------------------------- answers

TEST_F(TaskRunnerTest, AnAnswerIsRefusedUnlessAQuestionIsOpen)
{
    h.make(Harness::newTask());
    EXPECT_FALSE(OruTest::run(h.runner->answerQuestion(QStringLiteral("Monday"))));
    const OruTask waiting = waitingTask();
    h.make(waiting);
    // Here a question is open, but the text is nothing but white space. The refusal leaves the
    // record as it was and writes no save.
    EXPECT_FALSE(OruTest::run(h.runner->answerQuestion(QStringLiteral(" \n\t"))));
    EXPECT_EQ(h.task(), waiting);
    EXPECT_TRUE(h.saves.isEmpty());
}

TEST_F(TaskRunnerTest, AnAnswerGoesInAfterTheQuestionAndTheRunGoesOn)
{
    QList<TaskStatus> heard;
    TaskRunnerHooks::setChangeHook([&](const OruTask &task) { heard.append(task.status); });
    h.make(waitingTask());
    ASSERT_TRUE(OruTest::run(h.runner->answerQuestion(QStringLiteral("  Monday\n"))));
    const OruTask &task = h.task();
    const QList<TaskMessage> &t = task.transcript;
    // The tool message that closes q1 has to come before the person's words, because a chat
    // transcript expects a call's reply right after the call. The answer itself follows as a user
    // message, trimmed from "  Monday\n" to "Monday".
    EXPECT_EQ(t[t.size() - 2], (TaskMessage{QStringLiteral("tool"), QString::fromUtf8(TaskRunner::kAnsweredText),
                                            std::nullopt, QStringLiteral("q1")}));
    EXPECT_EQ(t.last(), (TaskMessage{QStringLiteral("user"), QStringLiteral("Monday"), std::nullopt, std::nullopt}));
    EXPECT_EQ(task.steps.last().kind, TaskStep::Kind::answer);
    EXPECT_EQ(task.steps.last().text, QStringLiteral("Monday"));
    EXPECT_EQ(task.status, TaskStatus::running);
    EXPECT_EQ(heard, QList<TaskStatus>{TaskStatus::running});

    h.service->script.push_back(reply(QStringLiteral("Monday it is")));
    h.resumeAndSettle();
    EXPECT_EQ(h.task().result, QStringLiteral("Monday it is"));
}

// ---------------------------------------------------------------- follow-ups

TEST_F(TaskRunnerTest, AFollowUpIsRefusedWhenItCannotBeTakenIn)
{
    // Each case takes a finished errand, which would accept a follow-up, and spoils one condition,
    // through the record or through the text. The first field names the case when a check fails.
    struct Case
    {
        const char *why;
        std::function<void(OruTask &)> change;
        QString text;
    };
    const QList<Case> cases{
        {"running", [](OruTask &t) { t.status = TaskStatus::running; }, QStringLiteral("more")},
        {"waiting", [](OruTask &t) { t.status = TaskStatus::waiting; }, QStringLiteral("more")},
        {"later generation", [](OruTask &t) { t.version = 2; }, QStringLiteral("more")},
        {"blank", [](OruTask &) {}, QStringLiteral(" \n ")},
        {"too long", [](OruTask &) {}, QString(TaskRunner::kFollowUpLimit + 1, QLatin1Char('a'))},
    };
    for (const Case &c : cases) {
        OruTask task = doneTask();
        c.change(task);
        h.make(task);
        EXPECT_FALSE(OruTest::run(h.runner->answerFollowUp(c.text))) << c.why;
        EXPECT_EQ(h.task(), task) << c.why;
    }
    // After a failed save every follow-up is refused.
    h.make(doneTask());
    h.failSaves = true;
    OruTest::run(h.runner->save());
    // The store works again from here on, so the refusal comes from the failure the runner
    // remembers and not from a new one.
    h.failSaves = false;
    EXPECT_FALSE(h.runner->canFollowUp());
    EXPECT_FALSE(OruTest::run(h.runner->answerFollowUp(QStringLiteral("more"))));
}

TEST_F(TaskRunnerTest, AFollowUpOfTheLongestLengthIsTakenIn)
{
    h.make(doneTask());
    // The limit itself is allowed; one character more is refused in the test above.
    EXPECT_TRUE(OruTest::run(h.runner->answerFollowUp(QString(TaskRunner::kFollowUpLimit, QLatin1Char('a')))));
}

TEST_F(TaskRunnerTest, AFollowUpKeepsTheEarlierResultAmongTheSteps)
{
    h.make(doneTask());
    ASSERT_TRUE(OruTest::run(h.runner->answerFollowUp(QStringLiteral("And Tuesday?"))));
    const OruTask &task = h.task();
    EXPECT_EQ(task.status, TaskStatus::running);
    EXPECT_FALSE(task.result);
    // The earlier status is kept so that a failed first step can put the errand back to it.
    EXPECT_EQ(task.followUpFrom, TaskStatus::done);
    // The new ask counts its steps from the 7 already taken, so the earlier ask's steps are not
    // held against it.
    EXPECT_EQ(task.askStartStep, 7);
    EXPECT_TRUE(task.callCounts.isEmpty());
    EXPECT_EQ(task.scheduledRun, false);
    EXPECT_EQ(task.title, doneTask().title);
    // The old result moves into a marker step before the answer step is added. It leaves the
    // result field, yet stays readable among the steps.
    ASSERT_EQ(task.steps.size(), 2);
    EXPECT_EQ(task.steps[0].toolName, QString::fromUtf8(TaskStep::kEarlierResultMarker));
    EXPECT_EQ(task.steps[0].text, QStringLiteral("Here it is"));
    EXPECT_EQ(task.steps[1].kind, TaskStep::Kind::answer);
    EXPECT_EQ(task.transcript.last().content, QStringLiteral("And Tuesday?"));
}

TEST_F(TaskRunnerTest, AFollowUpToAnErrandStoppedWhileWaitingAnswersItsQuestion)
{
    OruTask task = waitingTask();
    task.status = TaskStatus::stopped;
    h.make(task);
    ASSERT_TRUE(OruTest::run(h.runner->answerFollowUp(QStringLiteral("Tuesday"))));
    const QList<TaskMessage> &t = h.task().transcript;
    // Stopping left q1 open, so the follow-up takes the same path as an answer: first the tool
    // message for q1, then the person's text.
    EXPECT_EQ(t[t.size() - 2].content, QString::fromUtf8(TaskRunner::kAnsweredText));
    EXPECT_EQ(t[t.size() - 2].toolCallID, QStringLiteral("q1"));
    EXPECT_EQ(t.last().content, QStringLiteral("Tuesday"));
}

TEST_F(TaskRunnerTest, AFollowUpWhoseFirstStepFailsIsRolledBackAndHandedBackOnce)
{
    h.make(doneTask());
    ASSERT_TRUE(OruTest::run(h.runner->answerFollowUp(QStringLiteral("And Tuesday?"))));
    h.service->script.push_back(failure(TaskAPIError::http(404)));
    h.resumeAndSettle();

    const OruTask &task = h.task();
    EXPECT_EQ(task.status, TaskStatus::done);
    EXPECT_EQ(task.result, QStringLiteral("Here it is"));
    // Rolling back removes both the marker step and the answer step, and the result returns from
    // the marker to its field.
    EXPECT_TRUE(task.steps.isEmpty());
    EXPECT_EQ(task.transcript.last().role, QStringLiteral("assistant"));
    EXPECT_EQ(task.modelSteps, 7);
    EXPECT_FALSE(task.followUpFrom);
    EXPECT_EQ(h.runner->followUpFailure(), QStringLiteral("And Tuesday?"));
    EXPECT_EQ(task.unsentFollowUp, QStringLiteral("And Tuesday?"));

    // The text comes back only once its clearing was saved, and never twice.
    h.failSaves = true;
    EXPECT_FALSE(OruTest::run(h.runner->takeUnsentFollowUp()));
    EXPECT_EQ(h.task().unsentFollowUp, QStringLiteral("And Tuesday?"));
    // The clearing that could not be saved is undone through one call to restoreCached, so the
    // cached record holds the text again and a later try can hand it back.
    EXPECT_EQ(h.restored.size(), 1);
    EXPECT_FALSE(h.runner->isUnsaved()); // handing back is no errand change that could end it
    h.failSaves = false;
    EXPECT_EQ(OruTest::run(h.runner->takeUnsentFollowUp()), QStringLiteral("And Tuesday?"));
    EXPECT_FALSE(h.saves.last().unsentFollowUp);
    EXPECT_FALSE(OruTest::run(h.runner->takeUnsentFollowUp()));
}

TEST_F(TaskRunnerTest, SpentCreditsDuringAFollowUpStopTheErrandInsteadOfRollingBack)
{
    h.make(doneTask());
    ASSERT_TRUE(OruTest::run(h.runner->answerFollowUp(QStringLiteral("More"))));
    // Unlike the 404 above, spent credits do not undo the follow-up. The errand stops with a note,
    // and no text is handed back because the follow-up stays part of it.
    h.service->script.push_back(failure(TaskAPIError::outOfCredits()));
    h.resumeAndSettle();
    EXPECT_EQ(h.task().status, TaskStatus::stopped);
    EXPECT_FALSE(h.task().unsentFollowUp);
    EXPECT_EQ(h.noteTexts(), QStringList{QString::fromUtf8(TaskRunner::kOutOfCreditsNote)});
}

} // namespace

}  // namespace TaskRunnerTests
