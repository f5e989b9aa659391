/*
 * Runs a scriptable HTTP server on local sockets and checks both ends of each exchange: what the
 * client receives and what the server recorded. Most tests script a route first, send a request
 * through QNetworkAccessManager, then wait with the event loop running until the reply ends. For
 * streams, a LineReader attached to the reply gathers lines while they arrive, and gates or pauses
 * in the script show that data comes before the end. Two tests start the server with
 * startOnThread(), one of them for a client that blocks its thread. The later tests install the
 * default script and replay chat and errand transcripts against it.
 */
#include "tests/support/FakeService.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>

namespace FakeServiceTests {

using Reply = FakeService::Reply;
using StreamScript = FakeService::StreamScript;
using PathMatch = FakeService::PathMatch;
using json = nlohmann::json;

namespace {

// Upper limit in milliseconds for a wait, not a delay: qWaitFor returns as soon as its condition
// holds, so only a failing test takes the full 15 seconds.
constexpr int kWait = 15000;

// One data line together with the event name in force when it arrived. A stream without event
// lines gives an empty name.
struct SseEvent
{
    QByteArray name;
    QByteArray data;
    // Memberwise equality lets a test compare a whole QList of events in one EXPECT_EQ, which
    // checks order, names and exact data text together.
    bool operator==(const SseEvent &) const = default;
};

// Reads a reply's body line by line as it arrives.
class LineReader
{
public:
    // Both slots capture this, and their connections end only with the reply, which is the context
    // object. The reader must therefore outlive the reply's last signal. Creating it right after
    // the request loses nothing, because the reply delivers its data only once the event loop
    // runs.
    explicit LineReader(QNetworkReply *reply) : m_reply(reply)
    {
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { take(); });
        // Bytes still buffered when the reply ends are collected here; take() returns early if
        // readyRead already took everything.
        QObject::connect(reply, &QNetworkReply::finished, reply, [this] { take(); });
    }

    QList<QByteArray> lines;   // non-empty lines, line breaks removed
    int chunks = 0;            // readyRead deliveries that carried bytes

    // Rebuilt from the stored lines at each call, so it can be polled while the stream is running.
    // Blank lines are not stored, so a name stays in force until the next event line: "event: a",
    // "data: 1", "data: 2" gives two events, both named a. Lines with other prefixes, such as
    // comments, are skipped.
    QList<SseEvent> events() const
    {
        QList<SseEvent> out;
        QByteArray name;
        for (const QByteArray &line : lines) {
            // The prefixes include the space after the colon, which makes them 7 and 6 bytes long;
            // the offsets given to mid() must match them.
            if (line.startsWith("event: "))
                name = line.mid(7);
            else if (line.startsWith("data: "))
                out.append({name, line.mid(6)});
        }
        return out;
    }

    // For streams that send bare data lines, where the event name carries nothing.
    QList<QByteArray> dataLines() const
    {
        QList<QByteArray> out;
        for (const SseEvent &e : events())
            out.append(e.data);
        return out;
    }

private:
    // Moves whatever the reply has buffered into m_pending and cuts complete lines off its front.
    // A line split over two deliveries is joined: "data: a\nda" yields "data: a" and keeps "da",
    // then "ta: b\n" completes "data: b".
    void take()
    {
        const QByteArray bytes = m_reply->readAll();
        // The finished signal often finds nothing left to read, and that must not count as a
        // chunk.
        if (bytes.isEmpty())
            return;
        ++chunks;
        m_pending += bytes;
        qsizetype nl;
        // Runs until no line break is left. A last line without a line break stays in m_pending
        // and never reaches lines, even after the reply has finished.
        while ((nl = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(nl);
            m_pending.remove(0, nl + 1);
            // The blank lines that separate events are dropped here, so tests list only lines with
            // content.
            if (!line.isEmpty())
                lines.append(line);
        }
    }

    // Borrowed: the reader never deletes the reply.
    QNetworkReply *m_reply;
    // The start of a line whose line break has not arrived yet.
    QByteArray m_pending;
};

// Gives each test a started server with no routes from other tests and a client of its own, since
// GoogleTest builds a new fixture object per test.
class FakeServiceTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test sends requests to a
    // server that did not start.
    void SetUp() override { ASSERT_TRUE(fake.start()); }

    // Returns before anything has been answered; the exchange proceeds while the event loop runs,
    // usually inside finish(). The reply is a child of nam and is deleted with it at the latest.
    QNetworkReply *get(const QString &pathAndQuery)
    {
        return nam.get(QNetworkRequest(fake.url(pathAndQuery)));
    }

