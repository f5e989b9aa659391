#include "oru/App/SingleInstance.h"

#include "oru/Platform/Crypto.h"
#include "oru/Platform/Log.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/socket.h>
#include <unistd.h>

namespace {

const QLoggingCategory &instanceLog()
{
    return ORU_LOG_APP("Shell");
}

constexpr int kConnectTimeoutMs = 1000;
constexpr qsizetype kMaxMessageBytes = 64;

// True when the peer runs as the same user as this program.
bool peerIsSameUser(const QLocalSocket &socket)
{
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0)
        return false;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent) : QObject(parent), m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::socketPathFor(const QString &dataFolder)
{
    // The runtime folder is the person's own; without one, the temporary
    // folder with a socket only its owner may use.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QString id = Crypto::sha256Hex(QDir::cleanPath(dataFolder).toUtf8()).left(16);
    return folder + QStringLiteral("/oru-") + id + QStringLiteral(".sock");
}

SingleInstance::Outcome SingleInstance::claim(const QByteArray &message)
{
    if (forward(message))
        return Outcome::forwarded;
    if (listen())
        return Outcome::primary;
    // Another start may have won the socket between the two tries.
    if (forward(message))
        return Outcome::forwarded;
    qCWarning(instanceLog()) << "no single-instance socket could be made; this start runs on its own";
    return Outcome::failed;
}

bool SingleInstance::forward(const QByteArray &message)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath, QIODevice::WriteOnly);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    socket.write(message + '\n');
    const bool sent = socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kConnectTimeoutMs);
    return sent;
}

bool SingleInstance::listen()
{
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
        // A socket file nobody answers on is left over from a program that
        // ended without cleaning up; a live one would have taken the message.
        if (server->serverError() == QAbstractSocket::AddressInUseError && QFile::exists(m_socketPath)) {
            QLocalSocket probe;
            probe.connectToServer(m_socketPath);
            if (probe.waitForConnected(kConnectTimeoutMs)) {
                probe.disconnectFromServer();
                delete server;
                return false;
            }
            QLocalServer::removeServer(m_socketPath);
            if (server->listen(m_socketPath)) {
                m_server = server;
                connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
                return true;
            }
        }
        qCWarning(instanceLog()) << "the single-instance socket could not listen:" << server->errorString();
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!peerIsSameUser(*socket)) {
            qCWarning(instanceLog()) << "a connection from another user to the single-instance socket was refused";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxMessageBytes) {
            qCWarning(instanceLog()) << "an overlong message on the single-instance socket was dropped";
            socket->abort();
        }
        return;
    }
    const QByteArray line = socket->readLine(kMaxMessageBytes + 1).trimmed();
    socket->disconnectFromServer();
    if (line == kOpenMessage || line == kBackgroundMessage || line == kDictateMessage)
        emit messageReceived(line);
    else
        qCInfo(instanceLog()) << "an unknown message on the single-instance socket was ignored";
}
