#pragma once
// An errand's tool table and the one way a tool call is run.
//
// TaskTools::run enforces the tool's approval level, checks and parses the
// arguments, builds the approval card, asks the person when the level (or the
// tool) says so and finally runs the tool. Nothing here changes the errand
// record; recording the outcome is the dispatcher's work.
//
// The level is read afresh at each use (before the arguments are looked at,
// after the card is built and after the person answers), so a change in
// Settings applies in the middle of a call. A tool's own errors pass through
// unchanged.
#include "oru/Client/TaskMessage.h" // TaskToolCall
#include "oru/Errands/Contract/TaskPermission.h"
#include "oru/Errands/Runtime/TaskTool.h"
#include "oru/Platform/Async.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class TaskSecrets;
class UserDefaults;

struct TaskTools
{
    // Tool name -> tool.
    QHash<QString, TaskTool> tools;
    // The errand's secrets; the dispatcher scrubs results with them, run does not read them.
    std::shared_ptr<TaskSecrets> secrets;
    // A tool's level now, or none when no permission row governs it.
    std::function<std::optional<TaskPermissionLevel>(const QString &toolName)> level;

    // The level function over the stored levels of the permission table
    // (`defaults` null: the standard settings store).
    static std::function<std::optional<TaskPermissionLevel>(const QString &)> storedLevel(UserDefaults *defaults);

    // How the runner puts a card up and waits for the person: it hops to the
    // interface thread, shows the card and gives the answer.
    using Approve = std::function<QCoro::Task<TaskApprovalAnswer>(TaskApproval)>;

    // Runs one call. `live` are the runner's hooks; the tool gets them with
    // `permitted` and `starting` checking this table's level first. Throws
    // TaskToolError (no such tool, arguments too long or not an object, a
    // required key missing), Cancelled when `token` was cancelled while the
    // card was shown, and whatever a member of the tool throws. Level "never"
    // at any read gives TaskToolOutcome::refused(), a skipped card
    // TaskToolOutcome::declined().
    QCoro::Task<TaskToolOutcome> run(TaskToolCall call, TaskToolLive live, QString callKey, Approve approve,
                                     CancelToken token = {}) const;

    // Throws TaskLevelRefusal when the tool's level reads "never" now.
    void ensurePermitted(const QString &toolName) const;

    // The card used when a tool has no preview: "Oru wants to " and the
    // tool's row action with its first letter lower-cased (the tool name when
    // no row governs it), the argument summary as detail.
    static TaskApproval defaultCard(const QString &toolName, const TaskArguments &arguments);
};
