#pragma once
// A private desktop for the live screen tests and the read benchmark: an X
// server of its own (Xvfb), a session bus of its own with the accessibility
// bus launcher on it, and our Qt Quick test window published on that bus.
// Nothing of the person's own session is touched. Each piece is started with
// an argument list and stopped by the process object that started it.
#include "BusId.h"
#include "oru/Screen/Live/AtspiBus.h"
#include "tests/support/EndsWithTest.h"
#include "tests/support/VirtualDisplay.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

namespace OruScreenTest {

// Turns the event loop until `done` or `limitMs` passed; true when done.
inline bool waitFor(const std::function<bool()> &done, int limitMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

class LiveDesktop
{
public:
    LiveDesktop() = default;
    ~LiveDesktop() { stop(); }
    LiveDesktop(const LiveDesktop &) = delete;
    LiveDesktop &operator=(const LiveDesktop &) = delete;

    // Starts the X server, the session bus and the accessibility bus. On
    // failure `why` says what is missing and everything started is stopped.
    bool start(QString &why)
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
        if (xvfb.isEmpty() || daemon.isEmpty() || !QFile::exists(launcher)) {
            why = QStringLiteral("Xvfb, dbus-daemon or at-spi-bus-launcher is not installed");
            return false;
        }
        // The accessibility bus launcher puts its bus's socket in the runtime
        // folder under a name made of the display's number, and takes over a
        // socket already there; a runtime folder of this desktop's own keeps
        // another session's accessibility bus (the suite's, or a desktop
        // started earlier on the same display number) from ever being the
        // one this desktop's window and reader meet.
        m_runtime = std::make_unique<QTemporaryDir>();
        if (!m_runtime->isValid()
            || !QFile::setPermissions(m_runtime->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                             | QFileDevice::ExeOwner)) {
            why = QStringLiteral("no private runtime folder for the desktop");
            return false;
        }
        if (!startDisplay(xvfb, why) || !startSessionBus(daemon, why) || !startAccessibilityBus(launcher, why)) {
            stop();
            return false;
        }
        return true;
    }

    // Starts the test window with `arguments` and waits until it is on the
    // accessibility bus; its pid, or 0 with `why` set.
    qint64 launch(const QString &program, const QStringList &arguments, QString &why)
    {
        m_app = std::make_unique<QProcess>();
        m_appOutput.clear();
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QUICK_CONTROLS_STYLE"), QStringLiteral("Fusion"));
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        // The X keyboard library that Qt's X11 start-up calls copies names
        // with strndup from buffers that are not NUL-terminated, which the
        // sanitizer's strict string checks report as an overflow in a
        // library we do not own; the test window runs without that check.
        const QString sanitizer = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   (sanitizer.isEmpty() ? QString() : sanitizer + QLatin1Char(':'))
                       + QStringLiteral("strict_string_checks=0"));
        m_app->setProcessEnvironment(env);
        m_app->setProcessChannelMode(QProcess::SeparateChannels);
        OruTest::endWithThisProgram(*m_app);
        m_app->start(program, arguments);
        if (!m_app->waitForStarted(10000)) {
            why = QStringLiteral("the test window did not start: ") + m_app->errorString();
            return 0;
        }
        const bool ready = waitFor([this] {
            m_appOutput += m_app->readAllStandardOutput();
            return m_appOutput.contains("ready") || m_app->state() != QProcess::Running;
        });
        if (!ready || m_app->state() != QProcess::Running) {
            why = QStringLiteral("the test window did not show: ") + QString::fromUtf8(m_app->readAllStandardError());
            return 0;
        }
        const qint64 pid = m_app->processId();
        // Generous: with several live desktops starting at once on a busy
        // machine, the bus's registry has taken over 20 s to list the window.
        if (!waitFor([&] {
                m_appOutput += m_app->readAllStandardOutput();
                return m_bus && m_bus->applicationOf(qint32(pid)).has_value();
            }, 60000)) {
            m_appOutput += m_app->readAllStandardOutput();
            // What the window said about its accessibility bridge is the
            // only clue to why it never registered.
            why = QStringLiteral("the test window never appeared on the accessibility bus (%1); it said: ")
                      .arg(whereTheWindowIs(qint32(pid)))
                  + QString::fromUtf8(m_app->readAllStandardError().right(2000));
            return 0;
        }
        return pid;
    }

