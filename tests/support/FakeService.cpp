/*
 * Plays a scripted HTTP/1.1 server on the loopback address. Routes pair a method and path with
 * replies or a handler; a Server accepts sockets, and a Connection parses one request at a time,
 * takes the newest matching route and writes its reply, a stream step by step through timers.
 * Routes, recorded requests and open gates live in State, shared by the caller's thread and the
 * server's thread under one mutex, while the sockets belong to the server's thread. Gates let a
 * test hold a stream at a chosen step. The last part installs canned replies that keep their own
 * balance and message counters.
 */
#include "FakeService.h"
#include "FakeServiceFeed.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <atomic>
#include <exception>
#include <set>
#include <vector>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

using Request = FakeService::Request;
using Reply = FakeService::Reply;
using StreamScript = FakeService::StreamScript;
using PathMatch = FakeService::PathMatch;
using MultipartPart = FakeService::MultipartPart;

namespace {

// Port of an IPv4/IPv6 socket address; 0 for any other family.
quint16 portOf(const sockaddr_storage &addr)
{
    // Socket addresses hold ports in network byte order, so ntohs must run before they are
    // compared with the host-order ports Qt gives.
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(addr).sin_port);
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(addr).sin6_port);
    return 0;
}

// The descriptor of the client end of a loopback connection when that client
// lives in this process (as it does in the test suites); -1 otherwise.
int clientEndInThisProcess(quint16 clientPort, quint16 serverPort)
{
    // Walks this process's open descriptors through /proc. The System filter is needed because
    // links to sockets point at no real file and would otherwise be left out.
    const QFileInfoList fds = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System);
    for (const QFileInfo &entry : fds) {
        // Qt returns the link target as an absolute path, so the marker is looked for anywhere in
        // the text and not at its start.
        if (!entry.symLinkTarget().contains(QLatin1String("socket:")))
            continue;
        bool ok = false;
        const int fd = entry.fileName().toInt(&ok);
        if (!ok)
            continue;
        // sockaddr_storage is large enough for both address families. A descriptor with no peer,
        // such as the listening socket, fails getpeername and is passed over.
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLen = sizeof local;
        socklen_t peerLen = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLen) != 0
            || getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLen) != 0)
            continue;
        // The ports are compared from the client's side. The server's own end of the same
        // connection has them the other way round and so does not match.
        if (portOf(local) == clientPort && portOf(peer) == serverPort)
            return fd;
    }
    return -1;
}

// The longest a scripted disconnect waits for the client to read what was sent; after that the
// connection is dropped with a warning, so a client that stopped reading cannot hold up a test for
// ever.
constexpr int kPeerReadWaitMs = 5000;

// When the empty line that ends a request head has not come after this many bytes, the request is
// answered with 431 instead of being collected further.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
// Bounds a declared content-length as well as the running total of a chunked body. It is checked
// before the bytes are waited for, so an oversized body gets its 413 as soon as its size is known.
constexpr qint64 kMaxBodyBytes = 256LL * 1024 * 1024;

// Compares without regard to ASCII case, as header names require. The sizes are checked first, so
// a name never matches a longer one that begins with it.
bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && qstrnicmp(a.data(), a.size(), b.data(), b.size()) == 0;
}

// The first header of that name wins. A missing header and one with an empty value both give an
// empty array; hasHeaderNamed tells the two apart.
QByteArray findHeader(const QList<FakeService::Header> &headers, QByteArrayView name)
{
    for (const auto &h : headers) {
        if (sameName(h.first, name))
            return h.second;
    }
    return {};
}

bool hasHeaderNamed(const QList<FakeService::Header> &headers, QByteArrayView name)
{
    for (const auto &h : headers) {
        if (sameName(h.first, name))
            return true;
    }
    return false;
}

// Looks for a whole entry in a comma-separated value: "keep-alive, Upgrade" contains the token
// "upgrade", but not "keep".
bool headerHasToken(const QByteArray &value, QByteArrayView token)
{
    for (const QByteArray &part : value.split(',')) {
        if (sameName(part.trimmed(), token))
            return true;
    }
    return false;
}

// Splits `value; key=val; key2="quoted \" val"` into its leading value and parameters.
struct HeaderParams
{
    QByteArray value;
    QList<std::pair<QByteArray, QByteArray>> params;

    QByteArray param(QByteArrayView key) const
    {
        for (const auto &p : params) {
            if (sameName(p.first, key))
                return p.second;
        }
        return {};
    }
    bool hasParam(QByteArrayView key) const
    {
        for (const auto &p : params) {
            if (sameName(p.first, key))
                return true;
        }
        return false;
    }
};

// Works in two passes: the first cuts the header at semicolons outside quotes, the second splits
// each piece at its first equals sign and takes the quotes off. For form-data; name="a;b" the
// value is form-data and name is a;b.
HeaderParams parseHeaderParams(const QByteArray &header)
{
    QList<QByteArray> pieces;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < header.size(); ++i) {
        const char c = header.at(i);
        // An escaped character is copied together with its backslash, so an escaped quote does not
        // end the quoted part. The backslash itself is removed later, when the value is unquoted.
        if (quoted && c == '\\' && i + 1 < header.size()) {
            current.append(c);
            current.append(header.at(++i));
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            pieces.append(current);
            current.clear();
            continue;
        }
        current.append(c);
    }
    pieces.append(current);

    HeaderParams out;
    out.value = pieces.isEmpty() ? QByteArray() : pieces.takeFirst().trimmed();
    for (const QByteArray &piece : pieces) {
        // A piece without an equals sign is dropped, while one such as name= is kept with an empty
        // value.
        const qsizetype eq = piece.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = piece.left(eq).trimmed();
        QByteArray val = piece.mid(eq + 1).trimmed();
        // Takes off the surrounding quotes and then each escaping backslash. A backslash that is
        // the last character has nothing to escape and stays. Unquoted values are left as they
        // are.
        if (val.size() >= 2 && val.startsWith('"') && val.endsWith('"')) {
            const QByteArray inner = val.mid(1, val.size() - 2);
            val.clear();
            for (qsizetype i = 0; i < inner.size(); ++i) {
                if (inner.at(i) == '\\' && i + 1 < inner.size())
                    ++i;
                val.append(inner.at(i));
            }
        }
        out.params.append({key, val});
    }
    return out;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// Writes one field line of a server-sent event. The empty line that completes the event is added
// by the caller.
QByteArray sseLine(const QByteArray &field, const QByteArray &payload)
{
    return field + ": " + payload + "\n";
}

// dump() without an indent gives one line and writes line breaks inside strings as escapes, so the
// result fits in a single data line of an event stream. It throws when a string is not valid
// UTF-8.
QByteArray jsonBytes(const nlohmann::json &value)
{
    return QByteArray::fromStdString(value.dump());
}

