// The device-data gate: what it answers before a card, how it asks for
// access, what it remembers for the rest of the errand, and how it words
// failures; and the app's own consent that the location and contacts
// sources ask through.
#include "oru/Errands/Tools/Device/TaskDeviceConsent.h"
#include "oru/Errands/Tools/Device/TaskDeviceGate.h"

#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace DeviceGateTests {

using namespace std::chrono_literals;
using OruTest::errorAs;
using OruTest::failureOf;
using OruTest::run;

namespace {

// The three expected texts are written out in full instead of being built with TaskDeviceRefusal,
// so any change to the wording or the spacing of what the model reads fails a test.
const QString kDenied = QStringLiteral(
    R"({"refused": true, "reason": "the person has not given O.ru access to this on the device; do not ask again in this task"})");
const QString kNotPresent =
    QStringLiteral(R"({"refused": true, "reason": "the person is not on the task screen to allow this; try again later"})");
const QString kCouldNotRead =
    QStringLiteral(R"({"refused": true, "reason": "the device could not read this just now; try again later"})");

// A source whose access and answer the test sets.
class FakeSource final : public TaskDeviceSource
{
public:
    TaskDeviceAccess access() const override { return now; }
    // The steps run in a fixed order: count the ask, stop if cancelled, run the hook, throw the
    // set failure, then answer. The count comes first, so an ask that ends in cancellation or
    // failure still shows in `asks`.
    QCoro::Task<TaskDeviceAccess> requestAccess(CancelToken cancel) override
    {
        ++asks;
        cancel.throwIfCancelled();
        // Runs before the answer is given, so a test can let time pass while the question is open.
        if (onAsk)
            onAsk();
        if (failure)
            std::rethrow_exception(failure);
        // The answer also becomes the source's state, as on a real device: after a denied answer
        // access() says denied too. A test that wants to see the gate's own record at work has to
        // set `now` back to undetermined.
        if (answer)
            now = *answer;
        co_return answer.value_or(now);
    }

    TaskDeviceAccess now = TaskDeviceAccess::undetermined;
    // Left empty, an ask returns the current `now` and changes nothing.
    std::optional<TaskDeviceAccess> answer;
    std::exception_ptr failure;
    std::function<void()> onAsk;
    int asks = 0;
};

TaskToolOutcome doneOutcome(const QString &content)
{
    TaskToolOutcome outcome;
    outcome.content = content;
    return outcome;
}

// Hooks whose level check the test can turn to "never".
struct Hooks
{
    // Shared pointers, because live() copies them into its lambda: a flag turned by the test in
    // the middle of a call is seen by hooks already handed out, and the count comes back to the
    // test.
    std::shared_ptr<std::atomic<bool>> never = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> checks = std::make_shared<std::atomic<int>>(0);
    CancelSource stop;

    TaskToolLive live() const
    {
        TaskToolLive hooks = TaskToolLive::quiet();
        hooks.permitted = [never = never, checks = checks] {
            // Counted before the throw, so a check that refuses is counted as well.
            ++*checks;
            if (*never)
                throw TaskLevelRefusal();
        };
        hooks.cancel = stop.token();
        return hooks;
    }
};

class DeviceGate : public ::testing::Test
{
protected:
    // The gate reads time through ContinuousClock, which points at this fixture's clock while a
    // test runs. TearDown must take it out again, since the clock is a member and dies with the
    // fixture.
    void SetUp() override { ContinuousClock::install(&clock); }
    void TearDown() override { ContinuousClock::install(nullptr); }

    // Built anew from the fixture's current source and record at each call, so a test that
    // replaces `denials` sees the change only in doors made afterwards.
    TaskDeviceDoor door(const QString &name = QStringLiteral("contacts_search"), bool writes = false)
    {
        return TaskDeviceDoor{.name = name, .source = source, .denials = denials, .writes = writes};
    }

    // Opens the door with an inner run that gives `content`, or does `inner`.
    QCoro::Task<TaskToolOutcome> open(const TaskDeviceDoor &gate, TaskDeviceDoor::InnerRun inner = {})
    {
        if (!inner) {
            inner = [this](TaskArguments, TaskDeviceGrant grant) -> QCoro::Task<TaskToolOutcome> {
                ++innerRuns;
                lastGrant = grant;
                co_return doneOutcome(QStringLiteral("read"));
            };
        }
        // This is no coroutine itself but passes on the gate's task. Callers wrap it in run() or
        // failureOf() within the same expression, while a temporary door() is still alive.
        return gate.open(TaskArguments{}, hooks.live(), inner);
    }

