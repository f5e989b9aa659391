/*
 * Tests sleeping on a clock that is moved by hand and on the real one. Small coroutines start at
 * once, suspend in a sleep and note how it ended in a Log or Outcome. advance() on a ManualClock
 * resumes sleepers of the calling thread before it returns, while those of another thread resume
 * through that thread's event loop. The coroutines write through raw pointers, so a record must
 * outlive any sleep still pending, including one that ends because its clock is destroyed.
 */
#include "oru/Platform/ContinuousClock.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include "support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace ContinuousClockTests {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

using OruTest::spinUntil;

struct Resumption
{
    int id;
    // The time that the clock showed on waking, not the deadline asked for, so the tests can
    // compare the two.
    ContinuousClock::Instant at;
    QThread *thread;
};

struct Log
{
    std::vector<Resumption> resumed;
    int cancelled = 0;
};

// Notes a sleep either in resumed or in cancelled, since a throw skips the push. With the default
// token only the end of the clock can cut the sleep short.
QCoro::Task<void> sleeper(ContinuousClock *clock, nanoseconds d, int id, Log *log, CancelToken token = {})
{
    try {
        co_await clock->sleep(d, token);
        log->resumed.push_back({id, clock->now(), QThread::currentThread()});
    } catch (const Cancelled &) {
        ++log->cancelled;
    }
}

// Sleeps `every` until cancelled, recording each wake-up.
QCoro::Task<void> ticker(ContinuousClock *clock, nanoseconds every, Log *log, CancelToken token)
{
    try {
        // Has no end condition: the Cancelled thrown by sleep() is the only way out. A new sleep
        // counts from the time of waking, so on a manual clock the deadlines stay exact multiples
        // of the interval.
        for (int i = 0;; ++i) {
            co_await clock->sleep(every, token);
            log->resumed.push_back({i, clock->now(), QThread::currentThread()});
        }
    } catch (const Cancelled &) {
        ++log->cancelled;
    }
}

std::vector<int> ids(const Log &log)
{
    std::vector<int> out;
    for (const auto &r : log.resumed)
        out.push_back(r.id);
    return out;
}

} // namespace

TEST(ContinuousClockTests, ManualClockResumesSleepersInDeadlineOrderOnlyPastTheirDeadlines)
{
    // Starts at 100 s rather than 0 to show that lengths count from now(): the 1 s sleeper is due
    // at 101 s.
    ManualClock clock(100s);
    Log log;
    // id: sleep length. Two sleepers share the 2 s deadline: they resume in
    // the order they began.
    sleeper(&clock, 3s, 3, &log);
    sleeper(&clock, 1s, 1, &log);
    sleeper(&clock, 2s, 20, &log);
    sleeper(&clock, 2s, 21, &log);
    EXPECT_EQ(clock.pendingSleepers(), 4);
    EXPECT_EQ(clock.nextDeadline(), std::optional<ContinuousClock::Instant>(101s));

    struct Step
    {
        nanoseconds advance;
        std::vector<int> resumedSoFar;
        int pending;
    };
    // The steps stop on both sides of the deadlines. At 100.999 s nobody wakes, at 101 s sleeper 1
    // does; 1 ns before 102 s nothing changes, and at 102 s both 20 and 21 wake. The jump to 112 s
    // wakes sleeper 3, and the last step finds nobody left.
    const std::vector<Step> steps = {
        {999ms, {}, 4},
        {1ms, {1}, 3},
        {999'999'999ns, {1}, 3},
        {1ns, {1, 20, 21}, 1},
        {10s, {1, 20, 21, 3}, 0},
        {10s, {1, 20, 21, 3}, 0},
    };
    for (const auto &step : steps) {
        clock.advance(step.advance);
        EXPECT_EQ(ids(log), step.resumedSoFar);
        EXPECT_EQ(clock.pendingSleepers(), step.pending);
    }
    // Each sleeper saw now() at its own deadline, on this thread.
    const std::vector<ContinuousClock::Instant> expectedAt = {101s, 102s, 102s, 103s};
    ASSERT_EQ(log.resumed.size(), expectedAt.size());
    for (size_t i = 0; i < expectedAt.size(); ++i) {
        // Sleeper 3 woke during the jump from 102 s to 112 s and yet saw 103 s: advance() stops
        // the time at a deadline before it resumes the sleeper.
        EXPECT_EQ(log.resumed[i].at, expectedAt[i]);
        EXPECT_EQ(log.resumed[i].thread, QThread::currentThread());
    }
    EXPECT_EQ(clock.now(), 100s + 999ms + 1ms + 999'999'999ns + 1ns + 20s);
}

