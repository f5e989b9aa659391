#pragma once
// The bounded start of one command: the caller always has an answer within
// the start limit (the process, the start's error, the limit text, or
// Cancelled when its token is cancelled), and a process that comes up after
// the caller was answered is ended and collected by the start itself, never
// handed to anyone.
//
// The start holds a gate pass and a hold on the run's lease until it has
// really ended, however the caller fared: the wash cannot drain the gate and
// the admission is not given back while a process may still be coming up.
//
// A start that outlives its limit costs only its own command: the caller
// hears the limit text, the late process is ended when it arrives, and the
// sandbox stays usable for everyone else. (The spawn itself is bounded, so
// a start always ends.)
#include "oru/Platform/Async.h"
#include "oru/Shell/TaskShell.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class ContinuousClock;

struct TaskShellStart
{
    TaskShell *shell = nullptr;
    std::chrono::nanoseconds limit = std::chrono::seconds(30);
    TaskShellSandbox *sandbox = nullptr; // its gate and wedged flag
    QMap<QString, QString> environment;
    std::shared_ptr<TaskShellLease> lease;
    // Asked right before the process is made; a throw means it must not be.
    std::function<void()> permitted;
    ContinuousClock *clock = nullptr; // null: the standard clock

    // "The sandbox did not start the command within <whole seconds> seconds. Try again."
    static QString limitText(std::chrono::nanoseconds limit);

    QCoro::Task<TaskShellProcess> operator()(QString command, std::shared_ptr<TaskShellBuffer> buffer,
                                             CancelToken token = {}) const;
};