    static TaskDeviceDoor::InnerRun throwing(std::exception_ptr error)
    {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine, so
        // the error arrives through the task as it would from a real read instead of leaving the
        // call directly.
        return [error](TaskArguments, TaskDeviceGrant) -> QCoro::Task<TaskToolOutcome> {
            std::rethrow_exception(error);
            co_return TaskToolOutcome{};
        };
    }

    ManualClock clock{ContinuousClock::Instant(100s)};
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    // Stands for the memory of one errand. Doors share it by pointer, and putting a new object
    // here is how a test starts another errand.
    std::shared_ptr<TaskDeviceDenials> denials = std::make_shared<TaskDeviceDenials>();
    Hooks hooks;
    // Only the default inner run of open() updates this count and lastGrant; a test that passes
    // its own inner run leaves both untouched.
    int innerRuns = 0;
    std::optional<TaskDeviceGrant> lastGrant;
};

TEST_F(DeviceGate, RefusalTextsAreOneLineOfJsonWithSpacesAfterColonsAndComma)
{
    EXPECT_EQ(TaskDeviceRefusal::text(TaskDeviceRefusal::deniedReason()), kDenied);
    EXPECT_EQ(TaskDeviceRefusal::text(TaskDeviceRefusal::notPresentReason()), kNotPresent);
    EXPECT_EQ(TaskDeviceRefusal::text(TaskDeviceRefusal::couldNotReadReason()), kCouldNotRead);
    // Quotes inside a reason must be escaped, or the reason would end the JSON string early.
    EXPECT_EQ(TaskDeviceRefusal::text(QStringLiteral("say \"hi\"")), QStringLiteral(R"({"refused": true, "reason": "say \"hi\""})"));
    const TaskToolOutcome &denied = TaskDeviceDoor::deniedOutcome();
    EXPECT_EQ(denied.content, kDenied);
    EXPECT_EQ(denied.status, TaskStepOutcome::failed);
    EXPECT_FALSE(denied.sent || denied.rowTitle || denied.resultLine || denied.interrupted || denied.creditsOut);
}

// A device that says denied refuses without a record, and a record refuses only while the device
// is undetermined. Granted or limited access wins over an earlier recorded refusal, so a person
// who allows access later is not held to the old answer.
TEST_F(DeviceGate, BeforeACardTheGateRefusesOnlyWhatWasRefused)
{
    const struct
    {
        TaskDeviceAccess access;
        bool recorded;
        bool refuses;
    } cases[] = {
        {TaskDeviceAccess::granted, true, false},      {TaskDeviceAccess::limited, true, false},
        {TaskDeviceAccess::denied, false, true},       {TaskDeviceAccess::undetermined, false, false},
        {TaskDeviceAccess::undetermined, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.access));
        source->now = c.access;
        // Each row needs its own record: the first row records contacts_search, and with a shared
        // record the undetermined row that expects no refusal would fail.
        denials = std::make_shared<TaskDeviceDenials>();
        if (c.recorded)
            denials->record(QStringLiteral("contacts_search"));
        const std::optional<QString> refusal = door().refusal();
        EXPECT_EQ(refusal.has_value(), c.refuses);
        if (refusal) {
            EXPECT_EQ(*refusal, kDenied);
        }
    }
}

// The denial comes back as a normal outcome, not as an exception, which is why run() is used here
// and not failureOf().
TEST_F(DeviceGate, ARefusalIsRememberedForTheErrandAndTheNextCallIsNotAsked)
{
    source->answer = TaskDeviceAccess::denied;
    const TaskToolOutcome first = run(open(door()));
    EXPECT_EQ(first, TaskDeviceDoor::deniedOutcome());
    EXPECT_TRUE(denials->contains(QStringLiteral("contacts_search")));
    EXPECT_EQ(innerRuns, 0);
    EXPECT_EQ(*hooks.checks, 1); // the level is checked before the refusal is reported

    // The device keeps saying undetermined: the record alone refuses, so the
    // runtime ends the next call before any card or question.
    source->now = TaskDeviceAccess::undetermined;
    EXPECT_EQ(door().refusal(), kDenied);
    // Still one: refusal() looks at the state and the record and never puts the question itself.
    EXPECT_EQ(source->asks, 1);

    // Another tool of the same source asks for itself; the two home tools share a door.
    EXPECT_FALSE(door(QStringLiteral("photos_search")).refusal());
    source->answer = TaskDeviceAccess::denied;
    run(open(door(QStringLiteral("home"))));
    source->now = TaskDeviceAccess::undetermined;
    // The record is keyed by the door's name alone. The refusal came through a reading door, yet
    // the writing door called home is closed by it too.
    EXPECT_EQ(door(QStringLiteral("home"), true).refusal(), kDenied);

    // A new errand starts with nothing refused.
    denials = std::make_shared<TaskDeviceDenials>();
    // The source is still undetermined here, so the empty record alone makes the difference.
    EXPECT_FALSE(door().refusal());
}