    QNetworkReply *postJson(const QString &path, const json &body)
    {
        QNetworkRequest request(fake.url(path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        return nam.post(request, QByteArray::fromStdString(body.dump()));
    }

    // True means only that the reply ended, not that it succeeded: a 404 or a dropped connection
    // finishes too, so tests check error() or status() separately. False means the wait ran out.
    static bool finish(QNetworkReply *reply)
    {
        return QTest::qWaitFor([reply] { return reply->isFinished(); }, kWait);
    }

    // Gives 0 when no response head arrived, because an unset attribute converts to 0.
    static int status(QNetworkReply *reply)
    {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // Drains the reply, so it can be called once per reply; a second call would parse empty text.
    // With exceptions turned off, invalid JSON gives a discarded value that compares unequal to
    // the expected object instead of throwing.
    static json bodyJson(QNetworkReply *reply)
    {
        const QByteArray body = reply->readAll();
        return json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    }

    // Declared before nam, so it is destroyed after it: the client and its replies go away while
    // the server object still exists.
    FakeService fake;
    QNetworkAccessManager nam;
};

} // namespace

TEST_F(FakeServiceTest, ScriptedJsonReplyAndRecordedRequest)
{
    fake.on("POST", "/v1/feedback",
            Reply::json(201, {{"ok", true}, {"n", 3}}).withHeader("x-oru-idempotent-replay", "true"));

    // The query holds an escaped space, so the checks below can tell the target as sent from the
    // decoded parameters.
    QNetworkRequest request(fake.url("/v1/feedback?src=mac&note=a%20b"));
    request.setRawHeader("Authorization", "OruKey 00ff");
    request.setRawHeader("Content-Type", "application/json");
    QNetworkReply *reply = nam.post(request, QByteArray(R"({"messageId":"m-1","rating":"up"})"));
    ASSERT_TRUE(finish(reply));

    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    EXPECT_EQ(status(reply), 201);
    EXPECT_EQ(reply->rawHeader("x-oru-idempotent-replay"), "true");
    EXPECT_EQ(reply->header(QNetworkRequest::ContentTypeHeader).toString(), "application/json");
    // Compared as JSON values, so key order and spacing in the body do not matter.
    EXPECT_EQ(bodyJson(reply), (json{{"ok", true}, {"n", 3}}));

    const auto recorded = fake.requests();
    ASSERT_EQ(recorded.size(), 1);
    const auto &r = recorded.first();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/feedback");
    // The target keeps the query exactly as sent, while path has it removed. The value a%20b
    // becomes "a b" only when it is read with FullyDecoded.
    EXPECT_EQ(r.target, "/v1/feedback?src=mac&note=a%20b");
    EXPECT_EQ(r.query.queryItemValue("src"), "mac");
    EXPECT_EQ(r.query.queryItemValue("note", QUrl::FullyDecoded), "a b");
    // Header lookup must ignore case; the three spellings all have to find the one header that was
    // sent.
    for (const char *name : {"authorization", "AUTHORIZATION", "Authorization"})
        EXPECT_EQ(r.header(name), "OruKey 00ff") << name;
    EXPECT_FALSE(r.hasHeader("x-oru-anon-id"));
    EXPECT_EQ(r.json(), (json{{"messageId", "m-1"}, {"rating", "up"}}));
    EXPECT_EQ(fake.requests("POST", "/v1/feedback").size(), 1);
    EXPECT_TRUE(fake.requests("GET", "/v1/feedback").isEmpty());
}

// The queue holds 500, 429 and 200, and each case sends four requests. The fourth finds the queue
// used up: RepeatLast answers 200 again, while FallThrough passes it to the older route, which
// answers 204.
TEST_F(FakeServiceTest, RepliesAreQueuedInOrder)
{
    struct Case
    {
        FakeService::WhenExhausted mode;
        QList<int> expected;
    };
    const Case cases[] = {
        {FakeService::WhenExhausted::RepeatLast, {500, 429, 200, 200}},
        {FakeService::WhenExhausted::FallThrough, {500, 429, 200, 204}},
    };
    for (const Case &c : cases) {
        // Routes and records of the previous case must go, or its requests would be counted among
        // the connection ids collected below.
        fake.clearRoutes();
        fake.clearRequests();
        fake.on("GET", "/v1/me", Reply::empty(204));   // older route, answers once the queue falls through
        auto route = fake.on("GET", "/v1/me", {Reply::json(500, {{"error", "boom"}}), Reply::json(429, {})}, c.mode);
        // Adds a third reply to the route registered on the line above, so replies can be queued
        // after registration as well.
        route.then(Reply::json(200, {{"queriesUsed", 1}}));

        QList<int> seen;
        QList<int> connections;
        for (int i = 0; i < c.expected.size(); ++i) {
            QNetworkReply *reply = get("/v1/me");
            ASSERT_TRUE(finish(reply));
            seen.append(status(reply));
        }
        EXPECT_EQ(seen, c.expected);
        // Only requests the route itself answered count as hits: the one that fell through to the
        // older route leaves it at 3.
        EXPECT_EQ(route.hits(), c.mode == FakeService::WhenExhausted::RepeatLast ? 4 : 3);

        // Sequential requests of one client reuse the kept-alive connection.
        for (const auto &r : fake.requests())
            connections.append(r.connectionId);
        // Every recorded id must equal the first one, which means all four requests came over one
        // connection.
        EXPECT_EQ(connections.count(connections.first()), connections.size());
    }
}

TEST_F(FakeServiceTest, UnscriptedRoutesAnswer404WithJsonError)
{
    fake.on("GET", "/v1/me", Reply::json(200, {}));
    fake.on("GET", PathMatch::prefix("/v1/transcriptions/"), Reply::json(202, {}));

    struct Case
    {
        QByteArray method;
        QString path;
        int expected;
    };
    const Case cases[] = {
        {"GET", "/v1/me", 200},
        {"POST", "/v1/me", 404},          // method differs
        {"GET", "/v1/me/extra", 404},     // exact route only
        {"GET", "/v1/transcriptions/job-1", 202},
        {"GET", "/nothing", 404},
    };
    for (const Case &c : cases) {
        // sendCustomRequest takes the verb as bytes, so the table can vary the method without a
        // branch per verb.
        QNetworkReply *reply = nam.sendCustomRequest(QNetworkRequest(fake.url(c.path)), c.method);
        ASSERT_TRUE(finish(reply));
        EXPECT_EQ(status(reply), c.expected) << c.method.constData() << ' ' << c.path.toStdString();
        if (c.expected == 404) {
            EXPECT_EQ(bodyJson(reply).value("error", ""), "not_found");
        }
    }
    // Requests that matched no route are recorded too, so all five cases count.
    EXPECT_EQ(fake.requestCount(), int(std::size(cases)));
    // Asks for one request more than was sent. The wait must give up after 100 ms and return
    // false, which also shows that no extra request came in.
    EXPECT_FALSE(fake.waitForRequests(int(std::size(cases)) + 1, 100));
}

TEST_F(FakeServiceTest, HandlersSeeCapturesAndNewestRouteWins)
{
    // Same pattern as the handler registered next. If the older route won, the reply would be 500
    // instead of 200.
    fake.on("GET", PathMatch::regex("/v1/messages/([^/]+)/stream"), Reply::json(500, {}));
    fake.on("GET", PathMatch::regex("/v1/messages/([^/]+)/stream"), [](const FakeService::Request &r) {
        // Index 0 is the first capture group, not the whole match: for this request it holds
        // "abc-123". value() gives an empty string if there is no such group.
        return Reply::json(200, {{"id", r.captures.value(0).toStdString()},
                                 {"cursor", r.query.queryItemValue("cursor").toStdString()}});
    });

    QNetworkReply *reply = get("/v1/messages/abc-123/stream?cursor=12&reattached=1");
    ASSERT_TRUE(finish(reply));
    EXPECT_EQ(status(reply), 200);
    EXPECT_EQ(bodyJson(reply), (json{{"id", "abc-123"}, {"cursor", "12"}}));
    ASSERT_EQ(fake.requests().size(), 1);
    EXPECT_EQ(fake.requests().first().captures, QStringList{"abc-123"});
    EXPECT_EQ(fake.requests().first().query.queryItemValue("reattached"), "1");
}

TEST_F(FakeServiceTest, EventStreamArrivesInOrderBeforeItEnds)
{
    // The gate splits the script: three events go out at once, and the complete event waits until
    // the test opens "rest".
    fake.on("GET", PathMatch::prefix("/v1/messages/"),
            Reply::stream(StreamScript()
                              .event("status", {{"text", "Thinking"}})
                              .event("delta", {{"i", 0}, {"text", "Hel"}})
                              .event("delta", {{"i", 1}, {"text", "lo"}})
                              .gate("rest")
                              .event("complete", {{"costMicro", 12}})
                              .end()));

    QNetworkReply *reply = get("/v1/messages/m1/stream?cursor=0");
    LineReader reader(reply);
    // Waiting for all three early events before opening the gate is what proves streaming. A
    // server that held the body back until the end would never get past this line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.events().size() >= 3; }, kWait));
    EXPECT_FALSE(reply->isFinished());
    EXPECT_EQ(status(reply), 200);
    EXPECT_EQ(reply->header(QNetworkRequest::ContentTypeHeader).toString(), "text/event-stream");
    // The length of a stream is not known when its head is sent, so no Content-Length may appear.
    EXPECT_FALSE(reply->hasRawHeader("content-length"));

    fake.openGate("rest");
    ASSERT_TRUE(finish(reply));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    // The data is compared as exact text, so the server has to write compact JSON. nlohmann::json
    // writes object keys in sorted order, hence i before text.
    const QList<SseEvent> expected = {
        {"status", R"({"text":"Thinking"})"},
        {"delta", R"({"i":0,"text":"Hel"})"},
        {"delta", R"({"i":1,"text":"lo"})"},
        {"complete", R"({"costMicro":12})"},
    };
    EXPECT_EQ(reader.events(), expected);
}

TEST_F(FakeServiceTest, MidStreamDisconnectIsANetworkError)
{
    // The same cut is tried with both ways of framing the body: chunked, and ended by closing the
    // connection.
    for (const bool closeDelimited : {false, true}) {
        StreamScript script;
        // The pause puts time between the last event and the cut, so the client can read both
        // events first; bytes still on their way could be lost when the connection goes down.
        script.event("status", {{"text", "Thinking"}}).event("delta", {{"i", 0}, {"text", "Hi"}}).pause(50).disconnect();
        if (closeDelimited)
            script.closeDelimited();
        // The second pass registers the path again, and the newest route wins, so no clearing is
        // needed.
        fake.on("GET", "/stream", Reply::stream(script));

        QNetworkReply *reply = get("/stream");
        LineReader reader(reply);
        ASSERT_TRUE(finish(reply));
        // Events received before the cut must stay readable although the reply then ends.
        EXPECT_EQ(reader.events().size(), 2) << closeDelimited;
        if (!closeDelimited) {
            // A chunked stream cut before its last chunk is always an error; a reset of
            // a close-delimited body is left to the client's reading of it.
            EXPECT_NE(reply->error(), QNetworkReply::NoError);
        }
    }
}

TEST_F(FakeServiceTest, SilenceThenMoreData)
{
    // The script has no end() step; the reply is still expected to finish without an error after
    // the last event.
    fake.on("GET", "/stream",
            Reply::stream(StreamScript().event("delta", {{"i", 0}, {"text", "a"}}).pause(1000).event("delta",
                                                                                                  {{"i", 1}, {"text", "b"}})));

    QNetworkReply *reply = get("/stream");
    LineReader reader(reply);
    bool sawFirstAlone = false;
    // Qt calls slots in the order they were connected. The reader connected first, in its
    // constructor, so it has already taken the new bytes when this slot counts events.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        if (reader.events().size() == 1 && !reply->isFinished())
            sawFirstAlone = true;
    });
    ASSERT_TRUE(finish(reply));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    // Holds only if the first event was delivered by itself. Had the server sent both events
    // together after the pause, the count would have gone from 0 to 2.
    EXPECT_TRUE(sawFirstAlone);
    EXPECT_EQ(reader.dataLines(), (QList<QByteArray>{R"({"i":0,"text":"a"})", R"({"i":1,"text":"b"})"}));
}

TEST_F(FakeServiceTest, DataStreamEndsWithDoneAndKeepsRawBytes)
{
    fake.on("POST", "/v1/chat/completions",
            Reply::stream(StreamScript()
                              .interval(5)
                              .data({{"choices", {{{"delta", {{"content", "Hel"}}}}}}})
                              .raw("data: {\"choices\":[{\"delta\":")   // a line split over two writes
                              .raw("{\"content\":\"lo\"}}]}\n\n")
                              .raw("data: not json\n\n")
                              .comment()
                              .done()));

    QNetworkRequest request(fake.url("/v1/chat/completions"));
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Idempotency-Key", "step-1");
    QNetworkReply *reply = nam.post(request, QByteArray(R"({"stream":true})"));
    LineReader reader(reply);
    ASSERT_TRUE(finish(reply));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    // All lines are compared, not just the data lines, so the keep-alive comment is checked as
    // well. The two raw writes come out as one line, and the text that is not JSON passes through
    // unchanged.
    const QList<QByteArray> expected = {
        R"(data: {"choices":[{"delta":{"content":"Hel"}}]})",
        R"(data: {"choices":[{"delta":{"content":"lo"}}]})",
        "data: not json",
        ": keep-alive",
        "data: [DONE]",
    };
    EXPECT_EQ(reader.lines, expected);
    ASSERT_EQ(fake.requests().size(), 1);
    EXPECT_EQ(fake.requests().first().header("idempotency-key"), "step-1");
}

TEST_F(FakeServiceTest, MultipartUploadIsCapturedAndParsed)
{
    fake.on("POST", "/v1/voice/transcribe", Reply::json(200, {{"text", "hi"}, {"language", "en"}}));

    // The boundary mixes lower and upper case, so a parser that lowercased the header value would
    // not find it in the body.
    const QByteArray boundary = "oru-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
    // Binary content with a zero byte in front, a line that looks like a delimiter and a byte that
    // is not valid UTF-8. Text handling or a loose search for "--" would cut or change it.
    static const char kAudio[] = "\x00\x01\r\n--not-the-boundary\r\n\xff";
    // The size is passed explicitly because the data starts with a zero byte; a length found by
    // strlen would be 0 instead of 25. The subtraction removes the literal's terminating zero.
    const QByteArray audio(kAudio, sizeof kAudio - 1);
    const QByteArray body = "--" + boundary + "\r\n"
        + "Content-Disposition: form-data; name=\"clientJobId\"\r\n\r\n"
        + "job-7\r\n"
        + "--" + boundary + "\r\n"
        + "Content-Disposition: form-data; name=\"file\"; filename=\"Meeting_notes__2_.m4a\"\r\n"
        + "Content-Type: application/octet-stream\r\n\r\n"
        + audio + "\r\n--" + boundary + "--\r\n";
    QNetworkRequest request(fake.url("/v1/voice/transcribe"));
    request.setRawHeader("content-type", "multipart/form-data; boundary=" + boundary);
    QNetworkReply *reply = nam.post(request, body);
    ASSERT_TRUE(finish(reply));
    EXPECT_EQ(status(reply), 200);

    ASSERT_EQ(fake.requests().size(), 1);
    const auto request0 = fake.requests().first();
    // The recorded body must match byte for byte before the parsed parts are looked at.
    EXPECT_EQ(request0.body, body);
    const auto parts = request0.multipart();
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 2);
    EXPECT_EQ(parts->at(0).name, "clientJobId");
    EXPECT_TRUE(parts->at(0).filename.isEmpty());
    EXPECT_EQ(parts->at(0).body, "job-7");
    EXPECT_EQ(parts->at(1).name, "file");
    EXPECT_EQ(parts->at(1).filename, "Meeting_notes__2_.m4a");
    EXPECT_EQ(parts->at(1).contentType, "application/octet-stream");
    // The line break in front of the closing delimiter belongs to the delimiter, so it must not
    // appear at the end of the part.
    EXPECT_EQ(parts->at(1).body, audio);
}

