/*
 * Builds the requests of the service's plain endpoints, sends them through the shared UrlSession
 * and turns the replies into records or typed errors. An operation gets its request from
 * buildRequest(), which runs request() off the main thread to add the address and identity, then
 * decodes the body or throws what errorForStatus() picks for the status. Transport failures stay
 * UrlError and service refusals become APIError; the retry and text helpers below rely on that
 * split. The only state kept here is the base address and its test override.
 */
#include "oru/Client/OruAPI.h"

#include "oru/Client/AIDataConsent.h"
#include "oru/Client/OruAccount.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ServiceAddress.h"

#include <QMutex>
#include <QMutexLocker>

namespace OruAPI {

namespace {

const QLoggingCategory &apiLog()
{
    return ORU_LOG_APP("client");
}

// Guards baseOverride(), which must be touched only while this is held.
QMutex &baseMutex()
{
    static QMutex mutex;
    return mutex;
}

std::optional<QUrl> &baseOverride()
{
    static std::optional<QUrl> url;
    return url;
}

// Read and checked once, at the first call that finds no override; an unusable address ends the
// process there instead of failing every request later.
QUrl configuredBase()
{
    static const QUrl base = [] {
        const QUrl url = ServiceAddress::apiBase();
        const QString scheme = url.scheme();
        if (!url.isValid() || url.isRelative() || url.host().isEmpty()
            || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
            qFatal("The service's API endpoint is not an absolute URL; check ORU_API_BASE.");
        return url;
    }();
    return base;
}

// Wraps a finished request in a task, so that buildRequest() returns the same type on both of its
// branches.
QCoro::Task<UrlRequest> readyRequest(UrlRequest req)
{
    co_return req;
}

// The request of an operation, built off the interface thread (the keychain
// read may block there). Not a coroutine, and the closure is a named local:
// GCC 12 destroys a closure written inside a co_await operand twice.
QCoro::Task<UrlRequest> buildRequest(const QString &path, const QByteArray &method)
{
    if (isMainThread()) {
        // Copied because the worker may run after this function has returned, when the caller's
        // path and method may be gone.
        QString p = path;
        QByteArray m = method;
        std::function<UrlRequest()> build = [p, m] { return request(p, m); };
        return onWorker<UrlRequest>(std::move(build));
    }
    return readyRequest(request(path, method));
}

QByteArray compact(const Json::Value &value)
{
    return Json::write(value);
}

} // namespace

// ---------------------------------------------------------------- endpoint

QUrl baseURL()
{
    {
        // The override is copied out under the lock. The fallback needs no lock, as C++
        // initialises a local static once even with several threads calling.
        QMutexLocker lock(&baseMutex());
        if (baseOverride())
            return *baseOverride();
    }
    return configuredBase();
}

void setBaseURLForTesting(const QUrl &url)
{
    QMutexLocker lock(&baseMutex());
    // An empty URL removes the override, and baseURL() goes back to the configured address.
    if (url.isEmpty())
        baseOverride().reset();
    else
        baseOverride() = url;
}

QString pathSegment(const QString &id)
{
    // Percent-encoding leaves dots as they are, so "." and ".." would be taken as steps in the
    // path, and an empty id would leave a segment out. Other ids stay one segment: "a/b" becomes
    // "a%2Fb".
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        throw InvalidID();
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

UrlRequest request(const QString &path, const QByteArray &method)
{
    QUrl url = baseURL();
    QString basePath = url.path(QUrl::FullyEncoded);
    // Paths passed in begin with a slash, so a base path of "/api/" is cut to "/api" and gives
    // "/api/v1/me", not "/api//v1/me".
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    // The path already holds escapes from pathSegment(). TolerantMode keeps "%2F" as it is; the
    // default decoded mode would turn its percent sign into "%25".
    url.setPath(basePath + path, QUrl::TolerantMode);
    url.setQuery(QString());
    url.setFragment(QString());

    UrlRequest req;
    req.url = url;
    req.method = method;
    req.timeout = kDefaultTimeout;

    // Identity: the keychain is read on every call; no copy stays here.
    std::optional<QString> credential;
    // Each request carries exactly one identity: the verifier derived from the stored account
    // secret, or the anonymous id when no secret is stored. The secret itself is not put in a
    // header.
    if (auto secret = OruAccount::storedAccountSecret())
        credential = OruAccount::verifier(*secret);
    if (credential)
        req.setHeader("authorization", "OruKey " + credential->toLatin1());
    else
        req.setHeader("x-oru-anon-id", OruAccount::currentAnonymousID().toUtf8());
    req.setHeader("content-type", "application/json");
    return req;
}

// ---------------------------------------------------------------- errors

APIError::APIError(Kind kind, int status) : m_kind(kind), m_status(kind == Kind::http ? status : 0)
{
    // The text names the kind, and for http the status too, as in "http(503)". Other kinds keep
    // status 0.
    m_what = kindName(kind);
    if (kind == Kind::http)
        m_what += "(" + std::to_string(m_status) + ")";
}

const char *APIError::kindName(Kind kind)
{
    switch (kind) {
    case Kind::http: return "http";
    case Kind::quotaExhausted: return "quotaExhausted";
    case Kind::aiDataConsentRequired: return "aiDataConsentRequired";
    case Kind::insufficientForResearch: return "insufficientForResearch";
    case Kind::accountBusy: return "accountBusy";
    case Kind::tooManyRequests: return "tooManyRequests";
    }
    return "http";
}

// Reads the string member "error" of a JSON object body. Any other body gives nothing, which
// compares unequal to every code, so errorForStatus() then falls back to the general error for
// that status.
std::optional<QString> errorCode(const QByteArray &body)
{
    const auto parsed = Json::tryParse(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto it = parsed->find("error");
    if (it == parsed->end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

APIError errorForStatus(StatusMapping mapping, int status, const QByteArray &body)
{
    // The same status means different things per endpoint group, so the caller names the group.
    // For chat, 429 with the code "too_many_concurrent" becomes tooManyRequests, while 429 with an
    // unreadable body stays http(429); for upload, every 429 is tooManyRequests and the body is
    // not read.
    switch (mapping) {
    case StatusMapping::chat:
        if (status == 429)
            return errorCode(body) == QStringLiteral("too_many_concurrent") ? APIError::tooManyRequests()
                                                                            : APIError::http(429);
        if (status == 402)
            return errorCode(body) == QStringLiteral("insufficient_for_research") ? APIError::insufficientForResearch()
                                                                                  : APIError::quotaExhausted();
        return APIError::http(status);
    case StatusMapping::speech:
        if (status == 429)
            return errorCode(body) == QStringLiteral("too_many_concurrent") ? APIError::tooManyRequests()
                                                                            : APIError::http(429);
        if (status == 402)
            return APIError::quotaExhausted();
        return APIError::http(status);
    case StatusMapping::upload:
        if (status == 429)
            return APIError::tooManyRequests();
        if (status == 402)
            return APIError::quotaExhausted();
        return APIError::http(status);
    case StatusMapping::adopt:
        if (status == 409)
            return APIError::accountBusy();
        return APIError::http(status);
    case StatusMapping::plain:
        return APIError::http(status);
    }
    return APIError::http(status);
}

// ---------------------------------------------------------------- consent and retry rules

void requireAIDataConsent()
{
    // Every value other than allowed stops here, so an operation that needs consent must call this
    // before it sends anything.
    if (AIDataConsentStore::current() != AIDataConsent::allowed)
        throw APIError::aiDataConsentRequired();
}

bool shouldQueueAfter(const std::exception_ptr &error) noexcept
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const UrlError &e) {
        // A cancelled transfer was ended on purpose, so it must not be queued to run again. Every
        // other transport failure may be.
        return e.code() != UrlError::Code::cancelled;
    } catch (...) {
        qCDebug(apiLog) << "not a transport failure, so nothing is queued:" << failureForLog(error);
        return false;
    }
}

namespace {

// Timeouts (408), rate limits (429) and server errors (500 to 599) may pass by themselves; a 404
// or a spent quota will not. tooManyRetryable is the only point where isRetryable() and
// isRetryableStatus() differ: the first retries tooManyRequests, the second does not. A plain
// http(429) is retryable for both.
bool retryableService(const APIError &e, bool tooManyRetryable)
{
    switch (e.kind()) {
    case APIError::Kind::http:
        return e.status() == 408 || e.status() == 429 || (e.status() >= 500 && e.status() <= 599);
    case APIError::Kind::tooManyRequests:
        return tooManyRetryable;
    case APIError::Kind::quotaExhausted:
    case APIError::Kind::aiDataConsentRequired:
    case APIError::Kind::insufficientForResearch:
    case APIError::Kind::accountBusy:
        return false;
    }
    return false;
}

// Service errors are judged by kind and status; whatever else was thrown goes to
// shouldQueueAfter(), which accepts only a UrlError that is not a cancellation. A null pointer is
// not retryable.
bool retryable(const std::exception_ptr &error, bool tooManyRetryable) noexcept
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        return retryableService(e, tooManyRetryable);
    } catch (...) {
        qCDebug(apiLog) << "not a service error; retried only if a transport failure:" << failureForLog(error);
        return shouldQueueAfter(error);
    }
}

// make_exception_ptr() copies by the static type, so passing the reference straight on would cut
// the error down to a bare std::exception and lose its code or status. The casts restore the types
// that the rules above look at; any other error keeps only its message and therefore counts as not
// retryable.
std::exception_ptr pointerTo(const std::exception &error) noexcept
{
    if (auto *api = dynamic_cast<const APIError *>(&error))
        return std::make_exception_ptr(*api);
    if (auto *url = dynamic_cast<const UrlError *>(&error))
        return std::make_exception_ptr(*url);
    if (dynamic_cast<const Cancelled *>(&error))
        return std::make_exception_ptr(Cancelled());
    return std::make_exception_ptr(std::runtime_error(error.what()));
}

} // namespace

bool isRetryable(const std::exception_ptr &error) noexcept
{
    return retryable(error, true);
}

bool isRetryableStatus(const std::exception_ptr &error) noexcept
{
    return retryable(error, false);
}

bool isRetryable(const std::exception &error) noexcept
{
    return isRetryable(pointerTo(error));
}

bool isRetryableStatus(const std::exception &error) noexcept
{
    return isRetryableStatus(pointerTo(error));
}

QString networkProblemText(const std::exception_ptr &error)
{
    using C = UrlError::Code;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const UrlError &e) {
            // Only two groups of codes get a text of their own: no usable connection, and a
            // connection on which the service cannot be reached. Other codes, including a
            // cancellation, leave the switch and get the general text, as do a null pointer and
            // errors that are not a UrlError.
            switch (e.code()) {
            case C::notConnectedToInternet:
            case C::dataNotAllowed:
                return QString::fromUtf16(kOfflineText);
            case C::cannotFindHost:
            case C::dnsLookupFailed:
            case C::cannotConnectToHost:
            case C::timedOut:
            case C::networkConnectionLost:
            case C::secureConnectionFailed:
                return QString::fromUtf16(kBlockedText);
            default:
                break;
            }
        } catch (...) {
            qCDebug(apiLog) << "not a transport failure, so the general text is shown:" << failureForLog(error);
        }
    }
    return QString::fromUtf16(kUnreachableText);
}

