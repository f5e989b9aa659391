// A scriptable stand-in for the cloud service, served over HTTP/1.1 on loopback.
//
// Tests script replies per route (method + path), read back every request the
// client made, and stream server-sent events or "data:" lines step by step with
// pacing, silences, gates and dropped connections. The server runs either on the
// thread that starts it (the default: the test must spin its event loop, which
// QNetworkAccessManager needs anyway) or on a thread of its own (startOnThread),
// so client code that blocks still gets answers. Every scripting and inspection
// call is thread-safe.
//
//   FakeService fake;
//   ASSERT_TRUE(fake.start());
//   fake.on("GET", "/v1/me", FakeService::Reply::json(200, {{"queriesUsed", 1}}));
//   fake.on("GET", FakeService::PathMatch::regex("/v1/messages/([^/]+)/stream"),
//           FakeService::Reply::stream(FakeService::StreamScript()
//               .event("status", {{"text", "Thinking"}})
//               .event("delta", {{"i", 0}, {"text", "Hi"}})
//               .gate("finish")
//               .event("complete", {{"costMicro", 10}})
//               .end()));
//   ... client calls fake.baseUrl() ...
//   ASSERT_TRUE(fake.waitForRequests(1));
//   fake.openGate("finish");
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QThread;

namespace FakeServiceDetail {
struct State;
class Server;
}

class FakeService : public QObject
{
    Q_OBJECT

public:
    using Header = std::pair<QByteArray, QByteArray>;

    // One part of a multipart/form-data body.
    struct MultipartPart
    {
        QString name;             // Content-Disposition name
        QString filename;         // Content-Disposition filename (empty when absent)
        QByteArray contentType;   // the part's Content-Type (empty when absent)
        QList<Header> headers;    // every header of the part, as sent
        QByteArray body;
        bool operator==(const MultipartPart &) const = default;
    };

    // Silent MPEG-1 layer III audio (128 kbit/s, 44.1 kHz) of `frames`
    // frames of 1152 samples each with an empty payload; the default 20 is
    // what the speech endpoint answers with (about half a second).
    static QByteArray silentMp3(int frames = 20);

    // Parses a multipart/form-data body. The boundary comes from the request's
    // content-type header value. Returns nothing when the content type has no
    // boundary or the body is not well formed (no opening or closing delimiter,
    // a part without its header block).
    static std::optional<QList<MultipartPart>> parseMultipart(const QByteArray &contentType,
                                                              const QByteArray &body);

    // One request as the client sent it.
    struct Request
    {
        QString method;           // as sent, e.g. "POST"
        QString path;             // percent-decoded path, without the query
        QByteArray target;        // the request target exactly as sent (path and query)
        QUrlQuery query;
        QList<Header> headers;    // in order, names as sent
        QByteArray body;          // decoded (chunked bodies are joined)
        QStringList captures;     // capture groups of a regex route (empty otherwise)
        int connectionId = 0;     // connections are numbered from 1 in accept order

        // Case-insensitive header lookup; the first value, or empty when absent.
        QByteArray header(QByteArrayView name) const;
        bool hasHeader(QByteArrayView name) const;
        QList<QByteArray> headerValues(QByteArrayView name) const;
        // The body parsed as JSON; a discarded value (is_discarded()) when it does not parse.
        nlohmann::json json() const;
        // The body parsed as multipart/form-data using this request's content-type.
        std::optional<QList<MultipartPart>> multipart() const;
    };

    // How a request's path is matched. A plain string converts to an exact match.
    // Regex matches are anchored to the whole path; their capture groups reach the
    // handler in Request::captures.
    class PathMatch
    {
    public:
        PathMatch(const char *exactPath);
        PathMatch(const QString &exactPath);
        static PathMatch exact(const QString &path);
        static PathMatch prefix(const QString &prefix);
        static PathMatch regex(const QString &pattern);

