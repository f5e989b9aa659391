/*
 * Lays an errand's steps out as numbered slots, with the running call, when there is one, in the
 * slot after the last step, and keeps one slot in focus. New values arrive through update, passing
 * time through tick and paging through pick; all three end in refocus, which asks focusAt for the
 * slot, remakes the cached thumbnail and signals the view. Titles, counters and labels are worked
 * out from the focus and the values when they are read. The detail sheet is run by a presentation
 * object that reads and clears m_sheetIndex through closures.
 */
#include "oru/Interface/Errand/StepStrip.h"

#include "oru/Interface/Errand/ErrandStepLook.h"
#include "oru/Interface/Errand/ErrandStepTexts.h"

#include <QRegularExpression>

namespace {
constexpr qsizetype kPreviewLines = 9;
} // namespace

TaskStepThumbnail TaskStepThumbnail::of(const TaskStep *step, const std::optional<TaskRunningCall> &call)
{
    std::optional<QString> toolName = step ? step->toolName : std::nullopt;
    if (!toolName && call)
        toolName = call->toolName;
    TaskStepThumbnail made;
    made.symbol = ErrandStepLook::symbol(toolName);
    made.tintName = ErrandStepLook::tintName(toolName);
    if (step && step->toolTitle)
        made.title = *step->toolTitle;
    else if (call)
        made.title = call->title;
    made.preview = previewText(step, call);
    return made;
}

// The first source that is set wins, even with an empty text: an empty result preview gives an
// empty string, neither the arguments nor the ellipsis. Only the live output must be non-empty to
// count.
QString TaskStepThumbnail::previewText(const TaskStep *step, const std::optional<TaskRunningCall> &call)
{
    QString source;
    if (step && step->resultPreview)
        source = *step->resultPreview;
    else if (step && step->arguments)
        source = *step->arguments;
    else if (call && !call->output.isEmpty())
        source = call->output;
    else
        return QStringLiteral("…");
    // Every line break of Unicode counts once; blank lines go.
    static const QRegularExpression breaks(QStringLiteral("[\\n\\x{0B}\\x{0C}\\r\\x{85}\\x{2028}\\x{2029}]"));
    // A carriage return and line feed pair splits twice, but the empty part between them is
    // dropped. Lines made only of spaces stay.
    QStringList lines = source.split(breaks, Qt::SkipEmptyParts);
    // Keeps the tail: of 12 lines, mid(3) leaves the fourth to the twelfth.
    if (lines.size() > kPreviewLines)
        lines = lines.mid(lines.size() - kPreviewLines);
    return lines.join(QLatin1Char('\n'));
}

TaskStepStrip::TaskStepStrip(std::function<void()> stop, TaskStepDetailSheet::Services sheetServices,
                             std::function<QDateTime()> now, QObject *parent)
    : QObject(parent), m_stop(std::move(stop)), m_sheetServices(std::move(sheetServices)), m_now(std::move(now))
{
    // The sheet is open while a sheet index is set; the strip's work has the
    // running call as its live last page.
    m_work = new OruWorkPresentation(
        {[this] { return m_sheetIndex.has_value(); },
         [this](bool presented) {
             if (!presented)
                 m_sheetIndex.reset();
         }},
        [this] { return OruWorkRequest{m_values.task, m_sheetIndex.value_or(0), true, QUuid::createUuid()}; },
        [this] {
            // The sheet is made without a parent; the returned unique_ptr passes its ownership to
            // the presentation.
            auto sheet = std::make_unique<TaskStepDetailSheet>(m_values.task, m_values.steps, m_values.runningCall,
                                                               m_sheetIndex.value_or(0), m_sheetServices);
            connect(sheet.get(), &TaskStepDetailSheet::dismissed, this, &TaskStepStrip::closeSheet);
            return std::unique_ptr<QObject>(std::move(sheet));
        },
        this);
    connect(m_work, &OruWorkPresentation::sheetShownChanged, this, &TaskStepStrip::sheetChanged);
    refocus(true);
}

QDateTime TaskStepStrip::now() const
{
    return m_now ? m_now() : QDateTime::currentDateTimeUtc();
}

std::optional<int> TaskStepStrip::focusAt(const Values &values, const std::optional<TaskToolBarFocus::Pick> &manual,
                                          const QDateTime &now)
{
    const int stepCount = static_cast<int>(values.steps.size());
    const int slotTotal = stepCount + (values.runningCall ? 1 : 0);
    if (slotTotal == 0)
        return std::nullopt;
    // A lapsed pick is ignored rather than erased, from exactly 60 seconds on. The clamp matters
    // when slots vanish during the hold: a pick of slot 3 gives 2 once three slots remain.
    if (manual && now < manual->at.addMSecs(kPickHoldMs))
        return std::clamp(manual->index, 0, slotTotal - 1);
    // With three steps and a running call, a last step that started at 12:00:00 and took 2000 ms
    // keeps the focus at 2 until 12:00:07; then slot 3, the running call, takes over. A step
    // without a start time or a duration gets no hold.
    if (values.running && stepCount > 0) {
        const TaskStep &last = values.steps.last();
        if (last.startedAt && last.durationMs) {
            const QDateTime end = last.startedAt->addMSecs(*last.durationMs);
            if (now < end.addMSecs(kStepHoldMs))
                return stepCount - 1;
        }
    }
    return slotTotal - 1;
}

