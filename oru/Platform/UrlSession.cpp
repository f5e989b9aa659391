#include "oru/Platform/UrlSession.h"
#include "oru/Platform/UrlSessionCookies.h"
#include "oru/Platform/ServiceSlot.h"

#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Crypto.h"
#include "oru/Platform/Log.h"

#include <QCoroTask>
#include <QHash>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <atomic>
#include <mutex>
#include <optional>
#include <variant>

namespace {

const QLoggingCategory &netLog()
{
    return ORU_LOG_CORE("network");
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QByteArray firstHeader(const HttpHeaderList &headers, QByteArrayView name)
{
    for (const auto &h : headers)
        if (sameName(h.first, name))
            return h.second;
    return {};
}

bool containsHeader(const HttpHeaderList &headers, QByteArrayView name)
{
    for (const auto &h : headers)
        if (sameName(h.first, name))
            return true;
    return false;
}

// Errors that Qt reports for an HTTP reply that arrived whole: the status
// says what happened and the reply is an answer, not a transport failure.
// (Qt reports 400 as ProtocolInvalidOperationError and a proxy's 407 among the
// proxy errors.) Connection and protocol failures stay failures.
bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    const int e = int(error);
    return (e >= 101 && e <= 199) || (e >= 201 && e <= 299) || e == int(QNetworkReply::ProtocolInvalidOperationError)
           || (e >= 401 && e <= 499);
}

} // namespace

// ---------------------------------------------------------------------------
// UrlRequest / UrlResponse

void UrlRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    bool replaced = false;
    for (qsizetype i = 0; i < headers.size();) {
        if (sameName(headers[i].first, name)) {
            if (!replaced) {
                headers[i] = {name, value};
                replaced = true;
                ++i;
            } else {
                headers.removeAt(i);
            }
        } else {
            ++i;
        }
    }
    if (!replaced)
        headers.append({name, value});
}

void UrlRequest::removeHeader(QByteArrayView name)
{
    headers.removeIf([&](const QPair<QByteArray, QByteArray> &h) { return sameName(h.first, name); });
}

QByteArray UrlRequest::header(QByteArrayView name) const
{
    return firstHeader(headers, name);
}

bool UrlRequest::hasHeader(QByteArrayView name) const
{
    return containsHeader(headers, name);
}

QByteArray UrlResponse::header(QByteArrayView name) const
{
    return firstHeader(headers, name);
}

bool UrlResponse::hasHeader(QByteArrayView name) const
{
    return containsHeader(headers, name);
}

// ---------------------------------------------------------------------------
// UrlError

UrlError::UrlError(Code code, QString detail) : m_code(code), m_detail(std::move(detail))
{
    m_what = std::string("UrlError(") + codeName(code) + ")";
    if (!m_detail.isEmpty())
        m_what += ": " + m_detail.toStdString();
}

QString UrlError::forLog() const
{
    return QStringLiteral("UrlError(%1)").arg(QLatin1String(codeName(m_code)));
}

const char *UrlError::codeName(Code code)
{
    switch (code) {
    case Code::unknown: return "unknown";
    case Code::cancelled: return "cancelled";
    case Code::badURL: return "badURL";
    case Code::unsupportedURL: return "unsupportedURL";
    case Code::timedOut: return "timedOut";
    case Code::cannotFindHost: return "cannotFindHost";
    case Code::dnsLookupFailed: return "dnsLookupFailed";
    case Code::cannotConnectToHost: return "cannotConnectToHost";
    case Code::networkConnectionLost: return "networkConnectionLost";
    case Code::notConnectedToInternet: return "notConnectedToInternet";
    case Code::dataNotAllowed: return "dataNotAllowed";
    case Code::badServerResponse: return "badServerResponse";
    case Code::secureConnectionFailed: return "secureConnectionFailed";
    case Code::httpTooManyRedirects: return "httpTooManyRedirects";
    case Code::dataLengthExceedsMaximum: return "dataLengthExceedsMaximum";
    }
    return "unknown";
}