// An empty method or "*" in a route or a query stands for any method.
bool methodMatches(const QString &routeMethod, const QString &method)
{
    return routeMethod.isEmpty() || routeMethod == QLatin1String("*")
        || routeMethod.compare(method, Qt::CaseInsensitive) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Shared state (guarded by one mutex; touched from the test and server threads)

namespace FakeServiceDetail {

// One registered route. addRoute fills it by position, so a field added or moved here must be
// followed there.
struct RouteEntry
{
    quint64 id = 0;
    QString method;
    PathMatch path;
    QList<Reply> replies;
    FakeService::WhenExhausted mode = FakeService::WhenExhausted::RepeatLast;
    FakeService::Handler handler;
    // Counts the requests this route has taken, and at the same time picks the next entry of
    // replies.
    int hits = 0;
};

// Held by a shared pointer in the service and the server, and weakly by the Route handles. Each
// access to the members below needs the mutex, which is not recursive.
struct State
{
    mutable QMutex mutex;
    std::vector<RouteEntry> routes;
    QList<Request> requests;
    QSet<QString> openGates;
    // Goes on counting after clearRoutes(), so a handle to a removed route can never act on a
    // later one.
    quint64 nextRouteId = 1;
    bool recording = true;

    // The caller must hold the mutex, and keep it for as long as the pointer is used: adding a
    // route may move the entries of the vector.
    RouteEntry *route(quint64 id)
    {
        for (auto &r : routes) {
            if (r.id == id)
                return &r;
        }
        return nullptr;
    }
};

class Connection;

// Lives on the server's thread and owns the listening socket and every connection.
class Server : public QObject
{
public:
    // Created without a QObject parent, since an object with a parent cannot be moved to another
    // thread as startOnThread does.
    Server(std::shared_ptr<State> state, FakeService *owner)
        : m_state(std::move(state)), m_owner(owner)
    {
    }
    // Connections must go while m_connections is still alive, because their destructor takes them
    // out of it. Left to QObject's deletion of children they would go after this class's members.
    ~Server() override { shutdown(); }

    quint16 listen(quint16 port);
    void shutdown();
    void dropAll();
    void resumeGate(const QString &name);

    // Takes the mutex itself, so it must not be called with the mutex held.
    bool gateIsOpen(const QString &name) const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->openGates.contains(name);
    }

    const std::shared_ptr<State> &state() const { return m_state; }
    FakeService *owner() const { return m_owner; }
    void forget(Connection *c) { m_connections.erase(c); }

    // Atomic because the service reads it from the caller's thread while connections come and go
    // on the server's.
    std::atomic<int> connectionCount{0};

private:
    void accept();

    std::shared_ptr<State> m_state;
    FakeService *m_owner;
    QTcpServer *m_tcp = nullptr;
    std::set<Connection *> m_connections;
    int m_nextConnectionId = 1;
};

// One accepted connection: parses requests one after the other (keep-alive,
// pipelined requests wait their turn) and plays each request's reply.
class Connection : public QObject
{
public:
    Connection(Server *server, QTcpSocket *socket, int id)
        : QObject(server), m_server(server), m_socket(socket), m_id(id)
    {
        // A new socket is a child of the QTcpServer. Taking it over here lets the connection own
        // it, so that deleting the listener does not delete the socket as well.
        m_socket->setParent(this);
        ++m_server->connectionCount;
        connect(m_socket, &QTcpSocket::readyRead, this, [this] {
            // Bytes are collected even while a reply is playing. process() then returns at once
            // and the pipelined request stays in m_in until its turn.
            m_in.append(m_socket->readAll());
            process();
        });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { kill(false); });
    }

    // More than one path leads here for the same connection: abort() makes the socket report its
    // disconnection, which calls kill() a second time. Deletion is deferred because the caller may
    // still be running inside this object.
    void scheduleDelete()
    {
        if (m_deleteScheduled)
            return;
        m_deleteScheduled = true;
        deleteLater();
    }

    ~Connection() override
    {
        // The count falls when the object is really destroyed, which is after the socket closed by
        // at least one turn of the event loop.
        --m_server->connectionCount;
        m_server->forget(this);
    }

    // Closes at once (a reset when abort is set) and schedules deletion.
    void kill(bool abort)
    {
        // Set before the abort, since that can call back into this object at once; timers that
        // fire later see it and do nothing.
        m_dead = true;
        if (abort && m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->abort();
        scheduleDelete();
    }

    // Runs `then` once the client has taken in every byte written so far, so a
    // scripted drop really lands after what came before it (a client that
    // finds the reply head and the close in one read may end the body
    // silently instead of seeing a lost connection). For a client in this
    // process the wait ends when its socket holds no unread byte; for one
    // elsewhere, when the client's system has acknowledged every byte.
    void afterPeerHasRead(std::function<void()> then)
    {
        // The clock is started once here and handed from poll to poll, so the limit covers the
        // whole wait and not a single poll.
        QElapsedTimer waited;
        waited.start();
        pollPeerRead(std::move(then), waited);
    }

    void pollPeerRead(std::function<void()> then, QElapsedTimer waited)
    {
        // A connection that is already gone has no reader to wait for. The continuation still
        // runs, and checks m_dead for itself.
        if (m_dead || m_socket->state() != QAbstractSocket::ConnectedState) {
            then();
            return;
        }
        if (peerHasReadEverything()) {
            then();
            return;
        }
        if (waited.elapsed() > kPeerReadWaitMs) {
            qWarning("fake service: the client did not read its reply within %d ms; dropping the connection anyway",
                     kPeerReadWaitMs);
            then();
            return;
        }
        // Polls again in a millisecond instead of blocking, so the event loop goes on turning; a
        // client on this same thread could otherwise never read. With this object as context, the
        // timer is dropped when the connection is deleted.
        QTimer::singleShot(1, this, [this, then = std::move(then), waited]() mutable {
            pollPeerRead(std::move(then), waited);
        });
    }

    bool peerHasReadEverything()
    {
        // Follows the bytes through three places: Qt's write buffer, the kernel's send queue, and
        // the client socket's receive queue. Bytes still in one of them mean the client has not
        // taken them in.
        m_socket->flush();
        if (m_socket->bytesToWrite() > 0)
            return false;
        const int own = int(m_socket->socketDescriptor());
        int unsent = 0;
        if (own >= 0 && ioctl(own, SIOCOUTQ, &unsent) == 0 && unsent > 0)
            return false;
        const int client = clientEndInThisProcess(m_socket->peerPort(), m_socket->localPort());
        // The client lives in another process, so its receive queue cannot be looked at and the
        // emptied send queue has to do.
        if (client < 0)
            return true;
        int unread = 0;
        if (ioctl(client, SIOCINQ, &unread) != 0)
            return true;
        return unread == 0;
    }

    // Closes after the written data has gone out.
    void closeGracefully()
    {
        // No further step may write once this is set. If data is still queued, the socket stays
        // open until it has gone out and its disconnected signal then schedules the deletion;
        // otherwise it is unconnected already and that is done here.
        m_dead = true;
        m_socket->disconnectFromHost();
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            scheduleDelete();
    }

    void resumeGate(const QString &name)
    {
        // Acts when this connection's stream stands at that very gate. The name is cleared first,
        // so opening the gate twice cannot schedule two steps for one wait.
        if (!m_dead && !m_waitingGate.isEmpty() && m_waitingGate == name) {
            m_waitingGate.clear();
            scheduleStep(0);
        }
    }

private:
    enum class Parse { Incomplete, Done, Bad };

    void process()
    {
        // One request is in play at a time. A plain reply clears m_busy before handle() returns,
        // and the loop goes on with the next pipelined request; a delayed, streamed or hanging
        // reply leaves it set and ends the loop.
        while (!m_dead && !m_busy) {
            Request request;
            int errorStatus = 400;
            const Parse result = parse(request, errorStatus);
            if (result == Parse::Incomplete)
                return;
            if (result == Parse::Bad) {
                // After a malformed request it is unknown where the next one would begin, so the
                // connection is closed once the error has been sent.
                m_closeAfter = true;
                m_busy = true;
                play(Reply::json(errorStatus, {{"error", "bad_request"}}));
                return;
            }
            m_busy = true;
            handle(std::move(request));
        }
    }

    // Reads one request from the front of m_in without changing it until the request is complete,
    // apart from leading empty lines. An incomplete request is therefore parsed again from its
    // start when more bytes arrive. errorStatus keeps the caller's 400 unless a size limit is
    // broken.
    Parse parse(Request &out, int &errorStatus)
    {
        // Some clients send an extra line break after a body, so empty lines before the request
        // line are skipped.
        while (m_in.startsWith("\r\n"))
            m_in.remove(0, 2);
        const qsizetype headEnd = m_in.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (m_in.size() > kMaxHeaderBytes) {
                errorStatus = 431;
                return Parse::Bad;
            }
            return Parse::Incomplete;
        }
        const QList<QByteArray> lines = m_in.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        // The request line must be exactly method, target and version, split at single spaces; a
        // second space between them makes an empty piece and so a bad request.
        if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty()
            || !requestLine[2].startsWith("HTTP/1.")) {
            return Parse::Bad;
        }
        QList<FakeService::Header> headers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            // Refuses a line with no colon and one that begins with it, as neither has a header
            // name.
            if (colon <= 0)
                return Parse::Bad;
            headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }

        QByteArray body;
        qsizetype consumed = headEnd + 4;
        // Chunked coding is looked at first, so a content-length sent along with it is ignored. A
        // request with neither has no body.
        if (headerHasToken(findHeader(headers, "transfer-encoding"), "chunked")) {
            qsizetype pos = consumed;
            for (;;) {
                const qsizetype lineEnd = m_in.indexOf("\r\n", pos);
                if (lineEnd < 0)
                    return incomplete(headers);
                QByteArray sizeText = m_in.mid(pos, lineEnd - pos);
                // Cuts off a chunk extension: "1a;name=x" leaves "1a", which is read as
                // hexadecimal and gives 26 bytes.
                if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0)
                    sizeText.truncate(semi);
                bool ok = false;
                const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0)
                    return Parse::Bad;
                // Checked against the size the chunk announces, before its bytes have arrived.
                if (body.size() + size > kMaxBodyBytes) {
                    errorStatus = 413;
                    return Parse::Bad;
                }
                pos = lineEnd + 2;
                if (size == 0) {
                    // Trailers, if any, up to an empty line.
                    for (;;) {
                        const qsizetype end = m_in.indexOf("\r\n", pos);
                        if (end < 0)
                            return incomplete(headers);
                        const bool emptyLine = end == pos;
                        pos = end + 2;
                        if (emptyLine)
                            break;
                    }
                    break;
                }
                // The chunk's data and the line break after it must both be there, hence the two
                // extra bytes.
                if (m_in.size() < pos + size + 2)
                    return incomplete(headers);
                if (m_in.mid(pos + size, 2) != "\r\n")
                    return Parse::Bad;
                body.append(m_in.mid(pos, size));
                pos += size + 2;
            }
            consumed = pos;
        } else if (hasHeaderNamed(headers, "content-length")) {
            bool ok = false;
            const qint64 length = findHeader(headers, "content-length").toLongLong(&ok);
            if (!ok || length < 0)
                return Parse::Bad;
            if (length > kMaxBodyBytes) {
                errorStatus = 413;
                return Parse::Bad;
            }
            // Bytes beyond the declared length belong to the next request and stay in the buffer.
            if (m_in.size() - consumed < length)
                return incomplete(headers);
            body = m_in.mid(consumed, length);
            consumed += length;
        }

        out.method = QString::fromLatin1(requestLine[0]);
        out.target = requestLine[1];
        QByteArray rawPath = out.target;
        QByteArray rawQuery;
        // A client that talks to a proxy sends the whole URL as the target. Path and query are
        // taken out still encoded, so the decoding below happens once for either form.
        if (rawPath.startsWith("http://") || rawPath.startsWith("https://")) {
            const QUrl absolute(QString::fromLatin1(rawPath));
            rawPath = absolute.path(QUrl::FullyEncoded).toLatin1();
            rawQuery = absolute.query(QUrl::FullyEncoded).toLatin1();
        } else if (const qsizetype q = rawPath.indexOf('?'); q >= 0) {
            rawQuery = rawPath.mid(q + 1);
            rawPath.truncate(q);
        }
        // Routes are compared with the decoded path, while target keeps the bytes as sent. An
        // encoded slash therefore looks like a real one to a route: "/a%2Fb" is matched as "/a/b".
        out.path = QUrl::fromPercentEncoding(rawPath);
        out.query = QUrlQuery(QString::fromUtf8(rawQuery));
        out.headers = headers;
        out.body = body;
        out.connectionId = m_id;

        const QByteArray connection = findHeader(headers, "connection");
        // HTTP/1.0 closes unless keep-alive is asked for, while later versions keep the connection
        // open unless close is asked for.
        if (requestLine[2] == "HTTP/1.0")
            m_closeAfter = !headerHasToken(connection, "keep-alive");
        else
            m_closeAfter = headerHasToken(connection, "close");

        // The request is complete: its bytes leave the buffer, and the next one may again ask for
        // a 100 Continue.
        m_in.remove(0, consumed);
        m_continueSent = false;
        return Parse::Done;
    }

    // Called when the head is there but the body is not. A client that sent "Expect: 100-continue"
    // may hold its body back until told to go on, so it is told once per request. If the body came
    // along with the head, nothing is sent.
    Parse incomplete(const QList<FakeService::Header> &headers)
    {
        if (!m_continueSent && sameName(findHeader(headers, "expect"), "100-continue")) {
            m_continueSent = true;
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            m_socket->flush();
        }
        return Parse::Incomplete;
    }

    // Finds the reply under the lock, but emits the signal and runs the handler after releasing
    // it, so that both may call the service's own methods without a deadlock.
    void handle(Request request)
    {
        const auto &state = m_server->state();
        FakeService::Handler handler;
        std::optional<Reply> scripted;
        {
            QMutexLocker lock(&state->mutex);
            // Goes from the newest route to the oldest, so a route a test adds later takes the
            // place of a canned one for the same path.
            for (auto it = state->routes.rbegin(); it != state->routes.rend(); ++it) {
                if (!methodMatches(it->method, request.method))
                    continue;
                QStringList captures;
                if (!it->path.matches(request.path, &captures))
                    continue;
                if (it->handler) {
                    handler = it->handler;
                } else {
                    if (it->replies.isEmpty())
                        continue;
                    // With FallThrough a used-up route lets an older one answer, and its hits stop
                    // rising. With RepeatLast the index is capped: two replies and a third request
                    // give min(2, 1) = 1, the second reply again.
                    if (it->hits >= it->replies.size()
                        && it->mode == FakeService::WhenExhausted::FallThrough) {
                        continue;
                    }
                    scripted = it->replies.at(qMin<qsizetype>(it->hits, it->replies.size() - 1));
                }
                ++it->hits;
                request.captures = captures;
                break;
            }
            // Recorded whether a route was found or not, and with the captures filled in, so a
            // test can also look at requests that got a 404.
            if (state->recording)
                state->requests.append(request);
        }
        // Emitted after recording, so a waiter woken by it already finds the request in the list.
        // With a server thread this runs there and reaches objects of other threads through their
        // event loops.
        emit m_server->owner()->requestReceived(request.method, request.path);

        Reply reply;
        if (handler) {
            // An exception must not escape into Qt's event loop, so a handler that throws gives a
            // 500 that carries its message.
            try {
                reply = handler(request);
            } catch (const std::exception &e) {
                reply = Reply::json(500, {{"error", "handler_failed"}, {"detail", e.what()}});
            } catch (...) {
                reply = Reply::json(500, {{"error", "handler_failed"}});
            }
        } else if (scripted) {
            reply = *scripted;
        } else {
            reply = Reply::json(404, {{"error", "not_found"},
                                      {"detail", QStringLiteral("no scripted reply for %1 %2")
                                                     .arg(request.method, request.path)
                                                     .toStdString()}});
        }

        // m_busy stays set during the delay, so a pipelined request is not answered ahead of this
        // one.
        if (reply.delayMs() > 0) {
            QTimer::singleShot(reply.delayMs(), this, [this, reply] { play(reply); });
        } else {
            play(reply);
        }
    }

    void play(const Reply &reply)
    {
        // A delayed reply may come due after the connection was killed.
        if (m_dead)
            return;
        switch (reply.kind()) {
        case Reply::Kind::Drop:
            kill(true);
            return;
        // Nothing is written and m_busy stays set, so neither this request nor a later one on the
        // connection gets an answer until one side closes it.
        case Reply::Kind::Hang:
            return;
        case Reply::Kind::Normal:
            playNormal(reply);
            return;
        case Reply::Kind::Stream:
            playStream(reply);
            return;
        }
    }

    QByteArray head(const Reply &reply) const
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status()) + ' '
            + reasonPhrase(reply.status()) + "\r\n";
        for (const auto &h : reply.headers())
            out += h.first + ": " + h.second + "\r\n";
        return out;
    }

    void playNormal(const Reply &reply)
    {
        QByteArray out = head(reply);
        // A length given by the script is sent as it is, so a reply may announce another length
        // than its body has.
        if (!hasHeaderNamed(reply.headers(), "content-length"))
            out += "content-length: " + QByteArray::number(reply.body().size()) + "\r\n";
        if (headerHasToken(findHeader(reply.headers(), "connection"), "close"))
            m_closeAfter = true;
        if (!hasHeaderNamed(reply.headers(), "connection"))
            out += m_closeAfter ? "connection: close\r\n" : "connection: keep-alive\r\n";
        out += "\r\n";
        out += reply.body();
        m_socket->write(out);
        m_socket->flush();
        if (m_closeAfter) {
            closeGracefully();
            return;
        }
        // A reply that was delayed was not started from the loop in process(), so the buffer must
        // be looked at again. The timer does it in a fresh turn of the event loop instead of
        // calling process() from inside itself.
        m_busy = false;
        QTimer::singleShot(0, this, [this] { process(); });
    }

    void playStream(const Reply &reply)
    {
        // Keeps its own copy of the script, as the steps run from timers long after the reply
        // object is gone. The connection is used up by a stream: m_busy is not cleared again, and
        // the end of the script closes it.
        m_script = reply.script();
        m_step = 0;
        m_closeAfter = true;
        QByteArray out = head(reply);
        if (!hasHeaderNamed(reply.headers(), "cache-control"))
            out += "cache-control: no-cache\r\n";
        if (m_script.chunked())
            out += "transfer-encoding: chunked\r\n";
        if (!hasHeaderNamed(reply.headers(), "connection"))
            out += "connection: close\r\n";
        out += "\r\n";
        m_socket->write(out);
        m_socket->flush();
        scheduleStep(0);
    }

    void scheduleStep(int ms)
    {
        QTimer::singleShot(ms, this, [this] { step(); });
    }

    void writeBody(const QByteArray &bytes)
    {
        // A chunk of size zero would end the chunked body, so an empty write must send nothing at
        // all.
        if (bytes.isEmpty())
            return;
        // The size goes before the data in hexadecimal: 26 bytes are announced as "1a".
        if (m_script.chunked())
            m_socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
        else
            m_socket->write(bytes);
        m_socket->flush();
    }

    // Runs one step and schedules the next through a timer, with no recursion and with the event
    // loop free between steps. A script that runs out without an explicit end closes as if it had
    // one.
    void step()
    {
        if (m_dead)
            return;
        if (m_step >= m_script.steps().size()) {
            endStream();
            return;
        }
        // A copy is taken and the position moved on first, so whatever wakes the stream later
        // continues with the following step.
        const StreamScript::Step s = m_script.steps().at(m_step++);
        switch (s.kind) {
        case StreamScript::Step::Kind::Write:
            writeBody(s.bytes);
            scheduleStep(m_script.intervalMs());
            return;
        case StreamScript::Step::Kind::Pause:
            scheduleStep(s.ms);
            return;
        // No wake-up can be lost here: openGate() marks the gate open before it posts resumeGate()
        // to this thread. The check therefore sees it open, or the posted call comes later and
        // finds m_waitingGate set.
        case StreamScript::Step::Kind::Gate:
            if (m_server->gateIsOpen(s.gate))
                scheduleStep(0);
            else
                m_waitingGate = s.gate;
            return;
        case StreamScript::Step::Kind::Disconnect:
            afterPeerHasRead([this] {
                if (m_dead)
                    return;
                // In a body that ends with the connection an orderly close would look like a
                // proper end, so that case needs the reset below to be seen as a loss.
                if (m_script.chunked()) {
                    // A close before the last chunk: the body is visibly cut short.
                    closeGracefully();
                } else {
                    kill(true);
                }
            });
            return;
        case StreamScript::Step::Kind::Hang:
            return;
        case StreamScript::Step::Kind::End:
            endStream();
            return;
        }
    }

    void endStream()
    {
        // The zero-size chunk marks a chunked body as complete; without chunks the close itself
        // marks the end.
        if (m_script.chunked())
            m_socket->write("0\r\n\r\n");
        m_socket->flush();
        closeGracefully();
    }

    Server *m_server;
    QTcpSocket *m_socket;
    int m_id;
    // Bytes received and not yet parsed, which may hold part of a request or several.
    QByteArray m_in;
    // Set from the moment a request is taken up until its reply has been written out.
    bool m_busy = false;
    bool m_dead = false;
    // Taken from the request's version and connection header; a bad request, a stream or a reply
    // that says close sets it as well.
    bool m_closeAfter = false;
    bool m_continueSent = false;
    bool m_deleteScheduled = false;
    StreamScript m_script;
    qsizetype m_step = 0;
    // The gate the stream stands at, empty when it stands at none.
    QString m_waitingGate;
};

