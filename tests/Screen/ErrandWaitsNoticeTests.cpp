// The errand-waits notice: up while an errand waits for the person and O.ru
// is in the background, down when the person comes back or answers; a click
// opens the errand's conversation or the errand itself; and on the desktop's
// notification service, a click counts only from the service that showed it.
#include "oru/Screen/Tools/ScreenNotice.h"

#include "support/EventLoopHelpers.h"
#include "support/PrivateBus.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <memory>

namespace ErrandWaitsNoticeTests {

namespace {

const QString kErrand = QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
// The notice is known by this prefix followed by the key handed to whileWaiting, so a test can
// look it up and click it by name.
const QString kIdentifier = QStringLiteral("oru-screen-card-") + kErrand;

// A wait the test answers by hand.
struct HandAnswer
{
    // Copies of the box share one answer: fulfilling this one ends a wait that holds a copy.
    OnceBox<TaskApprovalAnswer> box;
    ScreenAnswerWait wait()
    {
        OnceBox<TaskApprovalAnswer> waiting = box;
        return [waiting]() -> QCoro::Task<TaskApprovalAnswer> {
            // A coroutine reaches its captures through the closure object, which may be gone by
            // the time it resumes. The copy lives in the coroutine's own frame and keeps the box
            // alive while it waits.
            OnceBox<TaskApprovalAnswer> copy = waiting;
            co_return co_await copy;
        };
    }
};

// Wires the notices to a fake notification service, a fake of the app's activity and an errand
// lookup that the test controls. The notices hold pointers to the two fakes, which are declared
// before them and so outlive them.
class ErrandWaitsNoticeTests : public ::testing::Test
{
protected:
    ErrandWaitsNoticeTests()
    {
        errand.id = QUuid::fromString(kErrand);
        stored = errand;
        notices.setOpener([this](const ScreenNoticeTarget &target) { opened << target; });
    }