UrlError::Code UrlError::codeFor(QNetworkReply::NetworkError error)
{
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::NoError: return Code::unknown;
    case E::ConnectionRefusedError: return Code::cannotConnectToHost;
    case E::RemoteHostClosedError: return Code::networkConnectionLost;
    case E::HostNotFoundError: return Code::cannotFindHost;
    case E::TimeoutError: return Code::timedOut;
    case E::OperationCanceledError: return Code::cancelled;
    case E::SslHandshakeFailedError: return Code::secureConnectionFailed;
    case E::TemporaryNetworkFailureError: return Code::networkConnectionLost;
    case E::NetworkSessionFailedError: return Code::notConnectedToInternet;
    case E::BackgroundRequestNotAllowedError: return Code::dataNotAllowed;
    case E::TooManyRedirectsError: return Code::httpTooManyRedirects;
    case E::InsecureRedirectError: return Code::badServerResponse;
    case E::UnknownNetworkError: return Code::unknown;
    case E::ProxyConnectionRefusedError: return Code::cannotConnectToHost;
    case E::ProxyConnectionClosedError: return Code::networkConnectionLost;
    case E::ProxyNotFoundError: return Code::cannotFindHost;
    case E::ProxyTimeoutError: return Code::timedOut;
    case E::ProxyAuthenticationRequiredError: return Code::cannotConnectToHost;
    case E::UnknownProxyError: return Code::cannotConnectToHost;
    case E::ProtocolUnknownError: return Code::unsupportedURL;
    case E::ProtocolInvalidOperationError: return Code::badServerResponse;
    case E::ProtocolFailure: return Code::badServerResponse;
    default:
        break;
    }
    const int e = int(error);
    if (e >= 201 && e <= 499)
        return Code::badServerResponse;
    return Code::unknown;
}

// ---------------------------------------------------------------------------
// The exchange (lives on the network thread)

namespace {

enum class Mode { Whole, Lines };

// How an exchange ended: its reply, the transport's failure, or what a
// caller's callback threw. The transport's failure is kept as a value, not an
// exception, so a caller that expects it (a launch without a network) can take
// it without unwinding; data() and lines() throw it once, at their own level.
using ExchangeEnd = std::variant<UrlResponse, UrlError, std::exception_ptr>;

struct Exchange : std::enable_shared_from_this<Exchange>
{
    Mode mode = Mode::Whole;
    UrlRequest request;
    OnceBox<ExchangeEnd> box;
    std::function<void(const UrlResponse &)> onHead;
    std::function<bool(QByteArray)> onLine;
    qsizetype maxLineBytes = 0;

    // Set from any thread when the caller no longer listens; callbacks stop.
    std::atomic<bool> stopped{false};

    // Network-thread state.
    QPointer<QNetworkReply> reply;
    ContinuousClock *clock = nullptr;
    ContinuousClock::Instant lastActivity{};
    CancelSource stopWatchdog;
    std::optional<UrlError::Code> abortReason; // why we aborted the reply
    bool settled = false;
    bool headDelivered = false;
    UrlResponse head;
    QByteArray body;
    qint64 bodyBytesReceived = 0;
    QByteArray lineBuffer;
    bool pendingCR = false;
    std::atomic<int> *activeCounter = nullptr;
    bool counted = false;

    ~Exchange()
    {
        if (counted && activeCounter)
            activeCounter->fetch_sub(1);
    }

    void succeed(UrlResponse response)
    {
        if (settled)
            return;
        settled = true;
        stopWatchdog.cancel();
        box.fulfil(ExchangeEnd(std::move(response)));
    }

    // `end` is a UrlError or a callback's exception.
    void fail(ExchangeEnd end)
    {
        if (settled)
            return;
        settled = true;
        stopWatchdog.cancel();
        box.fulfil(std::move(end));
    }

    // Aborts the reply for `reason` and fails with `end` (nothing: UrlError(reason)).
    void abortWith(UrlError::Code reason, std::optional<ExchangeEnd> end = std::nullopt)
    {
        if (!abortReason)
            abortReason = reason;
        fail(end ? std::move(*end) : ExchangeEnd(UrlError(reason)));
        if (reply && reply->isRunning())
            reply->abort();
    }

    // Stops reading because the caller asked to: the task finishes normally.
    void stopByCaller()
    {
        if (!abortReason)
            abortReason = UrlError::Code::cancelled;
        succeed(head);
        if (reply && reply->isRunning())
            reply->abort();
    }

    void captureHead()
    {
        if (!reply)
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        head.status = status.isValid() ? status.toInt() : 0;
        head.url = reply->url();
        head.headers.clear();
        for (const auto &pair : reply->rawHeaderPairs())
            head.headers.append({pair.first, pair.second});
    }

