/*
 * Lets threads wait for a flag that is raised once, and races a piece of work against a time
 * limit. The signal guards its flag with a mutex and wakes waiters through a condition variable.
 * The deadline starts two detached threads that share one slot, and the caller blocks on that slot
 * alone.
 */
#include "oru/Speech/Local/BrainAudioSignal.h"

#include <thread>

void BrainAudioSignal::fire()
{
    {
        std::lock_guard guard(m_lock);
        if (m_fired)
            return;
        m_fired = true;
    }
    m_changed.notify_all();
}

bool BrainAudioSignal::fired() const
{
    std::lock_guard guard(m_lock);
    return m_fired;
}

void BrainAudioSignal::wait(std::stop_token stop)
{
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, stop, [this] { return m_fired; });
}

namespace BrainAudioDeadline {

bool run(std::chrono::nanoseconds limit, std::function<void(std::stop_token)> operation)
{
    // Shared ownership matters here: the losing thread may settle the slot after run() has
    // returned.
    auto slot = std::make_shared<BrainAudioSlot<bool>>();
    std::stop_source operationStop;
    std::stop_source timerStop;
    std::thread([slot, operation = std::move(operation), token = operationStop.get_token()] {
        operation(token);
        slot->settle(true);
    }).detach();
    std::thread([slot, limit, token = timerStop.get_token()] {
        std::mutex lock;
        std::condition_variable_any never;
        std::unique_lock held(lock);
        // A stop cut short counts as the time having passed.
        never.wait_for(held, token, limit, [] { return false; });
        slot->settle(false);
    }).detach();
    const bool finished = slot->value();
    if (finished)
        timerStop.request_stop();
    else
        operationStop.request_stop();
    return finished;
}

} // namespace BrainAudioDeadline
