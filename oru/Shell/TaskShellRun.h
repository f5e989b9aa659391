#pragma once
// One run_shell call's run: through the sandbox gate, the bounded start,
// then watching the command until it has ended and its output is closed,
// showing its output live at a bounded rate, stopping it at its time-out
// (with a grace period for whatever still holds the output), and stopping
// everything it left behind. The run returns the collected output; the
// caller renders it.
//
// The watch sends its kills directly: a kill only signals (the process's
// group and its namespace's init, through a pidfd) and never blocks, so it
// needs no queue of its own.
//
// Cancelling `token` while the command runs ends it (and everything it
// started) and returns the output so far, marked as interrupted; cancelling
// before the command started throws Cancelled.
#include "oru/Platform/Async.h"
#include "oru/Privacy/SecretScrubber.h"
#include "oru/Shell/TaskShell.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class ContinuousClock;

struct TaskShellRun
{
    TaskShell *shell = nullptr;
    TaskShellSandbox *sandbox = nullptr;
    // How long a command may keep its output open after it ended or was
    // killed.
    std::chrono::nanoseconds grace = std::chrono::seconds(2);
    // The shortest time between two live updates.
    std::chrono::nanoseconds redraw = std::chrono::milliseconds(150);
    std::chrono::nanoseconds startLimit = std::chrono::seconds(30);
    QMap<QString, QString> environment;  // the errand's secret values by name
    SecretScrubber scrubber;             // hides those values in the output
    std::function<void()> permitted;     // asked right before the process is made
    ContinuousClock *clock = nullptr;    // null: the standard clock

    using Starting = std::function<QCoro::Task<void>()>;
    using Progress = std::function<void(const QString &liveText)>;

    QCoro::Task<TaskShellOutput> run(QString command, std::chrono::nanoseconds timeout,
                                     std::shared_ptr<TaskShellLease> lease, Starting starting, Progress progress,
                                     CancelToken token = {}) const;
};
