#pragma once
// The continuous clock: monotonic time that keeps counting while the computer
// sleeps. Every time-out, watchdog and back-off measures and sleeps on it,
// never on wall-clock time.
//
//   ContinuousClock &clock = ContinuousClock::standard();
//   const auto start = clock.now();
//   co_await clock.sleep(5s, token);          // throws Cancelled
//   if (clock.now() - start >= 45s) ...
//
// Tests install a ManualClock as the standard clock and move time by hand.
#include "oru/Platform/Async.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class ContinuousClock
{
public:
    // Time since an arbitrary origin fixed for the clock's lifetime.
    using Instant = std::chrono::nanoseconds;

    virtual ~ContinuousClock();

    // Thread-safe.
    virtual Instant now() const = 0;

    // Suspends for d. Throws Cancelled when token is cancelled before or
    // during the sleep (then it ends promptly, without waiting for d).
    // Resumes on the thread it was awaited from, which must run an event loop.
    // A zero or negative d returns at once (after the cancellation check).
    // The clock must outlive the call's start; a sleep already started does
    // not touch the clock object again.
    QCoro::Task<void> sleep(std::chrono::nanoseconds d, CancelToken token = {});
    // Suspends until now() >= deadline; same rules as sleep.
    QCoro::Task<void> sleepUntil(Instant deadline, CancelToken token = {});
    // As sleep and sleepUntil, but a cancellation ends them without an
    // exception: true when the time passed, false when token was cancelled
    // by the time the sleeper resumes. For the watchdogs and deadlines that
    // their token ends as a matter of course (every request's idle time-out
    // ends so when the request does): a thrown Cancelled for each unwound
    // the stack at every request, reading the unwinding tables in.
    QCoro::Task<bool> sleepUnlessCancelled(std::chrono::nanoseconds d, CancelToken token = {});
    QCoro::Task<bool> sleepUntilUnlessCancelled(Instant deadline, CancelToken token = {});

    // The installed clock; without one a SystemContinuousClock. Thread-safe.
    static ContinuousClock &standard();
    // Installs the instance standard() returns from now on (the composition
    // root's, or a test's double); nullptr goes back to the fallback. Not
    // owned: the owner uninstalls it (its destructor does) before freeing it.
    static void install(ContinuousClock *clock);

    // A scheduled wake-up; destroying it disarms it (on the sleeper's thread).
    // For clock implementations.
    class Alarm
    {
    public:
        virtual ~Alarm();
    };

protected:
    // Called on the sleeping thread: fulfil box once now() >= deadline.
    // May fail box (with Cancelled) when the clock goes away.
    virtual std::unique_ptr<Alarm> arm(Instant deadline, OnceBox<void> box) = 0;
};

// The live clock: CLOCK_BOOTTIME. A sleep is a precise QTimer on the sleeping
// thread that re-arms against CLOCK_BOOTTIME until the deadline has passed.
// Single timer periods are capped at one second, because QTimer counts on a
// clock that stops while the computer sleeps: after a system sleep a sleeper
// notices within a second that its boot-time deadline has passed and ends
// then, instead of waiting out its whole period again.
class SystemContinuousClock final : public ContinuousClock
{
public:
    Instant now() const override;
    // CLOCK_BOOTTIME as nanoseconds; what now() returns.
    static Instant bootTimeNow();

protected:
    std::unique_ptr<Alarm> arm(Instant deadline, OnceBox<void> box) override;
};

// A clock for tests: time moves only when advance() is called.
//
// advance(d) runs, synchronously on the calling thread and in deadline order
// (ties in the order the sleeps began), every sleeper whose deadline lies
// within the advanced span; while a sleeper runs, now() equals its deadline.
// Sleeps begun by the resumed code during the advance are included when their
// deadlines fall within the span, so advance(45s) drives a 5-second loop nine
// times. Sleepers of other threads are resumed through their threads' event
// loops (in deadline order of posting). Code that a resumed sleeper starts
// through the event loop (queued calls, network, postToMain) runs when the
// test spins the loop, hence the usual pattern:
//
//   clock.advance(5s);
//   QCoreApplication::processEvents();
//
// Destroying the clock ends every pending sleep with Cancelled, so no
// coroutine is left suspended forever.
class ManualClock final : public ContinuousClock
{
public:
    explicit ManualClock(Instant start = Instant{0});
    ~ManualClock() override;

    Instant now() const override;
    // d must not be negative. Thread-safe, but not reentrant across threads:
    // advance from one thread at a time.
    void advance(std::chrono::nanoseconds d);
    // Sleeps armed and not yet resumed or cancelled.
    int pendingSleepers() const;
    // The earliest pending deadline.
    std::optional<Instant> nextDeadline() const;

protected:
    std::unique_ptr<Alarm> arm(Instant deadline, OnceBox<void> box) override;

private:
    struct Core;
    class ManualAlarm;
    std::shared_ptr<Core> m_core;
};
