/*
 * Builds tools from a live run alone and supplies the inert hooks behind a plain run. A call to
 * such a tool's `run` goes through streamQuietly, which awaits the same stream with the quiet
 * hooks, so both ways in share one implementation.
 */
#include "oru/Errands/Runtime/TaskTool.h"

namespace {

QCoro::Task<void> startAtOnce()
{
    co_return;
}

QCoro::Task<TaskApprovalAnswer> answerSkip(TaskApproval)
{
    co_return TaskApprovalAnswer::skip;
}

QCoro::Task<TaskToolOutcome> streamQuietly(TaskTool::Stream stream, TaskArguments arguments)
{
    co_return co_await stream(std::move(arguments), TaskToolLive::quiet());
}

} // namespace

const TaskToolLive &TaskToolLive::quiet()
{
    // Built once, on first use, and shared by reference; the hooks hold no state of a call.
    static const TaskToolLive hooks{
        .progress = [](const QString &) {},
        .starting = [] { return startAtOnce(); },
        .permitted = [] {},
        .answer = [](TaskApproval approval) { return answerSkip(std::move(approval)); },
        .cancel = CancelToken(),
    };
    return hooks;
}

TaskTool TaskTool::make(Stream stream)
{
    TaskTool tool;
    tool.stream = stream;
    // A plain function (not a capturing coroutine lambda) so the stream is
    // copied into the call's own frame and outlives every suspension.
    tool.run = [stream](TaskArguments arguments) { return streamQuietly(stream, std::move(arguments)); };
    return tool;
}

QCoro::Task<TaskToolOutcome> TaskTool::runsOnlyWhenAllowed(TaskArguments)
{
    throw TaskToolError(QStringLiteral("This tool runs only after the person allows it."));
    // Never reached, but it makes this a coroutine, so the error surfaces when the task is
    // awaited.
    co_return TaskToolOutcome{};
}
