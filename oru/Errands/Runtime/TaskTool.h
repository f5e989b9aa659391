#pragma once
// One tool an errand may call: a value of function members that say how a
// call is previewed, checked, approved and run. Only `run` is required.
//
// How the tool table uses them, for each call: `validate` first; then
// `unavailable` (a text ends the call as a failed step, nothing runs); `asks`
// decides alone whether to ask the person when present, else the level
// "ask" does; a tool with `runAllowed` always has its card built by `preview`
// (or the default card), and gets that card in `runAllowed`, also when
// nobody was asked; otherwise `stream` is preferred over `run`.
//
// A tool's members may be called from any thread. The table keeps its own copy
// of the tool for the whole call, so closures live as long as the call.
#include "oru/Errands/Runtime/TaskApproval.h"
#include "oru/Errands/Runtime/TaskArguments.h"
#include "oru/Errands/Runtime/TaskToolOutcome.h"
#include "oru/Platform/Async.h"

#include <QCoroTask>

#include <functional>
#include <optional>

// The hooks a running call receives. Each may be called from any thread.
struct TaskToolLive
{
    // Live output of the running call, shown on its row.
    std::function<void(const QString &text)> progress;
    // Called just before the call takes effect outside the app (a charge, a
    // command, a write). A throw means it must not take effect.
    std::function<QCoro::Task<void>()> starting;
    // Throws TaskLevelRefusal when the call is no longer allowed.
    std::function<void()> permitted;
    // Asks the person about a card in the middle of a run.
    std::function<QCoro::Task<TaskApprovalAnswer>(TaskApproval)> answer;
    // The errand's stop: cancelled when the person stops the errand while the
    // call runs, so a tool can tell a stop from a failure. The default token
    // is never cancelled.
    CancelToken cancel;

    // Hooks that do nothing: progress ignored, starting returns at once,
    // permitted passes, answer gives skip.
    static const TaskToolLive &quiet();
};

struct TaskTool
{
    using Preview = std::function<QCoro::Task<TaskApproval>(TaskArguments)>;
    using Unavailable = std::function<std::optional<QString>()>;
    using Run = std::function<QCoro::Task<TaskToolOutcome>(TaskArguments)>;
    using RunAllowed = std::function<QCoro::Task<TaskToolOutcome>(TaskArguments, TaskApproval)>;
    using Validate = std::function<void(const TaskArguments &)>;
    using Asks = std::function<bool(const TaskArguments &)>;
    using Stream = std::function<QCoro::Task<TaskToolOutcome>(TaskArguments, TaskToolLive)>;

    Preview preview;         // the approval card; absent: the default card
    Unavailable unavailable; // a text: the tool cannot run now
    Run run;                 // required
    RunAllowed runAllowed;   // runs after approval with the card shown (or that would have been)
    Validate validate;       // throws to refuse the call before anything else
    Asks asks;               // whether this call needs approval; decides alone when present
    Stream stream;           // runs with live hooks; preferred over run

    // A tool from a live run alone: `stream` is that run, `run` calls it with
    // TaskToolLive::quiet(). Every other member is absent; set them afterwards.
    static TaskTool make(Stream stream);

    // The `run` of a tool that may act only after the person allows it: it
    // always throws TaskToolError "This tool runs only after the person allows
    // it.". Such tools act in `runAllowed`, which the table always prefers.
    static QCoro::Task<TaskToolOutcome> runsOnlyWhenAllowed(TaskArguments arguments);
};
