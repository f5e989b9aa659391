/*
 * Checks that an activity token keeps its reason listed, and with logind its sleep inhibitor held,
 * for as long as the token lives. RecordingProcessActivity covers the token rules alone.
 * SystemProcessActivity is run against a private peer bus on which FakeLogind answers, and a pipe
 * shows when the inhibitor is let go: its read end reports the end of the stream once the write
 * ends are closed. Replies arrive through the event loop, so the live tests spin it before they
 * look at the result.
 */
#include "oru/Platform/ProcessActivity.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QThread>

#include "support/EventLoopHelpers.h"
#include "support/PeerBus.h"

#include <gtest/gtest.h>

#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ProcessActivityTests {

namespace {

using OruTest::spinUntil;

// True once every write end of the pipe is closed.
bool writersClosed(int readEnd)
{
    // With a timeout of zero this never waits. An open pipe with no data gives 0 and counts as not
    // closed, as does a failed poll.
    pollfd p{readEnd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    // poll also wakes for data, so the read decides: 0 bytes means the end of the stream, while 1
    // byte means that something was written.
    char c;
    return ::read(readEnd, &c, 1) == 0;
}

} // namespace

// Plays logind's Inhibit: hands out the write end of a fresh pipe and keeps
// the read end, so a test can see when the inhibitor is released.
class FakeLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // The arguments of one request, with the read end of the pipe that was handed out for it. The
    // fake owns that end and closes it in its destructor.
    struct Call
    {
        QString what, who, why, mode;
        int readEnd;
    };
    std::vector<Call> calls;

    ~FakeLogind() override
    {
        for (const auto &call : calls)
            ::close(call.readEnd);
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return {};
        calls.push_back({what, who, why, mode, ends[0]});
        // The original write end has to be closed after this copy is made. If the fake kept it
        // open, the pipe would never report its end and a released inhibitor would look held.
        QDBusUnixFileDescriptor handed(ends[1]); // keeps its own duplicate
        ::close(ends[1]);
        return handed;
    }
};

namespace {

// The peer bus with `logind` (when given) answering as logind.
struct PeerBus : OruTest::PeerBus
{
    explicit PeerBus(QObject *logind)
        : OruTest::PeerBus(QStringLiteral("oru-activity-peer"), logind, QStringLiteral("/org/freedesktop/login1"))
    {
    }
};

} // namespace

TEST(ProcessActivityTests, RecordingTokensEndOnceWhenEndedDestroyedOrReplaced)
{
    RecordingProcessActivity activity;
    {
        auto answer = activity.begin(QStringLiteral("O.ru answer in flight"));
        auto step = activity.begin(QStringLiteral("O.ru task step in flight"));
        EXPECT_TRUE(answer.isActive());
        EXPECT_EQ(activity.activeReasons(),
                  QStringList({QStringLiteral("O.ru answer in flight"), QStringLiteral("O.ru task step in flight")}));
        // Ending twice must remove the reason only once and leave the other token's alone.
        answer.end();
        answer.end();
        EXPECT_FALSE(answer.isActive());
        EXPECT_EQ(activity.activeReasons(), QStringList{QStringLiteral("O.ru task step in flight")});

        // Moving hands the activity over; the moved-from token holds nothing.
        ProcessActivity::Token moved(std::move(step));
        EXPECT_FALSE(step.isActive());
        EXPECT_TRUE(moved.isActive());
        // Ending the moved-from token must not end the activity, which now belongs to moved.
        step.end();
        EXPECT_EQ(activity.activeCount(), 1);

        // Assigning ends what the target held.
        ProcessActivity::Token other = activity.begin(QStringLiteral("other"));
        EXPECT_EQ(activity.activeCount(), 2);
        // The reason that moved held before, the task step, ends here, so the count drops from 2
        // to 1. Assigning an empty token then ends the remaining one.
        moved = std::move(other);
        EXPECT_EQ(activity.activeReasons(), QStringList{QStringLiteral("other")});
        moved = ProcessActivity::Token();
        EXPECT_EQ(activity.activeCount(), 0);

        auto last = activity.begin(QStringLiteral("last"));
        EXPECT_EQ(activity.activeCount(), 1);
    }
    EXPECT_EQ(activity.activeCount(), 0) << "destroyed tokens end";
    // answer, step, other and last make four. Moves and the empty token do not count as
    // beginnings.
    EXPECT_EQ(activity.beganCount(), 4);
}

TEST(ProcessActivityTests, TokensOutliveTheirHolderAndEndFromAnyThread)
{
    auto activity = std::make_unique<RecordingProcessActivity>();
    auto onWorker = activity->begin(QStringLiteral("worker"));
    // The token is moved into the thread, and the lambda is mutable because end() changes it.
    // Joining first makes sure the end has happened before the count is read.
    std::thread([token = std::move(onWorker)]() mutable { token.end(); }).join();
    EXPECT_EQ(activity->activeCount(), 0);
    auto orphan = activity->begin(QStringLiteral("orphan"));
    // The holder goes first here, so the token must not depend on it still being there when it
    // ends.
    activity.reset();
    EXPECT_NO_THROW(orphan.end());
}