TEST(FakeServiceMultipart, ParsesOrRejects)
{
    struct Case
    {
        const char *contentType;
        QByteArray body;
        int parts;   // -1: rejected
    };
    // The accepted cases cover a quoted boundary with a space in it, text before the first
    // delimiter, a part without headers, a closing delimiter without a final line break and an
    // empty part. In the rejected ones a single broken header line is enough to refuse the whole
    // body.
    const Case cases[] = {
        {"multipart/form-data; boundary=\"b 1\"", "--b 1\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--b 1--\r\n", 1},
        {"multipart/form-data; boundary=b", "preamble\r\n--b\r\n\r\nno headers\r\n--b--", 1},
        {"multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n\r\n--b--\r\n", 1},
        {"multipart/form-data", "--b\r\n\r\nx\r\n--b--\r\n", -1},                        // no boundary
        {"application/json; boundary=b", "--b\r\n\r\nx\r\n--b--\r\n", -1},               // not multipart
        {"multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data\r\n\r\nx", -1},   // no closing
        {"multipart/form-data; boundary=b", "--b\r\nbroken header\r\n\r\nx\r\n--b--", -1},
    };
    for (const Case &c : cases) {
        const auto parsed = FakeService::parseMultipart(c.contentType, c.body);
        // Mapping a missing result to -1 keeps "rejected" apart from "accepted with no parts",
        // which would be 0.
        EXPECT_EQ(parsed ? int(parsed->size()) : -1, c.parts) << c.body.toStdString();
    }
    // The table compares only the number of parts, so the empty part is parsed again here to check
    // that its body is empty and takes in no line break.
    const auto empty = FakeService::parseMultipart("multipart/form-data; boundary=b",
                                                   "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n\r\n--b--\r\n");
    ASSERT_TRUE(empty && empty->size() == 1);
    EXPECT_TRUE(empty->first().body.isEmpty());
}

