// Fire times of schedules: the next fire after an instant across clock
// changes in several zones, checked against the C library's reading of the
// system's zoneinfo; the due fire with its eight-day look-back; the six-hour
// late limit.
#include "oru/Schedules/ScheduleClock.h"

#include <QByteArray>
#include <QDate>
#include <QTime>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace ScheduleClockTests {

namespace {

// Wall-clock readings by the C library (which reads the zoneinfo files on
// its own), for as long as the object lives.
class LibcZone
{
public:
    explicit LibcZone(const char *zone)
    {
        if (const char *old = std::getenv("TZ"))
            m_old = QByteArray(old);
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LibcZone()
    {
        if (m_old)
            setenv("TZ", m_old->constData(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    LibcZone(const LibcZone &) = delete;
    LibcZone &operator=(const LibcZone &) = delete;

    // Year, month, day, hour, minute as one comparable number.
    static qint64 key(int year, int month, int day, int hour, int minute)
    {
        return ((((qint64(year) * 13 + month) * 32 + day) * 24 + hour) * 60) + minute;
    }
    qint64 wallKey(time_t t) const
    {
        struct tm local = {};
        localtime_r(&t, &local);
        return key(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    }
    QDate wallDay(time_t t) const
    {
        struct tm local = {};
        localtime_r(&t, &local);
        return QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    }

    // The first whole minute whose wall reading is at or past `time` on
    // `day`: the time itself, the first time after a jump that skips it,
    // the first of two when it happens twice.
    time_t firstAtOrPast(const QDate &day, const QTime &time) const
    {
        const time_t naive = QDateTime(day, time, QTimeZone::utc()).toSecsSinceEpoch();
        const qint64 target = key(day.year(), day.month(), day.day(), time.hour(), time.minute());
        // A zone may move by up to a day (a skipped date); the window holds it.
        for (time_t t = naive - 26 * 3600; t <= naive + 26 * 3600; t += 60)
            if (wallKey(t) >= target)
                return t;
        return 0;
    }

    // The next fire after `after` of a daily schedule at `time` (on
    // `weekday` only, 1 = Monday, when given).
    QDateTime nextFire(const QDateTime &after, const QTime &time, std::optional<int> weekday = std::nullopt) const
    {
        const time_t from = after.toSecsSinceEpoch();
        const QDate today = wallDay(from);
        for (int ahead = -1; ahead <= 8; ++ahead) {
            const QDate day = today.addDays(ahead);
            if (weekday && day.dayOfWeek() != *weekday)
                continue;
            const time_t t = firstAtOrPast(day, time);
            if (t > from)
                return QDateTime::fromSecsSinceEpoch(t, QTimeZone::utc());
        }
        return {};
    }

private:
    std::optional<QByteArray> m_old;
};

Schedule schedule(Schedule::Repeat repeat, int hour, int minute, QList<int> days = {})
{
    Schedule s;
    s.id = QUuid::createUuid();
    s.label = QStringLiteral("Morning news");
    s.ask = QStringLiteral("What is new?");
    s.hour = hour;
    s.minute = minute;
    s.repeat = repeat;
    s.days = std::move(days);
    s.createdAt = QDateTime(QDate(2020, 1, 1), QTime(0, 0), QTimeZone::utc());
    return s;
}

QDateTime local(const char *zone, int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone(zone)).toUTC();
}

QDateTime utc(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

struct ZoneChange
{
    const char *zone;
    QDate day; // a day the clocks change
};

} // namespace

// Around both changes of a year in zones with hour, half-hour and midnight
// jumps, every fire time found equals the C library's reading.
TEST(ScheduleClock, NextFireMatchesTheSystemZoneinfoAroundClockChanges)
{
    const QList<ZoneChange> changes{
        {"Europe/Oslo", QDate(2026, 3, 29)},         {"Europe/Oslo", QDate(2026, 10, 25)},
        {"America/New_York", QDate(2026, 3, 8)},     {"America/New_York", QDate(2026, 11, 1)},
        {"Australia/Lord_Howe", QDate(2026, 4, 5)},  {"Australia/Lord_Howe", QDate(2026, 10, 4)},
        {"America/Santiago", QDate(2026, 4, 5)},     {"America/Santiago", QDate(2026, 9, 6)},
        {"America/Sao_Paulo", QDate(2018, 11, 4)},   {"Pacific/Apia", QDate(2011, 12, 30)},
    };
    const QList<QTime> times{QTime(0, 0), QTime(0, 30), QTime(1, 30), QTime(1, 45), QTime(2, 0),
                             QTime(2, 15), QTime(2, 30), QTime(3, 0), QTime(23, 30)};
    int compared = 0;
    for (const ZoneChange &change : changes) {
        const LibcZone oracle(change.zone);
        const QTimeZone zone(change.zone);
        ASSERT_TRUE(zone.isValid()) << change.zone;
        const QDateTime from = QDateTime(change.day.addDays(-1), QTime(0, 0), zone).toUTC();
        for (int hours = 0; hours <= 60; hours += 3) {
            const QDateTime after = from.addSecs(hours * 3600 + 17);
            for (const QTime &time : times) {
                const Schedule daily = schedule(Schedule::Repeat::daily, time.hour(), time.minute());
                const std::optional<QDateTime> ours = ScheduleClock::nextFire(daily, after, zone);
                ASSERT_TRUE(ours.has_value()) << change.zone;
                EXPECT_EQ(*ours, oracle.nextFire(after, time))
                    << change.zone << " after " << after.toString(Qt::ISODate).toStdString() << " at "
                    << time.toString().toStdString();
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 10 * 21 * 9);
}

// The spring gap and the autumn overlap, named: a skipped time fires at the
// first time after the jump, a doubled time once, at its first occurrence.
TEST(ScheduleClock, GapsFireAtTheNextExistingTimeAndOverlapsAtTheFirst)
{
    struct Case
    {
        const char *zone;
        int hour, minute;
        QDateTime after;
        QDateTime expected;
    };
    const QList<Case> cases{
        // Oslo: 02:00 -> 03:00 on 29 March (01:00Z).
        {"Europe/Oslo", 2, 30, local("Europe/Oslo", 2026, 3, 28, 12, 0), utc(2026, 3, 29, 1, 0)},
        // New York: 02:00 -> 03:00 on 8 March (07:00Z).
        {"America/New_York", 2, 30, local("America/New_York", 2026, 3, 7, 12, 0), utc(2026, 3, 8, 7, 0)},
        // Lord Howe: 02:00 -> 02:30 on 4 October; 02:15 falls in the gap.
        {"Australia/Lord_Howe", 2, 15, local("Australia/Lord_Howe", 2026, 10, 3, 12, 0), utc(2026, 10, 3, 15, 30)},
        // Santiago: midnight -> 01:00 on 6 September.
        {"America/Santiago", 0, 30, local("America/Santiago", 2026, 9, 5, 12, 0), utc(2026, 9, 6, 4, 0)},
        // Oslo: 03:00 -> 02:00 on 25 October; 02:30 first at 00:30Z.
        {"Europe/Oslo", 2, 30, local("Europe/Oslo", 2026, 10, 24, 12, 0), utc(2026, 10, 25, 0, 30)},
        // New York: 02:00 -> 01:00 on 1 November; 01:30 first at 05:30Z.
        {"America/New_York", 1, 30, local("America/New_York", 2026, 10, 31, 12, 0), utc(2026, 11, 1, 5, 30)},
        // After the first 01:30 the second one is passed over: the next is a day later.
        {"America/New_York", 1, 30, utc(2026, 11, 1, 5, 30), utc(2026, 11, 2, 6, 30)},
    };
    for (const Case &c : cases) {
        const Schedule daily = schedule(Schedule::Repeat::daily, c.hour, c.minute);
        EXPECT_EQ(ScheduleClock::nextFire(daily, c.after, QTimeZone(c.zone)), c.expected) << c.zone;
    }
}

TEST(ScheduleClock, WeekdaySchedulesFireOnlyOnTheirDaysAcrossAChange)
{
    const char *zoneName = "Europe/Oslo";
    const LibcZone oracle(zoneName);
    const QTimeZone zone(zoneName);
    // 29 March 2026 is a Sunday, the day of the spring change.
    const Schedule sundays = schedule(Schedule::Repeat::days, 2, 30, {7});
    const QDateTime after = local(zoneName, 2026, 3, 23, 9, 0);
    EXPECT_EQ(ScheduleClock::nextFire(sundays, after, zone), oracle.nextFire(after, QTime(2, 30), 7));
    EXPECT_EQ(ScheduleClock::nextFire(sundays, after, zone), utc(2026, 3, 29, 1, 0));
    // Monday and Wednesday, asked on a Tuesday: Wednesday's.
    const Schedule twoDays = schedule(Schedule::Repeat::days, 9, 0, {3, 1});
    EXPECT_EQ(ScheduleClock::nextFire(twoDays, local(zoneName, 2026, 6, 2, 15, 0), zone),
              local(zoneName, 2026, 6, 3, 9, 0));
    // Weekdays skip Saturday and Sunday.
    const Schedule weekdays = schedule(Schedule::Repeat::weekdays, 9, 0);
    EXPECT_EQ(ScheduleClock::nextFire(weekdays, local(zoneName, 2026, 6, 5, 10, 0), zone),
              local(zoneName, 2026, 6, 8, 9, 0));
    // A days schedule without days never fires.
    EXPECT_FALSE(ScheduleClock::nextFire(schedule(Schedule::Repeat::days, 9, 0), after, zone));
}

namespace {

const char *kZone = "Europe/Oslo";

Schedule dailyNine(const QDateTime &armed)
{
    Schedule s = schedule(Schedule::Repeat::daily, 9, 0);
    s.createdAt = armed;
    s.armedAt = armed;
    return s;
}

} // namespace

TEST(ScheduleClock, TheFirstFireComesAfterTheScheduleWasArmed)
{
    const QTimeZone zone(kZone);
    // Armed at 09:00:30: the first fire is tomorrow's 09:00.
    const Schedule late = dailyNine(local(kZone, 2026, 6, 1, 9, 0, 30));
    EXPECT_EQ(ScheduleClock::nextFire(late, late.anchor(), zone), local(kZone, 2026, 6, 2, 9, 0));
    EXPECT_FALSE(ScheduleClock::dueFire(late, local(kZone, 2026, 6, 1, 12, 0), zone));
    // Armed at 08:59:59: today's 09:00.
    const Schedule early = dailyNine(local(kZone, 2026, 6, 1, 8, 59, 59));
    EXPECT_EQ(ScheduleClock::dueFire(early, local(kZone, 2026, 6, 1, 9, 0), zone), local(kZone, 2026, 6, 1, 9, 0));
}

TEST(ScheduleClock, SixHoursLateStillRunsOneSecondMoreIsMissed)
{
    const QTimeZone zone(kZone);
    const Schedule s = dailyNine(local(kZone, 2026, 6, 1, 8, 0));
    const QDateTime fire = local(kZone, 2026, 6, 1, 9, 0);
    struct Case
    {
        QDateTime now;
        ScheduleClock::Due::Kind kind;
    };
    const QList<Case> cases{
        {fire, ScheduleClock::Due::Kind::run},
        {local(kZone, 2026, 6, 1, 15, 0, 0), ScheduleClock::Due::Kind::run},
        {local(kZone, 2026, 6, 1, 15, 0, 1), ScheduleClock::Due::Kind::missed},
        {local(kZone, 2026, 6, 1, 15, 0, 0).addMSecs(1), ScheduleClock::Due::Kind::missed},
    };
    for (const Case &c : cases) {
        const std::optional<QDateTime> due = ScheduleClock::dueFire(s, c.now, zone);
        ASSERT_EQ(due, fire);
        EXPECT_EQ(ScheduleClock::classify(*due, c.now).kind, c.kind) << c.now.toString(Qt::ISODateWithMs).toStdString();
    }
    // A fire in the future is never run.
    EXPECT_EQ(ScheduleClock::classify(fire, fire.addSecs(-1)).kind, ScheduleClock::Due::Kind::missed);
}

TEST(ScheduleClock, ARepeatingScheduleLooksBackEightDaysForItsLatestFire)
{
    const QTimeZone zone(kZone);
    // Armed a month ago; the computer was off for ten days.
    const Schedule s = dailyNine(local(kZone, 2026, 5, 1, 8, 0));
    const QDateTime back = local(kZone, 2026, 6, 11, 10, 30);
    EXPECT_EQ(ScheduleClock::dueFire(s, back, zone), local(kZone, 2026, 6, 11, 9, 0));
    // Back before today's fire: yesterday's, which is more than six hours old.
    const QDateTime early = local(kZone, 2026, 6, 11, 7, 0);
    const std::optional<QDateTime> due = ScheduleClock::dueFire(s, early, zone);
    EXPECT_EQ(due, local(kZone, 2026, 6, 10, 9, 0));
    EXPECT_EQ(ScheduleClock::classify(*due, early).kind, ScheduleClock::Due::Kind::missed);
    // A fire handled already is not due again; the next one is tomorrow.
    Schedule claimed = s;
    claimed.claimedAt = local(kZone, 2026, 6, 11, 9, 0);
    EXPECT_FALSE(ScheduleClock::dueFire(claimed, back, zone));
    EXPECT_EQ(ScheduleClock::nextFire(claimed, claimed.anchor(), zone), local(kZone, 2026, 6, 12, 9, 0));
    // Monday and Wednesday, checked on Tuesday afternoon: Monday's fire.
    Schedule twoDays = schedule(Schedule::Repeat::days, 9, 0, {1, 3});
    twoDays.armedAt = local(kZone, 2026, 5, 1, 8, 0);
    EXPECT_EQ(ScheduleClock::dueFire(twoDays, local(kZone, 2026, 6, 16, 15, 0), zone), local(kZone, 2026, 6, 15, 9, 0));
}

TEST(ScheduleClock, AOneTimeScheduleHasNoLookBackBound)
{
    const QTimeZone zone(kZone);
    Schedule once = schedule(Schedule::Repeat::once, 9, 0);
    once.armedAt = local(kZone, 2026, 5, 1, 8, 0);
    const QDateTime threeWeeksLater = local(kZone, 2026, 5, 22, 12, 0);
    const std::optional<QDateTime> due = ScheduleClock::dueFire(once, threeWeeksLater, zone);
    EXPECT_EQ(due, local(kZone, 2026, 5, 1, 9, 0));
    EXPECT_EQ(ScheduleClock::classify(*due, threeWeeksLater).kind, ScheduleClock::Due::Kind::missed);
}

TEST(ScheduleClock, AClockMovedBackBeforeTheLastFireHandledFindsNothingDue)
{
    const QTimeZone zone(kZone);
    Schedule s = dailyNine(local(kZone, 2026, 5, 1, 8, 0));
    s.claimedAt = local(kZone, 2026, 6, 11, 9, 0);
    // The clock goes back two days: yesterday's and the day before's fires
    // are older than what was handled and never fire (again).
    EXPECT_FALSE(ScheduleClock::dueFire(s, local(kZone, 2026, 6, 9, 12, 0), zone));
    EXPECT_FALSE(ScheduleClock::dueFire(s, local(kZone, 2026, 6, 11, 9, 0), zone));
    // Once the clock passes the next fire again, that one is due.
    EXPECT_EQ(ScheduleClock::dueFire(s, local(kZone, 2026, 6, 12, 9, 5), zone), local(kZone, 2026, 6, 12, 9, 0));
}

} // namespace ScheduleClockTests
