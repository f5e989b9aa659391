// One model step of an errand against a scripted service: what is sent and
// under which key, how a reply is recorded, the per-ask step limit, resends
// of an unanswered step and giving it up, every kind of failure, and the
// automatic replays after dropped connections.
#include "TaskRunnerHarness.h"

#include "oru/Errands/Runtime/TaskHooks.h"
#include "oru/Errands/Runtime/TaskPaidCallJournal.h"

#include "oru/Errands/Contract/TaskCatalogue.h"

#include <gtest/gtest.h>

namespace TaskModelStepTests {

using namespace RunnerTest;
using namespace std::chrono_literals;

namespace {

// GoogleTest builds a new fixture for each test, so the scripted replies, recorded saves, notes
// and clock in the harness start afresh each time. The parameterised suites below derive from
// TestWithParam instead and create their own Harness in the test body.
class TaskModelStepTest : public ::testing::Test
{
protected:
    Harness h;
};

TEST_F(TaskModelStepTest, AReplyWithoutCallsCompletesTheErrandWithItsText)
{
    // The text has outer spaces and a heading mark on purpose. The result is trimmed at both ends
    // but keeps the "#", while the title is the first line without it. The 1200 must turn up
    // twice, in the errand's total and on its one recorded step.
    h.service->script.push_back(reply(QStringLiteral("  # Week plan\nMonday: gym  "), {}, 1200));
    h.make(Harness::newTask());
    h.resumeAndSettle();

    const OruTask &task = h.task();
    EXPECT_EQ(task.status, TaskStatus::done);
    EXPECT_EQ(task.result, QStringLiteral("# Week plan\nMonday: gym"));
    EXPECT_EQ(task.title, QStringLiteral("Week plan"));
    EXPECT_EQ(task.spentMicro, 1200);
    EXPECT_EQ(task.modelSteps, 1);
    ASSERT_EQ(h.service->keys.size(), 1);
    EXPECT_EQ(task.lastStepKey, h.service->keys.first());
    // Both fields are optionals, so these lines check presence. Once the last unsettled step is
    // answered the list is absent altogether, not present and empty.
    EXPECT_FALSE(task.pendingKey);
    EXPECT_FALSE(task.unsettledSteps);
    // The model step carries no text when the reply had no calls; the text is the result.
    ASSERT_EQ(task.steps.size(), 1);
    EXPECT_EQ(task.steps[0].kind, TaskStep::Kind::model);
    EXPECT_FALSE(task.steps[0].text);
    EXPECT_EQ(task.steps[0].costMicro, 1200);
    // The system prompt went first and was never stored.
    const QList<TaskMessage> &sent = h.service->messages.first();
    // The size is asserted because the next lines index the list; an EXPECT would carry on and
    // read past its end.
    ASSERT_GE(sent.size(), 2);
    EXPECT_EQ(sent[0].role, QStringLiteral("system"));
    EXPECT_EQ(sent[1].role, QStringLiteral("user"));
    for (const TaskMessage &message : task.transcript)
        EXPECT_NE(message.role, QStringLiteral("system"));
    EXPECT_EQ(task.transcript.last().role, QStringLiteral("assistant"));
    EXPECT_FALSE(task.transcript.last().toolCalls);
    EXPECT_FALSE(h.runner->activity());
}

TEST_F(TaskModelStepTest, TheStepIsSavedAsPendingBeforeItIsSent)
{
    // Hold leaves the send unanswered, so the newest save seen below is the state written before
    // any reply was known. That record is what a restart would have to resend from.
    h.service->script.push_back(Hold{});
    h.make(Harness::newTask());
    h.resumeAndSettle();
    ASSERT_TRUE(h.service->held);
    ASSERT_FALSE(h.saves.isEmpty());
    const OruTask &saved = h.saves.last();
    EXPECT_EQ(saved.pendingKey, h.service->keys.first());
    // Comparing the optional with true also fails when the field is absent, which a resend would
    // treat as a plain, non-streaming step.
    EXPECT_EQ(saved.pendingStreams, true);
    EXPECT_EQ(saved.pendingSentAt, kStart);
    EXPECT_TRUE(saved.pendingPrompt && !saved.pendingPrompt->isEmpty());
    ASSERT_TRUE(saved.unsettledSteps);
    EXPECT_EQ(saved.unsettledSteps->first().key, h.service->keys.first());
    EXPECT_EQ(h.runner->activity(), QString::fromUtf8(TaskRunner::kThinking));
    // The saved record is a reference into the list of saves, so it is read completely before the
    // release lets the runner go on and possibly append to that list.
    h.release(reply(QStringLiteral("ok")));
    EXPECT_EQ(h.task().status, TaskStatus::done);
}

TEST_F(TaskModelStepTest, AReplyWithCallsIsRecordedAndTheFirstCallDispatched)
{
    // Two calls in one reply show that they are taken one at a time: both are stored on the
    // assistant message, but just "a" is dispatched, and "b" has to wait while the errand stays
    // running.
    h.service->script.push_back(
        reply(QStringLiteral("Looking"), {call("a", "web_search"), call("b", "read_page")}, 300));
    h.make(Harness::newTask());
    h.resumeAndSettle();

    const OruTask &task = h.task();
    ASSERT_EQ(task.steps.size(), 1);
    EXPECT_EQ(task.steps[0].text, QStringLiteral("Looking"));
    ASSERT_TRUE(task.transcript.last().toolCalls);
    EXPECT_EQ(task.transcript.last().toolCalls->size(), 2);
    ASSERT_EQ(h.dispatched.size(), 1);
    EXPECT_EQ(h.dispatched.first().id, QStringLiteral("a"));
    EXPECT_EQ(task.status, TaskStatus::running);
}

TEST_F(TaskModelStepTest, RefusalTextsAreKeptUntilAReplyWithoutRefusals)
{
    // The refused call "z" is not among the reply's calls. Its text is therefore kept apart in
    // refusedCalls, keyed by call id, instead of being found through the transcript.
    TaskStepReply refused = reply(QStringLiteral("x"), {call("a", "web_search")});
    refused.refused.insert(QStringLiteral("z"), QStringLiteral("too long"));
    h.service->script.push_back(refused);
    h.dispatchGoesOn = false;
    h.make(Harness::newTask());
    h.resumeAndSettle();
    ASSERT_TRUE(h.task().refusedCalls);
    EXPECT_EQ(h.task().refusedCalls->value(QStringLiteral("z")), QStringLiteral("too long"));

    // The errand is copied, changed and handed back with setTask. The added tool message answers
    // call "a", so no call is left open and the next resume asks the model again. That reply
    // refuses nothing, which must make refusedCalls absent rather than leave the old text behind.
    OruTask next = h.task();
    next.transcript.append(TaskMessage{QStringLiteral("tool"), QStringLiteral("done"), std::nullopt, QStringLiteral("a")});
    h.runner->setTask(next);
    h.service->script.push_back(reply(QStringLiteral("All set")));
    h.resumeAndSettle();
    EXPECT_FALSE(h.task().refusedCalls);
}

// A step is sent while modelSteps minus askStartStep is below 100, with an absent start counting
// as 0. So 150 - 50 = 100 is refused and 150 - 51 = 99 is sent; without a start, 100 is refused
// and 99 is sent.
struct LimitCase
{
    qint64 modelSteps;
    std::optional<qint64> askStartStep;
    bool sent;
};

class TaskStepLimitTest : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P(TaskStepLimitTest, EachAskGetsAHundredFreshSteps)
{
    Harness h;
    OruTask task = Harness::newTask();
    task.modelSteps = GetParam().modelSteps;
    task.askStartStep = GetParam().askStartStep;
    // A reply is scripted even for the refused cases, so an empty key list there shows that the
    // limit held the step back and not that the service had nothing to say.
    h.service->script.push_back(reply(QStringLiteral("done")));
    h.make(task);
    h.resumeAndSettle();
    EXPECT_EQ(h.service->keys.size(), GetParam().sent ? 1 : 0);
    if (GetParam().sent) {
        EXPECT_EQ(h.task().status, TaskStatus::done);
    } else {
        EXPECT_EQ(h.task().status, TaskStatus::stopped);
        EXPECT_EQ(h.noteTexts(), QStringList{QString::fromUtf8(TaskRunner::kStepLimitNote)});
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, TaskStepLimitTest,
                         ::testing::Values(LimitCase{150, 50, false}, LimitCase{150, 51, true},
                                           LimitCase{100, std::nullopt, false}, LimitCase{99, std::nullopt, true}));

// Builds an errand as it would be read back with a step sent but never answered. Each argument can
// leave one field out, to test records that lack it. The modelSteps value of 3 gives the tests a
// baseline for telling a resend from a new step.
OruTask pendingTask(std::optional<QDateTime> sentAt, std::optional<bool> streams, bool withTools, bool withPrompt)
{
    OruTask task = Harness::newTask();
    task.modelSteps = 3;
    task.pendingKey = QStringLiteral("6F1C2B9A-0000-4000-8000-000000000001");
    task.pendingSentAt = sentAt;
    task.pendingStreams = streams;
    if (withTools)
        task.pendingTools = QByteArrayLiteral("[]");
    if (withPrompt)
        task.pendingPrompt = QStringLiteral("stored prompt");
    return task;
}

TEST_F(TaskModelStepTest, AnUnansweredStepIsSentAgainUnderItsKeyWithWhatItFirstCarried)
{
    h.service->script.push_back(reply(QStringLiteral("answer")));
    // The send time is absent here, and the step is still resent: without a time there is no age
    // by which to give it up. The tools "[]" and the prompt "stored prompt" are easy to recognise,
    // so the checks below can tell that they came from the record and were not built anew.
    h.make(pendingTask(std::nullopt, true, true, true));
    // The construction adds the step to the unsettled list when it was missing there.
    ASSERT_TRUE(h.task().unsettledSteps);
    h.resumeAndSettle();
    ASSERT_EQ(h.service->keys.size(), 1);
    EXPECT_EQ(h.service->keys.first(), QStringLiteral("6F1C2B9A-0000-4000-8000-000000000001"));
    EXPECT_EQ(h.service->tools.first(), QByteArrayLiteral("[]"));
    EXPECT_EQ(h.service->messages.first().first().content, QStringLiteral("stored prompt"));
    EXPECT_EQ(h.task().modelSteps, 3); // a resend is no fresh step
    EXPECT_EQ(h.task().status, TaskStatus::done);
    EXPECT_FALSE(h.task().unsettledSteps);
}

TEST_F(TaskModelStepTest, AStepWithoutStreamOrToolsIsResentPlainWithTheFallbackList)
{
    h.make(pendingTask(kStart, std::nullopt, false, false));
    // Asking for the step directly shows what would be sent without sending it. An absent
    // pendingStreams means no streaming, absent tools mean the fallback list, and a missing prompt
    // is built again, hence the check that it is not empty.
    const std::optional<TaskStepSend> step = OruTest::run(h.runner->nextStep());
    ASSERT_TRUE(step);
    EXPECT_FALSE(step->streaming);
    EXPECT_EQ(step->tools, TaskContract::fallbackToolsJSON());
    EXPECT_FALSE(step->prompt.isEmpty());

    h.service->script.push_back(reply(QStringLiteral("plain answer")));
    h.resumeAndSettle();
    // Comparing the whole list proves two things at once: there was exactly one send, and it was
    // not streamed.
    ASSERT_EQ(h.service->streamed, QList<bool>{false});
    EXPECT_EQ(h.task().result, QStringLiteral("plain answer"));
}

TEST_F(TaskModelStepTest, APlainResendIsRepeatedOnceAfterThreeSecondsUnderTheSameKey)
{
    h.service->script.push_back(failure(TaskAPIError::http(502)));
    h.service->script.push_back(failure(TaskAPIError::http(502)));
    h.make(pendingTask(kStart, false, true, true));
    // The repeat waits on the harness clock, which moves only when advanced, so the test resumes
    // and drains events by itself. The first send has to fail before the clock moves, or the three
    // seconds would not be measured from that failure.
    h.runner->resume();
    OruTest::drainEvents();
    EXPECT_EQ(h.service->keys.size(), 1);
    h.clock.advance(3s);
    OruTest::spinUntil([&] { return !h.runner->isWorking(); });
    ASSERT_EQ(h.service->keys.size(), 2);
    EXPECT_EQ(h.service->keys[0], h.service->keys[1]);
    // The second 502 ends the attempt like any dropped connection: the errand is paused with a
    // single note, although two sends failed.
    EXPECT_EQ(h.task().status, TaskStatus::paused);
    EXPECT_EQ(h.noteTexts(), QStringList{QString::fromUtf8(TaskRunner::kConnectionDroppedNote)});
}

TEST_F(TaskModelStepTest, APlainResendRefusedForConsentIsNotRepeated)
{
    // One failure is scripted and the clock is never advanced. The errand must reach failed
    // straight away, with the error's own message as its note, since repeating the request cannot
    // supply the missing consent.
    h.service->script.push_back(failure(TaskAPIError::consentRequired()));
    h.make(pendingTask(kStart, false, true, true));
    h.resumeAndSettle();
    EXPECT_EQ(h.service->keys.size(), 1);
    EXPECT_EQ(h.task().status, TaskStatus::failed);
    EXPECT_EQ(h.noteTexts(), QStringList{TaskAPIError::consentRequired().message()});
}

TEST_F(TaskModelStepTest, AStepUnansweredForMoreThanADayIsGivenUpOnce)
{
    // Exactly a day old is still sent.
    h.service->script.push_back(failure(TaskAPIError::network(QStringLiteral("offline"))));
    // The age limit is strict: 86400 seconds is still sent, 86401 is not. The network failure
    // keeps the step pending for the second half of the test. The resend must not renew
    // pendingSentAt, or the step would be one second old at the next resume and be sent again.
    h.make(pendingTask(kStart.addSecs(-86400), true, true, true));
    h.resumeAndSettle();
    EXPECT_EQ(h.service->keys.size(), 1);

    // A second later it is given up, with its pending fields and unsettled entry kept.
    h.wallNow = kStart.addSecs(1);
    h.resumeAndSettle();
    EXPECT_EQ(h.service->keys.size(), 1);
    EXPECT_EQ(h.task().status, TaskStatus::failed);
    EXPECT_TRUE(h.task().pendingKey);
    EXPECT_TRUE(h.task().unsettledSteps);
    EXPECT_EQ(h.noteTexts().last(), QString::fromUtf8(TaskRunner::kGaveUpNote));

    // Giving up again adds no second note.
    const qsizetype notes = h.noteTexts().size();
    OruTest::run(h.runner->giveUpPendingStep());
    EXPECT_EQ(h.noteTexts().size(), notes);
}

// One row per kind of failure. A row without a note skips the note check. keepsUnsettled tells
// whether the step stays on the unsettled list, and replays whether its key is kept and an
// automatic resend is scheduled.
struct FailureCase
{
    const char *name;
    TaskAPIError error;
    TaskStatus status;
    std::optional<QString> note;
    bool keepsUnsettled;
    bool replays;
};

class TaskStepFailureTest : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(TaskStepFailureTest, EachFailureEndsTheStepAsItShould)
{
    const FailureCase &c = GetParam();
    Harness h;
    h.service->script.push_back(failure(c.error));
    h.make(Harness::newTask());
    h.resumeAndSettle();
    EXPECT_EQ(h.task().status, c.status);
    if (c.note) {
        EXPECT_EQ(h.noteTexts(), QStringList{*c.note});
    }
    // This and the next check are separate because they differ for replayUnavailable: the key is
    // dropped, so nothing is resent, yet the step stays on the unsettled list.
    EXPECT_EQ(h.task().unsettledSteps.has_value(), c.keepsUnsettled);
    EXPECT_EQ(h.task().pendingKey.has_value(), c.replays); // only a dropped connection keeps it
    // A sleeper on the harness clock is the scheduled replay. It is still waiting after the errand
    // has settled, so a paused errand can have work to come.
    EXPECT_EQ(h.clock.pendingSleepers(), c.replays ? 1 : 0);
    EXPECT_FALSE(h.runner->activity());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TaskStepFailureTest,
    ::testing::Values(
        FailureCase{"network", TaskAPIError::network(QStringLiteral("offline")), TaskStatus::paused,
                    QString::fromUtf8(TaskRunner::kConnectionDroppedNote), true, true},
        FailureCase{"status503", TaskAPIError::http(503), TaskStatus::paused,
                    QString::fromUtf8(TaskRunner::kConnectionDroppedNote), true, true},
        FailureCase{"busy", TaskAPIError::busy(), TaskStatus::paused,
                    QString::fromUtf8(TaskRunner::kConnectionDroppedNote), true, true},
        FailureCase{"keyInUse", TaskAPIError::keyInUse(), TaskStatus::paused,
                    QString::fromUtf8(TaskRunner::kConnectionDroppedNote), true, true},
        FailureCase{"status404", TaskAPIError::http(404), TaskStatus::failed, TaskAPIError::http(404).message(), false,
                    false},
        FailureCase{"malformed", TaskAPIError::malformed(), TaskStatus::failed, TaskAPIError::malformed().message(),
                    false, false},
        FailureCase{"replayUnavailable", TaskAPIError::replayUnavailable(), TaskStatus::failed,
                    TaskAPIError::replayUnavailable().message(), true, false},
        FailureCase{"outOfCredits", TaskAPIError::outOfCredits(), TaskStatus::stopped,
                    QString::fromUtf8(TaskRunner::kOutOfCreditsNote), false, false}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(TaskModelStepTest, SpentCreditsWithAPartialAnswerStopTheErrandWithThatAnswer)
{
    // A settled failure carries a cost and the text received so far besides the error. The 900
    // must be added to the spent money and the text become the result, even though the step counts
    // as failed and the errand stops.
    h.service->script.push_back(std::make_exception_ptr(
        TaskSettledFailure(TaskAPIError::outOfCredits(), 900, QStringLiteral("Half an answer"))));
    h.make(Harness::newTask());
    h.resumeAndSettle();
    const OruTask &task = h.task();
    EXPECT_EQ(task.status, TaskStatus::stopped);
    EXPECT_EQ(task.result, QStringLiteral("Half an answer"));
    EXPECT_EQ(task.spentMicro, 900);
    EXPECT_TRUE(task.lastStepKey);
    EXPECT_EQ(h.noteTexts(), QStringList{QString::fromUtf8(TaskRunner::kOutOfCreditsNote)});
}

TEST_F(TaskModelStepTest, DroppedConnectionsAreReplayedFourTimesThenTheErrandWaits)
{
    // Five failures cover the first send and its four replays. A sixth send would find the script
    // empty.
    for (int i = 0; i < 5; ++i)
        h.service->script.push_back(failure(TaskAPIError::network(QStringLiteral("offline"))));
    h.make(Harness::newTask());
    h.resumeAndSettle();
    ASSERT_EQ(h.service->keys.size(), 1);
    const QString key = h.service->keys.first();

    // Each delay is twice the one before, counted from the latest failure, so the last replay goes
    // out 225 seconds after the first one failed.
    const std::chrono::seconds delays[] = {15s, 30s, 60s, 120s};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(h.clock.pendingSleepers(), 1) << "replay " << i;
        // Stopping one second short proves the lower bound of the delay, and the single second
        // after it the upper bound. For the first replay that means no send at 14 seconds and one
        // at 15.
        h.clock.advance(delays[i] - 1s);
        OruTest::drainEvents();
        EXPECT_EQ(h.service->keys.size(), i + 1) << "replayed before its delay";
        h.clock.advance(1s);
        // The send count alone is not enough to wait for: it rises when the request goes out,
        // before its failure is handled. The next round needs the runner idle again, with its new
        // sleeper in place.
        OruTest::spinUntil([&] { return h.service->keys.size() == i + 2 && !h.runner->isWorking(); });
        EXPECT_EQ(h.service->keys.size(), i + 2);
        EXPECT_EQ(h.service->keys.last(), key);
    }
    EXPECT_EQ(h.clock.pendingSleepers(), 0);
    EXPECT_EQ(h.task().status, TaskStatus::paused);
    // One note, however many times the connection dropped in a row.
    EXPECT_EQ(h.noteTexts(), QStringList{QString::fromUtf8(TaskRunner::kConnectionDroppedNote)});
}

TEST_F(TaskModelStepTest, AReplayFindsNothingToDoOnceTheErrandMovedOn)
{
    h.service->script.push_back(failure(TaskAPIError::network(QStringLiteral("offline"))));
    h.make(Harness::newTask());
    h.resumeAndSettle();
    // The stop comes while the replay is still waiting, with no send in flight. Once its 15
    // seconds are up, the key count must stay at 1.
    h.runner->stop();
    OruTest::drainEvents();
    ASSERT_EQ(h.task().status, TaskStatus::stopped);
    h.clock.advance(15s);
    OruTest::drainEvents();
    EXPECT_EQ(h.service->keys.size(), 1);
}

TEST_F(TaskModelStepTest, ADroppedRunnerIsNeverReplayed)
{
    h.service->script.push_back(failure(TaskAPIError::network(QStringLiteral("offline"))));
    h.make(Harness::newTask());
    h.resumeAndSettle();
    std::weak_ptr<TaskRunner> weak = h.runner;
    // Expiry right after the reset proves that the waiting replay holds no owning reference. If it
    // held one, the runner would outlive its owner and send a step when the delay ran out.
    h.runner.reset();
    EXPECT_TRUE(weak.expired());
    h.clock.advance(15s);
    OruTest::drainEvents();
    EXPECT_EQ(h.service->keys.size(), 1);
}

TEST_F(TaskModelStepTest, StoppingWhileAStepIsInFlight)
{
    // The send then fails: no failure note, the errand ends stopped.
    h.service->script.push_back(Hold{});
    h.make(Harness::newTask());
    h.resumeAndSettle();
    h.runner->stop();
    OruTest::spinUntil([&] { return !h.runner->isWorking(); });
    EXPECT_EQ(h.task().status, TaskStatus::stopped);
    EXPECT_EQ(h.noteTexts(), QStringList{QString::fromUtf8(TaskRunner::kStoppedNote)});
    // Stopping clears the pending step, so a later resume cannot resend it. Pausing, tested
    // further down, keeps it.
    EXPECT_FALSE(h.task().pendingKey);
}

TEST_F(TaskModelStepTest, AReplyThatArrivesAfterAStopIsStillRecorded)
{
    h.service->script.push_back(Hold{});
    // By default a cancelled hold fails at once. With this flag it ignores the cancellation, which
    // leaves the runner working after the stop and lets a real reply arrive late.
    h.service->heldIgnoresCancel = true;
    h.make(Harness::newTask());
    h.resumeAndSettle();
    h.runner->stop();
    OruTest::drainEvents();
    ASSERT_TRUE(h.runner->isWorking());
    h.release(reply(QStringLiteral("Finished anyway")));
    // The late reply wins over the stop: the errand ends as done, and no stopped note is left
    // beside its answer.
    EXPECT_EQ(h.task().status, TaskStatus::done);
    EXPECT_EQ(h.task().result, QStringLiteral("Finished anyway"));
    EXPECT_TRUE(h.noteTexts().isEmpty());
}

TEST_F(TaskModelStepTest, ADeletedErrandRecordsNothingOfItsStep)
{
    h.service->script.push_back(Hold{});
    h.make(Harness::newTask());
    h.resumeAndSettle();
    // The count and a full copy are taken before the discard, so any write made while the send
    // unwinds would show. The status stays running because not even the cancellation may be
    // recorded for a deleted errand.
    const qsizetype saves = h.saves.size();
    const OruTask before = h.task();
    h.runner->discard();
    OruTest::spinUntil([&] { return !h.runner->isWorking(); });
    EXPECT_EQ(h.saves.size(), saves);
    EXPECT_EQ(h.task().steps, before.steps);
    EXPECT_EQ(h.task().status, TaskStatus::running);
}

TEST_F(TaskModelStepTest, APauseKeepsThePendingStepForTheResend)
{
    QList<QUuid> paused;
    // The hook is set through a static function and captures a local list by reference. It
    // therefore has to be removed before the test returns, or a later pause would write to a list
    // that no longer exists.
    TaskRunnerHooks::setPauseHook([&](const QUuid &id) { paused.append(id); });
    h.service->script.push_back(Hold{});
    h.make(Harness::newTask());
    h.resumeAndSettle();
    h.runner->pause();
    OruTest::spinUntil([&] { return !h.runner->isWorking(); });
    TaskRunnerHooks::setPauseHook(nullptr);
    EXPECT_EQ(paused, QList<QUuid>{h.task().id});
    EXPECT_EQ(h.task().status, TaskStatus::paused);
    EXPECT_TRUE(h.task().pendingKey);
    EXPECT_TRUE(h.noteTexts().isEmpty());

    // The resumed errand must reuse the stored key, giving two sends under one key. The note about
    // picking up appears now, not at the pause.
    h.service->script.push_back(reply(QStringLiteral("back")));
    h.resumeAndSettle();
    EXPECT_EQ(h.service->keys.size(), 2);
    EXPECT_EQ(h.service->keys[0], h.service->keys[1]);
    EXPECT_EQ(h.noteTexts(), QStringList{QString::fromUtf8(TaskRunner::kPickedUpNote)});
}

} // namespace

}  // namespace TaskModelStepTests
