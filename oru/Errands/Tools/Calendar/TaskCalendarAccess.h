#pragma once
// The person's calendars and reminders, as the errand tools use them. Every
// operation obtains the access it needs first (the app's own consent
// setting), so callers never ask for access themselves. Operations may be
// called from any thread that runs an event loop; the work itself never runs
// on the interface thread.
//
// Failures: TaskToolError with one sentence for everything this interface
// decides; TaskCalendarAmbiguousOccurrence from the lookups by day; a
// TaskCalendarStoreError when the store itself refused a write.
#include "oru/Errands/Tools/Calendar/TaskCalendarItem.h"

#include <QCoroTask>
#include <QList>

#include <optional>
#include <stdexcept>

// The calendar store refused a save or removal; `what()` says why.
class TaskCalendarStoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TaskCalendarAccess
{
public:
    virtual ~TaskCalendarAccess() = default;

    // Every occurrence of every calendar between the two moments, in the
    // store's order, unsorted and unbounded (callers bound the range).
    virtual QCoro::Task<QList<TaskCalendarItem>> events(QDateTime start, QDateTime end) = 0;
    // The event with that id; for a repeating event and a day, the one
    // occurrence that originally fell on that day (else the one that now
    // starts on it). Nothing when there is none.
    virtual QCoro::Task<std::optional<TaskCalendarItem>> event(QString id, std::optional<QDateTime> day) = 0;
    // The writable calendar with that title (any letter case), or the default
    // calendar for new events when no name is given. A default calendar that
    // cannot be written is refused here, before any card shows it.
    virtual QCoro::Task<TaskCalendarRef> calendarNamed(std::optional<QString> name) = 0;
    // Saves a new event into the draft's calendarId (or the default
    // calendar) and answers it as saved, with its new id and version.
    virtual QCoro::Task<TaskCalendarItem> createEvent(TaskCalendarItem draft) = 0;
    // Changes one event or one occurrence; with an expected version, only
    // when the event still has that version.
    virtual QCoro::Task<TaskCalendarItem> updateEvent(QString id, std::optional<QDateTime> day,
                                                      std::optional<QString> version, TaskCalendarChange change) = 0;
    virtual QCoro::Task<void> deleteEvent(QString id, std::optional<QDateTime> day, std::optional<QString> version) = 0;
    // Incomplete reminders of every list, in the store's order.
    virtual QCoro::Task<QList<TaskCalendarItem>> openReminders() = 0;
    // Saves a reminder (title, notes, `start` as its due time to the minute)
    // into the default reminder list.
    virtual QCoro::Task<void> createReminder(TaskCalendarItem draft) = 0;
};
