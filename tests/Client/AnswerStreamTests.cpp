/*
 * Exercises the answer stream in layers: JSON payloads into events, text lines into payloads, and
 * whole HTTP streams served by a local fake service. In the stream tests a scripted reply is read
 * line by line off the interface thread, decoded events wait in an AsyncStream, and a coroutine on
 * the test's thread collects them into a shared record. The fixture points the API at the fake and
 * waits for open exchanges to end before taking anything away. Timing tests install a manual clock
 * and wait until its sleepers are asleep again after each step. The last test covers the stored
 * JSON form of sources and previews.
 */
#include "oru/Client/AnswerStream.h"
#include "oru/Client/OruAccount.h"
#include "oru/Client/OruAPI.h"
#include "oru/Client/OruSource.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/UrlSession.h"
#include "oru/Platform/UserDefaults.h"

#include "support/EventLoopHelpers.h"
#include "support/FakeService.h"
#include "support/TempHome.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace AnswerStreamTests {

using namespace std::chrono_literals;
using OruAPI::StreamEvent;
using OruAPI::StreamStop;

namespace {

using OruTest::spinUntil;

StreamEvent statusEvent(const QString &text)
{
    return {StreamEvent::Status{text}};
}
StreamEvent deltaEvent(qint64 index, const QString &text)
{
    return {StreamEvent::Delta{index, text}};
}
// Leaving the settlement out describes a failure that came without a usable cost.
StreamEvent failureEvent(StreamStop stop, std::optional<OruAPI::Settlement> settlement = std::nullopt)
{
    return {StreamEvent::Failure{std::move(stop), settlement}};
}

// The text is parsed before it is decoded, so it has to be valid JSON; malformed data is tested
// through the line parser instead.
std::optional<StreamEvent> decode(const char *name, const char *json)
{
    return OruAPI::decodeStreamEvent(name, Json::parse(json));
}

// What a consumer saw of one stream.
struct Drained
{
    std::vector<StreamEvent> events;
    // Stays null when the stream ended normally.
    std::exception_ptr error;
    bool ended = false;
    bool offThread = false; // an event reached the consumer off its thread
    // Set only when drain is given a clock, and read from that clock, so in the silence test it is
    // manual time.
    std::optional<ContinuousClock::Instant> endedAt;

    // Empty both when there was no error and when the error is of another type. A test that
    // expects a normal end must therefore look at error itself.
    std::optional<UrlError::Code> urlError() const
    {
        if (const auto e = OruTest::errorAs<UrlError>(error))
            return e->code();
        return std::nullopt;
    }
    bool errorIs(const std::function<bool(std::exception_ptr)> &test) const { return error && test(error); }
};

// The consumer coroutine; `out` is shared so that a test that gives up
// waiting leaves nothing dangling.
QCoro::Task<void> drain(AsyncStream<StreamEvent> stream, std::shared_ptr<Drained> out, CancelToken token = {},
                        ContinuousClock *clock = nullptr)
{
    // Remembered before the first wait, because each later resumption is compared with it.
    QThread *consumer = QThread::currentThread();
    try {
        while (auto event = co_await stream.next(token)) {
            if (QThread::currentThread() != consumer)
                out->offThread = true;
            out->events.push_back(std::move(*event));
        }
    } catch (...) {
        // Kept in the record because the callers do not await the task: they start it and watch
        // ended, so an exception that left the coroutine would not reach them.
        out->error = std::current_exception();
    }
    if (clock)
        out->endedAt = clock->now();
    // Set last, since a waiting test reads the other fields as soon as it sees this one.
    out->ended = true;
}

class AnswerStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The in-memory stores go in before the account state is reset, so that whatever is worked
        // out next comes from them. The base URL has to come last, as the fake has an address only
        // once it has started.
        Keychain::install(&keychain);
        UserDefaults::install(&defaults);
        OruAccount::resetForTesting();
        ASSERT_TRUE(fake.start());
        OruAPI::setBaseURLForTesting(fake.baseUrl());
    }
    void TearDown() override
    {
        // Every exchange ends before the fake service and the clock go away.
        spinUntil([] { return UrlSession::shared().activeExchanges() == 0; });
        // Undoes SetUp in reverse order, so the account state is reset while the in-memory stores
        // are still installed.
        OruAPI::setBaseURLForTesting({});
        OruAccount::resetForTesting();
        UserDefaults::install(nullptr);
        Keychain::install(nullptr);
    }

    static FakeService::PathMatch streamPath() { return FakeService::PathMatch::regex("/v1/messages/(.+)/stream"); }

    // Starts the consumer, which runs at once up to its first wait, then turns the event loop
    // until the stream ends. If the wait runs out, the expectation fails and the copy returned
    // holds what had arrived by then; the coroutine keeps its own reference to the record.
    Drained run(AsyncStream<StreamEvent> stream)
    {
        auto out = std::make_shared<Drained>();
        drain(std::move(stream), out);
        EXPECT_TRUE(spinUntil([&] { return out->ended; }));
        return *out;
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    TempHome home;
    MemoryKeychain keychain;
    MemoryUserDefaults defaults;
    FakeService fake;
};

// Installs a manual standard clock for one test.
struct ManualStandardClock
{
    // The installed pointer leads into this object, so the object must outlive whatever sleeps on
    // the clock. The destructor body uninstalls it before the member itself is destroyed.
    ManualClock clock;
    ManualStandardClock() { ContinuousClock::install(&clock); }
    ~ManualStandardClock() { ContinuousClock::install(nullptr); }
};

} // namespace