quint16 Server::listen(quint16 port)
{
    // A second call keeps the first port and ignores the one asked for. Port 0 lets the system
    // choose, and the real number is returned; a result of 0 means that listening failed.
    if (m_tcp)
        return m_tcp->serverPort();
    // Created here and not in the constructor, so that it belongs to the thread listen() is called
    // on, after a possible move of the server.
    m_tcp = new QTcpServer(this);
    if (!m_tcp->listen(QHostAddress::LocalHost, port)) {
        delete m_tcp;
        m_tcp = nullptr;
        return 0;
    }
    connect(m_tcp, &QTcpServer::newConnection, this, [this] { accept(); });
    return m_tcp->serverPort();
}

void Server::accept()
{
    // One signal can stand for several pending connections, hence the loop.
    while (QTcpSocket *socket = m_tcp->nextPendingConnection()) {
        auto *c = new Connection(this, socket, m_nextConnectionId++);
        m_connections.insert(c);
    }
}

void Server::shutdown()
{
    // The listener goes first, so that no new connection can come in while the open ones are
    // deleted.
    if (m_tcp) {
        m_tcp->close();
        delete m_tcp;
        m_tcp = nullptr;
    }
    // Deleting a connection takes it out of m_connections, which would upset a loop over the set
    // itself, so the loop runs over a copy.
    const std::set<Connection *> open = m_connections;
    for (Connection *c : open)
        delete c;
    m_connections.clear();
}