// An undetermined answer ends the call with a thrown TaskToolRefusal and writes no record. Were it
// recorded, one missed question would close the tool for the whole errand.
TEST_F(DeviceGate, NoAnswerFromThePersonIsNotARefusal)
{
    source->answer = TaskDeviceAccess::undetermined;
    const std::exception_ptr error = failureOf(open(door()));
    ASSERT_TRUE(errorAs<TaskToolRefusal>(error)) << OruTest::whatOf(error);
    EXPECT_EQ(errorAs<TaskToolRefusal>(error)->content(), kNotPresent);
    EXPECT_FALSE(denials->contains(QStringLiteral("contacts_search")));
    EXPECT_FALSE(door().refusal());
    // A later call asks again.
    source->answer = TaskDeviceAccess::granted;
    EXPECT_EQ(run(open(door())).content, QStringLiteral("read"));
    EXPECT_EQ(source->asks, 2);
}

// The start is taken before the question is put. The clock stands at 100 s, the answer moves it to
// 114 s, and the grant still says 100 s, so the inner run can tell that 14 s went by while the
// person decided.
TEST_F(DeviceGate, TheGrantCarriesTheAccessAndWhenTheCallBeganBeforeTheQuestion)
{
    source->answer = TaskDeviceAccess::limited;
    const ContinuousClock::Instant before = clock.now();
    // The person takes 14 seconds to answer.
    source->onAsk = [this] { clock.advance(14s); };
    run(open(door()));
    ASSERT_TRUE(lastGrant);
    EXPECT_EQ(lastGrant->access, TaskDeviceAccess::limited);
    EXPECT_EQ(lastGrant->began, before);
    EXPECT_EQ(clock.now() - lastGrant->began, 14s);
}

// The exception's own message may hold paths or other details of the machine, so the gate replaces
// it with the fixed could-not-read text. A failed read says nothing about permission and is not
// recorded as a denial.
TEST_F(DeviceGate, ALibraryFailureReachesTheModelOnlyAsTheFixedText)
{
    source->now = TaskDeviceAccess::granted;
    const std::exception_ptr error =
        failureOf(open(door(), throwing(std::make_exception_ptr(std::runtime_error("dbus: secret path /home/x")))));
    ASSERT_TRUE(errorAs<TaskToolRefusal>(error));
    EXPECT_EQ(errorAs<TaskToolRefusal>(error)->content(), kCouldNotRead);
    EXPECT_FALSE(denials->contains(QStringLiteral("contacts_search")));
}

// TaskToolError and TaskToolRefusal already carry words meant for the model and go through as they
// are. TaskDeviceDenied is different: the gate records it and turns it into the same outcome as a
// refused question.
TEST_F(DeviceGate, OwnErrorsPassUnchangedAndAMidReadDenialIsRecorded)
{
    source->now = TaskDeviceAccess::granted;
    const std::exception_ptr toolError = failureOf(open(door(), throwing(std::make_exception_ptr(TaskToolError(QStringLiteral("Missing required field: query."))))));
    ASSERT_TRUE(errorAs<TaskToolError>(toolError));
    const std::exception_ptr refusal =
        failureOf(open(door(), throwing(std::make_exception_ptr(TaskDeviceRefusal::make(QStringLiteral("own reason"))))));
    ASSERT_TRUE(errorAs<TaskToolRefusal>(refusal));
    EXPECT_EQ(errorAs<TaskToolRefusal>(refusal)->content(), TaskDeviceRefusal::text(QStringLiteral("own reason")));

    // The source still says granted, so only the inner run's error can tell the gate that access
    // is gone.
    const TaskToolOutcome denied = run(open(door(), throwing(std::make_exception_ptr(TaskDeviceDenied()))));
    EXPECT_EQ(denied, TaskDeviceDoor::deniedOutcome());
    EXPECT_TRUE(denials->contains(QStringLiteral("contacts_search")));
}

