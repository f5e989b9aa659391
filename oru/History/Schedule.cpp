/*
 * Checks a scheduled ask and moves the marks that decide which fires still count. Switching on
 * sets armedAt, recording a fire advances claimedAt, and anchor() takes the later of the two.
 * Nothing here reads a clock; callers pass the time in.
 */
#include "oru/History/Schedule.h"

#include "oru/Platform/Graphemes.h"

#include <QSet>

#include <algorithm>

std::optional<QString> Schedule::problem() const
{
    const QString trimmedLabel = label.trimmed();
    if (trimmedLabel.isEmpty())
        return QStringLiteral("Write a label.");
    if (Graphemes::count(trimmedLabel) > kLabelLimit)
        return QStringLiteral("Write a label of 60 characters or fewer.");
    if (ask.trimmed().isEmpty())
        return QStringLiteral("Write the ask.");
    // The ask goes out as typed, so its stored length is what counts.
    if (ask.size() > kAskLimit)
        return QStringLiteral("That message is too long to send. Keep it under 50,000 characters.");
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return QStringLiteral("Choose a time.");
    if (repeat == Repeat::days && days.isEmpty())
        return QStringLiteral("Choose at least one day.");
    return std::nullopt;
}

QDateTime Schedule::anchor() const
{
    const QDateTime armed = armedAt.value_or(createdAt);
    if (!claimedAt)
        return armed;
    return std::max(armed, *claimedAt);
}

std::optional<QList<int>> Schedule::calendarWeekdays() const
{
    switch (repeat) {
    case Repeat::once:
    case Repeat::daily:
        return std::nullopt;
    case Repeat::weekdays:
        return QList<int>{1, 2, 3, 4, 5};
    case Repeat::days:
        return days;
    }
    return std::nullopt;
}

void Schedule::record(const Run &run, const std::optional<QDateTime> &fire)
{
    lastRun = run;
    if (!fire)
        return;
    // A fire recorded late must not pull the mark back: with 09:00 claimed, recording 08:00 leaves
    // 09:00.
    claimedAt = claimedAt ? std::max(*claimedAt, *fire) : *fire;
    if (repeat == Repeat::once)
        enabled = false;
}

void Schedule::setEnabled(bool on, const QDateTime &now)
{
    enabled = on;
    // Switching off leaves armedAt alone, so only switching on moves the anchor.
    if (on)
        armedAt = now;
}

bool Schedule::timingDiffers(const Schedule &a, const Schedule &b)
{
    if (a.hour != b.hour || a.minute != b.minute || a.repeat != b.repeat)
        return true;
    // Days count only when both repeat on days, so a list kept under another repeat makes no
    // difference. As sets, {1, 3} equals {3, 1, 1}.
    if (a.repeat == Repeat::days)
        return QSet<int>(a.days.cbegin(), a.days.cend()) != QSet<int>(b.days.cbegin(), b.days.cend());
    return false;
}
