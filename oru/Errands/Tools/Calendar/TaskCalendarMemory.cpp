/*
 * Keeps calendars, events and reminders in plain lists behind one mutex. An event is stored as a
 * master record with a repeat rule and a map of exceptions; its occurrences are not stored but
 * worked out on each read, with the exceptions laid over them. Public methods that touch this
 * state take the lock, and the private helpers rely on their caller holding it, since the mutex is
 * not recursive. Event writes check the calendar first, then stamp or drop records, and ids and
 * modification times come from counters, so equal call sequences give equal results.
 */
#include "oru/Errands/Tools/Calendar/TaskCalendarMemory.h"

#include "oru/Errands/Tools/Calendar/TaskCalendarAccess.h"

#include <algorithm>

TaskCalendarMemory::TaskCalendarMemory(QTimeZone zone) : m_zone(std::move(zone)) {}

void TaskCalendarMemory::addCalendar(const TaskCalendarInfo &calendar)
{
    std::lock_guard lock(m_mutex);
    m_calendars << calendar;
}

void TaskCalendarMemory::removeCalendar(const QString &id)
{
    std::lock_guard lock(m_mutex);
    m_calendars.removeIf([&](const TaskCalendarInfo &c) { return c.id == id; });
}

void TaskCalendarMemory::setWritable(const QString &id, bool writable)
{
    std::lock_guard lock(m_mutex);
    for (TaskCalendarInfo &calendar : m_calendars) {
        if (calendar.id == id)
            calendar.writable = writable;
    }
}

void TaskCalendarMemory::setDefaultCalendar(const std::optional<QString> &id)
{
    std::lock_guard lock(m_mutex);
    m_default = id;
}

// Call with the lock held. The counter goes up before it is used, so the first time handed out is
// 00:00:01 and two changes in a row never share a modification time.
QDateTime TaskCalendarMemory::nextModification()
{
    return QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc()).addSecs(++m_ticks);
}

QString TaskCalendarMemory::addEvent(TaskCalendarRecord record, int everyDays, int count)
{
    std::lock_guard lock(m_mutex);
    // save() draws on the same counter, so ids from both paths stay distinct.
    record.uid = QStringLiteral("event-%1").arg(m_nextId++);
    record.lastModified = nextModification();
    record.occurrenceDate = record.start;
    record.recurrenceId.reset();
    // Both numbers must be above 0 to repeat: everyDays 7 with count 0 is stored as a single event
    // with an empty rule.
    record.repeats = everyDays > 0 && count > 0;
    m_series.append(Series{record, record.repeats ? everyDays : 0, record.repeats ? count : 0, {}});
    return record.uid;
}

// The pointer leads into m_series, so it holds until the list is next appended to or trimmed, and
// only while the lock is held. An unknown uid gives null.
TaskCalendarMemory::Series *TaskCalendarMemory::seriesOf(const QString &uid)
{
    const auto it = std::find_if(m_series.begin(), m_series.end(), [&](const Series &s) { return s.master.uid == uid; });
    return it == m_series.end() ? nullptr : &*it;
}

// Leaves the write count alone and does not ask whether the calendar is writable. `edit` runs
// under the lock, so it must not call back into this store. An unknown uid is ignored.
void TaskCalendarMemory::editElsewhere(const QString &uid, const std::function<void(TaskCalendarRecord &)> &edit,
                                       const std::optional<QDateTime> &recurrenceId)
{
    std::lock_guard lock(m_mutex);
    Series *series = seriesOf(uid);
    if (!series)
        return;
    if (!recurrenceId) {
        edit(series->master);
        series->master.lastModified = nextModification();
        return;
    }
    // Works from the computed occurrences, so a second edit builds on the first, and an occurrence
    // that was removed or never existed matches nothing.
    for (const TaskCalendarRecord &occurrence : occurrencesOf(*series)) {
        if (occurrence.recurrenceId == recurrenceId) {
            TaskCalendarRecord changed = occurrence;
            edit(changed);
            changed.lastModified = nextModification();
            // The key is the original start, so the occurrence keeps its place in the series even
            // when the edit moves it.
            series->exceptions.insert(*recurrenceId, changed);
        }
    }
}

void TaskCalendarMemory::addReminder(const TaskReminderRecord &reminder, bool completed)
{
    std::lock_guard lock(m_mutex);
    m_reminders.append({reminder, completed});
}

void TaskCalendarMemory::setHasReminderList(bool has)
{
    std::lock_guard lock(m_mutex);
    m_hasReminderList = has;
}

int TaskCalendarMemory::writeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

QList<TaskReminderRecord> TaskCalendarMemory::allReminders() const
{
    std::lock_guard lock(m_mutex);
    QList<TaskReminderRecord> all;
    for (const auto &[reminder, completed] : m_reminders)
        all << reminder;
    return all;
}

// Takes no lock, so the job is free to call the store's methods.
void TaskCalendarMemory::post(std::function<void()> job)
{
    job();
}

QList<TaskCalendarInfo> TaskCalendarMemory::calendars()
{
    std::lock_guard lock(m_mutex);
    return m_calendars;
}

std::optional<QString> TaskCalendarMemory::defaultCalendarId()
{
    std::lock_guard lock(m_mutex);
    return m_default;
}