// The level is checked again after the inner run. A read's result can still be withheld at that
// point, but a change has already been made, and hiding it would tell the model that nothing
// happened.
TEST_F(DeviceGate, TurningTheToolToNeverDropsAReadButKeepsAChange)
{
    source->now = TaskDeviceAccess::granted;
    // Turns the level from inside the run, so the check before it passes and only the later one
    // can refuse.
    auto turnsNever = [this](TaskArguments, TaskDeviceGrant) -> QCoro::Task<TaskToolOutcome> {
        *hooks.never = true;
        co_return doneOutcome(QStringLiteral("done"));
    };
    EXPECT_TRUE(errorAs<TaskLevelRefusal>(failureOf(open(door(), turnsNever))));

    *hooks.never = false;
    // The name plays no part in keeping the result; `writes` set to true does.
    const TaskToolOutcome kept = run(open(door(QStringLiteral("alarm_create"), true), turnsNever));
    EXPECT_EQ(kept.content, QStringLiteral("done"));

    // A failure is reported as the level refusal when the level turned meanwhile.
    *hooks.never = false;
    auto failsAfterTurn = [this](TaskArguments, TaskDeviceGrant) -> QCoro::Task<TaskToolOutcome> {
        *hooks.never = true;
        throw TaskToolError(QStringLiteral("no"));
        co_return TaskToolOutcome{};
    };
    EXPECT_TRUE(errorAs<TaskLevelRefusal>(failureOf(open(door(), failsAfterTurn))));
}

// An error from the question does not skip the level check: it runs once, and then the question's
// own refusal goes on to the caller. With the level at never, the level refusal takes its place.
TEST_F(DeviceGate, AFailingQuestionEndsTheCallAfterTheLevelCheck)
{
    source->failure = std::make_exception_ptr(TaskDeviceRefusal::make(TaskDeviceRefusal::notPresentReason()));
    const std::exception_ptr error = failureOf(open(door()));
    ASSERT_TRUE(errorAs<TaskToolRefusal>(error));
    EXPECT_EQ(*hooks.checks, 1);
    EXPECT_FALSE(denials->contains(QStringLiteral("contacts_search")));

    *hooks.never = true;
    EXPECT_TRUE(errorAs<TaskLevelRefusal>(failureOf(open(door()))));
}

// Access is already granted, so no question is put and the fake's own cancel check plays no part.
// The gate itself must see the stopped token and turn the runtime_error into Cancelled, and it
// does so before the level check, hence zero checks.
TEST_F(DeviceGate, AStoppedErrandEndsWithCancellationNotARefusal)
{
    source->now = TaskDeviceAccess::granted;
    hooks.stop.cancel();
    const std::exception_ptr error =
        failureOf(open(door(), throwing(std::make_exception_ptr(std::runtime_error("interrupted")))));
    EXPECT_TRUE(errorAs<Cancelled>(error)) << OruTest::whatOf(error);
    EXPECT_EQ(*hooks.checks, 0);
}

// The door fills in unavailable, validate, stream and run, and leaves preview, runAllowed and asks
// empty. The inner run is never called here; only the wiring is looked at.
TEST_F(DeviceGate, TheToolOfADoorUsesItsRefusalAndValidation)
{
    source->now = TaskDeviceAccess::denied;
    bool validated = false;
    const TaskTool tool = door().tool([](TaskArguments, TaskDeviceGrant) -> QCoro::Task<TaskToolOutcome> {
        co_return TaskToolOutcome{};
    }, [&validated](const TaskArguments &) { validated = true; });
    ASSERT_TRUE(tool.unavailable && tool.validate && tool.stream && tool.run);
    EXPECT_EQ(tool.unavailable(), kDenied);
    tool.validate(TaskArguments{});
    EXPECT_TRUE(validated);
    EXPECT_FALSE(tool.preview || tool.runAllowed || tool.asks);
}

// ---------------------------------------------------------------- the app's consent

TaskDeviceConsent::States contactsLikeStates()
{
    return TaskDeviceConsent::States{.key = QStringLiteral("oru-test-access"),
                                     .undetermined = {QStringLiteral("notDetermined")},
                                     .granted = {QStringLiteral("authorized")},
                                     .denied = {QStringLiteral("restricted"), QStringLiteral("denied")},
                                     .grantedAnswer = QStringLiteral("authorized"),
                                     .deniedAnswer = QStringLiteral("denied")};
}