// ---------------------------------------------------------------------------
// Decoding one event

TEST(AnswerStreamDecodeTest, EventFieldsFollowTheirRules)
{
    using OruAPI::Settlement;
    struct Case
    {
        const char *name;
        const char *json;
        std::optional<StreamEvent> expected;
    };
    // Event names match by exact case. Status and draft need a non-empty text, while an empty
    // delta still counts, since its index moves the cursor. An index must be a whole number from 0
    // up to the qint64 maximum: 3.0 reads as 3, but 3.5, -1, true, a quoted 3 and 1e19 give no
    // event. An empty preview title is replaced by the URL, and a done of 1 is not true, so that
    // draft stays open.
    const Case cases[] = {
        {"status", R"({"text":"Searching"})", statusEvent("Searching")},
        {"status", R"({"text":""})", std::nullopt},
        {"status", R"({"text":5})", std::nullopt},
        {"Status", R"({"text":"Searching"})", std::nullopt},
        {"", R"({"text":"Searching"})", std::nullopt},
        {"unknown", R"({"text":"Searching"})", std::nullopt},
        {"preview", R"({"text":"t","url":"https://a.example","title":"A"})",
         StreamEvent{StreamEvent::Preview{OruPreview{"t", "A", "https://a.example"}}}},
        {"preview", R"({"text":"t","url":"https://a.example","title":""})",
         StreamEvent{StreamEvent::Preview{OruPreview{"t", "https://a.example", "https://a.example"}}}},
        {"preview", R"({"text":"t"})", std::nullopt},
        {"draft", R"({"text":"first"})", StreamEvent{StreamEvent::Draft{"first", false}}},
        {"draft", R"({"text":"first","done":true})", StreamEvent{StreamEvent::Draft{"first", true}}},
        {"draft", R"({"text":"first","done":1})", StreamEvent{StreamEvent::Draft{"first", false}}},
        {"draft", R"({"text":""})", std::nullopt},
        {"delta", R"({"i":3,"text":"a"})", deltaEvent(3, "a")},
        {"delta", R"({"i":3.0,"text":"a"})", deltaEvent(3, "a")},
        {"delta", R"({"i":0,"text":""})", deltaEvent(0, "")},
        {"delta", R"({"i":9223372036854775807,"text":"x"})", deltaEvent(std::numeric_limits<qint64>::max(), "x")},
        {"delta", R"({"i":3.5,"text":"a"})", std::nullopt},
        {"delta", R"({"i":-1,"text":"a"})", std::nullopt},
        {"delta", R"({"i":true,"text":"a"})", std::nullopt},
        {"delta", R"({"i":"3","text":"a"})", std::nullopt},
        {"delta", R"({"i":1e19,"text":"a"})", std::nullopt},
        {"delta", R"({"i":18446744073709551615,"text":"a"})", std::nullopt},
        {"delta", R"({"i":3})", std::nullopt},
        {"delta", R"({"i":3,"text":null})", std::nullopt},
        {"error", R"({"error":"not_found"})", failureEvent(StreamStop::notFound())},
        {"error", R"({"error":"buffer_lost_retry_later","costMicro":5})",
         failureEvent(StreamStop::bufferLost(), Settlement{5, std::nullopt, false})},
        {"error", R"({"error":"model_failed","costMicro":2.1,"balanceMicro":-2.5,"lowBalance":true})",
         failureEvent(StreamStop::server("model_failed"), Settlement{3, -3, true})},
        {"error", R"({"error":"model_failed","costMicro":"2"})", failureEvent(StreamStop::server("model_failed"))},
        {"error", R"({"error":""})", std::nullopt},
        {"error", R"({"code":"x"})", std::nullopt},
    };
    // In the error rows a cost of 2.1 rounds up to 3 and a balance of -2.5 rounds away from zero
    // to -3. A cost sent as text removes the settlement but not the failure, because the consumer
    // still has to learn that the stream stopped.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.json);
        EXPECT_EQ(decode(c.name, c.json), c.expected);
    }
    // The payload must be an object; an array that merely contains the word text gives no event.
    EXPECT_EQ(OruAPI::decodeStreamEvent("status", Json::parse(R"(["text"])")), std::nullopt);
}

