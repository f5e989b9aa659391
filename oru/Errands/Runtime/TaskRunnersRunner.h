#pragma once
// What the runner registry needs of one errand's runner, and what it hands a
// runner when it makes one.
//
// The registry is the only maker of runners: it builds the errand's tool
// table, workspace and approval gate, then asks its runner maker for the
// runner. Everything else (screens, the chat's errand side, the errand
// voice) gets runners from the registry. The registry itself touches a
// runner only through this interface: read and replace its record, start or
// stop its work, and drop it for good.
//
// All members are called on the interface thread.
#include "oru/Client/OruTask.h"
#include "oru/Errands/Contract/TaskPromptContext.h"
#include "oru/Errands/Runtime/TaskApproval.h"
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Errands/Runtime/TaskTools.h"

#include <QCoroTask>

#include <functional>
#include <memory>

class TaskRunnerControl
{
public:
    virtual ~TaskRunnerControl() = default;

    // The errand record; the runner's copy is the one that counts.
    virtual const OruTask &task() const = 0;
    // Replaces the record in memory, telling observers only when it differs.
    // Writes nothing.
    virtual void setTask(const OruTask &task) = 0;
    // True while the runner's one work task runs.
    virtual bool isWorking() const = 0;
    // Starts the work task unless it runs, the errand is finished or it waits
    // for the person.
    virtual void resume() = 0;
    // Stops the errand (a running step ends at its next check).
    virtual void stop() = 0;
    // The registry let go of the runner (the errand was deleted, or every
    // runner went for a wash): from now on nothing is written, and the work
    // task, when there is one, is cancelled without being awaited.
    virtual void discard() = 0;
    virtual bool isDiscarded() const = 0;
};

// Everything a runner is made with.
struct TaskRunnerMaking
{
    // The record as stored (with its scheduled-run flag filled in).
    OruTask task;
    // The errand's tool table, its skill secrets and the approval levels.
    TaskTools tools;
    TaskWorkspace workspace;
    // A fresh gate with nothing pending, owned by the runner from now on.
    std::unique_ptr<TaskApprovalGate> approver;
    TaskKeepAlive keepAlive;
    // Gathers what a fresh system prompt needs, dated now.
    std::function<QCoro::Task<TaskPromptContext>()> prompt;
    // Saves a record through the store: true once it is on disk; false when
    // the write failed or the store is gone.
    std::function<QCoro::Task<bool>(OruTask)> persist;
    // Puts a record back into the store's list without writing it; nothing
    // when the store is gone.
    std::function<void(const OruTask &)> restoreCached;
};

using TaskRunnerMaker = std::function<std::shared_ptr<TaskRunnerControl>(TaskRunnerMaking)>;