void Server::dropAll()
{
    // Closes the sockets at once, but the connections leave the set and the count later, when
    // their deferred deletion runs.
    const std::set<Connection *> open = m_connections;
    for (Connection *c : open)
        c->kill(true);
}

void Server::resumeGate(const QString &name)
{
    const std::set<Connection *> open = m_connections;
    for (Connection *c : open)
        c->resumeGate(name);
}

} // namespace FakeServiceDetail

using FakeServiceDetail::Server;
using FakeServiceDetail::State;

// ---------------------------------------------------------------------------
// Request

QByteArray Request::header(QByteArrayView name) const
{
    return findHeader(headers, name);
}

bool Request::hasHeader(QByteArrayView name) const
{
    return hasHeaderNamed(headers, name);
}

QList<QByteArray> Request::headerValues(QByteArrayView name) const
{
    // Keeps repeated headers in the order they arrived, where header() would give just the first.
    QList<QByteArray> out;
    for (const auto &h : headers) {
        if (sameName(h.first, name))
            out.append(h.second);
    }
    return out;
}

nlohmann::json Request::json() const
{
    // Parses without exceptions: a body that is not JSON gives a discarded value, for which
    // is_object() and the other type checks are false.
    return nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
}

std::optional<QList<MultipartPart>> Request::multipart() const
{
    return FakeService::parseMultipart(header("content-type"), body);
}

// ---------------------------------------------------------------------------
// Multipart