TEST(AnswerStreamDecodeTest, CompleteReadsCostBalanceAndWhatComesWithIt)
{
    struct Case
    {
        const char *json;
        std::optional<qint64> cost; // nullopt: no event
        std::optional<qint64> balance;
    };
    // Costs round up: 12.2 becomes 13 and -0.5 becomes 0. Balances round to the nearest whole
    // number with halves away from zero: 2.5 gives 3, -2.5 gives -3 and 2.4 gives 2. A cost that
    // is missing, of the wrong type or too large for qint64 drops the event, while an unusable
    // balance is only left out.
    const Case costs[] = {
        {R"({"costMicro":12.2})", 13, std::nullopt},
        {R"({"costMicro":12})", 12, std::nullopt},
        {R"({"costMicro":-0.5})", 0, std::nullopt},
        {R"({"costMicro":1e300})", std::nullopt, std::nullopt},
        {R"({})", std::nullopt, std::nullopt},
        {R"({"costMicro":false})", std::nullopt, std::nullopt},
        {R"({"costMicro":"5"})", std::nullopt, std::nullopt},
        {R"({"costMicro":1,"balanceMicro":2.5})", 1, 3},
        {R"({"costMicro":1,"balanceMicro":-2.5})", 1, -3},
        {R"({"costMicro":1,"balanceMicro":2.4})", 1, 2},
        {R"({"costMicro":1,"balanceMicro":"7"})", 1, std::nullopt},
    };
    for (const Case &c : costs) {
        SCOPED_TRACE(c.json);
        auto event = decode("complete", c.json);
        ASSERT_EQ(event.has_value(), c.cost.has_value());
        // Rows without a cost expect no event, so there is nothing further to compare.
        if (!event)
            continue;
        const auto *complete = event->as<StreamEvent::Complete>();
        ASSERT_NE(complete, nullptr);
        EXPECT_EQ(complete->costMicro, *c.cost);
        EXPECT_EQ(complete->balanceMicro, c.balance);
    }

    const QByteArray png("\x89PNG\r\n\x1a\nabc", 11);
    const QByteArray jpeg("\xff\xd8\xff\xe0jpeg", 8);
    // Good and bad entries are mixed in one payload. Of the four images, the plain words and the
    // text with a line break inside do not pass as base64, which leaves two. The line break is
    // written as a JSON escape, so it reaches the decoder as a real one.
    const std::string json = R"({"costMicro":4,"lowBalance":true,"verified":true,"tier":"pro","content":"Final",)"
                             R"("image":")" + png.toBase64().toStdString() + R"(",)"
                             R"("images":[")" + png.toBase64().toStdString() + R"(","not base64!",")"
                             + jpeg.toBase64().toStdString() + R"(","QUJD\nRA=="],)"
                             R"("droppedCitations":[2,5],)"
                             R"("sources":[{"n":1,"url":"https://a.example","title":"A","image":"https://a.example/p.png"},)"
                             R"({"n":2,"url":"https://b.example","image":"http://b.example/p.png"},)"
                             R"({"n":2.5,"url":"https://c.example"},{"n":3},{"n":-1,"url":"https://d.example"}]})";
    auto event = OruAPI::decodeStreamEvent("complete", Json::parse(json));
    ASSERT_TRUE(event);
    const auto &complete = *event->as<StreamEvent::Complete>();
    EXPECT_TRUE(complete.lowBalance);
    EXPECT_TRUE(complete.verified);
    EXPECT_EQ(complete.tier, QStringLiteral("pro"));
    EXPECT_EQ(complete.content, QStringLiteral("Final"));
    EXPECT_EQ(complete.image, png);
    EXPECT_EQ(complete.images, (QList<QByteArray>{png, jpeg})) << "undecodable entries dropped, order kept";
    EXPECT_EQ(complete.droppedCitations, (QList<qint64>{2, 5}));
    // Three of the five records remain: 2.5 is not a whole number, and the record numbered 3 has
    // no URL. A missing title becomes the URL, a picture address that is not https is dropped
    // while its record stays, and -1 passes because the number only has to be whole.
    const QList<OruSource> sources{
        {1, "A", "https://a.example", QStringLiteral("https://a.example/p.png")},
        {2, "https://b.example", "https://b.example", std::nullopt},
        {-1, "https://d.example", "https://d.example", std::nullopt},
    };
    EXPECT_EQ(complete.sources, sources);

    // Lists with an element of the wrong kind read as empty; absent fields take their defaults.
    auto sparse = decode("complete", R"({"costMicro":1,"sources":[{"n":1,"url":"u"},2],"images":["QUJD",3],)"
                                     R"("droppedCitations":[1,"2"],"image":"","content":"","tier":""})");
    ASSERT_TRUE(sparse);
    const auto &empty = *sparse->as<StreamEvent::Complete>();
    EXPECT_TRUE(empty.sources.isEmpty());
    EXPECT_TRUE(empty.images.isEmpty());
    EXPECT_TRUE(empty.droppedCitations.isEmpty());
    // Image, content and tier were sent as empty strings, which read the same as fields left out.
    EXPECT_FALSE(empty.image);
    EXPECT_FALSE(empty.content);
    EXPECT_FALSE(empty.tier);
    EXPECT_FALSE(empty.lowBalance);
    EXPECT_FALSE(empty.verified);
}

TEST(AnswerStreamDecodeTest, StopsCompareByTheirOwnPayload)
{
    EXPECT_EQ(StreamStop::server("a"), StreamStop::server("a"));
    EXPECT_NE(StreamStop::server("a"), StreamStop::server("b"));
    EXPECT_EQ(StreamStop::transport(503), StreamStop::transport(503));
    EXPECT_NE(StreamStop::transport(503), StreamStop::transport(500));
    EXPECT_NE(StreamStop::notFound(), StreamStop::bufferLost());
    // The status has a meaning for transport stops only, so a stray 7 in a notFound stop must not
    // make two equal stops differ.
    StreamStop stray = StreamStop::notFound();
    stray.status = 7;
    EXPECT_EQ(stray, StreamStop::notFound());
}

// ---------------------------------------------------------------------------
// Lines

