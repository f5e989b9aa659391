#pragma once
// Who may run in the one sandbox folder, and when.
//
// TaskShellExclusion admits commands: any number of ordinary ones together,
// but one that carries secrets runs alone (nothing else runs beside it) and
// waits until everything before it has ended. Waiting is first come, first
// served: an alone command in the queue holds back everything behind it.
//
// TaskShellLease keeps one admission while its run or any of its start
// attempts still goes on, and gives it back exactly once.
//
// TaskShellGate lets the wash close the sandbox: while closed no run and no
// start attempt enters, and the wash can wait for those inside to leave.
//
// Each object has its own plain lock, held only for bookkeeping: waiters
// are resumed and actions called after it is released, and no code holds
// two of these locks (or one of these and the wedged flag's) at once.
#include "oru/Platform/Async.h"
#include "oru/Shell/Process/TaskShellTypes.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ContinuousClock;

class TaskShellExclusion
{
public:
    explicit TaskShellExclusion(SandboxWedged &wedged) : m_wedged(wedged) {}

    // Returns once the command may run. Throws Cancelled when `token` is
    // cancelled before that, and the wedged error when failWaiting() runs
    // while it waits. Resumes on the awaiting thread.
    QCoro::Task<void> admit(bool alone, CancelToken token = {});
    // Gives an admission back and lets waiting commands in.
    void finish(bool alone);
    // Marks the sandbox wedged and fails every waiting command with the
    // wedged error. Running commands are left alone.
    void failWaiting();

    // For the owner's checks: admitted ordinary commands, whether an alone
    // one runs, and how many wait.
    std::int64_t running() const;
    bool aloneRunning() const;
    std::size_t waiting() const;

private:
    struct Ticket
    {
        enum class State { pending, queued, granted, cancelled };
        bool alone = false;
        State state = State::pending;
        std::optional<OnceBox<void>> resume; // held only while queued
    };

    void cancel(const std::shared_ptr<Ticket> &ticket);
    void grantWaiting();

    SandboxWedged &m_wedged;
    mutable std::mutex m_lock;
    std::int64_t m_running = 0;
    bool m_aloneRunning = false;
    std::deque<std::shared_ptr<Ticket>> m_queue;
};

// One admitted run's hold on its admission. Starts with one holder (the
// run); each start attempt adds one. The last to let go gives it back.
class TaskShellLease
{
public:
    explicit TaskShellLease(std::function<void()> end) : m_end(std::move(end)) {}

    void hold();
    // Gives one hold back; the last one calls `end` (after unlocking).
    void release();

private:
    std::mutex m_lock;
    std::int64_t m_holders = 1;
    std::function<void()> m_end;
};

class TaskShellGate
{
public:
    // A pass through the gate, given back when destroyed.
    class Pass
    {
    public:
        explicit Pass(TaskShellGate *gate) : m_gate(gate) {}
        Pass(Pass &&other) noexcept : m_gate(std::exchange(other.m_gate, nullptr)) {}
        Pass &operator=(Pass &&) = delete;
        Pass(const Pass &) = delete;
        ~Pass()
        {
            if (m_gate)
                m_gate->leave();
        }

    private:
        TaskShellGate *m_gate;
    };

    // Enters the gate; throws TaskToolError with the washing text when it
    // is closed.
    Pass pass();
    void close();
    void reopen();
    bool isOpen() const;
    std::int64_t passes() const;

    // True once everyone inside has left; false when `timeout` passed first.
    // Looks every 10 ms on `clock`; cancellation does not end it early.
    QCoro::Task<bool> drain(std::chrono::nanoseconds timeout, ContinuousClock &clock);

private:
    void leave();

    mutable std::mutex m_lock;
    bool m_open = true;
    std::int64_t m_passes = 0;
};

// Runs `body` under an admission of `exclusion` (alone when asked) with a
// lease that gives the admission back once the body and every start attempt
// holding the lease have ended. Throws Cancelled when `token` is cancelled
// before the admission.
template<class T>
QCoro::Task<T> runLeased(TaskShellExclusion &exclusion, bool alone, CancelToken token,
                         std::function<QCoro::Task<T>(std::shared_ptr<TaskShellLease>)> body)
{
    token.throwIfCancelled();
    co_await exclusion.admit(alone, token);
    TaskShellExclusion *owner = &exclusion;
    auto lease = std::make_shared<TaskShellLease>([owner, alone] { owner->finish(alone); });
    std::exception_ptr failure;
    std::optional<detail::Stored<T>> result;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await body(lease);
            result.emplace();
        } else {
            result.emplace(co_await body(lease));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    lease->release();
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*result);
}
