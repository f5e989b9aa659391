#pragma once
// The calendar store underneath TaskCalendar: a small synchronous interface
// that the desktop's calendar service (Evolution Data Server) and the
// in-memory store of the tests both implement. TaskCalendar runs every
// operation through `post`, on the thread the store must be used from, and
// never on the interface thread.
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>

#include <functional>
#include <optional>

// One calendar of events.
struct TaskCalendarInfo
{
    QString id;
    QString title;
    bool writable = false;

    bool operator==(const TaskCalendarInfo &) const = default;
};

// One event, or one occurrence of a repeating event, as the store keeps it.
// An all-day event's `end` is a moment inside its last day (the stores keep
// an inclusive end); TaskCalendar turns it into the midnight after.
struct TaskCalendarRecord
{
    QString uid;                              // empty for a new event
    // For one occurrence of a repeating event: the moment it originally
    // started (its identity within the series). Saving or removing a record
    // with it touches only that occurrence.
    std::optional<QDateTime> recurrenceId;
    std::optional<QString> title;
    std::optional<QString> location;
    std::optional<QString> notes;             // as stored, not capped
    std::optional<QString> calendarId;        // none: the event is in no calendar
    bool allDay = false;
    std::optional<QDateTime> start;
    std::optional<QDateTime> end;
    // When the occurrence originally started (the start for an event that
    // does not repeat).
    std::optional<QDateTime> occurrenceDate;
    std::optional<QDateTime> lastModified;
    bool repeats = false;

    bool operator==(const TaskCalendarRecord &) const = default;
};

// One reminder; the due time is wall-clock components without a zone.
struct TaskReminderRecord
{
    std::optional<QString> title;
    std::optional<QString> notes;
    std::optional<QDate> dueDay;
    std::optional<QTime> dueTime; // to the minute; none for a day-only due date

    bool operator==(const TaskReminderRecord &) const = default;
};

class TaskCalendarBackend
{
public:
    virtual ~TaskCalendarBackend() = default;

    // Runs `job` exactly once on the thread the store is used from (at once
    // on the calling thread for a store that has no such thread).
    virtual void post(std::function<void()> job) = 0;

    // The rest is called only from jobs given to `post`.

    // Calendars of events, in the store's order.
    virtual QList<TaskCalendarInfo> calendars() = 0;
    // The calendar new events go to by default; none when there is none.
    virtual std::optional<QString> defaultCalendarId() = 0;
    // Every occurrence that overlaps [from, to), of one calendar or of all.
    virtual QList<TaskCalendarRecord> events(const QDateTime &from, const QDateTime &to,
                                             const std::optional<QString> &calendarId) = 0;
    // The event with that uid as stored (a repeating event: its series).
    virtual std::optional<TaskCalendarRecord> event(const QString &uid) = 0;
    // Saves a new event (empty uid), an event, or one occurrence; moves a
    // whole event when its calendarId changed. Answers the saved record.
    // Throws TaskCalendarStoreError when the store refuses.
    virtual TaskCalendarRecord save(const TaskCalendarRecord &record) = 0;
    // Removes the event, or only the one occurrence. Throws TaskCalendarStoreError.
    virtual void remove(const TaskCalendarRecord &record) = 0;

    // Incomplete reminders of every list, in the store's order.
    virtual QList<TaskReminderRecord> openReminders() = 0;
    // Saves into the default reminder list. Throws TaskCalendarStoreError,
    // also when there is no reminder list at all.
    virtual void createReminder(const TaskReminderRecord &reminder) = 0;
};