TEST(AnswerStreamLinesTest, EventNamesAndDataLines)
{
    // One parser serves all steps and keeps the event name between lines, so the order of the
    // table is part of the test.
    OruAPI::StreamLineParser parser;
    struct Step
    {
        QByteArray line;
        std::optional<StreamEvent> expected;
    };
    // Both prefixes include the space after the colon. The name is trimmed, so delta between tabs
    // and spaces is still delta. A data line is decoded at once under the current name, without
    // waiting for a blank line, and a byte that is not UTF-8 becomes U+FFFD instead of costing the
    // whole line. In the last pair, Status replaces the name although no event is called that, so
    // the data after it gives nothing.
    const Step steps[] = {
        {R"(data: {"text":"early"})", std::nullopt}, // no event name yet
        {"event: status", std::nullopt},
        {R"(data: {"text":"one"})", statusEvent("one")},
        {R"(data: {"text":"two"})", statusEvent("two")}, // the name is kept
        {"event:delta", std::nullopt},                   // no space: ignored, name stays "status"
        {R"(data: {"text":"three"})", statusEvent("three")},
        {R"(data:{"text":"four"})", std::nullopt},       // no space: ignored
        {": keep-alive", std::nullopt},
        {"id: 7", std::nullopt},
        {"data: not json", std::nullopt},
        {R"(data: ["text"])", std::nullopt},
        {R"(data: {"text":"a"} {"text":"b"})", std::nullopt}, // data lines are never joined or split
        {"event: \t delta \t", std::nullopt},
        {R"(data: {"i":0,"text":"Hel"})", deltaEvent(0, "Hel")},
        {R"(data:  {"i":1,"text":"lo"} )", deltaEvent(1, "lo")},
        {"data: {\"i\":2,\"text\":\"caf\xff\"}", deltaEvent(2, QStringLiteral("caf\uFFFD"))},
        {"event: Status", std::nullopt},
        {R"(data: {"text":"five"})", std::nullopt},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.line.toStdString());
        EXPECT_EQ(parser.handleLine(s.line), s.expected);
    }
}

// ---------------------------------------------------------------------------
// The stream against the fake service

