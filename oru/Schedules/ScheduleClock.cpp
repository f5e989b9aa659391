/*
 * Turns a schedule's time and days into concrete fire times and judges how late a fire is.
 * nextFire is the base: latestFire repeats it until the next fire would pass now, and dueFire uses
 * a single step for a one-time schedule and that walk for a repeating one. classify takes the fire
 * and now alone. No state is kept between calls.
 */
#include "oru/Schedules/ScheduleClock.h"

#include "oru/Errands/Tools/Alarm/TaskClockTime.h"

#include <QTime>

namespace ScheduleClock {

namespace {

// A daily schedule has at most nine fire times in the eight-day window; the
// walk stops well past that, so a zone that yields odd times cannot spin.
constexpr int kMaxSteps = 16;

} // namespace

std::optional<QDateTime> nextFire(const Schedule &schedule, const QDateTime &after, const QTimeZone &zone)
{
    const QTime time(schedule.hour, schedule.minute);
    if (!time.isValid() || !after.isValid())
        return std::nullopt;
    const TaskDayCalendar calendar{zone};
    const std::optional<QList<int>> weekdays = schedule.calendarWeekdays();
    if (!weekdays)
        return TaskContract::nextClockTime(time, after, calendar);
    std::optional<QDateTime> earliest;
    // Each weekday gives its own next fire and the nearest wins; an empty list, or one with only
    // numbers outside 1 to 7, gives none.
    for (int weekday : *weekdays) {
        if (weekday < 1 || weekday > 7)
            continue;
        const std::optional<QDateTime> found = TaskContract::nextClockTime(time, after, calendar, weekday);
        if (found && (!earliest || *found < *earliest))
            earliest = found;
    }
    return earliest;
}

std::optional<QDateTime> latestFire(const Schedule &schedule, const QDateTime &start, const QDateTime &now,
                                    const QTimeZone &zone)
{
    std::optional<QDateTime> latest = nextFire(schedule, start, zone);
    if (!latest || now < *latest)
        return std::nullopt;
    // nextFire is strictly after its argument, so each step moves on from the fire just found.
    for (int step = 0; step < kMaxSteps; ++step) {
        const std::optional<QDateTime> next = nextFire(schedule, *latest, zone);
        if (!next || now < *next)
            break;
        latest = next;
    }
    return latest;
}

std::optional<QDateTime> dueFire(const Schedule &schedule, const QDateTime &now, const QTimeZone &zone)
{
    const QDateTime anchor = schedule.anchor();
    if (schedule.repeat == Schedule::Repeat::once) {
        const std::optional<QDateTime> fire = nextFire(schedule, anchor, zone);
        if (!fire || now < *fire)
            return std::nullopt;
        return fire;
    }
    const QDateTime windowStart = now.addSecs(-kLookBackSeconds);
    return latestFire(schedule, std::max(anchor, windowStart), now, zone);
}

Due classify(const QDateTime &fire, const QDateTime &now)
{
    // For a fire at 08:00, 14:00 is 21,600,000 ms late and still runs; one millisecond more is
    // missed.
    const qint64 lateness = fire.msecsTo(now);
    if (fire.isValid() && now.isValid() && lateness >= 0 && lateness <= kLateLimitSeconds * 1000)
        return {Due::Kind::run, fire};
    return {Due::Kind::missed, fire};
}

} // namespace ScheduleClock
