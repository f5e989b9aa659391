#pragma once
// Events and reminders as an errand's calendar tools see them, and the
// changes they ask for.
//
// All-day rule, used everywhere in this folder: an all-day item's `end` is
// the first moment after its last day (the midnight that ends it), in the
// errand calendar. Moments are QDateTime in UTC.
#include "oru/Platform/Json.h"

#include <QDateTime>
#include <QString>

#include <exception>
#include <optional>

// A calendar named on an approval card.
struct TaskCalendarRef
{
    QString id;
    QString title;

    // {"id", "title"}; both required when reading (Json::TypeError otherwise).
    Json::Value toJson() const;
    static TaskCalendarRef fromJson(const Json::Value &value);

    bool operator==(const TaskCalendarRef &) const = default;
};

// One event (or one occurrence of a repeating event) or one reminder.
// As a draft only title, start, end, allDay, location, notes and calendarId
// are read.
struct TaskCalendarItem
{
    QString title;
    std::optional<QDateTime> start;
    std::optional<QDateTime> end;
    std::optional<QString> location;
    std::optional<QString> notes; // trimmed and capped (cappedNotes)
    bool allDay = false;
    std::optional<QString> id;    // shared by every occurrence of a repeating event
    std::optional<QString> calendar;   // the calendar's title
    std::optional<QString> calendarId;
    bool repeats = false;
    bool readOnly = false;
    std::optional<QString> version; // changes whenever anyone edits the event

    bool operator==(const TaskCalendarItem &) const = default;
};

struct TaskEventTiming
{
    QDateTime start;
    QDateTime end;
    bool allDay = false;

    bool operator==(const TaskEventTiming &) const = default;
};

// What a change sets. An absent field keeps the event's value; an empty
// location or notes text removes the value.
struct TaskCalendarChange
{
    std::optional<QString> title;
    std::optional<TaskEventTiming> timing;
    std::optional<QString> location;
    std::optional<QString> notes;
    std::optional<TaskCalendarRef> calendar;

    bool isEmpty() const { return *this == TaskCalendarChange{}; }
    bool operator==(const TaskCalendarChange &) const = default;
};

// Two occurrences of one repeating event fall on the day named.
class TaskCalendarAmbiguousOccurrence : public std::exception
{
public:
    const char *what() const noexcept override { return "Two occurrences fall on that date."; }
};

namespace TaskCalendarNotes {

// Notes as items carry them: trimmed; blank gives none; more than 500
// user-perceived characters keeps the first 500 and adds "…".
std::optional<QString> capped(const std::optional<QString> &notes);

} // namespace TaskCalendarNotes

// The item with the change laid over it (for a card's "After:" lines): the
// same rules as saving the change; id, repeats, readOnly and version stay.
TaskCalendarItem applying(const TaskCalendarItem &item, const TaskCalendarChange &change);
