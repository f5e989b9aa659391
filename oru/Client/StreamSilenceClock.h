#pragma once
// When the last line of an answer stream arrived, and the watchdog that cuts
// a stream that has gone quiet.
//
// The stream's reader calls touch() for every line it reads (before it
// interprets the line); the watchdog, beside it, checks silence() every
// 5 seconds and cuts the reader once it reaches 45 seconds. Both measure on
// the continuous clock, so a computer that sleeps through a stream finds it
// silent when it wakes; nothing here reads wall-clock time.
#include "oru/Platform/Async.h"
#include "oru/Platform/ContinuousClock.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class StreamSilenceClock
{
public:
    // A stream is cut after this much silence...
    static constexpr std::chrono::seconds kSilenceLimit{45};
    // ...noticed at the watchdog's next check.
    static constexpr std::chrono::seconds kCheckInterval{5};

    // last() starts at clock.now(). The clock must outlive this object.
    explicit StreamSilenceClock(ContinuousClock &clock = ContinuousClock::standard());
    StreamSilenceClock(const StreamSilenceClock &) = delete;
    StreamSilenceClock &operator=(const StreamSilenceClock &) = delete;

    // Sets last() to now. Any thread.
    void touch();
    // Time from last() to now. Any thread.
    std::chrono::nanoseconds silence() const;
    ContinuousClock::Instant last() const;

private:
    ContinuousClock &m_clock;
    mutable std::mutex m_lock;
    ContinuousClock::Instant m_last;
};

// The silence watchdog of one stream. Loops until token is cancelled: sleeps
// kCheckInterval on clock (a sleep cut short by cancellation is no error; the
// loop checks the token again), then reads silence(); when it is kSilenceLimit
// or more, calls cutReader once and stops. Runs on the thread it is started
// on, which must run an event loop. Ends quietly, too, when the clock goes
// away while it sleeps (ManualClock destroyed in a test).
QCoro::Task<void> runSilenceWatchdog(std::shared_ptr<StreamSilenceClock> silence, CancelToken token,
                                     std::function<void()> cutReader,
                                     ContinuousClock &clock = ContinuousClock::standard());
