#pragma once
// The calendar store errands use: TaskCalendarAccess over a store backend
// (the desktop's Evolution Data Server live, an in-memory store in tests),
// guarded by the app's own consent. It keeps nothing between calls: every
// call reads the store afresh, and each operation runs whole on the
// backend's thread, so the interface thread never waits for the store.
#include "oru/Errands/Tools/Calendar/TaskCalendarAccess.h"
#include "oru/Errands/Tools/Calendar/TaskCalendarBackend.h"
#include "oru/Errands/Tools/Calendar/TaskCalendarConsent.h"
#include "oru/Errands/Tools/Common/TaskDate.h"

#include <functional>
#include <memory>

class TaskCalendar : public TaskCalendarAccess
{
public:
    using DayCalendar = std::function<TaskDayCalendar()>;

    // `calendar` gives the person's calendar at each call (the computer's
    // time zone by default).
    TaskCalendar(std::shared_ptr<TaskCalendarBackend> backend, TaskCalendarConsent consent,
                 DayCalendar calendar = &TaskDayCalendar::current);

    QCoro::Task<QList<TaskCalendarItem>> events(QDateTime start, QDateTime end) override;
    QCoro::Task<std::optional<TaskCalendarItem>> event(QString id, std::optional<QDateTime> day) override;
    QCoro::Task<TaskCalendarRef> calendarNamed(std::optional<QString> name) override;
    QCoro::Task<TaskCalendarItem> createEvent(TaskCalendarItem draft) override;
    QCoro::Task<TaskCalendarItem> updateEvent(QString id, std::optional<QDateTime> day, std::optional<QString> version,
                                              TaskCalendarChange change) override;
    QCoro::Task<void> deleteEvent(QString id, std::optional<QDateTime> day, std::optional<QString> version) override;
    QCoro::Task<QList<TaskCalendarItem>> openReminders() override;
    QCoro::Task<void> createReminder(TaskCalendarItem draft) override;

    // The version of a stored event: the SHA-256 (64 lower-case hex digits)
    // of its uid, title, location, notes, calendar id, all-day flag, start,
    // end, occurrence date and last-modified date, so any edit by anyone
    // changes it.
    static QString eventVersion(const TaskCalendarRecord &record);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