TEST(ContinuousClockTests, OneAdvanceDrivesARepeatingSleeperThroughEveryDeadlineInTheSpan)
{
    ManualClock clock;
    Log log;
    CancelSource stop;
    ticker(&clock, 5s, &log, stop.token());
    // Wakes at 5, 10 and so on up to 40 s, which makes 8. The sleeps begun during the advance
    // count as well, and the next one is due at 45 s.
    clock.advance(44s);
    EXPECT_EQ(log.resumed.size(), 8u);
    clock.advance(1s);
    ASSERT_EQ(log.resumed.size(), 9u);
    for (size_t i = 0; i < log.resumed.size(); ++i)
        EXPECT_EQ(log.resumed[i].at, 5s * (i + 1));
    // After waking at 45 s the ticker is already asleep again, until 50 s.
    EXPECT_EQ(clock.pendingSleepers(), 1);
    stop.cancel();
    EXPECT_EQ(log.cancelled, 1);
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST(ContinuousClockTests, CancellationEndsASleepWithCancelledExactlyOnce)
{
    enum class When { Before, During, DuringFromOtherThread };
    for (When when : {When::Before, When::During, When::DuringFromOtherThread}) {
        SCOPED_TRACE(static_cast<int>(when));
        ManualClock clock;
        Log log;
        CancelSource source;
        if (when == When::Before)
            source.cancel();
        sleeper(&clock, 10s, 1, &log, source.token());
        if (when == When::During) {
            EXPECT_EQ(clock.pendingSleepers(), 1);
            source.cancel();
        } else if (when == When::DuringFromOtherThread) {
            // The thread cancels through its own copy of the source, which shares its state with
            // the original. After the join the cancellation has happened, but the sleeper has not
            // resumed yet.
            std::thread([source]() mutable { source.cancel(); }).join();
            // Resumed through this thread's event loop, not on the other one.
            EXPECT_EQ(log.cancelled, 0);
            spinUntil([&] { return log.cancelled > 0; });
        }
        EXPECT_EQ(log.cancelled, 1);
        EXPECT_EQ(clock.pendingSleepers(), 0);
        // Passes the old 10 s deadline and cancels again; neither may end the sleep a second time.
        clock.advance(1min);
        source.cancel();
        QCoreApplication::processEvents();
        EXPECT_EQ(log.cancelled, 1);
        EXPECT_TRUE(log.resumed.empty());
    }
}

namespace {

// What a sleep that tells its cancellation came to.
struct Outcome
{
    // Empty while the sleep lasts or when it threw, true when it ran its full length, false when
    // it was cancelled.
    std::optional<bool> slept;
    int threw = 0;
    ContinuousClock::Instant at{};
};

// A cancelled token arrives here as a false result, so a count in threw means that the sleep ended
// by exception all the same.
QCoro::Task<void> quietSleeper(ContinuousClock *clock, nanoseconds d, Outcome *outcome, CancelToken token)
{
    try {
        outcome->slept = co_await clock->sleepUnlessCancelled(d, token);
        outcome->at = clock->now();
    } catch (const Cancelled &) {
        ++outcome->threw;
    }
}

} // namespace

TEST(ContinuousClockTests, SleepUnlessCancelledTellsACancellationWithoutThrowing)
{
    enum class When { Never, Before, During, DuringFromOtherThread, AfterTheDeadline };
    for (When when : {When::Never, When::Before, When::During, When::DuringFromOtherThread, When::AfterTheDeadline}) {
        SCOPED_TRACE(static_cast<int>(when));
        ManualClock clock;
        Outcome outcome;
        CancelSource source;
        if (when == When::Before)
            source.cancel();
        quietSleeper(&clock, 10s, &outcome, source.token());
        if (when == When::During) {
            clock.advance(9s);
            EXPECT_EQ(clock.pendingSleepers(), 1);
            source.cancel();
        } else if (when == When::DuringFromOtherThread) {
            std::thread([source]() mutable { source.cancel(); }).join();
            // Resumed through this thread's event loop, not on the other one.
            EXPECT_FALSE(outcome.slept.has_value());
            spinUntil([&] { return outcome.slept.has_value(); });
        }
        // Carries the uncancelled sleeps past 10 s. For those already cancelled it checks that the
        // old deadline no longer does anything.
        clock.advance(1min);
        if (when == When::AfterTheDeadline)
            source.cancel();
        QCoreApplication::processEvents();
        ASSERT_TRUE(outcome.slept.has_value());
        // The During case cancels at 9 s. Before and DuringFromOtherThread cancel while the clock
        // still stands at 0 s, which gives the times expected below.
        const bool cancelledFirst = when != When::Never && when != When::AfterTheDeadline;
        EXPECT_EQ(*outcome.slept, !cancelledFirst);
        EXPECT_EQ(outcome.threw, 0);
        // A cancelled sleep ends when cancelled, not at its deadline.
        EXPECT_EQ(outcome.at, cancelledFirst ? (when == When::During ? 9s : 0s) : 10s);
        EXPECT_EQ(clock.pendingSleepers(), 0);
    }
}

TEST(ContinuousClockTests, SleepUnlessCancelledOfNoLengthReturnsAtOnceAndAClockEndingUnderItStillThrows)
{
    {
        // Starts at 5 s so that the absolute deadline of 2 s below is already past; such a sleep
        // returns true without waiting.
        ManualClock clock(5s);
        Outcome zero;
        Outcome past;
        quietSleeper(&clock, 0s, &zero, {});
        auto task = [](ContinuousClock *c, Outcome *o) -> QCoro::Task<void> {
            o->slept = co_await c->sleepUntilUnlessCancelled(2s);
        }(&clock, &past);
        EXPECT_EQ(zero.slept, true);
        EXPECT_EQ(past.slept, true);
        EXPECT_EQ(clock.pendingSleepers(), 0);
    }
    // Declared outside the block because the clock's destructor resumes the sleeper, which then
    // writes here.
    Outcome ended;
    {
        ManualClock clock;
        quietSleeper(&clock, 1s, &ended, {});
    }
    // The end of the clock is not reported as false, which would look like a cancelled token; it
    // throws and leaves slept empty.
    EXPECT_FALSE(ended.slept.has_value());
    EXPECT_EQ(ended.threw, 1);
}

TEST(ContinuousClockTests, ManualSleeperOfAnotherThreadResumesOnItsOwnThread)
{
    ManualClock clock;
    Log log;
    QThread worker;
    auto *context = new QObject;
    context->moveToThread(&worker);
    QObject::connect(&worker, &QThread::finished, context, &QObject::deleteLater);
    worker.start();
    // Blocks until the sleeper has started and suspended on the worker, so the pending count can
    // be checked at once.
    QMetaObject::invokeMethod(context, [&] { sleeper(&clock, 1s, 7, &log); }, Qt::BlockingQueuedConnection);
    EXPECT_EQ(clock.pendingSleepers(), 1);
    clock.advance(1s);
    // The resumption was posted to the worker before this call, so it has
    // run once this returns.
    QMetaObject::invokeMethod(context, [] {}, Qt::BlockingQueuedConnection);
    // The log is read only after the worker has ended, so no other thread can be writing to it.
    worker.quit();
    worker.wait();
    ASSERT_EQ(log.resumed.size(), 1u);
    EXPECT_EQ(log.resumed[0].thread, &worker);
}

TEST(ContinuousClockTests, DestroyingAManualClockCancelsItsSleepers)
{
    Log log;
    {
        ManualClock clock;
        sleeper(&clock, 1s, 1, &log);
        sleeper(&clock, 2s, 2, &log);
    }
    EXPECT_EQ(log.cancelled, 2);
    EXPECT_TRUE(log.resumed.empty());
}

TEST(ContinuousClockTests, ZeroSleepReturnsAtOnceButStillChecksCancellation)
{
    ManualClock clock;
    Log log;
    // Lengths of zero or less complete inside the call, with no advance and no pending sleeper.
    sleeper(&clock, 0s, 1, &log);
    sleeper(&clock, -1s, 2, &log);
    EXPECT_EQ(ids(log), (std::vector<int>{1, 2}));
    CancelSource source;
    source.cancel();
    // The token is looked at even when there is nothing to wait for, so id 3 counts as cancelled
    // and not as resumed.
    sleeper(&clock, 0s, 3, &log, source.token());
    EXPECT_EQ(log.cancelled, 1);
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST(ContinuousClockTests, SleepUntilUsesTheAbsoluteDeadline)
{
    ManualClock clock(10s);
    bool done = false;
    auto task = [](ContinuousClock *c, bool *flag) -> QCoro::Task<void> {
        co_await c->sleepUntil(12s);
        *flag = true;
    }(&clock, &done);
    // From 10 s to 11 s, one second short of the deadline. Taken as a length, 12 s would be due
    // only at 22 s, and the check after the next advance would fail.
    clock.advance(1s);
    EXPECT_FALSE(done);
    clock.advance(1s);
    EXPECT_TRUE(done);
}

TEST(ContinuousClockTests, SystemClockIsMonotonicAndARealSleepLastsAtLeastItsLength)
{
    SystemContinuousClock clock;
    auto previous = clock.now();
    for (int i = 0; i < 1000; ++i) {
        const auto next = clock.now();
        // Equal readings are allowed, since two calls can fall within one tick of the clock; only
        // going back is an error.
        ASSERT_GE(next, previous);
        previous = next;
    }
    Log log;
    // Both start times are taken before the sleep begins, so the measured span can only be longer
    // than the sleep itself.
    const auto start = clock.now();
    // A second, independent measure, so that the length is not judged only by the clock under
    // test.
    const auto steadyStart = std::chrono::steady_clock::now();
    sleeper(&clock, 20ms, 1, &log);
    EXPECT_TRUE(log.resumed.empty());
    ASSERT_TRUE(spinUntil([&] { return !log.resumed.empty(); }));
    EXPECT_GE(log.resumed[0].at - start, 20ms);
    EXPECT_GE(std::chrono::steady_clock::now() - steadyStart, 20ms);
    EXPECT_EQ(log.resumed[0].thread, QThread::currentThread());
}

TEST(ContinuousClockTests, CancellingARealSleepEndsItWithoutWaitingItOut)
{
    SystemContinuousClock clock;
    Log log;
    CancelSource source;
    sleeper(&clock, 1h, 1, &log, source.token());
    // Fires from the event loop while the sleeper is suspended. The wait below could not see an
    // ending in time if the hour had to pass.
    QTimer::singleShot(5, [source]() mutable { source.cancel(); });
    ASSERT_TRUE(spinUntil([&] { return log.cancelled > 0; }));
    EXPECT_EQ(log.cancelled, 1);
    EXPECT_TRUE(log.resumed.empty());
}

TEST(ContinuousClockTests, StandardClockCanBeReplacedForTests)
{
    EXPECT_NE(dynamic_cast<SystemContinuousClock *>(&ContinuousClock::standard()), nullptr);
    ManualClock manual(42s);
    ContinuousClock::install(&manual);
    EXPECT_EQ(&ContinuousClock::standard(), &manual);
    EXPECT_EQ(ContinuousClock::standard().now(), 42s);
    // Puts the system clock back. It must happen before manual goes out of scope, because
    // standard() refers to the installed object itself and would be left pointing at a destroyed
    // clock.
    ContinuousClock::install(nullptr);
    EXPECT_NE(dynamic_cast<SystemContinuousClock *>(&ContinuousClock::standard()), nullptr);
}

}  // namespace ContinuousClockTests
