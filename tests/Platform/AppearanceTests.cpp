/*
 * Tests how the desktop's dark and reduced-motion settings reach the application. FakePortal
 * answers from a table on a private message bus, and DesktopAppearance reads it over a second
 * connection to that bus. A test fills the table, publishes the service, builds the appearance
 * object and then waits on signal spies, whose waiting runs the event loop that both ends need.
 * The remaining tests call the decoding functions directly and check the in-memory TestAppearance.
 */
#include "oru/Platform/Appearance.h"
#include "tests/support/LiveRequirement.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMap>
#include <QPalette>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace AppearanceTests {

namespace {

// The settings interface of the desktop portal, answering from a table.
class FakePortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    QMap<QString, QVariant> values; // "namespace key" -> value
    bool wrapTwice = true;          // Read answers a variant in a variant
    // Counts requests for missing settings too, so a test can tell that a setting was asked for
    // even when the answer was an error.
    int reads = 0;

    void change(const QString &ns, const QString &key, const QVariant &value)
    {
        // The table is updated before the signal goes out, so a client that reads again on hearing
        // it gets the new value.
        values[ns + QLatin1Char(' ') + key] = value;
        emit SettingChanged(ns, key, QDBusVariant(value));
    }

public slots:
    QDBusVariant Read(const QString &ns, const QString &key)
    {
        ++reads;
        const auto it = values.constFind(ns + QLatin1Char(' ') + key);
        if (it == values.constEnd()) {
            // Once an error reply is sent, Qt D-Bus ignores the slot's return value, so the empty
            // variant below never reaches the client.
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such setting"));
            return {};
        }
        // The return type already travels as one variant. Wrapping the value again makes the
        // client receive a variant holding a variant holding, say, uint 1; with wrapTwice off it
        // gets a variant holding uint 1.
        if (wrapTwice)
            return QDBusVariant(QVariant::fromValue(QDBusVariant(*it)));
        return QDBusVariant(*it);
    }

signals:
    void SettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);
};

// A private message bus for the length of one test.
class AppearancePortal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        ORU_LIVE_REQUIRE(!daemon.isEmpty(), "dbus-daemon is not installed");
        // Without forking, the daemon stays the child process that TearDown can terminate. Its
        // printed address, read below as the first line of output, is the way to reach this bus.
        bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        ASSERT_TRUE(bus.waitForStarted(10000));
        ASSERT_TRUE(bus.waitForReadyRead(10000));
        address = QString::fromUtf8(bus.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        static int n = 0;
        // Qt keeps bus connections by name for the whole process, and connecting under a name
        // already in use returns the old connection. The counter gives each test a fresh pair.
        serverName = QStringLiteral("oru-portal-%1").arg(++n);
        clientName = QStringLiteral("oru-client-%1").arg(n);
        QDBusConnection server = QDBusConnection::connectToBus(address, serverName);
        ASSERT_TRUE(server.isConnected());
        ASSERT_TRUE(server.registerObject(QString::fromLatin1(DesktopAppearance::kPortalPath), &portal,
                                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp stopped early. An empty serverName means no connection was
        // opened; otherwise both are dropped before the daemon they talk to is ended.
        if (!serverName.isEmpty()) {
            QDBusConnection::disconnectFromBus(clientName);
            QDBusConnection::disconnectFromBus(serverName);
        }
        if (bus.state() != QProcess::NotRunning) {
            bus.terminate();
            bus.waitForFinished(5000);
        }
    }
    void publishPortal()
    {
        // Kept out of SetUp so that a test can fill the table before the portal's service name
        // appears on the bus. The lookup by name finds the connection SetUp opened.
        ASSERT_TRUE(QDBusConnection(serverName).registerService(QString::fromLatin1(DesktopAppearance::kPortalService)));
    }
    QDBusConnection client() { return QDBusConnection::connectToBus(address, clientName); }

    QProcess bus;
    QString address, serverName, clientName;
    FakePortal portal;
};

TEST_F(AppearancePortal, ReadsDarkAndReducedMotionFromThePortal)
{
    portal.values[QStringLiteral("org.freedesktop.appearance color-scheme")] = QVariant::fromValue(uint(1));
    portal.values[QStringLiteral("org.freedesktop.appearance reduced-motion")] = QVariant::fromValue(uint(1));
    publishPortal();
    DesktopAppearance appearance(client());
    QSignalSpy dark(&appearance, &Appearance::darkChanged);
    QSignalSpy reduce(&appearance, &Appearance::reduceMotionChanged);
    ASSERT_TRUE(dark.wait(10000));
    EXPECT_TRUE(appearance.isDark());
    EXPECT_TRUE(appearance.portalGaveColorScheme());
    // Both answers may arrive during the wait above. A spy's wait counts only signals emitted
    // after it starts, so waiting for one that has already come would time out.
    if (reduce.isEmpty()) {
        ASSERT_TRUE(reduce.wait(10000));
    }
    EXPECT_TRUE(appearance.reduceMotion());

    // The portal announces a change: light.
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant::fromValue(uint(2)));
    ASSERT_TRUE(dark.wait(10000));
    EXPECT_FALSE(appearance.isDark());
    EXPECT_EQ(dark.last().at(0).toBool(), false);
}

