/*
 * Runs the client's error handling from both ends: what raises an error, and what callers decide
 * once they hold one. Most tests are tables fed to functions that need no server: a response body
 * becomes an error code, a status with its mapping becomes an APIError, and an error becomes a
 * retry or queue decision or a sentence for the user. The consent tests write the stored value
 * first and then call the gate, which reads it at each call. Two tests make whole calls against
 * the fake service, to show that a refusal sends no request and that a dropped connection keeps
 * its own error type.
 */
#include "ClientFixture.h"

#include "oru/Client/OruVoice.h"

namespace ErrorsTests {

using namespace ClientTest;
using OruAPI::APIError;
using OruAPI::StatusMapping;
using Reply = FakeService::Reply;
using Code = UrlError::Code;

namespace {

// Adds nothing to Fixture; TEST_F takes the suite name from the class, so these tests need one of
// their own.
class ErrorsTest : public Fixture
{
};

// Stores the error under its exact static type, so code that rethrows it can catch it by that
// type. The null rows below pass a bare nullptr instead, since ptr(nullptr) would give a non-null
// pointer holding a nullptr_t.
template<class E>
std::exception_ptr ptr(E e)
{
    return std::make_exception_ptr(std::move(e));
}

TEST_F(ErrorsTest, ConsentGatePassesOnlyTheExactWordAllowed)
{
    struct Case
    {
        // nullopt stands for a key that is absent, which is a different case from a stored empty
        // string.
        std::optional<DefaultsValue> stored;
        bool passes;
    };
    // The near misses show that the comparison neither folds case nor trims spaces, and that a
    // stored boolean true does not count as consent.
    const Case cases[] = {
        {DefaultsValue("allowed"), true},     {DefaultsValue("declined"), false},
        {DefaultsValue("unknown"), false},    {DefaultsValue("Allowed"), false},
        {DefaultsValue(""), false},           {std::nullopt, false},
        {DefaultsValue(true), false},         {DefaultsValue(" allowed"), false},
    };
    for (const auto &c : cases) {
        // Each row must clear what the row before it left: without the remove, the nullopt row
        // would only test the empty string a second time.
        if (c.stored)
            defaults.set("oru-ai-data-consent-v3", *c.stored);
        else
            defaults.remove("oru-ai-data-consent-v3");
        if (c.passes) {
            EXPECT_NO_THROW(OruAPI::requireAIDataConsent());
        } else {
            // Caught by hand because the error's value matters, not just its type. ADD_FAILURE
            // does not end the test, so the remaining rows still run.
            try {
                OruAPI::requireAIDataConsent();
                ADD_FAILURE() << "the gate let it pass";
            } catch (const APIError &e) {
                EXPECT_EQ(e, APIError::aiDataConsentRequired());
            }
        }
    }
    // Read anew each time: a change applies to the next call.
    AIDataConsentStore::set(AIDataConsent::allowed);
    EXPECT_NO_THROW(OruAPI::requireAIDataConsent());
    AIDataConsentStore::set(AIDataConsent::declined);
    EXPECT_THROW(OruAPI::requireAIDataConsent(), APIError);
    // The store writes its word under the same key that the rows above set directly, so the setter
    // and the gate cannot drift apart unnoticed.
    EXPECT_EQ(defaults.stringValue("oru-ai-data-consent-v3"), QStringLiteral("declined"));
}

TEST_F(ErrorsTest, ConsentRawValues)
{
    EXPECT_EQ(AIDataConsentStore::fromRaw("allowed"), AIDataConsent::allowed);
    EXPECT_EQ(AIDataConsentStore::fromRaw("declined"), AIDataConsent::declined);
    EXPECT_EQ(AIDataConsentStore::fromRaw("unknown"), AIDataConsent::unknown);
    // An unrecognised word gives an empty optional, not AIDataConsent::unknown, which has a word
    // of its own.
    EXPECT_FALSE(AIDataConsentStore::fromRaw("Allowed"));
    for (auto c : {AIDataConsent::unknown, AIDataConsent::allowed, AIDataConsent::declined})
        EXPECT_EQ(AIDataConsentStore::fromRaw(AIDataConsentStore::toRaw(c)), c);
}

TEST_F(ErrorsTest, RefusedConsentSendsNothing)
{
    // Every path would be answered with a success, so a failure below can only come from the
    // client itself.
    fake.on("*", FakeService::PathMatch::prefix("/"), Reply::json(200, {{"text", "t"}, {"language", "en"}}));
    AIDataConsentStore::set(AIDataConsent::declined);
    EXPECT_EQ(as<APIError>(failureOf(OruAPI::speak("hi", "en", std::nullopt))), APIError::aiDataConsentRequired());
    // No such file exists, so reading it first would end in a different error from the one
    // expected here.
    EXPECT_EQ(as<APIError>(failureOf(OruAPI::transcribeVoice(QUrl::fromLocalFile("/nonexistent/file.m4a")))),
              APIError::aiDataConsentRequired())
        << "the gate runs before the file is read";
    // Lets a request that was merely queued still arrive; counting at once could give zero just
    // because it was early.
    drainEvents();
    EXPECT_EQ(fake.requestCount(), 0);
}

TEST_F(ErrorsTest, ErrorCodeIsTheStringMemberError)
{
    // The code counts only when the body is a JSON object whose "error" member is a string. An
    // empty string is still a code, and the expected QString() matches it because Qt compares null
    // and empty strings as equal. Bodies that do not parse give nullopt instead of throwing.
    const std::pair<QByteArray, std::optional<QString>> cases[] = {
        {R"({"error":"too_many_concurrent"})", QStringLiteral("too_many_concurrent")},
        {R"({"error":"","x":1})", QString()},
        {R"({"error":5})", std::nullopt},
        {R"({"error":null})", std::nullopt},
        {R"({"message":"x"})", std::nullopt},
        {R"(["error"])", std::nullopt},
        {R"("error")", std::nullopt},
        {"<html>busy</html>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[body, code] : cases)
        EXPECT_EQ(OruAPI::errorCode(body), code) << body.toStdString();
}

// The status is looked at first and the body's code only refines it: a chat 500 carrying
// too_many_concurrent stays http(500). For 429, chat and speech need that code to report
// tooManyRequests, while upload reports it whatever the body says. For 402, only chat tells the
// research case apart from an exhausted quota. A 409 means accountBusy under adopt alone, and
// plain interprets nothing. A status of 0 passes through as http(0).
TEST_F(ErrorsTest, StatusMappingTable)
{
    const QByteArray tooMany = R"({"error":"too_many_concurrent"})";
    const QByteArray research = R"({"error":"insufficient_for_research"})";
    const QByteArray other = R"({"error":"other"})";
    struct Case
    {
        StatusMapping mapping;
        int status;
        QByteArray body;
        APIError error;
    };
    const Case cases[] = {
        {StatusMapping::chat, 429, tooMany, APIError::tooManyRequests()},
        {StatusMapping::chat, 429, {}, APIError::http(429)},
        {StatusMapping::chat, 429, other, APIError::http(429)},
        {StatusMapping::chat, 402, research, APIError::insufficientForResearch()},
        {StatusMapping::chat, 402, other, APIError::quotaExhausted()},
        {StatusMapping::chat, 402, "not json", APIError::quotaExhausted()},
        {StatusMapping::chat, 500, tooMany, APIError::http(500)},
        {StatusMapping::chat, 0, {}, APIError::http(0)},
        {StatusMapping::speech, 429, tooMany, APIError::tooManyRequests()},
        {StatusMapping::speech, 429, {}, APIError::http(429)},
        {StatusMapping::speech, 402, research, APIError::quotaExhausted()},
        {StatusMapping::speech, 409, {}, APIError::http(409)},
        {StatusMapping::upload, 429, other, APIError::tooManyRequests()},
        {StatusMapping::upload, 429, {}, APIError::tooManyRequests()},
        {StatusMapping::upload, 402, research, APIError::quotaExhausted()},
        {StatusMapping::upload, 503, {}, APIError::http(503)},
        {StatusMapping::adopt, 409, {}, APIError::accountBusy()},
        {StatusMapping::adopt, 402, {}, APIError::http(402)},
        {StatusMapping::adopt, 429, tooMany, APIError::http(429)},
        {StatusMapping::plain, 429, tooMany, APIError::http(429)},
        {StatusMapping::plain, 402, research, APIError::http(402)},
        {StatusMapping::plain, 0, {}, APIError::http(0)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OruAPI::errorForStatus(c.mapping, c.status, c.body), c.error)
            << int(c.mapping) << " " << c.status << " " << c.body.toStdString();
}

TEST_F(ErrorsTest, OnlyHttpCarriesAStatus)
{
    EXPECT_EQ(APIError::http(404).status(), 404);
    EXPECT_EQ(APIError::http(404).kind(), APIError::Kind::http);
    // Errors without a status report 0, and http(0) is a value too, so callers must look at kind()
    // to tell them apart.
    EXPECT_EQ(APIError::quotaExhausted().status(), 0);
    EXPECT_STREQ(APIError::http(404).what(), "http(404)");
    EXPECT_STREQ(APIError::accountBusy().what(), "accountBusy");
    // Equality includes the status; the mapping table relies on this to tell one http error from
    // another.
    EXPECT_NE(APIError::http(404), APIError::http(405));
}

// The two retry rules differ in one row, tooManyRequests. So a chat 429 with the code
// too_many_concurrent is not retried by isRetryableStatus, while a 429 with an empty body maps to
// http(429) and is. Among statuses, 408, 429 and 500 to 599 may be retried, with 499 and 600
// marking the edges. Queueing is for transport errors alone: once the server has answered, no row
// queues. Cancellation, in either form, neither retries nor queues.
TEST_F(ErrorsTest, RetryRuleTable)
{
    struct Case
    {
        // Names the row in a failure's trace, since an exception_ptr has no readable form of its
        // own.
        const char *name;
        std::exception_ptr error;
        bool retryable;       // isRetryable (attachment transcription)
        bool retryableStatus; // isRetryableStatus (chat)
        bool queue;           // shouldQueueAfter
    };
    const Case cases[] = {
        {"http 408", ptr(APIError::http(408)), true, true, false},
        {"http 429", ptr(APIError::http(429)), true, true, false},
        {"http 500", ptr(APIError::http(500)), true, true, false},
        {"http 599", ptr(APIError::http(599)), true, true, false},
        {"http 404", ptr(APIError::http(404)), false, false, false},
        {"http 499", ptr(APIError::http(499)), false, false, false},
        {"http 600", ptr(APIError::http(600)), false, false, false},
        {"http 0", ptr(APIError::http(0)), false, false, false},
        {"tooManyRequests", ptr(APIError::tooManyRequests()), true, false, false},
        {"quotaExhausted", ptr(APIError::quotaExhausted()), false, false, false},
        {"consent", ptr(APIError::aiDataConsentRequired()), false, false, false},
        {"research", ptr(APIError::insufficientForResearch()), false, false, false},
        {"accountBusy", ptr(APIError::accountBusy()), false, false, false},
        {"timed out", ptr(UrlError(Code::timedOut)), true, true, true},
        {"connection lost", ptr(UrlError(Code::networkConnectionLost)), true, true, true},
        {"offline", ptr(UrlError(Code::notConnectedToInternet)), true, true, true},
        {"unknown url error", ptr(UrlError(Code::unknown)), true, true, true},
        {"cancelled url error", ptr(UrlError(Code::cancelled)), false, false, false},
        {"task cancellation", ptr(Cancelled()), false, false, false},
        {"decoding error", ptr(Json::TypeError("x", "y")), false, false, false},
        {"invalid id", ptr(OruAPI::InvalidID()), false, false, false},
        {"other", ptr(std::runtime_error("x")), false, false, false},
        {"null", nullptr, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OruAPI::isRetryable(c.error), c.retryable);
        EXPECT_EQ(OruAPI::isRetryableStatus(c.error), c.retryableStatus);
        EXPECT_EQ(OruAPI::shouldQueueAfter(c.error), c.queue);
    }
    // The overloads for caught objects agree.
    EXPECT_TRUE(OruAPI::isRetryable(APIError::tooManyRequests()));
    EXPECT_FALSE(OruAPI::isRetryableStatus(APIError::tooManyRequests()));
    EXPECT_TRUE(OruAPI::isRetryableStatus(UrlError(Code::timedOut)));
    EXPECT_FALSE(OruAPI::isRetryableStatus(Cancelled()));
}

// The transport code picks the sentence. Two codes mean the device has no connection; failures to
// find, reach or hold on to the host, timeouts included, suggest a blocked network. Everything
// else, from an HTTP error to a null pointer, falls back to the general sentence.
TEST_F(ErrorsTest, NetworkProblemSentences)
{
    // fromUtf8 gets the right bytes from these escapes only if the compiler encodes narrow
    // literals as UTF-8.
    const QString offline = QString::fromUtf8("You\u2019re offline \u2014 check your connection.");
    const QString blocked = QString::fromUtf8(
        "O.ru can\u2019t get through on this network \u2014 it may be blocked here. Try another network or a VPN.");
    const QString unreachable = QString::fromUtf8("Couldn\u2019t reach O.ru. Try again.");
    const std::pair<std::exception_ptr, QString> cases[] = {
        {ptr(UrlError(Code::notConnectedToInternet)), offline},
        {ptr(UrlError(Code::dataNotAllowed)), offline},
        {ptr(UrlError(Code::cannotFindHost)), blocked},
        {ptr(UrlError(Code::dnsLookupFailed)), blocked},
        {ptr(UrlError(Code::cannotConnectToHost)), blocked},
        {ptr(UrlError(Code::timedOut)), blocked},
        {ptr(UrlError(Code::networkConnectionLost)), blocked},
        {ptr(UrlError(Code::secureConnectionFailed)), blocked},
        {ptr(UrlError(Code::cancelled)), unreachable},
        {ptr(UrlError(Code::badServerResponse)), unreachable},
        {ptr(APIError::http(500)), unreachable},
        {ptr(Cancelled()), unreachable},
        {nullptr, unreachable},
    };
    for (const auto &[error, sentence] : cases)
        EXPECT_EQ(OruAPI::networkProblemText(error), sentence);
    EXPECT_EQ(OruAPI::networkProblemText(UrlError(Code::dataNotAllowed)), offline);
    // The typographic marks, exactly.
    EXPECT_TRUE(offline.contains(QChar(0x2019)));
    // Looks at the expected text itself, because the comparisons above would still hold if both
    // sides had been garbled in the same way.
    EXPECT_TRUE(offline.contains(QChar(0x2014)));
}

TEST_F(ErrorsTest, TransportFailuresReachCallersUnwrapped)
{
    fake.on("POST", "/v1/feedback", Reply::dropConnection());
    const auto failure = failureOf(OruAPI::sendFeedback("m", "up"));
    // The type has to survive because the decisions above depend on it: a UrlError can be queued
    // for later and gets a network sentence of its own, while an APIError is never queued in that
    // table.
    EXPECT_TRUE(as<UrlError>(failure));
    EXPECT_FALSE(as<APIError>(failure));
}

} // namespace

}  // namespace ErrorsTests
