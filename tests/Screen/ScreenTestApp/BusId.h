#pragma once
// The id a message bus gives itself: which bus a connection reached. (It is
// not the "guid" in the bus's address, which the daemon makes apart.)
#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>

namespace OruScreenTest {

inline QByteArray busId(const QDBusConnection &connection)
{
    const QDBusMessage reply = connection.call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
        QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
               ? reply.arguments().constFirst().toString().toUtf8()
               : QByteArray("unknown");
}

} // namespace OruScreenTest