namespace {

// A client that blocks its thread: no event loop runs while it waits.
QByteArray blockingExchange(QTcpSocket &socket, const QByteArray &request)
{
    // Returns the raw response, head and body. On a timeout it returns whatever has arrived,
    // possibly nothing, so the caller's assertions can print the partial text.
    socket.write(request);
    if (!socket.waitForBytesWritten(kWait))
        return {};
    QByteArray in;
    for (;;) {
        const qsizetype headEnd = in.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            // Lowercasing makes the header search ignore case and keeps the byte length, so the
            // position found also fits the original buffer. The 16 below is the length of
            // "content-length: ".
            const qsizetype at = in.toLower().indexOf("content-length: ");
            if (at >= 0) {
                const qsizetype eol = in.indexOf("\r\n", at);
                const qsizetype length = in.mid(at + 16, eol - at - 16).toLongLong();
                // Complete once the head, its 4-byte terminator and the body are all there: with
                // headEnd 60 and length 5, that takes 69 bytes.
                if (in.size() >= headEnd + 4 + length)
                    return in;
            }
        }
        // False on a timeout or a closed connection. A response without Content-Length also ends
        // here, since its end cannot be told any other way.
        if (!socket.waitForReadyRead(kWait))
            return in;
        in += socket.readAll();
    }
}

} // namespace