std::optional<QList<MultipartPart>> FakeService::parseMultipart(const QByteArray &contentType,
                                                                const QByteArray &body)
{
    // Reads the body strictly and gives nothing as soon as the type, the boundary or one part is
    // malformed, so a test does not mistake a broken upload for a short one.
    const HeaderParams type = parseHeaderParams(contentType);
    if (!type.value.toLower().startsWith("multipart/"))
        return std::nullopt;
    const QByteArray boundary = type.param("boundary");
    if (boundary.isEmpty())
        return std::nullopt;
    const QByteArray delimiter = "--" + boundary;
    const QByteArray nextDelimiter = "\r\n" + delimiter;

    qsizetype pos = 0;
    // Text before the first delimiter is skipped. A delimiter counts at the very start or after a
    // line break, and pos is set past that break, on the dashes.
    if (!body.startsWith(delimiter)) {
        const qsizetype first = body.indexOf(nextDelimiter);
        if (first < 0)
            return std::nullopt;
        pos = first + 2;
    }

    QList<MultipartPart> parts;
    for (;;) {
        // At the top of each round pos stands on a delimiter. Two dashes right after it mark the
        // last one; otherwise blanks and a line break must follow.
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            return parts;
        while (pos < body.size() && (body.at(pos) == ' ' || body.at(pos) == '\t'))
            ++pos;
        if (body.mid(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;

        MultipartPart part;
        qsizetype contentStart = 0;
        // An empty line straight after the delimiter means a part without headers.
        if (body.mid(pos, 2) == "\r\n") {
            contentStart = pos + 2;
        } else {
            const qsizetype headEnd = body.indexOf("\r\n\r\n", pos);
            if (headEnd < 0)
                return std::nullopt;
            for (const QByteArray &line : body.mid(pos, headEnd - pos).split('\n')) {
                const QByteArray clean = line.endsWith('\r') ? line.chopped(1) : line;
                const qsizetype colon = clean.indexOf(':');
                if (colon <= 0)
                    return std::nullopt;
                part.headers.append({clean.left(colon).trimmed(), clean.mid(colon + 1).trimmed()});
            }
            contentStart = headEnd + 4;
        }
        // The search begins two bytes early because a part with no content may let the line break
        // that ends its headers also begin the next delimiter. The match then lies before
        // contentStart, and the body is taken as empty.
        const qsizetype end = body.indexOf(nextDelimiter, contentStart - 2);
        if (end < 0)
            return std::nullopt;
        part.body = end >= contentStart ? body.mid(contentStart, end - contentStart) : QByteArray();

        const HeaderParams disposition = parseHeaderParams(findHeader(part.headers, "content-disposition"));
        part.name = QString::fromUtf8(disposition.param("name"));
        part.filename = QString::fromUtf8(disposition.param("filename"));
        part.contentType = findHeader(part.headers, "content-type");
        parts.append(part);
        // Steps over the line break alone, so that the next round begins on the delimiter's
        // dashes.
        pos = end + 2;
    }
}

// ---------------------------------------------------------------------------
// PathMatch

PathMatch::PathMatch(const char *exactPath) : PathMatch(Kind::Exact, QString::fromUtf8(exactPath)) {}
PathMatch::PathMatch(const QString &exactPath) : PathMatch(Kind::Exact, exactPath) {}

PathMatch::PathMatch(Kind kind, const QString &text) : m_kind(kind), m_text(text)
{
    // The pattern is anchored, so it must match the whole path: "/v1/messages/([^/]+)/ack" does
    // not take a path that goes on after "ack".
    if (kind == Kind::Regex)
        m_regex = QRegularExpression(QRegularExpression::anchoredPattern(text));
}

PathMatch PathMatch::exact(const QString &path) { return PathMatch(Kind::Exact, path); }
PathMatch PathMatch::prefix(const QString &prefix) { return PathMatch(Kind::Prefix, prefix); }
PathMatch PathMatch::regex(const QString &pattern) { return PathMatch(Kind::Regex, pattern); }

// The captures are filled for a regular expression alone; an exact or prefix match leaves the
// caller's list untouched. The pointer may be null when they are not wanted.
bool PathMatch::matches(const QString &path, QStringList *captures) const
{
    switch (m_kind) {
    case Kind::Exact:
        return path == m_text;
    case Kind::Prefix:
        return path.startsWith(m_text);
    case Kind::Regex: {
        const QRegularExpressionMatch match = m_regex.match(path);
        if (!match.hasMatch())
            return false;
        if (captures) {
            captures->clear();
            // Goes by the number of groups in the pattern, so a group that took no part gives an
            // empty string and the later ones keep their places.
            for (int i = 1; i <= m_regex.captureCount(); ++i)
                captures->append(match.captured(i));
        }
        return true;
    }
    }
    return false;
}

// A prefix is shown with a trailing star and a regular expression with a leading tilde, so the
// three kinds can be told apart in a message.
QString PathMatch::describe() const
{
    switch (m_kind) {
    case Kind::Exact: return m_text;
    case Kind::Prefix: return m_text + QLatin1String("*");
    case Kind::Regex: return QLatin1String("~") + m_text;
    }
    return m_text;
}

// ---------------------------------------------------------------------------
// StreamScript

StreamScript &StreamScript::write(QByteArray bytes)
{
    Step s;
    s.kind = Step::Kind::Write;
    s.bytes = std::move(bytes);
    m_steps.append(s);
    return *this;
}

// JSON is turned into a single line first, so it always takes one data line.
StreamScript &StreamScript::event(const QByteArray &name, const nlohmann::json &payload)
{
    return event(name, jsonBytes(payload));
}

StreamScript &StreamScript::event(const QByteArray &name, const QByteArray &text)
{
    // The text is put in as given, after one data field; a line break in it would start a new line
    // of the stream. The last line break ends the event.
    return write(sseLine("event", name) + sseLine("data", text) + "\n");
}

StreamScript &StreamScript::event(const QByteArray &name, const char *text)
{
    // A plain C string could convert to JSON as well as to bytes; this overload settles it as raw
    // text, without JSON quotes.
    return event(name, QByteArray(text));
}

StreamScript &StreamScript::event(const QByteArray &name, const std::string &text)
{
    // Without this overload a std::string would convert to JSON and go out in quotes.
    return event(name, QByteArray::fromStdString(text));
}

StreamScript &StreamScript::data(const nlohmann::json &payload) { return data(jsonBytes(payload)); }
StreamScript &StreamScript::data(const QByteArray &text) { return write(sseLine("data", text) + "\n"); }
StreamScript &StreamScript::data(const char *text) { return data(QByteArray(text)); }
StreamScript &StreamScript::data(const std::string &text) { return data(QByteArray::fromStdString(text)); }
// The closing message of a streamed chat completion. It does not end the stream, so end() or the
// end of the script must still follow.
StreamScript &StreamScript::done() { return data(QByteArray("[DONE]")); }
StreamScript &StreamScript::comment(const QByteArray &text) { return write(": " + text + "\n\n"); }
StreamScript &StreamScript::raw(const QByteArray &bytes) { return write(bytes); }

StreamScript &StreamScript::pause(int ms)
{
    Step s;
    s.kind = Step::Kind::Pause;
    // A negative time counts as none.
    s.ms = qMax(0, ms);
    m_steps.append(s);
    return *this;
}

StreamScript &StreamScript::gate(const QString &name)
{
    Step s;
    s.kind = Step::Kind::Gate;
    s.gate = name;
    m_steps.append(s);
    return *this;
}

StreamScript &StreamScript::disconnect()
{
    Step s;
    s.kind = Step::Kind::Disconnect;
    m_steps.append(s);
    return *this;
}

StreamScript &StreamScript::hang()
{
    Step s;
    s.kind = Step::Kind::Hang;
    m_steps.append(s);
    return *this;
}

StreamScript &StreamScript::end()
{
    Step s;
    s.kind = Step::Kind::End;
    m_steps.append(s);
    return *this;
}

// The wait after each write for the whole script, wherever in the chain it is set. A pause adds to
// it: with interval 40, a write followed by pause(100) puts 140 ms before the next write.
StreamScript &StreamScript::interval(int ms)
{
    m_intervalMs = qMax(0, ms);
    return *this;
}

// Sends the body bare, with neither chunks nor a length, so the client learns of its end from the
// close.
StreamScript &StreamScript::closeDelimited()
{
    m_chunked = false;
    return *this;
}

// ---------------------------------------------------------------------------
// Reply

Reply::Reply(int status, QByteArray body, QByteArray contentType)
    : m_status(status), m_body(std::move(body))
{
    // An empty type leaves the header out altogether instead of sending it without a value.
    if (!contentType.isEmpty())
        m_headers.append({"content-type", contentType});
}

Reply Reply::json(int status, const nlohmann::json &body)
{
    return Reply(status, jsonBytes(body), "application/json");
}

Reply Reply::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    return Reply(status, body, contentType);
}

Reply Reply::bytes(int status, const QByteArray &body, const QByteArray &contentType)
{
    return Reply(status, body, contentType);
}

Reply Reply::empty(int status)
{
    return Reply(status, QByteArray(), QByteArray());
}

Reply Reply::stream(StreamScript script)
{
    // The status and the event-stream type are defaults; withStatus() and withHeader() can still
    // replace them before the reply is played.
    Reply r(200, QByteArray(), "text/event-stream");
    r.m_kind = Kind::Stream;
    r.m_script = std::move(script);
    return r;
}

Reply Reply::dropConnection()
{
    Reply r;
    r.m_kind = Kind::Drop;
    return r;
}

Reply Reply::hang()
{
    Reply r;
    r.m_kind = Kind::Hang;
    return r;
}

Reply &Reply::withHeader(const QByteArray &name, const QByteArray &value)
{
    // Replaces the value of an existing header, whatever its case, so setting content-type does
    // not send it twice. Repeated headers of one name cannot be made this way.
    for (auto &h : m_headers) {
        if (sameName(h.first, name)) {
            h.second = value;
            return *this;
        }
    }
    m_headers.append({name, value});
    return *this;
}

Reply &Reply::withStatus(int status)
{
    m_status = status;
    return *this;
}

Reply &Reply::after(int ms)
{
    // Delays the whole reply, its head included. To hold a stream after its head has gone out, a
    // pause or a gate is the means.
    m_delayMs = qMax(0, ms);
    return *this;
}

// ---------------------------------------------------------------------------
// Route handle

FakeService::Route::Route(std::weak_ptr<State> state, quint64 id) : m_state(std::move(state)), m_id(id) {}

FakeService::Route &FakeService::Route::then(Reply reply)
{
    // The handle holds the state weakly and finds its route by number, so using it after the
    // service is gone or its routes were cleared does nothing.
    if (auto state = m_state.lock()) {
        QMutexLocker lock(&state->mutex);
        // A route with a handler takes no scripted replies, so they are ignored there. On other
        // routes the reply goes to the end of the list and is given out in its turn.
        if (auto *r = state->route(m_id); r && !r->handler)
            r->replies.append(std::move(reply));
    }
    return *this;
}

FakeService::Route &FakeService::Route::whenExhausted(WhenExhausted mode)
{
    if (auto state = m_state.lock()) {
        QMutexLocker lock(&state->mutex);
        if (auto *r = state->route(m_id))
            r->mode = mode;
    }
    return *this;
}

int FakeService::Route::hits() const
{
    // Gives 0 for a route that no longer exists, the same as for one that was never asked.
    if (auto state = m_state.lock()) {
        QMutexLocker lock(&state->mutex);
        if (auto *r = state->route(m_id))
            return r->hits;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// FakeService

FakeService::FakeService(QObject *parent) : QObject(parent), m_state(std::make_shared<State>()) {}

FakeService::~FakeService()
{
    stop();
}

// Serves on the calling thread, so that thread's event loop must turn for requests to be answered;
// waitUntil() does this. Starting twice keeps the first server and its port.
bool FakeService::start(quint16 port)
{
    if (m_server)
        return isListening();
    m_server = new Server(m_state, this);
    m_port = m_server->listen(port);
    if (m_port == 0) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    return true;
}

bool FakeService::startOnThread(quint16 port)
{
    if (m_server)
        return isListening();
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("FakeService"));
    m_server = new Server(m_state, this);
    // Moved before it listens, so the listener and the sockets are created on the new thread and
    // belong to it.
    m_server->moveToThread(m_thread);
    m_thread->start();
    // Capturing a local by reference holds because the blocking call returns after the lambda has
    // run. It needs the new thread's event loop, so the thread is started first.
    quint16 bound = 0;
    Server *server = m_server;
    QMetaObject::invokeMethod(m_server, [server, port, &bound] { bound = server->listen(port); },
                              Qt::BlockingQueuedConnection);
    m_port = bound;
    if (m_port == 0) {
        // stop() ends the thread too, so a failed start leaves nothing running and may be tried
        // again.
        stop();
        return false;
    }
    return true;
}

// Harmless when nothing runs. Routes, recorded requests and gates stay, since they live in the
// state and not in the server.
void FakeService::stop()
{
    if (!m_server)
        return;
    Server *server = m_server;
    m_server = nullptr;
    if (m_thread) {
        // The sockets and timers must be deleted on the thread they belong to. The call blocks
        // until that is done, and only then is the thread told to quit and waited for.
        QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    } else {
        delete server;
    }
    m_port = 0;
}

bool FakeService::isListening() const
{
    return m_server && m_port != 0;
}

quint16 FakeService::port() const
{
    return m_port;
}

QUrl FakeService::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

QUrl FakeService::url(const QString &pathAndQuery) const
{
    return QUrl(baseUrl().toString() + pathAndQuery);
}

FakeService::Route FakeService::addRoute(const QString &method, const PathMatch &path, QList<Reply> replies,
                                         WhenExhausted mode, Handler handler)
{
    // Routes may be added while the server runs: the lock keeps a request from seeing a half-added
    // one.
    QMutexLocker lock(&m_state->mutex);
    FakeServiceDetail::RouteEntry entry{m_state->nextRouteId++, method, path, std::move(replies), mode,
                                        std::move(handler), 0};
    const quint64 id = entry.id;
    m_state->routes.push_back(std::move(entry));
    return Route(m_state, id);
}

FakeService::Route FakeService::on(const QString &method, const PathMatch &path, Reply reply)
{
    return addRoute(method, path, {std::move(reply)}, WhenExhausted::RepeatLast, {});
}

FakeService::Route FakeService::on(const QString &method, const PathMatch &path, QList<Reply> replies,
                                   WhenExhausted mode)
{
    return addRoute(method, path, std::move(replies), mode, {});
}

FakeService::Route FakeService::on(const QString &method, const PathMatch &path, Handler handler)
{
    // The reply list stays empty, as handle() looks at the handler first.
    return addRoute(method, path, {}, WhenExhausted::RepeatLast, std::move(handler));
}

void FakeService::clearRoutes()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->routes.clear();
}

void FakeService::setRecording(bool on)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->recording = on;
}

