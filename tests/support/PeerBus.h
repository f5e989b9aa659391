#pragma once
// A private peer-to-peer D-Bus for the tests of code that talks to a system
// service: `client` is the connection the code under test gets, `service` is
// the side that plays the service. Nothing touches the session or system bus.
#include "support/EventLoopHelpers.h"

#include <QDBusConnection>
#include <QDBusServer>
#include <QString>

#include <optional>

namespace OruTest {

struct PeerBus
{
    QDBusServer server;
    std::optional<QDBusConnection> service;
    QDBusConnection client;
    QString name;

    // `namePrefix` names the client connection (a counter makes it unique).
    // `exported`, when given, is registered on the service side at `path`
    // with its slots callable. Returns once the handshake is done and
    // descriptor passing (agreed on during it) is known.
    explicit PeerBus(const QString &namePrefix, QObject *exported = nullptr, const QString &path = {})
        : client(QStringLiteral("unconnected")), name(namePrefix + QStringLiteral("-%1").arg(++counter()))
    {
        QObject::connect(&server, &QDBusServer::newConnection,
                         [this, exported, path](const QDBusConnection &connection) {
                             service = connection;
                             if (exported)
                                 service->registerObject(path, exported, QDBusConnection::ExportAllSlots);
                         });
        client = QDBusConnection::connectToPeer(server.address(), name);
        spinUntil([this] {
            return service.has_value()
                && (client.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing);
        });
    }
    ~PeerBus() { QDBusConnection::disconnectFromPeer(name); }

    PeerBus(const PeerBus &) = delete;
    PeerBus &operator=(const PeerBus &) = delete;

private:
    static int &counter()
    {
        static int value = 0;
        return value;
    }
};

} // namespace OruTest
