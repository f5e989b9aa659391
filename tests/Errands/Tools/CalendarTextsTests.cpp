/*
 * Checks how calendar events are put into words and how an edit is merged into an event. Small
 * builders make timed and all-day items in Berlin time, and the tests compare the compact range
 * text, the spoken phrase, the one-line listing and the multi-line card text with fixed strings.
 * The last test applies a change to an item in memory and looks at which fields were replaced,
 * cleared or kept. No calendar store takes part.
 */
#include "CalendarFixture.h"

#include "oru/Errands/Tools/Calendar/TaskCalendarTexts.h"

namespace CalendarTextsTests {

using namespace CalendarTest;

namespace {

// A fixed locale keeps the expected month names and the 12-hour clock independent of the machine's
// settings.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

TaskCalendarItem timed(const QDateTime &start, const std::optional<QDateTime> &end)
{
    TaskCalendarItem item;
    item.title = QStringLiteral("Dentist");
    item.start = start;
    item.end = end;
    return item;
}

// The end is the midnight after the last day, so it is exclusive: allDay(6, 7) covers 6 May alone,
// and allDay(6, 9) covers 6 to 8 May.
TaskCalendarItem allDay(int fromDay, int endMidnightDay)
{
    TaskCalendarItem item;
    item.title = QStringLiteral("Trip");
    item.allDay = true;
    item.start = berlin(2024, 5, fromDay);
    item.end = berlin(2024, 5, endMidnightDay);
    return item;
}

TEST(CalendarTextsTest, TimingTextsAndPhrases)
{
    struct Case
    {
        TaskCalendarItem item;
        const char *text;
        const char *phrase;
    };
    const QList<Case> cases{
        {timed(berlin(2024, 5, 6, 15, 30), berlin(2024, 5, 6, 16, 30)), "2024-05-06 15:30\u201316:30",
         "Monday, May 6, 2024, 3:30 PM to 4:30 PM"},
        {timed(berlin(2024, 5, 6, 23), berlin(2024, 5, 7, 1)), "2024-05-06 23:00 to 2024-05-07 01:00",
         "Monday, May 6, 2024, 11:00 PM to Tuesday, May 7, 2024, 1:00 AM"},
        {timed(berlin(2024, 5, 6, 9), std::nullopt), "2024-05-06 09:00", "Monday, May 6, 2024, 9:00 AM"},
        {allDay(6, 7), "2024-05-06 all day", "Monday, May 6, 2024, all day"},
        {allDay(6, 9), "2024-05-06 to 2024-05-08 all day", "Monday, May 6, 2024 through Wednesday, May 8, 2024, all day"},
        {TaskCalendarItem{}, "no date", "no date"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(eventTimingText(c.item, kBerlin), QString::fromUtf8(c.text));
        EXPECT_EQ(eventTimingPhrase(c.item, kBerlin), QString::fromUtf8(c.phrase));
    }
}

TEST(CalendarTextsTest, AResultLineCarriesEveryPresentFieldOnOneLine)
{
    TaskCalendarItem item = timed(berlin(2024, 5, 6, 15, 30), berlin(2024, 5, 6, 16, 30));
    item.location = QStringLiteral("Main Street");
    // The blank line and the trailing newline must collapse to single spaces or vanish, because
    // one event has to stay on one line of the listing.
    item.notes = QStringLiteral("Bring\n\nthe card\n");
    item.calendar = QStringLiteral("Home");
    item.id = QStringLiteral("1A2B");
    item.repeats = true;
    EXPECT_EQ(calendarEventLine(item, kBerlin),
              QString::fromUtf8("2024-05-06 15:30\u201316:30 Dentist @ Main Street (Bring the card) [calendar: Home] "
                                "[id: 1A2B] [repeats]"));
    TaskCalendarItem bare;
    bare.title = QStringLiteral("Milk");
    EXPECT_EQ(calendarEventLine(bare, kBerlin), QStringLiteral("no date Milk"));
}

TEST(CalendarTextsTest, CardLinesSayOnlyWhatIsThere)
{
    EXPECT_EQ(describeEventTiming(allDay(6, 7), kBerlin, kEnglish), QStringLiteral("Trip\nMonday, May 6, 2024\nAll day"));
    EXPECT_EQ(describeEventTiming(allDay(6, 9), kBerlin, kEnglish),
              QStringLiteral("Trip\nMonday, May 6, 2024\nthrough Wednesday, May 8, 2024\nAll day"));

    TaskCalendarItem item = timed(berlin(2024, 5, 6, 15, 30), berlin(2024, 5, 6, 16, 30));
    item.location = QStringLiteral("Main Street");
    item.calendar = QStringLiteral("Home");
    item.repeats = true;
    const QStringList lines = describeEventTiming(item, kBerlin, kEnglish).split(QLatin1Char('\n'));
    // This must stop the test on a mismatch, since the lines are indexed below.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], QStringLiteral("Dentist"));
    // Only the text up to the minutes is compared; the spacing and the AM/PM marker after it come
    // from the locale data and can differ between Qt builds.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Monday, May 6, 2024 3:30"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("until Monday, May 6, 2024 4:30"))) << lines[2].toStdString();
    EXPECT_EQ(lines.mid(3), (QStringList{QStringLiteral("Main Street"), QStringLiteral("Calendar: Home"),
                                         QStringLiteral("This occurrence only")}));

    // Without a start there is no timing line, so the notes follow the title directly.
    TaskCalendarItem undated;
    undated.title = QStringLiteral("Someday");
    undated.notes = QStringLiteral("whenever");
    EXPECT_EQ(describeEventTiming(undated, kBerlin, kEnglish), QStringLiteral("Someday\nwhenever"));
}

TEST(CalendarTextsTest, AppliedChangesFollowTheSaveRules)
{
    TaskCalendarItem item = timed(berlin(2024, 5, 6, 15), berlin(2024, 5, 6, 16));
    item.location = QStringLiteral("Main Street");
    item.notes = QStringLiteral("old");
    item.id = QStringLiteral("1");
    item.version = QStringLiteral("v");
    TaskCalendarChange change;
    // A field set to an empty string clears the old value, while a field left unset, such as the
    // start, keeps it. A new calendar replaces both the name and the id.
    change.location = QString();
    change.notes = QStringLiteral("new");
    change.calendar = TaskCalendarRef{QStringLiteral("work"), QStringLiteral("Work")};
    const TaskCalendarItem after = applying(item, change);
    EXPECT_FALSE(after.location);
    EXPECT_EQ(after.notes, QStringLiteral("new"));
    EXPECT_EQ(after.calendar, QStringLiteral("Work"));
    EXPECT_EQ(after.calendarId, QStringLiteral("work"));
    EXPECT_EQ(after.version, item.version);
    EXPECT_EQ(after.start, item.start);
}

} // namespace

}  // namespace CalendarTextsTests