// The gate is marked open before waiting streams are woken, and stays open for streams that reach
// it later, until closeGate(). Opening it before a request comes therefore works as well.
void FakeService::openGate(const QString &name)
{
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->openGates.insert(name);
    }
    if (Server *server = m_server)
        QMetaObject::invokeMethod(server, [server, name] { server->resumeGate(name); });
}

void FakeService::closeGate(const QString &name)
{
    QMutexLocker lock(&m_state->mutex);
    // Stops the streams that reach the gate from now on; one that has already passed it goes on.
    m_state->openGates.remove(name);
}

void FakeService::dropAllConnections()
{
    if (Server *server = m_server) {
        // With a server thread the call waits until the sockets are closed, so it must come from
        // another thread, since a blocking call to one's own thread never returns.
        QMetaObject::invokeMethod(server, [server] { server->dropAll(); },
                                  m_thread ? Qt::BlockingQueuedConnection : Qt::DirectConnection);
    }
}

int FakeService::openConnectionCount() const
{
    // May still count a connection for a moment after it closed, since the number falls with the
    // deferred deletion. A test that expects zero should wait for it.
    return m_server ? m_server->connectionCount.load() : 0;
}

QList<Request> FakeService::requests() const
{
    // Returns a copy taken under the lock, so the caller can look through it while further
    // requests come in.
    QMutexLocker lock(&m_state->mutex);
    return m_state->requests;
}

QList<Request> FakeService::requests(const QString &method, const PathMatch &path) const
{
    QMutexLocker lock(&m_state->mutex);
    QList<Request> out;
    // Matches as routes do, so an empty method or "*" takes in any method, in order of arrival.
    for (const Request &r : m_state->requests) {
        if (methodMatches(method, r.method) && path.matches(r.path))
            out.append(r);
    }
    return out;
}

int FakeService::requestCount() const
{
    QMutexLocker lock(&m_state->mutex);
    return int(m_state->requests.size());
}

void FakeService::clearRequests()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->requests.clear();
}

// Turns the calling thread's event loop between checks, so a server on this thread can answer
// meanwhile. The condition is checked before the time limit, so one that holds already succeeds
// even with a limit of 0.
bool FakeService::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer tick;
        tick.setSingleShot(true);
        connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &FakeService::requestReceived, &loop, &QEventLoop::quit);
        // The timer also wakes the loop when no request arrives, as the condition may rest on
        // something else. The wait is held between 1 and 20 ms: with 500 ms left it is 20, with 7
        // left it is 7.
        tick.start(int(qBound<qint64>(qint64(1), deadline.remainingTime(), qint64(20))));
        loop.exec();
    }
    return true;
}

bool FakeService::waitForRequests(int n, int timeoutMs)
{
    // Counts the requests on record, earlier ones included, so clearRequests() must come first to
    // wait for new ones. With recording off the count does not rise.
    return waitUntil([this, n] { return requestCount() >= n; }, timeoutMs);
}

bool FakeService::waitForRequests(const QString &method, const PathMatch &path, int n, int timeoutMs)
{
    return waitUntil([&] { return requests(method, path).size() >= n; }, timeoutMs);
}

// ---------------------------------------------------------------------------
// The canned service

namespace {

// Shared by the handlers of one canned service through a shared pointer. It has its own mutex
// because handlers run without the service's lock.
struct DefaultScriptState
{
    QMutex mutex;
    QHash<QString, QString> answers;   // message id -> answer text
    QSet<QString> charged;             // message ids whose answer was billed
    int nextMessage = 1;
    int nextStep = 1;
    qint64 queriesUsed = 0;
    // Amounts are whole numbers of micro units. With chat answers alone at 1,500 each, 2,133 of
    // them leave 1,000,500, and the next leaves 999,000, the first balance reported as low.
    qint64 balanceMicro = 4'200'000;
};

constexpr qint64 kLowBalanceMicro = 1'000'000;
constexpr qint64 kAnswerCostMicro = 1'500;
constexpr qint64 kStepCostMicro = 800;

// The caller must hold the script's mutex, so the three values belong together.
nlohmann::json usageJson(const DefaultScriptState &s)
{
    return {{"queriesUsed", s.queriesUsed},
            {"balanceMicro", s.balanceMicro},
            {"lowBalance", s.balanceMicro < kLowBalanceMicro}};
}

// A missing key, another type or a value that is no object all give an empty string, so callers
// can read unchecked request bodies with it.
std::string stringField(const nlohmann::json &object, const char *key)
{
    if (object.is_object()) {
        const auto it = object.find(key);
        if (it != object.end() && it->is_string())
            return it->get<std::string>();
    }
    return {};
}

// The text of one message: its string content, or the last text part of a
// content made of parts.
QString messageText(const nlohmann::json &message)
{
    // The key is checked first because operator[] on a constant JSON object must not be used with
    // a key that is missing.
    if (!message.is_object() || !message.contains("content"))
        return {};
    const auto &content = message["content"];
    if (content.is_string())
        return QString::fromStdString(content.get<std::string>());
    QString text;
    if (content.is_array())
        for (const auto &part : content)
            if (stringField(part, "type") == "text")
                text = QString::fromStdString(stringField(part, "text"));
    return text;
}

// The text of the last user message of a chat or completion body.
QString lastUserRawText(const nlohmann::json &body)
{
    if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array())
        return {};
    // Each later user message overwrites the earlier one. One without content is passed over and
    // does not clear the text.
    QString text;
    for (const auto &m : body["messages"])
        if (stringField(m, "role") == "user" && m.contains("content"))
            text = messageText(m);
    return text;
}

QString lastUserText(const nlohmann::json &body)
{
    // Brings the text onto one line, for quoting it back in the canned answer.
    return lastUserRawText(body).simplified();
}

// The first line the person wrote: the app appends a folder's or a document's
// text on later lines, which is no part of what they asked the stand-in to do.
QString lastUserLine(const nlohmann::json &body)
{
    // Trimmed before the cut, so leading empty lines do not count as the first line.
    return lastUserRawText(body).trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
}

