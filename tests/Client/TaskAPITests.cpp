// The errand's plain service calls: error mapping and words, reply readers,
// and search / read / receipt / post against the fake service.
#include "oru/Client/TaskAPI.h"
#include "oru/Client/TaskStepStream.h"
#include "TaskTestSupport.h"

#include <QRegularExpression>

namespace TaskAPITests {

using namespace TaskTest;
using TaskTest::Fixture; // not the client fixture of the same name
using Kind = TaskAPIError::Kind;

namespace {

// Accepts only the upper-case 8-4-4-4-12 form. The pattern is anchored at both ends, so extra text
// around an id fails, and it is static so that it is compiled once.
bool isUpperUuid(const QByteArray &text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return form.match(QString::fromUtf8(text)).hasMatch();
}

} // namespace

// ---------------------------------------------------------------- errors

TEST(TaskAPIError, MapsFailedResponses)
{
    struct Case
    {
        int status;
        const char *body;
        TaskAPIError expected;
    };
    // The rows fix which part of a response decides. An insufficient_quota marker in type or code
    // wins over the status, as with the 500, but a bare 402 stays an HTTP error. A 409 is told
    // apart by its code, and an unknown code keeps the server's message. A 429 is busy even if the
    // body names the key-in-use code. Bodies that are not JSON, an error that is not an object, a
    // message that is not a string and an array at the top leave just the status.
    const Case cases[] = {
        {402, R"({"error":{"type":"insufficient_quota"}})", TaskAPIError::outOfCredits()},
        {500, R"({"error":{"code":"insufficient_quota","message":"m"}})", TaskAPIError::outOfCredits()},
        {402, "", TaskAPIError::http(402)},
        {409, R"({"error":{"code":"idempotency_key_in_use"}})", TaskAPIError::keyInUse()},
        {409, R"({"error":{"type":"replay_unavailable"}})", TaskAPIError::replayUnavailable()},
        {409, R"({"error":{"code":"other","message":"Step clash"}})", TaskAPIError::http(409, "Step clash")},
        {429, R"({"error":{"code":"idempotency_key_in_use"}})", TaskAPIError::busy()},
        {429, "not json", TaskAPIError::busy()},
        {500, "<html>oops</html>", TaskAPIError::http(500)},
        {400, R"({"error":"bad_request"})", TaskAPIError::http(400)},
        {400, R"({"error":{"message":7}})", TaskAPIError::http(400)},
        {0, "", TaskAPIError::http(0)},
        {404, R"([{"error":{"code":"insufficient_quota"}}])", TaskAPIError::http(404)},
    };
    for (const Case &c : cases) {
        const TaskAPIError got = TaskAPIError::fromResponse(c.status, QByteArray(c.body));
        EXPECT_EQ(got, c.expected) << c.status << " " << c.body << " -> " << got.what();
    }
}

TEST(TaskAPIError, GivesThePersonsWords)
{
    struct Case
    {
        TaskAPIError error;
        const char *text;
    };
    // An HTTP error shows the server's message when it has one, and otherwise a sentence with the
    // status number, even for status 0.
    const Case cases[] = {
        {TaskAPIError::network("the request timed out."), "The connection failed: the request timed out."},
        {TaskAPIError::http(409, "Step clash"), "Step clash"},
        {TaskAPIError::http(402), "O.ru answered with an error (402)."},
        {TaskAPIError::http(0), "O.ru answered with an error (0)."},
        {TaskAPIError::consentRequired(), "Allow AI processing in Settings before Oru runs an errand."},
        {TaskAPIError::outOfCredits(), "Your O.ru balance ran out. Top up, then ask again."},
        {TaskAPIError::busy(), "O.ru is busy right now. Ask again in a minute."},
        {TaskAPIError::keyInUse(), "O.ru was still finishing the previous step. Try again in a moment."},
        {TaskAPIError::malformed(), "O.ru sent a reply this app could not read."},
        {TaskAPIError::replayUnavailable(),
         "O.ru answered this step before but no longer holds the answer. Ask a follow-up to go on."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.error.message(), QString::fromUtf8(c.text));
        // what() gives the same words as message(), as UTF-8.
        EXPECT_STREQ(c.error.what(), c.text);
    }
    // The number and the partial text carried along with a settled failure do not change the
    // words; they come from the wrapped error.
    const TaskSettledFailure settled(TaskAPIError::outOfCredits(), 500, QStringLiteral("part"));
    EXPECT_EQ(settled.message(), TaskAPIError::outOfCredits().message());
}

TEST(TaskAPIError, EqualityComparesCaseAndPayload)
{
    EXPECT_EQ(TaskAPIError::http(500), TaskAPIError::http(500));
    // No message and an empty message are different payloads, so these two must not compare equal.
    EXPECT_NE(TaskAPIError::http(500), TaskAPIError::http(500, QString()));
    EXPECT_NE(TaskAPIError::http(500, "a"), TaskAPIError::http(500, "b"));
    EXPECT_NE(TaskAPIError::http(502), TaskAPIError::http(500));
    EXPECT_NE(TaskAPIError::network("a"), TaskAPIError::network("b"));
    EXPECT_NE(TaskAPIError::busy(), TaskAPIError::keyInUse());
    EXPECT_EQ(TaskSettledFailure(TaskAPIError::busy(), 1, std::nullopt),
              TaskSettledFailure(TaskAPIError::busy(), 1, std::nullopt));
    // The same distinction holds for the text of a settled failure: absent is not the same as
    // empty.
    EXPECT_NE(TaskSettledFailure(TaskAPIError::busy(), 1, std::nullopt),
              TaskSettledFailure(TaskAPIError::busy(), 1, QString()));
}

TEST(TaskAPIError, WrapKeepsErrandErrorsAndCancellations)
{
    // The generic parameter keeps the concrete type of each error, which make_exception_ptr needs
    // to store the object whole; a parameter of a base type would slice it.
    const auto wrapped = [](auto error) { return TaskAPIError::wrap(std::make_exception_ptr(error)); };

    EXPECT_EQ(errorAs<TaskAPIError>(wrapped(TaskAPIError::busy())), TaskAPIError::busy());
    EXPECT_TRUE(errorAs<TaskSettledFailure>(wrapped(TaskSettledFailure(TaskAPIError::busy(), 3, std::nullopt))));
    EXPECT_TRUE(errorAs<Cancelled>(wrapped(Cancelled())));
    // A cancelled transfer stays a UrlError, so that callers can tell it from a failed connection.
    // Other UrlErrors are turned into network errors, as the next case shows.
    const auto cancelled = errorAs<UrlError>(wrapped(UrlError(UrlError::Code::cancelled)));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->code(), UrlError::Code::cancelled);

