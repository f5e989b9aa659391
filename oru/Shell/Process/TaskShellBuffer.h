#pragma once
// The meeting point of a running command and its run: the command's reader
// and waiter threads apply what they see, the run's timers mark time-outs,
// and the run's watch sleeps until something changed. Everything here is
// read and changed under one lock; the wake-up is given after unlocking.
#include "oru/Platform/Async.h"
#include "oru/Shell/Process/TaskShellOutput.h"

#include <QCoroTask>

#include <mutex>
#include <optional>

// A wake-up signal that keeps only the newest one: any number of signals
// between two looks of the waiter cost it one wake-up. One waiter at a time.
class TaskShellWake
{
public:
    // Any thread. Ignored after finish().
    void signal();
    // Ends the waiting: a waiter (now or later) gets false once the pending
    // signal, if any, was taken.
    void finish();
    // True when signalled, false when finished. Resumes on the awaiting
    // thread, which must run an event loop.
    QCoro::Task<bool> next();

private:
    std::mutex m_lock;
    bool m_pending = false;
    bool m_finished = false;
    std::optional<OnceBox<void>> m_waiter;
};

class TaskShellBuffer
{
public:
    // What the lock guards.
    struct State
    {
        TaskShellOutput output;
        bool unseen = false;           // output came that the live view has not shown
        std::optional<QString> failure; // the first failure reported
    };

    explicit TaskShellBuffer(SecretScrubber scrubber = SecretScrubber::empty());

    // Changes the state under the lock, then wakes the watch.
    template<class Change>
    void update(Change &&change)
    {
        {
            std::lock_guard lock(m_lock);
            change(m_state);
        }
        m_wake.signal();
    }
    // Changes the state under the lock without waking the watch (the watch's
    // own bookkeeping).
    template<class Change>
    auto quietly(Change &&change)
    {
        std::lock_guard lock(m_lock);
        return change(m_state);
    }
    // One report of the command.
    void apply(const TaskShellEvent &event);

    // Reads the state under the lock.
    template<class Read>
    auto read(Read &&reader) const
    {
        std::lock_guard lock(m_lock);
        return reader(m_state);
    }
    TaskShellOutput output() const;

    TaskShellWake &wake() { return m_wake; }

private:
    mutable std::mutex m_lock;
    State m_state;
    TaskShellWake m_wake;
};
