// A start that cannot go on: the program itself, run over an unusable home or
// a mistyped address, ends with status 2 and says why on standard error, and
// on a display it shows the same words in a message window first.
#include "oru/App/StartupRefusal.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Interface/Kit/KitAssets.h"
#include "oru/Interface/Kit/KitTypography.h"
#include "oru/Platform/AppPaths.h"

#include "support/EventLoopHelpers.h"
#include "support/LiveRequirement.h"
#include "support/RenderArtifacts.h"
#include "support/TempHome.h"
#include "support/VirtualDisplay.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextLayout>

#include <gtest/gtest.h>
#include <elf.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>


namespace ProgramStartTests {

// A tray host as a desktop panel offers one: the StatusNotifier watcher,
// which says a host is there and takes the items that register.
class FakeTrayWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    QStringList registered;
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return registered; }

public slots:
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
    {
        registered << (service.startsWith(QLatin1Char('/')) ? message.service() : service);
        emit StatusNotifierItemRegistered(registered.constLast());
    }
    void RegisterStatusNotifierHost(const QString &) {}

signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierHostRegistered();
};

} // namespace ProgramStartTests

#include "ProgramStartTests.moc"

// Read after every Qt header: Xlib's macros (Bool, None, Status) break them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace ProgramStartTests {