    // Lines mode: delivers the head once; false when reading must stop.
    bool deliverHead()
    {
        if (headDelivered)
            return !settled;
        headDelivered = true;
        captureHead();
        if (stopped.load())
            return false;
        if (onHead) {
            try {
                onHead(head);
            } catch (...) {
                qCDebug(netLog) << "the head callback failed:" << failureForLog(std::current_exception())
                                << "- the exchange is aborted and the failure passed to the caller";
                abortWith(UrlError::Code::cancelled, ExchangeEnd(std::current_exception()));
                return false;
            }
        }
        return !settled;
    }

    // False when reading must stop.
    bool emitLine(QByteArray line)
    {
        if (line.isEmpty())
            return true;
        if (stopped.load())
            return false;
        bool goOn = true;
        try {
            goOn = onLine ? onLine(std::move(line)) : true;
        } catch (...) {
            qCDebug(netLog) << "the line callback failed:" << failureForLog(std::current_exception())
                            << "- the exchange is aborted and the failure passed to the caller";
            abortWith(UrlError::Code::cancelled, ExchangeEnd(std::current_exception()));
            return false;
        }
        if (!goOn) {
            stopByCaller();
            return false;
        }
        return true;
    }

    void lineTooLong()
    {
        abortWith(UrlError::Code::dataLengthExceedsMaximum,
                  ExchangeEnd(UrlError(UrlError::Code::dataLengthExceedsMaximum,
                                       QStringLiteral("a line of the reply exceeds %1 bytes").arg(maxLineBytes))));
    }

    // Splits at LF, CR and CR LF; skips empty lines.
    void feedLines(const QByteArray &chunk)
    {
        const char *data = chunk.constData();
        const qsizetype n = chunk.size();
        qsizetype start = 0;
        if (pendingCR && n > 0) {
            pendingCR = false;
            if (data[0] == '\n')
                start = 1;
        }
        for (qsizetype i = start; i < n; ++i) {
            const char c = data[i];
            if (c != '\n' && c != '\r')
                continue;
            const qsizetype segment = i - start;
            if (lineBuffer.size() + segment > maxLineBytes) {
                lineTooLong();
                return;
            }
            QByteArray line = lineBuffer.isEmpty() ? QByteArray(data + start, segment)
                                                   : lineBuffer + QByteArray(data + start, segment);
            lineBuffer.clear();
            if (c == '\r') {
                if (i + 1 < n) {
                    if (data[i + 1] == '\n')
                        ++i;
                } else {
                    pendingCR = true;
                }
            }
            start = i + 1;
            if (!emitLine(std::move(line)))
                return;
        }
        if (start < n) {
            if (lineBuffer.size() + (n - start) > maxLineBytes) {
                lineTooLong();
                return;
            }
            lineBuffer.append(data + start, n - start);
        }
    }

    void onReadyRead()
    {
        if (!reply || settled)
            return;
        touch();
        const QByteArray chunk = reply->readAll();
        bodyBytesReceived += chunk.size();
        if (mode == Mode::Whole) {
            if (body.size() + chunk.size() > request.maxBodyBytes) {
                abortWith(UrlError::Code::dataLengthExceedsMaximum,
                          ExchangeEnd(UrlError(UrlError::Code::dataLengthExceedsMaximum,
                                               QStringLiteral("the reply exceeds %1 bytes").arg(request.maxBodyBytes))));
                return;
            }
            body.append(chunk);
            return;
        }
        if (!deliverHead())
            return;
        feedLines(chunk);
    }

