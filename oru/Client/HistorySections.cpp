/*
 * Sorts history items into sections by date and writes section names and step durations as text.
 * The raw name and the heading of a section come from one table, which is searched in both
 * directions, so a new section needs a row there as well as its enum value.
 */
#include "oru/Client/HistorySections.h"

#include <array>

namespace {

struct SectionInfo
{
    ListSection section;
    const char *raw;
    const char *heading;
};

constexpr std::array<SectionInfo, 7> kSections{{
    {ListSection::pinned, "pinned", "Pinned"},
    {ListSection::running, "running", "Running"},
    {ListSection::today, "today", "Today"},
    {ListSection::yesterday, "yesterday", "Yesterday"},
    {ListSection::thisWeek, "thisWeek", "This Week"},
    {ListSection::thisMonth, "thisMonth", "This Month"},
    {ListSection::earlier, "earlier", "Earlier"},
}};

} // namespace

QString toRaw(ListSection section)
{
    for (const auto &info : kSections)
        if (info.section == section)
            return QString::fromLatin1(info.raw);
    // Reached only for a value without a row in the table.
    return {};
}

std::optional<ListSection> listSectionFromRaw(const QString &raw)
{
    for (const auto &info : kSections)
        if (raw == QLatin1String(info.raw))
            return info.section;
    return std::nullopt;
}

QString listSectionHeading(ListSection section)
{
    for (const auto &info : kSections)
        if (info.section == section)
            return QString::fromLatin1(info.heading);
    return {};
}

ListSection dateSection(const QDateTime &date, const QDateTime &now, const DisplayCalendar &calendar)
{
    const int d = dayDifference(date, now, calendar);
    if (d < 1)
        return ListSection::today;
    if (d == 1)
        return ListSection::yesterday;
    // Counts back from today, not from the start of a calendar week, so it can reach into last
    // month.
    if (d <= 6)
        return ListSection::thisWeek;
    const QDate day = calendar.dayOf(date);
    const QDate today = calendar.dayOf(now);
    // Seven days before 10 March is 3 March, thisMonth; seven days before 3 March falls in
    // February, earlier. The year is compared so that last year's March does not match.
    if (day.year() == today.year() && day.month() == today.month())
        return ListSection::thisMonth;
    return ListSection::earlier;
}

QString durationText(qint64 milliseconds)
{
    const qint64 ms = milliseconds < 0 ? 0 : milliseconds;
    if (ms <= 9999) {
        // Integer division cuts before formatting: 9999 ms gives 99 tenths and "9.9s", where
        // rounding would show "10.0s".
        const qint64 tenths = ms / 100;
        return QString::asprintf("%.1fs", double(tenths) / 10.0);
    }
    if (ms < 60000)
        return QString::number(ms / 1000) + QStringLiteral("s");
    // Minutes are not carried into hours: 3725000 ms is 3725 s, shown as "62m 5s".
    const qint64 totalSeconds = ms / 1000;
    return QString::number(totalSeconds / 60) + QStringLiteral("m ") + QString::number(totalSeconds % 60)
           + QStringLiteral("s");
}

QString biometricMethodName()
{
    return QStringLiteral("your password");
}
