#pragma once
// The shell sandbox as the composition root builds it once at start: the
// shared objects of every command, the live shell over the sandbox folder,
// and the wash the errand runtime calls during the wash of local data.
#include "oru/Errands/Runtime/TaskShellSeams.h"
#include "oru/Shell/Process/SandboxShell.h"
#include "oru/Shell/TaskShell.h"

#include <memory>

class ShellSandbox
{
public:
    explicit ShellSandbox(QString folder = SandboxShell::defaultFolder(), ShellConfinement confinement = {},
                          ContinuousClock *clock = nullptr);
    ShellSandbox(const ShellSandbox &) = delete;
    ShellSandbox &operator=(const ShellSandbox &) = delete;

    TaskShellSandbox &state() { return m_state; }
    SandboxShell &shell() { return m_shell; }

    // The runtime's sandbox wash; the sandbox must outlive it.
    TaskShellSeams::SandboxWash washHook();

private:
    TaskShellSandbox m_state;
    SandboxShell m_shell;
};
