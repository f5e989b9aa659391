#pragma once
// A calendar store held in memory: deterministic ids ("event-1", ...) and
// modification times (one second apart from a fixed moment), repeating
// events as a fixed number of occurrences a whole number of days apart, and
// changes of one occurrence kept beside their series, as a desktop calendar
// keeps them. For tests and benchmarks; thread-safe, and `post` runs a job at
// once on the calling thread.
#include "oru/Errands/Tools/Calendar/TaskCalendarBackend.h"

#include <QMap>
#include <QTimeZone>

#include <mutex>

class TaskCalendarMemory : public TaskCalendarBackend
{
public:
    explicit TaskCalendarMemory(QTimeZone zone = QTimeZone::utc());

    // ---- setting the scene
    void addCalendar(const TaskCalendarInfo &calendar);
    void removeCalendar(const QString &id);
    void setWritable(const QString &id, bool writable);
    void setDefaultCalendar(const std::optional<QString> &id);
    // Adds an event (its uid, lastModified and occurrenceDate are made here)
    // and answers its uid. With `everyDays` above 0 it repeats `count` times.
    QString addEvent(TaskCalendarRecord record, int everyDays = 0, int count = 0);
    // Another program edits the event (or one occurrence): the edit applies
    // and the modification time moves on.
    void editElsewhere(const QString &uid, const std::function<void(TaskCalendarRecord &)> &edit,
                       const std::optional<QDateTime> &recurrenceId = std::nullopt);
    void addReminder(const TaskReminderRecord &reminder, bool completed = false);
    void setHasReminderList(bool has);

    // ---- looking at the result
    int writeCount() const;
    QList<TaskReminderRecord> allReminders() const;

    // ---- TaskCalendarBackend
    void post(std::function<void()> job) override;
    QList<TaskCalendarInfo> calendars() override;
    std::optional<QString> defaultCalendarId() override;
    QList<TaskCalendarRecord> events(const QDateTime &from, const QDateTime &to,
                                     const std::optional<QString> &calendarId) override;
    std::optional<TaskCalendarRecord> event(const QString &uid) override;
    TaskCalendarRecord save(const TaskCalendarRecord &record) override;
    void remove(const TaskCalendarRecord &record) override;
    QList<TaskReminderRecord> openReminders() override;
    void createReminder(const TaskReminderRecord &reminder) override;

private:
    struct Series
    {
        TaskCalendarRecord master;
        int everyDays = 0;
        int count = 0;
        // Changed occurrences by original start; none: the occurrence was removed.
        QMap<QDateTime, std::optional<TaskCalendarRecord>> exceptions;
    };

    QDateTime nextModification();
    QList<TaskCalendarRecord> occurrencesOf(const Series &series) const;
    Series *seriesOf(const QString &uid);
    void checkWritable(const std::optional<QString> &calendarId) const;

    mutable std::mutex m_mutex;
    QTimeZone m_zone;
    QList<TaskCalendarInfo> m_calendars;
    std::optional<QString> m_default;
    QList<Series> m_series;
    QList<std::pair<TaskReminderRecord, bool>> m_reminders;
    bool m_hasReminderList = true;
    int m_nextId = 1;
    int m_ticks = 0;
    int m_writes = 0;
};
