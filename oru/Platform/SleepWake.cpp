/*
 * Turns logind's D-Bus sleep signal into the Qt signals willSleep and didWake. standard() hands
 * out the installed notifier or a lazily made system one, which subscribes in its constructor and
 * then only reacts.
 */
#include "oru/Platform/SleepWake.h"
#include "oru/Platform/ServiceSlot.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcSleepWake, "ai.quoril.oru.mac.sleep-wake", QtInfoMsg)

SleepWake::SleepWake(QObject *parent) : QObject(parent) {}
SleepWake::~SleepWake()
{
    // Clears the slot only if it still holds this object, so destroying an old notifier leaves a
    // newer one installed.
    ServiceSlot<SleepWake>::uninstall(this);
}

namespace {
} // namespace

SleepWake &SleepWake::standard()
{
    // Never deleted, as the slot requires of a fallback, so references to it stay valid until
    // exit.
    return ServiceSlot<SleepWake>::get([] { return new SystemSleepWake(QDBusConnection::systemBus()); });
}

void SleepWake::install(SleepWake *sleepWake)
{
    ServiceSlot<SleepWake>::install(sleepWake);
}

SystemSleepWake::SystemSleepWake(const QDBusConnection &bus, QObject *parent) : SleepWake(parent)
{
    if (!bus.isConnected()) {
        qCInfo(lcSleepWake) << "no system bus; sleep and wake go unnoticed";
        return;
    }
    // connect() is not const, so it needs a copy; the copy refers to the same underlying
    // connection.
    QDBusConnection connection(bus);
    // On a message bus only logind's own signal counts; a peer-to-peer
    // connection has no sender names, the peer is the one speaking.
    const QString sender = connection.interface() ? QStringLiteral("org.freedesktop.login1") : QString();
    // The slot is matched by its text signature, so renaming onPrepareForSleep or changing its
    // bool parameter makes this fail at run time, not at compile time.
    m_listening = connection.connect(sender, QStringLiteral("/org/freedesktop/login1"),
                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                     QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    if (!m_listening)
        qCInfo(lcSleepWake) << "cannot watch logind; sleep and wake go unnoticed";
}

void SystemSleepWake::onPrepareForSleep(bool sleeping)
{
    qCInfo(lcSleepWake) << (sleeping ? "going to sleep" : "woke up");
    if (sleeping)
        emit willSleep();
    else
        emit didWake();
}
