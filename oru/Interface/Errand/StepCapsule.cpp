/*
 * Turns recorded steps and the running call into what the capsules show. The StepCapsuleLook
 * functions derive texts, tints and motion from plain values, and TaskStepCapsules serves them to
 * the view by role. The model also owns the presentation of the detail sheet: openDetails()
 * records a row, and the callbacks given to m_work read that row and build the sheet from the
 * current steps. Undo runs as a coroutine whose answer is matched to its step by id, because the
 * rows may change while it runs. TaskRunningCapsule stands apart and holds just the current call.
 */
#include "oru/Interface/Errand/StepCapsule.h"

#include "oru/Client/HistorySections.h"
#include "oru/Interface/Errand/ErrandStepLook.h"
#include "oru/Interface/Errand/ErrandStepTexts.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"

#include <algorithm>
#include <cmath>

namespace StepCapsuleLook {

namespace {
constexpr double kSweepSeconds = 2.8;
constexpr double kDotRate = 6;
constexpr double kDotLag = 0.8;
constexpr double kDotHop = 2;
} // namespace

QString title(const TaskStep &step)
{
    return ErrandStepTexts::stepTitle(step);
}

QString tintName(const TaskStep &step)
{
    switch (ErrandStepTexts::effectiveOutcome(step)) {
    case TaskStepOutcome::done:
        return QStringLiteral("green");
    case TaskStepOutcome::failed:
        return QStringLiteral("red");
    case TaskStepOutcome::skipped:
        return QStringLiteral("yellow");
    default:
        return ErrandStepLook::tintName(step.toolName);
    }
}

std::optional<QString> costFigure(qint64 costMicro)
{
    return ErrandStepTexts::detailsCostText(costMicro);
}

QStringList figures(const TaskStep &step)
{
    QStringList shown;
    // A step with neither duration nor cost gives an empty list, so the joined figures text is
    // empty too.
    if (step.durationMs)
        shown << durationText(*step.durationMs);
    if (const std::optional<QString> cost = costFigure(step.costMicro))
        shown << *cost;
    return shown;
}

QString accessibilityLabel(const TaskStep &step)
{
    return title(step) + QStringLiteral(", ") + ErrandStepTexts::outcomeWord(ErrandStepTexts::effectiveOutcome(step));
}

QString elapsedText(const QDateTime &started, const QDateTime &now)
{
    // A clock that moved back counts as no time at all.
    return durationText(std::max<qint64>(started.msecsTo(now), 0));
}

double dotLift(int i, double seconds)
{
    return kDotHop * std::max(std::sin(kDotRate * seconds - kDotLag * i), 0.0);
}

ShimmerBand shimmer(double width, double height, double seconds)
{
    // The phase runs from 0 up to, but not including, 1 and starts again every 2.8 s.
    const double phase = std::fmod(seconds, kSweepSeconds) / kSweepSeconds;
    // The band is 30% of the width but at least 40, so it stays visible on a narrow capsule: width
    // 200 gives 60, width 100 gives 40.
    const double band = std::max(0.3 * width, 40.0);
    // The band starts fully left of the capsule and ends fully right of it, so the restart is not
    // seen. At width 200 and band 60, x goes from -60 towards 260; at 1.4 s the phase is 0.5 and x
    // is 0.5 × 320 - 60 = 100.
    return {QPointF(phase * (2 * band + width) - band, -height / 2), band};
}

} // namespace StepCapsuleLook

