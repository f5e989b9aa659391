/*
 * Gathers a command's events into one state and wakes the run that waits for changes. apply()
 * changes the state through update(), which signals the wake after unlocking; next() then turns
 * any number of signals into one true.
 */
#include "oru/Shell/Process/TaskShellBuffer.h"

void TaskShellWake::signal()
{
    std::optional<OnceBox<void>> waiter;
    {
        std::lock_guard lock(m_lock);
        if (m_finished)
            return;
        m_pending = true;
        // Taken out under the lock but fulfilled after it, so a resumed waiter can lock again and
        // no box is fulfilled twice.
        waiter = std::exchange(m_waiter, std::nullopt);
    }
    if (waiter)
        waiter->fulfil();
}

void TaskShellWake::finish()
{
    std::optional<OnceBox<void>> waiter;
    {
        std::lock_guard lock(m_lock);
        m_finished = true;
        waiter = std::exchange(m_waiter, std::nullopt);
    }
    if (waiter)
        waiter->fulfil();
}

QCoro::Task<bool> TaskShellWake::next()
{
    while (true) {
        OnceBox<void> box;
        {
            std::lock_guard lock(m_lock);
            // Checked before m_finished, so a signal given just before finish() is still seen.
            if (m_pending) {
                m_pending = false;
                co_return true;
            }
            if (m_finished)
                co_return false;
            // Stored under the same lock as the checks, so a signal cannot slip in between them
            // and the wait.
            m_waiter = box;
        }
        co_await box;
    }
}

TaskShellBuffer::TaskShellBuffer(SecretScrubber scrubber)
{
    m_state.output = TaskShellOutput(std::move(scrubber));
}

void TaskShellBuffer::apply(const TaskShellEvent &event)
{
    update([&event](State &state) {
        switch (event.kind) {
        case TaskShellEvent::Kind::output:
            state.output.append(event.bytes);
            state.unseen = true;
            break;
        case TaskShellEvent::Kind::exit:
            state.output.exit = event.exit;
            break;
        case TaskShellEvent::Kind::failure:
            // Later failures are dropped; the first is the one kept.
            if (!state.failure)
                state.failure = event.failure;
            break;
        case TaskShellEvent::Kind::exitUnknown:
            state.output.exitUnknown = true;
            break;
        case TaskShellEvent::Kind::closed:
            state.output.closed = true;
            break;
        }
    });
}

TaskShellOutput TaskShellBuffer::output() const
{
    return read([](const State &state) { return state.output; });
}