    const auto timedOut = errorAs<TaskAPIError>(wrapped(UrlError(UrlError::Code::timedOut, "idle")));
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->kind(), Kind::network);
    // The words come from the error code; the detail "idle" does not appear in them.
    EXPECT_EQ(timedOut->message(), "The connection failed: the request timed out.");

    const auto other = errorAs<TaskAPIError>(wrapped(std::runtime_error("disk full")));
    ASSERT_TRUE(other);
    // Any other standard exception becomes a network error that carries its what() text.
    EXPECT_EQ(*other, TaskAPIError::network("disk full"));
}

// ---------------------------------------------------------------- reply readers

TEST(TaskAPIReaders, CostIsRoundedUpAndMustBeANumber)
{
    struct Case
    {
        const char *reply;
        qint64 cost;
    };
    // Fractions round up, towards positive infinity: 1200.2 gives 1201 and -2.5 gives -2. Values
    // that are not numbers, including true and "12", count as 0, and so do numbers outside the
    // qint64 range. The largest qint64 must survive exactly, which rules out a detour through
    // double, where it would round up to 2^63. The cost is read only from inside an "oru" object.
    const Case cases[] = {
        {R"({"oru":{"cost_micro":1200.2}})", 1201},
        {R"({"oru":{"cost_micro":12.1}})", 13},
        {R"({"oru":{"cost_micro":500}})", 500},
        {R"({"oru":{"cost_micro":-2.5}})", -2},
        {R"({"oru":{"cost_micro":true}})", 0},
        {R"({"oru":{"cost_micro":"12"}})", 0},
        {R"({"oru":{"cost_micro":1e300}})", 0},
        {R"({"oru":{"cost_micro":18446744073709551615}})", 0},
        {R"({"oru":{"cost_micro":9223372036854775807}})", 9223372036854775807LL},
        {R"({"oru":{}})", 0},
        {R"({"oru":[1]})", 0},
        {R"({"cost_micro":5})", 0},
        {R"([])", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TaskAPI::replyCostMicro(Json::parse(c.reply)), c.cost) << c.reply;
}

TEST(TaskAPIReaders, BalanceReportNeedsANumericBalance)
{
    struct Case
    {
        const char *reply;
        bool replay;
        // The report is only the low-balance flag. An empty optional means there is nothing to
        // report, which differs from a report of false.
        std::optional<bool> report;
    };
    // A numeric balance_micro is the condition for any report; true does not count as a number.
    // With it present, a low_balance that is missing or not a boolean reads as false. A replayed
    // reply reports nothing, even when its fields are complete.
    const Case cases[] = {
        {R"({"oru":{"balance_micro":250000}})", false, false},
        {R"({"oru":{"balance_micro":250000,"low_balance":true}})", false, true},
        {R"({"oru":{"balance_micro":1.5,"low_balance":"yes"}})", false, false},
        {R"({"oru":{"balance_micro":true,"low_balance":true}})", false, std::nullopt},
        {R"({"oru":{"low_balance":true}})", false, std::nullopt},
        {R"({"oru":{"balance_micro":250000,"low_balance":true}})", true, std::nullopt},
        {R"({})", false, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TaskAPI::balanceReport(Json::parse(c.reply), c.replay), c.report) << c.reply;
}

TEST(TaskAPIReaders, CompletionReadsCallsContentAndCost)
{
    // Five entries go in and three calls come out. The entry "y" has no name and "z" has no
    // function, so both are dropped, while an empty name is still a name and is kept.
    const TaskStepReply reply = TaskAPI::parseCompletion(Json::parse(R"({
        "choices": [{"message": {"content": "Looking", "tool_calls": [
            {"id": "x", "function": {"name": "web_search", "arguments": "{\"query\":\"a\"}"}},
            {"id": "x", "function": {"name": "read_page"}},
            {"function": {"name": "", "arguments": ""}},
            {"id": "y", "function": {"arguments": "{}"}},
            {"id": "z"}
        ]}}],
        "oru": {"cost_micro": 40.5}})"));
    EXPECT_EQ(reply.content, "Looking");
    // 40.5 is rounded up, as in replyCostMicro.
    EXPECT_EQ(reply.costMicro, 41);
    EXPECT_TRUE(reply.refused.isEmpty());
    ASSERT_EQ(reply.calls.size(), 3);
    EXPECT_EQ(reply.calls[0], (TaskToolCall{"x", "web_search", "{\"query\":\"a\"}"}));
    // The second "x" is renamed to "x-2" so that ids stay unique within the reply, and its missing
    // arguments become an empty object.
    EXPECT_EQ(reply.calls[1], (TaskToolCall{"x-2", "read_page", "{}"}));
    // No id: a fresh UUID; an empty name and empty arguments are kept as they are.
    EXPECT_EQ(reply.calls[2].name, "");
    EXPECT_EQ(reply.calls[2].arguments, "");
    EXPECT_TRUE(isUpperUuid(reply.calls[2].id.toUtf8()));
}

TEST(TaskAPIReaders, CompletionContentAndShape)
{
    // Empty content is kept as an empty string. Missing content, or content that is not a string,
    // is read as absent and is not an error.
    EXPECT_EQ(TaskAPI::parseCompletion(Json::parse(R"({"choices":[{"message":{"content":""}}]})")).content, "");
    EXPECT_FALSE(TaskAPI::parseCompletion(Json::parse(R"({"choices":[{"message":{}}]})")).content);
    EXPECT_FALSE(TaskAPI::parseCompletion(Json::parse(R"({"choices":[{"message":{"content":5}}]})")).content);

    // Each body breaks the expected shape at one level. In the row ending in 3 the first choice is
    // usable, yet one choice that is not an object makes the whole reply malformed.
    const char *malformed[] = {
        R"({})",
        R"({"choices":[]})",
        R"({"choices":{"message":{}}})",
        R"({"choices":[{"delta":{}}]})",
        R"({"choices":[{"message":"hi"}]})",
        R"({"choices":[{"message":{}}, 3]})",
        R"([])",
    };
    for (const char *json : malformed) {
        try {
            TaskAPI::parseCompletion(Json::parse(json));
            // Reached only if the parser accepted the body. Only TaskAPIError is caught, so an
            // exception of another type also fails the test.
            ADD_FAILURE() << json;
        } catch (const TaskAPIError &e) {
            EXPECT_EQ(e, TaskAPIError::malformed()) << json;
        }
    }
}

TEST(TaskAPIReaders, CompletionCallsPassAdmission)
{
    Json::Value calls = Json::Value::array();
    // The ids run from c0 to c30, one more than the thirty that are admitted.
    for (int i = 0; i < 31; ++i)
        calls.push_back({{"id", "c" + std::to_string(i)}, {"function", {{"name", "t"}, {"arguments", "{}"}}}});
    Json::Value completion = {{"choices", Json::Value::array({{{"message", {{"tool_calls", calls}}}}})}};
    const TaskStepReply reply = TaskAPI::parseCompletion(completion);
    // The refused call is not removed from the list: all 31 are returned, and the one over the
    // limit is also entered in refused under its id.
    ASSERT_EQ(reply.calls.size(), 31);
    EXPECT_EQ(reply.refused.keys(), QStringList{"c30"});
}

TEST(TaskAPIReaders, ReceiptStatusIsExact)
{
    // The receipt's cost follows the same rounding, 12.1 to 13, and a charged receipt without a
    // cost counts as 0.
    EXPECT_EQ(TaskAPI::parseReceipt(Json::parse(R"({"status":"charged","cost_micro":12.1})")), TaskReceipt::charged(13));
    EXPECT_EQ(TaskAPI::parseReceipt(Json::parse(R"({"status":"charged"})")), TaskReceipt::charged(0));
    EXPECT_EQ(TaskAPI::parseReceipt(Json::parse(R"({"status":"held"})")), TaskReceipt::held());
    EXPECT_EQ(TaskAPI::parseReceipt(Json::parse(R"({"status":"unknown"})")), TaskReceipt::unknown());
    // The status is matched exactly, including case. A word that is not known is refused instead
    // of being read as unknown, which is a status of its own.
    for (const char *json : {R"({"status":"Held"})", R"({"status":1})", R"({})", R"({"status":"refunded"})"})
        EXPECT_THROW(TaskAPI::parseReceipt(Json::parse(json)), TaskAPIError) << json;
}

TEST(TaskAPIReaders, SearchResultDecodesStrictlyAndParsesLeniently)
{
    EXPECT_EQ(TaskSearchResult::fromJson(Json::parse(R"({"title":"T","url":"u","snippet":"s"})")),
              (TaskSearchResult{"T", "u", "s"}));
    // fromJson needs all three fields and throws when one is missing.
    EXPECT_THROW(TaskSearchResult::fromJson(Json::parse(R"({"title":"T","url":"u"})")), Json::TypeError);
    // parse() puts an empty string in place of a snippet it cannot use, but gives no result at all
    // without a title.
    EXPECT_EQ(TaskSearchResult::parse(Json::parse(R"({"title":"T","url":"u","snippet":3})")),
              (TaskSearchResult{"T", "u", ""}));
    EXPECT_FALSE(TaskSearchResult::parse(Json::parse(R"({"url":"u"})")));
    const TaskSearchResult r{"a", "b", "c"};
    // Writing a result out and reading it back must give an equal value, so toJson has to produce
    // every field the strict reader needs.
    EXPECT_EQ(TaskSearchResult::fromJson(r.toJson()), r);
}

// ---------------------------------------------------------------- calls against the fake service

using TaskAPICalls = Fixture;

TEST_F(TaskAPICalls, SearchSendsTheQueryWithAKeyAndReadsResults)
{
    // The second entry has no title and is left out without failing the search; the third has no
    // snippet and is kept with an empty one.
    fake.on("POST", "/v1/search", FakeService::Reply::json(200, {
        {"results", {{{"title", "A"}, {"url", "https://a.example"}, {"snippet", "first"}},
                     {{"url", "https://no-title.example"}},
                     {{"title", "B"}, {"url", "https://b.example"}}}},
        {"oru", {{"cost_micro", 2500.1}}}}));

    const auto out = finish(TaskAPI::search(QStringLiteral("weather in Oslo")));
    ASSERT_FALSE(out->error) << whatOf(out->error);
    EXPECT_EQ(out->value->results,
              (QList<TaskSearchResult>{{"A", "https://a.example", "first"}, {"B", "https://b.example", ""}}));
    // 2500.1 is rounded up to 2501.
    EXPECT_EQ(out->value->costMicro, 2501);

    ASSERT_EQ(fake.requestCount(), 1);
    const FakeService::Request sent = fake.requests().first();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.json(), nlohmann::json({{"query", "weather in Oslo"}}));
    // The test passes no key, so search must have made one itself, in upper-case UUID form.
    EXPECT_TRUE(isUpperUuid(sent.header("Idempotency-Key"))) << sent.header("Idempotency-Key").constData();
    EXPECT_EQ(sent.header("content-type"), "application/json");
    // The test stores no secret itself, so either form of identity is accepted here.
    EXPECT_TRUE(sent.hasHeader("authorization") || sent.hasHeader("x-oru-anon-id"));

    // The activity was held for the call and is released afterwards.
    EXPECT_EQ(activity.beganCount(), 1);
    EXPECT_TRUE(spinUntil([&] { return activity.activeCount() == 0; }));
}

TEST_F(TaskAPICalls, PostRequestWaitsUpTo180Seconds)
{
    const UrlRequest r = TaskAPI::postRequest("/v1/read", {{"url", "u"}}, "KEY");
    // Three minutes, in place of the 60 seconds that OruAPI::request sets by default.
    EXPECT_EQ(r.timeout, std::chrono::milliseconds(180000));
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Idempotency-Key"), "KEY");
    EXPECT_EQ(r.url.path(), "/v1/read");
    // Both sides are parsed, so spacing in the body does not matter.
    EXPECT_EQ(Json::parse(r.body), Json::parse(R"({"url":"u"})"));
}

TEST_F(TaskAPICalls, ActivityIsHeldWhileTheCallIsInFlight)
{
    // The delayed reply keeps the call open long enough to look at the activity while it is held.
    fake.on("POST", "/v1/read", FakeService::Reply::json(200, {{"text", "t"}}).after(300));
    const auto out = start(TaskAPI::read("https://x.example"));
    // Once the request has arrived the call is known to be in flight; checked earlier, the
    // activity might not have begun.
    ASSERT_TRUE(fake.waitForRequests(1));
    EXPECT_EQ(activity.activeReasons(), QStringList{"O.ru task step in flight"});
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    // The release may come shortly after the result, so the test waits for it.
    EXPECT_TRUE(spinUntil([&] { return activity.activeCount() == 0; }));
}

TEST_F(TaskAPICalls, BusyIsRepeatedOnceAfterThreeSecondsWithTheSameKey)
{
    // The replies are used up in order: the first attempt is refused, the repeat succeeds.
    fake.on("POST", "/v1/search",
            QList<FakeService::Reply>{FakeService::Reply::json(429, {{"error", {{"code", "too_many"}}}}),
                                      FakeService::Reply::json(200, {{"results", nlohmann::json::array()}})});
    const auto out = start(TaskAPI::search("q"));
    ASSERT_TRUE(fake.waitForRequests(1));
    // The repeat waits on the test's clock and would not be sent unless that clock is moved on.
    // The first refusal has to be under way before that.
    passRepeatDelay();
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    ASSERT_FALSE(out->error);
    EXPECT_TRUE(out->value->results.isEmpty());

    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 2);
    // The same key and the same body mark the second request as a repeat of the first, not as a
    // new search.
    EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
    EXPECT_EQ(sent[0].body, sent[1].body);
    // Each attempt begins an activity of its own, so a repeated call counts two.
    EXPECT_EQ(activity.beganCount(), 2);
}