TEST(ProcessActivityTests, StandardHolderCanBeReplacedForTests)
{
    RecordingProcessActivity recording;
    ProcessActivity::install(&recording);
    {
        auto token = ProcessActivity::standard().begin(QStringLiteral("O.ru answer in flight"));
        EXPECT_EQ(recording.activeReasons(), QStringList{QStringLiteral("O.ru answer in flight")});
    }
    EXPECT_EQ(recording.activeCount(), 0);
    // The recording holder is a local object and has to be uninstalled before it goes out of
    // scope.
    ProcessActivity::install(nullptr);
    EXPECT_NE(&ProcessActivity::standard(), &recording);
}

TEST(ProcessActivityTests, LiveHolderOnlyRecordsWithoutABus)
{
    const QString name = QStringLiteral("oru-nobus-activity");
    // The socket path does not exist, so the connection fails at once and the holder starts
    // without a bus.
    QDBusConnection nowhere = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/oru-test-bus"), name);
    ASSERT_FALSE(nowhere.isConnected());
    {
        SystemProcessActivity activity(nowhere);
        EXPECT_FALSE(activity.inhibitorAvailable());
        auto token = activity.begin(QStringLiteral("O.ru answer in flight"));
        EXPECT_EQ(activity.activeReasons(), QStringList{QStringLiteral("O.ru answer in flight")});
        EXPECT_EQ(activity.pendingRequests(), 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(activity.heldInhibitors(), 0);
        token.end();
        EXPECT_TRUE(activity.activeReasons().isEmpty());
    }
    // Qt keeps a named connection until it is told to drop it. The inner block makes sure the
    // holder using it is gone by then.
    QDBusConnection::disconnectFromBus(name);
}

TEST(ProcessActivityTests, LiveHolderKeepsTheLogindInhibitorUntilTheTokenEnds)
{
    FakeLogind logind;
    // The order of declaration matters: the holder is destroyed first, then the bus, and last the
    // fake that answers on it.
    PeerBus bus(&logind);
    ASSERT_TRUE(bus.client.isConnected());
    SystemProcessActivity activity(bus.client);
    ASSERT_TRUE(activity.inhibitorAvailable());

    auto token = activity.begin(QStringLiteral("O.ru answer in flight"));
    EXPECT_EQ(activity.pendingRequests(), 1) << "the request does not block begin()";
    ASSERT_TRUE(spinUntil([&] { return activity.heldInhibitors() == 1; }));
    ASSERT_EQ(logind.calls.size(), 1u);
    // This reference stays valid because the test begins only one activity; a second request could
    // make the vector move its elements.
    const auto &call = logind.calls[0];
    EXPECT_EQ(call.what, QStringLiteral("sleep:idle"));
    EXPECT_EQ(call.who, QStringLiteral("O.ru"));
    EXPECT_EQ(call.why, QStringLiteral("O.ru answer in flight"));
    EXPECT_EQ(call.mode, QStringLiteral("block"));
    EXPECT_EQ(activity.pendingRequests(), 0);
    // Gives a release that came too early the chance to show before the pipe is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(writersClosed(call.readEnd)) << "held while the token lives";

    token.end();
    EXPECT_EQ(activity.heldInhibitors(), 0);
    EXPECT_TRUE(spinUntil([&] { return writersClosed(call.readEnd); })) << "released when the token ends";
}

// The token ends while the request is still on its way. The reason disappears at once, but the
// descriptor arrives later and has to be closed on arrival, or sleep would stay blocked with no
// token left to end it.
TEST(ProcessActivityTests, LiveHolderReleasesAnInhibitorThatArrivesAfterItsTokenEnded)
{
    FakeLogind logind;
    PeerBus bus(&logind);
    SystemProcessActivity activity(bus.client);
    ASSERT_TRUE(activity.inhibitorAvailable());
    {
        auto token = activity.begin(QStringLiteral("short"));
    }
    EXPECT_TRUE(activity.activeReasons().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return logind.calls.size() == 1; }));
    EXPECT_TRUE(spinUntil([&] { return writersClosed(logind.calls[0].readEnd); }));
    EXPECT_EQ(activity.heldInhibitors(), 0);
    EXPECT_EQ(activity.pendingRequests(), 0);
}

TEST(ProcessActivityTests, LiveHolderFallsBackToRecordingWhenLogindRefuses)
{
    PeerBus bus(nullptr); // nothing answers Inhibit
    SystemProcessActivity activity(bus.client);
    auto first = activity.begin(QStringLiteral("first"));
    // The refusal is only noticed once the reply has been handled. From then on the holder stops
    // asking, but it keeps listing the reasons, including the one whose request failed.
    ASSERT_TRUE(spinUntil([&] { return activity.pendingRequests() == 0; }));
    EXPECT_FALSE(activity.inhibitorAvailable());
    auto second = activity.begin(QStringLiteral("second"));
    EXPECT_EQ(activity.pendingRequests(), 0) << "no further requests";
    EXPECT_EQ(activity.activeReasons(), QStringList({QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_EQ(activity.heldInhibitors(), 0);
}

}  // namespace ProcessActivityTests

#include "ProcessActivityTests.moc"