namespace {

// Sets (or, with a null value, removes) one variable for a test's length.
class EnvironmentValue
{
public:
    EnvironmentValue(const char *name, const QByteArray &value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentValue()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    EnvironmentValue(const EnvironmentValue &) = delete;
    EnvironmentValue &operator=(const EnvironmentValue &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// The program's run: how it ended and what it wrote to standard error.
struct ProgramRun
{
    bool finished = false;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QString standardError;
};

// The environment a run of the program starts from: the test's own, with
// the program's variables set afresh by each case.
QProcessEnvironment programEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"ORU_HOME", "ORU_API_BASE", "ORU_WEB_BASE", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    // The leak checker's stop of the threads at exit is not what is tested.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

ProgramRun runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProgram(program);
    process.setArguments(arguments);
    process.start();
    ProgramRun run;
    // A start that hangs (a window no one can close) fails here.
    run.finished = process.waitForFinished(120000);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(10000);
    }
    run.exitStatus = process.exitStatus();
    run.exitCode = process.exitCode();
    run.standardError = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// A home the person running the program owns but may not write: mode 0500.
// As root (CI), it belongs to the unprivileged user 65534, who runs the
// program; the folder above it lets that user in.
class UnwritableHome
{
public:
    UnwritableHome() : m_outer(QStringLiteral("/tmp/oru-unwritable-home-XXXXXX"))
    {
        if (!m_outer.isValid())
            return;
        ::chmod(QFile::encodeName(m_outer.path()).constData(), 0711);
        m_home = m_outer.filePath(QStringLiteral("home"));
        if (!QDir().mkdir(m_home))
            return;
        if (::geteuid() == 0 && ::chown(QFile::encodeName(m_home).constData(), kNobody, kNobody) != 0)
            return;
        m_ready = ::chmod(QFile::encodeName(m_home).constData(), 0500) == 0;
    }
    ~UnwritableHome()
    {
        // The temporary folder's own clean-up needs to enter it.
        ::chmod(QFile::encodeName(m_home).constData(), 0700);
    }
    bool ready() const { return m_ready; }
    QString path() const { return m_home; }

    // How the program is started so that it runs as an ordinary user.
    static QString launcher(const QString &program, QStringList &arguments)
    {
        if (::geteuid() != 0)
            return program;
        arguments.prepend(program);
        arguments.prepend(QStringLiteral("--clear-groups"));
        arguments.prepend(QStringLiteral("--regid=%1").arg(kNobody));
        arguments.prepend(QStringLiteral("--reuid=%1").arg(kNobody));
        return QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    }

    static constexpr uid_t kNobody = 65534;

private:
    QTemporaryDir m_outer;
    QString m_home;
    bool m_ready = false;
};

TEST(StartupRefusal, TheProgramRefusesEachUnusableStartWithItsReasonAndStatusTwo)
{
    UnwritableHome unwritable;
    ASSERT_TRUE(unwritable.ready());
    struct Case
    {
        const char *what;
        QString home;
        QString apiBase;
        QString webBase;
        bool asOrdinaryUser;
        QStringList said;
    };
    const QString home = unwritable.path();
    const Case cases[] = {
        {"a home the person cannot write", home, {}, {}, true,
         {QStringLiteral("O.ru: O.ru cannot keep its files in ORU_HOME (%1): cannot create folder %1/data: "
                         "Permission denied. Set ORU_HOME to a folder you can write")
              .arg(home)}},
        {"a relative home", QStringLiteral("relative/home"), {}, {}, false, {QStringLiteral("O.ru: ORU_HOME")}},
        {"a mistyped service address", {}, QStringLiteral("127.0.0.1:1"), {}, false,
         {QStringLiteral("O.ru: ORU_API_BASE is set to \"127.0.0.1:1\"")}},
        {"a bad web address", {}, {}, QStringLiteral("ftp://oru.invalid"), false,
         {QStringLiteral("O.ru: ORU_WEB_BASE is set to \"ftp://oru.invalid\"")}},
        {"both at once, the home first", home, QStringLiteral("x"), {}, true,
         {QStringLiteral("O.ru: O.ru cannot keep its files in ORU_HOME"),
          QStringLiteral("O.ru: ORU_API_BASE is set to \"x\"")}},
    };
    TempHome writable;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QProcessEnvironment environment = programEnvironment();
        environment.insert(QStringLiteral("ORU_HOME"), c.home.isEmpty() ? writable.root() : c.home);
        if (!c.apiBase.isEmpty())
            environment.insert(QStringLiteral("ORU_API_BASE"), c.apiBase);
        if (!c.webBase.isEmpty())
            environment.insert(QStringLiteral("ORU_WEB_BASE"), c.webBase);
        QStringList arguments;
        const QString program = c.asOrdinaryUser ? UnwritableHome::launcher(QStringLiteral(ORU_PROGRAM), arguments)
                                                 : QStringLiteral(ORU_PROGRAM);
        ASSERT_FALSE(program.isEmpty()) << "setpriv is needed to run the program as an ordinary user";
        const ProgramRun run = runProgram(program, arguments, environment);
        ASSERT_TRUE(run.finished) << run.standardError.toStdString();
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit) << run.standardError.toStdString();
        EXPECT_EQ(run.exitCode, StartupRefusal::kExitStatus) << run.standardError.toStdString();
        // Each reason on a line of its own, in order.
        const QStringList lines = run.standardError.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        qsizetype at = 0;
        for (const QString &expected : c.said) {
            while (at < lines.size() && !lines.at(at).startsWith(expected))
                ++at;
            EXPECT_LT(at, lines.size()) << "not said: " << expected.toStdString() << "\nin:\n"
                                        << run.standardError.toStdString();
        }
    }
    // Nothing was made in the home that could not be written.
    EXPECT_TRUE(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST(StartupRefusal, TheFolderSentenceSaysWhatFailedAndWhatToDo)
{
    const QString failure = QStringLiteral("cannot create folder /srv/x/data: Permission denied");
    const QString withHome = StartupRefusal::folderProblem(failure, QStringLiteral("/srv/x"));
    EXPECT_EQ(withHome, QStringLiteral("O.ru cannot keep its files in ORU_HOME (/srv/x): cannot create folder "
                                       "/srv/x/data: Permission denied. Set ORU_HOME to a folder you can write, "
                                       "or give yourself write access to this one (chmod u+rwx)."));
    const QString withoutHome = StartupRefusal::folderProblem(failure, QString());
    EXPECT_TRUE(withoutHome.startsWith(QStringLiteral("O.ru cannot keep its files in your home folder: ") + failure));
    EXPECT_TRUE(withoutHome.contains(QStringLiteral("set ORU_HOME to a folder you can write")));
}

TEST(StartupRefusal, AUsableStartHasNoProblemsAndMakesItsFolders)
{
    TempHome home;
    EnvironmentValue api("ORU_API_BASE", QByteArray());
    EnvironmentValue web("ORU_WEB_BASE", QByteArray());
    EXPECT_EQ(StartupRefusal::problems(), QStringList());
    EXPECT_TRUE(QFileInfo(AppPaths::applicationSupport()).isDir());
}

TEST(StartupRefusal, AWindowIsTriedOnlyWhereOneCanBeSeen)
{
    struct Case
    {
        const char *platform;
        const char *display;
        const char *wayland;
        bool reachable;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false},
        {nullptr, ":0", nullptr, true},
        {nullptr, nullptr, "wayland-0", true},
        {"offscreen", ":0", nullptr, false},
        {"minimal", ":0", "wayland-0", false},
        {"xcb", nullptr, nullptr, false},
        {"xcb", ":3", nullptr, true},
        {"xcb;offscreen", ":3", nullptr, true},
        {"wayland", nullptr, "wayland-1", true},
        {"wayland-egl", nullptr, nullptr, false},
        {"eglfs", nullptr, nullptr, true},
        {"offscreen;xcb", ":0", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.platform ? c.platform : "-") + " " + (c.display ? c.display : "-") + " " +
                     (c.wayland ? c.wayland : "-"));
        EnvironmentValue platform("QT_QPA_PLATFORM", c.platform ? QByteArray(c.platform) : QByteArray());
        EnvironmentValue display("DISPLAY", c.display ? QByteArray(c.display) : QByteArray());
        EnvironmentValue wayland("WAYLAND_DISPLAY", c.wayland ? QByteArray(c.wayland) : QByteArray());
        EXPECT_EQ(StartupRefusal::displayMayBeReachable(), c.reachable);
    }
    for (const char *shown : {"xcb", "wayland", "eglfs"})
        EXPECT_TRUE(StartupRefusal::platformShowsWindows(QString::fromLatin1(shown))) << shown;
    for (const char *hidden : {"offscreen", "minimal", ""})
        EXPECT_FALSE(StartupRefusal::platformShowsWindows(QString::fromLatin1(hidden))) << hidden;
}

TEST(StartupRefusal, TheNoticeSaysItCannotStartAndEveryReason)
{
    const QStringList problems{StartupRefusal::folderProblem(
                                   QStringLiteral("cannot create folder /home/ana/trial/data: Permission denied"),
                                   QStringLiteral("/home/ana/trial")),
                               QStringLiteral("ORU_API_BASE is set to \"127.0.0.1:1\", which is not an absolute "
                                              "http or https address.")};
    const std::unique_ptr<QObject> made = StartupRefusal::makeNotice(problems);
    auto *notice = qobject_cast<QMessageBox *>(made.get());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->objectName(), QStringLiteral("startupRefusal"));
    EXPECT_EQ(notice->windowTitle(), QStringLiteral("O.ru"));
    EXPECT_EQ(notice->text(), QStringLiteral("O.ru cannot start."));
    EXPECT_EQ(notice->informativeText(), problems.join(QStringLiteral("\n\n")));
    EXPECT_EQ(notice->icon(), QMessageBox::Critical);
    EXPECT_EQ(notice->standardButtons(), QMessageBox::Close);
    notice->show();
    OruTest::drainEvents();
    OruTest::saveRenderArtifact(notice->grab().toImage(), QStringLiteral("App"), QStringLiteral("startup-refusal"));
    notice->close();
}

