/*
 * Turns one calendar item into text for a card, a listing line or a result sentence. The functions
 * share one pattern: a missing start is handled first, all-day items show their last covered day
 * through lastDayOfEvent, and timed items show their stored end. Moments are kept in UTC, so days
 * and clock times are worked out in the zone of the day calendar passed in. Nothing here keeps
 * state.
 */
#include "oru/Errands/Tools/Calendar/TaskCalendarTexts.h"

#include <QStringList>

std::optional<QDateTime> lastDayOfEvent(const TaskCalendarItem &item, const TaskDayCalendar &calendar)
{
    if (!item.start)
        return std::nullopt;
    if (!item.end)
        return item.start;
    // The second taken off moves a closing midnight back into the last day: an end of May 9 00:00
    // becomes May 8 23:59:59, so the answer is the start of May 8.
    const std::optional<QDateTime> day = calendar.startOf(calendar.dayOf(item.end->addSecs(-1)));
    // A timed event from 15:30 to 16:30 lands here: its day starts at 00:00, before the event
    // does, so the start is the answer.
    if (!day || *day < *item.start)
        return item.start;
    return day;
}

QString describeEventTiming(const TaskCalendarItem &item, const TaskDayCalendar &calendar, const QLocale &locale)
{
    // The date is taken after the move to the calendar's zone; taken in UTC, a late evening could
    // show the wrong day.
    const auto dayText = [&](const QDateTime &moment) {
        return locale.toString(moment.toTimeZone(calendar.zone).date(), QLocale::LongFormat);
    };
    const auto momentText = [&](const QDateTime &moment) {
        const QDateTime local = moment.toTimeZone(calendar.zone);
        return locale.toString(local.date(), QLocale::LongFormat) + QLatin1Char(' ')
            + locale.toString(local.time(), QLocale::ShortFormat);
    };
    QStringList lines{item.title};
    if (item.start)
        lines << (item.allDay ? dayText(*item.start) : momentText(*item.start));
    if (item.allDay) {
        const std::optional<QDateTime> last = lastDayOfEvent(item, calendar);
        // A one-day item gets no "through" line, since its last day is its start day.
        if (last && item.start && !calendar.sameDay(*last, *item.start))
            lines << QStringLiteral("through ") + dayText(*last);
        if (item.start)
            lines << QStringLiteral("All day");
    } else if (item.end) {
        lines << QStringLiteral("until ") + momentText(*item.end);
    }
    if (item.location)
        lines << *item.location;
    if (item.notes)
        lines << *item.notes;
    if (item.calendar)
        lines << QStringLiteral("Calendar: ") + *item.calendar;
    if (item.repeats)
        lines << QStringLiteral("This occurrence only");
    return lines.join(QLatin1Char('\n'));
}

QString eventTimingText(const TaskCalendarItem &item, const TaskDayCalendar &calendar)
{
    if (!item.start)
        return QStringLiteral("no date");
    const TaskDateFormatter day = posixDateFormatter(QStringLiteral("yyyy-MM-dd"), calendar.zone);
    const TaskDateFormatter minute = posixDateFormatter(QStringLiteral("yyyy-MM-dd HH:mm"), calendar.zone);
    const QDateTime start = *item.start;
    if (item.allDay) {
        const QDateTime last = lastDayOfEvent(item, calendar).value_or(start);
        QString text = day.string(start);
        if (!calendar.sameDay(last, start))
            text += QStringLiteral(" to ") + day.string(last);
        return text + QStringLiteral(" all day");
    }
    if (!item.end)
        return minute.string(start);
    // An end on the start's day is cut to its clock time. Midnight belongs to the next day, so
    // 22:00 to 00:00 is written with both dates.
    if (calendar.sameDay(*item.end, start))
        return minute.string(start) + QChar(0x2013) + posixDateFormatter(QStringLiteral("HH:mm"), calendar.zone).string(*item.end);
    return minute.string(start) + QStringLiteral(" to ") + minute.string(*item.end);
}

QString calendarEventLine(const TaskCalendarItem &item, const TaskDayCalendar &calendar)
{
    QString line = eventTimingText(item, calendar) + QLatin1Char(' ') + item.title;
    if (item.location)
        line += QStringLiteral(" @ ") + *item.location;
    // Listings put each item on a line, so line breaks in the notes become spaces and blank lines
    // drop out: "a", an empty line and "b" give "a b".
    if (item.notes)
        line += QStringLiteral(" (") + item.notes->split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QLatin1Char(' '))
            + QLatin1Char(')');
    if (item.calendar)
        line += QStringLiteral(" [calendar: ") + *item.calendar + QLatin1Char(']');
    // This is the id that the update and delete tools take as eventId.
    if (item.id)
        line += QStringLiteral(" [id: ") + *item.id + QLatin1Char(']');
    if (item.repeats)
        line += QStringLiteral(" [repeats]");
    return line;
}

QString eventTimingPhrase(const TaskCalendarItem &item, const TaskDayCalendar &calendar)
{
    if (!item.start)
        return QStringLiteral("no date");
    const TaskDateFormatter day = posixDateFormatter(QStringLiteral("EEEE, MMMM d, yyyy"), calendar.zone);
    const TaskDateFormatter time = posixDateFormatter(QStringLiteral("h:mm a"), calendar.zone);
    const QDateTime start = *item.start;
    if (item.allDay) {
        const QDateTime last = lastDayOfEvent(item, calendar).value_or(start);
        QString text = day.string(start);
        if (!calendar.sameDay(last, start))
            text += QStringLiteral(" through ") + day.string(last);
        return text + QStringLiteral(", all day");
    }
    QString text = day.string(start) + QStringLiteral(", ") + time.string(start);
    if (!item.end)
        return text;
    text += QStringLiteral(" to ");
    // The end's date is named only when it differs: "Monday, May 6, 2024, 10:00 PM to Tuesday, May
    // 7, 2024, 1:00 AM".
    if (!calendar.sameDay(*item.end, start))
        text += day.string(*item.end) + QStringLiteral(", ");
    return text + time.string(*item.end);
}
