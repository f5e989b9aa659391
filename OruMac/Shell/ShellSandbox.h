#pragma once
// The shell sandbox as the composition root builds it once at start: the
// shared objects of every command, the live shell over the sandbox folder,
// and the wash the errand runtime calls during the wash of local data.
#include "OruMac/Errands/Runtime/TaskShellSeams.h"
#include "OruMac/Shell/Process/MacShell.h"
#include "OruMac/Shell/TaskShell.h"

#include <memory>

class ShellSandbox
{
public:
    explicit ShellSandbox(QString folder = MacShell::defaultFolder(), ShellConfinement confinement = {},
                          ContinuousClock *clock = nullptr);
    ShellSandbox(const ShellSandbox &) = delete;
    ShellSandbox &operator=(const ShellSandbox &) = delete;

    TaskShellSandbox &state() { return m_state; }
    MacShell &shell() { return m_shell; }

    // The runtime's sandbox wash; the sandbox must outlive it.
    TaskShellSeams::SandboxWash washHook();

private:
    TaskShellSandbox m_state;
    MacShell m_shell;
};
