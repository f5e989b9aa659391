/*
 * Converts between date text and moments, with every day boundary taken in a given time zone.
 * TaskDayCalendar holds the zone arithmetic and returns UTC moments. The formatter splits its
 * pattern into tokens once, then walks them to write or to read, and hands the fields it read to
 * TaskDayCalendar::at, which settles clock changes. Day arguments skip the formatter and go
 * through startOf instead. The TaskContract parsers turn a failed reading into a TaskToolError
 * that quotes the text, and the helpers at the end count in calendar days, not in spans of 24
 * hours.
 */
#include "oru/Errands/Tools/Common/TaskDate.h"
#include "oru/Errands/Tools/Common/TaskQuoted.h"

#include <QLocale>
#include <QStringList>

#include <array>

TaskDayCalendar TaskDayCalendar::current()
{
    return TaskDayCalendar{QTimeZone::systemTimeZone()};
}

QDate TaskDayCalendar::dayOf(const QDateTime &moment) const
{
    return moment.toTimeZone(zone).date();
}

std::optional<QDateTime> TaskDayCalendar::startOf(const QDate &day) const
{
    if (!day.isValid())
        return std::nullopt;
    // Where a clock change skips midnight this is the first moment that exists, for instance
    // 01:00, so callers must not assume the local time is 00:00.
    const QDateTime start = day.startOfDay(zone);
    if (!start.isValid())
        return std::nullopt;
    return start.toUTC();
}

std::optional<QDateTime> TaskDayCalendar::at(const QDate &day, const QTime &time) const
{
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    // The wall-clock reading as if it were UTC; the zone's offsets a day
    // before and after are the only ones that can apply to it.
    const QDateTime naive(day, time, QTimeZone::utc());
    // Offsets are seconds east of UTC, so subtracting one from the naive reading gives a candidate
    // moment. Take 02:30 on a night when +2 h falls back to +1 h at 03:00: the candidates are
    // 00:30 and 01:30 UTC, both read back as 02:30, and the earlier one is returned.
    const std::array<int, 2> offsets{zone.offsetFromUtc(naive.addDays(-1)), zone.offsetFromUtc(naive.addDays(1))};
    std::optional<QDateTime> earliest;
    for (int offset : offsets) {
        const QDateTime candidate = naive.addSecs(-offset);
        const QDateTime local = candidate.toTimeZone(zone);
        // Reading the candidate back in the zone rejects an offset that is not in force at that
        // moment. For a time the clocks skip, both candidates fail.
        if (local.date() == day && local.time() == time && (!earliest || candidate < *earliest))
            earliest = candidate;
    }
    if (earliest)
        return earliest->toUTC();
    // Skipped by a clock change: the moment the clocks jumped is the next one
    // that exists.
    const QTimeZone::OffsetData jump = zone.nextTransition(naive.addSecs(-offsets[0]).addDays(-1));
    // With +1 h jumping to +2 h at 02:00, a reading of 02:30 gives 01:30 and 00:30 UTC, which read
    // back as 03:30 and 01:30. The result is then the jump itself, 01:00 UTC, shown locally as
    // 03:00.
    if (jump.atUtc.isValid())
        return jump.atUtc.toUTC();
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The formatter

namespace {

using PatternToken = TaskDateFormatter::Token;

// A token fills either its field or its literal, and an empty field is what marks a literal for
// the reader and the writer. The pattern yyyy-MM-dd'T'HH:mm gives nine tokens: five fields and the
// literals "-", "-", "T" and ":".
QList<PatternToken> tokenize(const QString &pattern)
{
    QList<PatternToken> tokens;
    qsizetype i = 0;
    while (i < pattern.size()) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\'')) {
            // An unclosed quote takes the rest of the pattern as literal text, and two quotes in a
            // row give an empty literal.
            qsizetype end = pattern.indexOf(QLatin1Char('\''), i + 1);
            if (end < 0)
                end = pattern.size();
            tokens.append({QString(), pattern.mid(i + 1, end - i - 1)});
            i = end + 1;
        } else if (c.isLetter() && c.unicode() < 128) {
            // A run ends where the letter changes, so "HHmm" splits into two fields without a
            // separator. Case counts as well: MM is the month, mm the minute.
            qsizetype end = i;
            while (end < pattern.size() && pattern.at(end) == c)
                ++end;
            tokens.append({pattern.mid(i, end - i), QString()});
            i = end;
        } else {
            tokens.append({QString(), QString(c)});
            ++i;
        }
    }
    return tokens;
}