TEST_F(AnswerStreamTest, RequestCarriesPathCursorAndReattachMarkAndGoesOutAtOnce)
{
    struct Case
    {
        QString id;
        qint64 cursor;
        bool reattached;
        // The request target as it arrived, with its percent-encoding, so that escaping is
        // compared and not hidden by decoding.
        QByteArray target;
    };
    // The cursor is sent even when it is 0, while the reattach mark appears only when asked for.
    const Case cases[] = {
        {"msg-1", 0, false, "/v1/messages/msg-1/stream?cursor=0"},
        {"msg-1", 12, true, "/v1/messages/msg-1/stream?cursor=12&reattached=1"},
        // An id never adds, climbs or ends a segment.
        {"a/../../v1/me?x=1#y", 3, false, "/v1/messages/a%2F..%2F..%2Fv1%2Fme%3Fx%3D1%23y/stream?cursor=3"},
    };
    // Matches every path, so that a wrongly built target is still answered and shows up in the
    // comparison below.
    fake.on("GET", FakeService::PathMatch::prefix("/"), FakeService::Reply::stream(FakeService::StreamScript().end()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        // Drops the earlier cases' requests, because first() below must be the request of this
        // case.
        fake.clearRequests();
        AsyncStream<StreamEvent> stream = OruAPI::messageStream(c.id, c.cursor, c.reattached);
        // Nobody has asked for an event yet.
        ASSERT_TRUE(fake.waitForRequests(1));
        const auto request = fake.requests().first();
        EXPECT_EQ(request.method, QStringLiteral("GET"));
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
        // Which of the two identity headers is sent does not matter to this test, so either one
        // passes.
        EXPECT_TRUE(request.hasHeader("x-oru-anon-id") || request.hasHeader("authorization"));
        EXPECT_TRUE(request.body.isEmpty());
        const Drained out = run(std::move(stream));
        EXPECT_TRUE(out.events.empty());
        EXPECT_FALSE(out.error);
    }
}

TEST_F(AnswerStreamTest, IdsThatCannotNameAMessageSendNothing)
{
    // An empty id leaves no segment to name, and the segments . and .. are resolved away when a
    // URL path is normalised, so such a request would ask for some other path. The stream ends
    // with an error instead.
    for (const QString &id : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        SCOPED_TRACE(id.toStdString());
        const Drained out = run(OruAPI::messageStream(id, 0, false));
        EXPECT_TRUE(out.events.empty());
        EXPECT_TRUE(out.error);
    }
    EXPECT_EQ(fake.requestCount(), 0);
}

TEST_F(AnswerStreamTest, EveryEventArrivesInOrderAndTheStreamOutlivesComplete)
{
    const std::string picture = QByteArray("picture").toBase64().toStdString();
    // The script mixes LF, CRLF and a lone CR as line ends and splits one data line over two
    // pieces. Broken JSON and the unknown event are skipped without ending the stream, a delta
    // after complete is still delivered, and the last line counts although no line end follows it.
    fake.on("GET", streamPath(),
            FakeService::Reply::stream(FakeService::StreamScript()
                                           .comment()
                                           .event("status", {{"text", "Searching"}})
                                           .event("preview", {{"text", "ex"}, {"url", "https://a.example"}})
                                           .event("draft", {{"text", "Short"}, {"done", true}})
                                           .raw("event: delta\r\ndata: {\"i\":0,\"text\":\"Hel\"}\rdata: ")
                                           .raw("{\"i\":1,\"text\":\"lo\"}\r\n\r\n")
                                           .raw("data: {broken\n\n")
                                           .event("mystery", {{"text", "?"}})
                                           .event("complete", {{"costMicro", 7}, {"images", nlohmann::json::array({picture})}})
                                           .event("delta", {{"i", 2}, {"text", "late"}})
                                           .raw("event: status\ndata: {\"text\":\"unterminated last line\"}")
                                           .end()));
    const Drained out = run(OruAPI::messageStream("m", 0, false));
    EXPECT_FALSE(out.error);
    EXPECT_FALSE(out.offThread);
    // Only the fields that the script sent are filled in, so the comparison also checks that the
    // others keep their defaults.
    StreamEvent::Complete complete;
    complete.costMicro = 7;
    complete.images = {QByteArray("picture")};
    const std::vector<StreamEvent> expected{
        statusEvent("Searching"),
        {StreamEvent::Preview{OruPreview{"ex", "https://a.example", "https://a.example"}}},
        {StreamEvent::Draft{"Short", true}},
        deltaEvent(0, "Hel"),
        deltaEvent(1, "lo"),
        {complete},
        deltaEvent(2, "late"),
        statusEvent("unterminated last line"),
    };
    EXPECT_EQ(out.events, expected);
}

TEST_F(AnswerStreamTest, RepliesOtherThan200GiveOneFailureAndEndNormally)
{
    struct Case
    {
        int status;
        StreamStop stop;
    };
    // 410 has a stop of its own, while the other statuses are kept as numbers in a transport stop.
    // The failure comes as an event and the sequence then ends normally, so a consumer meets it
    // where it also meets an error event.
    const Case cases[] = {{410, StreamStop::notFound()}, {503, StreamStop::transport(503)},
                          {404, StreamStop::transport(404)}, {401, StreamStop::transport(401)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        // A body that would decode, were it read.
        fake.on("GET", streamPath(),
                FakeService::Reply::stream(FakeService::StreamScript().event("status", {{"text", "x"}}).end())
                    .withStatus(c.status));
        const Drained out = run(OruAPI::messageStream("m", 0, false));
        EXPECT_FALSE(out.error);
        // Exactly one event: the status event in the body must not appear beside the failure.
        EXPECT_EQ(out.events, std::vector<StreamEvent>{failureEvent(c.stop)});
    }
}

TEST_F(AnswerStreamTest, TransportFailuresEndTheSequenceWithTheirError)
{
    // Dropped in the middle of the body: what came first stays delivered, and
    // the stream ends. Mostly the network layer reports the cut as a lost
    // connection; but when the close comes just as the client reads the last
    // bytes, Qt's HTTP client takes the chunked body for a whole one (seen a
    // few times in a thousand on a busy machine), and nothing it hands on
    // tells the two apart. The stream then ends without an error, as one that
    // ends without a finish, which the chat's reader asks again for, as it
    // does after a lost connection. What it never is: another failure, or a
    // cancellation.
    fake.on("GET", streamPath(),
            FakeService::Reply::stream(FakeService::StreamScript().event("delta", {{"i", 0}, {"text", "a"}}).disconnect()));
    Drained dropped = run(OruAPI::messageStream("m", 0, false));
    // Checked on both outcomes: the delta was complete before the cut, so it has to arrive whether
    // or not an error follows.
    EXPECT_EQ(dropped.events, std::vector<StreamEvent>{deltaEvent(0, "a")});
    if (dropped.error) {
        ASSERT_TRUE(dropped.urlError());
        EXPECT_NE(*dropped.urlError(), UrlError::Code::cancelled);
    }

    // No reply at all.
    fake.on("GET", streamPath(), FakeService::Reply::dropConnection());
    // Here the connection closes before any reply, so an error is required, unlike after the cut
    // in mid-body.
    Drained refused = run(OruAPI::messageStream("m", 0, false));
    EXPECT_TRUE(refused.events.empty());
    EXPECT_TRUE(refused.urlError());

    // The service cannot be reached.
    const QUrl closed = fake.baseUrl();
    fake.stop();
    OruAPI::setBaseURLForTesting(closed);
    Drained unreachable = run(OruAPI::messageStream("m", 0, false));
    EXPECT_TRUE(unreachable.events.empty());
    EXPECT_TRUE(unreachable.urlError());
}

TEST_F(AnswerStreamTest, ReattachAfterADropAsksFromTheCursor)
{
    // The service answers from the cursor it is asked for; the first
    // connection drops after two deltas.
    const QStringList pieces{"One", " two", " three", " four"};
    // Each reply is worked out from the cursor: 0 gives pieces 0 and 1 and then a cut, 2 gives
    // pieces 2 and 3 and the complete event. The pieces are copied into the handler, so it does
    // not depend on the test's local variable.
    fake.on("GET", streamPath(), [pieces](const FakeService::Request &request) {
        const int cursor = request.query.queryItemValue("cursor").toInt();
        FakeService::StreamScript script;
        for (int i = cursor; i < pieces.size(); ++i) {
            script.event("delta", {{"i", i}, {"text", pieces[i].toStdString()}});
            if (cursor == 0 && i == 1)
                return FakeService::Reply::stream(script.disconnect());
        }
        script.event("complete", {{"costMicro", 1}});
        return FakeService::Reply::stream(script.end());
    });

    // The consumer's side: apply deltas, keep the cursor, re-open after a loss.
    QString text;
    qint64 cursor = 0;
    bool reattached = false;
    bool completed = false;
    // Two passes are enough when all goes well; the limit of three makes a stream that does not
    // complete fail the test instead of looping.
    for (int pass = 0; pass < 3 && !completed; ++pass) {
        Drained out = run(OruAPI::messageStream("m", cursor, reattached));
        for (const auto &event : out.events) {
            if (auto *delta = event.as<StreamEvent::Delta>()) {
                text += delta->text;
                // The cursor is the next index wanted and not the last one seen. After index 1 it
                // is 2, so no piece is repeated or skipped.
                cursor = delta->index + 1;
            }
            completed = completed || event.kind() == StreamEvent::Kind::complete;
        }
        // Set after the first pass, since only a request that follows an earlier one carries the
        // mark.
        reattached = true;
    }
    EXPECT_TRUE(completed);
    EXPECT_EQ(text, QStringLiteral("One two three four"));
    const auto requests = fake.requests("GET", streamPath());
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].target, QByteArray("/v1/messages/m/stream?cursor=0"));
    EXPECT_EQ(requests[1].target, QByteArray("/v1/messages/m/stream?cursor=2&reattached=1"));
}