    void onFinished()
    {
        stopWatchdog.cancel();
        if (!reply)
            return;
        if (settled || abortReason) {
            if (!settled)
                fail(UrlError(*abortReason));
            return;
        }
        const QNetworkReply::NetworkError error = reply->error();
        const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const bool answered = error == QNetworkReply::NoError
                              || (statusAttr.isValid() && isHttpStatusError(error));
        if (!answered) {
            const UrlError::Code code = UrlError::codeFor(error);
            qCDebug(netLog) << "exchange failed:" << UrlError::codeName(code) << int(error);
            fail(UrlError(code, reply->errorString()));
            return;
        }
        // Whatever is left in the reply's buffer.
        if (reply->bytesAvailable() > 0)
            onReadyRead();
        if (settled)
            return;
        if (const auto missing = bytesShortOfDeclaredLength(); missing > 0) {
            qCWarning(netLog) << "reply body ended" << missing
                              << "bytes short of its declared length; the exchange fails as a lost connection";
            fail(UrlError(UrlError::Code::networkConnectionLost,
                          QStringLiteral("the connection closed %1 bytes before the end of the body").arg(missing)));
            return;
        }
        if (mode == Mode::Whole) {
            captureHead();
            UrlResponse response = head;
            response.body = std::move(body);
            succeed(std::move(response));
            return;
        }
        if (!deliverHead())
            return;
        if (!lineBuffer.isEmpty()) {
            QByteArray last = std::move(lineBuffer);
            lineBuffer.clear();
            if (!emitLine(std::move(last)))
                return;
        }
        succeed(head);
    }

    // Qt ends a reply whose connection closes in the middle of the body as if
    // the body were complete when the close is seen before the rest of the
    // reply was taken in. A body that declared its length and fell short is a
    // lost connection, not an answer. (When Qt decompresses a body it drops the
    // declared length, which counts compressed bytes, so there is nothing to
    // compare then.)
    qint64 bytesShortOfDeclaredLength() const
    {
        if (!reply || request.method == "HEAD")
            return 0;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int code = status.isValid() ? status.toInt() : 0;
        if (code == 204 || code == 304 || (code >= 100 && code < 200))
            return 0;
        if (reply->hasRawHeader("content-encoding"))
            return 0;
        const QByteArray declared = reply->rawHeader("content-length").trimmed();
        if (declared.isEmpty())
            return 0;
        bool ok = false;
        const qint64 length = declared.toLongLong(&ok);
        if (!ok || length < 0)
            return 0;
        return length > bodyBytesReceived ? length - bodyBytesReceived : 0;
    }

    // Only a live exchange measures idleness. Once settled nothing watches
    // it, and its clock may already be gone: a caller that stopped listening
    // (or a test that ended) may free the clock before the network thread
    // aborts the reply, and the abort still reports upload progress.
    void touch()
    {
        if (clock && !settled)
            lastActivity = clock->now();
    }
};

// The idle time-out: fails the exchange when nothing arrived for the limit.
QCoro::Task<void> watchIdle(std::weak_ptr<Exchange> weak, ContinuousClock *clock, std::chrono::nanoseconds limit,
                            CancelToken token)
{
    // A clock that ends under a sleeper still throws Cancelled.
    try {
        for (;;) {
            ContinuousClock::Instant deadline;
            {
                auto ex = weak.lock();
                if (!ex || ex->settled)
                    co_return;
                deadline = ex->lastActivity + limit;
            }
            if (!co_await clock->sleepUntilUnlessCancelled(deadline, token)) {
                // The exchange settled and stopped its watchdog: nothing to time out.
                qCDebug(netLog) << "idle watchdog stopped: the exchange ended";
                co_return;
            }
            auto ex = weak.lock();
            if (!ex || ex->settled)
                co_return;
            if (clock->now() - ex->lastActivity >= limit) {
                qCDebug(netLog) << "exchange timed out after" << std::chrono::duration_cast<std::chrono::milliseconds>(limit).count() << "ms idle";
                ex->abortWith(UrlError::Code::timedOut);
                co_return;
            }
        }
    } catch (const Cancelled &) {
        qCDebug(netLog) << "idle watchdog stopped: its clock ended";
    }
}

} // namespace

// ---------------------------------------------------------------------------
// UrlSession

namespace {

// Takes no cookie from a reply and offers none to a request.
class RefusingCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

std::mutex &refusingMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The sessions refuseCookies() was called on.
QSet<const UrlSession *> &refusingSessions()
{
    static QSet<const UrlSession *> sessions;
    return sessions;
}

bool refusesCookies(const UrlSession *session)
{
    std::lock_guard lock(refusingMutex());
    return refusingSessions().contains(session);
}

} // namespace

void refuseCookies(UrlSession &session)
{
    std::lock_guard lock(refusingMutex());
    refusingSessions().insert(&session);
}