QString padded(int value, int width)
{
    // The width is a minimum: 7 at width 2 becomes "07", while a longer number keeps all its
    // digits.
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

QString formatField(const QString &field, const QDateTime &local)
{
    // The C locale keeps month and day names English whatever the person's locale is.
    static const QLocale english = QLocale::c();
    const QDate date = local.date();
    const QTime time = local.time();
    if (field == QLatin1String("yyyy"))
        return padded(date.year(), 4);
    if (field == QLatin1String("MMMM"))
        return english.monthName(date.month(), QLocale::LongFormat);
    if (field == QLatin1String("MM"))
        return padded(date.month(), 2);
    if (field == QLatin1String("M"))
        return QString::number(date.month());
    if (field == QLatin1String("dd"))
        return padded(date.day(), 2);
    if (field == QLatin1String("d"))
        return QString::number(date.day());
    if (field == QLatin1String("EEEE"))
        return english.dayName(date.dayOfWeek(), QLocale::LongFormat);
    if (field == QLatin1String("HH"))
        return padded(time.hour(), 2);
    if (field == QLatin1String("H"))
        return QString::number(time.hour());
    if (field == QLatin1String("h")) {
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        const int hour = time.hour() % 12;
        return QString::number(hour == 0 ? 12 : hour);
    }
    if (field == QLatin1String("mm"))
        return padded(time.minute(), 2);
    if (field == QLatin1String("ss"))
        return padded(time.second(), 2);
    if (field == QLatin1String("a"))
        return time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
    return field; // a letter run we do not know stands for itself
}

// Reads exactly `width` ASCII digits at `pos`.
std::optional<int> readDigits(const QString &text, qsizetype &pos, int width)
{
    if (pos + width > text.size())
        return std::nullopt;
    int value = 0;
    for (int i = 0; i < width; ++i) {
        const char16_t c = text.at(pos + i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    // The position moves only after the whole run has passed, so a failed read leaves it where it
    // was.
    pos += width;
    return value;
}

} // namespace

// The tokens are made from m_pattern because the parameter has been moved from by then. Members
// initialise in declaration order, so m_pattern has to be declared before m_tokens.
TaskDateFormatter::TaskDateFormatter(QString pattern, QTimeZone zone)
    : m_pattern(std::move(pattern)), m_zone(std::move(zone)), m_tokens(tokenize(m_pattern))
{
}

QString TaskDateFormatter::string(const QDateTime &moment) const
{
    const QDateTime local = moment.toTimeZone(m_zone);
    QString out;
    for (const PatternToken &token : m_tokens)
        out += token.field.isEmpty() ? token.literal : formatField(token.field, local);
    return out;
}

std::optional<QDateTime> TaskDateFormatter::date(const QString &text) const
{
    // Fields the pattern lacks keep these values: a pattern with only a date reads as midnight,
    // one with only a time falls on the first day of 1970.
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    qsizetype pos = 0;
    for (const PatternToken &token : m_tokens) {
        if (token.field.isEmpty()) {
            // Literals must match exactly, including case, and no spaces are skipped.
            if (!text.mid(pos).startsWith(token.literal))
                return std::nullopt;
            pos += token.literal.size();
            continue;
        }
        int *target = nullptr;
        int width = 2;
        if (token.field == QLatin1String("yyyy")) {
            target = &year;
            width = 4;
        } else if (token.field == QLatin1String("MM")) {
            target = &month;
        } else if (token.field == QLatin1String("dd")) {
            target = &day;
        } else if (token.field == QLatin1String("HH")) {
            target = &hour;
        } else if (token.field == QLatin1String("mm")) {
            target = &minute;
        } else if (token.field == QLatin1String("ss")) {
            target = &second;
        } else {
            return std::nullopt; // names and 12-hour fields are for writing only
        }
        const std::optional<int> value = readDigits(text, pos, width);
        if (!value)
            return std::nullopt;
        *target = *value;
    }
    // Text left over after the last token makes the whole reading fail.
    if (pos != text.size())
        return std::nullopt;
    // Ranges are checked only now, when all fields are known: a month of 13 or a 30 February gets
    // through the digit reading and is refused here.
    const QDate date(year, month, day);
    if (!date.isValid() || !QTime::isValid(hour, minute, second))
        return std::nullopt;
    // A time that occurs twice gives its earlier moment, and a skipped one gives the moment of the
    // jump, so neither counts as a failed reading.
    return TaskDayCalendar{m_zone}.at(date, QTime(hour, minute, second));
}

TaskDateFormatter posixDateFormatter(const QString &pattern)
{
    return TaskDateFormatter(pattern, QTimeZone::systemTimeZone());
}

TaskDateFormatter posixDateFormatter(const QString &pattern, const QTimeZone &zone)
{
    return TaskDateFormatter(pattern, zone);
}

// ---------------------------------------------------------------------------
// Argument readers

namespace {

bool allAsciiDigits(const QString &piece)
{
    for (QChar c : piece) {
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return false;
    }
    return true;
}

// Three runs of exactly 4, 2 and 2 ASCII digits between dashes naming a real
// day: its first moment. Going through the day rather than its midnight means
// a day whose midnight a clock change skips still has a first moment.
std::optional<QDateTime> readDay(const QString &trimmed, const TaskDayCalendar &calendar)
{
    // Keeping empty parts makes a leading or doubled dash add a fourth piece, which the count then
    // refuses.
    const QStringList pieces = trimmed.split(QLatin1Char('-'), Qt::KeepEmptyParts);
    static constexpr std::array<qsizetype, 3> kWidths{4, 2, 2};
    if (pieces.size() != 3)
        return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        // The digit check matters because toInt also accepts a sign: "+1" has the right length for
        // a month and would otherwise pass as 1.
        if (pieces.at(i).size() != kWidths[i] || !allAsciiDigits(pieces.at(i)))
            return std::nullopt;
    }
    // A day that does not exist, such as 30 February, makes an invalid QDate, for which startOf
    // returns nothing.
    return calendar.startOf(QDate(pieces.at(0).toInt(), pieces.at(1).toInt(), pieces.at(2).toInt()));
}

} // namespace

namespace TaskContract {

QDateTime parseDay(const QString &text, const TaskDayCalendar &calendar)
{
    const QString trimmed = text.trimmed();
    const std::optional<QDateTime> start = readDay(trimmed, calendar);
    if (!start)
        throw TaskToolError(quotedText(trimmed) + QStringLiteral(" is not a date in the form YYYY-MM-DD."));
    return *start;
}

QDateTime parseLocalTime(const QString &text)
{
    return parseLocalTime(text, QTimeZone::systemTimeZone());
}

QDateTime parseLocalTime(const QString &text, const QTimeZone &zone)
{
    const QString trimmed = text.trimmed();
    // Seconds or a zone suffix such as "Z" are refused, since they leave text behind the last
    // field.
    const std::optional<QDateTime> moment = posixDateFormatter(QStringLiteral("yyyy-MM-dd'T'HH:mm"), zone).date(trimmed);
    if (!moment)
        throw TaskToolError(quotedText(trimmed) + QStringLiteral(" is not a local time in the form YYYY-MM-DDTHH:MM."));
    return *moment;
}

bool isValidDay(const QString &text)
{
    return isValidDay(text, TaskDayCalendar::current());
}

bool isValidDay(const QString &text, const TaskDayCalendar &calendar)
{
    // Uses the same reader and trimming as parseDay, so a text accepted here does not make
    // parseDay throw for the same calendar.
    return readDay(text.trimmed(), calendar).has_value();
}

} // namespace TaskContract

QDateTime endOfDay(const QDateTime &moment, const TaskDayCalendar &calendar)
{
    // The end is exclusive: it is the first moment of the next day. Stepping by date keeps it
    // right on days of 23 or 25 hours. If that day has no start, the moment comes back unchanged.
    return calendar.startOf(calendar.dayOf(moment).addDays(1)).value_or(moment);
}

QDateTime noonOfDay(const QDateTime &moment, const TaskDayCalendar &calendar)
{
    return calendar.at(calendar.dayOf(moment), QTime(12, 0)).value_or(moment);
}

int daysBetween(const QDateTime &from, const QDateTime &to, const TaskDayCalendar &calendar)
{
    if (!from.isValid() || !to.isValid())
        return 0;
    // Counts date changes in the zone, not elapsed hours: 23:30 to 00:30 the next day is 1, and
    // 00:10 to 23:50 on one day is 0. The result is negative when the second moment lies on an
    // earlier day.
    return int(calendar.dayOf(noonOfDay(from, calendar)).daysTo(calendar.dayOf(noonOfDay(to, calendar))));
}