// Splits a text into pieces of a few words, keeping every character.
QStringList pieces(const QString &text, int wordsPerPiece)
{
    // Words are counted by their spaces, and the space stays with the piece before it: "a b c d"
    // in threes gives "a b c " and "d". The cut is the same each time, which the stream's cursor
    // relies on. An empty text gives no pieces.
    QStringList out;
    QString current;
    int words = 0;
    for (const QChar c : text) {
        current.append(c);
        if (c == QLatin1Char(' ') && ++words == wordsPerPiece) {
            out.append(current);
            current.clear();
            words = 0;
        }
    }
    if (!current.isEmpty())
        out.append(current);
    return out;
}


// Title and text are put in as they stand, so they must already be valid HTML.
QByteArray page(const QByteArray &title, const QByteArray &text)
{
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body><h1>"
        + title + "</h1><p>" + text + "</p></body></html>";
}

// The stand-in's one scripted errand, so errands can be tried without the
// real service: asked "Show me an errand", it runs a command that writes a
// small file in the sandbox (which the person approves), delivers the file,
// asks one question and then answers. Which step comes next is read from the
// request alone, so the script keeps no state of its own: the errand starts
// at the latest message in which the person asks for it - the first question
// of a conversation or any later one, a follow-up of a finished errand
// included - and only the tool calls made after that message count.
struct DemoErrandStep
{
    // Empty in the last step, which answers in text and ends the errand.
    std::optional<nlohmann::json> call; // {"name", "arguments"}
    QString text;
};

// The person's own words in a user message. The app adds the person's notes,
// recalled conversations and attached documents after a blank line, each
// block opening with a bracketed heading; those may quote anything, so they
// do not count as asking.
QString ownWords(const QString &text)
{
    // Cuts at the first blank line followed by an opening bracket. A blank line alone does not
    // cut, so a message of several paragraphs is kept whole.
    const qsizetype added = text.indexOf(QLatin1String("\n\n["));
    return added < 0 ? text : text.left(added);
}

// The person's own words in the last user message, on one line.
QString lastOwnWords(const nlohmann::json &body)
{
    if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array())
        return {};
    QString text;
    for (const auto &m : body["messages"])
        if (stringField(m, "role") == "user" && m.contains("content"))
            text = messageText(m);
    return ownWords(text).simplified();
}

bool asksForTheSampleErrand(const QString &text)
{
    // The phrase may stand anywhere in the message and in any case, but not in the blocks added
    // after it.
    return ownWords(text).contains(QLatin1String("show me an errand"), Qt::CaseInsensitive);
}

// Gives one name for each call that has a function, even an empty one, since demoErrandStep goes
// by the number of names.
QStringList toolCallNames(const nlohmann::json &message)
{
    QStringList names;
    if (!message.contains("tool_calls") || !message["tool_calls"].is_array())
        return names;
    for (const auto &call : message["tool_calls"])
        if (call.is_object() && call.contains("function") && call["function"].is_object())
            names.append(QString::fromStdString(stringField(call["function"], "name")));
    return names;
}

// Where the sample errand stands after the request's messages: whether it is
// under way, the tool calls it made since it was asked for, and the person's
// answer to its question.
struct DemoErrandProgress
{
    bool underWay = false;
    QStringList called;
    bool awaitingAnswer = false; // its question is out and no answer came yet
    QString answer;

    // Must be given the messages in the order of the conversation, since each changes how the next
    // is understood. System messages and ordinary tool results change nothing.
    void read(const nlohmann::json &message)
    {
        const std::string role = stringField(message, "role");
        if (role == "user")
            readPerson(messageText(message));
        else if (role == "assistant")
            readModel(toolCallNames(message));
        else if (role == "tool" && awaitingAnswer)
            // Some clients hand the answer over as the question's tool result.
            answer = messageText(message);
    }

private:
    void readPerson(const QString &text)
    {
        // While the question is open the person's next message is taken as the answer, so even one
        // containing the sample phrase does not start the errand over.
        if (underWay && awaitingAnswer) {
            // The errand runtime sends the answer as the person's own message
            // after the question's tool result, whatever the answer says.
            answer = text;
            awaitingAnswer = false;
            return;
        }
        // Asking again starts the errand afresh; anything else is a question
        // of its own that the errand has no part in.
        underWay = asksForTheSampleErrand(text);
        called.clear();
        answer.clear();
        awaitingAnswer = false;
    }

    void readModel(const QStringList &calls)
    {
        if (!underWay)
            return;
        if (calls.isEmpty()) {
            // A reply without a tool call ends the errand.
            underWay = false;
            awaitingAnswer = false;
            return;
        }
        // A turn with several calls moves the script on by as many steps. Whether an answer is
        // awaited depends on this latest turn alone.
        called += calls;
        awaitingAnswer = calls.contains(QLatin1String("ask_user"));
    }
};

// Gives the errand's next step, or nothing when none is under way and the plain answer should be
// used.
std::optional<DemoErrandStep> demoErrandStep(const nlohmann::json &body)
{
    if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array())
        return std::nullopt;
    DemoErrandProgress progress;
    for (const auto &m : body["messages"])
        progress.read(m);
    if (!progress.underWay)
        return std::nullopt;
    const auto call = [](const char *name, nlohmann::json arguments) {
        // The arguments go out as a JSON text inside the JSON, the form tool calls have in chat
        // completions.
        return nlohmann::json{{"name", name}, {"arguments", arguments.dump()}};
    };
    // The number of calls made so far is the position: none gives the shell command, one the
    // file's delivery, two the question, and three or more the closing text with the answer, cut
    // to 160 characters.
    switch (progress.called.size()) {
    case 0:
        return DemoErrandStep{call("run_shell", {{"command", "printf 'High tide 06:12\\nLow tide 12:25\\nHigh tide "
                                                             "18:40\\n' > tides.txt && cat tides.txt"}}),
                              QStringLiteral("First I will write today's tide times into a file in the sandbox.")};
    case 1:
        return DemoErrandStep{call("deliver_file", {{"path", "tides.txt"}, {"caption", "Tide times for today"}}), {}};
    case 2:
        return DemoErrandStep{call("ask_user", {{"question", "Which beach should I look at next time?"}}), {}};
    default:
        return DemoErrandStep{std::nullopt,
                              QStringLiteral("This was the stand-in service's sample errand: it ran a command "
                                             "after you allowed it, which wrote **tides.txt**, delivered the file, and "
                                             "asked you one question. You answered: \u201c%1\u201d.")
                                  .arg(progress.answer.left(160))};
    }
}

} // namespace