QList<TaskCalendarRecord> TaskCalendarMemory::occurrencesOf(const Series &series) const
{
    if (!series.master.repeats)
        return {series.master};
    QList<TaskCalendarRecord> occurrences;
    for (int k = 0; k < series.count; ++k) {
        TaskCalendarRecord occurrence = series.master;
        const auto shifted = [&](const std::optional<QDateTime> &moment) -> std::optional<QDateTime> {
            if (!moment)
                return std::nullopt;
            // Days are added in the store's zone, not in UTC, so the local clock time survives a
            // daylight saving change: 09:00 at UTC+1 is 08:00 UTC, and 09:00 at UTC+2 after the
            // change is 07:00 UTC.
            return moment->toTimeZone(m_zone).addDays(qint64(k) * series.everyDays).toUTC();
        };
        occurrence.start = shifted(series.master.start);
        occurrence.end = shifted(series.master.end);
        occurrence.occurrenceDate = occurrence.start;
        occurrence.recurrenceId = occurrence.start;
        // contains() comes first because value() gives an empty optional for a missing key too,
        // which would read as a removed occurrence.
        if (occurrence.recurrenceId && series.exceptions.contains(*occurrence.recurrenceId)) {
            const std::optional<TaskCalendarRecord> &changed = series.exceptions.value(*occurrence.recurrenceId);
            if (!changed)
                continue;
            occurrence = *changed;
        }
        occurrences << occurrence;
    }
    return occurrences;
}

QList<TaskCalendarRecord> TaskCalendarMemory::events(const QDateTime &from, const QDateTime &to,
                                                     const std::optional<QString> &calendarId)
{
    std::lock_guard lock(m_mutex);
    QList<TaskCalendarRecord> found;
    for (const Series &series : m_series) {
        if (calendarId && series.master.calendarId != calendarId)
            continue;
        for (const TaskCalendarRecord &occurrence : occurrencesOf(series)) {
            if (!occurrence.start)
                continue;
            const QDateTime end = occurrence.end.value_or(*occurrence.start);
            // The range is half open, but an event of no length at `from` still counts. For 10:00
            // to 12:00, an event from 09:00 to 10:00 is out, one at 10:00 without an end is in,
            // and one starting at 12:00 is out.
            const bool overlaps = *occurrence.start < to && (end > from || (end == *occurrence.start && end >= from));
            if (overlaps)
                found << occurrence;
        }
    }
    return found;
}

// For a repeating event this is the master, not one of its occurrences.
std::optional<TaskCalendarRecord> TaskCalendarMemory::event(const QString &uid)
{
    std::lock_guard lock(m_mutex);
    const Series *series = seriesOf(uid);
    if (!series)
        return std::nullopt;
    return series->master;
}

// Call with the lock held. No id, an unknown id and a read-only calendar all end in the same
// error.
void TaskCalendarMemory::checkWritable(const std::optional<QString> &calendarId) const
{
    const auto it = std::find_if(m_calendars.begin(), m_calendars.end(),
                                 [&](const TaskCalendarInfo &c) { return calendarId && c.id == *calendarId; });
    if (it == m_calendars.end() || !it->writable)
        throw TaskCalendarStoreError("the calendar cannot be written");
}

TaskCalendarRecord TaskCalendarMemory::save(const TaskCalendarRecord &record)
{
    std::lock_guard lock(m_mutex);
    checkWritable(record.calendarId);
    ++m_writes;
    TaskCalendarRecord saved = record;
    saved.lastModified = nextModification();
    // An empty uid marks a new event. It is stored without a rule, so `repeats` has to be cleared:
    // left true with a count of 0, occurrencesOf would give no occurrences at all.
    if (saved.uid.isEmpty()) {
        saved.uid = QStringLiteral("event-%1").arg(m_nextId++);
        saved.occurrenceDate = saved.start;
        saved.recurrenceId.reset();
        saved.repeats = false;
        m_series.append(Series{saved, 0, 0, {}});
        return saved;
    }
    Series *series = seriesOf(saved.uid);
    if (!series)
        throw TaskCalendarStoreError("the event is no longer there");
    // With a recurrenceId, just that occurrence of the series is replaced; otherwise the master
    // is, and the stored rule and exceptions stay as they are.
    if (series->master.repeats && saved.recurrenceId) {
        series->exceptions.insert(*saved.recurrenceId, saved);
        return saved;
    }
    saved.occurrenceDate = saved.start;
    series->master = saved;
    return saved;
}

void TaskCalendarMemory::remove(const TaskCalendarRecord &record)
{
    std::lock_guard lock(m_mutex);
    checkWritable(record.calendarId);
    Series *series = seriesOf(record.uid);
    if (!series)
        throw TaskCalendarStoreError("the event is no longer there");
    ++m_writes;
    if (series->master.repeats && record.recurrenceId) {
        // An empty entry marks the occurrence as removed. Erasing the key instead would bring the
        // original occurrence back.
        series->exceptions.insert(*record.recurrenceId, std::nullopt);
        return;
    }
    m_series.removeIf([&](const Series &s) { return s.master.uid == record.uid; });
}

QList<TaskReminderRecord> TaskCalendarMemory::openReminders()
{
    std::lock_guard lock(m_mutex);
    QList<TaskReminderRecord> open;
    for (const auto &[reminder, completed] : m_reminders) {
        if (!completed)
            open << reminder;
    }
    return open;
}

void TaskCalendarMemory::createReminder(const TaskReminderRecord &reminder)
{
    std::lock_guard lock(m_mutex);
    // The flag guards this path alone; addReminder fills the list whatever it says.
    if (!m_hasReminderList)
        throw TaskCalendarStoreError("there is no reminder list");
    ++m_writes;
    m_reminders.append({reminder, false});
}
