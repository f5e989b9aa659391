/*
 * Takes one tool call from its name and raw argument text to an outcome. The work sits in one
 * coroutine: it looks the tool up, passes a row of gates (level, size, parsing, the tool's
 * validation, required keys, availability), builds a card and asks where needed, then starts the
 * tool. A level of never ends the call as a refused outcome at a gate, but is thrown as
 * TaskLevelRefusal from the hooks handed to the tool. The order of the gates decides which failure
 * the caller sees.
 */
#include "oru/Errands/Runtime/TaskTools.h"

#include "oru/Errands/Contract/TaskCatalogue.h"
#include "oru/Errands/Contract/TaskPermissions.h"

namespace {

using LevelFunction = std::function<std::optional<TaskPermissionLevel>(const QString &)>;

// False without a level function or when it gives no level: an empty optional does not equal
// `never`, so an ungoverned tool is not refused.
bool readsNever(const LevelFunction &level, const QString &toolName)
{
    return level && level(toolName) == TaskPermissionLevel::never;
}

void checkPermitted(const LevelFunction &level, const QString &toolName)
{
    if (readsNever(level, toolName))
        throw TaskLevelRefusal();
}

// The runner's journaling hook runs only while the tool is still allowed.
QCoro::Task<void> startIfPermitted(LevelFunction level, QString toolName, std::function<QCoro::Task<void>()> runnerStarting)
{
    // Checked first, so a level of never leaves the runner's hook uncalled. The parameters are
    // held by value because the coroutine may outlive the lambda that started it.
    checkPermitted(level, toolName);
    if (runnerStarting)
        co_await runnerStarting();
}

// The runner's hooks as the tool gets them: its own `permitted` is replaced
// by this table's level check, which also guards `starting`.
TaskToolLive toolHooks(const TaskToolLive &runner, const LevelFunction &level, const QString &toolName,
                       const CancelToken &token)
{
    TaskToolLive hooks;
    hooks.cancel = token;
    // An unset runner hook becomes the quiet one, so a tool can call it without testing.
    hooks.progress = runner.progress ? runner.progress : TaskToolLive::quiet().progress;
    hooks.answer = runner.answer ? runner.answer : TaskToolLive::quiet().answer;
    hooks.permitted = [level, toolName] { checkPermitted(level, toolName); };
    hooks.starting = [level, toolName, runnerStarting = runner.starting] {
        return startIfPermitted(level, toolName, runnerStarting);
    };
    return hooks;
}

// Every required key but the title must be present as text; the empty text
// counts as present, any other JSON kind as missing.
void checkRequired(const TaskToolSpec &spec, const TaskArguments &arguments)
{
    for (const QString &key : spec.required) {
        if (key == QLatin1String(TaskToolSpec::kTitleKey))
            continue;
        const Json::Value *value = arguments.value(key);
        if (!value || !value->is_string())
            throw TaskToolError(QStringLiteral("Missing required field: ") + key + QLatin1Char('.'));
    }
}

// A tool with its own `asks` decides alone: its false skips the question even at level ask, its
// true brings one up at another level. Otherwise the level decides, and no level means no
// question.
bool needsApproval(const TaskTool &tool, const TaskArguments &arguments, std::optional<TaskPermissionLevel> level)
{
    if (tool.asks)
        return tool.asks(arguments);
    return level == TaskPermissionLevel::ask;
}

QCoro::Task<TaskToolOutcome> runPlain(const TaskTool &tool, TaskArguments arguments, TaskToolLive hooks)
{
    if (tool.stream)
        co_return co_await tool.stream(std::move(arguments), std::move(hooks));
    co_return co_await tool.run(std::move(arguments));
}

// The call runs over its own copy of the table, so every tool closure and
// the level function live until the call is over.
QCoro::Task<TaskToolOutcome> runCall(TaskTools table, TaskToolCall call, TaskToolLive runnerHooks, QString callKey,
                                     TaskTools::Approve approve, CancelToken token)
{
    const QString name = call.name;
    const auto found = table.tools.constFind(name);
    const auto spec = TaskContract::specsByName().constFind(name);
    if (found == table.tools.cend() || spec == TaskContract::specsByName().cend())
        throw TaskToolError(QStringLiteral("There is no tool named ") + name + QLatin1Char('.'));
    const TaskTool tool = *found;

    const std::optional<TaskPermissionLevel> level = table.level ? table.level(name) : std::nullopt;
    if (level == TaskPermissionLevel::never)
        co_return TaskToolOutcome::refused();

    TaskToolLive hooks = toolHooks(runnerHooks, table.level, name, token);

    // Measured before parsing, so an overlong text costs no parse.
    if (call.arguments.size() > TaskAdmission::kMaxArgumentsPerCall)
        throw TaskToolError::argumentsTooLong(name);
    TaskArguments arguments = TaskArguments::parse(call.arguments);
    arguments.callKey = callKey;

    // The tool's own validation comes first, so its message wins over the generic one about a
    // missing field.
    if (tool.validate)
        tool.validate(arguments);
    checkRequired(*spec, arguments);

    // Asked after the argument checks: a malformed call throws even while the tool is unavailable.
    if (tool.unavailable) {
        if (const std::optional<QString> reason = tool.unavailable())
            co_return TaskToolOutcome::unavailable(*reason);
    }

    const bool asking = needsApproval(tool, arguments, level);
    // A tool with `runAllowed` goes on even when nobody has to be asked, because it takes the card
    // as an argument.
    if (!asking && !tool.runAllowed)
        co_return co_await runPlain(tool, std::move(arguments), std::move(hooks));

    // No co_await inside a conditional expression: the compiler mishandles
    // the lifetime of temporaries there.
    TaskApproval card;
    if (tool.preview)
        card = co_await tool.preview(arguments);
    else
        card = TaskTools::defaultCard(name, arguments);

    if (readsNever(table.level, name))
        co_return TaskToolOutcome::refused();

    if (asking) {
        // Skip is the starting answer, so a call that must ask but got no `approve` ends as
        // declined.
        TaskApprovalAnswer answer = TaskApprovalAnswer::skip;
        if (approve)
            answer = co_await approve(card);
        // Cancellation, then the level, are looked at before the answer, so a yes does not start a
        // call that was cancelled or forbidden meanwhile.
        token.throwIfCancelled();
        if (readsNever(table.level, name))
            co_return TaskToolOutcome::refused();
        if (answer == TaskApprovalAnswer::skip)
            co_return TaskToolOutcome::declined();
    }

    if (tool.runAllowed)
        co_return co_await tool.runAllowed(std::move(arguments), card);
    co_return co_await runPlain(tool, std::move(arguments), std::move(hooks));
}

} // namespace