TEST_F(TaskAPICalls, SecondRefusalIsFinal)
{
    // The one scripted reply serves both attempts, so the repeat is refused as well.
    fake.on("POST", "/v1/receipt", FakeService::Reply::json(409, {{"error", {{"code", "idempotency_key_in_use"}}}}));
    const auto out = start(TaskAPI::receipt("STEP-KEY"));
    ASSERT_TRUE(fake.waitForRequests(1));
    passRepeatDelay();
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    EXPECT_EQ(errorAs<TaskAPIError>(out->error), TaskAPIError::keyInUse());
    // One repeat and no more: the second refusal is thrown to the caller.
    ASSERT_EQ(fake.requestCount(), 2);
    // The receipt has its own idempotency key; the step's key travels in the body.
    const auto sent = fake.requests().first();
    EXPECT_EQ(sent.json(), nlohmann::json({{"key", "STEP-KEY"}}));
    EXPECT_NE(sent.header("Idempotency-Key"), "STEP-KEY");
    EXPECT_TRUE(isUpperUuid(sent.header("Idempotency-Key")));
}

TEST_F(TaskAPICalls, OtherFailuresAreThrownAtOnce)
{
    struct Case
    {
        FakeService::Reply reply;
        Kind kind;
    };
    // None of these is repeated. A 409 with replay_unavailable ends the call at once, unlike the
    // key-in-use 409. The last three rows are successful responses that cannot be read: an array,
    // plain text, and an object without the text field.
    const Case cases[] = {
        {FakeService::Reply::dropConnection(), Kind::network},
        {FakeService::Reply::json(500, {{"error", {{"message", "Down"}}}}), Kind::http},
        {FakeService::Reply::json(400, {{"error", {{"message", "Bad"}}}}), Kind::http},
        {FakeService::Reply::json(402, {{"error", {{"type", "insufficient_quota"}}}}), Kind::outOfCredits},
        {FakeService::Reply::json(409, {{"error", {{"code", "replay_unavailable"}}}}), Kind::replayUnavailable},
        {FakeService::Reply::json(200, nlohmann::json::array({1, 2})), Kind::malformed},
        {FakeService::Reply::text(200, "plain"), Kind::malformed},
        {FakeService::Reply::json(200, {{"title", "no text"}}), Kind::malformed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(TaskAPIError::kindName(c.kind));
        // Clears what the previous case recorded, so that the request count below belongs to this
        // case alone.
        fake.clearRequests();
        fake.on("POST", "/v1/read", c.reply);
        const auto out = finish(TaskAPI::read("https://x.example"));
        const auto error = errorAs<TaskAPIError>(out->error);
        ASSERT_TRUE(error) << TaskAPIError::kindName(c.kind);
        EXPECT_EQ(error->kind(), c.kind) << error->what();
        // No repeat was scheduled. (A dropped connection may be re-sent once by
        // the network layer itself before it reports the loss.)
        EXPECT_FALSE(OruTest::sleeperDueBy(clock, clock.now() + 3s));
        if (c.kind != Kind::network) {
            EXPECT_EQ(fake.requestCount(), 1) << error->what();
        }
    }
}

TEST_F(TaskAPICalls, ReadFallsBackToTheAskedAddress)
{
    // The reply has neither a title nor an address. The title becomes empty and the address falls
    // back to the one that was asked for.
    fake.on("POST", "/v1/read", FakeService::Reply::json(200, {{"text", "Body"}, {"oru", {{"cost_micro", 7}}}}));
    const auto out = finish(TaskAPI::read("https://asked.example/page"));
    ASSERT_FALSE(out->error);
    EXPECT_EQ(*out->value, (TaskReadResult{"", "https://asked.example/page", "Body", 7}));
    EXPECT_EQ(fake.requests().first().json(), nlohmann::json({{"url", "https://asked.example/page"}}));
}

TEST_F(TaskAPICalls, ConsentIsCheckedBeforeAnythingIsSent)
{
    // Consent needs the exact stored value. A refusal, an unrecognised word, a different case such
    // as "Allowed" and an empty string all stop the call.
    for (const char *stored : {"declined", "unknown", "Allowed", ""}) {
        defaults.set(AIDataConsentStore::kDefaultsKey, QString::fromUtf8(stored));
        const auto out = finish(TaskAPI::search("q"));
        EXPECT_EQ(errorAs<TaskAPIError>(out->error), TaskAPIError::consentRequired()) << stored;
    }
    // With no stored answer at all the call is refused too; silence is not consent.
    defaults.remove(AIDataConsentStore::kDefaultsKey);
    EXPECT_EQ(errorAs<TaskAPIError>(finish(TaskAPI::receipt("k"))->error), TaskAPIError::consentRequired());
    // After five calls the service has seen nothing and no activity has begun, so the check comes
    // before both.
    EXPECT_EQ(fake.requestCount(), 0);
    EXPECT_EQ(activity.beganCount(), 0);
}

TEST_F(TaskAPICalls, ReplayedReplyLeavesTheBalanceAlone)
{
    // This body on its own reports a low balance, so the two halves of the test differ only in the
    // replay header.
    const nlohmann::json body = {{"text", "t"}, {"oru", {{"balance_micro", 100}, {"low_balance", true}}}};
    fake.on("POST", "/v1/read", FakeService::Reply::json(200, body).withHeader("X-Oru-Idempotent-Replay", "True"));
    ASSERT_FALSE(finish(TaskAPI::read("u"))->error);
    // Gives a wrongly queued balance update time to arrive before the test checks that there was
    // none.
    spinFor(30);
    EXPECT_FALSE(OruBalance::shared().low());
    // The time still stands at its starting value, so not even a report of false was applied.
    EXPECT_EQ(OruBalance::shared().asOf(), OruBalance::distantPast());

    // The same body without the header does lower the flag, which shows that the header alone held
    // it back before.
    fake.on("POST", "/v1/read", FakeService::Reply::json(200, body));
    ASSERT_FALSE(finish(TaskAPI::read("u"))->error);
    EXPECT_TRUE(spinUntil([] { return OruBalance::shared().low(); }));
}

TEST_F(TaskAPICalls, NonStreamedStepPostsTheBodyWithoutStream)
{
    fake.on("POST", "/v1/chat/completions", FakeService::Reply::json(200, {
        {"choices", {{{"message", {{"content", "Done."}}}}}}, {"oru", {{"cost_micro", 90}}}}));
    const QList<TaskMessage> transcript{{"user", QStringLiteral("Plan a trip"), std::nullopt, std::nullopt}};
    // The false asks for a body without streaming. The tools are passed as JSON text and must
    // appear in the body as a real array, not as a string.
    const Json::Value body = TaskContract::requestBody(transcript, false, R"([{"type":"function"}])");
    const auto out = finish(TaskAPI::post(TaskAPI::kCompletionsPath, body, "STEP-1"));
    ASSERT_FALSE(out->error);
    EXPECT_EQ(TaskAPI::parseCompletion(*out->value), (TaskStepReply{"Done.", {}, 90, {}}));

    const auto sent = fake.requests().first();
    // post() sends the key it is given, so the caller decides which requests count as the same
    // step.
    EXPECT_EQ(sent.header("Idempotency-Key"), "STEP-1");
    // The whole body is compared, so an added field, such as a stream flag, would fail the test.
    EXPECT_EQ(sent.json(), nlohmann::json::parse(R"({"model":"oru-agent",
        "messages":[{"role":"user","content":"Plan a trip"}],
        "tools":[{"type":"function"}],"parallel_tool_calls":false})"));
}

TEST_F(TaskAPICalls, CancellationStaysACancellation)
{
    // The service does not answer, so only the cancellation can end the call.
    fake.on("POST", "/v1/search", FakeService::Reply::hang());
    CancelSource source;
    const auto out = start(TaskAPI::search("q", source.token()));
    // Waiting for the request makes sure that the cancellation hits a transfer in flight, not a
    // call that has not started.
    ASSERT_TRUE(fake.waitForRequests(1));
    source.cancel();
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    // The error must still be the transport's own cancellation, not a TaskAPIError of the network
    // kind, which would show the person a connection failure.
    const auto error = errorAs<UrlError>(out->error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), UrlError::Code::cancelled);
    // A cancelled call must release its activity as well.
    EXPECT_TRUE(spinUntil([&] { return activity.activeCount() == 0; }));
}

TEST_F(TaskAPICalls, CancellationDuringTheRepeatDelayIsThrown)
{
    // A 429 counts as busy without any error code in the body, so this reply starts the repeat
    // delay.
    fake.on("POST", "/v1/search", FakeService::Reply::json(429, {}));
    CancelSource source;
    const auto out = start(TaskAPI::search("q", source.token()));
    ASSERT_TRUE(fake.waitForRequests(1));
    // The cancellation must fall into the delay itself, so the test first waits until the
    // three-second sleeper is pending.
    ASSERT_TRUE(spinUntil([&] { return OruTest::sleeperDueBy(clock, clock.now() + 3s); }));
    source.cancel();
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    // No transfer is running during the delay, so the error is Cancelled and not the UrlError that
    // a cancelled request gives.
    EXPECT_TRUE(errorAs<Cancelled>(out->error));
    // The repeat was never sent.
    EXPECT_EQ(fake.requestCount(), 1);
}

}  // namespace TaskAPITests