        bool matches(const QString &path, QStringList *captures = nullptr) const;
        QString describe() const;

    private:
        enum class Kind { Exact, Prefix, Regex };
        PathMatch(Kind kind, const QString &text);
        Kind m_kind = Kind::Exact;
        QString m_text;
        QRegularExpression m_regex;
    };

    // The steps of a streamed body, written one at a time. Each write step goes
    // out as soon as it is reached; the next step follows after interval()
    // (0 by default: the next turn of the server's event loop). Pacing uses timers
    // of the server's thread and never blocks. A script that runs out of steps
    // ends cleanly.
    class StreamScript
    {
    public:
        // "event: <name>\n" then "data: <payload>\n\n". Text (QByteArray, const char *,
        // std::string) is written verbatim, a JSON value compactly (pass a QString
        // as toUtf8()).
        StreamScript &event(const QByteArray &name, const nlohmann::json &payload);
        StreamScript &event(const QByteArray &name, const QByteArray &text);
        StreamScript &event(const QByteArray &name, const char *text);
        StreamScript &event(const QByteArray &name, const std::string &text);
        // "data: <payload>\n\n"
        StreamScript &data(const nlohmann::json &payload);
        StreamScript &data(const QByteArray &text);
        StreamScript &data(const char *text);
        StreamScript &data(const std::string &text);
        // "data: [DONE]\n\n"
        StreamScript &done();
        // ": <text>\n\n", a comment line that keeps a stream alive.
        StreamScript &comment(const QByteArray &text = "keep-alive");
        // Bytes exactly as given: malformed or partial lines.
        StreamScript &raw(const QByteArray &bytes);
        // A silence of ms milliseconds before the next step.
        StreamScript &pause(int ms);
        // Waits until FakeService::openGate(name) is called (at once if it already was).
        StreamScript &gate(const QString &name);
        // Drops the connection here, without ending the body: the client sees a
        // network error after the data written so far.
        StreamScript &disconnect();
        // Stays open and silent until the service stops or drops its connections.
        StreamScript &hang();
        // Ends the body cleanly and closes the connection.
        StreamScript &end();
        // The gap between consecutive steps, in milliseconds.
        StreamScript &interval(int ms);
        // Writes the body without chunked framing, delimited only by the close of the
        // connection (then a disconnect() is a reset and cannot be told apart
        // reliably from an end by every client).
        StreamScript &closeDelimited();

        struct Step
        {
            enum class Kind { Write, Pause, Gate, Disconnect, Hang, End };
            Kind kind = Kind::Write;
            QByteArray bytes;
            int ms = 0;
            QString gate;
        };
        const QList<Step> &steps() const { return m_steps; }
        int intervalMs() const { return m_intervalMs; }
        bool chunked() const { return m_chunked; }

    private:
        StreamScript &write(QByteArray bytes);
        QList<Step> m_steps;
        int m_intervalMs = 0;
        bool m_chunked = true;
    };

    // What the service does with one request.
    class Reply
    {
    public:
        enum class Kind {
            Normal,   // status line, headers, Content-Length body
            Stream,   // status line, headers, then the stream script
            Drop,     // close the connection without any reply
            Hang      // never answer; the connection stays open
        };

        Reply() = default;
        Reply(int status, QByteArray body, QByteArray contentType = "application/json");

        static Reply json(int status, const nlohmann::json &body);
        static Reply text(int status, const QByteArray &body,
                          const QByteArray &contentType = "text/plain; charset=utf-8");
        static Reply bytes(int status, const QByteArray &body, const QByteArray &contentType);
        static Reply empty(int status);
        // Status 200 "text/event-stream" (change status() if a test needs another).
        static Reply stream(StreamScript script);
        static Reply dropConnection();
        static Reply hang();

        Reply &withHeader(const QByteArray &name, const QByteArray &value);
        Reply &withStatus(int status);
        // Wait ms milliseconds (on the server's timers) before acting.
        Reply &after(int ms);

