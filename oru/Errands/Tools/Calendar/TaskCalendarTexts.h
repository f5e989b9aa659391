#pragma once
// The four texts that describe a calendar item: the lines of an approval
// card (in the person's language), the one-line summary in tool results, the
// compact timing inside it, and the timing phrase of a result sentence (both
// in English whatever the person's language, since the model reads them).
#include "oru/Errands/Tools/Calendar/TaskCalendarItem.h"
#include "oru/Errands/Tools/Common/TaskDate.h"
#include "oru/Errands/Tools/Common/TaskQuoted.h"

#include <QLocale>

// What a write answers when the calendar or the event on its card changed
// while the person reviewed it.
inline const QString kCardCalendarGone = QStringLiteral("The calendar on the card is no longer there. Ask again.");
inline const QString kEventChanged =
    QStringLiteral("The event changed while you reviewed this card. Ask again to see the new version.");

// The last day an item covers: nothing without a start; the start without an
// end; else the start of the day that holds (end - 1 s), or the start when
// that is earlier. For an all-day item that is its last day.
std::optional<QDateTime> lastDayOfEvent(const TaskCalendarItem &item,
                                        const TaskDayCalendar &calendar = TaskDayCalendar::current());

// Card lines: title; start; "through <day>" / "until <end>"; "All day";
// location; notes; "Calendar: <title>"; "This occurrence only".
QString describeEventTiming(const TaskCalendarItem &item,
                            const TaskDayCalendar &calendar = TaskDayCalendar::current(),
                            const QLocale &locale = QLocale::system());

// "2024-05-06 15:30–16:30", "2024-05-06 to 2024-05-08 all day", "no date".
QString eventTimingText(const TaskCalendarItem &item, const TaskDayCalendar &calendar = TaskDayCalendar::current());

// Timing, title, " @ location", " (notes on one line)", " [calendar: …]",
// " [id: …]", " [repeats]".
QString calendarEventLine(const TaskCalendarItem &item, const TaskDayCalendar &calendar = TaskDayCalendar::current());

// "Monday, May 6, 2024, 3:30 PM to 4:30 PM", "… through …, all day".
QString eventTimingPhrase(const TaskCalendarItem &item, const TaskDayCalendar &calendar = TaskDayCalendar::current());