TEST(FakeServiceThread, AnswersAClientThatBlocksItsThread)
{
    FakeService fake;
    // The socket calls below block this thread without running its event loop, so the server needs
    // a thread of its own to accept, read and answer.
    ASSERT_TRUE(fake.startOnThread());
    // Written by the handler on the server's thread and read by the test thread, hence atomic.
    std::atomic<QThread *> handlerThread{nullptr};
    fake.on("POST", "/echo", [&](const FakeService::Request &r) {
        handlerThread = QThread::currentThread();
        return Reply::text(200, r.body);
    });

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, fake.port());
    ASSERT_TRUE(socket.waitForConnected(kWait));

    const QByteArray first = blockingExchange(
        socket, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_TRUE(first.startsWith("HTTP/1.1 200 OK\r\n")) << first.toStdString();
    EXPECT_TRUE(first.endsWith("\r\n\r\nhello")) << first.toStdString();
    // Checked before the comparison below, because a handler that never ran would leave nullptr,
    // which also differs from the current thread.
    EXPECT_NE(handlerThread.load(), nullptr);
    EXPECT_NE(handlerThread.load(), QThread::currentThread());

    // Scripting while it runs; a chunked body on the same kept-alive connection.
    fake.on("POST", "/echo", Reply::json(409, {{"error", "busy"}}));
    // Chunks of 3 and 2 bytes, the second with an extension after its size, and a zero chunk as
    // the end. The recorded body must be "abcde", with sizes and extension removed.
    const QByteArray second = blockingExchange(
        socket, "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n");
    // The route added while the server was running takes over from the echo handler, which would
    // have answered 200.
    EXPECT_TRUE(second.startsWith("HTTP/1.1 409 Conflict\r\n")) << second.toStdString();

    const auto recorded = fake.requests();
    ASSERT_EQ(recorded.size(), 2);
    EXPECT_EQ(recorded[1].body, "abcde");
    EXPECT_EQ(recorded[0].connectionId, recorded[1].connectionId);
    // Both requests are already recorded, so the wait must count earlier requests and not only new
    // ones.
    EXPECT_TRUE(fake.waitForRequests("POST", "/echo", 2, 1000));
}

TEST(FakeServiceThread, StreamsWhileTheTestWaits)
{
    FakeService fake;
    ASSERT_TRUE(fake.startOnThread());
    // String data goes out as it is, without JSON quotes: the client is expected to see 1, not "1"
    // in quotes.
    fake.on("GET", "/stream", Reply::stream(StreamScript().event("a", "1").gate("go").event("b", "2")));
    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.get(QNetworkRequest(fake.url("/stream")));
    LineReader reader(reply);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.events().size() == 1; }, kWait));
    // Called from the test thread while the stream waits on the server's side, so opening a gate
    // has to work across threads.
    fake.openGate("go");
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, kWait));
    EXPECT_EQ(reader.events(), (QList<SseEvent>{{"a", "1"}, {"b", "2"}}));
}

TEST_F(FakeServiceTest, DroppedDelayedAndHangingReplies)
{
    fake.on("GET", "/drop", Reply::dropConnection());
    QNetworkReply *dropped = get("/drop");
    ASSERT_TRUE(finish(dropped));
    EXPECT_NE(dropped->error(), QNetworkReply::NoError);
    // The client may resend once or twice on its own when a connection closes unanswered.
    EXPECT_GE(fake.requests("GET", "/drop").size(), 1);

    // The delay leaves a window of 1500 ms. The wait below shows that the request has reached the
    // server, and the next check that no answer has come yet.
    fake.on("GET", "/slow", Reply::json(200, {{"ok", true}}).after(1500));
    QNetworkReply *slow = get("/slow");
    ASSERT_TRUE(fake.waitForRequests("GET", "/slow", 1, kWait));
    EXPECT_FALSE(slow->isFinished());
    ASSERT_TRUE(finish(slow));
    EXPECT_EQ(bodyJson(slow), (json{{"ok", true}}));

    fake.on("GET", "/hang", Reply::hang());
    QNetworkRequest request(fake.url("/hang"));
    // Qt aborts a transfer that moves no bytes for this long, which is why the hanging reply ends
    // as a cancelled operation and not as a server error.
    request.setTransferTimeout(300);
    QNetworkReply *hung = nam.get(request);
    ASSERT_TRUE(finish(hung));
    EXPECT_EQ(hung->error(), QNetworkReply::OperationCanceledError);
}

