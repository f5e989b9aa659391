/*
 * Checks that system sleep and wake notices become the two signals willSleep and didWake. The live
 * notifier is driven over a private D-Bus connection whose other end sends logind's signal, and a
 * simulated notifier is checked on its own and as a replacement for the standard one.
 */
#include "oru/Platform/SleepWake.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QSignalSpy>

#include "support/EventLoopHelpers.h"
#include "support/PeerBus.h"

#include <gtest/gtest.h>

#include <optional>

namespace SleepWakeTests {

namespace {

using OruTest::spinUntil;

// The peer bus whose service side plays logind.
struct PeerBus : OruTest::PeerBus
{
    PeerBus() : OruTest::PeerBus(QStringLiteral("oru-sleepwake-peer")) {}

    void prepareForSleep(bool sleeping)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        // One signal serves both directions: logind sends true before the system sleeps and false
        // after it has woken.
        signal << sleeping;
        service->send(signal);
    }
};

} // namespace

TEST(SleepWakeTests, TestNotifierEmitsWhatItSimulates)
{
    TestSleepWake sleepWake;
    QSignalSpy sleeps(&sleepWake, &SleepWake::willSleep);
    QSignalSpy wakes(&sleepWake, &SleepWake::didWake);
    sleepWake.simulateSleep();
    EXPECT_EQ(sleeps.count(), 1);
    EXPECT_EQ(wakes.count(), 0);
    sleepWake.simulateWake();
    EXPECT_EQ(sleeps.count(), 1);
    EXPECT_EQ(wakes.count(), 1);
}

TEST(SleepWakeTests, LiveNotifierStaysSilentWithoutABus)
{
    QDBusConnection nowhere =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/oru-test-bus"), QStringLiteral("oru-nobus-sw"));
    // The socket path does not exist, so the notifier is built on a connection that was never made
    // and has to cope with that.
    ASSERT_FALSE(nowhere.isConnected());
    SystemSleepWake sleepWake(nowhere);
    EXPECT_FALSE(sleepWake.isListening());
    QSignalSpy wakes(&sleepWake, &SleepWake::didWake);
    QCoreApplication::processEvents();
    EXPECT_EQ(wakes.count(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("oru-nobus-sw"));
}

TEST(SleepWakeTests, LiveNotifierTurnsPrepareForSleepIntoSleepAndWake)
{
    PeerBus bus;
    ASSERT_TRUE(bus.client.isConnected());
    ASSERT_TRUE(bus.service.has_value());
    SystemSleepWake sleepWake(bus.client);
    // D-Bus does not keep signals for later subscribers, so the notifier must be listening before
    // the first one is sent.
    ASSERT_TRUE(sleepWake.isListening());
    QSignalSpy sleeps(&sleepWake, &SleepWake::willSleep);
    QSignalSpy wakes(&sleepWake, &SleepWake::didWake);
    bus.prepareForSleep(true);
    ASSERT_TRUE(spinUntil([&] { return sleeps.count() == 1; }));
    // Checked between the two signals, so a notifier that raised both at once would be caught
    // here.
    EXPECT_EQ(wakes.count(), 0);
    bus.prepareForSleep(false);
    ASSERT_TRUE(spinUntil([&] { return wakes.count() == 1; }));
    EXPECT_EQ(sleeps.count(), 1);
}

TEST(SleepWakeTests, StandardNotifierCanBeReplacedForTests)
{
    TestSleepWake fake;
    SleepWake::install(&fake);
    EXPECT_EQ(&SleepWake::standard(), &fake);
    // The installed notifier is a local of this test, so it has to be taken out before it is
    // destroyed.
    SleepWake::install(nullptr);
    EXPECT_NE(&SleepWake::standard(), &fake);
}

}  // namespace SleepWakeTests
