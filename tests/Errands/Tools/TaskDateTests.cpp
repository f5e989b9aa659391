/*
 * Checks how day and time texts turn into exact moments in a time zone, and how moments turn back
 * into days, day counts and printed text. Expected moments are written in UTC while the code under
 * test works in a local zone, so an offset mistake shows up as a wrong hour or a wrong date.
 * Refused texts are compared by their full error message. The cases lean on clock changes and on
 * moments whose UTC date differs from the local date.
 */
#include "oru/Errands/Tools/Common/TaskDate.h"

#include <gtest/gtest.h>

namespace TaskDateTests {

namespace {

// Berlin is UTC+1 in winter and UTC+2 in summer, so its midnight falls on the previous UTC day, at
// 23:00 or 22:00.
const TaskDayCalendar kBerlin{QTimeZone("Europe/Berlin")};

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

// Catches only TaskToolError; an exception of another type escapes and fails the test. The closing
// text matches no expected message, so a call that wrongly succeeds fails the comparison too.
QString messageOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const TaskToolError &error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

TEST(TaskDateTest, ADayWithBlanksAroundReadsAsItsFirstMoment)
{
    EXPECT_EQ(TaskContract::parseDay(QStringLiteral("  2024-05-06 \n"), kBerlin), utc(2024, 5, 5, 22));
    EXPECT_EQ(TaskContract::parseDay(QStringLiteral("2024-02-29"), kBerlin), utc(2024, 2, 28, 23));
}

TEST(TaskDateTest, DaysInAnyOtherFormOrThatDoNotExistAreRefusedQuotingTheTrimmedText)
{
    // Some entries have the right length of ten but a wrong character, such as the sign in
    // "+024-05-06" or the full-width digits; others are well formed but name a day the calendar
    // lacks.
    const QStringList refused{
        QStringLiteral("2024-5-06"), QStringLiteral("24-05-06"), QStringLiteral("2024/05/06"),
        QStringLiteral("2024-05-06T10:00"), QStringLiteral("2024--0506"), QStringLiteral("２０２４-05-06"),
        QStringLiteral("2024-02-30"), QStringLiteral("2023-02-29"), QStringLiteral("2024-04-31"),
        QStringLiteral("2024-00-10"), QStringLiteral("2024-13-01"), QStringLiteral("2024-01-00"), QString(),
        QStringLiteral("+024-05-06"),
    };
    for (const QString &text : refused) {
        EXPECT_EQ(messageOf([&] { TaskContract::parseDay(text, kBerlin); }),
                  QLatin1Char('"') + text + QStringLiteral("\" is not a date in the form YYYY-MM-DD."))
            << text.toStdString();
        EXPECT_FALSE(TaskContract::isValidDay(text, kBerlin));
    }
    EXPECT_EQ(messageOf([] { TaskContract::parseDay(QStringLiteral(" 2024-5-6 "), kBerlin); }),
              QStringLiteral("\"2024-5-6\" is not a date in the form YYYY-MM-DD."));
}

TEST(TaskDateTest, ADayWhoseMidnightIsSkippedStartsAtItsFirstExistingMoment)
{
    // Brazil moved its clocks from 00:00 to 01:00 on 4 November 2018.
    const TaskDayCalendar saoPaulo{QTimeZone("America/Sao_Paulo")};
    // Midnight is missing here, so the day starts at 01:00 local time, and dayOf must still lead
    // back to the same date.
    const QDateTime start = TaskContract::parseDay(QStringLiteral("2018-11-04"), saoPaulo);
    EXPECT_EQ(start.toTimeZone(saoPaulo.zone).time(), QTime(1, 0));
    EXPECT_EQ(saoPaulo.dayOf(start), QDate(2018, 11, 4));
}

TEST(TaskDateTest, LocalTimesReadOnlyInTheirOneForm)
{
    EXPECT_EQ(TaskContract::parseLocalTime(QStringLiteral(" 2024-05-06T15:30\n"), kBerlin.zone), utc(2024, 5, 6, 13, 30));
    const QStringList refused{QStringLiteral("15:30"), QStringLiteral("tomorrow"), QStringLiteral("2024-05-06 15:30"),
                              QStringLiteral("2024-05-06T25:00"), QStringLiteral("2024-05-06T15:30:00"),
                              QStringLiteral("2024-05-06")};
    for (const QString &text : refused) {
        EXPECT_EQ(messageOf([&] { TaskContract::parseLocalTime(text, kBerlin.zone); }),
                  QLatin1Char('"') + text + QStringLiteral("\" is not a local time in the form YYYY-MM-DDTHH:MM."))
            << text.toStdString();
    }
}

// The first 02:30 in October is still at UTC+2, giving 00:30 UTC; the second would be 01:30 UTC.
// In March the gap opens at 01:00 UTC, and that instant is the result, whatever the minutes asked
// for.
TEST(TaskDateTest, ClockChangesResolveToTheFirstOrTheNextExistingMoment)
{
    // 02:30 happened twice in Berlin on 27 October 2024: the first one is taken.
    EXPECT_EQ(TaskContract::parseLocalTime(QStringLiteral("2024-10-27T02:30"), kBerlin.zone), utc(2024, 10, 27, 0, 30));
    // 02:30 never happened on 31 March 2024: the moment the clocks jumped.
    EXPECT_EQ(TaskContract::parseLocalTime(QStringLiteral("2024-03-31T02:30"), kBerlin.zone), utc(2024, 3, 31, 1, 0));
}

TEST(TaskDateTest, DaysBetweenCountsCalendarDaysNotHours)
{
    struct Case
    {
        QDateTime from, to;
        int days;
    };
    // The last row gives 366 because endOfDay yields midnight of 1 January 2025 and 2024 is a leap
    // year.
    const QList<Case> cases{
        {utc(2024, 5, 6, 21, 30), utc(2024, 5, 6, 22, 30), 1}, // 23:30 to 00:30 in Berlin
        {utc(2024, 5, 6, 6), utc(2024, 5, 6, 20), 0},
        {utc(2024, 5, 9), utc(2024, 5, 6), -3},
        {utc(2024, 3, 30, 12), utc(2024, 4, 1, 12), 2}, // across the spring change
        {TaskContract::parseDay(QStringLiteral("2024-01-01"), kBerlin),
         endOfDay(TaskContract::parseDay(QStringLiteral("2024-12-31"), kBerlin), kBerlin), 366},
    };
    for (const Case &c : cases)
        EXPECT_EQ(daysBetween(c.from, c.to, kBerlin), c.days) << c.from.toString(Qt::ISODate).toStdString();
}

TEST(TaskDateTest, EndAndNoonOfDayFollowTheZone)
{
    EXPECT_EQ(endOfDay(utc(2024, 5, 6, 10), kBerlin), utc(2024, 5, 6, 22));
    EXPECT_EQ(endOfDay(utc(2024, 3, 30, 10), kBerlin), utc(2024, 3, 30, 23)); // the short day's end
    // 23:00 UTC on 6 May is already 01:00 on 7 May in Berlin, so the noon is that of 7 May.
    EXPECT_EQ(noonOfDay(utc(2024, 5, 6, 23), kBerlin), utc(2024, 5, 7, 10));
}

TEST(TaskDateTest, FormattersWriteEnglishNamesWhateverTheLocale)
{
    const QDateTime moment = utc(2024, 5, 6, 13, 30);
    struct Case
    {
        const char *pattern;
        const char *text;
    };
    const QList<Case> cases{
        {"yyyy-MM-dd'T'HH:mm", "2024-05-06T15:30"}, {"yyyy-MM-dd", "2024-05-06"},   {"HH:mm", "15:30"},
        {"yyyy-MM-dd HH:mm", "2024-05-06 15:30"},   {"EEEE, MMMM d, yyyy", "Monday, May 6, 2024"},
        {"h:mm a", "3:30 PM"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(posixDateFormatter(QString::fromLatin1(c.pattern), kBerlin.zone).string(moment), QString::fromLatin1(c.text));
    // 22:05 UTC is 00:05 in Berlin, and the twelve-hour pattern writes that hour as 12, not 0.
    EXPECT_EQ(posixDateFormatter(QStringLiteral("h:mm a"), kBerlin.zone).string(utc(2024, 5, 5, 22, 5)),
              QStringLiteral("12:05 AM"));
}

} // namespace

}  // namespace TaskDateTests
