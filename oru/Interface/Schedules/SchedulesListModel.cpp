/*
 * Shows the stored schedules as list rows and owns at most one open editor beside them. The rows
 * are a snapshot of the store: whenever the store reports a change, the whole snapshot is read
 * again and the views are reset. Edits therefore go to the store or through the editor, and the
 * rows follow from its signal. The schedule service may be gone or null, so each use checks it and
 * falls back to an empty list, the system clock or a refusal.
 */
#include "oru/Interface/Schedules/SchedulesListModel.h"

#include "oru/Errands/Tools/Schedules/TaskScheduleTools.h"
#include "oru/Platform/RelativeTime.h"
#include "oru/Schedules/ScheduledRunsService.h"

namespace {

// An editor may be the one asking to close: it goes once that call returns.
void deleteLaterEditor(ScheduleEditorModel *editor)
{
    if (editor)
        editor->deleteLater();
}

} // namespace

SchedulesListModel::SchedulesListModel(ScheduledRunsService *runs, QLocale locale, std::function<QDateTime()> now,
                                       QObject *parent)
    : QAbstractListModel(parent), m_runs(runs), m_locale(std::move(locale)), m_now(std::move(now))
{
    if (m_runs)
        connect(&m_runs->store(), &ScheduleStore::schedulesChanged, this, &SchedulesListModel::reload);
    reload();
}

SchedulesListModel::~SchedulesListModel() = default;

// The count signal also drives isEmpty and canAdd, so it fires when the number of rows changes; a
// changed label or time reaches the views through the reset alone.
void SchedulesListModel::reload()
{
    const bool wasEmpty = m_rows.isEmpty();
    const qsizetype before = m_rows.size();
    beginResetModel();
    m_rows = m_runs ? m_runs->store().schedules() : QList<Schedule>{};
    endResetModel();
    if (before != m_rows.size() || wasEmpty != m_rows.isEmpty())
        emit countChanged();
}

int SchedulesListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QString SchedulesListModel::emptyText() const
{
    return QStringLiteral("Oru runs an ask for you at a time you choose. Add a schedule to start.");
}

bool SchedulesListModel::canAdd() const
{
    return m_rows.size() < ScheduleStore::kLimit;
}

// An absent outcome means the run has begun but has not ended. The switch has no default, so a
// compiler can warn when a new outcome lacks a word.
QString SchedulesListModel::statusWord(const std::optional<Schedule::Run::Outcome> &outcome)
{
    if (!outcome)
        return QStringLiteral("Running");
    switch (*outcome) {
    case Schedule::Run::Outcome::done:
        return QStringLiteral("Done");
    case Schedule::Run::Outcome::waiting:
        return QStringLiteral("Needs you");
    case Schedule::Run::Outcome::stopped:
        return QStringLiteral("Stopped");
    case Schedule::Run::Outcome::missed:
        return QStringLiteral("Missed");
    }
    return QStringLiteral("Running");
}

QString SchedulesListModel::lastRunText(const Schedule &schedule) const
{
    if (!schedule.lastRun)
        return {};
    // The clock given to the constructor wins, then the service's clock, then the system's.
    const QDateTime now = m_now ? m_now() : (m_runs ? m_runs->now() : QDateTime::currentDateTimeUtc());
    const DisplayCalendar calendar{m_runs ? m_runs->zone() : QTimeZone::systemTimeZone()};
    return relativeTimeText(schedule.lastRun->at, now, calendar, m_locale) + QStringLiteral(" \u00b7 ") +
           statusWord(schedule.lastRun->outcome);
}

QVariant SchedulesListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Schedule &schedule = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return schedule.id.toString(QUuid::WithoutBraces);
    case LabelRole:
        return schedule.label;
    case WhenRole:
        return TaskScheduleTexts::whenText(schedule, m_locale);
    case LastRunRole:
        return lastRunText(schedule);
    case EnabledRole:
        return schedule.enabled;
    // Position alone decides whether a schedule runs: with a limit of 20, row 19 runs and row 20
    // carries the note. Deleting an earlier row moves it up into the running ones.
    case RunsRole:
        return index.row() < ScheduleStore::kLimit;
    case RefusalsRole:
        return m_refusals.value(schedule.id);
    case NoteRole:
        return index.row() < ScheduleStore::kLimit ? QString() : beyondLimitText();
    default:
        return {};
    }
}

QHash<int, QByteArray> SchedulesListModel::roleNames() const
{
    return {{IdRole, "scheduleId"},       {LabelRole, "label"},     {WhenRole, "when"},
            {LastRunRole, "lastRun"},     {EnabledRole, "enabled"}, {RunsRole, "runs"},
            {RefusalsRole, "refusals"},   {NoteRole, "note"}};
}

void SchedulesListModel::open(const ScheduleEditing &editing)
{
    auto *editor = new ScheduleEditorModel(m_runs, editing, m_locale);
    connect(editor, &ScheduleEditorModel::closed, this, &SchedulesListModel::closeEditor);
    replaceEditor(editor);
}

// Passing null closes the editor. The deleter travels with each pointer, so the old editor gets
// deleteLater when `old` leaves scope, after the signal.
void SchedulesListModel::replaceEditor(ScheduleEditorModel *editor)
{
    // The old editor goes only after the views were told: a form still
    // showing it must not see it vanish first.
    auto old = std::move(m_editor);
    m_editor = {editor, &deleteLaterEditor};
    emit editorChanged();
}

void SchedulesListModel::add()
{
    // Checked here too, because QML can call this whatever the button shows.
    if (!canAdd())
        return;
    Schedule schedule;
    schedule.id = QUuid::createUuid();
    schedule.hour = 8;
    schedule.minute = 0;
    schedule.repeat = Schedule::Repeat::daily;
    schedule.enabled = true;
    schedule.createdAt = m_runs ? m_runs->now() : QDateTime::currentDateTimeUtc();
    open(ScheduleEditing{schedule, true});
}

void SchedulesListModel::edit(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    open(ScheduleEditing{m_rows.at(row), false});
}

void SchedulesListModel::closeEditor()
{
    if (!m_editor)
        return;
    replaceEditor(nullptr);
}

bool SchedulesListModel::setEnabled(int row, bool on)
{
    if (row < 0 || row >= m_rows.size())
        return false;
    // Taken before the store is touched, since a store change can reload m_rows.
    const QUuid id = m_rows.at(row).id;
    bool stored = false;
    if (m_runs && !m_runs->washing()) {
        const QDateTime now = m_runs->now();
        stored = m_runs->store().update(id, [&](Schedule &schedule) { schedule.setEnabled(on, now); });
    }
    if (stored)
        return true;
    // The switch is rebuilt from the stored value.
    m_refusals[id] += 1;
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {RefusalsRole, EnabledRole});
    return false;
}