TEST_F(FakeServiceTest, DroppingConnectionsEndsAHangingStream)
{
    fake.on("GET", "/stream", Reply::stream(StreamScript().event("status", {{"text", "Thinking"}}).hang()));
    QNetworkReply *reply = get("/stream");
    LineReader reader(reply);
    // Once the first event is here, the connection is certainly open and the script has reached
    // its hang, so the count and the drop below act on a live stream.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.events().size() == 1; }, kWait));
    EXPECT_EQ(fake.openConnectionCount(), 1);
    fake.dropAllConnections();
    ASSERT_TRUE(finish(reply));
    EXPECT_NE(reply->error(), QNetworkReply::NoError);
}

TEST_F(FakeServiceTest, DefaultScriptAnswersAndStreams)
{
    fake.installDefaultScript();

    QNetworkReply *health = get("/healthz");
    ASSERT_TRUE(finish(health));
    EXPECT_EQ(status(health), 200);
    EXPECT_EQ(bodyJson(health), (json{{"ok", true}}));

    QNetworkReply *me = get("/v1/me");
    ASSERT_TRUE(finish(me));
    const json usage = bodyJson(me);
    EXPECT_TRUE(usage["queriesUsed"].is_number_integer());
    EXPECT_TRUE(usage["balanceMicro"].is_number_integer());
    EXPECT_TRUE(usage["lowBalance"].is_boolean());

    // In nlohmann's brace notation the extra level makes messages an array holding one object;
    // without it, messages would be the object itself.
    QNetworkReply *start = postJson("/v1/chat", {{"messages", {{{"role", "user"}, {"content", "What is 2+2?"}}}}});
    ASSERT_TRUE(finish(start));
    ASSERT_EQ(status(start), 200);
    const json chat = bodyJson(start);
    // Fatal, because the id is read as a string just below and builds the paths of most later
    // requests.
    ASSERT_TRUE(chat["messageId"].is_string());
    EXPECT_TRUE(chat["tier"].is_string());
    EXPECT_TRUE(chat["searched"].is_boolean());
    const QString id = QString::fromStdString(chat["messageId"].get<std::string>());

    QNetworkReply *stream = get("/v1/messages/" + id + "/stream?cursor=0");
    LineReader reader(stream);
    ASSERT_TRUE(finish(stream));
    EXPECT_EQ(stream->error(), QNetworkReply::NoError);
    const auto events = reader.events();
    // At least a status, two deltas and a complete event. The loop below relies on a first and a
    // last event that are not deltas.
    ASSERT_GE(events.size(), 4);
    EXPECT_EQ(events.first().name, "status");
    EXPECT_EQ(events.last().name, "complete");
    std::string text;
    qint64 nextIndex = 0;
    // Leaves out the first and last event: of six events it visits positions 1 to 4. The indexes
    // must start at 0 and rise by one without a gap.
    for (const SseEvent &e : events.mid(1, events.size() - 2)) {
        ASSERT_EQ(e.name, "delta");
        const json delta = json::parse(e.data.toStdString());
        EXPECT_EQ(delta["i"].get<qint64>(), nextIndex++);
        text += delta["text"].get<std::string>();
    }
    const json complete = json::parse(events.last().data.toStdString());
    // The final event repeats the full answer, which must equal the joined deltas.
    EXPECT_EQ(complete["content"].get<std::string>(), text);
    EXPECT_NE(text.find("What is 2+2?"), std::string::npos);
    EXPECT_GT(complete["costMicro"].get<qint64>(), 0);

    // A re-attach resumes at the cursor; an unknown message is gone.
    QNetworkReply *again = get("/v1/messages/" + id + "/stream?cursor=2&reattached=1");
    LineReader againReader(again);
    ASSERT_TRUE(finish(again));
    ASSERT_GE(againReader.events().size(), 2);
    // Position 1 steps over the event that precedes the deltas. With cursor 2, the first delta
    // sent again has index 2; those with 0 and 1 are not repeated.
    EXPECT_EQ(json::parse(againReader.events().at(1).data.toStdString())["i"], 2);
    QNetworkReply *unknown = get("/v1/messages/nope/stream?cursor=0");
    ASSERT_TRUE(finish(unknown));
    EXPECT_EQ(status(unknown), 410);

    // "Remember …" is answered with a note to keep, as a memory block.
    QNetworkReply *remember = postJson("/v1/chat", {{"messages", {{{"role", "user"}, {"content", "Remember that I like green tea"}}}}});
    ASSERT_TRUE(finish(remember));
    const QString rememberId = QString::fromStdString(bodyJson(remember)["messageId"].get<std::string>());
    QNetworkReply *kept = get("/v1/messages/" + rememberId + "/stream?cursor=0");
    LineReader keptReader(kept);
    ASSERT_TRUE(finish(kept));
    // Only the last event is needed, since it carries the whole answer text.
    const json keptComplete = json::parse(keptReader.events().last().data.toStdString());
    EXPECT_EQ(keptComplete["content"].get<std::string>(),
              "I will remember that.\n<<<ORUMEMORY Remembered>>>\nI like green tea\n<<<RUDUZEREDIZO>>>");

    // "Suggest <title>: <text>" is answered with a suggested note; a folder's
    // text that the app appends below the person's line is no part of it.
    QNetworkReply *suggest = postJson(
        "/v1/chat",
        {{"messages",
          {{{"role", "user"}, {"content", "Suggest Tea: green, no sugar\n\n[Attached document: scripts]\nenv.sh"}}}}});
    ASSERT_TRUE(finish(suggest));
    const QString suggestId = QString::fromStdString(bodyJson(suggest)["messageId"].get<std::string>());
    // The text before the colon, "Tea", becomes the title. The body ends at the blank line, so the
    // attached document does not show up in the answer.
    QNetworkReply *suggested = get("/v1/messages/" + suggestId + "/stream?cursor=0");
    LineReader suggestedReader(suggested);
    ASSERT_TRUE(finish(suggested));
    EXPECT_EQ(json::parse(suggestedReader.events().last().data.toStdString())["content"].get<std::string>(),
              "Here is something worth keeping.\n<<<ORUSUGGEST Tea>>>\ngreen, no sugar\n<<<ORUENDSUGGEST>>>");

    QNetworkReply *ack = postJson("/v1/messages/" + id + "/ack", json::object());
    QNetworkReply *batch = postJson("/v1/messages/ack-batch", {{"ids", {id.toStdString()}}});
    // Both requests are already under way; the second may well finish during the wait for the
    // first, and then its own wait returns at once.
    ASSERT_TRUE(finish(ack) && finish(batch));
    EXPECT_EQ(status(ack), 200);
    EXPECT_EQ(status(batch), 200);

    // With stream set, the answer comes as data lines. The errand tests leave it out and read one
    // JSON body instead.
    QNetworkReply *step = postJson("/v1/chat/completions", {{"model", "oru-agent"}, {"messages", json::array()},
                                                             {"tools", json::array()}, {"parallel_tool_calls", false},
                                                             {"stream", true}});
    LineReader stepReader(step);
    ASSERT_TRUE(finish(step));
    const auto data = stepReader.dataLines();
    ASSERT_GE(data.size(), 2);
    EXPECT_EQ(data.last(), "[DONE]");
    std::string content;
    qint64 cost = 0;
    // The closing [DONE] is not JSON and would make json::parse throw, so it is left out of the
    // loop.
    for (const QByteArray &line : data.mid(0, data.size() - 1)) {
        const json chunk = json::parse(line.toStdString());
        const json &delta = chunk["choices"][0]["delta"];
        // Not every chunk has to carry content or a cost. They are tested with contains() first,
        // because operator[] on a const json must not be given a missing key.
        if (delta.contains("content"))
            content += delta["content"].get<std::string>();
        if (chunk.contains("oru"))
            cost = chunk["oru"]["cost_micro"].get<qint64>();
    }
    EXPECT_FALSE(content.empty());
    EXPECT_GT(cost, 0);
}

