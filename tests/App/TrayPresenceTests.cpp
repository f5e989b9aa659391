// Whether the desktop has a tray, asked before the application object is
// made: the decision from what was found, then each way of finding it
// against fakes: a private message bus with a StatusNotifierWatcher of the
// test's own (or none), and an X server of the test's own whose tray
// selection the test owns or leaves.
#include "oru/App/Launch/TrayPresence.h"

#include "support/LiveRequirement.h"
#include "support/PrivateBus.h"
#include "support/VirtualDisplay.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace TrayPresenceTests {

using TrayPresence::Facts;
using TrayPresence::Watcher;
using TrayPresence::XTray;

// Every pairing of what the bus and the X server said.
TEST(TrayPresence, ATrayIsThereWhenAHostOrAnXTrayAnswersAndWhenTheWatcherIsUnclear)
{
    struct Case
    {
        Watcher watcher;
        XTray x;
        bool tray;
    };
    const Case cases[] = {
        {Watcher::noBus, XTray::notX11, false},      {Watcher::noBus, XTray::noDisplay, false},
        {Watcher::noBus, XTray::unowned, false},     {Watcher::noBus, XTray::owned, true},
        {Watcher::absent, XTray::notX11, false},     {Watcher::absent, XTray::unowned, false},
        {Watcher::absent, XTray::owned, true},       {Watcher::noHost, XTray::notX11, false},
        {Watcher::noHost, XTray::unowned, false},    {Watcher::noHost, XTray::owned, true},
        {Watcher::host, XTray::notX11, true},        {Watcher::host, XTray::unowned, true},
        {Watcher::host, XTray::noDisplay, true},     {Watcher::unclear, XTray::notX11, true},
        {Watcher::unclear, XTray::unowned, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TrayPresence::hasTray(Facts{c.watcher, c.x}), c.tray)
            << "watcher " << int(c.watcher) << ", X " << int(c.x);
}

TEST(TrayPresence, XIsAskedOnlyWhereTheProgramMayRunOnIt)
{
    struct Case
    {
        const char *platform;
        bool display;
        bool x11;
    };
    const Case cases[] = {
        {"", true, true},
        {"", false, false},
        {"xcb", true, true},
        {"xcb", false, false},
        {"xcb:nograb", true, true},
        {"wayland;xcb", true, true},
        {"wayland", true, false},
        {"offscreen", true, false},
        {"minimal", true, false},
        {"eglfs", true, false},
        {"offscreen;xcb", true, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TrayPresence::mayRunOnX11(QString::fromLatin1(c.platform), c.display), c.x11)
            << "'" << c.platform << "' display " << c.display;
}

// The watcher as a desktop's tray host registers it; its answer is set by the test.
class FakeWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QVariant IsStatusNotifierHostRegistered READ hostRegistered)
public:
    QVariant answer;
    QVariant hostRegistered() const { return answer; }
};

