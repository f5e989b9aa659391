#pragma once
// Stand-ins for the world around a sandbox: an "outside" network (a
// network namespace the test makes, joined to ours by a veth pair, with a
// server on a private test address), a session bus on an abstract socket of
// our namespace, and counts of the helper processes a sandbox starts.
//
// Making a network namespace and a veth pair needs root. A test that is not
// run as root runs itself again inside a user and network namespace of its
// own (where it is root), so it runs the same way either way; as root (in
// CI) it runs directly.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include "support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace SandboxTest {

inline constexpr const char *kChildMarker = "ORU_TEST_OWN_NAMESPACES";

// Runs `program` with `arguments`; its output when it fails.
inline bool runTool(const QString &program, const QStringList &arguments, QString *said = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(30000);
    const QByteArray output = process.readAll();
    if (said)
        *said = QString::fromUtf8(output);
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// When not root: runs the current test again in a user and network
// namespace of its own and reports its result; true when it did so (the
// caller returns). Inside, brings its own loopback up.
inline bool ranInOwnNamespaces()
{
    if (::geteuid() == 0) {
        if (qEnvironmentVariableIsSet(kChildMarker))
            runTool(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                                           QStringLiteral("up")});
        return false;
    }
    if (qEnvironmentVariableIsSet(kChildMarker)) {
        ADD_FAILURE() << "the test is not root inside the namespace made for it";
        return true;
    }
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QStringLiteral("--gtest_filter=%1.%2")
                               .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildMarker), QStringLiteral("1"));
    environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--net"),
                 QStringLiteral("--"), QFile::symLinkTarget(QStringLiteral("/proc/self/exe")), filter});
    const bool finished = child.waitForFinished(600000);
    const QByteArray output = child.readAll();
    EXPECT_TRUE(finished && child.exitCode() == 0 && output.contains("[  PASSED  ] 1 test"))
        << "the test run in its own namespaces failed:\n"
        << output.toStdString();
    return true;
}

