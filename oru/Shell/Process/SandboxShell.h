#pragma once
// The live sandbox: commands run as `zsh -f -c <command>` under bubblewrap
// (see SandboxSpawn) in the sandbox folder, with a fixed environment followed
// by the errand's extra variables; nothing of O.ru's own environment (its
// session, bus addresses, display, tokens) reaches them.
#include "oru/Shell/Process/SandboxSpawn.h"
#include "oru/Shell/TaskShell.h"

#include <QStringList>

#include <chrono>
#include <memory>

class ContinuousClock;

class SandboxShell final : public TaskShell
{
public:
    // How long the wash waits for runs inside the gate to leave.
    static constexpr std::chrono::seconds kWashDrain{5};

    // `sandbox` and `clock` (null: the standard clock) must outlive the shell.
    SandboxShell(QString folder, TaskShellSandbox &sandbox, ShellConfinement confinement = {},
             ContinuousClock *clock = nullptr);
    ~SandboxShell() override;

    // "sandbox/workspace" under the application-support folder.
    static QString defaultFolder();

    QString folder() const override { return m_folder; }
    QCoro::Task<TaskShellProcess> start(QString command, QMap<QString, QString> environment,
                                        std::shared_ptr<TaskShellBuffer> buffer) override;
    QCoro::Task<WashOutcome> wash() override;

    // The fixed entries every command gets, HOME being the sandbox folder.
    static QStringList baseEnvironment(const QString &home);
    // The extra variables a command may get: not a fixed or reserved name,
    // a proper variable name and a value without NUL; sorted by name.
    static QMap<QString, QString> extraVariables(const QMap<QString, QString> &environment);
    // The base entries followed by the extra variables.
    QStringList shellEnvironment(const QMap<QString, QString> &environment) const;
    // "/bin/zsh" "-f" "-c" "--" and the command.
    static QStringList shellArguments(const QString &command);

    // Whether a sandbox made ahead is waiting for the next command.
    bool hasSpare() const;

private:
    struct SpareSlot;
    // Makes the next command's sandbox ahead, on a worker, unless one is
    // waiting or being made, or the slot is closed.
    static void refill(std::shared_ptr<SpareSlot> slot, ShellConfinement confinement, QString folder,
                       QStringList environment);
    // Ends a waiting spare and keeps new ones out until reopenSpares().
    QCoro::Task<void> closeSpares();
    void reopenSpares();

    std::shared_ptr<SpareSlot> m_spares;
    QString m_folder;
    TaskShellSandbox &m_sandbox;
    ShellConfinement m_confinement;
    ContinuousClock *m_clock;
};