QString networkProblemText(const std::exception &error)
{
    return networkProblemText(pointerTo(error));
}

// ---------------------------------------------------------------- records of this call set

Transcript Transcript::fromJson(const Json::Value &value)
{
    Transcript t;
    t.text = Json::reqString(value, "text");
    t.language = Json::reqString(value, "language");
    return t;
}

Transcript Transcript::decode(const QByteArray &body)
{
    return fromJson(Json::parse(body));
}

Json::Value Transcript::toJson() const
{
    Json::Value obj = Json::Value::object();
    obj["text"] = Json::fromQString(text);
    obj["language"] = Json::fromQString(language);
    return obj;
}

// ---------------------------------------------------------------- plain endpoints

QCoro::Task<void> ackMessage(QString messageId)
{
    // The id is escaped inside the try, so an unusable id is logged like a failed transfer and the
    // caller sees neither. The reply's status is logged but not judged.
    try {
        UrlRequest req = co_await buildRequest("/v1/messages/" + pathSegment(messageId) + "/ack", "POST");
        req.body = "{}";
        const UrlResponse reply = co_await UrlSession::shared().data(std::move(req));
        qCDebug(apiLog) << "ack answered" << reply.status;
    } catch (...) {
        // The service sends the message again; the next ack covers it.
        qCInfo(apiLog) << "ack not delivered:" << failureForLog(std::current_exception())
                       << "- left for the next ack";
    }
}

