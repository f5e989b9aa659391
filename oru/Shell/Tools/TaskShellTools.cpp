/*
 * Offers the shell to an errand as the tool "run_shell", with a preview card, the question whether
 * to ask, and two ways to run that share one coroutine. A call's arguments are checked, secrets
 * and their scrubber are fetched, and the run is then queued under the sandbox's exclusion, alone
 * if it carries secrets. The collected output is rendered as the step's content and its ending
 * decides between done and failed. Card and execution read the same "command" argument.
 */
#include "oru/Shell/Tools/TaskShellTools.h"

#include "oru/Errands/Runtime/TaskSecrets.h"
#include "oru/Shell/TaskShell.h"
#include "oru/Shell/TaskShellRun.h"

#include <QUuid>

#include <cmath>
#include <limits>

namespace {

using Reason = TaskShellCardRule::Reason;

// The command exactly as the model sent it (untrimmed); the empty text when
// it is missing or blank.
QString commandText(const TaskArguments &arguments)
{
    return arguments.string(QStringLiteral("command")).value_or(QString());
}

// Used for both the card's heading and the decision to ask, so the two agree. Without a shell the
// rule is given an empty folder.
std::optional<Reason> reasonFor(const TaskShellTools &tools, const TaskArguments &arguments)
{
    const QString folder = tools.shell ? tools.shell->folder() : QString();
    return TaskShellCardRule::reason(commandText(arguments), folder);
}

// Values below 1 mean the default, not one second: 0 and -5 both give 120, 45 stays 45, and 900
// becomes 600.
std::chrono::seconds clamped(qint64 seconds)
{
    if (seconds < 1)
        return TaskShellTools::defaultTimeout;
    if (seconds > TaskShellTools::longestTimeout.count())
        return TaskShellTools::longestTimeout;
    return std::chrono::seconds(seconds);
}

// Optional sign and decimal digits only, within 64 bits.
std::optional<qint64> wholeNumber(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // A sign alone is no number. The digits are checked by hand because toLongLong() would also
    // accept white space around them.
    qsizetype start = (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) ? 1 : 0;
    if (start == text.size())
        return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return std::nullopt;
    }
    // Digits alone do not prove that the value fits; `ok` is false when it overflows 64 bits.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Other white space stays and makes the number unreadable: " 90" followed by a tab gives 90, but
// "90" followed by a line break falls back to the default.
QString trimmedSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// The arguments are taken by value because the coroutine is suspended several times and must not
// depend on its caller's objects.
QCoro::Task<TaskToolOutcome> runCommand(TaskShellTools tools, TaskArguments arguments, TaskToolLive live)
{
    const std::optional<QString> command = arguments.string(QStringLiteral("command"));
    if (!command)
        throw TaskToolError(QString::fromUtf8(TaskShellToolTexts::kMissingCommand));
    if (!tools.shell || !tools.sandbox)
        throw TaskToolError(QStringLiteral("This computer has no sandbox for commands."));

    // Both stay empty when the errand has no secrets; an empty environment also means that the run
    // need not go alone.
    QMap<QString, QString> environment;
    SecretScrubber scrubber;
    if (tools.secrets) {
        environment = co_await tools.secrets->environment();
        scrubber = co_await tools.secrets->scrubberInBackground();
    }
    TaskShellRun run;
    run.shell = tools.shell;
    run.sandbox = tools.sandbox;
    run.grace = TaskShellTools::grace;
    run.redraw = TaskShellTools::redraw;
    run.startLimit = TaskShellTools::startLimit;
    run.environment = environment;
    run.scrubber = scrubber;
    run.permitted = live.permitted;
    const std::chrono::seconds timeout = runShellTimeout(arguments);

    // Asked before waiting for a turn, so a wedged sandbox is reported at once. The run asks again
    // when its turn comes, as this can change in between.
    tools.sandbox->wedged.throwIfSet();
    // A run that carries skill secrets goes alone: no other command runs
    // beside it to read them.
    const bool alone = !environment.isEmpty();
    const CancelToken token = live.cancel;
    TaskShellRun::Starting starting = live.starting;
    TaskShellRun::Progress progress = live.progress;
    const QString text = *command;
    // Called with the lease once the turn has come. run() is a member coroutine working on the
    // `run` captured here, so this function object has to live until the returned task has ended.
    std::function<QCoro::Task<TaskShellOutput>(std::shared_ptr<TaskShellLease>)> body =
        [run, text, timeout, starting, progress, token](std::shared_ptr<TaskShellLease> lease) {
            return run.run(text, timeout, std::move(lease), starting, progress, token);
        };
    const TaskShellOutput output =
        co_await runLeased<TaskShellOutput>(tools.sandbox->exclusion, alone, token, std::move(body));

    TaskToolOutcome outcome;
    outcome.content = output.render();
    // An exit that was never learned is not a clean one, and neither is an end by signal, even
    // with code 0.
    const bool cleanExit = output.exit && output.exit->code == 0 && !output.exit->signal;
    // A time-out or an interruption makes the step fail even if the command exited with 0. The
    // output is returned either way, so a failed step still shows what the command printed.
    outcome.status = (!output.timedOutAfter && !output.interruptedAfter && cleanExit) ? TaskStepOutcome::done
                                                                                       : TaskStepOutcome::failed;
    co_return outcome;
}

} // namespace

