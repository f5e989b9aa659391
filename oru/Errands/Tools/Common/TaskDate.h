#pragma once
// How errand tools read the days and local times a model names, and how they
// count days between two moments.
//
// Every reading happens in "the errand calendar": the Gregorian calendar in a
// time zone, normally the computer's zone at the moment of the call (made
// afresh each time, never cached, so a change of zone applies to the next
// call). Tests pass a zone of their own. Moments are QDateTime in UTC.
//
// Machine-read texts (arguments, tool results) always use English names and
// digits whatever the person's language; only approval-card lines use the
// person's locale, and those live with the calendar texts.
#include "oru/Client/TaskToolAdmission.h" // TaskToolError

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

// The Gregorian calendar in one time zone.
struct TaskDayCalendar
{
    QTimeZone zone;

    // The computer's time zone now.
    static TaskDayCalendar current();

    // The day a moment falls on in this zone.
    QDate dayOf(const QDateTime &moment) const;
    bool sameDay(const QDateTime &a, const QDateTime &b) const { return dayOf(a) == dayOf(b); }
    // The first moment that exists on `day` (a midnight skipped by a clock
    // change gives the first moment after it); none for an invalid day.
    std::optional<QDateTime> startOf(const QDate &day) const;
    // `time` on `day`; a time skipped by a clock change gives the next moment
    // that exists, a time that happens twice gives the first of the two.
    std::optional<QDateTime> at(const QDate &day, const QTime &time) const;
};

// A date formatter with a fixed pattern, English names ("en_US_POSIX") and a
// time zone. Patterns use the Unicode letters: yyyy, MM, M, dd, d, HH, H,
// mm, ss, h (12-hour), a (AM/PM), EEEE (weekday), MMMM (month), 'quoted text'.
class TaskDateFormatter
{
public:
    TaskDateFormatter(QString pattern, QTimeZone zone);

    QString string(const QDateTime &moment) const;
    // The moment the whole text names; none when the text does not follow the
    // pattern exactly (numeric fields only: yyyy four digits, the two-letter
    // fields two digits), names no real date or time, or has anything left
    // over.
    std::optional<QDateTime> date(const QString &text) const;

    const QString &pattern() const { return m_pattern; }

    // One piece of a pattern: letters naming a field, or literal text.
    struct Token
    {
        QString field;
        QString literal;
    };

private:
    QString m_pattern;
    QTimeZone m_zone;
    QList<Token> m_tokens; // the pattern read once
};

// A new formatter for `pattern` in the computer's current zone (or `zone`).
TaskDateFormatter posixDateFormatter(const QString &pattern);
TaskDateFormatter posixDateFormatter(const QString &pattern, const QTimeZone &zone);

namespace TaskContract {

// A "YYYY-MM-DD" day (blanks around it allowed): the first moment of that day
// in the calendar. Throws TaskToolError `"<trimmed>" is not a date in the
// form YYYY-MM-DD.` for any other form or for a day that does not exist.
QDateTime parseDay(const QString &text, const TaskDayCalendar &calendar);

// A "YYYY-MM-DDTHH:MM" local time (blanks around it allowed) in the
// computer's zone (or `zone`). Throws TaskToolError `"<trimmed>" is not a
// local time in the form YYYY-MM-DDTHH:MM.` otherwise.
QDateTime parseLocalTime(const QString &text);
QDateTime parseLocalTime(const QString &text, const QTimeZone &zone);

// Whether parseDay accepts the text in the current errand calendar.
bool isValidDay(const QString &text);
bool isValidDay(const QString &text, const TaskDayCalendar &calendar);

} // namespace TaskContract

// The first moment of the day after the one holding `moment`.
QDateTime endOfDay(const QDateTime &moment, const TaskDayCalendar &calendar);
// Noon of the day holding `moment` (the next existing time when noon is
// skipped).
QDateTime noonOfDay(const QDateTime &moment, const TaskDayCalendar &calendar);
// Whole days from the day of `from` to the day of `to`; negative when `to`
// is on an earlier day. Times of day and clock changes in between do not
// matter.
int daysBetween(const QDateTime &from, const QDateTime &to, const TaskDayCalendar &calendar);
