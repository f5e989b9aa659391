// The streamed errand step: line grammar, tool-call assembly, finishing rules,
// the request, and both entry points against the fake service.
#include "oru/Client/TaskStepStream.h"
#include "TaskTestSupport.h"

#include <QPointer>
#include <QRegularExpression>

namespace TaskStepStreamTests {

using namespace TaskTest;
using TaskTest::Fixture; // not the client fixture of the same name
using Kind = TaskAPIError::Kind;

namespace {

// Builds one stream line with the delta as the sole entry of "choices". Keys in extra sit beside
// "choices" at the top level, and a "choices" key in extra would be overwritten.
std::string deltaLine(const nlohmann::json &delta, const nlohmann::json &extra = nlohmann::json::object())
{
    nlohmann::json object = extra;
    object["choices"] = nlohmann::json::array({{{"delta", delta}}});
    return "data: " + object.dump();
}

std::string contentLine(const std::string &text)
{
    return deltaLine({{"content", text}});
}

// Carries a single call fragment per line, so a test decides the arrival order of fragments by the
// order of its lines.
std::string callLine(const nlohmann::json &callDelta)
{
    return deltaLine({{"tool_calls", nlohmann::json::array({callDelta})}});
}

// Hands over the accumulator without calling finish(), so a test can look at its fields first or
// provoke the error that finish() throws.
TaskStreamAccumulator feedAll(const std::vector<std::string> &lines)
{
    TaskStreamAccumulator acc;
    for (const auto &line : lines)
        acc.feed(QByteArrayView(line.data(), qsizetype(line.size())));
    return acc;
}

bool isUuid(const QString &text)
{
    // Accepts upper-case hex digits alone, in groups of 8, 4, 4, 4 and 12.
    static const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"));
    return form.match(text).hasMatch();
}

// Nothing comes back both when finish() succeeds and when it throws some other type, so an empty
// result does not prove success. Comparing the result with an expected error checks type and value
// together.
template<class E>
std::optional<E> finishError(const TaskStreamAccumulator &acc)
{
    try {
        acc.finish();
    } catch (const E &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// Returns the bare object, not a line: tests that feed the accumulator put "data: " in front
// themselves. Without a second argument the "oru" key is left out altogether.
nlohmann::json chunk(const std::string &content, const nlohmann::json &oru = nullptr)
{
    nlohmann::json object = {{"choices", nlohmann::json::array({{{"delta", {{"content", content}}}}})}};
    if (!oru.is_null())
        object["oru"] = oru;
    return object;
}

const QList<TaskMessage> kTranscript{{"user", QStringLiteral("Book a table"), std::nullopt, std::nullopt}};
// Kept as JSON text because the request builder takes the tool list as text and parses it itself.
const QByteArray kTools = R"([{"type":"function","function":{"name":"web_search"}}])";

} // namespace

// ---------------------------------------------------------------- line grammar

TEST(TaskStreamAccumulator, OnlyDataLinesCountAndDoneEndsTheStream)
{
    struct Case
    {
        std::vector<std::string> lines;
        bool finished;
    };
    // The prefix must be lower case and start the line, and the marker must match in case, but
    // spaces and tabs around the marker are allowed. The last case mixes other event lines, a
    // comment, a blank line, broken JSON and JSON that is not an object; all of them are skipped
    // without an error.
    const Case cases[] = {
        {{"data:[DONE]"}, true},
        {{"data:  \t[DONE] \t "}, true},
        {{"DATA: [DONE]"}, false},
        {{"data: [done]"}, false},
        {{" data: [DONE]"}, false},
        {{"event: done", ": keep-alive", "", "data: {not json", "data: [1,2]", "data: \"text\""}, false},
    };
    for (const Case &c : cases) {
        const TaskStreamAccumulator acc = feedAll(c.lines);
        EXPECT_EQ(acc.finished, c.finished) << c.lines.front();
        EXPECT_TRUE(acc.content.isEmpty());
        EXPECT_FALSE(acc.failure);
    }
    // A marker that was not recognised shows up in finish(): with no failure recorded, a missing
    // end is reported as a network error.
    const auto stopped = finishError<TaskAPIError>(feedAll({"DATA: [DONE]"}));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, TaskAPIError::network("the answer stopped before it ended."));
    EXPECT_EQ(stopped->message(), "The connection failed: the answer stopped before it ended.");
}

TEST(TaskStreamAccumulator, FeedTellsWhenTheTextGrew)
{
    TaskStreamAccumulator acc;
    // The result of feed() says whether this line added text, which is not the same as whether the
    // line was understood: a tool-call fragment is taken in and still gives false.
    const auto feed = [&](const std::string &line) { return acc.feed(QByteArrayView(line.data(), qsizetype(line.size()))); };
    EXPECT_TRUE(feed(contentLine("Hel")));
    EXPECT_FALSE(feed(contentLine("")));
    EXPECT_FALSE(feed(callLine({{"index", 0}, {"function", {{"name", "t"}}}})));
    EXPECT_FALSE(feed(deltaLine({{"content", 5}})));
    EXPECT_FALSE(feed(R"(data: {"choices":[{"delta":"lo"}]})"));
    // One entry of "choices" that is not an object spoils the whole line, so the "x" beside it is
    // dropped too. The final text "Hello" confirms that.
    EXPECT_FALSE(feed(R"(data: {"choices":[{"delta":{"content":"x"}}, 1]})"));
    EXPECT_TRUE(feed(contentLine("lo")));
    EXPECT_FALSE(feed("data: [DONE]"));
    // The call from above came without arguments and is completed to "{}", and a stream that
    // reports no cost counts as 0.
    const TaskStepReply reply = acc.finish();
    EXPECT_EQ(reply.content, "Hello");
    EXPECT_EQ(reply.costMicro, 0);
    ASSERT_EQ(reply.calls.size(), 1);
    EXPECT_EQ(reply.calls[0].arguments, "{}");
}

TEST(TaskStreamAccumulator, LastPositiveCostWinsAndBalanceIsRead)
{
    // The fraction is rounded up, so 1200.2 becomes 1201. The later cost of 0 does not replace it,
    // and the third chunk, which has no "oru" object, leaves both the cost and the balance flag as
    // they were.
    const TaskStreamAccumulator acc = feedAll({
        "data: " + chunk("a", {{"cost_micro", 1200.2}}).dump(),
        "data: " + chunk("b", {{"cost_micro", 0}, {"balance_micro", 10}, {"low_balance", true}}).dump(),
        "data: " + chunk("c").dump(),
        "data: [DONE]",
    });
    EXPECT_EQ(acc.costMicro, 1201);
    EXPECT_EQ(acc.lowBalance, true);
    EXPECT_EQ(acc.finish().costMicro, 1201);
    EXPECT_FALSE(feedAll({"data: " + chunk("a").dump()}).lowBalance);
}

TEST(TaskStreamAccumulator, ErrorObjectsBecomeTheStepsFailure)
{
    const std::string quota = R"(data: {"error":{"code":"insufficient_quota"}})";
    const std::string other = R"(data: {"error":{"code":"overloaded","type":"server","message":"Model overloaded"}})";
    const std::string bare = R"(data: {"error":{"code":"overloaded"}})";
    // A chunk with text and a charge of 500, to be combined with the error lines below.
    const std::string costly = "data: " + chunk("part", {{"cost_micro", 500}}).dump();

    // There is no end marker here, yet the recorded failure is thrown and not the "stopped before
    // it ended" error: a failure takes precedence over a missing end.
    EXPECT_EQ(finishError<TaskAPIError>(feedAll({quota})), TaskAPIError::outOfCredits());
    // A settled failure needs three things at once: an error object, a positive cost and the end
    // marker. It carries the charge and the text received so far, here 500 and "part".
    EXPECT_EQ(finishError<TaskSettledFailure>(feedAll({costly, quota, "data: [DONE]"})),
              TaskSettledFailure(TaskAPIError::outOfCredits(), 500, QStringLiteral("part")));
    // Charged but not finished, or finished without a charge: the failure itself.
    EXPECT_EQ(finishError<TaskAPIError>(feedAll({costly, quota})), TaskAPIError::outOfCredits());
    EXPECT_EQ(finishError<TaskAPIError>(feedAll({quota, "data: [DONE]"})), TaskAPIError::outOfCredits());

    // The stream's error object has no status of its own, so any code other than the quota one
    // seen here is reported as 502, with the service's message kept as the text.
    const auto overloaded = finishError<TaskAPIError>(feedAll({other, "data: [DONE]"}));
    EXPECT_EQ(overloaded, TaskAPIError::http(502, QStringLiteral("Model overloaded")));
    EXPECT_EQ(overloaded->message(), "Model overloaded");
    // Without a message in the error object, the text falls back to a general sentence that
    // contains the status.
    const auto plain = finishError<TaskAPIError>(feedAll({bare}));
    EXPECT_EQ(plain->message(), "O.ru answered with an error (502).");
    // An "error" that is not an object is no failure.
    EXPECT_FALSE(feedAll({R"(data: {"error":"x"})"}).failure);
}

// ---------------------------------------------------------------- tool calls

TEST(TaskStreamAccumulator, AssemblesCallsFromDeltas)
{
    // Fragments are joined by index, not by arrival. Index 0 gets "{\"qu" and then "ery\":\"x\"}",
    // which together make {"query":"x"}, and the empty id in its second fragment does not erase
    // "call_a". Index 1 has no name, so it is dropped.
    const TaskStreamAccumulator acc = feedAll({
        callLine({{"index", 2}, {"id", "late"}, {"function", {{"name", "read_page"}}}}),
        callLine({{"index", 0}, {"id", "call_a"}, {"function", {{"name", "web_search"}, {"arguments", "{\"qu"}}}}),
        callLine({{"index", 0}, {"id", ""}, {"function", {{"arguments", "ery\":\"x\"}"}}}}),
        callLine({{"index", 1}, {"id", "nameless"}, {"function", {{"arguments", "{}"}}}}),
        callLine({{"index", 3}, {"function", {{"name", "file_write"}, {"arguments", "{}"}}}}),
        "data: [DONE]",
    });
    const TaskStepReply reply = acc.finish();
    EXPECT_FALSE(reply.content);
    // Of indexes 0 to 3, the nameless 1 is gone, so 0, 2 and 3 end up at positions 0, 1 and 2,
    // although 2 arrived first.
    ASSERT_EQ(reply.calls.size(), 3);
    EXPECT_EQ(reply.calls[0], (TaskToolCall{"call_a", "web_search", "{\"query\":\"x\"}"}));
    EXPECT_EQ(reply.calls[1], (TaskToolCall{"late", "read_page", "{}"}));
    EXPECT_EQ(reply.calls[2].name, "file_write");
    // Index 3 came without an id and gets a generated one, since a tool result has to name the
    // call it answers.
    EXPECT_TRUE(isUuid(reply.calls[2].id)) << reply.calls[2].id.toStdString();
}

TEST(TaskStreamAccumulator, RepeatedIdsAreMadeUnique)
{
    std::vector<std::string> lines;
    // Three separate calls share the id "X"; they differ by index, so they are not merged.
    for (int i = 0; i < 3; ++i)
        lines.push_back(callLine({{"index", i}, {"id", "X"}, {"function", {{"name", "t"}}}}));
    lines.push_back("data: [DONE]");
    QStringList ids;
    for (const auto &call : feedAll(lines).finish().calls)
        ids << call.id;
    // The first holder keeps the id and later ones get a counter starting at 2. Duplicates would
    // leave tool results unable to tell which call they belong to.
    EXPECT_EQ(ids, (QStringList{"X", "X-2", "X-3"}));
}

TEST(TaskStreamAccumulator, EachUnindexedDeltaOpensItsOwnCall)
{
    // With no index there is nothing to join fragments by, so each delta is taken as a complete
    // call. An explicit null index is treated like a missing one.
    const TaskStepReply reply = feedAll({
        callLine({{"id", "u1"}, {"function", {{"name", "a"}, {"arguments", "{\"n\":1}"}}}}),
        callLine({{"id", "u2"}, {"function", {{"name", "b"}}}}),
        callLine({{"index", nullptr}, {"id", "u3"}, {"function", {{"name", "c"}}}}),
        "data: [DONE]",
    }).finish();
    ASSERT_EQ(reply.calls.size(), 3);
    EXPECT_EQ(reply.calls[0], (TaskToolCall{"u1", "a", "{\"n\":1}"}));
    EXPECT_EQ(reply.calls[1], (TaskToolCall{"u2", "b", "{}"}));
    EXPECT_EQ(reply.calls[2], (TaskToolCall{"u3", "c", "{}"}));
}

// The last fragment comes after the unindexed call and still reaches index 2, where "{\"k\":" plus
// "1}" gives {"k":1}. The unindexed call keeps its own arguments and is listed after the indexed
// ones.
TEST(TaskStreamAccumulator, UnindexedDeltaNeverMergesIntoAnIndexedCall)
{
    // Two indexed calls (0 and 2): an unindexed delta must not land on call 2.
    const TaskStepReply reply = feedAll({
        callLine({{"index", 0}, {"id", "first"}, {"function", {{"name", "a"}, {"arguments", "{}"}}}}),
        callLine({{"index", 2}, {"id", "second"}, {"function", {{"name", "b"}, {"arguments", "{\"k\":"}}}}),
        callLine({{"id", "loose"}, {"function", {{"name", "c"}, {"arguments", "{\"z\":0}"}}}}),
        callLine({{"index", 2}, {"function", {{"arguments", "1}"}}}}),
        "data: [DONE]",
    }).finish();
    ASSERT_EQ(reply.calls.size(), 3);
    EXPECT_EQ(reply.calls[0], (TaskToolCall{"first", "a", "{}"}));
    EXPECT_EQ(reply.calls[1], (TaskToolCall{"second", "b", "{\"k\":1}"}));
    EXPECT_EQ(reply.calls[2], (TaskToolCall{"loose", "c", "{\"z\":0}"}));
}

TEST(TaskStreamAccumulator, IndexThatIsNotANumberCountsAsNoIndex)
{
    // A number outside the accepted range is refused; a value that is not a
    // number at all is read as a missing index, so its call is kept as a call
    // of its own and never merged into the call already open at index 0.
    enum class Outcome { Refused, OwnCall, Indexed };
    struct Case { const char *index; Outcome outcome; };
    // Whole numbers from 0 to 1023 are accepted, and 1.0 counts as 1. Fractions, negatives and
    // 1024 upwards are refused, including values too large for a signed 64-bit integer, so a huge
    // index is turned away before it can be used as a position.
    const Case cases[] = {
        {"0", Outcome::Indexed},
        {"1.0", Outcome::Indexed},
        {"1023", Outcome::Indexed},
        {"\"0\"", Outcome::OwnCall},
        {"\"seven\"", Outcome::OwnCall},
        {"true", Outcome::OwnCall},
        {"false", Outcome::OwnCall},
        {"null", Outcome::OwnCall},
        {"{}", Outcome::OwnCall},
        {"[0]", Outcome::OwnCall},
        {"1.5", Outcome::Refused},
        {"-0.5", Outcome::Refused},
        {"-1", Outcome::Refused},
        {"1024", Outcome::Refused},
        {"1e30", Outcome::Refused},
        {"9223372036854775807", Outcome::Refused},
        {"18446744073709551615", Outcome::Refused},
    };
    const std::string opening = callLine({{"index", 0}, {"id", "open"}, {"function", {{"name", "a"}}}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        // The line is put together as text so that each index reaches the parser exactly as
        // written in the table, including forms such as 1.0 and 1e30.
        const std::string line = std::string(R"(data: {"choices":[{"delta":{"tool_calls":[{"index":)") + c.index
                                 + R"(,"id":"probe","function":{"name":"t","arguments":"{\"p\":1}"}}]}}]})";
        const TaskStepReply reply = feedAll({opening, line, "data: [DONE]"}).finish();
        QStringList ids;
        for (const auto &call : reply.calls)
            ids << call.id;
        // A refused index drops its fragment but does not fail the step: the call opened earlier
        // is still in the reply.
        switch (c.outcome) {
        case Outcome::Refused:
            EXPECT_EQ(ids, QStringList{"open"});
            break;
        case Outcome::OwnCall:
            ASSERT_EQ(ids, (QStringList{"open", "probe"}));
            EXPECT_EQ(reply.calls[0], (TaskToolCall{"open", "a", "{}"}));
            EXPECT_EQ(reply.calls[1], (TaskToolCall{"probe", "t", "{\"p\":1}"}));
            break;
        case Outcome::Indexed: {
            // Index 0 lands on the open call (the later id and name win);
            // a higher index opens its own.
            const bool merges = std::string_view(c.index) == "0";
            // For "0" the probe lands on the open call and its id replaces "open", leaving one
            // call. "1.0" and "1023" open a second call after it.
            if (merges) {
                EXPECT_EQ(ids, QStringList{"probe"});
            } else {
                EXPECT_EQ(ids, (QStringList{"open", "probe"}));
            }
            break;
        }
        }
    }
}