// A mapped top-level window on `display` for which `matches` holds, if any.
Window mappedWindowWhere(Display *display, const std::function<bool(Window)> &matches)
{
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            matches(children[i]))
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

// One 32-bit cardinal property of `window` (the process id Qt names, …).
std::optional<long> cardinalProperty(Display *display, Window window, const char *name)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    std::optional<long> value;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) == Success && data) {
        if (items == 1 && format == 32)
            value = *reinterpret_cast<long *>(data);
        XFree(data);
    }
    return value;
}

// Asks `window` to close, as its title bar's close button does.
void askToClose(Display *display, Window window)
{
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &close);
    XFlush(display);
}

// The window's title as the desktop reads it (_NET_WM_NAME).
QByteArray windowTitle(Display *display, Window window)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    QByteArray title;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &after,
                           &data) == Success && data) {
        title = QByteArray(reinterpret_cast<const char *>(data), int(items));
        XFree(data);
    }
    return title;
}

// Where `window` is on the screen, its content only.
QRect screenRect(Display *display, Window window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
        return {};
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

// A connection to the test's X server; a window that goes away while it is
// looked at is an error the test reads as "gone", not one that ends it.
Display *openDisplay(const QString &name)
{
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    return XOpenDisplay(name.toLocal8Bit().constData());
}

// What `window` shows now, as a picture (null when it cannot be read).
QImage windowPicture(Display *display, Window window, int width, int height)
{
    XImage *picture = XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!picture)
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            image.setPixel(column, row, uint(XGetPixel(picture, column, row)) | 0xff000000u);
    XDestroyImage(picture);
    return image;
}

int colourCount(const QImage &image)
{
    QSet<QRgb> seen;
    for (int row = 0; row < image.height() && seen.size() <= 2; ++row)
        for (int column = 0; column < image.width() && seen.size() <= 2; ++column)
            seen.insert(image.pixel(column, row));
    return int(seen.size());
}

