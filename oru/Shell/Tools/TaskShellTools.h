#pragma once
// The run_shell tool an errand calls: one command line in the sandbox
// folder, with a card when the approval rule (or the person's setting) asks
// for one, the errand's skill secrets as environment variables (such a run
// goes alone), and the rendered output as the step's result.
#include "oru/Errands/Contract/TaskPermission.h"
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Shell/Analysis/TaskShellCardRule.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class TaskSecrets;
class TaskShell;
struct TaskShellSandbox;

struct TaskShellTools
{
    // The live shell (SandboxShell) over the sandbox folder, and the sandbox's
    // shared objects; both outlive every errand.
    TaskShell *shell = nullptr;
    TaskShellSandbox *sandbox = nullptr;
    // The errand's skill secrets; none: no secrets reach the command.
    std::shared_ptr<TaskSecrets> secrets;
    // The person's level for a tool now; empty: nothing set (no card for a
    // command the rule passes).
    std::function<std::optional<TaskPermissionLevel>(const QString &toolName)> level;

    // Fixed for every run.
    static constexpr std::chrono::seconds grace{2};
    static constexpr std::chrono::milliseconds redraw{150};
    static constexpr std::chrono::seconds startLimit{30};
    static constexpr std::chrono::seconds defaultTimeout{120};
    static constexpr std::chrono::seconds longestTimeout{600};
};

namespace TaskShellToolTexts {
// The card's heading for the rule's reason. With no reason the person asked
// to see every command, so the card says just that.
QString heading(std::optional<TaskShellCardRule::Reason> reason);
inline constexpr const char *kMissingCommand = "Missing required field: command.";
} // namespace TaskShellToolTexts

// The one entry "run_shell".
TaskToolFamily makeShellTools(TaskShellTools tools);

// "timeout_s" as whole seconds: 120 when absent or unreadable, at least 1,
// at most 600.
std::chrono::seconds runShellTimeout(const TaskArguments &arguments);

// The family maker the composition root installs as TaskToolFamilies::shell.
TaskToolFamily makeShellFamily(const TaskErrandToolSources &sources, TaskShell *shell, TaskShellSandbox *sandbox,
                               std::function<std::optional<TaskPermissionLevel>(const QString &)> level);