QCoro::Task<void> ackMessages(QStringList messageIds)
{
    // mid() returns what is left when fewer ids remain, so two full batches and one more id go out
    // as three requests; an empty list sends none. The try stands inside the loop so that one lost
    // batch does not hold back the others.
    for (qsizetype start = 0; start < messageIds.size(); start += kAckBatchSize) {
        const QStringList chunk = messageIds.mid(start, kAckBatchSize);
        try {
            UrlRequest req = co_await buildRequest(QStringLiteral("/v1/messages/ack-batch"), "POST");
            Json::Value body = Json::Value::object();
            body["ids"] = Json::fromStringList(chunk);
            req.body = compact(body);
            const UrlResponse reply = co_await UrlSession::shared().data(std::move(req));
            qCDebug(apiLog) << "ack batch of" << chunk.size() << "answered" << reply.status;
        } catch (...) {
            qCInfo(apiLog) << "ack batch of" << chunk.size() << "not delivered:"
                           << failureForLog(std::current_exception()) << "- going on with the next batch";
        }
    }
}

QCoro::Task<TranscriptionState> transcription(QString jobId, CancelToken token)
{
    UrlRequest req = co_await buildRequest("/v1/transcriptions/" + pathSegment(jobId), "GET");
    const UrlResponse reply = co_await UrlSession::shared().data(std::move(req), token);
    // The four expected statuses are states of the job and come back as values, with 410 and 404
    // kept apart. Anything else throws under the upload rules, so 429 becomes tooManyRequests and
    // 402 quotaExhausted.
    switch (reply.status) {
    case 200:
        co_return TranscriptionState::done(Transcript::decode(reply.body));
    case 202:
        co_return TranscriptionState::working();
    case 410:
        co_return TranscriptionState::gone();
    case 404:
        co_return TranscriptionState::notFound();
    default:
        throw errorForStatus(StatusMapping::upload, reply.status, reply.body);
    }
}