TEST_F(FakeServiceTest, TheSampleErrandAsksForItsToolsInTurnAndThenAnswers)
{
    fake.installDefaultScript();
    // Holds the whole conversation, which is sent in full with every step. Between steps only this
    // transcript grows: 2 messages at first, 2 more per tool, and the person's answer, so the last
    // request carries 9.
    json messages = json::array({{{"role", "system"}, {"content", "You are Oru."}},
                                 {{"role", "user"}, {"content", "Show me an errand"}}});
    // Each step's call goes back with a tool result, as the errand runtime sends it.
    const QStringList expected{QStringLiteral("run_shell"), QStringLiteral("deliver_file"), QStringLiteral("ask_user")};
    for (const QString &tool : expected) {
        SCOPED_TRACE(tool.toStdString());
        QNetworkReply *step = postJson("/v1/chat/completions", {{"model", "oru-agent"}, {"messages", messages}});
        ASSERT_TRUE(finish(step));
        const json choice = bodyJson(step)["choices"][0];
        EXPECT_EQ(choice["finish_reason"], "tool_calls");
        const json call = choice["message"]["tool_calls"][0];
        ASSERT_EQ(QString::fromStdString(call["function"]["name"].get<std::string>()), tool);
        // The arguments travel as a string that itself holds JSON, so they need a second parse.
        EXPECT_TRUE(json::parse(call["function"]["arguments"].get<std::string>()).is_object());
        // The model's message goes back unchanged, followed by a tool result with the same call
        // id; the id is what ties the result to its call.
        messages.push_back(choice["message"]);
        messages.push_back({{"role", "tool"}, {"tool_call_id", call["id"]}, {"content", "Done."}});
    }
    // The person's answer follows the question's tool result as their own message.
    messages.push_back({{"role", "user"}, {"content", "Sandy Bay"}});
    QNetworkReply *last = postJson("/v1/chat/completions", {{"model", "oru-agent"}, {"messages", messages}});
    ASSERT_TRUE(finish(last));
    const json answer = bodyJson(last)["choices"][0];
    EXPECT_EQ(answer["finish_reason"], "stop");
    EXPECT_FALSE(answer["message"].contains("tool_calls"));
    // The final answer must quote what the person said, which shows that the last user message was
    // taken as the answer to the question.
    EXPECT_NE(answer["message"]["content"].get<std::string>().find("Sandy Bay"), std::string::npos);

    // Any other question is answered plainly, with no tool call.
    QNetworkReply *plain = postJson("/v1/chat/completions",
                                    {{"messages", {{{"role", "user"}, {"content", "What is an errand?"}}}}});
    // The question contains the word errand but does not ask to be shown one, so the word alone
    // must not start the sample.
    ASSERT_TRUE(finish(plain));
    EXPECT_EQ(bodyJson(plain)["choices"][0]["finish_reason"], "stop");
}