// On a display, the reasons show in a window on the screen until the person
// closes it; standard error and the status are as without one.
TEST(StartupRefusal, OnADisplayTheReasonsShowInAWindowUntilItIsClosed)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    ORU_LIVE_REQUIRE(!xvfb.isEmpty(), "Xvfb is not installed");
    QProcess server;
    QString why;
    const std::optional<QString> displayName =
        OruTestSupport::startVirtualDisplay(server, xvfb, QStringLiteral("1024x768x24"), why);
    ASSERT_TRUE(displayName) << why.toStdString();

    QProcessEnvironment environment = programEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("DISPLAY"), *displayName);
    environment.insert(QStringLiteral("ORU_HOME"), QStringLiteral("relative/home"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(ORU_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(30000));

    Display *display = openDisplay(*displayName);
    ASSERT_NE(display, nullptr);
    Window notice = 0;
    const bool shown = OruTest::spinUntil(
        [&] {
            notice = mappedWindowWhere(display, [&](Window w) { return windowTitle(display, w) == "O.ru"; });
            return notice != 0 || program.state() != QProcess::Running;
        },
        60000);
    EXPECT_TRUE(shown && notice) << "no window; standard error:\n"
                                 << program.readAllStandardError().toStdString();
    if (notice) {
        // It is on the screen as a whole.
        const QRect where = screenRect(display, notice);
        EXPECT_TRUE(QRect(0, 0, 1024, 768).contains(where)) << where.x() << "," << where.y() << " "
                                                             << where.width() << "x" << where.height();
        // What it shows, once drawn (a blank window is one colour).
        QImage image;
        const bool drawn = OruTest::spinUntil(
            [&] {
                image = windowPicture(display, notice, where.width(), where.height());
                return colourCount(image) > 2;
            },
            60000);
        EXPECT_TRUE(drawn) << "the window stayed blank";
        OruTest::saveRenderArtifact(image, QStringLiteral("App"), QStringLiteral("startup-refusal-on-x11"));
        // The person closes it, as with the title bar's close button.
        askToClose(display, notice);
    }
    XCloseDisplay(display);
    const bool ended = program.waitForFinished(60000);
    if (!ended)
        program.kill();
    EXPECT_TRUE(ended) << "the program did not end after its window was closed";
    program.waitForFinished(10000);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), StartupRefusal::kExitStatus);
    EXPECT_TRUE(QString::fromLocal8Bit(program.readAllStandardError()).contains(QStringLiteral("O.ru: ORU_HOME")));
    server.terminate();
    server.waitForFinished(10000);
}