TaskStepCapsules::TaskStepCapsules(StepCapsuleUndo undo, TaskStepDetailSheet::Services sheetServices,
                                   QObject *parent)
    : QAbstractListModel(parent), m_undo(std::move(undo)), m_sheetServices(std::move(sheetServices))
{
    // A capsule's work has no running call page.
    m_work = new OruWorkPresentation(
        {[this] { return m_detailsRow.has_value(); },
         [this](bool presented) {
             // Only the closing is handled: openDetails() has already set the row when the details
             // are presented.
             if (!presented)
                 m_detailsRow.reset();
         }},
        [this] { return OruWorkRequest{m_task, m_detailsRow.value_or(0), false, QUuid::createUuid()}; },
        [this] {
            // Reads the members when the sheet is made, not when this callback was, so it gets the
            // steps of the latest update().
            auto sheet = std::make_unique<TaskStepDetailSheet>(m_task, m_steps, std::nullopt, m_detailsRow.value_or(0),
                                                               m_sheetServices);
            connect(sheet.get(), &TaskStepDetailSheet::dismissed, this, &TaskStepCapsules::closeDetails);
            return std::unique_ptr<QObject>(std::move(sheet));
        },
        this);
    // The sheet property has no storage of its own but is read from m_work, so its change signal
    // must be passed on from there.
    connect(m_work, &OruWorkPresentation::sheetShownChanged, this, &TaskStepCapsules::sheetChanged);
}

void TaskStepCapsules::update(OruTask task, QList<TaskStep> steps)
{
    if (task == m_task && steps == m_steps)
        return;
    // Compared before m_steps is replaced. Only the count matters: with as many rows as before,
    // the view keeps its rows and reads them again, even if they now stand for other steps.
    const bool sameRows = steps.size() == m_steps.size();
    m_task = std::move(task);
    if (sameRows) {
        m_steps = std::move(steps);
        if (!m_steps.isEmpty())
            emit dataChanged(index(0), index(static_cast<int>(m_steps.size()) - 1));
    } else {
        // rowCount() reads m_steps, so the list may change only between these two calls.
        beginResetModel();
        m_steps = std::move(steps);
        endResetModel();
    }
    // An open sheet holds its own copy of the errand and steps and would go stale without this.
    if (TaskStepDetailSheet *shown = sheet())
        shown->update(m_task, m_steps, std::nullopt);
}

int TaskStepCapsules::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_steps.size());
}

QVariant TaskStepCapsules::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_steps.size())
        return {};
    const TaskStep &step = m_steps[index.row()];
    switch (role) {
    case SymbolRole:
        return ErrandStepLook::symbol(step.toolName);
    case TintRole:
        return StepCapsuleLook::tintName(step);
    case TitleRole:
        return StepCapsuleLook::title(step);
    case FiguresRole:
        return StepCapsuleLook::figures(step);
    case FiguresTextRole:
        return StepCapsuleLook::figures(step).join(QStringLiteral(", "));
    case ResultLineRole:
        return step.resultLine.value_or(QString());
    case UndoNoteRole:
        return m_undoNotes.value(step.id);
    case AccessibilityLabelRole:
        return StepCapsuleLook::accessibilityLabel(step);
    case HasUndoRole:
        // Both functions are tested first because calling an empty std::function throws. A step
        // whose undo is under way offers none.
        return m_undo.hasRecord && m_undo.undo && !m_undoing.contains(step.id) && m_undo.hasRecord(step.id);
    default:
        return {};
    }
}

QHash<int, QByteArray> TaskStepCapsules::roleNames() const
{
    return {{SymbolRole, "symbol"},
            {TintRole, "tint"},
            {TitleRole, "title"},
            {FiguresRole, "figures"},
            {FiguresTextRole, "figuresText"},
            {ResultLineRole, "resultLine"},
            {UndoNoteRole, "undoNote"},
            {AccessibilityLabelRole, "accessibilityLabel"},
            {HasUndoRole, "hasUndo"}};
}

void TaskStepCapsules::openDetails(int row)
{
    if (row < 0 || row >= m_steps.size())
        return;
    // Details already open stay as they are: the sheet pages by itself.
    if (sheet())
        return;
    // Set before the presentation is told, as its callbacks read the row to learn that details are
    // wanted and which step to show.
    m_detailsRow = row;
    m_work->presentedChanged();
}

void TaskStepCapsules::closeDetails()
{
    m_work->dismiss();
}

void TaskStepCapsules::copyDetails(int row)
{
    if (row < 0 || row >= m_steps.size())
        return;
    TaskStepDetailSheet::copyText(m_sheetServices.copy, ErrandStepTexts::detailsText(m_steps[row]));
}

