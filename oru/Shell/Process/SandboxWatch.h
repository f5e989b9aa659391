#pragma once
// What lives beside one confined command outside its sandbox: its network
// helper, its control group, and a watch that stops it when it goes past a
// limit the kernel does not stop by itself (the size of its /tmp and of the
// sandbox folder; processes and memory where no control group could be
// made), and that tells the command's run which limit it was.
//
// The watch is made while the command is still held and lives as long as
// the command's process or its sandbox made ahead. A thread of its own
// wakes every `ShellLimits::watchInterval` and when the sandbox's first
// process dies. When the sandbox is gone (or its end is reported), the
// watch looks one last time (the control group's counters, the /tmp it
// still holds open, the folder), ends the network helper by its pid and
// removes the control group, so nothing of a sandbox outlives it.
//
// A limit that was hit reaches the run as a failure event (before the exit
// event): the run ends with that text as the step's failure.
#include "oru/Shell/Process/SandboxProcess.h"
#include "oru/Shell/Process/SandboxControlGroup.h"
#include "oru/Shell/Process/SandboxNetwork.h"
#include "oru/Shell/Process/ShellFd.h"
#include "oru/Shell/Process/ShellLimits.h"
#include "oru/Shell/Process/WorkspaceUsage.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class SandboxWatch : public std::enable_shared_from_this<SandboxWatch>
{
public:
    struct Parts
    {
        ShellLimits limits;
        QString folder;     // the sandbox folder on our side
        pid_t init = -1;    // the sandbox's first process
        ShellFd initFd;     // a pidfd of it, the watch's own
        ShellFd root;       // the sandbox's root folder
        ShellFd tmp;        // the sandbox's /tmp, held so its use can be read after it ended
        ShellFd shm;        // and its /dev/shm
        std::unique_ptr<SandboxControlGroup> group;
        std::unique_ptr<SandboxNetwork> network;
    };

    static std::shared_ptr<SandboxWatch> start(Parts parts);
    ~SandboxWatch();
    SandboxWatch(const SandboxWatch &) = delete;
    SandboxWatch &operator=(const SandboxWatch &) = delete;

    // The command is about to be let go (or handed to a sandbox made
    // ahead): the sandbox folder's growth is counted from here.
    void commandStarts();

    // From now on the command runs: its limits are watched, and `handler`
    // hears of a limit it hit. Returns the handler to give its process,
    // which passes every event on to `handler`.
    SandboxProcess::Handler attach(SandboxProcess::Handler handler);

    // Ends what lives beside the sandbox, once it is gone (waiting briefly
    // for it). Safe from any thread, any number of times.
    void finish();

    // The limit that was hit, if any.
    std::optional<ShellLimit> hit() const;
    // The network helper's pid while it runs (for tests).
    std::optional<pid_t> networkHelper() const;
    // The control group's folders while it exists (for tests).
    QStringList controlGroupFolders() const;

private:
    explicit SandboxWatch(Parts parts);
    void run();
    void tick();
    std::optional<ShellLimit> look(bool last);
    static bool full(const ShellFd &folder);
    struct Census
    {
        qint64 tasks = 0;
        qint64 memoryBytes = 0;
    };
    std::optional<Census> census() const;
    void record(ShellLimit limit);
    void deliverFailure();
    void wake() const;

    Parts m_parts;
    ShellFd m_wake; // eventfd: attach and finish wake the thread
    WorkspaceWatch m_workspace;

    mutable std::mutex m_lock; // the parts, the workspace watch and the fields below
    bool m_attached = false;
    bool m_finished = false;
    std::optional<ShellLimit> m_hit;

    std::mutex m_deliverLock; // one event at a time to the handler
    SandboxProcess::Handler m_handler;
    bool m_delivered = false;
    bool m_exitPassed = false;
};