// Without a tray, closing the program's last window ends it, with status 0;
// the window opens wholly on the screen.
TEST(ProgramWindows, WithoutATrayClosingTheLastWindowEndsTheProgram)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    ORU_LIVE_REQUIRE(!xvfb.isEmpty(), "Xvfb is not installed");
    QProcess server;
    QString why;
    const std::optional<QString> displayName =
        OruTestSupport::startVirtualDisplay(server, xvfb, QStringLiteral("1024x768x24"), why);
    ASSERT_TRUE(displayName) << why.toStdString();

    TempHome home;
    QProcessEnvironment environment = programEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("DISPLAY"), *displayName);
    environment.insert(QStringLiteral("ORU_HOME"), home.root());
    // A loopback port nothing answers: the program starts, its service is away.
    environment.insert(QStringLiteral("ORU_API_BASE"), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("ORU_WEB_BASE"), QStringLiteral("http://127.0.0.1:9"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(ORU_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(30000));

    Display *display = openDisplay(*displayName);
    ASSERT_NE(display, nullptr);
    const long pid = long(program.processId());
    Window main = 0;
    OruTest::spinUntil(
        [&] {
            main = mappedWindowWhere(display, [&](Window w) { return cardinalProperty(display, w, "_NET_WM_PID") == pid; });
            return main != 0 || program.state() != QProcess::Running;
        },
        180000);
    EXPECT_NE(main, Window(0)) << "no window; standard error:\n" << program.readAllStandardError().toStdString();
    if (main) {
        const QRect where = screenRect(display, main);
        EXPECT_TRUE(QRect(0, 0, 1024, 768).contains(where)) << where.x() << "," << where.y() << " "
                                                             << where.width() << "x" << where.height();
        QImage image;
        OruTest::spinUntil(
            [&] {
                image = windowPicture(display, main, where.width(), where.height());
                return colourCount(image) > 2;
            },
            60000);
        OruTest::saveRenderArtifact(image, QStringLiteral("App"), QStringLiteral("program-main-window-on-x11"));
        askToClose(display, main);
    }
    XCloseDisplay(display);
    const bool ended = program.waitForFinished(60000);
    if (!ended) {
        program.kill();
        program.waitForFinished(10000);
    }
    EXPECT_TRUE(ended) << "the program kept running with no window and no tray";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    server.terminate();
    server.waitForFinished(10000);
}

// With a tray host, closing the window leaves the program in the tray: the
// item's activation brings the window back.
TEST(ProgramWindows, WithATrayClosingTheWindowKeepsTheProgramInTheTray)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    ORU_LIVE_REQUIRE(!xvfb.isEmpty() && !daemon.isEmpty(), "Xvfb and dbus-daemon are needed");
    QProcess server;
    QString why;
    const std::optional<QString> displayName =
        OruTestSupport::startVirtualDisplay(server, xvfb, QStringLiteral("1024x768x24"), why);
    ASSERT_TRUE(displayName) << why.toStdString();

    // A session bus of the test's own, with the tray's watcher on it.
    QProcess busDaemon;
    busDaemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    ASSERT_TRUE(busDaemon.waitForStarted(10000));
    ASSERT_TRUE(busDaemon.waitForReadyRead(10000));
    const QString address = QString::fromUtf8(busDaemon.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    const QString connectionName = QStringLiteral("oru-tray-host");
    FakeTrayWatcher watcher;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                           QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    }

    TempHome home;
    QProcessEnvironment environment = programEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("DISPLAY"), *displayName);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    environment.insert(QStringLiteral("ORU_HOME"), home.root());
    environment.insert(QStringLiteral("ORU_API_BASE"), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("ORU_WEB_BASE"), QStringLiteral("http://127.0.0.1:9"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(ORU_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(30000));

    Display *display = openDisplay(*displayName);
    ASSERT_NE(display, nullptr);
    const long pid = long(program.processId());
    const auto programWindow = [&] {
        return mappedWindowWhere(display, [&](Window w) { return cardinalProperty(display, w, "_NET_WM_PID") == pid; });
    };
    Window main = 0;
    OruTest::spinUntil(
        [&] {
            main = programWindow();
            return (main != 0 && !watcher.registered.isEmpty()) || program.state() != QProcess::Running;
        },
        180000);
    ASSERT_NE(main, Window(0)) << program.readAllStandardError().toStdString();
    ASSERT_FALSE(watcher.registered.isEmpty()) << "no tray item registered";

    askToClose(display, main);
    EXPECT_TRUE(OruTest::spinUntil([&] { return programWindow() == 0 || program.state() != QProcess::Running; },
                                   60000));
    EXPECT_EQ(program.state(), QProcess::Running) << "closing the window with a tray ended the program";

    // A click on the tray item: the window is back.
    QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
    const QDBusMessage activate =
        QDBusMessage::createMethodCall(watcher.registered.constFirst(), QStringLiteral("/StatusNotifierItem"),
                                       QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"))
        << 0 << 0;
    bus.call(activate, QDBus::NoBlock);
    EXPECT_TRUE(OruTest::spinUntil([&] { return programWindow() != 0 || program.state() != QProcess::Running; },
                                   60000));
    EXPECT_NE(programWindow(), Window(0)) << "the tray item did not bring the window back";

    XCloseDisplay(display);
    program.terminate();
    if (!program.waitForFinished(60000)) {
        program.kill();
        program.waitForFinished(10000);
    }
    QDBusConnection::disconnectFromBus(connectionName);
    busDaemon.terminate();
    busDaemon.waitForFinished(10000);
    server.terminate();
    server.waitForFinished(10000);
}

} // namespace

namespace {

// Starts the program on `homeRoot` with its service on a port that refuses
// everything, reporting its first frames on its error output, which is the
// channel read.
void startReportingFrames(QProcess &program, const QString &homeRoot)
{
    QProcessEnvironment environment = programEnvironment();
    environment.insert(QStringLiteral("ORU_HOME"), homeRoot);
    environment.insert(QStringLiteral("ORU_API_BASE"), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("ORU_WEB_BASE"), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("ORU_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    program.setProcessEnvironment(environment);
    program.setReadChannel(QProcess::StandardError);
    program.start(QStringLiteral(ORU_PROGRAM), {});
}

// Launches the program on a fresh home (its service on a port that refuses
// everything) and returns its /proc maps once its window has drawn; empty
// with the reason in `why` when it drew none.
QByteArray mappedOnceTheWindowHasDrawn(std::string &why)
{
    TempHome home;
    QProcess program;
    startReportingFrames(program, home.root());
    if (!program.waitForStarted(30000)) {
        why = "the program did not start";
        return {};
    }
    QByteArray output;
    OruTest::spinUntil(
        [&] {
            output += program.readAllStandardError();
            return output.contains("first-frame ") || program.state() != QProcess::Running;
        },
        180000);
    QByteArray mapped;
    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    if (!output.contains("first-frame "))
        why = "no first frame; standard error:\n" + output.toStdString();
    else if (!maps.open(QIODevice::ReadOnly))
        why = "the program's maps cannot be read";
    else
        mapped = maps.readAll();
    program.terminate();
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished(10000);
    }
    return mapped;
}

} // namespace

namespace {

// The libraries the program's file names (its DT_NEEDED entries), in their
// order; empty with the reason in `why` when the file cannot be read as a
// 64-bit ELF program. Every offset is checked against the file's size.
QStringList neededLibraries(const QString &path, std::string &why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = "the program cannot be read";
        return {};
    }
    const QByteArray bytes = file.readAll();
    const auto fits = [&bytes](quint64 offset, quint64 size) {
        return offset <= quint64(bytes.size()) && size <= quint64(bytes.size()) - offset;
    };
    Elf64_Ehdr header{};
    if (!fits(0, sizeof header) || std::memcmp(bytes.constData(), ELFMAG, SELFMAG) != 0
        || bytes.at(EI_CLASS) != ELFCLASS64) {
        why = "the program is no 64-bit ELF file";
        return {};
    }
    std::memcpy(&header, bytes.constData(), sizeof header);
    std::vector<Elf64_Phdr> segments;
    for (quint64 i = 0; i < header.e_phnum; ++i) {
        const quint64 at = header.e_phoff + i * sizeof(Elf64_Phdr);
        if (!fits(at, sizeof(Elf64_Phdr))) {
            why = "the program's segment table runs past its end";
            return {};
        }
        Elf64_Phdr segment{};
        std::memcpy(&segment, bytes.constData() + at, sizeof segment);
        segments.push_back(segment);
    }
    // Where an address of the loaded program lies in the file.
    const auto fileOffset = [&segments](quint64 address) -> std::optional<quint64> {
        for (const Elf64_Phdr &segment : segments) {
            if (segment.p_type == PT_LOAD && address >= segment.p_vaddr
                && address - segment.p_vaddr < segment.p_filesz)
                return segment.p_offset + (address - segment.p_vaddr);
        }
        return std::nullopt;
    };
    const auto dynamic = std::find_if(segments.begin(), segments.end(),
                                      [](const Elf64_Phdr &segment) { return segment.p_type == PT_DYNAMIC; });
    if (dynamic == segments.end() || !fits(dynamic->p_offset, dynamic->p_filesz)) {
        why = "the program has no readable dynamic section";
        return {};
    }
    std::vector<quint64> nameOffsets;
    std::optional<quint64> strings;
    for (quint64 at = dynamic->p_offset; at + sizeof(Elf64_Dyn) <= dynamic->p_offset + dynamic->p_filesz;
         at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn entry{};
        std::memcpy(&entry, bytes.constData() + at, sizeof entry);
        if (entry.d_tag == DT_NULL)
            break;
        if (entry.d_tag == DT_NEEDED)
            nameOffsets.push_back(entry.d_un.d_val);
        else if (entry.d_tag == DT_STRTAB)
            strings = fileOffset(entry.d_un.d_ptr);
    }
    if (!strings) {
        why = "the program's string table is not in its file";
        return {};
    }
    QStringList names;
    for (const quint64 offset : nameOffsets) {
        const quint64 at = *strings + offset;
        const qsizetype end = fits(at, 1) ? bytes.indexOf('\0', qsizetype(at)) : -1;
        if (end < 0) {
            why = "a library's name runs past the program's end";
            return {};
        }
        names.append(QString::fromLatin1(bytes.mid(qsizetype(at), end - qsizetype(at))));
    }
    return names;
}

} // namespace

// At start the loader looks each symbol every library needs up in the
// libraries in the order the program names them: the ones answering most
// look-ups (Qt Core, Qt Gui, the C++ and C runtimes) come first, so no
// look-up walks past a score of others to reach them. A sanitized build
// names its sanitizer runtimes before them, as the sanitizers require.
TEST(ProgramLibraries, TheLibrariesMostLookedUpInAreNamedFirst)
{
    std::string why;
    QStringList needed = neededLibraries(QStringLiteral(ORU_PROGRAM), why);
    ASSERT_FALSE(needed.isEmpty()) << why;
    needed.removeIf([](const QString &name) {
        return name.startsWith(QLatin1String("libasan.")) || name.startsWith(QLatin1String("libubsan."));
    });
    const QStringList first{QStringLiteral("libQt6Core.so.6"), QStringLiteral("libQt6Gui.so.6"),
                            QStringLiteral("libstdc++.so.6"), QStringLiteral("libc.so.6")};
    ASSERT_GE(needed.size(), first.size()) << needed.join(u' ').toStdString();
    EXPECT_EQ(needed.mid(0, first.size()), first) << "the program names: " << needed.join(u' ').toStdString();
}

// The libraries the program's libraries bring that answer the most look-ups
// after those (the D-Bus client and systemd, which look themselves up as
// well, HarfBuzz, libpng, Qt OpenGL, FreeType, Qt QML Models) are named by
// the program too, ahead of those that answer few (GLib, zlib), which stood
// before them in link order.
TEST(ProgramLibraries, TheLibrariesLibrariesMostLookedUpInComeNext)
{
    std::string why;
    const QStringList needed = neededLibraries(QStringLiteral(ORU_PROGRAM), why);
    ASSERT_FALSE(needed.isEmpty()) << why;
    const QString names = needed.join(u' ');
    const auto at = [&needed](const char *name) { return needed.indexOf(QLatin1String(name)); };
    for (const char *few : {"libglib-2.0.so.0", "libz.so.1"}) {
        const qsizetype fewAt = at(few);
        for (const char *many : {"libdbus-1.so.3", "libsystemd.so.0", "libharfbuzz.so.0", "libpng16.so.16",
                                 "libQt6OpenGL.so.6", "libfreetype.so.6", "libQt6QmlModels.so.6"}) {
            const qsizetype manyAt = at(many);
            EXPECT_GE(manyAt, 0) << many << " is not named; the program names: " << names.toStdString();
            if (fewAt >= 0) {
                EXPECT_LT(manyAt, fewAt) << many << " after " << few << ": " << names.toStdString();
            }
        }
    }
}

// The libraries the program binds on first call (cmake/OruLazyLibrary.cmake)
// and those its modules bring (oru/Platform/ProgramModule.h) are not in a
// launch that only shows the main window: none of them is mapped once the
// window has drawn. A sanitized build links the C++ libraries bound on first
// call at start (its type checks need them), so there those are not looked
// for.
// The keyring's (libsecret, with GIO) is bound on first call too, but a
// launch with a session bus reads the keyring on a worker thread (the
// account's secret, notes kept there by older versions), so whether it is
// mapped by the first frame depends on that thread: it is not looked for.
TEST(ProgramLibraries, ALaunchLoadsNoneOfTheLibrariesBoundOnFirstCall)
{
    std::string why;
    const QByteArray mapped = mappedOnceTheWindowHasDrawn(why);
    ASSERT_FALSE(mapped.isEmpty()) << why;
    std::vector<const char *> libraries{"/libavformat.so", "/libavcodec.so",  "/libswresample.so",
                                        "/libavutil.so",   "/libecal-2.0.so", "/libebook-1.2.so",
                                        "/libsonic.so",    "/libXtst.so",     "/libqrencode.so",
                                        "/libcrypto.so",
                                        "/libQt6Bluetooth.so", "/libQt6Positioning.so",
                                        "/libQt6TextToSpeech.so", "/libQt6Pdf.so", "/lib/oru/"};
#if !defined(__SANITIZE_ADDRESS__)
    libraries.insert(libraries.end(), {"/libexiv2.so", "/libpoppler-cpp.so", "/libphonenumber.so"});
#endif
    for (const char *library : libraries)
        EXPECT_FALSE(mapped.contains(library)) << library << " is loaded at launch";
}

// The window's first frame draws its texts in the brand faces: the font
// engine reads a face's file when it first draws with it, so the regular
// Geist file is mapped once the window has drawn. (When the faces were lost
// between loading them and building the services, every text fell back to
// the system font and no brand file was ever read.)
TEST(ProgramLibraries, TheFirstWindowDrawsItsTextsInTheBrandFaces)
{
    ASSERT_FALSE(KitAssets::fontFolders().isEmpty()) << "the brand font files are not installed";
    std::string why;
    const QByteArray mapped = mappedOnceTheWindowHasDrawn(why);
    ASSERT_FALSE(mapped.isEmpty()) << why;
    EXPECT_TRUE(mapped.contains("/Geist-Regular.ttf")) << "no brand face was drawn with; mapped:\n"
                                                       << mapped.toStdString();
}

// Ended from outside as a session's end or the service manager ends it, the
// program quits as the Quit command does: it exits normally and its chat
// store is closed cleanly (the journal folded in), so the next launch trusts
// the last damage check instead of reading the whole store again.
TEST(ProgramEnding, AnEndingSignalQuitsTheProgramAndLeavesItsStoreClosed)
{
    for (int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        TempHome home;
        QString storePath;
        {
            // A conversation that expired: the launch's clean-up deletes it,
            // so the run has written into the store when it is ended.
            auto opened = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false);
            ASSERT_TRUE(opened.container);
            storePath = opened.container->path();
            auto &context = opened.container->mainContext();
            auto expired = Conversation::create(QStringLiteral("expired"), QUuid::createUuid());
            expired->setExpiresAt(QDateTime::currentDateTimeUtc().addDays(-1));
            context.insert(expired);
            context.insert(Conversation::create(QStringLiteral("kept"), QUuid::createUuid()));
            context.save();
        }
        const QFileInfo journal(storePath + QStringLiteral("-wal"));
        QProcess program;
        startReportingFrames(program, home.root());
        ASSERT_TRUE(program.waitForStarted(30000));
        QByteArray output;
        OruTest::spinUntil(
            [&] {
                output += program.readAllStandardError();
                return (output.contains("first-frame ") && QFileInfo(journal.filePath()).size() > 0)
                       || program.state() != QProcess::Running;
            },
            180000);
        ASSERT_EQ(program.state(), QProcess::Running) << output.toStdString();
        ASSERT_GT(QFileInfo(journal.filePath()).size(), 0) << "the launch wrote nothing into the store";
        ::kill(pid_t(program.processId()), signalNumber);
        const bool ended = program.waitForFinished(60000);
        if (!ended) {
            program.kill();
            program.waitForFinished(10000);
        }
        output += program.readAllStandardError();
        ASSERT_TRUE(ended) << "the program kept running after its signal";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(program.exitCode(), 0);

        const QFileInfo after(journal.filePath());
        EXPECT_TRUE(!after.exists() || after.size() == 0) << after.size();
        StoreContainer::OpenOptions options;
        options.storePath = storePath;
        auto again = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false, options);
        ASSERT_TRUE(again.container);
        EXPECT_FALSE(again.container->checkedWholeForDamage());
        auto &context = again.container->mainContext();
        EXPECT_EQ(context.fetchCount(FetchDescriptor<Conversation>(Conversation::Key::title == QStringLiteral("kept"))), 1);
        EXPECT_EQ(context.fetchCount(FetchDescriptor<Conversation>(Conversation::Key::title == QStringLiteral("expired"))),
                  0);
    }
}

