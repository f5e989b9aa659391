#include "oru/Errands/Tools/Alarm/TaskClockTime.h"

namespace TaskContract {

namespace {

// Two ASCII digits as a number; none for anything else (other scripts'
// digits included, which QChar::isDigit would let through).
std::optional<int> twoDigits(QStringView piece)
{
    if (piece.size() != 2)
        return std::nullopt;
    int number = 0;
    for (QChar c : piece) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        number = number * 10 + (c.unicode() - u'0');
    }
    return number;
}

} // namespace

std::optional<QTime> parseClockTime(const QString &text)
{
    const QString trimmed = text.trimmed();
    const QList<QStringView> pieces = QStringView(trimmed).split(u':');
    if (pieces.size() != 2)
        return std::nullopt;
    const std::optional<int> hour = twoDigits(pieces.at(0));
    const std::optional<int> minute = twoDigits(pieces.at(1));
    if (!hour || !minute || *hour > 23 || *minute > 59)
        return std::nullopt;
    return QTime(*hour, *minute);
}

std::optional<QDateTime> nextClockTime(const QTime &time, const QDateTime &now, const TaskDayCalendar &calendar,
                                       std::optional<int> weekday)
{
    const QDate today = calendar.dayOf(now);
    // Today's time may have passed already, and a clock change can move a
    // day's time behind `now`; two weeks always hold the next one.
    for (int ahead = 0; ahead <= 14; ++ahead) {
        const QDate day = today.addDays(ahead);
        if (weekday && day.dayOfWeek() != *weekday)
            continue;
        const std::optional<QDateTime> candidate = calendar.at(day, time);
        if (candidate && *candidate > now)
            return candidate;
    }
    return std::nullopt;
}

} // namespace TaskContract