    OruTask errand;
    // What the lookup finds. Tests change or reset it to give the errand a conversation or to
    // delete it, while errand stays as the untouched original.
    std::optional<OruTask> stored;
    ScreenFakeNotifications notifications;
    ScreenFakeActivity activity;
    ScreenNotices notices{&notifications, &activity,
                             [this](const QUuid &id) -> std::optional<OruTask> {
                                 // Matching on the id makes an unknown errand come back as
                                 // nothing, not as the stored one.
                                 if (stored && stored->id == id)
                                     return stored;
                                 return std::nullopt;
                             }};
    QList<ScreenNoticeTarget> opened;
};

TEST_F(ErrandWaitsNoticeTests, AnAnswerGivenWithoutLeavingONeverPostsANotice)
{
    HandAnswer hand;
    auto outcome = OruTest::start(notices.whileWaiting(kErrand, hand.wait()));
    hand.box.fulfil(TaskApprovalAnswer::forErrand);
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, TaskApprovalAnswer::forErrand);
    // The counter matters besides the empty map: a notice put up and taken down again would leave
    // the map empty too.
    EXPECT_EQ(notifications.posts, 0);
    EXPECT_TRUE(notifications.shown.isEmpty());
}

TEST_F(ErrandWaitsNoticeTests, TheNoticeFollowsTheAppLeavingAndComingBackUntilTheAnswer)
{
    activity.setActive(false);
    HandAnswer hand;
    auto outcome = OruTest::start(notices.whileWaiting(kErrand, hand.wait()));
    ASSERT_TRUE(notifications.shown.contains(kIdentifier)); // at once: O.ru is in the background
    EXPECT_EQ(notifications.shown.value(kIdentifier), ScreenNotices::content());
    EXPECT_EQ(notifications.shown.value(kIdentifier).title, QStringLiteral("O.ru needs you"));
    activity.setActive(true);
    EXPECT_TRUE(notifications.shown.isEmpty());
    activity.setActive(false);
    EXPECT_TRUE(notifications.shown.contains(kIdentifier));
    // One post for the wait that began in the background and one for leaving again; coming back
    // only takes the notice down.
    EXPECT_EQ(notifications.posts, 2);

    hand.box.fulfil(TaskApprovalAnswer::allow); // answered while O.ru is still in the background
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    EXPECT_TRUE(notifications.shown.isEmpty());
    // Coming back and leaving once more would post a third time if the finished wait were still
    // listening.
    activity.setActive(true);
    activity.setActive(false);
    EXPECT_EQ(notifications.posts, 2); // a finished wait never comes back
}

TEST_F(ErrandWaitsNoticeTests, AClickOpensTheConversationOrElseTheErrandNeverAMadeUpConversation)
{
    const QUuid conversation = QUuid::createUuid();
    // Each row gives the errand's conversation, whether the errand still exists at the click, and
    // what should open. Without a conversation the errand itself opens; without an errand nothing
    // does, even though it once had a conversation.
    const struct
    {
        std::optional<QUuid> conversation;
        bool exists;
        std::optional<ScreenNoticeTarget> target;
    } cases[] = {
        {conversation, true, ScreenNoticeTarget{ScreenNoticeTarget::Kind::conversation, conversation}},
        {std::nullopt, true, ScreenNoticeTarget{ScreenNoticeTarget::Kind::errand, errand.id}},
        {conversation, false, std::nullopt},
    };
    activity.setActive(false);
    for (const auto &row : cases) {
        opened.clear();
        // Starts again from the original, since the row before changed the stored errand.
        stored = errand;
        stored->conversationId = row.conversation;
        HandAnswer hand;
        auto outcome = OruTest::start(notices.whileWaiting(kErrand, hand.wait()));
        if (!row.exists)
            stored.reset(); // the errand was deleted while its notice was up
        // The click has to come before the answer, which takes the notice down.
        notifications.click(kIdentifier);
        if (row.target) {
            ASSERT_EQ(opened.size(), 1);
            EXPECT_EQ(opened.front(), *row.target);
        } else {
            EXPECT_TRUE(opened.isEmpty());
        }
        // The answer and the outcome are local to the row, so the wait must end before the next
        // row begins.
        hand.box.fulfil(TaskApprovalAnswer::skip);
        ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    }
}

TEST_F(ErrandWaitsNoticeTests, AKeyThatIsNoErrandIdLeadsNowhere)
{
    EXPECT_FALSE(notices.targetFor(QStringLiteral("not-a-uuid")));
    // A well-formed id that the lookup does not know leads nowhere either, just like text that is
    // no id.
    EXPECT_FALSE(notices.targetFor(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    EXPECT_TRUE(notices.targetFor(kErrand));
    activity.setActive(false);
    HandAnswer hand;
    auto outcome = OruTest::start(notices.whileWaiting(QStringLiteral("not-a-uuid"), hand.wait()));
    // The notice still goes up under the key as given, because the person is being waited for all
    // the same. Only the click has nowhere to lead.
    EXPECT_TRUE(notifications.shown.contains(QStringLiteral("oru-screen-card-not-a-uuid")));
    notifications.click(QStringLiteral("oru-screen-card-not-a-uuid"));
    EXPECT_TRUE(opened.isEmpty());
    hand.box.fulfil(TaskApprovalAnswer::allow);
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
}

TEST_F(ErrandWaitsNoticeTests, TwoCallsOfOneErrandShareTheNoticeUntilBothAreAnswered)
{
    activity.setActive(false);
    HandAnswer first;
    HandAnswer second;
    auto one = OruTest::start(notices.whileWaiting(kErrand, first.wait()));
    auto two = OruTest::start(notices.whileWaiting(kErrand, second.wait()));
    first.box.fulfil(TaskApprovalAnswer::allow);
    ASSERT_TRUE(OruTest::spinUntil([&] { return one->done; }));
    // The first answer ends its own wait but must not take down a notice the second wait still
    // needs.
    EXPECT_TRUE(notifications.shown.contains(kIdentifier));
    second.box.fulfil(TaskApprovalAnswer::allow);
    ASSERT_TRUE(OruTest::spinUntil([&] { return two->done; }));
    EXPECT_TRUE(notifications.shown.isEmpty());
}

// ---- the freedesktop service on a private bus

// Plays the notification daemon: numbers notifications and records closes.
class FakeNotificationDaemon final : public QDBusVirtualObject
{
public:
    // The id each Notify asked to replace, in order of arrival; 0 asks for a new notification.
    QList<uint> replaced;
    QStringList summaries;
    QList<uint> closed;
    QList<uint> given;
    // The ids still up. Tests remove one by hand to play a dismissal on the desktop, as the daemon
    // sends no signals of its own.
    QSet<uint> open;
    int capabilityAsks = 0;
    // Raised before use, so the first notification is 42, then 43 and 44.
    uint next = 41;

    QString introspect(const QString &) const override { return {}; }
    // Answers the three methods the tests need and records their arguments. Returning false for
    // anything else leaves the call unhandled, so Qt answers it with an error.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QList<QVariant> arguments = message.arguments();
        // Of the eight arguments, index 1 is the id to replace and index 3 the summary.
        if (message.member() == QLatin1String("Notify") && arguments.size() == 8) {
            const uint replacesId = arguments[1].toUInt();
            replaced << replacesId;
            summaries << arguments[3].toString();
            // Replacing one that is no longer up makes a new one.
            const uint id = open.contains(replacesId) ? replacesId : ++next;
            // For example, a request to replace 42 while it is up gets 42 back. Once 43 has been
            // removed, asking for 43 gets 44.
            open.insert(id);
            given << id;
            connection.send(message.createReply(QVariant::fromValue(id)));
            return true;
        }
        if (message.member() == QLatin1String("GetCapabilities")) {
            ++capabilityAsks;
            connection.send(message.createReply(QVariant(QStringList{QStringLiteral("actions")})));
            return true;
        }
        if (message.member() == QLatin1String("CloseNotification") && arguments.size() == 1) {
            closed << arguments[0].toUInt();
            open.remove(arguments[0].toUInt());
            connection.send(message.createReply());
            return true;
        }
        return false;
    }
};

// Broadcasts a notification signal from the given connection. The bus stamps each message with its
// sender, which is all that tells the service's click from the imposter's. The last argument is
// the action's name for ActionInvoked and a number for NotificationClosed.
void sendSignal(QDBusConnection &from, const QString &name, uint id, const QVariant &second)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"), name);
    signal << id << second;
    from.send(signal);
    // A round trip to the bus: what was sent before it is routed before
    // anything sent after it.
    from.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
}

TEST(ErrandWaitsNoticeBusTests, OnlyTheServiceThatShowedTheNoticeCanClickIt)
{
    OruTest::PrivateBus bus;
    ASSERT_TRUE(bus.start()) << "dbus-daemon could not be started";
    // Three separate connections give three different senders on the bus.
    QDBusConnection service = bus.connect(QStringLiteral("notice-service"));
    QDBusConnection imposter = bus.connect(QStringLiteral("notice-imposter"));
    QDBusConnection client = bus.connect(QStringLiteral("notice-client"));
    ASSERT_TRUE(service.isConnected() && imposter.isConnected() && client.isConnected());
    FakeNotificationDaemon daemon;
    ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &daemon));
    // The name is claimed after the object is in place, so whoever finds the service also finds
    // something that answers.
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

    ScreenDBusNotifications notifications(client);
    QStringList activated;
    QObject::connect(&notifications, &ScreenNotifications::activated,
                     [&activated](const QString &identifier) { activated << identifier; });
    notifications.post(kIdentifier, ScreenNotices::content());
    ASSERT_TRUE(OruTest::spinUntil([&] { return daemon.summaries.size() == 1; }));
    // The service's answer must reach the client before a click can count.
    OruTest::drainEvents();

    // The imposter goes first, and the round trip in sendSignal has its signal routed before the
    // service's. By the time the real click is heard the false one has been delivered too, so
    // exactly one entry below proves it was ignored.
    sendSignal(imposter, QStringLiteral("ActionInvoked"), 42, QStringLiteral("default"));
    sendSignal(service, QStringLiteral("ActionInvoked"), 42, QStringLiteral("default"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return !activated.isEmpty(); }));
    OruTest::drainEvents();
    EXPECT_EQ(activated, QStringList{kIdentifier});

    // Posting again replaces the notification; withdrawing closes it.
    notifications.post(kIdentifier, ScreenNotices::content());
    ASSERT_TRUE(OruTest::spinUntil([&] { return daemon.summaries.size() == 2; }));
    // The first post had nothing to replace; the second names the id the service gave for the
    // first.
    EXPECT_EQ(daemon.replaced, (QList<uint>{0, 42}));
    // Lets the client hear the answer to the second post before it is asked to withdraw.
    OruTest::drainEvents();
    notifications.withdraw(kIdentifier);
    ASSERT_TRUE(OruTest::spinUntil([&] { return !daemon.closed.isEmpty(); }));
    EXPECT_EQ(daemon.closed, QList<uint>{42});
    // Asking for permission shows on the bus as a question about the service's capabilities.
    notifications.requestPermission();
    EXPECT_TRUE(OruTest::spinUntil([&] { return daemon.capabilityAsks == 1; }));
}

