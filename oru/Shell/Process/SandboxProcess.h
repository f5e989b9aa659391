#pragma once
// One started command, from the moment its sandbox was proven until it is
// collected: reads its output, learns how it ended, and ends it and every
// process it started on demand.
//
// The command runs inside its own process-id namespace (see SandboxSpawn). The
// namespace's first process is its init: when init dies the kernel ends
// every other process in the namespace, so a command that double-forks,
// starts a new session or leaves its process group still cannot outlive a
// stop. `SandboxDescendants` holds that init by a pidfd, so it is never confused
// with a later process that reuses its number.
//
// Our direct child (the sandbox's outer bubblewrap process, which leads a
// process group of its own) is held by a pidfd too and is collected exactly
// once, by whichever of the waiter and dispose() finishes second; until
// then its number cannot be reused, so signalling its group stays safe.
//
// One thread per command waits on the output pipe, the child's pidfd and a
// stop signal from dispose(); it reports each event to the handler.
//
// How a command ended is how our child ended: bubblewrap passes the
// command's exit status on, and reports a command that a signal ended
// inside the sandbox as 128 plus the signal's number (as shells do). Only a
// kill of the sandbox itself (a stop, a time-out) shows as a signal.
#include "oru/Shell/Process/ShellFd.h"
#include "oru/Shell/Process/TaskShellTypes.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Everything a command started: the processes of its namespace.
class SandboxDescendants
{
public:
    // How long a stop waits for the namespace to be gone before it
    // concludes that something survived. The kernel lets a namespace's init
    // exit only once it has ended and collected every other process there,
    // which for a command that started thousands takes seconds on a busy
    // machine; only a process stuck in the kernel takes longer than this.
    static constexpr std::chrono::milliseconds kStopBound{30'000};

    SandboxDescendants() = default;
    // `init`: a pidfd of the namespace's init.
    explicit SandboxDescendants(ShellFd init) : m_init(std::move(init)) {}

    // SIGKILL to init (which ends the namespace). Errors are ignored.
    void signal() const;
    // Signals init and waits until the namespace is gone, for up to
    // `bound`; true when everything is gone. Blocks: call it off the
    // interface thread.
    bool killAll(std::chrono::milliseconds bound = kStopBound) const;
    // Waits, without signalling, until the namespace is gone or `deadline`
    // (boot time) has passed, then looks once more; true when it is gone.
    bool waitGone(std::chrono::nanoseconds deadline) const;
    // Whether init (and so the namespace) is still alive. Init's pidfd
    // turns readable only once init has exited, and the kernel lets init
    // exit only after every other process of its namespace is gone.
    bool alive() const;

private:
    ShellFd m_init;
};

class SandboxProcess;

// The live commands of one sandbox, so the wash can stop them all.
class SandboxProcessRegistry
{
public:
    void add(const std::shared_ptr<SandboxProcess> &process);
    void remove(const SandboxProcess *process);
    std::vector<std::shared_ptr<SandboxProcess>> live() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::weak_ptr<SandboxProcess>> m_processes;
};

class SandboxProcess : public std::enable_shared_from_this<SandboxProcess>
{
public:
    using Handler = std::function<void(const TaskShellEvent &)>;

    struct Parts
    {
        pid_t pid = -1;       // our child; also its process group
        ShellFd pidfd;        // of `pid`
        ShellFd readEnd;      // the output pipe
        SandboxDescendants descendants;
        Handler handler;
        std::shared_ptr<SandboxProcessRegistry> registry;
        std::function<void()> markWedged;       // descendants survived
    };

    // Takes the child over: starts the thread that reads and waits, and
    // lists the process in the registry.
    static std::shared_ptr<SandboxProcess> start(Parts parts);

    pid_t pid() const { return m_pid; }

    // SIGKILL to the child's group and to the namespace, unless collected.
    // Never blocks.
    void kill();
    // For the wash and dispose(): kill, then wait until the namespace and
    // our child are gone, for up to `bound`; false when something survived.
    // Blocks: call it off the interface thread.
    bool killEverything(std::chrono::milliseconds bound = SandboxDescendants::kStopBound);
    // Stop reading, end everything, collect the child, leave the registry.
    // The blocking part runs on a worker thread. Safe to call again.
    QCoro::Task<void> dispose();

    // The handle a run holds.
    TaskShellProcess handle();

private:
    explicit SandboxProcess(Parts parts);
    void watch();               // the thread's loop
    void disposeNow();          // dispose's blocking part
    void reapIfDone();          // m_lock held
    bool childGone(std::chrono::nanoseconds deadline) const;
    void deliver(const TaskShellEvent &event) const;

    const pid_t m_pid;
    ShellFd m_pidfd;
    ShellFd m_readEnd;          // owned by the thread once it runs
    ShellFd m_stop;             // eventfd: dispose asks the thread to stop reading
    SandboxDescendants m_descendants;
    Handler m_handler;
    std::shared_ptr<SandboxProcessRegistry> m_registry;
    std::function<void()> m_markWedged;

    std::mutex m_lock;          // guards the three flags and every signal or wait on m_pid
    bool m_exited = false;
    bool m_disposed = false;
    bool m_reaped = false;
};