std::function<std::optional<TaskPermissionLevel>(const QString &)> TaskTools::storedLevel(UserDefaults *defaults)
{
    // TaskPermissions is built anew at each call, so later settings changes are seen. The captured
    // pointer must stay valid while the function is in use.
    return [defaults](const QString &toolName) { return TaskPermissions{defaults}.levelOfTool(toolName); };
}

QCoro::Task<TaskToolOutcome> TaskTools::run(TaskToolCall call, TaskToolLive live, QString callKey, Approve approve,
                                            CancelToken token) const
{
    return runCall(*this, std::move(call), std::move(live), std::move(callKey), std::move(approve), std::move(token));
}

void TaskTools::ensurePermitted(const QString &toolName) const
{
    checkPermitted(level, toolName);
}

TaskApproval TaskTools::defaultCard(const QString &toolName, const TaskArguments &arguments)
{
    QString action = toolName;
    if (const std::optional<TaskPermissionRow> row = TaskPermissionRow::forTool(toolName)) {
        action = row->action;
        // An empty action has no first character to lower. An action "Read a page" gives "Oru
        // wants to read a page"; a tool name used instead keeps its case.
        if (!action.isEmpty())
            action[0] = action[0].toLower();
    }
    TaskApproval card;
    card.id = QUuid::createUuid();
    card.toolName = toolName;
    card.heading = QStringLiteral("Oru wants to {{action}}").replace(QStringLiteral("{{action}}"), action);
    card.detail = TaskContract::argumentSummary(arguments.values);
    return card;
}
