/*
 * Decides when commands may enter the sandbox folder. An admission runs from admit() through a
 * lease to finish(), which counts it out and offers the freed place to the queue through
 * grantWaiting(). Waiters are woken in two steps: state is changed and their boxes collected under
 * the lock, then the boxes are resolved after unlocking, so that resumed code can take the lock
 * itself. The gate works separately: close() stops new passes, and drain() polls until those
 * handed out have come back.
 */
#include "oru/Shell/TaskShellAdmission.h"

#include "oru/Platform/ContinuousClock.h"

#include <vector>

// ---------------------------------------------------------------------------
// Exclusion

QCoro::Task<void> TaskShellExclusion::admit(bool alone, CancelToken token)
{
    auto ticket = std::make_shared<Ticket>();
    ticket->alone = alone;
    OnceBox<void> box;

    std::weak_ptr<Ticket> weakTicket = ticket;
    // Registered before the ticket is queued, so a cancellation may come first; cancel() then
    // finds it pending and marks it, and the check under the lock below sees that.
    CancelRegistration onCancel = token.onCancelAnyThread([this, weakTicket] {
        if (auto held = weakTicket.lock())
            cancel(held);
    });

    bool grantedNow = false;
    bool cancelledNow = false;
    {
        std::lock_guard lock(m_lock);
        if (ticket->state == Ticket::State::cancelled) {
            cancelledNow = true;
        } else if (m_queue.empty() && !m_aloneRunning && (!alone || m_running == 0)) {
            // An empty queue is required even for an ordinary command. With two running and an
            // alone one waiting, a third must queue too, or a steady stream would hold the alone
            // one back forever.
            ticket->state = Ticket::State::granted;
            if (alone)
                m_aloneRunning = true;
            else
                ++m_running;
            grantedNow = true;
        } else {
            ticket->state = Ticket::State::queued;
            ticket->resume = box;
            m_queue.push_back(ticket);
        }
    }
    if (cancelledNow)
        box.fail(Cancelled());
    else if (grantedNow)
        box.fulfil();

    std::exception_ptr failure;
    try {
        co_await box;
    } catch (...) {
        // Kept rather than thrown on, so that the cancel callback is removed on both paths.
        failure = std::current_exception();
    }
    onCancel.remove();
    if (failure)
        std::rethrow_exception(failure);
}

// `alone` must be the value given to admit(), or the wrong count is changed.
void TaskShellExclusion::finish(bool alone)
{
    {
        std::lock_guard lock(m_lock);
        if (alone)
            m_aloneRunning = false;
        else
            --m_running;
    }
    grantWaiting();
}

void TaskShellExclusion::grantWaiting()
{
    std::vector<OnceBox<void>> granted;
    {
        std::lock_guard lock(m_lock);
        while (!m_queue.empty()) {
            const std::shared_ptr<Ticket> &head = m_queue.front();
            // Stops at the first command that cannot run instead of looking past it. With nothing
            // running and ordinary, ordinary, alone in the queue, the first two are let in and the
            // third waits for both.
            if (m_aloneRunning || (head->alone && m_running > 0))
                break;
            head->state = Ticket::State::granted;
            if (head->alone)
                m_aloneRunning = true;
            else
                ++m_running;
            if (head->resume)
                granted.push_back(*std::exchange(head->resume, std::nullopt));
            // `head` refers into the queue, so it must not be used after this.
            m_queue.pop_front();
        }
    }
    for (const OnceBox<void> &box : granted)
        box.fulfil();
}

void TaskShellExclusion::cancel(const std::shared_ptr<Ticket> &ticket)
{
    std::optional<OnceBox<void>> resume;
    {
        std::lock_guard lock(m_lock);
        // Once granted, the admission is counted and has to come back through finish(), so a late
        // cancellation changes nothing.
        if (ticket->state != Ticket::State::pending && ticket->state != Ticket::State::queued)
            return;
        if (ticket->state == Ticket::State::queued) {
            std::erase(m_queue, ticket);
            resume = std::exchange(ticket->resume, std::nullopt);
        }
        ticket->state = Ticket::State::cancelled;
    }
    if (resume)
        resume->fail(Cancelled());
    // Removing an alone command from the front may free those behind it, with no finish() due to
    // let them in.
    grantWaiting();
}

void TaskShellExclusion::failWaiting()
{
    // Set before the waiters are failed, so they find the flag set when they resume, and before
    // `m_lock` is taken, so the two locks are not nested.
    m_wedged.mark();
    std::vector<OnceBox<void>> failed;
    {
        std::lock_guard lock(m_lock);
        for (const std::shared_ptr<Ticket> &ticket : m_queue) {
            // A cancellation that arrives later finds this state and leaves the ticket alone.
            ticket->state = Ticket::State::cancelled;
            if (ticket->resume)
                failed.push_back(*std::exchange(ticket->resume, std::nullopt));
        }
        m_queue.clear();
    }
    for (const OnceBox<void> &box : failed)
        box.fail(SandboxWedged::error());
}

std::int64_t TaskShellExclusion::running() const
{
    std::lock_guard lock(m_lock);
    return m_running;
}

bool TaskShellExclusion::aloneRunning() const
{
    std::lock_guard lock(m_lock);
    return m_aloneRunning;
}

std::size_t TaskShellExclusion::waiting() const
{
    std::lock_guard lock(m_lock);
    return m_queue.size();
}

// ---------------------------------------------------------------------------
// Lease

void TaskShellLease::hold()
{
    std::lock_guard lock(m_lock);
    ++m_holders;
}

void TaskShellLease::release()
{
    bool last = false;
    {
        std::lock_guard lock(m_lock);
        // True only on the step from 1 to 0, which is what makes `m_end` run once.
        last = m_holders == 1;
        --m_holders;
    }
    if (last && m_end)
        m_end();
}

// ---------------------------------------------------------------------------
// Gate

TaskShellGate::Pass TaskShellGate::pass()
{
    {
        std::lock_guard lock(m_lock);
        // Checked and counted under one lock, so after close() the number of passes can only fall
        // until reopen().
        if (!m_open)
            throw TaskToolError(QString::fromUtf8(TaskShellTexts::kWashing));
        ++m_passes;
    }
    return Pass(this);
}

void TaskShellGate::leave()
{
    std::lock_guard lock(m_lock);
    --m_passes;
}

void TaskShellGate::close()
{
    std::lock_guard lock(m_lock);
    m_open = false;
}

void TaskShellGate::reopen()
{
    std::lock_guard lock(m_lock);
    m_open = true;
}

bool TaskShellGate::isOpen() const
{
    std::lock_guard lock(m_lock);
    return m_open;
}

std::int64_t TaskShellGate::passes() const
{
    std::lock_guard lock(m_lock);
    return m_passes;
}

// Close the gate first; otherwise new passes can keep the count above zero until the deadline.
QCoro::Task<bool> TaskShellGate::drain(std::chrono::nanoseconds timeout, ContinuousClock &clock)
{
    const ContinuousClock::Instant deadline = clock.now() + timeout;
    while (true) {
        // Looked at before the deadline, so even a timeout of zero succeeds when nobody is inside.
        if (passes() < 1)
            co_return true;
        if (clock.now() >= deadline)
            co_return false;
        co_await clock.sleep(std::chrono::milliseconds(10));
    }
}
