/*
 * Exercises three mechanisms: activities held by id while work is in flight, a hub that parks
 * coroutines until the network is back, and a watchdog that cuts a stream gone silent. Test
 * doubles stand in for the network path, system wake, activities and time, so a change comes when
 * the test makes it. Effects that pass through the main thread's event loop need drainEvents or
 * spinUntil before they are checked, while releasing a hold or cancelling a wait on the main
 * thread takes effect inside the call.
 */
#include "oru/Client/ContinuityHub.h"
#include "oru/Client/StreamSilenceClock.h"
#include "oru/Client/TurnContinuity.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/NetworkPath.h"
#include "oru/Platform/ProcessActivity.h"
#include "oru/Platform/SleepWake.h"

#include "support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <thread>

namespace ContinuityTests {

using namespace std::chrono_literals;

namespace {

using OruTest::drainEvents;
using OruTest::spinUntil;

// Installs a recording activity holder for one test.
struct RecordedActivities
{
    RecordingProcessActivity recorder;
    RecordedActivities() { ProcessActivity::install(&recorder); }
    // The destructor body runs before the recorder member is destroyed, so the installed pointer
    // is taken back while it is still valid.
    ~RecordedActivities() { ProcessActivity::install(nullptr); }
};

// Callers start this without awaiting it: the coroutine runs at once up to its first suspension
// and goes on by itself after the returned task is dropped. The flag is set however the wait ends,
// by a wake or by cancellation, so it must live until then.
QCoro::Task<void> waitInto(ContinuityHub *hub, bool *returned, CancelToken token = {})
{
    co_await hub->waitUntilReachable(token);
    *returned = true;
}

} // namespace

// ---------------------------------------------------------------------------
// TurnContinuity

TEST(TurnContinuityTests, OneActivityPerIdUntilReleased)
{
    RecordedActivities activities;
    TurnContinuity holder;
    const QUuid answer = QUuid::createUuid();
    const QUuid step = QUuid::createUuid();

    holder.hold(answer, TurnContinuity::kAnswerInFlight);
    // A second hold under the same id begins no new activity, and the single release below ends
    // it: holds are not counted.
    holder.hold(answer, TurnContinuity::kAnswerInFlight);
    EXPECT_EQ(activities.recorder.beganCount(), 1);
    holder.hold(step, TurnContinuity::kTaskStepInFlight);
    EXPECT_EQ(activities.recorder.activeReasons(),
              (QStringList{QStringLiteral("O.ru answer in flight"), QStringLiteral("O.ru task step in flight")}));

    holder.release(answer);
    EXPECT_FALSE(holder.isHeld(answer));
    EXPECT_EQ(activities.recorder.activeReasons(), QStringList{QStringLiteral("O.ru task step in flight")});
    holder.release(answer); // not held: nothing happens
    EXPECT_EQ(activities.recorder.activeCount(), 1);
    holder.release(step);
    EXPECT_EQ(activities.recorder.activeCount(), 0);
    EXPECT_EQ(holder.heldCount(), 0);
}

TEST(TurnContinuityTests, TurnHoldReleasesOnTheMainThreadWhereverItEnds)
{
    RecordedActivities activities;
    {
        TurnHold hold(TurnContinuity::kAnswerInFlight);
        EXPECT_TRUE(TurnContinuity::shared().isHeld(hold.id()));
        EXPECT_EQ(activities.recorder.activeCount(), 1);
    }
    EXPECT_EQ(activities.recorder.activeCount(), 0);

    auto hold = std::make_unique<TurnHold>(TurnContinuity::kTaskStepInFlight);
    // Read now, because the move below leaves the pointer empty.
    const QUuid id = hold->id();
    // The lambda owns the hold, so reset() runs its destructor on the worker thread; mutable lets
    // it change the captured pointer.
    std::thread worker([h = std::move(hold)]() mutable { h.reset(); });
    worker.join();
    EXPECT_TRUE(TurnContinuity::shared().isHeld(id)) << "released through the main thread's event loop";
    ASSERT_TRUE(spinUntil([&] { return !TurnContinuity::shared().isHeld(id); }));
    EXPECT_EQ(activities.recorder.activeCount(), 0);
    EXPECT_EQ(activities.recorder.beganCount(), 2);
}

// ---------------------------------------------------------------------------
// ContinuityHub

TEST(ContinuityHubTests, WaitReturnsAtOnceWhileOnlineAndAfterThePathComesBack)
{
    TestNetworkPath path(true);
    ContinuityHub hub;
    hub.start(path);
    drainEvents();

    bool returned = false;
    // The flag is checked with no event loop run in between, so the coroutine has to finish inside
    // this call.
    waitInto(&hub, &returned);
    EXPECT_TRUE(returned) << "online: no wait";

    path.setOnline(false);
    drainEvents();
    ASSERT_FALSE(hub.isOnline());
    returned = false;
    waitInto(&hub, &returned);
    drainEvents();
    EXPECT_FALSE(returned);
    EXPECT_EQ(hub.waiterCount(), 1);

    path.setOnline(true);
    ASSERT_TRUE(spinUntil([&] { return returned; }));
    // One, not two: the path's first report matched the hub's online start state and was no wake.
    EXPECT_EQ(hub.wakeGeneration(), 1);
    EXPECT_EQ(hub.waiterCount(), 0);
}

TEST(ContinuityHubTests, CancelledWaitersReturnPromptlyAndLeaveTheTable)
{
    ContinuityHub hub;
    hub.setOnline(false);

    CancelSource early;
    // Cancelled before the wait begins: the wait returns inside the call although the hub is
    // offline, and no waiter stays behind.
    early.cancel();
    bool returnedEarly = false;
    waitInto(&hub, &returnedEarly, early.token());
    EXPECT_TRUE(returnedEarly);
    EXPECT_EQ(hub.waiterCount(), 0);

    CancelSource onMain;
    bool returnedMain = false;
    waitInto(&hub, &returnedMain, onMain.token());
    CancelSource offThread;
    bool returnedOff = false;
    waitInto(&hub, &returnedOff, offThread.token());
    EXPECT_EQ(hub.waiterCount(), 2);

    // On the main thread the waiter resumes inside cancel(), so its flag is checked without
    // spinning.
    onMain.cancel();
    EXPECT_TRUE(returnedMain);
    // The copied source still cancels the waiter that holds the original's token. Coming from
    // another thread, the resumption may arrive later, hence the spin.
    std::thread([offThread]() mutable { offThread.cancel(); }).join();
    ASSERT_TRUE(spinUntil([&] { return returnedOff; }));
    EXPECT_EQ(hub.waiterCount(), 0);
    EXPECT_EQ(hub.wakeGeneration(), 0) << "cancellation is no wake";
}

TEST(ContinuityHubTests, OnlineChangesBumpRevisionsAndOnlyTheReturnWakes)
{
    ContinuityHub hub;
    int bumps = 0;
    int resumedAnswers = 0;
    const auto bumper = hub.addRevisionBumper([&] { ++bumps; });
    hub.setResumeDroppedAnswers([&] { ++resumedAnswers; });

    hub.setOnline(true); // repeat of the start state
    EXPECT_EQ(bumps, 0);
    EXPECT_EQ(hub.wakeGeneration(), 0);

    hub.setOnline(false);
    // Repeating the state is no change, so the two calls give one bump.
    hub.setOnline(false);
    EXPECT_EQ(bumps, 1);
    EXPECT_EQ(hub.wakeGeneration(), 0);
    EXPECT_EQ(resumedAnswers, 0);

    // A revision bump marks a change in either direction; the wake and the resumed answers belong
    // to the return alone.
    hub.setOnline(true);
    EXPECT_EQ(bumps, 2);
    EXPECT_EQ(hub.wakeGeneration(), 1);
    EXPECT_EQ(resumedAnswers, 1);

    hub.removeRevisionBumper(bumper);
    hub.setOnline(false);
    EXPECT_EQ(bumps, 2);
}

TEST(ContinuityHubTests, ActivationAndSystemWakeWakeOnlyWhileOnline)
{
    struct Case
    {
        const char *name;
        bool online;
        bool runnersReady;
        bool wakeBySleepWake; // else by activation
        int generation;
        int resumedAnswers;
        int resumedRunners;
    };
    // Offline, neither trigger has an effect. Online, both raise the generation and resume
    // answers, while the runners also need the readiness callback to return true, as the last row
    // shows.
    const Case cases[] = {
        {"activation offline", false, true, false, 0, 0, 0},
        {"system wake offline", false, true, true, 0, 0, 0},
        {"activation online", true, true, false, 1, 1, 1},
        {"system wake online", true, true, true, 1, 1, 1},
        {"system wake online, launch services parked", true, false, true, 1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool returned = false; // outlives the hub, which resumes its waiters when destroyed
        ContinuityHub hub;
        TestSleepWake sleepWake;
        hub.observeWakeAndActivation(sleepWake);
        hub.setOnline(c.online);
        // Taken after the online state is set, so the difference counts just the wake under test.
        const int generationBefore = hub.wakeGeneration();
        int answers = 0;
        int runners = 0;
        hub.setResumeDroppedAnswers([&] { ++answers; });
        hub.setErrandRunnerResume([&] { return c.runnersReady; }, [&] { ++runners; });
        // A wait started online would return at once and set the flag, so only the offline rows
        // park one. There the flag must stay false, because neither trigger brings the network
        // back.
        if (!c.online)
            waitInto(&hub, &returned);

        if (c.wakeBySleepWake)
            sleepWake.simulateWake();
        else
            hub.applicationBecameActive();
        drainEvents();
        EXPECT_EQ(hub.wakeGeneration() - generationBefore, c.generation);
        EXPECT_EQ(answers, c.resumedAnswers);
        EXPECT_EQ(runners, c.resumedRunners);
        EXPECT_EQ(returned, false);
    }
}

TEST(ContinuityHubTests, StartFollowsThePathOnceAndReportsItsStateAtTheStart)
{
    // A hub starts out online, so the path's first report, offline, is a change and accounts for
    // the first bump.
    TestNetworkPath path(false);
    ContinuityHub hub;
    int bumps = 0;
    hub.addRevisionBumper([&] { ++bumps; });
    hub.start(path);
    hub.start(path);
    EXPECT_TRUE(hub.isMonitoring());
    drainEvents();
    EXPECT_FALSE(hub.isOnline()) << "the path's state at the start is reported";
    EXPECT_EQ(bumps, 1);

    path.setOnline(true);
    drainEvents();
    EXPECT_TRUE(hub.isOnline());
    EXPECT_EQ(bumps, 2) << "one handler: one bump per change";
    EXPECT_EQ(hub.wakeGeneration(), 1);
}

TEST(ContinuityHubTests, SharedHubPublishesItsStateProcessWide)
{
    // The process-wide copy outlives this test, so the shared hub is reinstalled before and after;
    // a fresh one reads as online.
    ContinuityHub::reinstall();
    EXPECT_TRUE(ContinuityHub::onlineNow());
    ContinuityHub separate;
    separate.setOnline(false);
    EXPECT_TRUE(ContinuityHub::onlineNow()) << "only the shared hub writes the copy";

    ContinuityHub::shared().setOnline(false);
    EXPECT_FALSE(ContinuityHub::onlineNow());
    // Starts as the opposite of the expected value, so the check fails unless the thread really
    // wrote its reading.
    bool seenOffThread = true;
    std::thread([&] { seenOffThread = ContinuityHub::onlineNow(); }).join();
    EXPECT_FALSE(seenOffThread);
    ContinuityHub::shared().setOnline(true);
    EXPECT_TRUE(ContinuityHub::onlineNow());
    ContinuityHub::reinstall();
}

// ---------------------------------------------------------------------------
// StreamSilenceClock and the watchdog

TEST(StreamSilenceClockTests, SilenceCountsFromTheLastTouchOnTheGivenClock)
{
    // Starting away from zero tells a clock reading from an elapsed time: last() gives 1000 + 12 =
    // 1012 s, and silence() afterwards 1015 - 1012 = 3 s.
    ManualClock clock(1000s);
    StreamSilenceClock silence(clock);
    EXPECT_EQ(silence.silence(), 0ns);
    clock.advance(12s);
    EXPECT_EQ(silence.silence(), 12s);
    silence.touch();
    EXPECT_EQ(silence.last(), 1012s);
    clock.advance(3s);
    EXPECT_EQ(silence.silence(), 3s);
}

TEST(StreamSilenceClockTests, WatchdogCutsAfter45SecondsOfSilenceAtItsNextCheck)
{
    struct Case
    {
        const char *name;
        std::set<int> touches; // seconds at which a line arrives (after that second's check)
        std::optional<int> cutAt;
    };
    // The cuts fall on checks 5 s apart: after a line at 32 the 45 s are full at 77, between two
    // checks, so the cut waits for 80. In the 44 s row the check at 220 still sees 220 - 176 = 44
    // s, one short of the limit.
    const Case cases[] = {
        {"silent from the opening: exactly 45 s counts", {}, 45},
        {"a line at 30 s", {30}, 75},
        {"a line at 32 s: 43 s silent at 75, cut at 80", {32}, 80},
        {"a line every 30 s is never cut", {30, 60, 90, 120, 150, 180, 210, 240, 270}, std::nullopt},
        {"a line every 44 s is never cut", {44, 88, 132, 176, 220, 264}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        auto silence = std::make_shared<StreamSilenceClock>(clock);
        CancelSource stop;
        std::optional<int> cutAt;
        int second = 0;
        int cuts = 0;
        runSilenceWatchdog(silence, stop.token(), [&] { ++cuts; cutAt = second; }, clock);
        // advance() runs the watchdog's due check inside the call, so the callback reads the
        // current second. The loop ends after the first cut or after 300, when the rows without a
        // cut are at most 300 - 264 = 36 s silent.
        for (second = 1; second <= 300 && !cutAt; ++second) {
            clock.advance(1s);
            if (c.touches.count(second))
                silence->touch();
        }
        EXPECT_EQ(cutAt, c.cutAt);
        EXPECT_LE(cuts, 1);
        if (cutAt) {
            EXPECT_EQ(clock.pendingSleepers(), 0) << "the watchdog stops after the cut";
        }
        // In the rows without a cut the watchdog is still asleep on this round's clock, so it has
        // to end before that clock is destroyed.
        stop.cancel();
        EXPECT_EQ(clock.pendingSleepers(), 0);
    }
}

TEST(StreamSilenceClockTests, CancelledWatchdogStopsWithoutCutting)
{
    ManualClock clock;
    auto silence = std::make_shared<StreamSilenceClock>(clock);
    CancelSource stop;
    bool cut = false;
    runSilenceWatchdog(silence, stop.token(), [&] { cut = true; }, clock);
    clock.advance(20s);
    // At 20 s the limit is not reached, so the watchdog has gone back to sleep until its next
    // check.
    EXPECT_EQ(clock.pendingSleepers(), 1);
    stop.cancel();
    EXPECT_EQ(clock.pendingSleepers(), 0) << "a waiting watchdog wakes at once and stops";
    // Brings the silence to 80 s, well past the limit, so a watchdog still running would have cut
    // by now.
    clock.advance(60s);
    EXPECT_FALSE(cut);
}

}  // namespace ContinuityTests
