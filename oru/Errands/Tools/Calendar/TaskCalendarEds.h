#pragma once
// The person's calendars and task lists through the desktop's own calendar
// service, Evolution Data Server. Events come from every enabled calendar,
// repeating ones expanded into occurrences; a change or removal of one
// occurrence is kept by the service as an exception of its series
// (RECURRENCE-ID). Reminders are the incomplete tasks of every enabled task
// list; new ones go to the default task list.
//
// The service's GLib calls block, so they all run on a thread of this store
// with a main context of its own; `post` queues a job there and the caller
// is answered by a queued wake-up. The thread starts with the store and
// ends with it; the connection to the service is made on first use.
#include "oru/Errands/Tools/Calendar/TaskCalendarBackend.h"

#include <memory>

class TaskCalendarEds : public TaskCalendarBackend
{
public:
    TaskCalendarEds();
    ~TaskCalendarEds() override;

    TaskCalendarEds(const TaskCalendarEds &) = delete;
    TaskCalendarEds &operator=(const TaskCalendarEds &) = delete;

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
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};