namespace {

// Runs one undo and hands its answer back; an undo that throws counts as
// not done, so the note is left as it is and the person is told so.
QCoro::Task<void> runUndo(std::function<QCoro::Task<bool>(TaskStep)> undo, TaskStep step,
                          std::function<void(bool)> done)
{
    bool undone = false;
    try {
        // The call itself sits inside the try as well, so a function that throws before returning
        // a task is caught like one that fails while awaited. The function is a parameter held in
        // the coroutine's frame and so outlives the wait.
        QCoro::Task<bool> undoing = undo(std::move(step));
        undone = co_await std::move(undoing);
    } catch (...) {
        qCWarning(ORU_LOG_APP("Errand")) << "undoing a note write failed:" << failureForLog(std::current_exception())
                                         << "; the note is left as it is";
    }
    // Outside the try and reached on both paths, so the caller hears back after a failure too and
    // can clear its mark for the step.
    done(undone);
}

} // namespace

void TaskStepCapsules::undo(int row)
{
    if (row < 0 || row >= m_steps.size() || !m_undo.hasRecord || !m_undo.undo)
        return;
    const TaskStep &step = m_steps[row];
    if (m_undoing.contains(step.id) || !m_undo.hasRecord(step.id))
        return;
    // Copied because `step` refers into m_steps, which update() may replace before the answer
    // comes.
    const QUuid id = step.id;
    // Marked before the undo starts, so a second press returns early, and the signal makes the
    // view drop the Undo item.
    m_undoing.insert(id);
    emit dataChanged(index(row), index(row), {HasUndoRole});
    const QPointer<TaskStepCapsules> self(this);
    // The returned task is dropped: a QCoro::Task starts at once and runs on without a holder. The
    // guarded pointer covers a model destroyed in the meantime.
    runUndo(m_undo.undo, step, [self, id](bool undone) {
        if (!self)
            return;
        self->m_undoing.remove(id);
        // Stored even when the step is no longer listed; data() finds the note by id if it shows
        // up again.
        self->m_undoNotes.insert(id, QLatin1String(undone ? kUndoDone : kUndoRefused));
        // The steps may have moved on meanwhile: the note goes to its step's row.
        for (int at = 0; at < self->m_steps.size(); ++at) {
            if (self->m_steps[at].id == id)
                emit self->dataChanged(self->index(at), self->index(at), {UndoNoteRole, HasUndoRole});
        }
    });
}

TaskRunningCapsule::TaskRunningCapsule(QString fallbackTitle, std::function<void()> stop,
                                       std::function<QDateTime()> now, QObject *parent)
    : QObject(parent), m_fallbackTitle(std::move(fallbackTitle)), m_stop(std::move(stop)), m_now(std::move(now))
{
}

void TaskRunningCapsule::setCall(std::optional<TaskRunningCall> call)
{
    // An equal call emits nothing, so the view does not read its properties again.
    if (call == m_call)
        return;
    m_call = std::move(call);
    emit callChanged();
}

QString TaskRunningCapsule::title() const
{
    return m_call ? m_call->title : m_fallbackTitle;
}

QString TaskRunningCapsule::symbol() const
{
    return ErrandStepLook::symbol(m_call ? std::optional<QString>(m_call->toolName) : std::nullopt);
}

QString TaskRunningCapsule::tint() const
{
    return ErrandStepLook::tintName(m_call ? std::optional<QString>(m_call->toolName) : std::nullopt);
}

QString TaskRunningCapsule::elapsed() const
{
    if (!m_call)
        return QString();
    // The time source can be replaced by the one given to the constructor. The difference is taken
    // between instants, so the time zone of the start does not matter.
    return StepCapsuleLook::elapsedText(m_call->startedAt, m_now ? m_now() : QDateTime::currentDateTimeUtc());
}

void TaskRunningCapsule::stop()
{
    if (m_stop)
        m_stop();
}
