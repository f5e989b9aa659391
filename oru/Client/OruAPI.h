#pragma once
// The client of the cloud model service: the one request builder, the plain
// endpoints (one request, one answer), the service's error type, the retry
// rules, the AI-data consent gate and the sentences for transport failures.
//
// Every request to the service's API endpoint is made by OruAPI::request,
// which points it at the endpoint, sets the 60-second time-out, the identity
// header ("authorization" "OruKey <verifier>" or "x-oru-anon-id") and
// "content-type" "application/json". Callers may then replace the method's
// body, headers or time-out on the request they get back.
//
// Ids from the service or from stored state never go into a path as they are:
// build paths with pathSegment() so that no id can name another endpoint.
//
//   auto req = OruAPI::request("/v1/messages/" + OruAPI::pathSegment(id) + "/stream", "GET");
//   UrlResponse reply = co_await UrlSession::shared().data(req, token);
//
// Transport failures reach callers unchanged as UrlError; a service failure
// that the person must hear about is an OruAPI::APIError.
#include "oru/Client/OruRecords.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/UrlSession.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace OruAPI {

// ---------------------------------------------------------------- endpoint

// The service's API endpoint (ServiceAddress::apiBase(), ORU_API_BASE), made
// once on first use. A value that is not an absolute http(s) URL is a fatal
// configuration error.
QUrl baseURL();
// Points every later request at `url` (tests: the fake service); an empty URL
// restores the configured endpoint.
void setBaseURLForTesting(const QUrl &url);

// An id that cannot be put into a path: empty, "." or "..". Not a transport
// failure, so the retry rules never repeat a call that failed with it.
class InvalidID : public std::invalid_argument
{
public:
    InvalidID() : std::invalid_argument("id cannot form a path segment") {}
};

// One id as one path segment: every character other than A-Z a-z 0-9 "-" "_"
// "." "~" is percent-encoded (UTF-8), so the id can never add or climb a
// segment, nor start a query or fragment. Throws InvalidID for an empty id and
// for "." and ".." (which URL handling would resolve as dot segments).
QString pathSegment(const QString &id);

// Builds a request to baseURL() + path (path begins with "/"; literal text,
// ids inserted with pathSegment()), with the given method ("GET" or "POST"),
// a 60-second time-out, the identity header and "content-type"
// "application/json", in that order. Never fails. Reads the keychain, which
// may block: call it off the interface thread when the live keychain is in use.
UrlRequest request(const QString &path, const QByteArray &method);

// The time-out every request gets unless the caller sets its own.
inline constexpr std::chrono::milliseconds kDefaultTimeout{60000};

// ---------------------------------------------------------------- errors

// The service client's thrown error.
class APIError : public std::exception
{
public:
    enum class Kind {
        http,                    // a status the call does not accept (0: not an HTTP reply)
        quotaExhausted,          // 402: no credit for the call
        aiDataConsentRequired,   // cloud AI processing not allowed; nothing was sent
        insufficientForResearch, // 402 "insufficient_for_research"
        accountBusy,             // 409 on the account move
        tooManyRequests,         // 429: one too many at a time
    };

    static APIError http(int status) { return APIError(Kind::http, status); }
    static APIError quotaExhausted() { return APIError(Kind::quotaExhausted); }
    static APIError aiDataConsentRequired() { return APIError(Kind::aiDataConsentRequired); }
    static APIError insufficientForResearch() { return APIError(Kind::insufficientForResearch); }
    static APIError accountBusy() { return APIError(Kind::accountBusy); }
    static APIError tooManyRequests() { return APIError(Kind::tooManyRequests); }

    Kind kind() const noexcept { return m_kind; }
    // The status of `http`; 0 for the other cases.
    int status() const noexcept { return m_status; }

    // "http(404)", "quotaExhausted", ... (for logs; not a sentence for the person).
    const char *what() const noexcept override { return m_what.c_str(); }
    bool operator==(const APIError &other) const { return m_kind == other.m_kind && m_status == other.m_status; }

    static const char *kindName(Kind kind);

private:
    explicit APIError(Kind kind, int status = 0);
    Kind m_kind;
    int m_status = 0;
    std::string m_what;
};

// The service's error code: the string member "error" of a JSON object body;
// nothing for any other body.
std::optional<QString> errorCode(const QByteArray &body);

// How a call maps a reply that is not its success.
enum class StatusMapping {
    // POST "/v1/chat" and the link's brain query: 429 "too_many_concurrent" ->
    // tooManyRequests, other 429 -> http(429); 402 "insufficient_for_research"
    // -> insufficientForResearch, other 402 -> quotaExhausted; else http.
    chat,
    // POST "/v1/voice/speak": 429 "too_many_concurrent" -> tooManyRequests,
    // other 429 -> http(429); 402 -> quotaExhausted; else http.
    speech,
    // POST "/v1/voice/transcribe", GET "/v1/transcriptions/<id>": 429 ->
    // tooManyRequests; 402 -> quotaExhausted; else http.
    upload,
    // POST "/v1/account/adopt": 409 -> accountBusy; else http.
    adopt,
    // POST "/v1/feedback", POST "/v1/report": http with the status.
    plain,
};
// The error for a reply with `status` (0: not an HTTP reply) that is not the
// call's success; reads the body's code only for chat and speech.
APIError errorForStatus(StatusMapping mapping, int status, const QByteArray &body = {});

