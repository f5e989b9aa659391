// The phrases that count notes, the notes a search shows, a note row's date
// and the lines about what a catalog left out.
#include "oru/Interface/Memory/Notes/MemoryListing.h"
#include "oru/Platform/RelativeTime.h"

#include <gtest/gtest.h>

namespace MemoryListingTests {

namespace {

// The time is fixed at 10:00 UTC in May 2026, so two calls with the same arguments build equal
// notes. The equality checks below rest on that.
MemoryNote note(const QString &title, const QString &text, int day = 1)
{
    return MemoryNote{title, text, QDateTime(QDate(2026, 5, day), QTime(10, 0), QTimeZone::utc()), false, QStringLiteral("app")};
}

// Keeps order and repeats, so one comparison of string lists checks both which notes are shown and
// where.
QStringList titles(const QList<MemoryNote> &notes)
{
    QStringList out;
    for (const MemoryNote &n : notes)
        out.append(n.title);
    return out;
}

// Pins the day boundary to UTC. With the machine's own zone, a time near midnight could fall on
// another day and change a "Yesterday" row.
DisplayCalendar utc()
{
    return DisplayCalendar{QTimeZone::utc()};
}

} // namespace

TEST(MemoryListing, CountPhrasesUsePlainDigitsAndTheSingularOnlyForOne)
{
    struct Case
    {
        qsizetype count;
        const char *kept;
        const char *added;
        const char *copied;
    };
    // Zero takes the plural, and 1000 is written without a thousands separator. In the kept line
    // only the noun changes: "them" stays even for one note.
    const Case cases[] = {
        {0, "0 notes, kept until you delete them", "Added 0 notes to Memory.", "Copied 0 notes."},
        {1, "1 note, kept until you delete them", "Added 1 note to Memory.", "Copied 1 note."},
        {12, "12 notes, kept until you delete them", "Added 12 notes to Memory.", "Copied 12 notes."},
        {1000, "1000 notes, kept until you delete them", "Added 1000 notes to Memory.", "Copied 1000 notes."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MemoryListing::keptLine(c.count), QLatin1String(c.kept));
        EXPECT_EQ(MemoryListing::addedLine(c.count), QLatin1String(c.added));
        EXPECT_EQ(MemoryListing::copiedLine(c.count), QLatin1String(c.copied));
    }
}

TEST(MemoryListing, ListingsAreEqualOnlyInTheSameStateWithTheSameNotes)
{
    EXPECT_EQ(MemoryListing::loading(), MemoryListing::loading());
    EXPECT_EQ(MemoryListing::unavailable(), MemoryListing::unavailable());
    // A listing with no notes is a state of its own. If it equalled loading or unavailable, an
    // empty folder could not be told from one still being read or out of reach.
    EXPECT_NE(MemoryListing::notes({}), MemoryListing::loading());
    EXPECT_NE(MemoryListing::notes({}), MemoryListing::unavailable());
    EXPECT_EQ(MemoryListing::notes({note("a", "x")}), MemoryListing::notes({note("a", "x")}));
    // The titles and dates are the same here, so the text alone has to make the listings differ.
    EXPECT_NE(MemoryListing::notes({note("a", "x")}), MemoryListing::notes({note("a", "y")}));
}

TEST(MemoryListing, ASearchOfWhiteSpaceShowsEveryNoteInItsOrder)
{
    const QList<MemoryNote> notes{note("Pasta", "boil water"), note("Bank", "call Monday"), note("Trip", "Lisbon")};
    // A query of mixed spaces, tabs and line breaks counts as no query, just like the null string
    // below. Taken literally it would match none of these notes.
    EXPECT_EQ(titles(MemoryListing::matching(notes, QStringLiteral("  \n\t "))), (QStringList{"Pasta", "Bank", "Trip"}));
    EXPECT_EQ(titles(MemoryListing::matching(notes, QString())), (QStringList{"Pasta", "Bank", "Trip"}));
}

TEST(MemoryListing, ASearchShowsOnlyTheNotesItHitsAndOneNotePerTitle)
{
    // The second "Bank" note is newer (day 4 against day 2) but comes later in the list. The
    // search for "bank" has to keep the first by position, not by date.
    const QList<MemoryNote> notes{note("Pasta", "boil water", 3), note("Bank", "call the bank Monday", 2),
                                  note("Trip", "flights to Lisbon", 1), note("Bank", "a second file, bank again", 4)};
    // "lisbon" stands only in the text of "Trip", and with a capital there, so the search reads
    // the text as well as the title and ignores case.
    EXPECT_EQ(titles(MemoryListing::matching(notes, QStringLiteral("lisbon"))), QStringList{"Trip"});
    EXPECT_TRUE(MemoryListing::matching(notes, QStringLiteral("zebra")).isEmpty());
    const QList<MemoryNote> bank = MemoryListing::matching(notes, QStringLiteral("bank"));
    // Stops the test here when the size is wrong, because the next line reads the first element.
    ASSERT_EQ(bank.size(), 1);
    EXPECT_EQ(bank[0].text, QStringLiteral("call the bank Monday")) << "the first note of a title stands for it";
}

TEST(MemoryRowDate, YesterdayIsNamedAndOtherDatesAreRelativePhrases)
{
    // At noon, a time three hours back is still on the same day, so the hour phrases are tested
    // apart from "Yesterday".
    const QDateTime now(QDate(2026, 5, 20), QTime(12, 0), QTimeZone::utc());
    struct Case
    {
        QDateTime modified;
        const char *text;
    };
    // "Yesterday" goes by the calendar day, not by elapsed hours: 23:00 on the 19th is 13 hours
    // back and 01:00 is 35, and both get the word. Larger units count whole ones only, so 20 days
    // is "2 weeks ago". Times ahead of now get phrases too.
    const Case cases[] = {
        {now, "now"},
        {now.addSecs(-30), "30 seconds ago"},
        {now.addSecs(-5 * 60), "5 minutes ago"},
        {now.addSecs(-60), "1 minute ago"},
        {now.addSecs(-3 * 3600), "3 hours ago"},
        {QDateTime(QDate(2026, 5, 19), QTime(23, 0), QTimeZone::utc()), "Yesterday"},
        {QDateTime(QDate(2026, 5, 19), QTime(1, 0), QTimeZone::utc()), "Yesterday"},
        {now.addDays(-3), "3 days ago"},
        {now.addDays(-8), "last week"},
        {now.addDays(-20), "2 weeks ago"},
        {now.addDays(-70), "2 months ago"},
        {now.addDays(-400), "last year"},
        {now.addSecs(2 * 3600), "in 2 hours"},
        {now.addDays(1), "tomorrow"},
        {now.addDays(3), "in 3 days"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MemoryRowDate::dateText(c.modified, now, utc()), QLatin1String(c.text)) << c.modified.toString().toStdString();
}

TEST(MemoryLeftOut, LinesSayWhatWasLeftOutAndNameNotesOnlyWhenAllowed)
{
    // The locale is fixed because the numbers in these lines are grouped by it, as in "5,000" and
    // "1,234".
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    MemoryLeftOut leftOut;
    EXPECT_TRUE(leftOut.lines(true, english).isEmpty()) << "nothing left out, no line";

    leftOut.catalog.omitted = QStringList{"A", "B"};
    EXPECT_EQ(leftOut.lines(true, english),
              QStringList{"Past 500 notes or 5 MB, search reads the newest. Left out: A, B."});
    EXPECT_EQ(leftOut.lines(false, english),
              QStringList{"Past 500 notes or 5 MB, search reads the newest, and some notes are left out."});

    MemoryLeftOut unnamed;
    // Here only a count is known, no titles. Even with naming allowed the general sentence is
    // used, and the 3 itself is not shown.
    unnamed.catalog.omittedUnnamed = 3;
    EXPECT_EQ(unnamed.lines(true, english),
              QStringList{"Past 500 notes or 5 MB, search reads the newest, and some notes are left out."});

    MemoryLeftOut all;
    // These two counts give one line each, in this order, and bring no line about the search
    // limit.
    all.catalog.unlisted = 2;
    all.catalog.beyondListing = 1234;
    const QStringList lines = all.lines(true, english);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Only notes at the top of your notes folder are read")));
    EXPECT_EQ(lines[1], QStringLiteral("Only the first 5,000 items in your notes folder are read. 1,234 more were left unread."));
}

} // namespace MemoryListingTests