struct UrlSession::Impl
{
    QThread thread;
    QObject *context = nullptr;          // lives on `thread`
    QNetworkAccessManager *nam = nullptr; // created on `thread`
    std::atomic<int> active{0};
    // Set by refuseCookies() before the first exchange.
    std::atomic<bool> noCookies{false};

    QNetworkAccessManager *manager()
    {
        if (!nam) {
            nam = new QNetworkAccessManager(context);
            nam->setAutoDeleteReplies(false);
            // Besides each request's own refusal, a jar that holds nothing.
            if (noCookies.load())
                nam->setCookieJar(new RefusingCookieJar(nam));
        }
        return nam;
    }

    // Qt's secure connections use the crypto library: it is set up our way
    // before the first one can open. A plain request (a service on this
    // computer) leaves the library unloaded; anything else, a relative or
    // unknown address included, prepares it.
    static void prepareCryptoFor(const QUrl &url)
    {
        if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
            Crypto::prepare();
    }

    // On the network thread.
    void begin(const std::shared_ptr<Exchange> &ex)
    {
        if (ex->stopped.load() || ex->box.isSettled())
            return;
        const UrlRequest &r = ex->request;
        prepareCryptoFor(r.url);
        QNetworkRequest req(r.url);
        for (const auto &h : r.headers)
            req.setRawHeader(h.first, h.second);
        const bool safeMethod = r.method == "GET" || r.method == "HEAD";
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         safeMethod ? QNetworkRequest::NoLessSafeRedirectPolicy : QNetworkRequest::ManualRedirectPolicy);
        if (r.ignoreCache) {
            req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
            req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        }
        if (noCookies.load()) {
            req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
            req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        }
        req.setTransferTimeout(0); // the idle limit is ours, on the continuous clock

        ex->clock = &ContinuousClock::standard();
        ex->touch();

        QNetworkReply *reply = nullptr;
        if (r.method == "GET" && r.body.isEmpty())
            reply = manager()->get(req);
        else if (r.method == "POST")
            reply = manager()->post(req, r.body);
        else
            reply = manager()->sendCustomRequest(req, r.method, r.body);
        ex->reply = reply;
        qCDebug(netLog) << "exchange" << r.method << r.url.path();

        // A plain request redirected to a secure address: before Qt opens it.
        QObject::connect(reply, &QNetworkReply::redirected, reply, &prepareCryptoFor);

        // The exchange lives until the reply is gone.
        std::shared_ptr<Exchange> keep = ex;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [weak = std::weak_ptr<Exchange>(ex)] {
            if (auto e = weak.lock())
                e->onReadyRead();
        });
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [weak = std::weak_ptr<Exchange>(ex)] {
            if (auto e = weak.lock())
                e->touch();
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [keep, reply]() mutable {
            keep->onFinished();
            reply->deleteLater();
            keep.reset();
        });

        if (r.timeout.count() > 0)
            watchIdle(ex, ex->clock, r.timeout, ex->stopWatchdog.token());
    }

    // Any thread.
    void start(std::shared_ptr<Exchange> ex)
    {
        QMetaObject::invokeMethod(context, [this, ex] { begin(ex); }, Qt::QueuedConnection);
    }

    // Any thread: the caller stopped listening.
    void cancel(const std::weak_ptr<Exchange> &weak)
    {
        QMetaObject::invokeMethod(
            context,
            [weak] {
                if (auto ex = weak.lock()) {
                    if (!ex->abortReason)
                        ex->abortReason = UrlError::Code::cancelled;
                    ex->fail(UrlError(UrlError::Code::cancelled));
                    if (ex->reply && ex->reply->isRunning())
                        ex->reply->abort();
                }
            },
            Qt::QueuedConnection);
    }
};

UrlSession &UrlSession::shared()
{
    // The fallback lives until the process ends; its thread is never joined at exit.
    return ServiceSlot<UrlSession>::get([] { return new UrlSession; });
}

void UrlSession::install(UrlSession *session)
{
    ServiceSlot<UrlSession>::install(session);
}

UrlSession::UrlSession() : d(std::make_unique<Impl>())
{
    d->thread.setObjectName(QStringLiteral("oru-network"));
    d->context = new QObject;
    d->context->moveToThread(&d->thread);
    d->thread.start();
}

