/*
 * Converts calendar references to and from JSON under the same two keys, shortens notes, and lays
 * a partial change over a calendar item. The functions share no state and return new values.
 * Applying a change does not shorten notes, so they go in at full length.
 */
#include "oru/Errands/Tools/Calendar/TaskCalendarItem.h"

#include "oru/Platform/Graphemes.h"

Json::Value TaskCalendarRef::toJson() const
{
    Json::Value value = Json::Value::object();
    value["id"] = Json::fromQString(id);
    value["title"] = Json::fromQString(title);
    return value;
}

TaskCalendarRef TaskCalendarRef::fromJson(const Json::Value &value)
{
    return TaskCalendarRef{Json::reqString(value, "id"), Json::reqString(value, "title")};
}

namespace TaskCalendarNotes {

std::optional<QString> capped(const std::optional<QString> &notes)
{
    if (!notes)
        return std::nullopt;
    const QString trimmed = notes->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    constexpr qsizetype kLimit = 500;
    // Counted in graphemes so the cut never splits a visible character; 500 pass unchanged, 501
    // become 500 plus the ellipsis.
    if (Graphemes::count(trimmed) <= kLimit)
        return trimmed;
    return Graphemes::prefix(trimmed, kLimit) + QChar(0x2026);
}

} // namespace TaskCalendarNotes

namespace {

// A present text replaces; an empty one removes.
void overlay(std::optional<QString> &field, const std::optional<QString> &change)
{
    if (!change)
        return;
    // No trimming here: a text of only spaces is stored, not removed.
    field = change->isEmpty() ? std::nullopt : change;
}

} // namespace

TaskCalendarItem applying(const TaskCalendarItem &item, const TaskCalendarChange &change)
{
    TaskCalendarItem after = item;
    if (change.title)
        after.title = *change.title;
    // Start, end and the all-day flag are replaced together, never singly.
    if (change.timing) {
        after.start = change.timing->start;
        after.end = change.timing->end;
        after.allDay = change.timing->allDay;
    }
    overlay(after.location, change.location);
    overlay(after.notes, change.notes);
    if (change.calendar) {
        after.calendar = change.calendar->title;
        after.calendarId = change.calendar->id;
    }
    return after;
}