TEST(TaskStreamAccumulator, ReplyCallsPassAdmission)
{
    // The first call's arguments are 100,001 characters long and not JSON; the second call is
    // small and well formed, to show that refusing one leaves its neighbour alone.
    std::vector<std::string> lines;
    lines.push_back(callLine({{"index", 0}, {"id", "big"}, {"function", {{"name", "file_write"},
                                                                          {"arguments", std::string(100001, 'x')}}}}));
    lines.push_back(callLine({{"index", 1}, {"id", "small"}, {"function", {{"name", "t"}, {"arguments", "{}"}}}}));
    lines.push_back("data: [DONE]");
    const TaskStepReply reply = feedAll(lines).finish();
    ASSERT_EQ(reply.calls.size(), 2);
    EXPECT_EQ(reply.calls[0].arguments, "{}");
    EXPECT_EQ(reply.calls[1].arguments, "{}");
    // Both calls now show "{}", so the refused map, keyed by call id, is what tells emptied
    // arguments apart from ones that really were "{}".
    EXPECT_EQ(reply.refused.keys(), QStringList{"big"});
}

// ---------------------------------------------------------------- chat delivery

TEST(TaskChatDelivery, BusyMainThreadGetsBoundedDeliveriesEndingWithTheNewestText)
{
    QObject session;
    QStringList seen;
    // The session object is the receiver the sink is tied to, and the callback records each text
    // so that order and number can be checked afterwards.
    auto delivery = std::make_shared<TaskChatDelivery>(TaskChatSink{&session, [&](const QString &t) { seen << t; }});
    // The main thread is busy here: nothing it was handed runs until the loop spins.
    QString text;
    for (int i = 0; i < 500; ++i) {
        text += QLatin1Char('x');
        delivery->deliver(text);
    }
    // Deliveries waiting for the main thread are capped; otherwise a busy thread would collect 500
    // growing copies of the text.
    EXPECT_EQ(delivery->queued(), TaskAPI::kMaxQueuedChatDeliveries);
    ASSERT_TRUE(spinUntil([&] { return delivery->queued() == 0; }));
    // The texts that fit the cap arrive one by one. Everything after them collapses into one extra
    // delivery, hence the plus one.
    ASSERT_EQ(seen.size(), TaskAPI::kMaxQueuedChatDeliveries + 1);
    // Delivery number i was queued after i + 1 characters, so the first ones arrive unmerged and
    // in order.
    for (int i = 0; i < TaskAPI::kMaxQueuedChatDeliveries; ++i)
        EXPECT_EQ(seen[i].size(), i + 1);
    EXPECT_EQ(seen.last(), text);

    // Growth after the queue drained is delivered as usual; settle() has nothing left.
    delivery->deliver(text + "y");
    ASSERT_TRUE(spinUntil([&] { return delivery->queued() == 0; }));
    delivery->settle();
    // One more delivery than before. If settle() sent the last text again, this count would be too
    // high by one.
    EXPECT_EQ(seen.size(), TaskAPI::kMaxQueuedChatDeliveries + 2);
    EXPECT_EQ(seen.last(), text + "y");
}

