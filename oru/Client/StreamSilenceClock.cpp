/*
 * Keeps the time of a stream's latest activity under a lock and polls it from a coroutine that
 * cuts the reader at most once.
 */
#include "oru/Client/StreamSilenceClock.h"

StreamSilenceClock::StreamSilenceClock(ContinuousClock &clock) : m_clock(clock), m_last(clock.now()) {}

void StreamSilenceClock::touch()
{
    const auto now = m_clock.now();
    std::lock_guard lock(m_lock);
    m_last = now;
}

std::chrono::nanoseconds StreamSilenceClock::silence() const
{
    // Read before the lock is taken, so a touch() in between can make the result slightly
    // negative; that still counts as not silent.
    const auto now = m_clock.now();
    std::lock_guard lock(m_lock);
    return now - m_last;
}

ContinuousClock::Instant StreamSilenceClock::last() const
{
    std::lock_guard lock(m_lock);
    return m_last;
}

QCoro::Task<void> runSilenceWatchdog(std::shared_ptr<StreamSilenceClock> silence, CancelToken token,
                                     std::function<void()> cutReader, ContinuousClock &clock)
{
    for (;;) {
        if (token.isCancelled())
            co_return;
        bool cutShort = false;
        try {
            co_await clock.sleep(StreamSilenceClock::kCheckInterval, token);
        } catch (const Cancelled &) {
            cutShort = true;
        }
        if (token.isCancelled())
            co_return;
        // A sleep that ended with Cancelled while our token is not cancelled
        // means the clock itself went away: stop rather than touch it again.
        if (cutShort)
            co_return;
        // With the last touch at second 2, the check at second 45 sees 43 seconds and goes on; the
        // one at 50 sees 48 and cuts.
        if (silence->silence() >= StreamSilenceClock::kSilenceLimit) {
            if (cutReader)
                cutReader();
            co_return;
        }
    }
}