void TaskStepStrip::update(Values values)
{
    if (values == m_values)
        return;
    m_values = std::move(values);
    if (TaskStepDetailSheet *shown = sheet())
        shown->update(m_values.task, m_values.steps, m_values.runningCall);
    // The errand changed: what is shown may have changed even at the same focus.
    refocus(true);
}

void TaskStepStrip::tick()
{
    refocus(false);
}

void TaskStepStrip::refocus(bool changed)
{
    const std::optional<int> focus = focusAt(m_values, m_manual, now());
    if (focus == m_focus && !changed)
        return;
    // Must be set before the thumbnail is made, since showsThumbnail and focusedStep both read it.
    m_focus = focus;
    m_thumbnail = showsThumbnail() ? TaskStepThumbnail::of(focusedStep(), m_values.runningCall) : TaskStepThumbnail{};
    emit shownChanged();
}

int TaskStepStrip::slotCount() const
{
    return static_cast<int>(m_values.steps.size()) + (m_values.runningCall ? 1 : 0);
}

const TaskStep *TaskStepStrip::focusedStep() const
{
    // Null with no focus and also on the running slot, whose index equals the number of steps. The
    // pointer leads into m_values, so it must not be kept across an update.
    return m_focus && *m_focus < m_values.steps.size() ? &m_values.steps[*m_focus] : nullptr;
}

bool TaskStepStrip::focusIsRunningSlot() const
{
    return m_focus && m_values.runningCall && *m_focus == slotCount() - 1;
}

bool TaskStepStrip::showsThumbnail() const
{
    return focusedStep() != nullptr || focusIsRunningSlot();
}

QString TaskStepStrip::title() const
{
    if (!m_focus)
        return m_values.activity.value_or(QStringLiteral("Working…"));
    if (focusIsRunningSlot())
        return m_values.runningCall->title;
    // Past both checks the focus lies on a listed step, because focusAt stays within the slots.
    // This relies on refocus having run since m_values last changed.
    return ErrandStepTexts::stepTitle(*focusedStep());
}

QString TaskStepStrip::mark() const
{
    return ErrandStepTexts::markOf(focusedStep());
}

QString TaskStepStrip::accessibilityLabel() const
{
    const TaskStep *step = focusedStep();
    if (!m_focus)
        return title();
    if (!step)
        return QStringLiteral("Running: ") + title();
    return title() + QStringLiteral(", ") + ErrandStepTexts::outcomeWord(ErrandStepTexts::effectiveOutcome(*step));
}

QString TaskStepStrip::counterText() const
{
    return m_focus ? QStringLiteral("%1/%2").arg(*m_focus + 1).arg(slotCount()) : QString();
}

QString TaskStepStrip::counterAccessibility() const
{
    if (!m_focus)
        return QString();
    // The title goes in last, so a "%1" inside it is not taken for a placeholder.
    return QStringLiteral("Tool call %1 of %2: %3").arg(*m_focus + 1).arg(slotCount()).arg(title());
}

// Callers pass their target unchecked and rely on `enabled` to keep it in range: with no focus,
// previous asks for -1 but is disabled. Each accepted pick starts the hold anew.
void TaskStepStrip::pick(int target, bool enabled)
{
    if (!enabled)
        return;
    m_manual = TaskToolBarFocus::Pick{target, now()};
    refocus(false);
}

void TaskStepStrip::previous()
{
    pick(m_focus.value_or(0) - 1, previousEnabled());
}

void TaskStepStrip::next()
{
    pick(m_focus.value_or(0) + 1, nextEnabled());
}

void TaskStepStrip::previousHeld()
{
    pick(0, previousEnabled());
}

void TaskStepStrip::nextHeld()
{
    pick(slotCount() - 1, nextEnabled());
}

void TaskStepStrip::stop()
{
    if (m_stop)
        m_stop();
}

void TaskStepStrip::openSheet()
{
    if (!m_focus)
        return;
    // Set before the presentation is told, as its closures read the index. An index equal to the
    // number of steps is the sheet's live page.
    m_sheetIndex = std::min(*m_focus, static_cast<int>(m_values.steps.size()));
    m_work->presentedChanged();
}

void TaskStepStrip::closeSheet()
{
    // The index is not cleared here; that happens only in the setter handed to the presentation.
    m_work->dismiss();
}
