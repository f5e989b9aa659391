/*
 * Builds the live shell over the shared state and hands out its wash as a callable.
 */
#include "oru/Shell/ShellSandbox.h"

// `m_state` is declared before `m_shell`, so it is already built here and is destroyed after it.
ShellSandbox::ShellSandbox(QString folder, ShellConfinement confinement, ContinuousClock *clock)
    : m_shell(std::move(folder), m_state, std::move(confinement), clock)
{
}

TaskShellSeams::SandboxWash ShellSandbox::washHook()
{
    SandboxShell *shell = &m_shell;
    return [shell]() -> QCoro::Task<WashOutcome> { return shell->wash(); };
}