// A network namespace standing for the outside world: a veth pair joins
// it to ours; it has 10.250.a.b/30 and answers "hello from outside" on a
// TCP port. Everything is removed when it goes.
class OutsideNamespace
{
public:
    OutsideNamespace()
    {
        // One /30 per test process, so parallel runs never share addresses
        // or interface names.
        const int slot = int(::getpid() % 16000);
        const int base = (slot % 64) * 4;
        m_ours = QStringLiteral("10.250.%1.%2").arg(slot / 64).arg(base + 1);
        m_address = QStringLiteral("10.250.%1.%2").arg(slot / 64).arg(base + 2);
        m_link = QStringLiteral("oruo%1").arg(::getpid());
        m_peer = QStringLiteral("orui%1").arg(::getpid());

        m_holder.start(QStringLiteral("unshare"), {QStringLiteral("--net"), QStringLiteral("--"),
                                                    QStringLiteral("sleep"), QStringLiteral("infinity")});
        if (!m_holder.waitForStarted(10000)) {
            m_error = QStringLiteral("the namespace holder did not start");
            return;
        }
        const QString pid = QString::number(m_holder.processId());
        // unshare turns into sleep once the namespace is made.
        struct stat ours{};
        ::stat("/proc/self/ns/net", &ours);
        for (int i = 0; i < 2000; ++i) {
            struct stat theirs{};
            if (::stat(QStringLiteral("/proc/%1/ns/net").arg(pid).toLocal8Bit().constData(), &theirs) == 0
                && theirs.st_ino != ours.st_ino)
                break;
            ::usleep(1000);
        }
        const QStringList steps[] = {
            {QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("add"), m_link, QStringLiteral("type"),
             QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), m_peer, QStringLiteral("netns"),
             pid},
            {QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("add"), m_ours + QStringLiteral("/30"),
             QStringLiteral("dev"), m_link},
            {QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), m_link, QStringLiteral("up")},
            {QStringLiteral("nsenter"), QStringLiteral("--target"), pid, QStringLiteral("--net"), QStringLiteral("ip"),
             QStringLiteral("addr"), QStringLiteral("add"), m_address + QStringLiteral("/30"), QStringLiteral("dev"),
             m_peer},
            {QStringLiteral("nsenter"), QStringLiteral("--target"), pid, QStringLiteral("--net"), QStringLiteral("ip"),
             QStringLiteral("link"), QStringLiteral("set"), m_peer, QStringLiteral("up")},
            {QStringLiteral("nsenter"), QStringLiteral("--target"), pid, QStringLiteral("--net"), QStringLiteral("ip"),
             QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")},
        };
        for (const QStringList &step : steps) {
            QString said;
            if (!runTool(step.first(), step.mid(1), &said)) {
                m_error = step.join(QLatin1Char(' ')) + QStringLiteral(": ") + said;
                return;
            }
        }
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        m_listener = listenInside(pid);
        if (m_listener < 0) {
            m_error = QStringLiteral("no server in the outside namespace, errno %1").arg(errno);
            return;
        }
        m_server = std::thread([this] { serve(); });
    }

    ~OutsideNamespace()
    {
        if (m_server.joinable()) {
            const std::uint64_t one = 1;
            if (::write(m_stop, &one, sizeof one) < 0)
                ADD_FAILURE() << "the outside server could not be stopped";
            m_server.join();
        }
        if (m_listener >= 0)
            ::close(m_listener);
        if (m_stop >= 0)
            ::close(m_stop);
        runTool(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"), m_link});
        if (m_holder.state() != QProcess::NotRunning) {
            m_holder.kill();
            m_holder.waitForFinished(10000);
        }
    }

    bool ready() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    QString address() const { return m_address; }
    quint16 port() const { return m_port; }
    // Connections answered so far.
    int served() const { return m_served.load(); }

    static constexpr const char *kGreeting = "hello from outside";

private:
    // A listening socket made inside the holder's namespace (a socket keeps
    // the namespace it was made in); the thread comes back to ours.
    int listenInside(const QString &pid)
    {
        int made = -1;
        int error = 0;
        std::thread([&] {
            const int theirs = ::open(QStringLiteral("/proc/%1/ns/net").arg(pid).toLocal8Bit().constData(),
                                      O_RDONLY | O_CLOEXEC);
            if (theirs < 0 || ::setns(theirs, CLONE_NEWNET) != 0) {
                error = errno;
                if (theirs >= 0)
                    ::close(theirs);
                return;
            }
            ::close(theirs);
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = 0;
            ::inet_pton(AF_INET, m_address.toLatin1().constData(), &address.sin_addr);
            socklen_t length = sizeof address;
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
                || ::listen(fd, 16) != 0
                || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
                error = errno;
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            m_port = ntohs(address.sin_port);
            made = fd;
        }).join(); // the thread that changed its namespace ends here
        errno = error;
        return made;
    }

    void serve()
    {
        while (true) {
            pollfd entries[2] = {{m_listener, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(entries, 2, -1) < 0 && errno != EINTR)
                return;
            if (entries[1].revents)
                return;
            if (!entries[0].revents)
                continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const QByteArray greeting = QByteArray(kGreeting) + '\n';
            if (::send(client, greeting.constData(), size_t(greeting.size()), MSG_NOSIGNAL) == greeting.size())
                ++m_served;
            ::close(client);
        }
    }

    QProcess m_holder;
    QString m_ours;
    QString m_address;
    QString m_link;
    QString m_peer;
    QString m_error;
    int m_listener = -1;
    int m_stop = -1;
    quint16 m_port = 0;
    std::atomic<int> m_served{0};
    std::thread m_server;
};

// A session bus of its own on an abstract socket of our namespace.
class AbstractBus
{
public:
    AbstractBus()
    {
        m_name = QStringLiteral("oru-test-bus-%1").arg(::getpid());
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                        QStringLiteral("--address=unix:abstract=") + m_name});
        if (m_daemon.waitForStarted(10000) && m_daemon.waitForReadyRead(10000))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~AbstractBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }
    bool ready() const { return !m_address.isEmpty(); }
    QString name() const { return m_name; }
    QString address() const { return m_address; }
    // The dbus-send words that list the bus's names.
    QStringList listNames() const
    {
        return {QStringLiteral("--bus=") + m_address, QStringLiteral("--print-reply"),
                QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus.ListNames")};
    }

private:
    QProcess m_daemon;
    QString m_name;
    QString m_address;
};

// Our children whose program is `name` (as /proc/<pid>/stat shows it).
inline int childrenNamed(const QByteArray &name)
{
    int found = 0;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return -1;
    while (const dirent *entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        char path[320];
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (got <= 0)
            continue;
        const QByteArray text(buffer, got);
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        if (text.mid(open + 1, close - open - 1) == name && rest.size() > 1 && rest[1].toLongLong() == ::getpid())
            ++found;
    }
    ::closedir(proc);
    return found;
}

// Waits until no work runs on the shared workers and no network helper of
// ours runs. A shell of an earlier test may still be making a sandbox ahead
// when that test has ended; it ends that sandbox (and its helper) when it
// finds the shell gone.
inline bool noHelperLeft()
{
    return OruTest::spinUntil(
        [] { return QThreadPool::globalInstance()->activeThreadCount() == 0 && childrenNamed("slirp4netns") == 0; },
        30000);
}

} // namespace SandboxTest