    const std::shared_ptr<AtspiBus> &bus() const { return m_bus; }
    QString sessionAddress() const { return m_sessionAddress; }
    QString display() const { return m_display; }

    void stop()
    {
        m_bus.reset();
        if (!m_sessionName.isEmpty()) {
            QDBusConnection::disconnectFromBus(m_sessionName);
            m_sessionName.clear();
        }
        for (auto *process : {m_app.get(), m_launcher.get(), m_daemon.get(), m_xvfb.get()})
            if (process && process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(3000)) {
                    process->kill();
                    process->waitForFinished(3000);
                }
            }
        m_app.reset();
        m_launcher.reset();
        m_daemon.reset();
        m_xvfb.reset();
        m_runtime.reset();
    }

private:
    // Whether the window reached the accessibility bus at all and what the
    // registry lists instead: a window that joined the bus but was never
    // taken in by the registry fails differently from one that never joined.
    QString whereTheWindowIs(qint32 pid) const
    {
        if (!m_bus)
            return QStringLiteral("no accessibility bus");
        if (!m_bus->isConnected())
            return QStringLiteral("the reader lost its connection to the accessibility bus");
        // The window's own connections to a bus.
        const auto windowConnectionsOn = [pid](const QDBusConnection &bus) {
            int count = 0;
            for (const QString &name : bus.interface()->registeredServiceNames().value())
                if (name.startsWith(QLatin1Char(':')) && bus.interface()->servicePid(name).value() == uint(pid))
                    ++count;
            return count;
        };
        const int windowConnections = windowConnectionsOn(m_bus->connection());
        QStringList listed;
        for (const auto &[ref, owner] : m_bus->applications())
            listed << QString::number(owner);
        // Whether the window reached its session bus, which bus the launcher
        // names now, and whether the window still runs; the window's own
        // lines say which buses it reached and what its display holds.
        const QDBusConnection session(m_sessionName);
        const int sessionConnections = windowConnectionsOn(session);
        const QDBusMessage address = session.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
            QDBus::Block, 5000);
        const QString launcherAddress = address.type() == QDBusMessage::ReplyMessage && !address.arguments().isEmpty()
                                            ? address.arguments().constFirst().toString()
                                            : QStringLiteral("no answer (") + address.errorName() + QLatin1Char(')');
        QString windowSaid;
        for (const QByteArray &line : m_appOutput.split('\n'))
            if (line.startsWith("atspi-bus-on-display:") || line.startsWith("accessibility bus"))
                windowSaid += (windowSaid.isEmpty() ? QString() : QStringLiteral(" / ")) + QString::fromUtf8(line);
        // Joined rather than filled in with arg(): bus addresses escape
        // their bytes with '%', which arg() would read as its own markers.
        QString windowState = QStringLiteral("was never started");
        if (m_app && m_app->state() == QProcess::Running)
            windowState = QStringLiteral("runs");
        else if (m_app && m_app->exitStatus() == QProcess::CrashExit)
            windowState = QStringLiteral("crashed");
        else if (m_app)
            windowState = QStringLiteral("ended with %1").arg(m_app->exitCode());
        return QStringLiteral("connections of the window's process on the bus: ") + QString::number(windowConnections)
               + QStringLiteral("; the registry lists the processes [") + listed.join(QStringLiteral(", "))
               + QStringLiteral("]; on the session bus: ") + QString::number(sessionConnections)
               + QStringLiteral(" (id ") + QString::fromUtf8(busId(session)) + QStringLiteral("); the launcher's bus: ")
               + launcherAddress + QStringLiteral(" (the reader's is id ")
               + QString::fromUtf8(busId(m_bus->connection())) + QStringLiteral("); the window ") + windowState
               + QStringLiteral(" and said \"") + windowSaid + QStringLiteral("\"");
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_sessionAddress);
        env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        if (m_runtime)
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime->path());
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    bool startDisplay(const QString &xvfb, QString &why)
    {
        m_xvfb = std::make_unique<QProcess>();
        const std::optional<QString> display = OruTestSupport::startVirtualDisplay(*m_xvfb, xvfb, QStringLiteral("1600x1200x24"), why);
        if (!display)
            return false;
        m_display = *display;
        return true;
    }

    bool startSessionBus(const QString &daemon, QString &why)
    {
        m_daemon = std::make_unique<QProcess>();
        // What the bus starts on demand (a desktop portal, or a launcher of
        // the accessibility bus if the one started here were gone) gets this
        // desktop's display and runtime folder, never the suite's, where it
        // could meet or take over the suite's own buses.
        QProcessEnvironment env = environment();
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_daemon->setProcessEnvironment(env);
        OruTest::endWithThisProgram(*m_daemon);
        m_daemon->start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                 QStringLiteral("--print-address=1")});
        QByteArray address;
        if (!m_daemon->waitForStarted(5000)
            || !waitFor([&] {
                   address += m_daemon->readAllStandardOutput();
                   return address.contains('\n') || m_daemon->state() != QProcess::Running;
               }, 10000)
            || !address.contains('\n')) {
            why = QStringLiteral("a private session bus did not start");
            return false;
        }
        m_sessionAddress = QString::fromUtf8(address.left(address.indexOf('\n')).trimmed());
        m_sessionName = QStringLiteral("oru-screen-test-session");
        QDBusConnection session = QDBusConnection::connectToBus(m_sessionAddress, m_sessionName);
        if (!session.isConnected()) {
            why = QStringLiteral("could not reach the private session bus");
            return false;
        }
        return true;
    }

    bool startAccessibilityBus(const QString &launcher, QString &why)
    {
        m_launcher = std::make_unique<QProcess>();
        m_launcher->setProcessEnvironment(environment());
        OruTest::endWithThisProgram(*m_launcher);
        m_launcher->start(launcher, {QStringLiteral("--launch-immediately")});
        if (!m_launcher->waitForStarted(5000)) {
            why = QStringLiteral("the accessibility bus launcher did not start");
            return false;
        }
        const QDBusConnection session(m_sessionName);
        waitFor([&] {
            m_bus = AtspiBus::connectLive(session);
            return m_bus != nullptr || m_launcher->state() != QProcess::Running;
        }, 15000);
        if (!m_bus) {
            why = QStringLiteral("the accessibility bus did not come up");
            return false;
        }
        // Qt's bridge asks the registry once to take the window in and, when
        // that one question goes unanswered (the registry is still starting on
        // a busy machine), stays off the bus without a word. So the window is
        // started only once the registry answers.
        const QDBusMessage listApps = AtspiBus::method(
            {QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")},
            QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
        if (!waitFor([&] { return m_bus->call(listApps).ok(); }, 60000)) {
            why = QStringLiteral("the accessibility registry never answered");
            return false;
        }
        return true;
    }

    std::unique_ptr<QProcess> m_xvfb;
    std::unique_ptr<QProcess> m_daemon;
    std::unique_ptr<QProcess> m_launcher;
    std::unique_ptr<QProcess> m_app;
    std::shared_ptr<AtspiBus> m_bus;
    QString m_display;
    QString m_sessionAddress;
    QString m_sessionName;
    std::unique_ptr<QTemporaryDir> m_runtime;
    QByteArray m_appOutput;
};

} // namespace OruScreenTest
