#pragma once
// A message bus daemon of the test's own, for code that talks to other
// programs over a bus (a notification daemon, a tray's watcher): the test
// plays those programs on it, and nothing reaches the person's session bus.
// Its connections are closed and the daemon ended with it.
#include "EndsWithTest.h"
#include "support/EventLoopHelpers.h"

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace OruTest {

class PrivateBus
{
public:
    PrivateBus() = default;
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // False when no daemon could be started (or it named no address).
    bool start()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return false;
        endWithThisProgram(m_process);
        m_process.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                 QStringLiteral("--print-address=1")});
        if (!m_process.waitForStarted(10000))
            return false;
        if (!OruTest::spinUntil([this] { return m_process.canReadLine(); }))
            return false;
        address = QString::fromUtf8(m_process.readLine()).trimmed();
        return !address.isEmpty();
    }
    ~PrivateBus()
    {
        for (const QString &name : names)
            QDBusConnection::disconnectFromBus(name);
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
    }
    // A connection to the bus under `name` (the same one again for the same
    // name while it is open).
    QDBusConnection connect(const QString &name)
    {
        if (!names.contains(name))
            names << name;
        return QDBusConnection::connectToBus(address, name);
    }

    QString address;
    QStringList names;

private:
    QProcess m_process;
};

} // namespace OruTest