// ---------------------------------------------------------------- consent and retry rules

// Returns when the AI-data consent ("oru-ai-data-consent-v3" in the standard
// user defaults, read anew each time) is "allowed"; otherwise throws
// APIError::aiDataConsentRequired(). Run before any content is read or sent.
void requireAIDataConsent();

// The offline queue's rule for errors that are not service errors: true for a
// UrlError other than cancelled; false for an APIError, a cancelled UrlError,
// Cancelled and anything else.
bool shouldQueueAfter(const std::exception_ptr &error) noexcept;

// Attachment transcription: http 408, 429, 500-599 and tooManyRequests are
// retryable; the other service errors are not; anything else follows
// shouldQueueAfter().
bool isRetryable(const std::exception_ptr &error) noexcept;
// Chat: the same, except that tooManyRequests is not retryable.
bool isRetryableStatus(const std::exception_ptr &error) noexcept;
// Convenience overloads for a caught exception object.
bool isRetryable(const std::exception &error) noexcept;
bool isRetryableStatus(const std::exception &error) noexcept;

// The sentence for the person: offline, blocked network, or "Couldn’t reach O.ru. Try again."
QString networkProblemText(const std::exception_ptr &error);
QString networkProblemText(const std::exception &error);

inline constexpr const char16_t *kOfflineText = u"You’re offline — check your connection.";
inline constexpr const char16_t *kBlockedText =
    u"O.ru can’t get through on this network — it may be blocked here. Try another network or a VPN.";
inline constexpr const char16_t *kUnreachableText = u"Couldn’t reach O.ru. Try again.";

// ---------------------------------------------------------------- plain endpoints

// A cloud transcription result.
struct Transcript
{
    QString text;     // "text", required
    QString language; // "language", required

    static Transcript fromJson(const Json::Value &value);
    static Transcript decode(const QByteArray &body);
    Json::Value toJson() const;
    bool operator==(const Transcript &) const = default;
};

// The result of a transcription poll.
struct TranscriptionState
{
    enum class Kind { done, working, gone, notFound };
    Kind kind = Kind::working;
    std::optional<Transcript> transcript; // with done

    static TranscriptionState done(Transcript t) { return {Kind::done, std::move(t)}; }
    static TranscriptionState working() { return {Kind::working, std::nullopt}; }
    static TranscriptionState gone() { return {Kind::gone, std::nullopt}; }
    static TranscriptionState notFound() { return {Kind::notFound, std::nullopt}; }
    bool operator==(const TranscriptionState &) const = default;
};

// Every network operation runs its exchange off the interface thread and
// resumes the caller on its own thread (which must run an event loop); the
// request is built off the interface thread as well.

// POST "/v1/messages/<id>/ack" with "{}". Never fails (every outcome ignored).
QCoro::Task<void> ackMessage(QString messageId);
// POST "/v1/messages/ack-batch" {"ids": [...]} per chunk of 500, in order,
// each awaited. An empty list sends nothing. Never fails.
inline constexpr int kAckBatchSize = 500;
QCoro::Task<void> ackMessages(QStringList messageIds);
// GET "/v1/transcriptions/<job id>": 200 done, 202 working, 410 gone, 404
// notFound; 402 quotaExhausted, 429 tooManyRequests, else http(status).
// Throws UrlError, Json errors, APIError.
QCoro::Task<TranscriptionState> transcription(QString jobId, CancelToken token = {});
// POST "/v1/feedback" {"messageId", "rating"}: 200 done, else http(status).
QCoro::Task<void> sendFeedback(QString messageId, QString rating);
// GET "/v1/me"; the body is decoded whatever the status (decodeUsage), which
// also refreshes the low-balance state dated by the request's start.
QCoro::Task<Usage> usage(CancelToken token = {});
// usage(), with a failure to reach the service (cancelling included) given
// back rather than thrown, as UrlSession::attempt does: for the balance every
// opened chat reads, which an offline start sees fail. A body that does not
// decode still throws.
QCoro::Task<std::variant<Usage, UrlError>> tryUsage(CancelToken token = {});
// GET "/v1/me" with the caller's time-out and no caching: true when any HTTP
// answer arrived, false on any transport failure (time-out included).
QCoro::Task<bool> isReachable(std::chrono::milliseconds timeout);
// POST "/v1/account/adopt" {"toVerifier"}: 200 -> the usage (no balance
// hand-off), 409 accountBusy, else http(status). Carries the identity current
// when it is built.
QCoro::Task<Usage> adoptAccount(QString toVerifier);

} // namespace OruAPI
