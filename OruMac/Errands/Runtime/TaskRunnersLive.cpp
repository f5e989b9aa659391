/*
 * Returns a closure that builds one runner per call, moving the pieces of the making order into
 * the parts and wrapping the result in a Seat.
 */
#include "OruMac/Errands/Runtime/TaskRunnersLive.h"

#include "OruMac/Errands/Runtime/TaskTools.h"

namespace TaskRunnersLive {

TaskRunnerMaker maker(Complete complete)
{
    return [complete = std::move(complete)](TaskRunnerMaking making) -> std::shared_ptr<TaskRunnerControl> {
        TaskRunner::Parts parts;
        parts.tools = std::make_shared<TaskTools>(std::move(making.tools));
        parts.workspace = making.workspace.root;
        parts.keepAlive = std::move(making.keepAlive);
        parts.prompt = std::move(making.prompt);
        parts.persist = std::move(making.persist);
        parts.restoreCached = std::move(making.restoreCached);
        // Runs last, so it may replace what was filled above; calling an empty function would
        // throw.
        if (complete)
            complete(parts);
        return std::make_shared<Seat>(TaskRunner::make(std::move(making.task), std::move(parts)));
    };
}

} // namespace TaskRunnersLive
