// Run notices and their identifiers, the withdrawal of a schedule's notices,
// what a click does, the pending tap a main window takes within a minute,
// and the desktop centre over the notification service.
#include "oru/Schedules/ScheduleNotices.h"

#include "oru/Schedules/ScheduleCoding.h"
#include "oru/Screen/Tools/ScreenNotice.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace ScheduleNoticesTests {

namespace {

using Outcome = Schedule::Run::Outcome;

// The fresh id keeps the identifiers of separate schedules apart, and the label is what a run
// notice shows as its title. The other fields stay at their defaults, because runNotice is handed
// the outcome and the conversation separately.
Schedule labelled(const QString &label)
{
    Schedule s;
    s.id = QUuid::createUuid();
    s.label = label;
    return s;
}

// Restores the process-wide tap between tests.
class TapTest : public ::testing::Test
{
protected:
    // The tests set an opener and a clock that capture their own locals by reference. Those locals
    // die with the test body, so both functions must be cleared before another test can reach them
    // through the static PendingTap. A destructor does this even when an ASSERT leaves the body
    // early.
    ~TapTest() override
    {
        PendingTap::setOpener({});
        PendingTap::setClock({});
        PendingTap::shared() = PendingTap{};
    }
};

} // namespace

TEST(ScheduleNoticesRun, EachOutcomeHasItsBodyAndMissedHasNone)
{
    const Schedule s = labelled(QStringLiteral("Morning news"));
    const QUuid conversation = QUuid::createUuid();
    const QList<std::pair<Outcome, QString>> bodies{
        {Outcome::done, QStringLiteral("Done. Open O.ru to read it.")},
        {Outcome::waiting, QStringLiteral("Oru needs you. Open O.ru to answer.")},
        {Outcome::stopped, QStringLiteral("Stopped. Open O.ru to see why.")},
    };
    for (const auto &[outcome, body] : bodies) {
        // Body, title and conversation vary or come from the arguments, but the identifier is
        // built from the schedule's id alone. The three outcomes therefore share one identifier,
        // which is why a single withdrawal is enough for a schedule's run notice.
        const std::optional<ScheduleNoticeRequest> request = ScheduleNotices::runNotice(s, outcome, conversation);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->identifier, QStringLiteral("schedule-run-") + ScheduleCoding::uuidText(s.id));
        EXPECT_EQ(request->title, QStringLiteral("Morning news"));
        EXPECT_EQ(request->body, body);
        EXPECT_EQ(request->conversationId, conversation);
    }
    EXPECT_FALSE(ScheduleNotices::runNotice(s, Outcome::missed, conversation));
    EXPECT_FALSE(ScheduleNotices::runNotice(s, Outcome::stopped, std::nullopt)->conversationId);
}

TEST(ScheduleNoticesRun, WithdrawingTwoSchedulesNamesEighteenIdentifiersInOrder)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    // Each schedule takes nine places: the plain fire identifier, the run identifier, then the
    // fire identifiers ending in -1 to -7. Two schedules give 2 x 9 = 18, and the second one
    // starts at index 9. The suffix -n sits at index n + 1, so -7 is at index 8.
    const QStringList ids = ScheduleNotices::withdrawIdentifiers({a, b});
    ASSERT_EQ(ids.size(), 18);
    const QString aText = ScheduleCoding::uuidText(a);
    EXPECT_EQ(ids.at(0), QStringLiteral("schedule-") + aText);
    EXPECT_EQ(ids.at(1), QStringLiteral("schedule-run-") + aText);
    EXPECT_EQ(ids.at(2), QStringLiteral("schedule-") + aText + QStringLiteral("-1"));
    EXPECT_EQ(ids.at(8), QStringLiteral("schedule-") + aText + QStringLiteral("-7"));
    EXPECT_EQ(ids.at(9), QStringLiteral("schedule-") + ScheduleCoding::uuidText(b));
}

TEST(ScheduleNoticesRun, OnlyFireNoticeIdentifiersNameASchedule)
{
    const QUuid id = QUuid::createUuid();
    const QString text = ScheduleCoding::uuidText(id);
    // The prefix must match in case, while the UUID may be in either case. After the 36 characters
    // of the UUID comes either nothing or a dash and one digit from 1 to 7. The "-+3" case matters
    // because a number parser would accept the sign, and the "schedule-run-" case because it also
    // begins with "schedule-". Cutting the UUID to 35 characters leaves no valid id.
    const QList<std::pair<QString, bool>> cases{
        {QStringLiteral("schedule-") + text, true},
        {QStringLiteral("schedule-") + text.toLower(), true},
        {QStringLiteral("schedule-") + text + QStringLiteral("-7"), true},
        {QStringLiteral("schedule-") + text + QStringLiteral("-1"), true},
        {QStringLiteral("schedule-") + text + QStringLiteral("-8"), false},
        {QStringLiteral("schedule-") + text + QStringLiteral("-0"), false},
        {QStringLiteral("schedule-") + text + QStringLiteral("-"), false},
        {QStringLiteral("schedule-") + text + QStringLiteral("-+3"), false},
        {QStringLiteral("schedule-") + text + QStringLiteral("x"), false},
        {QStringLiteral("Schedule-") + text, false},
        {QStringLiteral("schedule-run-") + text, false},
        {QStringLiteral("schedule-") + text.left(35), false},
        {QStringLiteral("oru-screen-card-1"), false},
    };
    for (const auto &[identifier, names] : cases) {
        const std::optional<QUuid> found = ScheduleNotices::scheduleId(identifier);
        EXPECT_EQ(found.has_value(), names) << identifier.toStdString();
        if (names) {
            EXPECT_EQ(*found, id);
        }
    }
}

