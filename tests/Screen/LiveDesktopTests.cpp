/*
 * Checks how the desktop's raw facts become the screen reader's view: X11 window lists become
 * ordered entries with layers, logind properties become a locked state, and proc files tell which
 * process a helper works for. The pure functions are fed hand-made windows, property maps and a
 * temporary proc tree. The logind read runs against fake objects on a peer bus, and
 * ScreenLiveSystem is built on buses that can't be reached, to show what it answers when nothing
 * replies.
 */
#include "oru/Screen/Live/ScreenDesktop.h"
#include "oru/Screen/Live/ScreenLiveSystem.h"
#include "oru/Platform/UserDefaults.h"

#include "support/PeerBus.h"

#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

namespace LiveDesktopTests {

namespace {

// Defaults to a viewable, inactive normal window. Passing {} for the types gives a window that
// declares no type at all, which is a case of its own below.
DesktopWindow win(qint32 pid, std::initializer_list<const char *> types = {"_NET_WM_WINDOW_TYPE_NORMAL"},
                     std::initializer_list<const char *> states = {}, bool active = false, bool viewable = true)
{
    DesktopWindow window;
    window.pid = pid;
    for (const char *type : types)
        window.types << QString::fromLatin1(type);
    for (const char *state : states)
        window.states << QString::fromLatin1(state);
    window.active = active;
    window.viewable = viewable;
    return window;
}

// Only pid 10 has an identifier. The others return nullopt, and window 30 shows that an app
// without one is still listed and can be regular.
std::optional<QString> idOf(qint32 pid)
{
    if (pid == 10)
        return QStringLiteral("org.example.Notes");
    return std::nullopt;
}

} // namespace

TEST(LiveDesktop, TheActiveWindowComesFirstThenTheStackTopDown)
{
    // Bottom to top: the desktop, a notes window, a panel, a terminal; the
    // notes window has the focus.
    const QList<DesktopWindow> stack{
        win(5, {"_NET_WM_WINDOW_TYPE_DESKTOP"}),
        win(10, {"_NET_WM_WINDOW_TYPE_NORMAL"}, {}, true),
        win(20, {"_NET_WM_WINDOW_TYPE_DOCK"}),
        win(30, {}, {"_NET_WM_STATE_HIDDEN"}),
        win(40, {"_NET_WM_WINDOW_TYPE_NORMAL"}, {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"}),
        win(0),
    };
    const ScreenWindowList list = ScreenDesktop::windowList(stack, &idOf);
    // Each entry is pid, layer, on screen. Pid 10 leads because it is active, though it is second
    // from the bottom; the rest run from the top of the stack down: 40, 30, 20. Layer does not
    // sort them, as 20 has the highest layer and comes last. The hidden window 30 stays in the
    // list marked off screen, while the desktop window 5 and the window with pid 0 are dropped.
    const QList<ScreenWindowEntry> expected{{10, 0, true}, {40, 3, true}, {30, 0, false}, {20, 20, true}};
    EXPECT_EQ(list.windows, expected);
    EXPECT_EQ(list.apps.value(10), (ScreenAppEntry{QStringLiteral("org.example.Notes"), true}));
    EXPECT_FALSE(list.apps.value(20).regular);
    EXPECT_TRUE(list.apps.value(30).regular); // minimized, still an app in the task bar
    // Window 40 has the normal type, so its states are what keep it from being regular.
    EXPECT_FALSE(list.apps.value(40).regular);
    EXPECT_FALSE(list.apps.contains(5));
    EXPECT_FALSE(list.apps.contains(0));
}

TEST(LiveDesktop, LayersFollowTheWindowsKind)
{
    // A window without a type counts as normal, layer 0. The ABOVE state lifts a normal window to
    // 3, the same layer as a utility window.
    struct Case { DesktopWindow window; qint64 layer; };
    const Case cases[] = {
        {win(1), 0},
        {win(1, {"_NET_WM_WINDOW_TYPE_DIALOG"}), 0},
        {win(1, {}), 0},
        {win(1, {"_NET_WM_WINDOW_TYPE_UTILITY"}), 3},
        {win(1, {"_NET_WM_WINDOW_TYPE_NORMAL"}, {"_NET_WM_STATE_ABOVE"}), 3},
        {win(1, {"_NET_WM_WINDOW_TYPE_DOCK"}), 20},
        {win(1, {"_NET_WM_WINDOW_TYPE_POPUP_MENU"}), 101},
        {win(1, {"_NET_WM_WINDOW_TYPE_NOTIFICATION"}), 101},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ScreenDesktop::layerOf(c.window), c.layer) << c.window.types.join(QLatin1Char(',')).toStdString();
}

TEST(LiveDesktop, TheSessionCountsAsLockedUnlessLogindSaysOtherwise)
{
    // Doubt means locked: only a session whose Active is a real boolean true can be unlocked, so
    // the integer 1 is not enough. A missing LockedHint is accepted as unlocked, but one of the
    // wrong type is not.
    struct Case { const char *name; std::optional<QVariantMap> session; bool locked; };
    const Case cases[] = {
        {"no answer", std::nullopt, true},
        {"empty answer", QVariantMap{}, true},
        {"not in front", QVariantMap{{"Active", false}, {"LockedHint", false}}, true},
        {"front state unreadable", QVariantMap{{"Active", 1}, {"LockedHint", false}}, true},
        {"no hint", QVariantMap{{"Active", true}}, false},
        {"hint not a boolean", QVariantMap{{"Active", true}, {"LockedHint", QStringLiteral("no")}}, true},
        {"unlocked", QVariantMap{{"Active", true}, {"LockedHint", false}}, false},
        {"locked", QVariantMap{{"Active", true}, {"LockedHint", true}}, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ScreenDesktop::lockedFrom(c.session), c.locked) << c.name;
}

namespace {

class FakeLoginManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    bool known = true;
public slots:
    QDBusObjectPath GetSessionByPID(uint)
    {
        return QDBusObjectPath(known ? QStringLiteral("/org/freedesktop/login1/session/_32") : QStringLiteral("/"));
    }
};

// Has no slots, only properties, so a client reads it through the standard D-Bus properties
// interface. That is why it is registered with ExportAllProperties.
class FakeLoginSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool Active READ active CONSTANT)
    Q_PROPERTY(bool LockedHint READ lockedHint CONSTANT)
public:
    bool locked = false;
    bool active() const { return true; }
    bool lockedHint() const { return locked; }
};

} // namespace

TEST(LiveDesktop, ReadsTheLockHintOfThisProcessesSession)
{
    FakeLoginManager manager;
    FakeLoginSession session;
    OruTest::PeerBus bus(QStringLiteral("screen-logind"), &manager, QStringLiteral("/org/freedesktop/login1"));
    bus.service->registerObject(QStringLiteral("/org/freedesktop/login1/session/_32"), &session,
                                QDBusConnection::ExportAllProperties);

    // The peer answers on this thread's loop, so the blocking read runs while
    // the loop turns.
    std::optional<QVariantMap> properties;
    // Calling logindSession directly here would block the loop that has to deliver the answer. The
    // value is checked only after the join.
    std::thread reader([&] { properties = ScreenDesktop::logindSession(bus.client, 1234); });
    OruTest::spinUntil([&] { return properties.has_value(); });
    reader.join();
    ASSERT_TRUE(properties.has_value());
    EXPECT_FALSE(ScreenDesktop::lockedFrom(properties));

    session.locked = true;
    // Without the reset, spinUntil would see the first answer and return at once. The loop would
    // then stop turning while join waits for a reader that still needs it.
    properties.reset();
    std::thread again([&] { properties = ScreenDesktop::logindSession(bus.client, 1234); });
    OruTest::spinUntil([&] { return properties.has_value(); });
    again.join();
    EXPECT_TRUE(ScreenDesktop::lockedFrom(properties));
}

TEST(LiveDesktop, WithoutLogindOrAccessibilityNothingIsTrustedAndAllIsLocked)
{
    // No socket exists at this path, so the connection is never established. Qt keeps connections
    // by name, so each test uses its own name and disconnects it at the end.
    QDBusConnection nowhere =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/oru-screen-bus"), QStringLiteral("oru-screen-nobus"));
    EXPECT_EQ(ScreenDesktop::logindSession(nowhere, 1), std::nullopt);
    EXPECT_FALSE(ScreenDesktop::accessibilityEnabled(nowhere));

    MemoryUserDefaults defaults;
    ScreenLiveSystem system(defaults, nullptr, nowhere, nowhere);
    EXPECT_TRUE(system.locked());
    EXPECT_FALSE(system.trusted());
    EXPECT_FALSE(system.enabled()); // the switch is off until the person turns it on
    // Set after the system was built, so enabled() must follow the defaults and not a value kept
    // from construction.
    defaults.set(QStringLiteral("oru-screen-enabled"), true);
    EXPECT_TRUE(system.enabled());
    EXPECT_FALSE(system.applicationElement(1)->bounded());
    QDBusConnection::disconnectFromBus(QStringLiteral("oru-screen-nobus"));
}

TEST(LiveDesktop, DescribesARunningProcessWithItsStartAndVoucher)
{
    MemoryUserDefaults defaults;
    QDBusConnection nowhere =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/oru-screen-bus"), QStringLiteral("oru-screen-nobus2"));
    ScreenLiveSystem system(defaults, nullptr, nowhere, nowhere);
    EXPECT_EQ(system.own(), qint32(getpid()));
    const ScreenApp me = system.app(system.own());
    EXPECT_EQ(me.pid, system.own());
    EXPECT_TRUE(me.started.has_value());
    EXPECT_FALSE(me.name.isEmpty());
    // Two separate lookups of the same live pid must agree that it is one process.
    EXPECT_TRUE(me.sameProcess(system.app(system.own())));
    // A process asking about itself gets protected, so the reader never treats its own windows as
    // ordinary.
    EXPECT_EQ(me.reach(system.own()), ScreenReach::protected_);

    // A pid with no process: nothing known, nothing vouched.
    const ScreenApp gone = system.app(0x7ffffff0);
    EXPECT_EQ(gone.started, std::nullopt);
    EXPECT_EQ(gone.signedIdentity, std::nullopt);
    EXPECT_EQ(gone.bundle, std::nullopt);
    EXPECT_EQ(system.responsible(0x7ffffff0), std::nullopt);
    QDBusConnection::disconnectFromBus(QStringLiteral("oru-screen-nobus2"));
}

namespace {
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}
// Writes the two proc files for one process. The start time, field 22 of stat, is pid * 10 ticks,
// so a lower pid is always an older process: pid 60 starts at 600 and pid 62 at 620.
void addProcess(const QString &proc, int pid, int parent, const char *group)
{
    writeFile(QStringLiteral("%1/%2/stat").arg(proc).arg(pid),
              QStringLiteral("%1 (p) S %2 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 %3 1 1").arg(pid).arg(parent).arg(pid * 10).toUtf8());
    writeFile(QStringLiteral("%1/%2/cgroup").arg(proc).arg(pid), QByteArray("0::") + group + "\n");
}
} // namespace