TEST_F(AnswerStreamTest, LinesAreReadOffTheInterfaceThreadAndBufferedForASlowConsumer)
{
    constexpr int count = 3000;
    FakeService::StreamScript script;
    for (int i = 0; i < count; ++i)
        script.event("delta", {{"i", i}, {"text", "x"}});
    fake.on("GET", streamPath(), FakeService::Reply::stream(script.end()));

    // Atomic because the hook writes these on the reading thread while the test reads them on its
    // own.
    std::atomic<int> lines{0};
    std::atomic<bool> onMain{false};
    OruAPI::MessageStreamHooks hooks;
    hooks.lineRead = [&](QByteArrayView) {
        lines.fetch_add(1);
        if (isMainThread())
            onMain = true;
    };
    AsyncStream<StreamEvent> stream = OruAPI::messageStream("m", 0, false, hooks);
    // Nobody consumes while the whole body is read.
    ASSERT_TRUE(spinUntil([&] { return lines.load() == 2 * count && stream.bufferedCount() == count; }));
    EXPECT_FALSE(onMain.load());
    const Drained out = run(std::move(stream));
    ASSERT_EQ(int(out.events.size()), count);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(out.events[size_t(i)], deltaEvent(i, "x"));
    // Reading happens on another thread, yet the consumer has to be resumed on the one where it
    // started.
    EXPECT_FALSE(out.offThread);
}

TEST_F(AnswerStreamTest, ALineBeyondTheBoundFailsTheStreamCleanly)
{
    // Twice the bound of 4096 set below, so the line is too long whatever the JSON around the text
    // adds.
    const std::string longText(8192, 'x');
    fake.on("GET", streamPath(),
            FakeService::Reply::stream(FakeService::StreamScript()
                                           .event("delta", {{"i", 0}, {"text", "ok"}})
                                           .event("delta", {{"i", 1}, {"text", longText}})
                                           .event("delta", {{"i", 2}, {"text", "never"}})
                                           .end()));
    OruAPI::MessageStreamHooks hooks;
    hooks.maxLineBytes = 4096;
    const Drained out = run(OruAPI::messageStream("m", 0, false, hooks));
    // The event before the long line is still delivered. The one after it is not: the stream ends
    // at the long line and does not skip over it.
    EXPECT_EQ(out.events, std::vector<StreamEvent>{deltaEvent(0, "ok")});
    EXPECT_EQ(out.urlError(), UrlError::Code::dataLengthExceedsMaximum);
}