namespace {

// The font files among a process's mappings (its /proc maps), by path.
QSet<QByteArray> fontFilesIn(const QByteArray &maps)
{
    QSet<QByteArray> files;
    for (const QByteArray &line : maps.split('\n')) {
        const qsizetype at = line.indexOf('/');
        if (at < 0)
            continue;
        const QByteArray path = line.mid(at);
        const QByteArray lower = path.toLower();
        for (const char *kind : {".ttf", ".otf", ".ttc", ".pfb", ".pcf", ".pcf.gz", ".woff", ".woff2"}) {
            if (lower.endsWith(kind)) {
                files.insert(path);
                break;
            }
        }
    }
    return files;
}

} // namespace

// Beyond the brand faces, the window's first frame maps only the faces of the
// system font its texts are set in (regular, semibold, and the semibold
// italic of the composer's "/" button): no text falls back to another family
// for a glyph, and none asks for a system face the window does not draw
// with. Each face file mapped stays mapped, and partly resident, for as long
// as its font engine lives. The system faces allowed are the ones this
// process maps when it lays text out in those fonts, so the check follows
// the machine's font configuration.
TEST(ProgramLibraries, TheFirstWindowMapsOnlyTheFontFacesItsTextsAskFor)
{
    ASSERT_FALSE(KitAssets::fontFolders().isEmpty()) << "the brand font files are not installed";
    std::vector<std::unique_ptr<QTextLayout>> layouts; // kept so their engines stay mapped
    const struct
    {
        KitWeight weight;
        bool italic;
    } systemFaces[] = {{KitWeight::regular, false}, {KitWeight::semibold, false}, {KitWeight::semibold, true}};
    for (const auto &face : systemFaces) {
        KitFontSpec spec = kitSystemFont(14, face.weight);
        spec.italic = face.italic;
        auto layout = std::make_unique<QTextLayout>(QStringLiteral("Oru / 0123 abc"), spec.toFont());
        layout->beginLayout();
        layout->createLine();
        layout->endLayout();
        layouts.push_back(std::move(layout));
    }
    QFile ownMaps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(ownMaps.open(QIODevice::ReadOnly));
    QSet<QByteArray> systemFiles;
    for (const QByteArray &file : fontFilesIn(ownMaps.readAll())) {
        if (!file.contains("Geist"))
            systemFiles.insert(file);
    }
    ASSERT_FALSE(systemFiles.isEmpty()) << "laying text out in the system font mapped no font file";

    std::string why;
    const QByteArray mapped = mappedOnceTheWindowHasDrawn(why);
    ASSERT_FALSE(mapped.isEmpty()) << why;
    const QSet<QByteArray> files = fontFilesIn(mapped);
    EXPECT_FALSE(files.isEmpty()) << "the window drew its first frame with no font file mapped";
    QByteArray allowed;
    for (const QByteArray &file : systemFiles)
        allowed += "\n  " + file;
    for (const QByteArray &file : files) {
        const QByteArray name = file.mid(file.lastIndexOf('/') + 1);
        EXPECT_TRUE(name.contains("Geist") || systemFiles.contains(file))
            << file.toStdString() << " is mapped at the first frame; the system faces allowed:"
            << allowed.toStdString();
    }
}

} // namespace ProgramStartTests