// Only a missing key or a listed undetermined word leaves the question open. Matching is exact, so
// AUTHORIZED in capitals is not authorized, and a number or a boolean is denied as well: a damaged
// value can never open access.
TEST(DeviceConsent, UnknownStatesAreDeniedNeverGranted)
{
    MemoryUserDefaults defaults;
    const TaskDeviceConsent consent(contactsLikeStates(), &defaults);
    EXPECT_EQ(consent.access(), TaskDeviceAccess::undetermined);
    const struct
    {
        DefaultsValue stored;
        TaskDeviceAccess access;
    } cases[] = {
        {QStringLiteral("notDetermined"), TaskDeviceAccess::undetermined},
        {QStringLiteral("restricted"), TaskDeviceAccess::denied},
        {QStringLiteral("denied"), TaskDeviceAccess::denied},
        {QStringLiteral("authorized"), TaskDeviceAccess::granted},
        {QStringLiteral("authorizedForever"), TaskDeviceAccess::denied},
        {QStringLiteral("AUTHORIZED"), TaskDeviceAccess::denied},
        {QString(), TaskDeviceAccess::denied},
        {DefaultsValue(qint64(3)), TaskDeviceAccess::denied},
        {DefaultsValue(true), TaskDeviceAccess::denied},
    };
    for (const auto &c : cases) {
        // The consent object is made once before the loop, so it has to read the stored value
        // afresh at each access() call.
        defaults.set(QStringLiteral("oru-test-access"), c.stored);
        EXPECT_EQ(consent.access(), c.access);
    }
}

struct Question
{
    int asked = 0;
    // The question stays open until the test fulfils this box: true or false is the person's
    // answer, nullopt means the question went away without one.
    std::shared_ptr<OnceBox<std::optional<bool>>> reply = std::make_shared<OnceBox<std::optional<bool>>>();

    TaskDeviceConsent::Ask ask()
    {
        // Captures `this`, so a Question has to outlive the consent that holds its ask(); the
        // tests declare it first for that reason.
        return [this]() -> QCoro::Task<std::optional<bool>> {
            ++asked;
            co_return co_await *reply;
        };
    }
};

// All three requests wait on one question. Cancelling the second ends only that caller's wait; the
// question stays up and its answer still reaches the first and the third.
TEST(DeviceConsent, CallersAskingTogetherShareOneQuestionAndACancelledOneLeavesAlone)
{
    MemoryUserDefaults defaults;
    Question question;
    TaskDeviceConsent consent(contactsLikeStates(), &defaults, question.ask());
    CancelSource leaving;
    auto first = OruTest::start(consent.request({}));
    auto second = OruTest::start(consent.request(leaving.token()));
    auto third = OruTest::start(consent.request({}));
    OruTest::drainEvents();
    EXPECT_EQ(question.asked, 1);
    leaving.cancel();
    ASSERT_TRUE(OruTest::spinUntil([&] { return second->done; }));
    EXPECT_TRUE(errorAs<Cancelled>(second->error));
    EXPECT_FALSE(first->done || third->done);

    question.reply->fulfil(true);
    ASSERT_TRUE(OruTest::spinUntil([&] { return first->done && third->done; }));
    EXPECT_EQ(first->value, TaskDeviceAccess::granted);
    EXPECT_EQ(third->value, TaskDeviceAccess::granted);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("oru-test-access")), QStringLiteral("authorized"));
    // Decided now: nobody is asked again.
    EXPECT_EQ(run(consent.request({})), TaskDeviceAccess::granted);
    EXPECT_EQ(question.asked, 1);
}

TEST(DeviceConsent, NoAnswerLeavesItOpenAndARefusalIsStored)
{
    MemoryUserDefaults defaults;
    Question dismissed;
    TaskDeviceConsent consent(contactsLikeStates(), &defaults, dismissed.ask());
    // Fulfilled before the request, so the awaiting coroutine finds its answer ready and run()
    // does not hang.
    dismissed.reply->fulfil(std::nullopt);
    EXPECT_EQ(run(consent.request({})), TaskDeviceAccess::undetermined);
    // Nothing may be written for a dismissed question, or a later request would take it as
    // decided. The second consent below relies on this, since it uses the same defaults and must
    // still ask.
    EXPECT_FALSE(defaults.contains(QStringLiteral("oru-test-access")));

    Question refused;
    TaskDeviceConsent refusing(contactsLikeStates(), &defaults, refused.ask());
    refused.reply->fulfil(false);
    EXPECT_EQ(run(refusing.request({})), TaskDeviceAccess::denied);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("oru-test-access")), QStringLiteral("denied"));

    // Nobody to ask: undetermined stays so, without a question.
    defaults.remove(QStringLiteral("oru-test-access"));
    // Without the remove above, the denied word stored by the previous consent would be read here
    // instead of the missing one.
    TaskDeviceConsent nobody(contactsLikeStates(), &defaults);
    EXPECT_EQ(run(nobody.request({})), TaskDeviceAccess::undetermined);
}

} // namespace

}  // namespace DeviceGateTests
