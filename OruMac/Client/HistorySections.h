#pragma once
// Shared presentation of time and identity checks: the sections of the
// history list, the whole-day difference of two dates, the short relative time
// shown in list rows, the duration text of an errand step and the name of the
// device owner check. Pure functions: no state, no network, any thread.
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

// The sections of the history list, in sort order.
enum class ListSection { pinned, running, today, yesterday, thisWeek, thisMonth, earlier };

QString toRaw(ListSection section);
// The section whose raw value equals `raw` exactly; nothing otherwise.
std::optional<ListSection> listSectionFromRaw(const QString &raw);
// "Pinned", "Running", "Today", "Yesterday", "This Week", "This Month", "Earlier".
QString listSectionHeading(ListSection section);
// Sections compare by their position (enum order): std::sort works directly.

// A Gregorian calendar in a time zone (the person's, or a fixed one in tests).
struct DisplayCalendar
{
    QTimeZone timeZone;

    // The system time zone.
    static DisplayCalendar current();
    bool operator==(const DisplayCalendar &) const = default;
};

// Whole days from the start of a's day to the start of b's day in the
// calendar (positive when a is the earlier day); 0 for invalid dates.
int dayDifference(const QDateTime &a, const QDateTime &b, const DisplayCalendar &calendar);

// The date-decided section of an item (after "pinned" and "running", which
// the history list decides first): today (< 1 day, or in the future),
// yesterday (1), thisWeek (2-6), thisMonth (7+ in now's year and month), earlier.
ListSection dateSection(const QDateTime &date, const QDateTime &now, const DisplayCalendar &calendar);

// "Just now", "5 min ago", "3 hr ago", "Yesterday", the full weekday name
// (2-6 days), or the localized "MMMd" date ("yMMMd" in another year).
QString relativeTimeText(const QDateTime &date, const QDateTime &now, const DisplayCalendar &calendar,
                         const QLocale &locale);

// "1.2s" (below 10 s, tenths truncated), "42s" (below a minute), "2m 5s".
QString durationText(qint64 milliseconds);

// The device owner check named in prompts and labels. This platform offers no
// biometric owner check to the application: "your password".
QString biometricMethodName();
