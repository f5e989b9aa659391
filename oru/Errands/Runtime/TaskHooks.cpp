#include "oru/Errands/Runtime/TaskHooks.h"

#include "oru/Platform/Async.h"

namespace TaskRunnerHooks {
namespace {

PauseHook &pauseHook()
{
    static PauseHook hook;
    return hook;
}

ChangeHook &changeHook()
{
    static ChangeHook hook;
    return hook;
}

} // namespace

void setPauseHook(PauseHook hook)
{
    assertMainThread("TaskRunnerHooks::setPauseHook");
    pauseHook() = std::move(hook);
}

void setChangeHook(ChangeHook hook)
{
    assertMainThread("TaskRunnerHooks::setChangeHook");
    changeHook() = std::move(hook);
}

void paused(const QUuid &errandId)
{
    assertMainThread("TaskRunnerHooks::paused");
    // A copy, so a hook that replaces the hooks cannot pull itself out from
    // under its own call.
    if (const PauseHook hook = pauseHook())
        hook(errandId);
}

void changed(const OruTask &task)
{
    assertMainThread("TaskRunnerHooks::changed");
    if (const ChangeHook hook = changeHook())
        hook(task);
}

} // namespace TaskRunnerHooks
