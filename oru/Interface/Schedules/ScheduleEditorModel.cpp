/*
 * Applies form input to a schedule and passes the result to the ScheduledRunsService. Each setter
 * bounds or compares its input first and emits scheduleChanged only on a real difference. Saving,
 * running and deleting put the service's answer through setProblem, where an empty text means
 * success and anything else keeps the editor open.
 */
#include "oru/Interface/Schedules/ScheduleEditorModel.h"

#include "oru/Errands/Runtime/TaskScheduleSeams.h"
#include "oru/Platform/Graphemes.h"
#include "oru/Schedules/ScheduledRunsService.h"

ScheduleEditorModel::ScheduleEditorModel(ScheduledRunsService *runs, const ScheduleEditing &editing, QLocale locale,
                                         QObject *parent)
    : QObject(parent), m_runs(runs), m_schedule(editing.schedule), m_isNew(editing.isNew), m_locale(std::move(locale))
{
}

QString ScheduleEditorModel::title() const
{
    return m_isNew ? QStringLiteral("New schedule") : QStringLiteral("Edit schedule");
}

void ScheduleEditorModel::setLabel(const QString &label)
{
    // The cut counts graphemes, so no visible character is split. Comparing the cut text means
    // typing past the limit emits nothing.
    const QString cut = Graphemes::prefix(label, Schedule::kLabelLimit);
    if (cut == m_schedule.label)
        return;
    m_schedule.label = cut;
    emit scheduleChanged();
}

void ScheduleEditorModel::setAsk(const QString &ask)
{
    if (ask == m_schedule.ask)
        return;
    m_schedule.ask = ask;
    emit scheduleChanged();
}

void ScheduleEditorModel::setTime(int hour, int minute)
{
    // Each part is judged alone: setTime(24, 30) on 08:00 gives 08:30.
    const int newHour = hour >= 0 && hour <= 23 ? hour : m_schedule.hour;
    const int newMinute = minute >= 0 && minute <= 59 ? minute : m_schedule.minute;
    if (newHour == m_schedule.hour && newMinute == m_schedule.minute)
        return;
    m_schedule.hour = newHour;
    m_schedule.minute = newMinute;
    emit scheduleChanged();
}

QStringList ScheduleEditorModel::repeatNames() const
{
    return {QStringLiteral("Once"), QStringLiteral("Daily"), QStringLiteral("Weekdays"), QStringLiteral("Days")};
}

void ScheduleEditorModel::setRepeatIndex(int index)
{
    // The index is cast straight to Repeat, so the range check and the order of repeatNames must
    // match that enum.
    if (index < 0 || index > 3 || index == repeatIndex())
        return;
    m_schedule.repeat = Schedule::Repeat(index);
    emit scheduleChanged();
}

QVariantList ScheduleEditorModel::days() const
{
    QVariantList list;
    // Qt numbers Monday 1 to Sunday 7, so one number serves both the name and the stored list.
    for (int day = 1; day <= 7; ++day)
        list.append(QVariantMap{{QStringLiteral("name"), m_locale.dayName(day, QLocale::LongFormat)},
                                {QStringLiteral("on"), m_schedule.days.contains(day)}});
    return list;
}

void ScheduleEditorModel::setDay(int index, bool on)
{
    if (index < 0 || index > 6)
        return;
    const int day = index + 1;
    QList<int> days = m_schedule.days;
    // Removing first prevents duplicates, but switching on a day already held can still reorder:
    // 1, 3, 5 with index 0 becomes 3, 5, 1 and emits.
    days.removeAll(day);
    if (on)
        days.append(day);
    if (days == m_schedule.days)
        return;
    m_schedule.days = days;
    emit scheduleChanged();
}

void ScheduleEditorModel::setProblem(const std::optional<QString> &problem)
{
    // No problem and an empty sentence become the same text, so a later success clears an earlier
    // failure.
    const QString text = problem.value_or(QString());
    if (text == m_problem)
        return;
    m_problem = text;
    emit problemChanged();
}

void ScheduleEditorModel::close()
{
    emit closed();
}

bool ScheduleEditorModel::save()
{
    setProblem(m_runs ? m_runs->save(m_schedule) : std::optional(TaskScheduleSeams::notSavedMessage()));
    if (!m_problem.isEmpty())
        return false;
    close();
    return true;
}

bool ScheduleEditorModel::runNow()
{
    setProblem(m_runs ? m_runs->save(m_schedule) : std::optional(TaskScheduleSeams::notSavedMessage()));
    // The guarded pointer is tested again because it is dereferenced below, whatever text
    // setProblem received.
    if (!m_problem.isEmpty() || !m_runs)
        return false;
    // The schedule as stored (its label trimmed, its run state kept) runs.
    const std::optional<Schedule> stored = m_runs->store().schedule(m_schedule.id);
    if (!stored)
        return false;
    m_runs->start(*stored, std::nullopt);
    close();
    return true;
}

void ScheduleEditorModel::askToDelete()
{
    // A new schedule has no stored entry to delete, and a repeated request must not emit twice.
    if (m_isNew || m_confirmingDelete)
        return;
    m_confirmingDelete = true;
    emit confirmingDeleteChanged();
}

void ScheduleEditorModel::cancelDelete()
{
    if (!m_confirmingDelete)
        return;
    m_confirmingDelete = false;
    emit confirmingDeleteChanged();
}

bool ScheduleEditorModel::confirmDelete()
{
    // The question closes before the removal is tried, so after a failure the person sees the
    // problem and has to ask again.
    cancelDelete();
    setProblem(m_runs ? m_runs->remove(m_schedule.id) : std::optional(TaskScheduleSeams::notSavedMessage()));
    if (!m_problem.isEmpty())
        return false;
    close();
    return true;
}

void ScheduleEditorModel::cancel()
{
    close();
}