namespace {

json userSays(const std::string &text)
{
    return {{"role", "user"}, {"content", text}};
}

json modelSays(const std::string &text)
{
    return {{"role", "assistant"}, {"content", text}};
}

// A model turn that calls one tool, and the tool's result.
json::array_t toolRound(const std::string &name, const std::string &result = "Done.")
{
    // Built from the tool name and used in both messages, so call and result match. It is unique
    // within a transcript only while no tool appears there twice.
    const std::string id = "call-" + name;
    return {{{"role", "assistant"},
             {"content", ""},
             {"tool_calls", {{{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", "{}"}}}}}}},
            {{"role", "tool"}, {"tool_call_id", id}, {"content", result}}};
}

// Appends the messages of each part in order, giving one flat list and not a list of lists. The
// dinner errand below, for example, becomes 1 + 2 + 2 + 2 + 1 = 8 messages.
json::array_t joined(std::initializer_list<json::array_t> parts)
{
    json::array_t all;
    for (const json::array_t &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The whole sample errand as the runtime's transcript holds it once it ended.
json::array_t finishedSampleErrand(const std::string &answer)
{
    // Nine messages: the ask, three tool rounds of two, the person's answer and the closing text.
    // The ask_user result only announces the answer, which follows as a user message.
    return joined({{userSays("Show me an errand")},
                   toolRound("run_shell"),
                   toolRound("deliver_file"),
                   toolRound("ask_user", "The person answered; the answer is the next message."),
                   {userSays(answer), modelSays("This was the stand-in service's sample errand.")}});
}

} // namespace

// Each case posts a ready-made transcript in a single request, so the expected step can come only
// from the messages themselves and not from earlier requests.
TEST_F(FakeServiceTest, TheSampleErrandStartsAtTheLatestAskAndCountsOnlyTheCallsAfterIt)
{
    fake.installDefaultScript();
    const json system = {{"role", "system"}, {"content", "You are Oru."}};
    // An errand that used other tools before the person asked for the sample.
    const json::array_t bookedDinner = joined({{userSays("Book dinner for Friday")},
                                               toolRound("web_search"),
                                               toolRound("file_write"),
                                               toolRound("calendar_add"),
                                               {modelSays("Dinner is booked.")}});
    struct Case
    {
        const char *name;
        json::array_t messages;
        const char *tool;      // the call expected next; nullptr: a plain answer
        const char *inAnswer;  // a plain answer holds this text
    };
    // The dinner errand already holds three tool calls. If those were counted, a new ask would
    // look finished and get a plain answer; counting from the latest ask gives run_shell. In the
    // case of the errand beach, the user message follows ask_user, so it is an answer and not a
    // new ask. Recalled text below the question's first line must not start the errand either.
    const std::vector<Case> cases{
        {"a follow-up after earlier chat turns",
         {userSays("What is the tide today?"), modelSays("The answer is canned."), userSays("Show me an errand")},
         "run_shell", nullptr},
        {"a follow-up of an errand that called other tools",
         joined({bookedDinner, {userSays("Now show me an errand, please")}}), "run_shell", nullptr},
        {"the second step of that follow-up",
         joined({bookedDinner, {userSays("Show me an errand")}, toolRound("run_shell")}), "deliver_file", nullptr},
        {"the question after an earlier errand's calls",
         joined({bookedDinner, {userSays("Show me an errand")}, toolRound("run_shell"), toolRound("deliver_file")}),
         "ask_user", nullptr},
        {"asked again once the sample errand ended",
         joined({finishedSampleErrand("Sandy Bay"), {userSays("Show me an errand")}}), "run_shell", nullptr},
        {"an answer to its question that names the errand",
         joined({bookedDinner, {userSays("Show me an errand")}, toolRound("run_shell"), toolRound("deliver_file"),
                 toolRound("ask_user", "The person answered; the answer is the next message."),
                 {userSays("Show me an errand beach")}}),
         nullptr, "You answered: \u201cShow me an errand beach\u201d"},
        {"another question once the sample errand ended",
         joined({finishedSampleErrand("Sandy Bay"), {userSays("What is an errand?")}}), nullptr,
         "You asked: \u201cWhat is an errand?\u201d"},
        {"the words only in recalled conversations added to the question",
         {userSays("What is 2+2?\n\n[From the person's earlier conversations]\n== Tides (today)\nShow me an errand")},
         nullptr, "You asked: \u201cWhat is 2+2?\u201d"},
        {"the question as content parts",
         {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", "Show me an errand"}}}}}}, "run_shell", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        json messages = json::array({system});
        // Added one by one so that the messages follow the system message in the same array;
        // pushing the list as a whole would nest it.
        for (const json &message : c.messages)
            messages.push_back(message);
        QNetworkReply *step = postJson("/v1/chat/completions", {{"model", "oru-agent"}, {"messages", messages}});
        ASSERT_TRUE(finish(step));
        const json choice = bodyJson(step)["choices"][0];
        if (c.tool) {
            EXPECT_EQ(choice["finish_reason"], "tool_calls");
            // Fatal, because the next line indexes into tool_calls, and a const json must not be
            // asked for a missing key.
            ASSERT_TRUE(choice["message"].contains("tool_calls"));
            EXPECT_EQ(choice["message"]["tool_calls"][0]["function"]["name"], c.tool);
        } else {
            EXPECT_EQ(choice["finish_reason"], "stop");
            EXPECT_FALSE(choice["message"].contains("tool_calls"));
            // A case with no tool has to set inAnswer, since find() cannot take a null pointer.
            // The full answer is printed on a mismatch.
            EXPECT_NE(choice["message"]["content"].get<std::string>().find(c.inAnswer), std::string::npos)
                << choice["message"]["content"].get<std::string>();
        }
    }
}

}  // namespace FakeServiceTests