TEST_F(TapTest, AClickOnAFireNoticeChecksAndOneWithAConversationOpensIt)
{
    ScheduleFakeNotices center;
    int checks = 0;
    // The delegate is declared after the centre it points to, so it is destroyed first. Its
    // callback stands for a due check and only counts here, which lets the test tell the two
    // effects of a click apart.
    ScheduleNoticeDelegate delegate(&center, [&] { ++checks; });
    QList<QUuid> opened;
    PendingTap::setOpener([&](const QUuid &id) { opened.append(id); });

    const Schedule s = labelled(QStringLiteral("News"));
    const QUuid conversation = QUuid::createUuid();
    center.post(*ScheduleNotices::runNotice(s, Outcome::done, conversation));
    center.click(ScheduleNotices::runIdentifier(s.id));
    EXPECT_EQ(opened, QList<QUuid>{conversation});
    // The two effects exclude each other: a notice with a conversation goes to the opener and must
    // not start a check as well.
    EXPECT_EQ(checks, 0);

    // The last two fields, body and conversation, are empty. Without a conversation, and with an
    // identifier that names a schedule, the click leads to a check and leaves the list of opened
    // conversations at one.
    center.post(ScheduleNoticeRequest{ScheduleNotices::fireIdentifier(s.id, 3), QStringLiteral("News"), {}, {}});
    center.click(ScheduleNotices::fireIdentifier(s.id, 3));
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(opened.size(), 1);

    // A refused run's notice names no conversation: nothing opens.
    center.post(*ScheduleNotices::runNotice(s, Outcome::stopped, std::nullopt));
    center.click(ScheduleNotices::runIdentifier(s.id));
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(TapTest, AWindowTakesATapAtMostAMinuteOldAndOnlyTheLatest)
{
    QDateTime now = QDateTime(QDate(2026, 6, 1), QTime(9, 0), QTimeZone::utc());
    // The clock returns the local by reference and the test never moves it. The age of a tap comes
    // from the time passed to take() instead: 60 seconds is still accepted, 61 is not.
    PendingTap::setClock([&] { return now; });
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    PendingTap::open(first);
    PendingTap::open(second);
    // There is one slot, not a queue, so the second open() replaces the first. Taking it empties
    // the slot, and the next call at the same moment finds nothing.
    EXPECT_EQ(PendingTap::take(now.addSecs(60)), second);
    EXPECT_EQ(PendingTap::take(now.addSecs(60)), std::nullopt); // taken once
    PendingTap::open(first);
    EXPECT_EQ(PendingTap::take(now.addSecs(61)), std::nullopt);
    EXPECT_FALSE(PendingTap::shared().conversation); // cleared even when stale
    PendingTap::open(first);
    // The age is minus five seconds here, as can happen when the wall clock is set back between
    // the click and the window. The limit bounds the age from above only.
    EXPECT_EQ(PendingTap::take(now.addSecs(-5)), first); // a tap dated ahead counts as fresh
}

// Over the notification service: each notice goes up under its identifier
// with the message sound, and a click reports the notice's conversation;
// clicks on other parts' notices are left to them.
TEST(ScheduleDesktopNoticesTests, PostsWithdrawsAndReportsClicksOfItsOwnNotices)
{
    ScreenFakeNotifications service;
    ScheduleDesktopNotices center(&service);
    QList<std::pair<QString, QUuid>> taps;
    QObject::connect(&center, &ScheduleNoticeCenter::tapped,
                     [&](const QString &identifier, const QUuid &conversation) { taps.append({identifier, conversation}); });
    const Schedule s = labelled(QStringLiteral("News"));
    const QUuid conversation = QUuid::createUuid();
    center.post(*ScheduleNotices::runNotice(s, Outcome::done, conversation));
    const QString id = ScheduleNotices::runIdentifier(s.id);
    // This has to be an ASSERT, since value() on a missing key would hand back a default notice
    // and the checks below would compare against that.
    ASSERT_TRUE(service.shown.contains(id));
    EXPECT_EQ(service.shown.value(id).title, QStringLiteral("News"));
    EXPECT_EQ(service.shown.value(id).soundName, QString::fromLatin1(ScheduleNotices::kSoundName));
    service.click(id);
    // The service passes on this click too, but the identifier belongs to another part. The count
    // of one below shows that the centre filters by identifier before it emits tapped.
    service.click(QStringLiteral("oru-screen-card-7"));
    ASSERT_EQ(taps.size(), 1);
    EXPECT_EQ(taps.first(), std::make_pair(id, conversation));
    // Nine identifiers are withdrawn although one notice is showing, so the centre and the service
    // must accept identifiers that are not up.
    center.withdraw(ScheduleNotices::withdrawIdentifiers({s.id}));
    EXPECT_TRUE(service.shown.isEmpty());
}

} // namespace ScheduleNoticesTests