TEST(ErrandWaitsNoticeBusTests, ANoticeWithdrawnBeforeTheServiceAnsweredIsClosedOnceItAnswers)
{
    OruTest::PrivateBus bus;
    ASSERT_TRUE(bus.start()) << "dbus-daemon could not be started";
    QDBusConnection service = bus.connect(QStringLiteral("notice-service-2"));
    QDBusConnection client = bus.connect(QStringLiteral("notice-client-2"));
    FakeNotificationDaemon daemon;
    ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &daemon));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    ScreenDBusNotifications notifications(client);
    notifications.post(kIdentifier, ScreenNotices::content());
    // No events ran since the post, so the client cannot know the id yet. The close has to wait
    // for the service's answer and then name 42.
    notifications.withdraw(kIdentifier); // the person came back at once
    ASSERT_TRUE(OruTest::spinUntil([&] { return !daemon.closed.isEmpty(); }));
    EXPECT_EQ(daemon.closed, QList<uint>{42});

    // Closed by the service itself: a later click on that id counts for nothing.
    QStringList activated;
    QObject::connect(&notifications, &ScreenNotifications::activated,
                     [&activated](const QString &identifier) { activated << identifier; });
    notifications.post(kIdentifier, ScreenNotices::content());
    ASSERT_TRUE(OruTest::spinUntil([&] { return daemon.summaries.size() == 2; }));
    OruTest::drainEvents();
    daemon.open.remove(43); // the person dismissed it on the desktop
    sendSignal(service, QStringLiteral("NotificationClosed"), 43, QVariant::fromValue(uint(2)));
    // Both signals come from one sender, so they arrive in this order: the click reaches the
    // client after the close of the same id.
    sendSignal(service, QStringLiteral("ActionInvoked"), 43, QStringLiteral("default"));
    // Posting again (whether or not the close was heard yet) puts up a new
    // notification; a click on it is the only click that counts.
    notifications.post(kIdentifier, ScreenNotices::content());
    // Waits for the third id to be given, counting 42, 43 and 44.
    ASSERT_TRUE(OruTest::spinUntil([&] { return daemon.given.size() == 3; }));
    EXPECT_EQ(daemon.given.last(), 44u);
    OruTest::drainEvents();
    sendSignal(service, QStringLiteral("ActionInvoked"), 44, QStringLiteral("default"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return !activated.isEmpty(); }));
    // The click on 43 was sent earlier by the same sender, so it would stand here as a second
    // entry had it counted.
    EXPECT_EQ(activated, QStringList{kIdentifier});
    // And it can still be taken down.
    notifications.withdraw(kIdentifier);
    ASSERT_TRUE(OruTest::spinUntil([&] { return daemon.closed.size() == 2; }));
    // The client sent no close for 43, since the service had already closed that one itself.
    EXPECT_EQ(daemon.closed, (QList<uint>{42, 44}));
}

} // namespace

}  // namespace ErrandWaitsNoticeTests
