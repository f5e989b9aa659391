#include "oru/Client/HistorySections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace HistoryTests {

namespace {

// A fixed calendar and locale: Europe/Berlin, English (US).
const DisplayCalendar kBerlin{QTimeZone("Europe/Berlin")};
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

QDateTime berlin(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone("Europe/Berlin")).toUTC();
}

TEST(HistoryTest, SectionsSortByPositionAndParseExactly)
{
    std::vector<ListSection> list{ListSection::earlier, ListSection::pinned, ListSection::today};
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<ListSection>{ListSection::pinned, ListSection::today, ListSection::earlier}));
    EXPECT_LT(ListSection::thisWeek, ListSection::thisMonth);

    EXPECT_EQ(listSectionFromRaw("thisWeek"), ListSection::thisWeek);
    EXPECT_FALSE(listSectionFromRaw("ThisWeek"));
    const std::pair<ListSection, const char *> headings[] = {
        {ListSection::pinned, "Pinned"},       {ListSection::running, "Running"},
        {ListSection::today, "Today"},         {ListSection::yesterday, "Yesterday"},
        {ListSection::thisWeek, "This Week"},  {ListSection::thisMonth, "This Month"},
        {ListSection::earlier, "Earlier"},
    };
    for (const auto &[section, heading] : headings) {
        EXPECT_EQ(listSectionHeading(section), QString::fromLatin1(heading));
        EXPECT_EQ(listSectionFromRaw(toRaw(section)), section);
    }
}

TEST(HistoryTest, DayDifferenceCountsCalendarDaysInTheZone)
{
    EXPECT_EQ(dayDifference(berlin(2025, 3, 10, 23, 59), berlin(2025, 3, 11, 0, 1), kBerlin), 1);
    EXPECT_EQ(dayDifference(berlin(2025, 3, 10, 0, 1), berlin(2025, 3, 10, 23, 59), kBerlin), 0);
    EXPECT_EQ(dayDifference(berlin(2025, 3, 11, 0, 1), berlin(2025, 3, 10, 23, 59), kBerlin), -1);
    // Across the spring clock change (a 23-hour day) it is still whole days.
    EXPECT_EQ(dayDifference(berlin(2025, 3, 29, 12, 0), berlin(2025, 3, 31, 12, 0), kBerlin), 2);
    // The same instants are different days in another zone.
    const DisplayCalendar tokyo{QTimeZone("Asia/Tokyo")};
    EXPECT_EQ(dayDifference(berlin(2025, 3, 10, 15, 0), berlin(2025, 3, 10, 17, 0), tokyo), 1);
    EXPECT_EQ(dayDifference(QDateTime(), berlin(2025, 3, 10, 17, 0), kBerlin), 0);
}

TEST(HistoryTest, DateSections)
{
    const QDateTime now = berlin(2025, 6, 20, 10, 0);
    const std::pair<QDateTime, ListSection> cases[] = {
        {berlin(2025, 6, 20, 0, 5), ListSection::today},
        {berlin(2025, 6, 21, 9, 0), ListSection::today}, // the future
        {berlin(2025, 6, 19, 23, 0), ListSection::yesterday},
        {berlin(2025, 6, 18, 10, 0), ListSection::thisWeek},
        {berlin(2025, 6, 14, 10, 0), ListSection::thisWeek},
        {berlin(2025, 6, 13, 10, 0), ListSection::thisMonth},
        {berlin(2025, 6, 1, 0, 0), ListSection::thisMonth},
        {berlin(2025, 5, 31, 23, 0), ListSection::earlier},
        {berlin(2024, 6, 13, 10, 0), ListSection::earlier},
    };
    for (const auto &[date, section] : cases)
        EXPECT_EQ(dateSection(date, now, kBerlin), section) << date.toString(Qt::ISODate).toStdString();
}