TEST_F(AppearancePortal, SingleWrappedAnswersAndTheGnomeAnimationSwitch)
{
    portal.wrapTwice = false;
    portal.values[QStringLiteral("org.freedesktop.appearance color-scheme")] = QVariant::fromValue(uint(1));
    // The meaning is inverted: animations switched off count as reduced motion. "reduced-motion"
    // is missing from the table, so the portal answers that request with an error and this switch
    // decides.
    portal.values[QStringLiteral("org.gnome.desktop.interface enable-animations")] = false;
    publishPortal();
    DesktopAppearance appearance(client());
    QSignalSpy dark(&appearance, &Appearance::darkChanged);
    QSignalSpy reduce(&appearance, &Appearance::reduceMotionChanged);
    ASSERT_TRUE(dark.wait(10000));
    if (reduce.isEmpty()) {
        ASSERT_TRUE(reduce.wait(10000));
    }
    EXPECT_TRUE(appearance.isDark());
    EXPECT_TRUE(appearance.reduceMotion());
    // "reduced-motion" outranks the animation switch once it answers.
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("reduced-motion"), QVariant::fromValue(uint(0)));
    ASSERT_TRUE(reduce.wait(10000));
    EXPECT_FALSE(appearance.reduceMotion());
}

TEST_F(AppearancePortal, NoPreferenceOrNoPortalFallsBackToThePalette)
{
    portal.values[QStringLiteral("org.freedesktop.appearance color-scheme")] = QVariant::fromValue(uint(0));
    publishPortal();
    // The palette belongs to the whole application, so the original is kept both for comparison
    // and to be put back.
    const QPalette original = QGuiApplication::palette();
    {
        DesktopAppearance appearance(client());
        QSignalSpy dark(&appearance, &Appearance::darkChanged);
        QSignalSpy answered(&appearance, &DesktopAppearance::portalReadsAnswered);
        EXPECT_TRUE(appearance.portalReadsPending());
        // The three settings were asked for and every answer was taken in.
        ASSERT_TRUE(answered.count() == 1 || answered.wait(10000));
        EXPECT_FALSE(appearance.portalReadsPending());
        ASSERT_EQ(portal.reads, 3);
        EXPECT_EQ(dark.count(), 0); // the answer "no preference" changes nothing
        EXPECT_FALSE(appearance.portalGaveColorScheme());
        EXPECT_EQ(appearance.isDark(), DesktopAppearance::paletteLooksDark(original));

        QPalette night = original;
        night.setColor(QPalette::Window, QColor(30, 30, 30));
        QGuiApplication::setPalette(night);
        // Checked without waiting: with no preference from the portal, isDark has to follow a
        // palette change at once.
        EXPECT_TRUE(appearance.isDark());
        QGuiApplication::setPalette(original);
        EXPECT_EQ(appearance.isDark(), DesktopAppearance::paletteLooksDark(original));
        EXPECT_FALSE(appearance.reduceMotion());
    }
}