// A private message bus; the watcher, when published, answers from a
// thread of its own, as another program would while the probe waits.
class TrayWatcherBus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORU_LIVE_REQUIRE(!QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty(),
                         "dbus-daemon is not installed");
        ASSERT_TRUE(bus.start()) << "dbus-daemon could not be started";
        static int n = 0;
        serverName = QStringLiteral("oru-tray-host-%1").arg(++n);
        clientName = QStringLiteral("oru-tray-probe-%1").arg(n);
        watcherThread.start();
        watcher.moveToThread(&watcherThread);
    }
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(clientName);
        QDBusConnection::disconnectFromBus(serverName);
        watcherThread.quit();
        watcherThread.wait();
    }
    void publishWatcher(const QVariant &answer)
    {
        watcher.answer = answer;
        QDBusConnection server = bus.connect(serverName);
        ASSERT_TRUE(server.isConnected());
        ASSERT_TRUE(server.registerObject(kWatcherPath, &watcher, QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(server.registerService(kWatcherService));
    }
    // Takes the watcher off the bus before the connections close: the bus
    // lets go of a closed connection's name only once it has noticed the
    // close, so the next case's watcher could not take the name meanwhile.
    // Giving the name back waits for the bus's answer.
    void withdrawWatcher()
    {
        QDBusConnection server = bus.connect(serverName);
        EXPECT_TRUE(server.unregisterService(kWatcherService));
        server.unregisterObject(kWatcherPath);
        QDBusConnection::disconnectFromBus(clientName);
        QDBusConnection::disconnectFromBus(serverName);
    }
    QDBusConnection client() { return bus.connect(clientName); }

    // Where desktops publish their tray's watcher.
    const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
    const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
    OruTest::PrivateBus bus;
    QString serverName, clientName;
    QThread watcherThread;
    FakeWatcher watcher;
};

TEST_F(TrayWatcherBus, ABusWithoutAWatcherHasNoHost)
{
    EXPECT_EQ(TrayPresence::askWatcher(client()), Watcher::absent);
}

TEST_F(TrayWatcherBus, TheWatcherSaysWhetherAHostIsRegistered)
{
    struct Case
    {
        const char *what;
        QVariant answer;
        Watcher found;
    };
    const Case cases[] = {
        {"a host", QVariant(true), Watcher::host},
        {"no host", QVariant(false), Watcher::noHost},
        {"an answer that is no truth value", QVariant(QStringLiteral("yes")), Watcher::unclear},
    };
    for (const Case &c : cases) {
        publishWatcher(c.answer);
        EXPECT_EQ(TrayPresence::askWatcher(client()), c.found) << c.what;
        withdrawWatcher();
    }
}

TEST(TrayPresence, NoBusMeansNoHost)
{
    const QDBusConnection unconnected = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/oru-bus"),
                                                                      QStringLiteral("oru-tray-nowhere"));
    EXPECT_EQ(TrayPresence::askWatcher(unconnected), Watcher::noBus);
    QDBusConnection::disconnectFromBus(QStringLiteral("oru-tray-nowhere"));
}

// An X server of the test's own: its tray selection unowned, then owned by a
// window of the test's, then left again.
TEST(TrayPresence, AnXTrayIsTheOwnerOfTheScreensTraySelection)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    ORU_LIVE_REQUIRE(!xvfb.isEmpty(), "Xvfb is not installed");
    QProcess server;
    QString why;
    const std::optional<QString> display =
        OruTestSupport::startVirtualDisplay(server, xvfb, QStringLiteral("320x240x24"), why);
    ASSERT_TRUE(display.has_value()) << why.toStdString();
    const QByteArray name = display->toLatin1();

    // The tray's own connection comes first and stays: an X server whose
    // last client leaves resets itself, and a connection made while it does
    // fails, so the check's connection must never be the only one.
    int screenNumber = 0;
    xcb_connection_t *tray = xcb_connect(name.constData(), &screenNumber);
    ASSERT_EQ(xcb_connection_has_error(tray), 0);

    EXPECT_EQ(TrayPresence::askXServer(name), XTray::unowned);
    const xcb_setup_t *setup = xcb_get_setup(tray);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t window = xcb_generate_id(tray);
    xcb_create_window(tray, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screens.data->root_visual, 0, nullptr);
    const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber);
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        tray, xcb_intern_atom(tray, 0, uint16_t(selection.size()), selection.constData()), nullptr);
    ASSERT_NE(atom, nullptr);
    xcb_set_selection_owner(tray, window, atom->atom, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(tray, xcb_get_input_focus(tray), nullptr));

    EXPECT_EQ(TrayPresence::askXServer(name), XTray::owned);
    // Kept open for the application object's own connection, the answer is
    // the same, and a second kept-open ask replaces the first one's.
    EXPECT_EQ(TrayPresence::askXServer(name, true), XTray::owned);
    EXPECT_EQ(TrayPresence::askXServer(name, true), XTray::owned);
    TrayPresence::releaseXConnection();
    TrayPresence::releaseXConnection();

    // The tray ends: the selection has no owner again.
    xcb_set_selection_owner(tray, XCB_WINDOW_NONE, atom->atom, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(tray, xcb_get_input_focus(tray), nullptr));
    EXPECT_EQ(TrayPresence::askXServer(name), XTray::unowned);
    std::free(atom);
    xcb_disconnect(tray);

    server.terminate();
    server.waitForFinished(5000);
    EXPECT_EQ(TrayPresence::askXServer(name), XTray::noDisplay);
    EXPECT_EQ(TrayPresence::askXServer(name, true), XTray::noDisplay);
    TrayPresence::releaseXConnection();
}

} // namespace TrayPresenceTests

#include "TrayPresenceTests.moc"
