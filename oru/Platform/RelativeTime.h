#pragma once
// Dates as a person reads them in lists: the calendar they are counted in,
// whole-day differences and the short relative time of a row ("5 min ago",
// "Yesterday", a weekday, a date). Pure functions, any thread: each thread
// keeps the ICU formatters it opened, which changes no result.
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

// A Gregorian calendar in a time zone (the person's, or a fixed one in tests).
struct DisplayCalendar
{
    QTimeZone timeZone;

    // The system time zone.
    static DisplayCalendar current();
    // The day `date` falls on in this calendar's zone.
    QDate dayOf(const QDateTime &date) const;
    bool operator==(const DisplayCalendar &) const = default;
};

// Whole days from the start of a's day to the start of b's day in the
// calendar (positive when a is the earlier day); 0 for invalid dates.
int dayDifference(const QDateTime &a, const QDateTime &b, const DisplayCalendar &calendar);

// "Just now" (under 60 s, and any date in the future), "5 min ago" (under an
// hour), then by calendar days: "3 hr ago" (same day), "Yesterday", the full
// weekday name (2-6 days), or the localized "MMMd" date ("yMMMd" in another
// year). Dates are always written in the Gregorian calendar.
QString relativeTimeText(const QDateTime &date, const QDateTime &now, const DisplayCalendar &calendar,
                         const QLocale &locale);
