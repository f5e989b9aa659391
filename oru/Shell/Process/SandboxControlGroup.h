#pragma once
// A control group of one confined command: caps how many processes it
// runs at once and how much memory they use together, and tells afterwards
// whether either cap was hit.
//
// Resource limits alone do not do it: the kernel never counts processes
// against the process limit for the root user, and a memory limit of each
// process says nothing about a thousand processes together. A control
// group holds for every user, but the system must let O.ru make one: with
// the separate hierarchies of cgroup v1 a folder under O.ru's own group
// (root may write there), with cgroup v2 a folder under a group whose
// controllers are already handed down to its children (the root group, for
// root). Where none can be made, `make` returns nothing and the command's
// watch enforces these two limits itself.
//
// Each group is named after O.ru's process and a counter; groups left by an
// O.ru that died are removed the first time a group is made under the same
// parent.
#include "oru/Shell/Process/ShellLimits.h"

#include <QString>

#include <memory>
#include <sys/types.h>
#include <vector>

class SandboxControlGroup
{
public:
    // A group with the process and memory caps of `limits`, or null when
    // this system does not let O.ru make one.
    static std::unique_ptr<SandboxControlGroup> make(const ShellLimits &limits);
    // Removes the group's folders; waits briefly while exiting processes
    // leave them.
    ~SandboxControlGroup();
    SandboxControlGroup(const SandboxControlGroup &) = delete;
    SandboxControlGroup &operator=(const SandboxControlGroup &) = delete;

    // Moves `pid` into the group (its children follow). False when any
    // hierarchy refused it.
    bool add(pid_t pid) const;

    bool capsProcesses() const { return m_processes; }
    bool capsMemory() const { return m_memory; }

    // Whether a fork was refused for the process cap, or a process was
    // ended for the memory cap, since the group was made.
    struct Hits
    {
        bool processes = false;
        bool memory = false;
    };
    Hits hits() const;

    // The group's folders (for tests and the log).
    QStringList folders() const;

private:
    enum class Kind {
        pidsV1,
        memoryV1,
        unified,
    };
    struct Folder
    {
        QString path;
        Kind kind;
    };
    SandboxControlGroup() = default;

    std::vector<Folder> m_folders;
    bool m_processes = false;
    bool m_memory = false;
};
