/*
 * Starts a command as a race between three answers: the start task brings a process or an error,
 * the timer brings the limit text, and the caller's token brings Cancelled. The first answer put
 * into the shared box is the one the caller gets. The start task goes on after losing, so it is
 * the one that ends a late process and keeps the gate pass and lease until that is done.
 */
#include "oru/Shell/TaskShellStart.h"

#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Log.h"
#include "oru/Shell/Process/ShellLog.h"

namespace {

// What the start task holds until it has ended.
struct Holds
{
    TaskShellGate::Pass pass;
    std::shared_ptr<TaskShellLease> lease;

    // The body gives the lease back first; the gate pass goes afterwards, when the members are
    // destroyed.
    ~Holds()
    {
        if (lease)
            lease->release();
    }
};

// Makes the process and answers the race; a process that lost the race is
// ended and collected here.
QCoro::Task<void> startTask(TaskShell *shell, QString command, QMap<QString, QString> environment,
                            std::shared_ptr<TaskShellBuffer> buffer, std::function<void()> permitted,
                            OnceBox<TaskShellProcess> race, std::shared_ptr<Holds> holds)
{
    std::optional<TaskShellProcess> process;
    std::exception_ptr failure;
    // A throw from `permitted` is treated like a failed start, and no process is made.
    try {
        if (permitted)
            permitted();
        process = co_await shell->start(std::move(command), std::move(environment), std::move(buffer));
    } catch (...) {
        failure = std::current_exception();
    }
    if (process) {
        // False means the caller already has another answer and will never see this process, so it
        // must be ended here.
        if (!race.fulfil(*process)) {
            qCInfo(shellLog()) << "a command came up after its start was answered; it is ended";
            process->kill();
            co_await process->dispose();
        }
    } else if (!race.fail(failure)) {
        qCInfo(shellLog()) << "a start that was already answered failed:" << failureForLog(failure)
                           << "; nothing more is done";
    }
    holds.reset(); // gate pass and lease hold given back now, not when the frame goes
}

QCoro::Task<void> limitTimer(ContinuousClock *clock, std::chrono::nanoseconds limit, CancelToken token,
                             OnceBox<TaskShellProcess> race)
{
    try {
        co_await clock->sleep(limit, token);
    } catch (const Cancelled &) {
        co_return; // the start was answered first
    }
    if (race.fail(TaskToolError(TaskShellStart::limitText(limit))))
        qCWarning(shellLog()) << "a command did not start within its limit; its caller is told so";
}

} // namespace

QString TaskShellStart::limitText(std::chrono::nanoseconds limit)
{
    // The cast cuts off fractions: a limit of 1500 ms is reported as 1 second.
    return QStringLiteral("The sandbox did not start the command within %1 seconds. Try again.")
        .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

QCoro::Task<TaskShellProcess> TaskShellStart::operator()(QString command, std::shared_ptr<TaskShellBuffer> buffer,
                                                         CancelToken token) const
{
    sandbox->wedged.throwIfSet();
    OnceBox<TaskShellProcess> race;

    // The lease is put in only after hold() has returned; if that throws, the destructor finds no
    // lease and does not release a hold that was never taken.
    auto holds = std::make_shared<Holds>(sandbox->gate.pass(), nullptr);
    if (lease) {
        lease->hold();
        holds->lease = lease;
    }

    ContinuousClock *timerClock = clock ? clock : &ContinuousClock::standard();
    CancelSource stopTimer;
    // Both tasks are dropped and run on by themselves, each with its own copy of the box, so
    // neither depends on this frame once the caller is answered.
    startTask(shell, std::move(command), environment, std::move(buffer), permitted, race, std::move(holds));
    limitTimer(timerClock, limit, stopTimer.token(), race);

    CancelRegistration onCancel = token.onCancelAnyThread([race] { race.fail(Cancelled()); });
    std::exception_ptr failure;
    std::optional<TaskShellProcess> process;
    try {
        process = co_await race;
    } catch (...) {
        failure = std::current_exception();
    }
    // The race is decided, so the timer need not sleep out its limit; both helpers are stopped
    // before an error is rethrown.
    stopTimer.cancel();
    onCancel.remove();
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*process);
}