UrlSession::~UrlSession()
{
    ServiceSlot<UrlSession>::uninstall(this);
    {
        std::lock_guard lock(refusingMutex());
        refusingSessions().remove(this);
    }
    QObject *context = d->context;
    if (d->thread.isRunning()) {
        QMetaObject::invokeMethod(context, [context] { delete context; }, Qt::BlockingQueuedConnection);
        d->thread.quit();
        d->thread.wait();
    } else {
        delete context;
    }
}

int UrlSession::activeExchanges() const
{
    return d->active.load();
}

namespace {

QCoro::Task<ExchangeEnd> runExchange(UrlSession::Impl *impl, std::shared_ptr<Exchange> ex, CancelToken token)
{
    if (token.isCancelled())
        co_return UrlError(UrlError::Code::cancelled);
    if (!ex->request.url.isValid() || ex->request.url.isRelative())
        co_return UrlError(UrlError::Code::badURL);
    const QString scheme = ex->request.url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        co_return UrlError(UrlError::Code::unsupportedURL);

    const QByteArray method = ex->request.method;
    ex->activeCounter = &impl->active;
    ex->counted = true;
    impl->active.fetch_add(1);

    OnceBox<ExchangeEnd> box = ex->box;
    std::weak_ptr<Exchange> weak = ex;
    CancelRegistration reg;
    if (token.canBeCancelled()) {
        reg = token.onCancelAnyThread([impl, weak, box] {
            if (auto e = weak.lock())
                e->stopped.store(true);
            box.fulfil(ExchangeEnd(UrlError(UrlError::Code::cancelled)));
            impl->cancel(weak);
        });
    }
    impl->start(std::move(ex));
    ExchangeEnd end = co_await box;
    reg.remove();
    if (!std::holds_alternative<UrlResponse>(end)) {
        const auto *error = std::get_if<UrlError>(&end);
        qCDebug(netLog) << "exchange" << method << "failed:"
                        << (error ? error->forLog() : failureForLog(std::get<std::exception_ptr>(end)))
                        << "- its callbacks stop and the failure goes to the caller";
        if (auto e = weak.lock())
            e->stopped.store(true);
    }
    co_return end;
}

// The reply, or the failure thrown.
UrlResponse replyOrThrow(ExchangeEnd end)
{
    if (const auto *error = std::get_if<UrlError>(&end))
        throw *error;
    if (const auto *thrown = std::get_if<std::exception_ptr>(&end))
        std::rethrow_exception(*thrown);
    return std::get<UrlResponse>(std::move(end));
}

// One exchange whose whole body is read.
QCoro::Task<ExchangeEnd> wholeBody(UrlSession::Impl *impl, UrlRequest request, CancelToken token)
{
    auto ex = std::make_shared<Exchange>();
    ex->mode = Mode::Whole;
    ex->request = std::move(request);
    co_return co_await runExchange(impl, std::move(ex), std::move(token));
}

} // namespace

QCoro::Task<UrlResponse> UrlSession::data(UrlRequest request, CancelToken token)
{
    if (refusesCookies(this))
        d->noCookies.store(true);
    co_return replyOrThrow(co_await wholeBody(d.get(), std::move(request), std::move(token)));
}

QCoro::Task<UrlAttempt> UrlSession::attempt(UrlRequest request, CancelToken token)
{
    if (refusesCookies(this))
        d->noCookies.store(true);
    ExchangeEnd end = co_await wholeBody(d.get(), std::move(request), std::move(token));
    if (auto *error = std::get_if<UrlError>(&end))
        co_return std::move(*error);
    // A whole-body exchange has no callbacks of the caller's to throw; were
    // it to end with one's exception all the same, that is no transport
    // failure, and it is thrown.
    co_return replyOrThrow(std::move(end));
}

QCoro::Task<void> UrlSession::lines(UrlRequest request, std::function<void(const UrlResponse &)> onHead,
                                    std::function<bool(QByteArray)> onLine, CancelToken token,
                                    qsizetype maxLineBytes)
{
    if (refusesCookies(this))
        d->noCookies.store(true);
    auto ex = std::make_shared<Exchange>();
    ex->mode = Mode::Lines;
    ex->request = std::move(request);
    ex->onHead = std::move(onHead);
    ex->onLine = std::move(onLine);
    ex->maxLineBytes = maxLineBytes > 0 ? maxLineBytes : kDefaultMaxLineBytes;
    replyOrThrow(co_await runExchange(d.get(), std::move(ex), token));
}