// ---------------------------------------------------------------- request

TEST(TaskContract, RequestBodyHasExactlyTheStepKeys)
{
    // Covers the three message forms a step sends: plain text, an assistant turn with calls and no
    // content, and a tool result that names its call.
    const QList<TaskMessage> transcript{
        {"user", QStringLiteral("Find it"), std::nullopt, std::nullopt},
        {"assistant", std::nullopt, QList<TaskToolCall>{{"c1", "web_search", "{}"}}, std::nullopt},
        {"tool", QStringLiteral("result"), std::nullopt, QStringLiteral("c1")},
    };
    const Json::Value streamed = TaskContract::requestBody(transcript, true, kTools);
    EXPECT_TRUE(Json::equivalent(streamed, Json::parse(R"({"model":"oru-agent","parallel_tool_calls":false,"stream":true,
        "tools":[{"type":"function","function":{"name":"web_search"}}],
        "messages":[{"role":"user","content":"Find it"},
                    {"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"web_search","arguments":"{}"}}]},
                    {"role":"tool","content":"result","tool_call_id":"c1"}]})")));
    // Without streaming the "stream" key is left out, not set to false, so four keys remain:
    // model, parallel_tool_calls, tools and messages.
    const Json::Value plain = TaskContract::requestBody(transcript, false, kTools);
    EXPECT_FALSE(plain.contains("stream"));
    EXPECT_EQ(plain.size(), 4u);
    // The tool list is parsed while the body is built, so bad text throws here and no half-built
    // request comes out.
    EXPECT_THROW(TaskContract::requestBody(transcript, true, "not json"), Json::ParseError);
    EXPECT_THROW(TaskContract::requestBody(transcript, true, ""), Json::ParseError);
}

using TaskStepStream = Fixture;

TEST_F(TaskStepStream, StepRequestCarriesKeyAcceptAndTimeOut)
{
    const UrlRequest r = TaskAPI::stepRequest(kTranscript, "STEP-9", kTools);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url.path(), "/v1/chat/completions");
    // The time-out is three minutes.
    EXPECT_EQ(r.timeout, std::chrono::milliseconds(180000));
    EXPECT_EQ(r.header("Idempotency-Key"), "STEP-9");
    EXPECT_EQ(r.header("Accept"), "text/event-stream");
    EXPECT_EQ(r.header("content-type"), "application/json");
    // The body is compared as parsed JSON, so the test does not depend on key order.
    EXPECT_TRUE(Json::equivalent(Json::parse(r.body), TaskContract::requestBody(kTranscript, true, kTools)));
}

// ---------------------------------------------------------------- against the fake service

TEST_F(TaskStepStream, ChatStepDeliversTheWholeTextAfterEveryGrowth)
{
    // The stream goes on after the end marker and then hangs without closing. The step has to
    // return at the marker: waiting for the connection to end would block, and reading further
    // would add " never read".
    fake.on("POST", "/v1/chat/completions", FakeService::Reply::stream(FakeService::StreamScript()
        .comment()
        .data(chunk("Hel"))
        .data(nlohmann::json{{"choices", {{{"delta", {{"tool_calls", {{{"index", 0}, {"id", "c"},
                                                                         {"function", {{"name", "t"}}}}}}}}}}}})
        .data(chunk("lo"))
        .done()
        .data(chunk(" never read"))
        .hang()));

    QObject session;
    QStringList delivered;
    // Remembers whether any delivery ran off the main thread; one is enough to fail the test.
    bool offMain = false;
    TaskChatSink sink{&session, [&](const QString &text) {
                          offMain = offMain || !isMainThread();
                          delivered << text;
                      }};
    const UrlRequest request = TaskAPI::stepRequest(kTranscript, "STEP-1", kTools);
    const auto out = finish(TaskAPI::streamStep(request, sink));
    ASSERT_FALSE(out->error) << whatOf(out->error);
    EXPECT_EQ(out->value->content, "Hello");
    ASSERT_EQ(out->value->calls.size(), 1);
    // The empty text comes first, before anything has streamed. The tool-call chunk between "Hel"
    // and "lo" adds no text and causes no delivery, and each delivery holds the full text so far,
    // not just the new part.
    EXPECT_EQ(delivered, (QStringList{"", "Hel", "Hello"}));
    EXPECT_FALSE(offMain);

    const auto sent = fake.requests().first();
    EXPECT_EQ(sent.header("Accept"), "text/event-stream");
    EXPECT_EQ(sent.header("Idempotency-Key"), "STEP-1");
    EXPECT_EQ(sent.json()["stream"], true);
    EXPECT_EQ(sent.json()["model"], "oru-agent");
}

TEST_F(TaskStepStream, ClosedChatGetsNothingAndTheStepGoesOn)
{
    // The gate holds back the text until the test opens it, which leaves time to close the chat
    // while the step is still running.
    fake.on("POST", "/v1/chat/completions", FakeService::Reply::stream(FakeService::StreamScript()
        .gate("go").data(chunk("late text")).done().end()));
    // Held by a raw pointer because the test deletes it in the middle of the step.
    auto *session = new QObject;
    int calls = 0;
    const auto out = start(TaskAPI::streamStep(TaskAPI::stepRequest(kTranscript, "K", kTools),
                                               TaskChatSink{session, [&](const QString &) { ++calls; }}));
    ASSERT_TRUE(fake.waitForRequests(1));
    // Lets deliveries that are already queued run first, so the count taken next covers all that
    // came before the chat closed.
    spinFor(30);
    const int before = calls;
    // The session must go before the gate opens; in the other order the text could be delivered
    // while the chat still exists.
    delete session;
    fake.openGate("go");
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    ASSERT_FALSE(out->error) << whatOf(out->error);
    EXPECT_EQ(out->value->content, "late text");
    // The step finished with its full text, but the callback was not called again after its
    // receiver was gone.
    EXPECT_EQ(calls, before);
}

TEST_F(TaskStepStream, BalanceReportIsAppliedBeforeTheStepReturnsUnlessReplayed)
{
    // One chunk carries text, balance and cost together, so the same script shows which of them a
    // replayed answer still counts for.
    const auto script = FakeService::StreamScript()
                            .data(chunk("ok", {{"balance_micro", 900}, {"low_balance", true}, {"cost_micro", 12}}))
                            .done()
                            .end();
    // The header marks the answer as a replay, and its upper-case value must be recognised too. A
    // replayed balance is an old one and must not overwrite what is known now.
    fake.on("POST", "/v1/chat/completions", FakeService::Reply::stream(script).withHeader("x-oru-idempotent-replay", "TRUE"));

    // Reads the balance right when the step returns, before any other event runs.
    auto run = []() -> QCoro::Task<std::pair<TaskStepReply, bool>> {
        // The balance is read in the same coroutine right after the await. Reading it from the
        // test body would let other events run in between and hide a balance that is applied too
        // late.
        TaskStepReply reply = co_await TaskAPI::streamRunnerStep(kTranscript, "K", kTools);
        co_return std::make_pair(reply, OruBalance::shared().low());
    };
    const auto replayed = finish(run());
    ASSERT_FALSE(replayed->error) << whatOf(replayed->error);
    EXPECT_EQ(replayed->value->first.content, "ok");
    // A replay still reports its text and cost; just the balance is passed over.
    EXPECT_EQ(replayed->value->first.costMicro, 12);
    // Gives a late balance update the chance to arrive, so the two checks below would catch one
    // that is merely delayed.
    spinFor(30);
    EXPECT_FALSE(OruBalance::shared().low());
    EXPECT_EQ(OruBalance::shared().asOf(), OruBalance::distantPast());

    // The same script without the replay header: this time the low balance has to be in place when
    // the step returns.
    fake.on("POST", "/v1/chat/completions", FakeService::Reply::stream(script));
    const auto fresh = finish(run());
    ASSERT_FALSE(fresh->error) << whatOf(fresh->error);
    EXPECT_TRUE(fresh->value->second);
}

TEST_F(TaskStepStream, RunnerRepeatsTransientFailuresOnceWithTheSameKey)
{
    // Its text is "second", which proves that a successful result came from the repeat and not
    // from the first attempt.
    const auto good = FakeService::Reply::stream(FakeService::StreamScript().data(chunk("second")).done().end());
    struct Case
    {
        const char *name;
        QList<FakeService::Reply> replies;
        std::optional<TaskAPIError> error; // nothing: the second attempt's reply
    };
    // Failures that get one repeat: 429, 502, an error object without a charge, a stream that
    // stops early, and a key still in use. The last case has a single reply that answers both
    // attempts, so its error is what the caller finally sees.
    const std::vector<Case> cases = {
        {"429 then good", {FakeService::Reply::json(429, {}), good}, std::nullopt},
        {"502 then good", {FakeService::Reply::text(502, "bad gateway"), good}, std::nullopt},
        {"stream error object without cost",
         {FakeService::Reply::stream(FakeService::StreamScript()
              .raw(R"(data: {"error":{"code":"overloaded"}})" "\n\n").done().end()), good},
         std::nullopt},
        {"ended before done", {FakeService::Reply::stream(FakeService::StreamScript().data(chunk("a")).end()), good},
         std::nullopt},
        {"key in use twice",
         {FakeService::Reply::json(409, {{"error", {{"code", "idempotency_key_in_use"}}}})},
         TaskAPIError::keyInUse()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearRequests();
        fake.on("POST", "/v1/chat/completions", c.replies);
        // Started without waiting for the result, because the test has to step in between the
        // first request and the repeat to get past the delay.
        const auto out = start(TaskAPI::streamRunnerStep(kTranscript, "STEP-KEY", kTools));
        ASSERT_TRUE(fake.waitForRequests(1));
        passRepeatDelay();
        ASSERT_TRUE(spinUntil([&] { return out->done; }));
        if (c.error) {
            EXPECT_EQ(errorAs<TaskAPIError>(out->error), c.error) << whatOf(out->error);
        } else {
            ASSERT_FALSE(out->error) << whatOf(out->error);
            EXPECT_EQ(out->value->content, "second");
        }
        const auto sent = fake.requests();
        // Exactly two requests, even when the second fails as well. Key and body must be
        // identical, since the key is what lets the service recognise the repeat as the same step.
        ASSERT_EQ(sent.size(), 2);
        EXPECT_EQ(sent[0].header("Idempotency-Key"), "STEP-KEY");
        EXPECT_EQ(sent[1].header("Idempotency-Key"), "STEP-KEY");
        EXPECT_EQ(sent[0].body, sent[1].body);
    }
}

TEST_F(TaskStepStream, OtherFailuresAreThrownAtOnce)
{
    struct Case
    {
        const char *name;
        FakeService::Reply reply;
        TaskAPIError error;
    };
    // None of these is repeated. Note that a 409 is decided by its code: "replay_unavailable" is
    // final, while "idempotency_key_in_use" is tried again. Out of credits is recognised here from
    // the error's type, where the stream tests use its code.
    const std::vector<Case> cases = {
        {"400", FakeService::Reply::json(400, {{"error", {{"message", "Bad step"}}}}), TaskAPIError::http(400, "Bad step")},
        {"403", FakeService::Reply::json(403, {{"error", {{"message", "Bad step"}}}}), TaskAPIError::http(403, "Bad step")},
        {"499", FakeService::Reply::json(499, {}), TaskAPIError::http(499)},
        {"402 quota", FakeService::Reply::json(402, {{"error", {{"type", "insufficient_quota"}}}}),
         TaskAPIError::outOfCredits()},
        {"replay gone", FakeService::Reply::json(409, {{"error", {{"code", "replay_unavailable"}}}}),
         TaskAPIError::replayUnavailable()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearRequests();
        fake.on("POST", "/v1/chat/completions", c.reply);
        const auto out = finish(TaskAPI::streamRunnerStep(kTranscript, "K", kTools));
        EXPECT_EQ(errorAs<TaskAPIError>(out->error), c.error) << whatOf(out->error);
        EXPECT_EQ(fake.requestCount(), 1);
    }

    // Charged and finished: the settled failure is final.
    fake.clearRequests();
    // The stream has a charge, an error object and the end marker, which makes it a settled
    // failure. The cost is already booked, so the runner must pass it on instead of asking again.
    fake.on("POST", "/v1/chat/completions", FakeService::Reply::stream(FakeService::StreamScript()
        .data(chunk("partial", {{"cost_micro", 500}}))
        .raw(R"(data: {"error":{"code":"insufficient_quota"}})" "\n\n")
        .done().end()));
    const auto settled = finish(TaskAPI::streamRunnerStep(kTranscript, "K", kTools));
    EXPECT_EQ(errorAs<TaskSettledFailure>(settled->error),
              TaskSettledFailure(TaskAPIError::outOfCredits(), 500, QStringLiteral("partial")));
    EXPECT_EQ(fake.requestCount(), 1);

    // The chat's step never repeats: a 429 is busy at once.
    fake.clearRequests();
    fake.on("POST", "/v1/chat/completions", FakeService::Reply::json(429, {}));
    // The same 429 that the runner would repeat ends the chat's step after one request. The empty
    // sink shows that a step also runs with nobody to deliver to.
    const auto busy = finish(TaskAPI::streamStep(TaskAPI::stepRequest(kTranscript, "K", kTools), TaskChatSink{}));
    EXPECT_EQ(errorAs<TaskAPIError>(busy->error), TaskAPIError::busy());
    EXPECT_EQ(fake.requestCount(), 1);
}

TEST_F(TaskStepStream, BrokenStreamsFailAsNetworkErrors)
{
    struct Case
    {
        const char *name;
        FakeService::Reply reply;
        // Left empty where the wording depends on the transport or the bound; then just the kind
        // and the common opening of the message are checked.
        std::optional<QString> message; // the exact text when it is fixed
    };
    // A plain JSON body has status 200 but no "data:" prefix, so no line counts and the answer
    // looks cut off. In the last case the prefix adds 6 bytes to a run already as long as the
    // bound, and the line fails the step even though an end marker follows.
    const std::vector<Case> cases = {
        {"plain JSON body", FakeService::Reply::json(200, chunk("no prefix")),
         QStringLiteral("The connection failed: the answer stopped before it ended.")},
        {"upper-case end marker",
         FakeService::Reply::stream(FakeService::StreamScript().data(chunk("a")).raw("DATA: [DONE]\n\n").end()),
         QStringLiteral("The connection failed: the answer stopped before it ended.")},
        {"dropped connection",
         FakeService::Reply::stream(FakeService::StreamScript().data(chunk("a")).disconnect()), std::nullopt},
        {"line over the bound",
         FakeService::Reply::stream(FakeService::StreamScript()
             .raw("data: " + QByteArray(TaskAPI::kMaxStepLineBytes, 'x') + "\n\n").done().end()),
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.on("POST", "/v1/chat/completions", c.reply);
        // The chat entry point is used because it makes a single attempt; the runner would repeat
        // a stream that stops early.
        const auto out = finish(TaskAPI::streamStep(TaskAPI::stepRequest(kTranscript, "K", kTools), TaskChatSink{}));
        const auto error = errorAs<TaskAPIError>(out->error);
        ASSERT_TRUE(error) << whatOf(out->error);
        EXPECT_EQ(error->kind(), Kind::network);
        if (c.message) {
            EXPECT_EQ(error->message(), *c.message);
        } else {
            EXPECT_TRUE(error->message().startsWith("The connection failed: ")) << error->what();
        }
    }
}

TEST_F(TaskStepStream, ConsentIsCheckedOnEveryAttempt)
{
    // Consent is withdrawn by writing the stored value directly, so the step has to read it afresh
    // and not rely on an earlier answer.
    defaults.set(AIDataConsentStore::kDefaultsKey, QStringLiteral("declined"));
    const auto refused = finish(TaskAPI::streamRunnerStep(kTranscript, "K", kTools));
    EXPECT_EQ(errorAs<TaskAPIError>(refused->error), TaskAPIError::consentRequired());
    EXPECT_EQ(fake.requestCount(), 0);
    // The refusal comes before any work starts: nothing is sent and no activity is begun.
    EXPECT_EQ(activity.beganCount(), 0);

    // Allowed for the first attempt, withdrawn before the repeat.
    AIDataConsentStore::set(AIDataConsent::allowed);
    // A 503 is worth repeating, so without a second consent check the runner would send the
    // transcript again.
    fake.on("POST", "/v1/chat/completions", FakeService::Reply::json(503, {}));
    const auto out = start(TaskAPI::streamRunnerStep(kTranscript, "K", kTools));
    ASSERT_TRUE(fake.waitForRequests(1));
    // Must happen after the first request has arrived and before the delay has passed; earlier it
    // would stop the first attempt, later it would miss the repeat.
    defaults.set(AIDataConsentStore::kDefaultsKey, QStringLiteral("declined"));
    passRepeatDelay();
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    EXPECT_EQ(errorAs<TaskAPIError>(out->error), TaskAPIError::consentRequired());
    // Still the one request from before the withdrawal: the repeat was stopped before sending.
    EXPECT_EQ(fake.requestCount(), 1);
}

TEST_F(TaskStepStream, ActivityIsHeldWhileTheStepStreams)
{
    // The gate keeps the stream open after its first chunk, so the step is certain to be running
    // when the activity is checked.
    fake.on("POST", "/v1/chat/completions", FakeService::Reply::stream(FakeService::StreamScript()
        .data(chunk("a")).gate("end").done().end()));
    const auto out = start(TaskAPI::streamRunnerStep(kTranscript, "K", kTools));
    ASSERT_TRUE(fake.waitForRequests(1));
    EXPECT_EQ(activity.activeReasons(), QStringList{"O.ru task step in flight"});
    fake.openGate("end");
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    EXPECT_FALSE(out->error) << whatOf(out->error);
    // Waited for and not checked at once, because the activity may be released slightly after the
    // result is handed over.
    EXPECT_TRUE(spinUntil([&] { return activity.activeCount() == 0; }));
}

TEST_F(TaskStepStream, CancellationEndsTheStep)
{
    // The stream hangs after one chunk, so cancelling is what ends the step here, not a finished
    // answer.
    fake.on("POST", "/v1/chat/completions", FakeService::Reply::stream(FakeService::StreamScript()
        .data(chunk("a")).hang()));
    CancelSource source;
    const auto out = start(TaskAPI::streamRunnerStep(kTranscript, "K", kTools, source.token()));
    ASSERT_TRUE(fake.waitForRequests(1));
    // Gives the first chunk time to arrive, so the cancel is meant to hit a stream that is already
    // being read.
    spinFor(30);
    source.cancel();
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    // Cancelling surfaces as the transport's own cancelled error, not as a TaskAPIError, so
    // callers can tell it from a failed connection. It is not repeated either, as the single
    // request below shows.
    const auto error = errorAs<UrlError>(out->error);
    ASSERT_TRUE(error) << whatOf(out->error);
    EXPECT_EQ(error->code(), UrlError::Code::cancelled);
    EXPECT_EQ(fake.requestCount(), 1);
    EXPECT_TRUE(spinUntil([&] { return activity.activeCount() == 0; }));
}

TEST_F(TaskStepStream, BadToolListIsThrownBeforeAnythingIsSent)
{
    // The tool list is broken JSON. The parse error reaches the caller unchanged, before a request
    // is sent or an activity begins, so there is nothing to undo.
    const auto out = finish(TaskAPI::streamRunnerStep(kTranscript, "K", "{broken"));
    EXPECT_TRUE(errorAs<Json::ParseError>(out->error)) << whatOf(out->error);
    EXPECT_EQ(fake.requestCount(), 0);
    EXPECT_EQ(activity.beganCount(), 0);
}

}  // namespace TaskStepStreamTests