TEST_F(AnswerStreamTest, AConsumerThatFallsBehindEndsTheStreamCleanly)
{
    constexpr int count = 50;
    struct Case
    {
        const char *name;
        // For this bound and the next, 0 keeps the default.
        qsizetype maxEvents;
        qsizetype maxBytes;
        bool consumerKeepsUp;
        bool failsBehind;
    };
    const Case cases[] = {
        {"events waiting beyond the count bound", 10, 0, false, true},
        {"events waiting beyond the byte bound", 0, 300, false, true},
        {"a consumer that keeps up is never cut, however small the bounds", 1, 60, true, false},
        {"the default bounds hold a whole answer for a slow consumer", 0, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeService::StreamScript script;
        for (int i = 0; i < count; ++i)
            script.event("delta", {{"i", i}, {"text", "x"}});
        fake.on("GET", streamPath(), FakeService::Reply::stream(script.end()));

        // Shared with the network thread's hook; outlives a test that gives up.
        struct Shared
        {
            std::atomic<int> consumed{0};
            std::atomic<int> dataLines{0};
        };
        // Held by the hook and by the consumer as well as by the test, so the counters last as
        // long as any of them.
        auto shared = std::make_shared<Shared>();
        OruAPI::MessageStreamHooks hooks;
        hooks.maxBufferedEvents = c.maxEvents;
        hooks.maxBufferedBytes = c.maxBytes;
        if (c.consumerKeepsUp) {
            // Each line waits until the consumer has taken every earlier event.
            hooks.lineRead = [shared](QByteArrayView line) {
                // Holds the reading thread back until the consumer has caught up with the data
                // lines counted so far. The limit of 10 s keeps a stuck consumer from blocking
                // that thread for good.
                QDeadlineTimer bound(10000);
                while (shared->consumed.load() < shared->dataLines.load() && !bound.hasExpired())
                    QThread::msleep(1);
                // Counted after the wait, so that a line waits for the events of earlier data
                // lines and not for its own.
                if (line.startsWith("data: "))
                    shared->dataLines.fetch_add(1);
            };
        }
        AsyncStream<StreamEvent> stream = OruAPI::messageStream("m", 0, false, hooks);
        if (!c.consumerKeepsUp) {
            // The reading side ends the stream even while nobody consumes. Waiting for that here
            // means the whole body was read, or cut, before the first event is taken, so the
            // outcome does not depend on timing.
            ASSERT_TRUE(spinUntil([&] { return stream.termination().has_value(); })) << "read without a consumer";
        }

        auto out = std::make_shared<Drained>();
        // The lambda captures nothing and takes all it needs as parameters, because parameters are
        // moved or copied into the coroutine's frame. Captures would stay in the lambda object,
        // which can be gone when the coroutine resumes.
        auto consume = [](AsyncStream<StreamEvent> s, std::shared_ptr<Drained> o,
                          std::shared_ptr<Shared> counts) -> QCoro::Task<void> {
            try {
                while (auto event = co_await s.next()) {
                    o->events.push_back(std::move(*event));
                    counts->consumed.fetch_add(1);
                }
            } catch (...) {
                o->error = std::current_exception();
            }
            o->ended = true;
        };
        consume(std::move(stream), out, shared);
        ASSERT_TRUE(spinUntil([&] { return out->ended; }));

        if (c.failsBehind) {
            EXPECT_EQ(out->urlError(), UrlError::Code::dataLengthExceedsMaximum);
            ASSERT_LT(int(out->events.size()), count);
            ASSERT_GT(int(out->events.size()), 0);
            // The event that crosses the bound is still delivered: with a bound of 10 the consumer
            // gets 11. For the byte bound only the range is checked, at least 1 and fewer than 50.
            if (c.maxEvents > 0) {
                EXPECT_EQ(qsizetype(out->events.size()), c.maxEvents + 1);
            }
        } else {
            EXPECT_FALSE(out->error);
            ASSERT_EQ(int(out->events.size()), count);
        }
        // What was buffered before the end is delivered, in order.
        for (size_t i = 0; i < out->events.size(); ++i)
            ASSERT_EQ(out->events[i], deltaEvent(qint64(i), "x"));
        // Each case finishes its exchange before the next one replaces the reply.
        EXPECT_TRUE(spinUntil([] { return UrlSession::shared().activeExchanges() == 0; }));
    }
}

TEST_F(AnswerStreamTest, LinesOfMoreThan32MiBAreWithinTheBound)
{
    // A `complete` line carries pictures as base64: lines of 32 MiB and more
    // are read whole (here a long comment line, so that the test measures the
    // bound and not the JSON parser), and the stream goes on after them.
    ASSERT_GE(OruAPI::kMaxLineBytes, qsizetype(32) * 1024 * 1024);
    // The leading colon makes it a comment, so it passes through line reading but gives no event.
    const QByteArray longLine = ": " + QByteArray(qsizetype(33) * 1024 * 1024, 'x') + "\n";
    fake.on("GET", streamPath(),
            FakeService::Reply::stream(FakeService::StreamScript()
                                           .raw(longLine)
                                           .event("delta", {{"i", 0}, {"text", "after"}})
                                           .end()));
    std::atomic<qsizetype> longest{0};
    OruAPI::MessageStreamHooks hooks;
    hooks.lineRead = [&](QByteArrayView line) { longest = std::max(longest.load(), line.size()); };
    auto out = std::make_shared<Drained>();
    drain(OruAPI::messageStream("m", 0, false, hooks), out);
    // Allows two minutes, as 33 MiB have to go through the local connection and the line reader.
    ASSERT_TRUE(spinUntil([&] { return out->ended; }, 120000));
    EXPECT_FALSE(out->error);
    // The hook gets the line without its line end, hence one byte less than was sent.
    EXPECT_EQ(longest.load(), longLine.size() - 1);
    EXPECT_EQ(out->events, std::vector<StreamEvent>{deltaEvent(0, "after")});
}

TEST_F(AnswerStreamTest, ConsumerThatLetsGoStopsTheTransferAndTheWatchdog)
{
    // Two ways of letting go: cancelling a consumer that is waiting, and destroying the stream
    // without ever having read from it.
    enum class How { cancelToken, dropStream };
    for (How how : {How::cancelToken, How::dropStream}) {
        SCOPED_TRACE(int(how));
        // Installed before the stream opens, so that its timers sleep on this clock. The clock is
        // not advanced here, so no timeout can end the stream in place of the consumer.
        ManualStandardClock manual;
        fake.on("GET", streamPath(),
                FakeService::Reply::stream(
                    FakeService::StreamScript().event("delta", {{"i", 0}, {"text", "a"}}).hang()));
        std::atomic<int> lines{0};
        OruAPI::MessageStreamHooks hooks;
        hooks.lineRead = [&](QByteArrayView) { lines.fetch_add(1); };
        // Held by pointer so that reset() can destroy the stream at a chosen moment.
        auto stream = std::make_unique<AsyncStream<StreamEvent>>(OruAPI::messageStream("m", 0, false, hooks));
        // Reading, with the watchdog and the transfer's idle timer asleep.
        ASSERT_TRUE(spinUntil([&] { return lines.load() == 2 && manual.clock.pendingSleepers() == 2; }));
        ASSERT_EQ(fake.openConnectionCount(), 1);

        CancelSource stop;
        auto out = std::make_shared<Drained>();
        if (how == How::cancelToken) {
            drain(std::move(*stream), out, stop.token());
            // Once the first event is in the record, the consumer has gone on to its next wait, so
            // the cancel meets a suspended coroutine.
            ASSERT_TRUE(spinUntil([&] { return out->events.size() == 1; }));
            stop.cancel();
            ASSERT_TRUE(spinUntil([&] { return out->ended; }));
            // A cancelled consumer ends with an error, which keeps this apart from an answer that
            // simply finished.
            EXPECT_TRUE(out->error);
        } else {
            stream.reset();
        }
        EXPECT_TRUE(spinUntil([&] { return manual.clock.pendingSleepers() == 0; })) << "the watchdog stopped";
        EXPECT_TRUE(spinUntil([&] { return fake.openConnectionCount() == 0; })) << "the transfer stopped";
        EXPECT_TRUE(spinUntil([] { return UrlSession::shared().activeExchanges() == 0; }));
    }
}

TEST_F(AnswerStreamTest, SilenceOf45SecondsCutsTheStreamOnTheContinuousClock)
{
    // Lines (comments included) at the given seconds keep the stream open;
    // the cut comes at the first 5-second check 45 s or more after the last.
    struct Case
    {
        const char *name;
        QList<int> lineAt; // seconds after the opening at which one comment line arrives
        int cutAt;
    };
    // In the second case the gaps are only 30 s, so the silence counts from the last line: 90 + 45
    // = 135, which is itself a multiple of 5. In the third, 33 + 45 = 78 falls between the checks
    // at 75 and 80.
    const Case cases[] = {
        {"silent after the first line", {}, 45},
        {"a comment every 30 s", {30, 60, 90}, 135},
        {"a comment at 33 s: 45 s of silence reached at 78, seen at 80", {33}, 80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ManualStandardClock manual;
        FakeService::StreamScript script;
        script.event("delta", {{"i", 0}, {"text", "a"}});
        // Each comment line waits behind a gate named after its second, so the test decides when
        // it is sent.
        for (int at : c.lineAt)
            script.gate(QStringLiteral("t%1").arg(at)).comment();
        fake.on("GET", streamPath(), FakeService::Reply::stream(script.hang()));
        // Closed before the stream opens; otherwise the comment lines would go out right after the
        // delta.
        for (int at : c.lineAt)
            fake.closeGate(QStringLiteral("t%1").arg(at));

        std::atomic<int> lines{0};
        OruAPI::MessageStreamHooks hooks;
        hooks.lineRead = [&](QByteArrayView) { lines.fetch_add(1); };
        auto result = std::make_shared<Drained>();
        const Drained &out = *result;
        // The manual clock is handed to the consumer too, so that the end is noted in the same
        // time that drives the watchdog.
        drain(OruAPI::messageStream("m", 0, false, hooks), result, {}, &manual.clock);
        // The opening line came at 0 s; the watchdog and the idle timer sleep.
        ASSERT_TRUE(spinUntil([&] { return out.events.size() == 1 && manual.clock.pendingSleepers() == 2; }));

        // Moves one second at a time, so that the cut is seen at its exact second. The loop runs
        // at most 10 s past the expected cut, so a stream that stays open fails the check below
        // instead of hanging.
        for (int second = 1; second <= c.cutAt + 10 && !out.ended; ++second) {
            manual.clock.advance(1s);
            // Let every resumed sleeper run and sleep again (or the stream end).
            ASSERT_TRUE(spinUntil([&] { return out.ended || manual.clock.pendingSleepers() == 2; }));
            if (c.lineAt.contains(second)) {
                const int before = lines.load();
                fake.openGate(QStringLiteral("t%1").arg(second));
                // The line must have been read before the clock moves on, or it would count for a
                // later second and shift the cut.
                ASSERT_TRUE(spinUntil([&] { return lines.load() > before; }));
            }
        }
        ASSERT_TRUE(out.ended);
        ASSERT_TRUE(out.endedAt);
        // The manual clock of each case starts at 0, so the instant of the end equals the seconds
        // elapsed.
        EXPECT_EQ(*out.endedAt, std::chrono::nanoseconds(std::chrono::seconds(c.cutAt)));
        EXPECT_EQ(out.events, std::vector<StreamEvent>{deltaEvent(0, "a")});
        EXPECT_EQ(out.urlError(), UrlError::Code::timedOut);
        // No sleeper and no connection may remain, since the clock goes away at the end of this
        // pass.
        EXPECT_TRUE(spinUntil([&] { return manual.clock.pendingSleepers() == 0 && fake.openConnectionCount() == 0; }));
        EXPECT_TRUE(spinUntil([] { return UrlSession::shared().activeExchanges() == 0; }));
    }
}

// ---------------------------------------------------------------------------
// Source records

TEST(OruSourceTest, JsonFormKeepsKeysAndLeavesOutAbsentImage)
{
    const OruSource withImage{1, "A", "https://a.example", QStringLiteral("https://a.example/p.png")};
    const OruSource without{2, "B", "https://b.example", std::nullopt};
    // Compared byte for byte: an absent image leaves no key at all, not a null.
    EXPECT_EQ(Json::write(without.toJson()), QByteArray(R"({"n":2,"title":"B","url":"https://b.example"})"));
    EXPECT_EQ(OruSource::decodeList(OruSource::encodeList({withImage, without})), (QList<OruSource>{withImage, without}));
    // Reading accepts the keys in a different order, takes a null image as absent and ignores the
    // unknown key x.
    EXPECT_EQ(OruSource::fromJson(Json::parse(R"({"url":"u","title":"t","n":3,"image":null,"x":1})")),
              (OruSource{3, "t", "u", std::nullopt}));
    // Stored lists are read strictly. A number given as text, or a missing title, makes the whole
    // result nothing and not an empty list. In a complete event the missing title would have been
    // filled in from the URL.
    EXPECT_EQ(OruSource::decodeList(R"([{"n":"1","title":"t","url":"u"}])"), std::nullopt);
    EXPECT_EQ(OruSource::decodeList(R"([{"n":1,"url":"u"}])"), std::nullopt);

    const OruPreview preview{"ex", "Title", "https://a.example"};
    EXPECT_EQ(preview.encode(), QByteArray(R"({"text":"ex","title":"Title","url":"https://a.example"})"));
    EXPECT_EQ(OruPreview::decode(preview.encode()), preview);
    // The same strictness for previews: a stored one needs its title, although the preview event
    // of a stream can do with an empty one.
    EXPECT_EQ(OruPreview::decode(R"({"text":"ex","url":"u"})"), std::nullopt);
}

}  // namespace AnswerStreamTests
