#pragma once
// Two small waiting pieces that the local speech model's runtime and the
// external brain's transcription share:
//
// - BrainAudioSignal: a one-shot signal. Any number of threads wait on it;
//   fire() releases every waiter once and every later wait returns at once;
//   a waiter whose stop is requested returns too (it tells the two apart by
//   asking its own stop token).
// - BrainAudioDeadline: races a piece of work against a time limit, and a
//   running job against a signal, each on two threads of their own that
//   settle one slot; the first to settle decides and the other is told to
//   stop. The caller never waits past the limit, however the work behaves.
//
// Thread-safe throughout; nothing here holds a lock while it waits.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

class BrainAudioSignal
{
public:
    void fire();
    bool fired() const;
    // Returns once fired or once `stop` is requested, whichever comes first.
    void wait(std::stop_token stop = {});

private:
    mutable std::mutex m_lock;
    std::condition_variable_any m_changed;
    bool m_fired = false;
};

// A one-shot meeting point that two racing threads settle and a caller
// awaits: the first settle counts, later ones change nothing.
template<class T>
class BrainAudioSlot
{
public:
    void settle(T value)
    {
        {
            std::lock_guard guard(m_lock);
            if (m_value)
                return;
            m_value = std::move(value);
        }
        m_settled.notify_all();
    }

    T value()
    {
        std::unique_lock lock(m_lock);
        m_settled.wait(lock, [this] { return m_value.has_value(); });
        return *m_value;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_settled;
    std::optional<T> m_value;
};

namespace BrainAudioDeadline {

// Runs `operation` and a timer on two threads of their own; true when the
// operation finished first, false when `limit` passed first (the
// operation's stop is then requested; it may run on until it notices).
bool run(std::chrono::nanoseconds limit, std::function<void(std::stop_token)> operation);

// Waits until `work` has a result, at most `limit`; true when it has one.
template<class T>
bool waitFor(const std::shared_future<T> &work, std::chrono::nanoseconds limit)
{
    return run(limit, [work](std::stop_token) { work.wait(); });
}

} // namespace BrainAudioDeadline