TEST(AppearanceDecoding, PortalValues)
{
    // Builds the doubly wrapped form a portal may send, so the same decoders are checked with bare
    // and nested values.
    const auto wrapped = [](const QVariant &v) { return QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(v)))); };
    EXPECT_EQ(DesktopAppearance::darkFromColorScheme(QVariant::fromValue(uint(1))), true);
    EXPECT_EQ(DesktopAppearance::darkFromColorScheme(wrapped(QVariant::fromValue(uint(2)))), false);
    // An empty result means "no usable answer" and differs from false, which is a definite light.
    // Here 0, the unknown 7, the text "1" and an invalid variant are all undecided, leaving room
    // for a fallback.
    EXPECT_EQ(DesktopAppearance::darkFromColorScheme(QVariant::fromValue(uint(0))), std::nullopt);
    EXPECT_EQ(DesktopAppearance::darkFromColorScheme(QVariant::fromValue(uint(7))), std::nullopt);
    EXPECT_EQ(DesktopAppearance::darkFromColorScheme(QStringLiteral("1")), std::nullopt);
    EXPECT_EQ(DesktopAppearance::darkFromColorScheme(QVariant()), std::nullopt);
    EXPECT_EQ(DesktopAppearance::reduceFromReducedMotion(wrapped(QVariant::fromValue(uint(1)))), true);
    // For reduced motion 0 is a definite false, whereas for the colour scheme it is undecided.
    EXPECT_EQ(DesktopAppearance::reduceFromReducedMotion(QVariant::fromValue(uint(0))), false);
    EXPECT_EQ(DesktopAppearance::reduceFromReducedMotion(QVariant::fromValue(uint(4))), std::nullopt);
    EXPECT_EQ(DesktopAppearance::reduceFromEnableAnimations(wrapped(false)), true);
    EXPECT_EQ(DesktopAppearance::reduceFromEnableAnimations(true), false);
    // This setting is read as a boolean alone; a uint 0 is not taken to mean false.
    EXPECT_EQ(DesktopAppearance::reduceFromEnableAnimations(QVariant::fromValue(uint(0))), std::nullopt);

    QPalette p;
    // Two greys on either side of the limit: 0xEC is 236 of 255 and counts as light, 0x32 is 50
    // and counts as dark.
    p.setColor(QPalette::Window, QColor(0xEC, 0xEC, 0xEC));
    EXPECT_FALSE(DesktopAppearance::paletteLooksDark(p));
    p.setColor(QPalette::Window, QColor(0x32, 0x32, 0x32));
    EXPECT_TRUE(DesktopAppearance::paletteLooksDark(p));
}

TEST(AppearanceTestDouble, SignalsOnlyOnChange)
{
    TestAppearance a;
    QSignalSpy dark(&a, &Appearance::darkChanged);
    QSignalSpy reduce(&a, &Appearance::reduceMotionChanged);
    // The object starts out light, so this call changes nothing. Of the three setDark calls just
    // the second is a change, which gives the count of 1 below.
    a.setDark(false);
    a.setDark(true);
    a.setDark(true);
    a.setReduceMotion(true);
    EXPECT_EQ(dark.count(), 1);
    EXPECT_EQ(reduce.count(), 1);
    Appearance::install(&a);
    EXPECT_EQ(&Appearance::standard(), &a);
    // The installed object is a local variable, so it is withdrawn before it goes out of scope;
    // standard() then has to return a different one.
    Appearance::install(nullptr);
    EXPECT_NE(&Appearance::standard(), &a);
}

} // namespace

}  // namespace AppearanceTests

#include "AppearanceTests.moc"
