/*
 * Checks a list row's looks, spoken label, change signals and relative date, first through free
 * functions and then through KitListRowModel, whose setters lead to the same texts. The model
 * tells most changes at once, but its label notice waits for the event loop, so tests that count
 * it call processEvents once to clear what the set-up queued and again after the change. The
 * relative-time tests pass in their own "now" and locale, so the expected words depend neither on
 * the day nor on the machine's language.
 */
#include "oru/Interface/Kit/KitListRow.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace KitListRowTests {

namespace {

TEST(KitListRow, CategoryLooks)
{
    // Gray stands for three categories, so a tint alone does not identify one. The table is
    // written by hand: a category added to the enum goes unchecked until it gets a row here.
    const struct { TaskCategory c; const char *raw, *symbol; double size; const char *tint; } rows[] = {
        {TaskCategory::calendar, "calendar", "calendar", 20, "blue"},
        {TaskCategory::memory, "memory", "brain", 20, "purple"},
        {TaskCategory::reminders, "reminders", "checklist", 20, "orange"},
        {TaskCategory::clipboard, "clipboard", "doc.on.clipboard", 20, "gray"},
        {TaskCategory::files, "files", "doc.text", 20, "cyan"},
        {TaskCategory::skill, "skill", "puzzlepiece", 20, "pink"},
        {TaskCategory::web, "web", "globe.americas.fill", 20, "teal"},
        {TaskCategory::chats, "chats", "bubble.left.fill", 18, "gray"},
        {TaskCategory::general, "general", "square.grid.2x2.fill", 20, "gray"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.raw);
        const KitCategoryLook look = kitCategoryLook(r.c);
        EXPECT_EQ(look.symbol, QString::fromLatin1(r.symbol));
        EXPECT_EQ(look.symbolSize, r.size);
        EXPECT_EQ(look.tintName, QString::fromLatin1(r.tint));
        EXPECT_EQ(toRaw(r.c), QString::fromLatin1(r.raw));
        EXPECT_EQ(taskCategoryFromRaw(QString::fromLatin1(r.raw)), r.c);
    }
    // Raw names are matched by exact case, and a name that is not known falls back to general
    // instead of failing.
    EXPECT_EQ(taskCategoryFromRaw(QStringLiteral("Calendar")), TaskCategory::general);
}

TEST(KitListRow, AccessibilityLabels)
{
    // An absent status lets the badge speak. A present one takes the badge's place, even when it
    // is empty.
    const auto none = std::optional<QString>();
    EXPECT_EQ(kitRowAccessibilityLabel("Trip", false, KitRowBadge::running, none, "Booking", "5 min ago"),
              QStringLiteral("Trip, Running, Booking, 5 min ago"));
    EXPECT_EQ(kitRowAccessibilityLabel("Bill", true, KitRowBadge::waiting, none, "Which card?", "Yesterday"),
              QStringLiteral("Bill, Pinned, Needs you, Which card?, Yesterday"));
    // With neither pin, badge nor status, those parts vanish together with their commas.
    EXPECT_EQ(kitRowAccessibilityLabel("Chat", false, KitRowBadge::none, none, "Hi", "Just now"),
              QStringLiteral("Chat, Hi, Just now"));
    // The null QString is still a present status, so it leaves an empty part between two commas,
    // unlike `none` above.
    EXPECT_EQ(kitRowAccessibilityLabel("Chat", false, KitRowBadge::none, QString(), "Hi", "Just now"),
              QStringLiteral("Chat, , Hi, Just now"));
    // "Paused" displaces the badge's "Running", and the empty summary keeps its place, so the
    // parts after it do not move up.
    EXPECT_EQ(kitRowAccessibilityLabel("Trip", false, KitRowBadge::running, QStringLiteral("Paused"), "", "Just now"),
              QStringLiteral("Trip, Paused, , Just now"));
}

TEST(KitListRow, FillOpacityIsTheOnlyHighlightChange)
{
    KitListRowModel model;
    model.setCategory(QStringLiteral("web"));
    model.setTitle(QStringLiteral("Compare"));
    // Read before the highlight, so the comparison below shows that highlighting is not spoken.
    const QString label = model.accessibilityLabel();
    EXPECT_DOUBLE_EQ(model.fillOpacity(), 0.18);
    model.setHighlighted(true);
    EXPECT_DOUBLE_EQ(model.fillOpacity(), 0.35);
    EXPECT_EQ(model.accessibilityLabel(), label);
    EXPECT_EQ(model.symbol(), QStringLiteral("globe.americas.fill"));
}

TEST(KitListRow, BadgesShowArcOrWaitingMark)
{
    KitListRowModel model;
    QSignalSpy spy(&model, &KitListRowModel::changed);
    EXPECT_FALSE(model.showsArc());
    EXPECT_FALSE(model.showsWaitingBadge());
    model.setBadge(QStringLiteral("running"));
    EXPECT_TRUE(model.showsArc());
    EXPECT_FALSE(model.showsWaitingBadge());
    model.setBadge(QStringLiteral("waiting"));
    EXPECT_FALSE(model.showsArc());
    EXPECT_TRUE(model.showsWaitingBadge());
    // Two changes of value gave one signal each.
    EXPECT_EQ(spy.count(), 2);
    model.setBadge(QStringLiteral("waiting"));
    EXPECT_EQ(spy.count(), 2); // unchanged: no signal
}

TEST(KitListRow, StatusFromQmlValues)
{
    KitListRowModel model;
    model.setTitle(QStringLiteral("T"));
    model.setSummary(QStringLiteral("S"));
    model.setBadge(QStringLiteral("waiting"));
    model.setDate(QDateTime::currentDateTimeUtc());
    EXPECT_EQ(model.accessibilityLabel(), QStringLiteral("T, Needs you, S, Just now"));
    model.setStatus(QStringLiteral("Asking"));
    EXPECT_EQ(model.accessibilityLabel(), QStringLiteral("T, Asking, S, Just now"));
    // An invalid QVariant, which is how QML's undefined arrives, clears the status, and the badge
    // is spoken again.
    model.setStatus(QVariant());
    EXPECT_EQ(model.accessibilityLabel(), QStringLiteral("T, Needs you, S, Just now"));
    // QML's null arrives as a QVariant that is itself valid and holds a nullptr. It has to count
    // as no status too, or the label would get an empty part.
    model.setStatus(QVariant::fromValue(nullptr));
    EXPECT_FALSE(model.status().isValid());
}

// A row rebound to another item sets its readings one by one: the relative
// date is told changed only with the date or the clock, and the spoken
// label once, after the run, reading every change of it.
TEST(KitListRow, ARunOfChangesTellsTheDateWithItsInputsAndTheLabelOnce)
{
    // One "now" serves the whole table, so the distances between date and clock are exact however
    // long the test runs.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Change
    {
        const char *what;
        std::function<void(KitListRowModel &)> set;
        // Whether this change is an input of the relative date, and so must raise dateTextChanged.
        bool movesDate;
    };
    const Change changes[] = {
        {"title", [](KitListRowModel &m) { m.setTitle(QStringLiteral("Ferry times")); }, false},
        {"summary", [](KitListRowModel &m) { m.setSummary(QStringLiteral("Leaves at nine")); }, false},
        {"pin", [](KitListRowModel &m) { m.setPinned(true); }, false},
        {"badge", [](KitListRowModel &m) { m.setBadge(QStringLiteral("running")); }, false},
        {"status", [](KitListRowModel &m) { m.setStatus(QStringLiteral("Booking")); }, false},
        {"category", [](KitListRowModel &m) { m.setCategory(QStringLiteral("web")); }, false},
        {"highlight", [](KitListRowModel &m) { m.setHighlighted(true); }, false},
        {"date", [&](KitListRowModel &m) { m.setDate(now.addSecs(-300)); }, true},
        {"clock", [&](KitListRowModel &m) { m.setNow(now.addSecs(60)); }, true},
    };
    // Each change alone.
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        KitListRowModel model;
        // Starts two hours back. The clock change below makes the distance 7260 s instead of 7200
        // s, still two whole hours, yet a date notice is expected: the signal follows the inputs,
        // not a difference in the wording.
        model.setDate(now.addSecs(-7200));
        model.setNow(now);
        // Delivers the label notice queued by the two setters above; without this it would be
        // counted as the change's own.
        QCoreApplication::processEvents();
        QSignalSpy dates(&model, &KitListRowModel::dateTextChanged);
        QSignalSpy labels(&model, &KitListRowModel::accessibilityLabelChanged);
        QSignalSpy any(&model, &KitListRowModel::changed);
        change.set(model);
        EXPECT_EQ(any.count(), 1);
        EXPECT_EQ(dates.count(), change.movesDate ? 1 : 0);
        EXPECT_EQ(labels.count(), 0) << "told before the run of changes was over";
        QCoreApplication::processEvents();
        EXPECT_EQ(labels.count(), 1);
    }
    // All of them in one run: one notice of the label, which reads them all.
    KitListRowModel model;
    QCoreApplication::processEvents();
    QSignalSpy dates(&model, &KitListRowModel::dateTextChanged);
    QSignalSpy labels(&model, &KitListRowModel::accessibilityLabelChanged);
    for (const Change &change : changes)
        change.set(model);
    // The date and the clock each tell at once; unlike the label's, these notices are not merged
    // into one.
    EXPECT_EQ(dates.count(), 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(labels.count(), 1);
    // "Booking" replaces the badge's "Running", while category and highlight leave no trace in the
    // label. Its five minutes are the 300 s of the date alone, without the 60 s the clock was
    // moved.
    EXPECT_EQ(model.accessibilityLabel(), QStringLiteral("Ferry times, Pinned, Booking, Leaves at nine, 5 min ago"));
    // The date is 300 s before `now` and the clock 60 s after it: 360 s, six minutes.
    EXPECT_EQ(model.dateText(), QStringLiteral("6 min ago"));
    // A model that goes before its notice is delivered is not told after it went.
    {
        auto gone = std::make_unique<KitListRowModel>();
        // The spy outlives the model. Destroying the model ends the connection, but the count can
        // still be read.
        QSignalSpy told(gone.get(), &KitListRowModel::accessibilityLabelChanged);
        gone->setTitle(QStringLiteral("Gone"));
        // The model must go while its notice is still queued, so no events may be processed
        // between the setter and this line.
        gone.reset();
        QCoreApplication::processEvents();
        EXPECT_EQ(told.count(), 0);
    }
}

// Fixes the moment and the locale. At 15:30 the calendar day began 15 and a half hours ago, which
// lets the tests step just inside and just outside of today.
class RelativeTime : public ::testing::Test
{
protected:
    // A fixed local "now": 2024-05-15 15:30 (a Wednesday).
    QDateTime now = QDateTime(QDate(2024, 5, 15), QTime(15, 30), Qt::LocalTime);
    QLocale en{QLocale::English, QLocale::UnitedStates};
};

TEST_F(RelativeTime, ShortSpans)
{
    EXPECT_EQ(kitRelativeTimeText(now.addSecs(-30), now, en), QStringLiteral("Just now"));
    EXPECT_EQ(kitRelativeTimeText(now.addSecs(-59), now, en), QStringLiteral("Just now"));
    // Sixty seconds is the first span shown in minutes; 59 is still "Just now".
    EXPECT_EQ(kitRelativeTimeText(now.addSecs(-60), now, en), QStringLiteral("1 min ago"));
    // Units are cut off, not rounded: 3599 s is almost 60 minutes and reads 59.
    EXPECT_EQ(kitRelativeTimeText(now.addSecs(-3599), now, en), QStringLiteral("59 min ago"));
    EXPECT_EQ(kitRelativeTimeText(now.addSecs(-3600), now, en), QStringLiteral("1 hr ago"));
    // 15 h 29 min before 15:30 is 00:01 of the same day, so hours still apply.
    EXPECT_EQ(kitRelativeTimeText(now.addSecs(-(15 * 3600 + 29 * 60)), now, en), QStringLiteral("15 hr ago"));
    EXPECT_EQ(kitRelativeTimeText(now.addSecs(120), now, en), QStringLiteral("Just now")); // in the future
}

TEST_F(RelativeTime, ByCalendarDays)
{
    // 16 hours ago is yesterday by the calendar.
    EXPECT_EQ(kitRelativeTimeText(now.addSecs(-16 * 3600), now, en), QStringLiteral("Yesterday"));
    // Two days before Wednesday the 15th is Monday the 13th.
    EXPECT_EQ(kitRelativeTimeText(now.addDays(-2), now, en), QStringLiteral("Monday"));
    // Six days is the furthest a weekday name reaches.
    EXPECT_EQ(kitRelativeTimeText(now.addDays(-6), now, en), QStringLiteral("Thursday"));
    // Seven days back is a Wednesday again, the same name as today, so the date is shown instead.
    EXPECT_EQ(kitRelativeTimeText(now.addDays(-7), now, en), QStringLiteral("May 8"));
    // A date in another year carries its year.
    EXPECT_EQ(kitRelativeTimeText(QDateTime(QDate(2023, 12, 24), QTime(9, 0), Qt::LocalTime), now, en),
              QStringLiteral("Dec 24, 2023"));
    // A date in the future has "less than 60 s" behind it: the first rule answers.
    EXPECT_EQ(kitRelativeTimeText(now.addDays(3), now, en), QStringLiteral("Just now"));
    const QLocale de(QLocale::German, QLocale::Germany);
    // The weekday's name comes from the locale passed in.
    EXPECT_EQ(kitRelativeTimeText(now.addDays(-2), now, de), QStringLiteral("Montag"));
}

TEST(MinuteClock, NextMinuteBoundary)
{
    const QDateTime t = QDateTime(QDate(2024, 1, 1), QTime(10, 0, 30, 250), Qt::UTC);
    // 60000 ms less the 30250 ms already gone in this minute.
    EXPECT_EQ(msUntilNextMinute(t), 29750);
    // Exactly on a boundary the answer is a whole minute, not 0, so a timer armed with it would
    // not fire again at once.
    EXPECT_EQ(msUntilNextMinute(QDateTime(QDate(2024, 1, 1), QTime(10, 1), Qt::UTC)), 60000);
}

TEST(MinuteClock, RowFirstShowsMinutesAtTheFirstTickAMinuteAfterTheDate)
{
    // Dated 10:00:30; ticks at 10:01:00 (still "Just now") and 10:02:00 ("1 min ago").
    const QDateTime date(QDate(2024, 1, 1), QTime(10, 0, 30), Qt::UTC);
    KitListRowModel model;
    model.setDate(date);
    model.setNow(QDateTime(QDate(2024, 1, 1), QTime(10, 1), Qt::UTC));
    EXPECT_EQ(model.dateText(), QStringLiteral("Just now"));
    // Ninety seconds after the date, which is cut to one whole minute.
    model.setNow(QDateTime(QDate(2024, 1, 1), QTime(10, 2), Qt::UTC));
    EXPECT_EQ(model.dateText(), QStringLiteral("1 min ago"));
    KitMinuteClock clock;
    QSignalSpy spy(&clock, &KitMinuteClock::ticked);
    // Fixing the time both replaces now() and ticks once, so listeners hear of the jump.
    clock.setFixedTime(date);
    EXPECT_EQ(clock.now(), date);
    EXPECT_EQ(spy.count(), 1);
}

} // namespace

}  // namespace KitListRowTests