QCoro::Task<void> sendFeedback(QString messageId, QString rating)
{
    UrlRequest req = co_await buildRequest(QStringLiteral("/v1/feedback"), "POST");
    Json::Value body = Json::Value::object();
    body["messageId"] = Json::fromQString(messageId);
    body["rating"] = Json::fromQString(rating);
    req.body = compact(body);
    const UrlResponse reply = co_await UrlSession::shared().data(std::move(req));
    // Only 200 counts as accepted; even another success status such as 204 is thrown, as
    // http(204).
    if (reply.status != 200)
        throw errorForStatus(StatusMapping::plain, reply.status, reply.body);
}

QCoro::Task<Usage> usage(CancelToken token)
{
    // The throwing form of tryUsage(): a transport failure that came back as a value is thrown
    // here. Exceptions raised while the request is built or the body decoded pass through both
    // unchanged.
    std::variant<Usage, UrlError> reached = co_await tryUsage(std::move(token));
    if (const auto *error = std::get_if<UrlError>(&reached))
        throw *error;
    co_return std::get<Usage>(std::move(reached));
}

QCoro::Task<std::variant<Usage, UrlError>> tryUsage(CancelToken token)
{
    // The report is dated by the moment the request was started.
    const QDateTime started = QDateTime::currentDateTimeUtc();
    UrlRequest req = co_await buildRequest(QStringLiteral("/v1/me"), "GET");
    // attempt() hands a transport failure back as a value, which lets a caller that expects to be
    // offline do without exception handling for it.
    UrlAttempt attempt = co_await UrlSession::shared().attempt(std::move(req), std::move(token));
    if (auto *error = std::get_if<UrlError>(&attempt))
        co_return std::move(*error);
    co_return decodeUsage(std::get<UrlResponse>(attempt).body, started);
}

QCoro::Task<bool> isReachable(std::chrono::milliseconds timeout)
{
    // Asked while questions wait offline, where the failure is the usual
    // answer: it comes back as a value rather than an exception to unwind.
    QString failure;
    try {
        UrlRequest req = co_await buildRequest(QStringLiteral("/v1/me"), "GET");
        req.timeout = timeout;
        // A reply from the cache would say nothing about the network now.
        req.ignoreCache = true;
        const UrlAttempt attempt = co_await UrlSession::shared().attempt(std::move(req));
        // Only a transport failure counts against the service. The status is not looked at, so
        // even a 500 reports it as reachable.
        if (const auto *error = std::get_if<UrlError>(&attempt))
            failure = error->forLog();
    } catch (...) {
        failure = failureForLog(std::current_exception());
    }
    if (failure.isEmpty())
        co_return true;
    qCInfo(apiLog) << "service not reachable:" << failure << "- reported as unreachable";
    co_return false;
}

// The request goes out under the current identity, and the body names the verifier to move to. On
// 200 the reply holds the usage report; a 409 becomes accountBusy, which the retry rules above do
// not repeat.
QCoro::Task<Usage> adoptAccount(QString toVerifier)
{
    UrlRequest req = co_await buildRequest(QStringLiteral("/v1/account/adopt"), "POST");
    Json::Value body = Json::Value::object();
    body["toVerifier"] = Json::fromQString(toVerifier);
    req.body = compact(body);
    const UrlResponse reply = co_await UrlSession::shared().data(std::move(req));
    if (reply.status != 200) {
        qCInfo(apiLog) << "account move refused:" << reply.status;
        throw errorForStatus(StatusMapping::adopt, reply.status, reply.body);
    }
    co_return Usage::decode(reply.body);
}

} // namespace OruAPI