QString TaskShellToolTexts::heading(std::optional<Reason> reason)
{
    if (!reason)
        return QStringLiteral("Run a command in the sandbox folder");
    switch (*reason) {
    case Reason::install:
        return QStringLiteral("Install or remove packages");
    case Reason::write:
        return QStringLiteral("Change files outside the sandbox folder");
    case Reason::stop:
        return QStringLiteral("Stop every process");
    }
    // Reached for a value outside the named reasons; the card then uses the heading for changes
    // outside the folder.
    return QStringLiteral("Change files outside the sandbox folder");
}

std::chrono::seconds runShellTimeout(const TaskArguments &arguments)
{
    // A missing, null, boolean or otherwise unreadable value gives the default rather than an
    // error, so a bad "timeout_s" does not stop the command.
    const Json::Value *value = arguments.value(QStringLiteral("timeout_s"));
    if (!value || value->is_null() || value->is_boolean())
        return TaskShellTools::defaultTimeout;
    // Whole JSON numbers are read exactly; a fraction is floored first. A
    // value outside the signed 64-bit range is no usable number at all.
    if (value->is_number_unsigned()) {
        // Unsigned values come first because is_number_integer() is true for them as well. Those
        // above the signed maximum are turned away before the cast, which would make them
        // negative.
        const std::uint64_t number = value->get<std::uint64_t>();
        return number > std::uint64_t(std::numeric_limits<qint64>::max()) ? TaskShellTools::defaultTimeout
                                                                           : clamped(qint64(number));
    }
    if (value->is_number_integer())
        return clamped(value->get<std::int64_t>());
    if (value->is_number_float()) {
        // 90.7 becomes 90, while 0.9 becomes 0 and so ends up as the default of 120.
        const double floored = std::floor(value->get<double>());
        // The bounds differ on purpose: -2^63 fits into qint64, but 2^63 is one more than its
        // maximum, and casting a double out of range is undefined.
        if (!std::isfinite(floored) || floored < -9223372036854775808.0 || floored >= 9223372036854775808.0)
            return TaskShellTools::defaultTimeout;
        return clamped(qint64(floored));
    }
    if (value->is_string()) {
        const auto number = wholeNumber(trimmedSpacesAndTabs(QString::fromStdString(value->get<std::string>())));
        return number ? clamped(*number) : TaskShellTools::defaultTimeout;
    }
    return TaskShellTools::defaultTimeout;
}

TaskToolFamily makeShellTools(TaskShellTools tools)
{
    TaskTool tool;
    // Each function holds its own copy of `tools`, and with it a share of the secrets; the shell
    // and the sandbox are plain pointers and must outlive the tool.
    tool.preview = [tools](TaskArguments arguments) -> QCoro::Task<TaskApproval> {
        TaskApproval card;
        card.id = QUuid::createUuid();
        card.toolName = QStringLiteral("run_shell");
        card.heading = TaskShellToolTexts::heading(reasonFor(tools, arguments));
        // The command is shown untrimmed, as runCommand() will pass it on, so the person judges
        // the very text that is run.
        card.detail = commandText(arguments);
        card.snapshot = card.detail;
        card.offersForErrand = false;
        co_return card;
    };
    // A card when the rule finds a reason, and for every command while the
    // person's row says to ask each time.
    tool.asks = [tools](const TaskArguments &arguments) {
        // The person's setting is looked at first; any other level, or none, leaves the decision
        // to the rule.
        if (tools.level && tools.level(QStringLiteral("run_shell")) == TaskPermissionLevel::ask)
            return true;
        return reasonFor(tools, arguments).has_value();
    };
    tool.stream = [tools](TaskArguments arguments, TaskToolLive live) {
        return runCommand(tools, std::move(arguments), std::move(live));
    };
    // The same path as `stream`, with a quiet live object in place of the caller's.
    tool.run = [tools](TaskArguments arguments) {
        return runCommand(tools, std::move(arguments), TaskToolLive::quiet());
    };
    return TaskToolFamily{{QStringLiteral("run_shell"), tool}};
}

TaskToolFamily makeShellFamily(const TaskErrandToolSources &sources, TaskShell *shell, TaskShellSandbox *sandbox,
                               std::function<std::optional<TaskPermissionLevel>(const QString &)> level)
{
    return makeShellTools(TaskShellTools{shell, sandbox, sources.secrets, std::move(level)});
}