        Kind kind() const { return m_kind; }
        int status() const { return m_status; }
        const QList<Header> &headers() const { return m_headers; }
        const QByteArray &body() const { return m_body; }
        const StreamScript &script() const { return m_script; }
        int delayMs() const { return m_delayMs; }

    private:
        Kind m_kind = Kind::Normal;
        int m_status = 200;
        QList<Header> m_headers;
        QByteArray m_body;
        StreamScript m_script;
        int m_delayMs = 0;
    };

    // Runs on the server's thread for each matching request.
    using Handler = std::function<Reply(const Request &)>;

    // What a route with a queue of replies does once every reply has been used.
    enum class WhenExhausted {
        RepeatLast,   // keep giving the last reply
        FallThrough   // stop matching; older routes (or the 404) answer
    };

    // A handle to a route, for extending its queue after it was made.
    class Route
    {
    public:
        Route &then(Reply reply);                      // appends to the queue
        Route &whenExhausted(WhenExhausted mode);
        int hits() const;                               // requests this route answered
    private:
        friend class FakeService;
        Route(std::weak_ptr<FakeServiceDetail::State> state, quint64 id);
        std::weak_ptr<FakeServiceDetail::State> m_state;
        quint64 m_id = 0;
    };

    explicit FakeService(QObject *parent = nullptr);
    ~FakeService() override;

    // Listens on 127.0.0.1 (port 0 picks a free one) on the calling thread.
    bool start(quint16 port = 0);
    // Listens on 127.0.0.1 from a thread of its own.
    bool startOnThread(quint16 port = 0);
    // Closes every connection and stops listening; also done by the destructor.
    void stop();

    bool isListening() const;
    quint16 port() const;
    QUrl baseUrl() const;   // http://127.0.0.1:<port>, no trailing slash
    QUrl url(const QString &pathAndQuery) const;

    // Routes. The newest route that matches a request answers it. A method of ""
    // or "*" matches any method. Routes may be added at any time, from any thread.
    Route on(const QString &method, const PathMatch &path, Reply reply);
    Route on(const QString &method, const PathMatch &path, QList<Reply> replies,
             WhenExhausted mode = WhenExhausted::RepeatLast);
    Route on(const QString &method, const PathMatch &path, Handler handler);
    void clearRoutes();
    // Keeps (default) or stops keeping the record of requests; requestReceived is
    // emitted either way. The standalone program turns it off.
    void setRecording(bool on);

    // The canned service used by the oru-fake-service program: health, usage,
    // chat start with a streamed answer, acknowledgements, errand steps, voice.
    void installDefaultScript();

    // Gates for StreamScript::gate(). Opening is permanent until closeGate().
    void openGate(const QString &name);
    void closeGate(const QString &name);

    // Aborts every open connection (hanging streams included), as a network loss would.
    void dropAllConnections();
    int openConnectionCount() const;

    // The record of every request, in arrival order.
    QList<Request> requests() const;
    QList<Request> requests(const QString &method, const PathMatch &path) const;
    int requestCount() const;
    void clearRequests();
    // Spins the calling thread's event loop until at least n requests (in all, or
    // matching method and path) have been recorded. False on time-out.
    bool waitForRequests(int n, int timeoutMs = 10000);
    bool waitForRequests(const QString &method, const PathMatch &path, int n, int timeoutMs = 10000);

signals:
    // Emitted (from the server's thread) when a request has been recorded.
    void requestReceived(const QString &method, const QString &path);

private:
    bool waitUntil(const std::function<bool()> &done, int timeoutMs);
    Route addRoute(const QString &method, const PathMatch &path, QList<Reply> replies,
                   WhenExhausted mode, Handler handler);

    std::shared_ptr<FakeServiceDetail::State> m_state;
    FakeServiceDetail::Server *m_server = nullptr;
    QThread *m_thread = nullptr;
    quint16 m_port = 0;
};
