#pragma once
// The six calendar and reminder tools of an errand: calendar_events,
// calendar_create, calendar_update, calendar_delete, reminders_list and
// reminder_create.
//
// The two readers run at once. The writers only propose: each builds an
// approval card from the call, and writes only in its allowed run. The three
// event writers put a snapshot on the card (the calendar chosen, the version
// of the event reviewed) and the allowed run works from that snapshot, so
// what is saved is what the person saw; an event edited in between is not
// written. Each call reads its arguments and the store afresh.
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Errands/Tools/Calendar/TaskCalendarAccess.h"
#include "oru/Errands/Tools/Common/TaskDate.h"

#include <functional>
#include <memory>

// The snapshot on an event card: {"version"?, "calendar"?: {"id", "title"}}.
struct TaskCalendarCard
{
    std::optional<QString> version;
    std::optional<TaskCalendarRef> calendar;

    // Compact JSON, absent fields left out.
    QString snapshotText() const;
    // None for no snapshot or one that does not decode.
    static std::optional<TaskCalendarCard> fromSnapshot(const std::optional<QString> &snapshot);

    bool operator==(const TaskCalendarCard &) const = default;
};

// Which opening a refusal has: "Oru did not create / change / delete the event".
enum class TaskCalendarAction { create, change, remove };

struct TaskCalendarTools
{
    std::shared_ptr<TaskCalendarAccess> calendar;
    // The errand calendar of each call (the computer's zone by default).
    std::function<TaskDayCalendar()> dayCalendar = &TaskDayCalendar::current;

    // The event a change or deletion names: for a repeating event, the one
    // occurrence on `day`.
    struct Target
    {
        QString id;
        std::optional<QDateTime> day;
        TaskCalendarItem event;
    };

    // The family an errand's tool table takes (installed as
    // TaskToolFamilies::calendar).
    static TaskToolFamily family(const TaskErrandToolSources &sources, std::shared_ptr<TaskCalendarAccess> calendar);
    TaskToolFamily tools() const;

    // ---- the steps the tools share (each throws TaskToolError with its sentence)
    static TaskToolError refusal(TaskCalendarAction action, const QString &reason);
    QDateTime parseEventTime(const QString &text, bool allDay, const TaskDayCalendar &day) const;
    static void checkTiming(const TaskEventTiming &timing, TaskCalendarAction action, const TaskDayCalendar &day);
    TaskCalendarItem draftEvent(const TaskArguments &arguments, const TaskDayCalendar &day) const;
    QCoro::Task<Target> target(TaskArguments arguments, TaskCalendarAction action, TaskDayCalendar day) const;
    static QString checkCardVersion(const std::optional<TaskCalendarCard> &card, const Target &target);
    std::optional<TaskEventTiming> changedTiming(const TaskArguments &arguments, const TaskCalendarItem &event,
                                                 const TaskDayCalendar &day) const;
    static TaskEventTiming allDayTiming(const TaskCalendarItem &event, bool allDay, const TaskDayCalendar &day);
    static TaskEventTiming movedTiming(const QDateTime &oldStart, const QDateTime &oldEnd, const TaskEventTiming &moved,
                                       const TaskDayCalendar &day);
    TaskCalendarItem draftReminder(const TaskArguments &arguments, const TaskDayCalendar &day) const;
    TaskApproval reminderCard(const TaskArguments &arguments) const;
    static QString resultSentence(const QString &verb, const QString &preposition, const TaskCalendarItem &item,
                                  const TaskDayCalendar &day);
};

// The six tools over one store, in the family form the tool table merges.
TaskToolFamily makeCalendarTools(const TaskCalendarTools &tools);
