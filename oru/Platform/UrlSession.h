#pragma once
// URL loading: one HTTP exchange with a whole body (data) or a body read line
// by line as it arrives (lines).
//
// Every exchange runs on the session's network thread, which owns the
// QNetworkAccessManager; the awaiting coroutine resumes on its own thread
// (which must run an event loop, as the main thread and QThread::exec threads
// do). A transport failure throws UrlError (attempt() gives it back instead); an
// HTTP reply of any status is a UrlResponse (status 404 is an answer, not an error).
//
//   UrlRequest req;
//   req.url = QUrl("https://api.example/v1/me");
//   req.setHeader("content-type", "application/json");
//   UrlResponse reply = co_await UrlSession::shared().data(req, token);
//
// Time-out: `timeout` is an idle limit measured on the continuous clock
// (ContinuousClock::standard(), so tests drive it with a ManualClock): the
// exchange fails with UrlError(timedOut) when no byte of the reply arrives for
// that long, from the start of the request or from the last byte received.
//
// Redirects are followed for GET and HEAD (never to a less safe scheme) and
// never for POST or any other method: the 3xx reply is then the answer.
//
// A body that declared its length (Content-Length) and ends short of it is a
// lost connection (UrlError networkConnectionLost), however Qt saw the close.
// A chunked body cut short is a failure when the close comes after Qt read the
// reply's head; when the head and the close are taken in together, Qt ends
// the reply as if it were whole and no public Qt interface tells the two
// apart, so streamed protocols keep their own end marker (the step stream's
// "[DONE]") and treat its absence as a failure.
//
// A connection that closes before any byte of the reply arrived is retried
// once on a new connection by Qt's HTTP layer (its guard against stale
// keep-alive connections; there is no switch to turn it off), so a scripted
// dropped connection reaches the server twice before UrlError
// (networkConnectionLost) is thrown. A drop after the reply began is never
// retried.
#include "oru/Platform/Async.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <variant>

using HttpHeaderList = QList<QPair<QByteArray, QByteArray>>;

struct UrlRequest
{
    QUrl url;
    QByteArray method = "GET";
    // In the order they are sent. Names compare case-insensitively.
    HttpHeaderList headers;
    QByteArray body;
    // Idle limit (see above). Zero or negative: no limit.
    std::chrono::milliseconds timeout{60000};
    // Always fetch from the network, never from a cache.
    bool ignoreCache = false;
    // data(): a reply body larger than this fails with dataLengthExceedsMaximum.
    qsizetype maxBodyBytes = qsizetype(512) * 1024 * 1024;

    // Replaces the first header of that name (case-insensitive) in place and
    // drops any later ones; appends when there is none.
    void setHeader(const QByteArray &name, const QByteArray &value);
    void removeHeader(QByteArrayView name);
    // The first value of that name, empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;

    bool operator==(const UrlRequest &) const = default;
};

struct UrlResponse
{
    // The HTTP status; 0 when the reply was not an HTTP reply.
    int status = 0;
    // The URL that answered (after redirects).
    QUrl url;
    // As received, names as sent by the server.
    HttpHeaderList headers;
    // The whole body for data(); empty in the head that lines() reports.
    QByteArray body;

    bool isHttp() const { return status > 0; }
    // Case-insensitive; the first value, empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

// A transport failure: the exchange did not produce a complete reply.
class UrlError : public std::exception
{
public:
    // The URL-loading failure codes this application tells apart.
    enum class Code {
        unknown,
        cancelled,
        badURL,
        unsupportedURL,
        timedOut,
        cannotFindHost,
        dnsLookupFailed,
        cannotConnectToHost,
        networkConnectionLost,
        notConnectedToInternet,
        dataNotAllowed,
        badServerResponse,
        secureConnectionFailed,
        httpTooManyRedirects,
        dataLengthExceedsMaximum,
    };

    explicit UrlError(Code code, QString detail = {});

    Code code() const noexcept { return m_code; }
    // A short description for logs (never holds a credential).
    QString detail() const { return m_detail; }
    // "UrlError(<code name>): <detail>"
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const UrlError &other) const { return m_code == other.m_code; }

    // "cancelled", "timedOut", ...
    static const char *codeName(Code code);
    // "UrlError(<code name>)": how failureForLog names it, without the detail.
    QString forLog() const;
    // The code a Qt network failure stands for.
    static Code codeFor(QNetworkReply::NetworkError error);

private:
    Code m_code = Code::unknown;
    QString m_detail;
    std::string m_what;
};

// What attempt() gives: the reply (of any HTTP status), or the transport's
// failure.
using UrlAttempt = std::variant<UrlResponse, UrlError>;

class UrlSession
{
public:
    // Generous bound on one line of lines(): a line can carry pictures as base64.
    static constexpr qsizetype kDefaultMaxLineBytes = qsizetype(64) * 1024 * 1024;

    // The installed session; without one a session made on first use (its
    // network thread then runs until the process exits).
    static UrlSession &shared();
    // Installs the instance shared() returns (the composition root's, or a
    // test's); nullptr goes back to the fallback. Not owned.
    static void install(UrlSession *session);

    UrlSession();
    ~UrlSession();
    UrlSession(const UrlSession &) = delete;
    UrlSession &operator=(const UrlSession &) = delete;

    // Sends the request and awaits the whole reply. Throws UrlError on a
    // transport failure; cancelling `token` aborts the exchange and throws
    // UrlError(cancelled).
    QCoro::Task<UrlResponse> data(UrlRequest request, CancelToken token = {});
    // data(), with the transport's failure (cancelling included) given back
    // rather than thrown: for a caller to whom a failure is ordinary, such as
    // the requests every launch makes, which an offline start sees fail. An
    // exception costs the first throw of a run the pages of the program's
    // unwind tables, which the process then keeps.
    QCoro::Task<UrlAttempt> attempt(UrlRequest request, CancelToken token = {});

    // Sends the request and reads the reply body line by line as it arrives.
    //
    // onHead is called once with the status and headers (body empty) before any
    // line. onLine is called with each line in order. Lines end at LF, CR or
    // CR LF (the break is not included); empty lines are skipped; a last line
    // without a break is delivered when the body ends. Both callbacks run on the
    // session's network thread, never at the same time. onLine returning false
    // stops reading: the exchange is aborted and the task finishes normally.
    // An exception thrown by a callback aborts the exchange and is rethrown here.
    //
    // Finishes normally when the body ends. Throws UrlError on a transport
    // failure (also a drop in the middle of the body, or the idle time-out),
    // UrlError(cancelled) when token is cancelled, and
    // UrlError(dataLengthExceedsMaximum) when one line grows beyond
    // maxLineBytes before its break arrives.
    //
    // After cancellation a callback already running on the network thread may
    // still finish, but none starts once this task has resumed with the error:
    // keep the callbacks' state in shared pointers.
    QCoro::Task<void> lines(UrlRequest request, std::function<void(const UrlResponse &head)> onHead,
                            std::function<bool(QByteArray line)> onLine, CancelToken token = {},
                            qsizetype maxLineBytes = kDefaultMaxLineBytes);

    // Exchanges started and not yet finished (for tests).
    int activeExchanges() const;

    struct Impl; // implementation detail

private:
    std::unique_ptr<Impl> d;
};