TEST(HistoryTest, RelativeTimeTextTable)
{
    const QDateTime now = berlin(2025, 6, 20, 14, 0);
    const std::pair<QDateTime, const char *> cases[] = {
        {now.addSecs(30), "Just now"},
        {now.addSecs(-59), "Just now"},
        {now.addSecs(-60), "1 min ago"},
        {now.addSecs(-(59 * 60 + 59)), "59 min ago"},
        {now.addSecs(-3 * 3600), "3 hr ago"},
        {now.addSecs(-(13 * 3600 + 59 * 60)), "13 hr ago"},
        {berlin(2025, 6, 19, 23, 30), "Yesterday"},
        {berlin(2025, 6, 18, 9, 0), "Wednesday"},
        {berlin(2025, 6, 14, 9, 0), "Saturday"},
        {berlin(2025, 6, 10, 9, 0), "Jun 10"},
        {berlin(2025, 1, 2, 9, 0), "Jan 2"},
        {berlin(2024, 12, 28, 9, 0), "Dec 28, 2024"},
    };
    for (const auto &[date, text] : cases)
        EXPECT_EQ(relativeTimeText(date, now, kBerlin, kEnglish), QString::fromUtf8(text))
            << date.toString(Qt::ISODate).toStdString();

    // Two hours ago but on the previous day.
    EXPECT_EQ(relativeTimeText(berlin(2025, 6, 19, 23, 0), berlin(2025, 6, 20, 1, 0), kBerlin, kEnglish), "Yesterday");
    // Ten days ago across a year boundary includes the year.
    EXPECT_TRUE(relativeTimeText(berlin(2024, 12, 28, 9, 0), berlin(2025, 1, 7, 9, 0), kBerlin, kEnglish).contains("2024"));
    EXPECT_FALSE(relativeTimeText(berlin(2025, 3, 1, 9, 0), berlin(2025, 3, 11, 9, 0), kBerlin, kEnglish).contains("2025"));
    // The weekday follows the calendar's zone and the locale.
    EXPECT_EQ(relativeTimeText(berlin(2025, 6, 18, 9, 0), now, kBerlin, QLocale(QLocale::German, QLocale::Germany)),
              QStringLiteral("Mittwoch"));
    // The calendar is Gregorian whatever the locale's own: a Thai or Japanese
    // locale names the Gregorian year, not its era's.
    for (const QLocale &locale : {QLocale(QLocale::Thai, QLocale::Thailand), QLocale(QLocale::Japanese, QLocale::Japan)}) {
        const QString text = relativeTimeText(berlin(2024, 12, 28, 9, 0), berlin(2025, 1, 7, 9, 0), kBerlin, locale);
        EXPECT_TRUE(text.contains("2024")) << locale.name().toStdString() << " " << text.toStdString();
    }
}

// The formatters a thread keeps are told apart by locale, zone and pattern:
// texts made one after another on one thread, in any order, equal those made
// each on a new thread (which keeps nothing yet).
TEST(HistoryTest, KeptFormattersGiveWhatNewOnesGive)
{
    const DisplayCalendar tokyo{QTimeZone("Asia/Tokyo")};
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale french(QLocale::French, QLocale::France);
    const QDateTime now = berlin(2025, 6, 20, 14, 0);
    struct Case
    {
        QDateTime date;
        DisplayCalendar calendar;
        QLocale locale;
    };
    // 20:30 in Berlin on the 17th is already the 18th in Tokyo: the same
    // pattern and locale name two weekdays in the two zones.
    const QList<Case> cases = {
        {berlin(2025, 6, 17, 20, 30), kBerlin, kEnglish},  {berlin(2025, 6, 17, 20, 30), tokyo, kEnglish},
        {berlin(2025, 6, 17, 20, 30), kBerlin, german},    {berlin(2025, 6, 17, 20, 30), tokyo, french},
        {berlin(2025, 6, 10, 9, 0), kBerlin, kEnglish},    {berlin(2025, 6, 10, 9, 0), kBerlin, german},
        {berlin(2024, 12, 28, 9, 0), kBerlin, kEnglish},   {berlin(2024, 12, 28, 9, 0), tokyo, french},
        {berlin(2025, 1, 2, 9, 0), tokyo, german},         {berlin(2025, 6, 16, 9, 0), kBerlin, french},
    };
    QStringList fresh;
    for (const Case &c : cases) {
        QString text;
        std::thread([&] { text = relativeTimeText(c.date, now, c.calendar, c.locale); }).join();
        fresh.append(text);
    }
    EXPECT_NE(fresh[0], fresh[1]) << "the table should hold one date on two weekdays in two zones";
    EXPECT_NE(fresh[0], fresh[2]) << "the table should hold one weekday in two languages";
    for (const QString &text : fresh)
        EXPECT_FALSE(text.isEmpty());
    // Forward, backward and forward again on one thread, keeping every formatter.
    std::thread([&] {
        for (int pass = 0; pass < 3; ++pass) {
            for (qsizetype k = 0; k < cases.size(); ++k) {
                const qsizetype i = pass == 1 ? cases.size() - 1 - k : k;
                const Case &c = cases[i];
                EXPECT_EQ(relativeTimeText(c.date, now, c.calendar, c.locale), fresh[i]) << "case " << i << " pass " << pass;
            }
        }
    }).join();
}

TEST(HistoryTest, DurationTextTable)
{
    const std::pair<qint64, const char *> cases[] = {
        {-5, "0.0s"},    {0, "0.0s"},      {50, "0.0s"},     {1234, "1.2s"},   {9999, "9.9s"},
        {10000, "10s"},  {42999, "42s"},   {59999, "59s"},   {60000, "1m 0s"}, {125000, "2m 5s"},
        {3725000, "62m 5s"},
    };
    for (const auto &[ms, text] : cases)
        EXPECT_EQ(durationText(ms), QString::fromLatin1(text)) << ms;
}

TEST(HistoryTest, OwnerCheckNameWithoutBiometrics)
{
    EXPECT_EQ(biometricMethodName(), QStringLiteral("your password"));
}

} // namespace

}  // namespace HistoryTests