// Newer routes win, so a test that wants its own reply for one of these paths must add it after
// this call. The handlers hold the state below, which starts afresh each time this is called.
void FakeService::installDefaultScript()
{
    auto s = std::make_shared<DefaultScriptState>();

    on("GET", "/healthz", Reply::json(200, {{"ok", true}}));

    on("GET", "/v1/me", [s](const Request &) {
        QMutexLocker lock(&s->mutex);
        return Reply::json(200, usageJson(*s));
    });

    on("POST", "/v1/account/adopt", [s](const Request &r) {
        // A body that is not JSON gives a discarded value here, so the one check for an object
        // also covers broken input.
        const auto body = r.json();
        if (!body.is_object() || !body.contains("toVerifier") || !body["toVerifier"].is_string())
            return Reply::json(400, {{"error", "bad_request"}});
        QMutexLocker lock(&s->mutex);
        return Reply::json(200, usageJson(*s));
    });

    // The answer is made up and stored at once, but just its id is returned; the text is fetched
    // from the stream route below. The query is counted here and the cost taken there.
    on("POST", "/v1/chat", [s](const Request &r) {
        const auto body = r.json();
        if (!body.is_object())
            return Reply::json(400, {{"error", "bad_request"}});
        const QString question = lastUserText(body);
        QString answer = question.isEmpty()
            ? QStringLiteral("Hello from the local stand-in service. Answers here are canned.")
            : QStringLiteral("This is the local stand-in service, so the answer is canned. You asked: \u201c%1\u201d")
                  .arg(question.left(160));
        // "Remember …" asks the stand-in to keep a note, as the real service
        // would through a memory block, so Memory can be tried without it.
        static const QRegularExpression remember(QStringLiteral("^\\s*remember(?:\\s+that)?\\s+([^\\n]+)"),
                                                 QRegularExpression::CaseInsensitiveOption);
        // The whole message would let appended text match, so the two patterns look at the
        // person's first line alone.
        const QString ownLine = lastUserLine(body);
        if (const auto match = remember.match(ownLine); match.hasMatch()) {
            // "Remember that the tide turns at six" gives "the tide turns at six", as the optional
            // word is left out of the capture.
            const QString fact = match.captured(1).trimmed().left(2000);
            answer = QStringLiteral("I will remember that.\n<<<ORUMEMORY Remembered>>>\n%1\n<<<RUDUZEREDIZO>>>").arg(fact);
        }
        // "Suggest <title>: <text>" has the stand-in propose a note in a
        // suggestion block, which the person keeps or dismisses on its card
        // (or which is kept on its own when the settings allow it).
        static const QRegularExpression suggest(QStringLiteral("^\\s*suggest\\s+([^:\\n]{1,80}):\\s*([^\\n]+)"),
                                                QRegularExpression::CaseInsensitiveOption);
        // "Suggest Tides: low at noon" gives the title Tides and the text "low at noon". The title
        // ends at the first colon and may have up to 80 characters; without a colon the ordinary
        // answer stands.
        if (const auto match = suggest.match(ownLine); match.hasMatch()) {
            answer = QStringLiteral("Here is something worth keeping.\n<<<ORUSUGGEST %1>>>\n%2\n<<<ORUENDSUGGEST>>>")
                         .arg(match.captured(1).trimmed(), match.captured(2).trimmed().left(2000));
        }
        // Taken after the text is made, as just the shared counters and the answers need it.
        QMutexLocker lock(&s->mutex);
        const QString id = QStringLiteral("fake-msg-%1").arg(s->nextMessage++);
        s->answers.insert(id, answer);
        ++s->queriesUsed;
        return Reply::json(200, {{"messageId", id.toStdString()}, {"tier", "standard"}, {"searched", false}});
    });

    on("GET", PathMatch::regex(QStringLiteral("/v1/messages/([^/]+)/stream")), [s](const Request &r) {
        const QString id = r.captures.value(0);
        QMutexLocker lock(&s->mutex);
        // An id this script never gave out gets a 410, which tells the client that there is
        // nothing to resume.
        if (!s->answers.contains(id))
            return Reply::json(410, {{"error", "not_found"}});
        const QString answer = s->answers.value(id);
        // A client that reconnects asks for the same id again, and the set makes sure the answer
        // is paid for once.
        if (!s->charged.contains(id)) {
            s->charged.insert(id);
            s->balanceMicro -= kAnswerCostMicro;
        }
        // The index of the first piece the client still lacks. With three pieces, cursor 2 sends
        // the last one alone. A missing or unreadable cursor counts as 0, and one past the end
        // sends no piece.
        const qint64 cursor = qMax<qint64>(0, r.query.queryItemValue(QStringLiteral("cursor")).toLongLong());

        StreamScript script;
        script.interval(40).event("status", {{"text", "Writing the answer"}});
        const QStringList parts = pieces(answer, 3);
        for (qsizetype i = cursor; i < parts.size(); ++i)
            script.event("delta", {{"i", i}, {"text", parts[i].toStdString()}});
        // Carries the whole text, not just the pieces after the cursor, so a resumed stream ends
        // with the full answer as well.
        script.event("complete", {{"costMicro", kAnswerCostMicro},
                                  {"balanceMicro", s->balanceMicro},
                                  {"lowBalance", s->balanceMicro < kLowBalanceMicro},
                                  {"content", answer.toStdString()},
                                  {"sources", nlohmann::json::array()},
                                  {"verified", false},
                                  {"tier", "standard"}});
        script.end();
        return Reply::stream(script);
    });

    // The id is not checked: an acknowledgement is accepted for any message and changes nothing.
    on("POST", PathMatch::regex(QStringLiteral("/v1/messages/([^/]+)/ack")), Reply::json(200, {{"ok", true}}));
    on("POST", "/v1/messages/ack-batch", Reply::json(200, {{"ok", true}}));
    on("POST", "/v1/feedback", Reply::json(200, {{"ok", true}}));
    on("POST", "/v1/report", Reply::json(200, {{"ok", true}}));
    on("GET", PathMatch::regex(QStringLiteral("/v1/transcriptions/[^/]+")), Reply::json(404, {{"error", "not_found"}}));

    // Each accepted request is one step and is charged, whether it streams or not, since a step
    // has no id by which a repeat could be known.
    on("POST", "/v1/chat/completions", [s](const Request &r) {
        const auto body = r.json();
        if (!body.is_object())
            return Reply::json(400, {{"error", {{"message", "the body is not a JSON object"}, {"type", "bad_request"}}}});
        // A question asked in a conversation arrives here as an agent turn;
        // the stand-in answers it plainly, as it does the ordinary chat, and
        // asks for tools only in its one sample errand.
        const std::optional<DemoErrandStep> demo = demoErrandStep(body);
        const QString asked = lastOwnWords(body);
        const QString text = demo ? demo->text : asked.isEmpty()
            ? QStringLiteral("This is the local stand-in service. It cannot carry out errands, so this step ends here.")
            : QStringLiteral("This is the local stand-in service, so the answer is canned and it carries out no "
                             "errands. You asked: \u201c%1\u201d")
                  .arg(asked.left(160));
        QMutexLocker lock(&s->mutex);
        const std::string id = QStringLiteral("fake-step-%1").arg(s->nextStep++).toStdString();
        s->balanceMicro -= kStepCostMicro;
        const nlohmann::json oru = {{"cost_micro", kStepCostMicro},
                                    {"balance_micro", s->balanceMicro},
                                    {"low_balance", s->balanceMicro < kLowBalanceMicro}};
        // Anything but the JSON value true means a reply in one piece.
        const bool streamed = body.contains("stream") && body["stream"].is_boolean() && body["stream"].get<bool>();
        nlohmann::json toolCalls;
        // Stays null when there is nothing to call; that also decides the finish reason and
        // whether the field is sent at all.
        if (demo && demo->call)
            toolCalls = nlohmann::json::array({{{"index", 0},
                                                {"id", id + "-call"},
                                                {"type", "function"},
                                                {"function", *demo->call}}});
        const char *finish = toolCalls.is_null() ? "stop" : "tool_calls";
        if (!streamed) {
            nlohmann::json message = {{"role", "assistant"}, {"content", text.toStdString()}};
            if (!toolCalls.is_null())
                message["tool_calls"] = toolCalls;
            return Reply::json(200, {{"id", id},
                                     {"object", "chat.completion"},
                                     {"choices", {{{"index", 0}, {"message", message}, {"finish_reason", finish}}}},
                                     {"oru", oru}});
        }
        StreamScript script;
        script.interval(40);
        bool first = true;
        // The role goes with the first piece alone. A step without text gives no pieces, so its
        // stream begins with the tool call.
        for (const QString &piece : pieces(text, 4)) {
            nlohmann::json delta = {{"content", piece.toStdString()}};
            if (first)
                delta["role"] = "assistant";
            first = false;
            script.data({{"id", id}, {"object", "chat.completion.chunk"},
                         {"choices", {{{"index", 0}, {"delta", delta}}}}});
        }
        if (!toolCalls.is_null())
            script.data({{"id", id}, {"object", "chat.completion.chunk"},
                         {"choices", {{{"index", 0}, {"delta", {{"tool_calls", toolCalls}}}}}}});
        // The last chunk has an empty delta and brings the finish reason and the cost, after which
        // come the closing message and the end of the stream.
        script.data({{"id", id}, {"object", "chat.completion.chunk"},
                     {"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", finish}}}},
                     {"oru", oru}});
        script.done().end();
        return Reply::stream(script);
    });

    on("POST", "/v1/voice/transcribe", [](const Request &r) {
        // Checks that the upload is well-formed multipart, but not which parts it holds; the
        // transcript is the same for any recording.
        if (!r.multipart())
            return Reply::json(400, {{"error", "bad_request"}});
        return Reply::json(200, {{"text", "This recording was transcribed by the local stand-in service."},
                                 {"language", "en"}});
    });

    on("POST", "/v1/voice/speak", [](const Request &r) {
        const auto body = r.json();
        if (!body.is_object() || !body.contains("text") || !body["text"].is_string())
            return Reply::json(400, {{"error", "bad_request"}});
        return Reply::bytes(200, FakeService::silentMp3(), "audio/mpeg");
    });

    on("GET", "/privacy.html",
       Reply::text(200, page("Privacy", "This is the local stand-in service; nothing you send here leaves this computer."),
                   "text/html; charset=utf-8"));
    on("GET", "/topup.html",
       Reply::text(200, page("Top up", "The local stand-in service has no payments."), "text/html; charset=utf-8"));
    // Comes last, so where one of its routes matches the same request as a route above, that one
    // is taken first.
    FakeServiceFeed::install(*this);
}

// Builds one frame of 417 bytes, four set at the front and the rest zero, and repeats it: 2 frames
// give 834 bytes. With 0 the result is empty.
QByteArray FakeService::silentMp3(int frames)
{
    QByteArray frame(417, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(0x90);
    frame[3] = char(0xC4);
    return frame.repeated(frames);
}
