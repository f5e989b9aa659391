/*
 * Turns a step's stored record into the words and marks the screens show. The outcome is the
 * stored one where it says something, else a reading of the result preview, and markOf builds on
 * that reading rather than on the raw field. Costs come in millionths of a dollar, and
 * detailsCostText goes through factCostText so that both texts round alike. Nothing here keeps
 * state, so the functions can be called in any order.
 */
#include "oru/Interface/Errand/ErrandStepTexts.h"

#include "oru/Client/HistorySections.h"
#include "oru/Client/ToolCategories.h"

#include <QStringList>

#include <array>

namespace ErrandStepTexts {

namespace {

// Openings of a result that tell the step failed, tested in this order.
constexpr std::array<const char *, 7> kFailurePrefixes{
    "Error:",
    R"({"refused")",
    "Not saved",
    "Not run",
    "The arguments for ",
    "Memory is off in Settings.",
    "Interrupted after the request was sent",
};

// Rounds to two decimals: 1,250,000 gives "$1.25" and 12,345 gives "$0.01".
QString dollars(qint64 costMicro)
{
    return QString::asprintf("$%.2f", static_cast<double>(costMicro) / 1'000'000.0);
}

} // namespace

TaskStepOutcome effectiveOutcome(const TaskStep &step)
{
    // A stored running is returned as it stands; the preview is read for a missing or unknown
    // outcome alone.
    if (step.outcome && *step.outcome != TaskStepOutcome::unknown)
        return *step.outcome;
    // A missing preview becomes an empty text, which matches neither the marker nor an opening, so
    // such a step counts as done.
    const QString preview = step.resultPreview.value_or(QString());
    // The whole preview must equal the marker; a longer text that merely starts with it goes on to
    // the openings below.
    if (preview == QLatin1String(kSkipMarker))
        return TaskStepOutcome::skipped;
    for (const char *prefix : kFailurePrefixes) {
        if (preview.startsWith(QLatin1String(prefix)))
            return TaskStepOutcome::failed;
    }
    return TaskStepOutcome::done;
}

QString outcomeWord(TaskStepOutcome outcome)
{
    switch (outcome) {
    case TaskStepOutcome::running:
        return QStringLiteral("Running");
    case TaskStepOutcome::failed:
        return QStringLiteral("Failed");
    case TaskStepOutcome::skipped:
        return QStringLiteral("Skipped");
    case TaskStepOutcome::done:
    case TaskStepOutcome::unknown:
        break;
    }
    return QStringLiteral("Done");
}

QString factCostText(qint64 costMicro)
{
    // Zero has to be caught first, or it would fall through to "< $0.01".
    if (costMicro == 0)
        return QStringLiteral("$0.00");
    // The threshold is half a cent, where rounding first reaches a full one: 5000 gives "$0.01",
    // while 4999 gives "< $0.01" instead of a misleading "$0.00".
    if (costMicro >= kCentThresholdMicro)
        return dollars(costMicro);
    return QStringLiteral("< $0.01");
}

std::optional<QString> detailsCostText(qint64 costMicro)
{
    if (costMicro <= 0)
        return std::nullopt;
    return factCostText(costMicro);
}

bool looksLikeJSON(const QString &text)
{
    // Looks at the first character after the white space and parses nothing, so broken JSON passes
    // too.
    const QString trimmed = text.trimmed();
    return !trimmed.isEmpty() && (trimmed.front() == QLatin1Char('{') || trimmed.front() == QLatin1Char('['));
}

QString stepTitle(const TaskStep &step)
{
    if (step.toolTitle)
        return *step.toolTitle;
    if (step.toolName)
        return *step.toolName;
    return QStringLiteral("Step");
}

QString detailsText(const TaskStep &step)
{
    QStringList lines{stepTitle(step)};
    if (step.toolName)
        lines << QStringLiteral("Tool: ") + *step.toolName;
    if (step.durationMs)
        lines << QStringLiteral("Took: ") + durationText(*step.durationMs);
    if (const std::optional<QString> cost = detailsCostText(step.costMicro))
        lines << QStringLiteral("Cost: ") + *cost;
    if (step.sentSummary)
        lines << *step.sentSummary;
    // The empty entry becomes a blank line above the heading once the lines are joined.
    if (step.arguments && !step.arguments->isEmpty())
        lines << QString() << QStringLiteral("Arguments:") << *step.arguments;
    if (step.resultPreview && !step.resultPreview->isEmpty())
        lines << QString() << QStringLiteral("Result:") << *step.resultPreview;
    return lines.join(QLatin1Char('\n'));
}

// Deliveries are matched to steps by position, not by id. With deliver steps A done, B failed and
// C done, B is passed over, C stands at position 1 and gets deliveries[1]. The stored outcome
// counts here, not effectiveOutcome, so a step without one takes no position.
std::optional<TaskDelivery> deliveryOfStep(const OruTask &task, const TaskStep &step)
{
    qsizetype position = 0;
    for (const TaskStep &candidate : task.steps) {
        if (candidate.kind != TaskStep::Kind::tool || candidate.toolName != QStringLiteral("deliver_file")
            || candidate.outcome != TaskStepOutcome::done)
            continue;
        if (candidate.id == step.id) {
            const QList<TaskDelivery> deliveries = task.deliveries.value_or(QList<TaskDelivery>{});
            // The record may hold fewer deliveries than finished deliver steps; the bound keeps
            // the index inside the list.
            if (position < deliveries.size())
                return deliveries[position];
            return std::nullopt;
        }
        ++position;
    }
    return std::nullopt;
}

QString toolPhrase(const std::optional<QString> &toolName)
{
    if (!toolName)
        return QStringLiteral("Oru");
    if (*toolName == QLatin1String("run_shell"))
        return QStringLiteral("Oru runs a command");
    if (*toolName == QLatin1String("deliver_file"))
        return QStringLiteral("Oru hands you a file");
    // The two tools above are matched by name before the category is asked, so their own phrases
    // win whatever category they belong to.
    const QString category = ToolCategories::forTool({*toolName});
    if (category == QLatin1String("calendar"))
        return QStringLiteral("Oru uses Calendar");
    if (category == QLatin1String("memory"))
        return QStringLiteral("Oru uses Memory");
    if (category == QLatin1String("reminders"))
        return QStringLiteral("Oru uses Reminders");
    if (category == QLatin1String("clipboard"))
        return QStringLiteral("Oru uses the clipboard");
    if (category == QLatin1String("files"))
        return QStringLiteral("Oru uses its workspace");
    if (category == QLatin1String("skill"))
        return QStringLiteral("Oru reads a skill");
    if (category == QLatin1String("web"))
        return *toolName == QLatin1String("read_page") ? QStringLiteral("Oru reads a page")
                                                        : QStringLiteral("Oru searches the web");
    return QStringLiteral("Oru");
}

QString markOf(const TaskStep *step)
{
    if (!step)
        return QStringLiteral("progress");
    switch (effectiveOutcome(*step)) {
    case TaskStepOutcome::done:
        return QStringLiteral("done");
    case TaskStepOutcome::skipped:
        return QStringLiteral("skipped");
    default:
        return QStringLiteral("failed");
    }
}

} // namespace ErrandStepTexts
