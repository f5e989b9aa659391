/*
 * Checks the plain service calls at both ends: the requests OruAPI builds, and the values, errors
 * and balance changes it makes from the replies. Tests of whole calls script a route on the fake
 * service, run the call to its end, then compare the recorded request or the outcome. Calls that
 * must be watched halfway are started with collect, which fills a shared outcome while the test
 * spins the event loop or advances a manual clock. A secret has to be stored before the first
 * request, since a request that finds none makes one and goes out anonymously. OruBalance is
 * shared state updated through the event loop, so tests spin until an update lands, or drain
 * events before checking that none did.
 */
#include "ClientFixture.h"

#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Crypto.h"

namespace RequestTests {

using namespace ClientTest;
using namespace std::chrono_literals;
using OruAPI::APIError;
using Reply = FakeService::Reply;

namespace {

// 64 lower-case hex digits, which decode to 32 bytes. Other cases are cut or re-cased from it.
const QString kSecret = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

// The digest is taken over the decoded bytes, not over the hex text, so upper-case and lower-case
// spellings of one secret give the same header.
QByteArray verifierHeader(const QString &secret)
{
    return "OruKey " + Crypto::sha256Hex(QByteArray::fromHex(secret.toLower().toLatin1())).toLatin1();
}

class RequestTest : public Fixture
{
};

// ---------------------------------------------------------------- the builder

TEST_F(RequestTest, BuilderSetsIdentityThenContentTypeAndTheDefaultTimeOut)
{
    // Stored before the request is built; without it the request would create a secret and carry
    // an anonymous id instead.
    putItem("account-secret", kSecret.toLatin1());
    const UrlRequest req = OruAPI::request("/v1/me", "GET");
    EXPECT_EQ(req.url, QUrl(fake.baseUrl().toString() + "/v1/me"));
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.timeout, 60000ms);
    // The count must hold before the headers are indexed. It also shows that nothing besides the
    // identity and the content type is added.
    ASSERT_EQ(req.headers.size(), 2);
    EXPECT_EQ(req.headers[0], qMakePair(QByteArray("authorization"), verifierHeader(kSecret)));
    EXPECT_EQ(req.headers[1], qMakePair(QByteArray("content-type"), QByteArray("application/json")));
    EXPECT_TRUE(req.body.isEmpty());
}

TEST_F(RequestTest, IdentityHeaderFollowsTheStoredSecret)
{
    struct Case
    {
        const char *name;
        std::optional<QByteArray> stored;
        bool authorized;
    };
    // A usable secret is 64 hex digits in either case. One digit short, or 64 characters that are
    // not hex, gives the anonymous header instead of an error.
    const Case cases[] = {
        {"lower-case secret", kSecret.toLatin1(), true},
        {"upper-case secret", kSecret.toUpper().toLatin1(), true},
        {"63 digits", kSecret.left(63).toLatin1(), false},
        {"not hex", QByteArray(64, 'z'), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The reset comes before the case's secret is stored, so identity state from the previous
        // case cannot decide this one.
        OruAccount::resetForTesting();
        if (c.stored)
            putItem("account-secret", *c.stored);
        const UrlRequest req = OruAPI::request("/v1/me", "GET");
        ASSERT_EQ(req.headers.size(), 2);
        if (c.authorized) {
            EXPECT_EQ(req.headers[0].first, "authorization");
            // Compared with the header of the lower-case secret in both authorized cases, so the
            // upper-case row must yield the same digest.
            EXPECT_EQ(req.headers[0].second, verifierHeader(kSecret));
            EXPECT_FALSE(req.hasHeader("x-oru-anon-id"));
        } else {
            EXPECT_EQ(req.headers[0].first, "x-oru-anon-id");
            // Read after the request was built, so the id sent must be the one the account still
            // reports.
            EXPECT_EQ(req.headers[0].second, OruAccount::currentAnonymousID().toUtf8());
            EXPECT_FALSE(req.hasHeader("authorization"));
        }
    }
}

TEST_F(RequestTest, FirstRequestOfANewInstallationIsAnonymousThenAuthorized)
{
    // With nothing stored, building the request creates and stores a secret as a side effect, but
    // this request still carries only the anonymous id derived from it.
    const UrlRequest first = OruAPI::request("/v1/me", "GET");
    const QString secret = item("account-secret");
    ASSERT_TRUE(OruAccount::secretBytes(secret)) << "the first request stored a new secret";
    EXPECT_EQ(first.header("x-oru-anon-id"), OruAccount::derivedAnonymousID(secret)->toUtf8());
    EXPECT_FALSE(first.hasHeader("authorization"));

    // The second build finds the stored secret and switches to the authorization header; the two
    // identity headers are not sent together.
    const UrlRequest second = OruAPI::request("/v1/me", "GET");
    EXPECT_EQ(second.header("authorization"), verifierHeader(secret));
    EXPECT_FALSE(second.hasHeader("x-oru-anon-id"));
}

TEST_F(RequestTest, BasePathIsKeptAndNoQueryIsAdded)
{
    // The base ends in a slash and the path begins with one. The join must leave a single slash:
    // "/api/" and "/v1/transcriptions/abc" give "/api/v1/transcriptions/abc".
    OruAPI::setBaseURLForTesting(QUrl(fake.baseUrl().toString() + "/api/"));
    const UrlRequest req = OruAPI::request("/v1/transcriptions/abc", "GET");
    EXPECT_EQ(req.url.path(), "/api/v1/transcriptions/abc");
    EXPECT_FALSE(req.url.hasQuery());
}

TEST_F(RequestTest, HeadersAndBodyReachTheServiceAsBuilt)
{
    putItem("account-secret", kSecret.toLatin1());
    // usage() decodes its reply, so the scripted body needs both number fields for the call to
    // succeed.
    fake.on("GET", "/v1/me", Reply::json(200, {{"queriesUsed", 1}, {"balanceMicro", 5}}));
    run(OruAPI::usage());
    fake.on("POST", "/v1/feedback", Reply::json(200, nlohmann::json::object()));
    run(OruAPI::sendFeedback("m-1", "up"));

    const auto got = fake.requests();
    ASSERT_EQ(got.size(), 2);
    for (const auto &r : got) {
        EXPECT_EQ(r.header("content-type"), "application/json") << r.method.toStdString();
        EXPECT_EQ(r.header("authorization"), verifierHeader(kSecret));
        EXPECT_FALSE(r.hasHeader("x-oru-anon-id"));
    }
    // Compared as parsed JSON, so the order of the keys does not matter.
    EXPECT_EQ(got[1].json(), nlohmann::json({{"messageId", "m-1"}, {"rating", "up"}}));
    // Neither the keys nor the values contain a space, so a space in the body could only come from
    // formatting.
    EXPECT_FALSE(got[1].body.contains(' ')) << "compact JSON";
}

// ---------------------------------------------------------------- ids in paths

TEST_F(RequestTest, IdsAreOnePercentEncodedSegment)
{
    struct Case
    {
        QString id;
        QByteArray segment;
    };
    // Letters, digits and "-", ".", "_", "~" stay as they are; the rest is encoded byte by byte
    // from UTF-8. So "é ü" becomes C3 A9, 20, C3 BC. An existing percent sign is encoded too:
    // "100%" gives "100%25".
    const Case cases[] = {
        {"msg_01-AB.c~", "msg_01-AB.c~"},
        {"../v1/account/adopt", "..%2Fv1%2Faccount%2Fadopt"},
        {"a/b?c", "a%2Fb%3Fc"},
        {"x#frag", "x%23frag"},
        {"100%", "100%25"},
        {"é ü", "%C3%A9%20%C3%BC"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(OruAPI::pathSegment(c.id).toLatin1(), c.segment) << c.id.toStdString();
        const UrlRequest req = OruAPI::request("/v1/messages/" + OruAPI::pathSegment(c.id) + "/ack", "POST");
        // FullyEncoded is needed because path() decodes by default and would show "a%2Fb%3Fc" as
        // "a/b?c", hiding whether the id stayed one segment.
        EXPECT_EQ(req.url.path(QUrl::FullyEncoded).toLatin1(), "/v1/messages/" + c.segment + "/ack");
        EXPECT_FALSE(req.url.hasQuery());
        EXPECT_FALSE(req.url.hasFragment());
    }
    // Percent-encoding would leave these three unchanged, and an empty or dot segment changes
    // which path the URL names. They are therefore refused with an exception.
    for (const QString bad : {"", ".", ".."})
        EXPECT_THROW(OruAPI::pathSegment(bad), OruAPI::InvalidID) << bad.toStdString();
}

TEST_F(RequestTest, HostileIdsNeverReachAnotherEndpoint)
{
    // The catch-all route answers every path, so a request that strayed to another endpoint would
    // be recorded rather than fail unnoticed.
    fake.on("*", FakeService::PathMatch::prefix("/"), Reply::json(200, nlohmann::json::object()));
    run(OruAPI::ackMessage("../v1/account/adopt"));
    run(OruAPI::ackMessage("a/b?c"));
    // No segment can be formed from ".." or an empty id. The acknowledgement swallows that error
    // and sends nothing, so run() returns normally.
    run(OruAPI::ackMessage(".."));
    run(OruAPI::ackMessage(""));
    // This request is sent, but the empty object in the reply has no transcription fields, so the
    // call fails while decoding.
    EXPECT_TRUE(failureOf(OruAPI::transcription("../../v1/me")));
    // Unlike an acknowledgement, a transcription poll passes the InvalidID on to its caller, again
    // before anything is sent.
    EXPECT_TRUE(as<OruAPI::InvalidID>(failureOf(OruAPI::transcription(".."))));

    const auto got = fake.requests();
    // Two acknowledgements and one transcription poll reached the service; the other three calls
    // stopped at the id.
    ASSERT_EQ(got.size(), 3) << "ids that cannot form a segment send nothing";
    EXPECT_EQ(got[0].target, "/v1/messages/..%2Fv1%2Faccount%2Fadopt/ack");
    EXPECT_EQ(got[1].target, "/v1/messages/a%2Fb%3Fc/ack");
    EXPECT_TRUE(got[1].query.isEmpty());
    EXPECT_EQ(got[2].target, "/v1/transcriptions/..%2F..%2Fv1%2Fme");
    for (const auto &r : got) {
        EXPECT_NE(r.target, "/v1/account/adopt");
        EXPECT_NE(r.target, "/v1/me");
    }
}

// ---------------------------------------------------------------- acknowledgements

TEST_F(RequestTest, AckSendsTwoBytesAndSwallowsEveryFailure)
{
    fake.on("POST", FakeService::PathMatch::regex("/v1/messages/([^/]+)/ack"), Reply::json(500, {{"error", "x"}}));
    EXPECT_NO_THROW(run(OruAPI::ackMessage("m1")));
    const auto got = fake.requests();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].body, "{}");
    // The captured group is the id segment taken from the path.
    EXPECT_EQ(got[0].captures, QStringList{"m1"});

    fake.on("POST", FakeService::PathMatch::regex("/v1/messages/([^/]+)/ack"), Reply::dropConnection());
    EXPECT_NO_THROW(run(OruAPI::ackMessage("m2")));
    fake.stop(); // nothing listens any more
    EXPECT_NO_THROW(run(OruAPI::ackMessage("m3")));
}

TEST_F(RequestTest, AckBatchesGoInChunksOfFiveHundredInOrder)
{
    // One reply for each expected chunk. Neither the 500 nor the 429 may stop the batch or cause a
    // repeat, which would raise the request count above three.
    fake.on("POST", "/v1/messages/ack-batch",
            QList<Reply>{Reply::json(500, {{"error", "x"}}), Reply::json(429, {}), Reply::json(200, {})});
    run(OruAPI::ackMessages({}));
    EXPECT_EQ(fake.requestCount(), 0);

    QStringList ids;
    // 1001 ids are two full chunks and one left over: 500 + 500 + 1.
    for (int i = 0; i < 1001; ++i)
        ids << QStringLiteral("id-%1").arg(i);
    EXPECT_NO_THROW(run(OruAPI::ackMessages(ids)));
    const auto got = fake.requests();
    ASSERT_EQ(got.size(), 3);
    const int sizes[] = {500, 500, 1};
    // Index of the first id expected in the chunk: 0, then 500, then 1000. This shows that no id
    // is skipped or sent twice at a boundary.
    int next = 0;
    for (int c = 0; c < 3; ++c) {
        const auto body = got[c].json();
        ASSERT_TRUE(body.is_object());
        EXPECT_EQ(body.size(), 1u);
        ASSERT_EQ(int(body["ids"].size()), sizes[c]);
        EXPECT_EQ(body["ids"][0], QStringLiteral("id-%1").arg(next).toStdString());
        next += sizes[c];
    }

    // A chunk that fails in transport does not stop the next one.
    fake.clearRequests();
    // RepeatLast keeps dropping every connection, however many requests arrive. The total is not
    // asserted; only the last recorded request must hold the single id of the third chunk.
    fake.on("POST", "/v1/messages/ack-batch", QList<Reply>{Reply::dropConnection()}, FakeService::WhenExhausted::RepeatLast);
    EXPECT_NO_THROW(run(OruAPI::ackMessages(ids)));
    const auto dropped = fake.requests();
    ASSERT_FALSE(dropped.isEmpty());
    EXPECT_EQ(dropped.last().json()["ids"].size(), 1u) << "the last chunk was still sent";
}

// ---------------------------------------------------------------- status mappings

TEST_F(RequestTest, TranscriptionPollMapsEveryStatus)
{
    // Each row fills either state or error, never both, and the loop picks its check by which one
    // is set.
    struct Case
    {
        int status;
        nlohmann::json body;
        std::optional<OruAPI::TranscriptionState> state;
        std::optional<APIError> error;
    };
    // Only 200 means done; another success status such as 201 is an error. 402 and 429 have their
    // own errors here, while feedback and adoption report them as plain HTTP errors. Unknown body
    // fields such as "extra" are ignored.
    const Case cases[] = {
        {200, {{"text", "hello"}, {"language", "en"}, {"extra", 1}},
         OruAPI::TranscriptionState::done({"hello", "en"}), std::nullopt},
        {202, {}, OruAPI::TranscriptionState::working(), std::nullopt},
        {410, {}, OruAPI::TranscriptionState::gone(), std::nullopt},
        {404, {}, OruAPI::TranscriptionState::notFound(), std::nullopt},
        {402, {{"error", "insufficient_for_research"}}, std::nullopt, APIError::quotaExhausted()},
        {429, {}, std::nullopt, APIError::tooManyRequests()},
        {500, {}, std::nullopt, APIError::http(500)},
        {201, {}, std::nullopt, APIError::http(201)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        fake.on("GET", "/v1/transcriptions/job-1", Reply::json(c.status, c.body));
        // This sends one request and the comparison of the state below sends a second; the single
        // scripted reply serves both.
        const auto failure = failureOf(OruAPI::transcription("job-1"));
        if (c.state) {
            ASSERT_FALSE(failure);
            EXPECT_EQ(run(OruAPI::transcription("job-1")), *c.state);
        } else {
            EXPECT_EQ(as<APIError>(failure), c.error);
        }
    }
    // A 200 whose body lacks the language is a decoding error, not an APIError.
    fake.on("GET", "/v1/transcriptions/job-1", Reply::json(200, {{"text", "no language"}}));
    EXPECT_TRUE(as<Json::TypeError>(failureOf(OruAPI::transcription("job-1"))));
    fake.on("GET", "/v1/transcriptions/job-1", Reply::dropConnection());
    EXPECT_TRUE(as<UrlError>(failureOf(OruAPI::transcription("job-1"))));
}

TEST_F(RequestTest, FeedbackAcceptsOnly200)
{
    // 201 and 204 count as failures although they are success statuses. 402 and 429 keep their
    // number and get no special error.
    const std::pair<int, std::optional<APIError>> cases[] = {
        {200, std::nullopt}, {201, APIError::http(201)}, {204, APIError::http(204)},
        {402, APIError::http(402)}, {429, APIError::http(429)}, {500, APIError::http(500)},
    };
    for (const auto &[status, error] : cases) {
        fake.on("POST", "/v1/feedback", Reply::json(status, {{"error", "too_many_concurrent"}}));
        EXPECT_EQ(as<APIError>(failureOf(OruAPI::sendFeedback("m", "retry"))), error) << status;
    }
}

TEST_F(RequestTest, AdoptMapsBusyAndOtherStatuses)
{
    // Only 409 has a meaning of its own, a busy account; the other statuses are passed on by
    // number.
    const std::pair<int, std::optional<APIError>> cases[] = {
        {409, APIError::accountBusy()}, {400, APIError::http(400)}, {401, APIError::http(401)},
        {429, APIError::http(429)}, {402, APIError::http(402)}, {500, APIError::http(500)},
    };
    for (const auto &[status, error] : cases) {
        // The body would decode as a Usage, so a failure here can only come from the status.
        fake.on("POST", "/v1/account/adopt", Reply::json(status, {{"queriesUsed", 1}, {"balanceMicro", 1}}));
        const auto failure = failureOf(OruAPI::adoptAccount("v"));
        EXPECT_EQ(as<APIError>(failure), error) << status;
    }
    fake.on("POST", "/v1/account/adopt", Reply::json(200, {{"queriesUsed", 4}, {"balanceMicro", 2.5}, {"lowBalance", true}}));
    // The fractional balance 2.5 becomes 3, so the fraction is not simply cut off.
    EXPECT_EQ(run(OruAPI::adoptAccount("v")), (OruAPI::Usage{4, 3, true}));
    // A balance update would arrive through the event loop, so pending events are run before
    // checking that there was none.
    drainEvents();
    EXPECT_FALSE(OruBalance::shared().low()) << "the account move does not hand the balance over";
}

TEST_F(RequestTest, UsageIsDecodedWhateverTheStatusAndRefreshesTheBalance)
{
    fake.on("GET", "/v1/me", Reply::json(200, {{"queriesUsed", 7}, {"balanceMicro", 900000}, {"lowBalance", true}}));
    // Taken before the request, so the time of the report cannot be earlier.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(run(OruAPI::usage()), (OruAPI::Usage{7, 900000, true}));
    // The call can finish before the balance update has been delivered, hence the wait.
    ASSERT_TRUE(spinUntil([] { return OruBalance::shared().low(); }));
    EXPECT_GE(OruBalance::shared().asOf(), before);

    // The status is not what fails here: this body has none of the usage fields, so decoding
    // throws and the held balance keeps its value and time.
    fake.on("GET", "/v1/me", Reply::json(401, {{"error", "unauthorized"}}));
    const QDateTime held = OruBalance::shared().asOf();
    EXPECT_TRUE(as<Json::TypeError>(failureOf(OruAPI::usage())));
    drainEvents();
    EXPECT_TRUE(OruBalance::shared().low());
    EXPECT_EQ(OruBalance::shared().asOf(), held);

    // A 503 with a readable body returns normally, and a missing lowBalance is tolerated.
    fake.on("GET", "/v1/me", Reply::json(503, {{"queriesUsed", 1}, {"balanceMicro", 1}}));
    EXPECT_EQ(run(OruAPI::usage()).queriesUsed, 1) << "the status is not examined";
}

// tryUsage() reads what usage() reads; a service it cannot reach comes back
// as the transport's failure, not thrown, while a body that does not decode
// is still thrown.
TEST_F(RequestTest, TryUsageGivesAnUnreachableServiceBackAsAValue)
{
    fake.on("GET", "/v1/me", Reply::json(200, {{"queriesUsed", 3}, {"balanceMicro", 5000}, {"lowBalance", false}}));
    const std::variant<OruAPI::Usage, UrlError> answered = run(OruAPI::tryUsage());
    ASSERT_TRUE(std::holds_alternative<OruAPI::Usage>(answered));
    EXPECT_EQ(std::get<OruAPI::Usage>(answered), (OruAPI::Usage{3, 5000, false}));

    fake.on("GET", "/v1/me", Reply::dropConnection());
    const std::variant<OruAPI::Usage, UrlError> dropped = run(OruAPI::tryUsage());
    ASSERT_TRUE(std::holds_alternative<UrlError>(dropped));
    EXPECT_EQ(std::get<UrlError>(dropped).code(), UrlError::Code::networkConnectionLost);
    EXPECT_EQ(std::get<UrlError>(dropped).forLog(), QStringLiteral("UrlError(networkConnectionLost)"));
    EXPECT_EQ(as<UrlError>(failureOf(OruAPI::usage()))->code(), UrlError::Code::networkConnectionLost)
        << "usage() throws the same failure";

    CancelSource cancelled;
    // Cancelled before the call starts. The result is still a returned value with the cancelled
    // code, not an exception.
    cancelled.cancel();
    const std::variant<OruAPI::Usage, UrlError> stopped = run(OruAPI::tryUsage(cancelled.token()));
    ASSERT_TRUE(std::holds_alternative<UrlError>(stopped));
    EXPECT_EQ(std::get<UrlError>(stopped).code(), UrlError::Code::cancelled);

    fake.on("GET", "/v1/me", Reply::json(401, {{"error", "unauthorized"}}));
    EXPECT_TRUE(as<Json::TypeError>(failureOf(OruAPI::tryUsage())));
}

TEST_F(RequestTest, UsageReplyOlderThanTheHeldReportDoesNotOverwriteIt)
{
    // The delay leaves room to apply another report between the request and its reply.
    fake.on("GET", "/v1/me", Reply::json(200, {{"queriesUsed", 1}, {"balanceMicro", 1}, {"lowBalance", false}}).after(200));
    auto out = std::make_shared<Outcome<OruAPI::Usage>>();
    collect<OruAPI::Usage>(OruAPI::usage(), out);
    // The newer report must be applied after the request has left; applied earlier, it would not
    // be newer than the usage request.
    ASSERT_TRUE(fake.waitForRequests(1));
    // A chat answer reports a low balance while the usage request is on its way.
    OruBalance::shared().apply(true, QDateTime::currentDateTimeUtc().addMSecs(1));
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    ASSERT_FALSE(out->error);
    drainEvents();
    // The late reply said the balance is not low, so a value that is still true means the reply
    // was ignored as older.
    EXPECT_TRUE(OruBalance::shared().low());
}

// ---------------------------------------------------------------- reachability and time-outs

TEST_F(RequestTest, ReachabilityIsAnyHttpAnswer)
{
    // Even a 500 proves that the service was reached.
    fake.on("GET", "/v1/me", Reply::json(500, {{"error", "down"}}));
    EXPECT_TRUE(run(OruAPI::isReachable(5s)));
    fake.stop();
    // With the service stopped the probe answers false instead of throwing.
    EXPECT_FALSE(run(OruAPI::isReachable(5s)));
}

TEST_F(RequestTest, ReachabilityProbeUsesTheCallersTimeOutOnTheContinuousClock)
{
    ManualClockScope scope;
    ManualClock &clock = scope.clock;
    fake.on("GET", "/v1/me", Reply::hang());
    auto out = std::make_shared<Outcome<bool>>();
    collect<bool>(OruAPI::isReachable(5s), out);
    ASSERT_TRUE(fake.waitForRequests(1));
    // The time-out must already be waiting on the manual clock. If the clock were advanced
    // earlier, the deadline would be counted from the later time and the steps below would fall
    // short.
    ASSERT_TRUE(spinUntil([&] { return clock.pendingSleepers() > 0; }));
    // 4900 ms is just short of the 5 s limit; the next 100 ms reach it exactly.
    clock.advance(4900ms);
    drainEvents();
    EXPECT_FALSE(out->done);
    clock.advance(100ms);
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    // The time-out is delivered as the value false, not as an error.
    EXPECT_EQ(out->value, false);
}

TEST_F(RequestTest, PlainCallsTimeOutAfterSixtySecondsOfSilence)
{
    ManualClockScope scope;
    ManualClock &clock = scope.clock;
    fake.on("GET", "/v1/transcriptions/slow", Reply::hang());
    auto out = std::make_shared<Outcome<OruAPI::TranscriptionState>>();
    collect<OruAPI::TranscriptionState>(OruAPI::transcription("slow"), out);
    ASSERT_TRUE(fake.waitForRequests(1));
    ASSERT_TRUE(spinUntil([&] { return clock.pendingSleepers() > 0; }));
    // One second short of the 60 s default. Events are drained before the check so that an early
    // time-out would show.
    clock.advance(59s);
    drainEvents();
    EXPECT_FALSE(out->done);
    clock.advance(1s);
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    const auto error = as<UrlError>(out->error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), UrlError::Code::timedOut);
}

} // namespace

}  // namespace RequestTests
