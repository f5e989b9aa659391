#pragma once
// The small values the sandbox's layers hand each other: how a command
// ended, what a running command reports to its run, the handle a run holds
// on its command, and the flag that says the sandbox failed to stop a
// command and must not be used again while the program runs.
#include "oru/Client/TaskToolAdmission.h" // TaskToolError

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

// How a command ended: an exit status, or the signal that ended it (then
// `code` is 0).
struct TaskShellExit
{
    std::int32_t code = 0;
    std::optional<std::int32_t> signal;

    bool operator==(const TaskShellExit &) const = default;
};

// One report of a running command to its run.
struct TaskShellEvent
{
    enum class Kind {
        output,      // `bytes` were read from the command's output
        exit,        // the command ended as `exit` says
        failure,     // collecting failed; `failure` says why
        exitUnknown, // how the command ended could not be read
        closed,      // the output is closed (no more `output`)
    };

    Kind kind = Kind::closed;
    QByteArray bytes;
    TaskShellExit exit;
    QString failure;

    static TaskShellEvent output(QByteArray bytes) { return {Kind::output, std::move(bytes), {}, {}}; }
    static TaskShellEvent exited(TaskShellExit exit) { return {Kind::exit, {}, exit, {}}; }
    static TaskShellEvent failed(QString text) { return {Kind::failure, {}, {}, std::move(text)}; }
    static TaskShellEvent unknownExit() { return {Kind::exitUnknown, {}, {}, {}}; }
    static TaskShellEvent closedOutput() { return {Kind::closed, {}, {}, {}}; }
};

// The run's hold on one started command. Both members may be called more
// than once, in any order, from any thread; `kill` never blocks.
struct TaskShellProcess
{
    // Ends the command and everything it started, at once.
    std::function<void()> kill;
    // Stops reading its output, ends everything it started, collects it and
    // forgets it. Runs its blocking part off the calling thread.
    std::function<QCoro::Task<void>()> dispose;
};

// Set once the sandbox could not stop a command; never cleared while the
// program runs, so no later command can run beside a process that escaped.
// Its lock is held only to read or set the flag, never around a call out.
class SandboxWedged
{
public:
    static constexpr const char *kText = "The sandbox could not stop a command. Restart O.ru to use it again.";

    bool isSet() const;
    void mark();
    // Throws TaskToolError with kText when set.
    void throwIfSet() const;

    static TaskToolError error() { return TaskToolError(QString::fromUtf8(kText)); }

private:
    mutable std::mutex m_lock;
    bool m_set = false;
};

namespace TaskShellTexts {
// The sandbox is closed while its wash runs.
inline constexpr const char *kWashing = "The sandbox is being washed away. Try again in a moment.";
} // namespace TaskShellTexts