TEST(LiveDesktop, AHelperWorksForTheOldestProcessOfItsAppScope)
{
    QTemporaryDir dir;
    const QString proc = dir.path();
    writeFile(proc + QStringLiteral("/stat"), "cpu 1 2 3\nbtime 1700000000\n");
    const char *scope = "/user.slice/user@1000.service/app.slice/app-gnome-org.example.Notes-77.scope";
    // Parent of 60 and older than it, at 500 ticks, but in another cgroup. It must not be chosen
    // for the helpers.
    addProcess(proc, 50, 1, "/user.slice/user@1000.service/init.scope");
    addProcess(proc, 60, 50, scope);
    addProcess(proc, 61, 60, scope);
    addProcess(proc, 62, 61, scope);
    addProcess(proc, 70, 50, "/user.slice/user-1000.slice/session-2.scope");
    // Pid 62 is a grandchild of 60 through 61. All three share the app scope, and 60 has the
    // earliest start, 600 against 610 and 620, so it answers for the others and for itself.
    EXPECT_EQ(ScreenDesktop::responsibleFor(62, proc), 60);
    EXPECT_EQ(ScreenDesktop::responsibleFor(61, proc), 60);
    EXPECT_EQ(ScreenDesktop::responsibleFor(60, proc), 60);
    EXPECT_EQ(ScreenDesktop::responsibleFor(70, proc), 70); // no app scope: itself
    // No files were written for 99, so there is no answer, not the pid itself as for 70.
    EXPECT_EQ(ScreenDesktop::responsibleFor(99, proc), std::nullopt);
}

}  // namespace LiveDesktopTests

#include "LiveDesktopTests.moc"
