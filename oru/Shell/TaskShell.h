#pragma once
// The sandbox as the rest of the shell sees it: its folder, the start of
// one command and the wash that clears it; and the process-wide objects
// that every command of the sandbox shares.
#include "oru/Privacy/WashOutcome.h"
#include "oru/Shell/Process/SandboxProcess.h"
#include "oru/Shell/Process/TaskShellBuffer.h"
#include "oru/Shell/Process/TaskShellTypes.h"
#include "oru/Shell/TaskShellAdmission.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <memory>

// One per program (the composition root owns it; tests make their own).
struct TaskShellSandbox
{
    SandboxWedged wedged;
    TaskShellGate gate;
    TaskShellExclusion exclusion{wedged};
    // Shared with the processes, which may let go of it after the sandbox.
    std::shared_ptr<SandboxProcessRegistry> registry = std::make_shared<SandboxProcessRegistry>();

    // The sandbox could not stop something: no command runs again, and
    // those waiting are told so now.
    void markWedged() { exclusion.failWaiting(); }
};

class TaskShell
{
public:
    virtual ~TaskShell() = default;

    // The sandbox folder commands run in.
    virtual QString folder() const = 0;
    // Starts `command` with the extra variables `environment`; every event
    // of the command goes to `buffer`. The command is running on return.
    virtual QCoro::Task<TaskShellProcess> start(QString command, QMap<QString, QString> environment,
                                                std::shared_ptr<TaskShellBuffer> buffer) = 0;
    // Stops every command and deletes the sandbox with everything in it.
    virtual QCoro::Task<WashOutcome> wash() = 0;
};
