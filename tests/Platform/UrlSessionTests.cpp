#include "oru/Platform/UrlSession.h"

#include "oru/Platform/ContinuousClock.h"

#include "support/EventLoopHelpers.h"
#include "support/FakeService.h"

#include <QCoreApplication>
#include <QMutex>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <variant>

#include <dlfcn.h>
#include <unwind.h>

namespace UrlSessionTests {

// Unwinds begun in this process: every throw and every rethrow (of a caught
// exception or of a stored one) asks the unwinder to begin one through these
// two entries, which the runtime reaches through the dynamic linker, so a
// definition in the test program stands in front of it and passes the call on.
std::atomic<int> unwindsBegun{0};

template<class Entry>
Entry nextEntry(const char *name)
{
    // RTLD_NEXT searches only the objects after this one, so it finds the runtime's own entry. A
    // plain lookup by name could find the definition below and call it forever.
    return reinterpret_cast<Entry>(dlsym(RTLD_NEXT, name));
}

// C linkage gives the function the plain symbol name the runtime looks for, even inside a
// namespace.
extern "C" _Unwind_Reason_Code _Unwind_RaiseException(_Unwind_Exception *exception)
{
    using Entry = _Unwind_Reason_Code (*)(_Unwind_Exception *);
    static const Entry next = nextEntry<Entry>("_Unwind_RaiseException");
    // Counted before the call, because a raise that finds its handler never returns here.
    unwindsBegun.fetch_add(1);
    return next(exception);
}

// A bare "throw;" in a handler comes through this entry and not the one above, so both add to the
// same counter.
extern "C" _Unwind_Reason_Code _Unwind_Resume_or_Rethrow(_Unwind_Exception *exception)
{
    using Entry = _Unwind_Reason_Code (*)(_Unwind_Exception *);
    static const Entry next = nextEntry<Entry>("_Unwind_Resume_or_Rethrow");
    unwindsBegun.fetch_add(1);
    return next(exception);
}

using namespace std::chrono_literals;
using Reply = FakeService::Reply;
using Script = FakeService::StreamScript;
using Code = UrlError::Code;

namespace {

using OruTest::spinUntil;

// The code of a transport failure; nothing for success or another error.
std::optional<Code> codeOf(const std::exception_ptr &error)
{
    if (const auto e = OruTest::errorAs<UrlError>(error))
        return e->code();
    return std::nullopt;
}

struct Result
{
    bool done = false;
    std::optional<UrlResponse> response;
    std::exception_ptr error;
    std::optional<Code> code() const { return codeOf(error); }
};

// The arguments are taken by value, so the coroutine's frame owns them after the caller has gone
// on. The shared record also outlives a caller that stopped waiting, but the session is a plain
// pointer and must outlive the exchange.
QCoro::Task<void> fetchInto(UrlSession *session, UrlRequest req, CancelToken token, std::shared_ptr<Result> out)
{
    try {
        out->response = co_await session->data(std::move(req), token);
    } catch (...) {
        // Nobody awaits this task's outcome, so the exception is kept in the record, where the
        // test can look at it.
        out->error = std::current_exception();
    }
    // Set last, so whoever sees it finds the response or the error already in place.
    out->done = true;
}

// What attempt() gave, and whether it threw all the same.
struct Attempted
{
    bool done = false;
    std::optional<UrlAttempt> attempt;
    std::exception_ptr thrown;
};

// A failure returned as a value and one that is thrown land in different fields, so a test can
// tell which way it came.
QCoro::Task<void> attemptInto(UrlSession *session, UrlRequest req, CancelToken token, std::shared_ptr<Attempted> out)
{
    try {
        out->attempt = co_await session->attempt(std::move(req), token);
    } catch (...) {
        out->thrown = std::current_exception();
    }
    out->done = true;
}

// Lines read by lines(), with the thread they arrived on.
struct LineLog
{
    // The callbacks fill the log on the session's network thread while the test looks at it from
    // its own, so both take this lock until the read is done.
    QMutex mutex;
    std::optional<int> status;
    QList<QByteArray> lines;
    QThread *thread = nullptr;
    bool done = false;
    std::exception_ptr error;
    std::optional<Code> code() const { return codeOf(error); }
    QList<QByteArray> snapshot()
    {
        // Hands out a copy made under the lock, for looking at a read that is still running. Tests
        // read the list directly only after done is set.
        QMutexLocker lock(&mutex);
        return lines;
    }
};

QCoro::Task<void> readLines(UrlSession *session, UrlRequest req, std::shared_ptr<LineLog> log, CancelToken token,
                            int stopAfter, qsizetype maxLine)
{
    try {
        // Named callbacks: GCC 12 destroys a closure written inside a co_await operand twice.
        std::function<void(const UrlResponse &)> onHead = [log](const UrlResponse &head) {
            QMutexLocker lock(&log->mutex);
            log->status = head.status;
        };
        std::function<bool(QByteArray)> onLine = [log, stopAfter](QByteArray line) {
            QMutexLocker lock(&log->mutex);
            log->thread = QThread::currentThread();
            log->lines << line;
            // Zero or less means no limit. The line that reaches the limit is still kept: with 2,
            // the first line gives 1 < 2 and reading goes on, the second gives 2 < 2 and it stops.
            return stopAfter <= 0 || log->lines.size() < stopAfter;
        };
        co_await session->lines(std::move(req), std::move(onHead), std::move(onLine), token, maxLine);
    } catch (...) {
        log->error = std::current_exception();
    }
    log->done = true;
}

class UrlSessionTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(fake.start()); }

    UrlRequest get(const QString &path)
    {
        UrlRequest r;
        r.url = fake.url(path);
        return r;
    }

    Result fetch(UrlRequest req, CancelToken token = {})
    {
        auto out = std::make_shared<Result>();
        // The task starts running at once and goes on without its handle, so the returned object
        // can be dropped and the record watched instead.
        fetchInto(&session, std::move(req), token, out);
        // If the wait runs out, the test is marked as failed but the unfinished result is still
        // returned.
        EXPECT_TRUE(spinUntil([&] { return out->done; }));
        return *out;
    }

    // With wait off it returns while the stream is still open, for tests that open a gate, cancel
    // or move the clock midway. The log is shared and not copied, since the network thread may
    // still be writing to it.
    std::shared_ptr<LineLog> lines(UrlRequest req, int stopAfter = 0, qsizetype maxLine = UrlSession::kDefaultMaxLineBytes,
                                   CancelToken token = {}, bool wait = true)
    {
        auto log = std::make_shared<LineLog>();
        readLines(&session, std::move(req), log, token, stopAfter, maxLine);
        if (wait) {
            EXPECT_TRUE(spinUntil([&] { return log->done; }));
        }
        return log;
    }

    Attempted attempt(UrlRequest req, CancelToken token = {})
    {
        auto out = std::make_shared<Attempted>();
        attemptInto(&session, std::move(req), token, out);
        EXPECT_TRUE(spinUntil([&] { return out->done; }));
        return *out;
    }
    FakeService fake;
    // Declared after the server and so destroyed before it: the session never outlives the server
    // it talks to.
    UrlSession session;
};

TEST(UrlRequestTest, SetHeaderReplacesCaseInsensitivelyInPlace)
{
    UrlRequest r;
    r.setHeader("authorization", "a");
    r.setHeader("content-type", "application/json");
    r.setHeader("X-Extra", "1");
    // Goes around setHeader to plant a second entry under the same name, which makes four in the
    // list.
    r.headers.append(qMakePair(QByteArray("x-extra"), QByteArray("2")));
    r.setHeader("Content-Type", "multipart/form-data");
    r.setHeader("x-EXTRA", "3");
    // Setting "x-EXTRA" replaced the first match and dropped the planted duplicate, so four
    // entries became three. "Content-Type" kept its place at index 1 but took the new spelling.
    ASSERT_EQ(r.headers.size(), 3);
    EXPECT_EQ(r.headers[1], qMakePair(QByteArray("Content-Type"), QByteArray("multipart/form-data")));
    EXPECT_EQ(r.header("X-EXTRA"), "3");
    r.removeHeader("AUTHORIZATION");
    EXPECT_FALSE(r.hasHeader("authorization"));
    EXPECT_EQ(r.headers.size(), 2);
}

TEST(UrlErrorTest, QtFailuresMapToLoadingCodes)
{
    using E = QNetworkReply::NetworkError;
    // Several Qt errors may share one code: a closed remote host and a passing network failure
    // both count as a lost connection.
    const std::pair<E, Code> cases[] = {
        {E::ConnectionRefusedError, Code::cannotConnectToHost},
        {E::RemoteHostClosedError, Code::networkConnectionLost},
        {E::HostNotFoundError, Code::cannotFindHost},
        {E::TimeoutError, Code::timedOut},
        {E::OperationCanceledError, Code::cancelled},
        {E::SslHandshakeFailedError, Code::secureConnectionFailed},
        {E::TemporaryNetworkFailureError, Code::networkConnectionLost},
        {E::NetworkSessionFailedError, Code::notConnectedToInternet},
        {E::TooManyRedirectsError, Code::httpTooManyRedirects},
        {E::ProtocolUnknownError, Code::unsupportedURL},
        {E::ProtocolFailure, Code::badServerResponse},
        {E::UnknownNetworkError, Code::unknown},
    };
    for (const auto &[qt, code] : cases)
        EXPECT_EQ(UrlError::codeFor(qt), code) << int(qt);
    EXPECT_STREQ(UrlError(Code::timedOut).what(), "UrlError(timedOut)");
}

TEST_F(UrlSessionTest, WholeReplyWithStatusHeadersAndBody)
{
    fake.on("POST", "/echo", [](const FakeService::Request &r) {
        // The answer is built from the request's method, body and header, so one comparison of the
        // reply shows that all three arrived.
        return Reply::text(201, r.method.toUtf8() + " " + r.body + " " + r.header("x-probe")).withHeader("X-Answer", "yes");
    });
    UrlRequest req = get("/echo");
    req.method = "POST";
    req.body = R"({"a":1})";
    req.setHeader("x-probe", "p1");
    req.setHeader("content-type", "application/json");
    const Result r = fetch(req);
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.response->status, 201);
    EXPECT_EQ(r.response->body, R"(POST {"a":1} p1)");
    EXPECT_EQ(r.response->header("x-answer"), "yes");
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
}

TEST_F(UrlSessionTest, ErrorStatusesAreAnswersNotFailures)
{
    for (int status : {400, 401, 404, 409, 410, 429, 500, 503}) {
        // The same path is registered again in each round and the newest reply has to win.
        fake.on("GET", "/s", Reply::json(status, {{"error", "x"}}));
        const Result r = fetch(get("/s"));
        ASSERT_FALSE(r.error) << status;
        EXPECT_EQ(r.response->status, status);
        EXPECT_EQ(r.response->body, R"({"error":"x"})");
    }
}

TEST_F(UrlSessionTest, RedirectsAreFollowedForGetOnly)
{
    // Registered for every method, so a POST that was wrongly followed would get an answer from
    // "/new" and show up in the count below.
    fake.on("*", "/old", Reply::empty(302).withHeader("Location", fake.url("/new").toEncoded()));
    fake.on("*", "/new", Reply::text(200, "moved"));
    const Result g = fetch(get("/old"));
    ASSERT_FALSE(g.error);
    EXPECT_EQ(g.response->status, 200);
    EXPECT_EQ(g.response->body, "moved");

    UrlRequest post = get("/old");
    post.method = "POST";
    post.body = "{}";
    const Result p = fetch(post);
    ASSERT_FALSE(p.error);
    EXPECT_EQ(p.response->status, 302);
    // The one request is the GET's. The POST got the 302 itself as its answer.
    EXPECT_EQ(fake.requests("*", "/new").size(), 1);
}

TEST_F(UrlSessionTest, TransportFailuresAreUrlErrors)
{
    fake.on("GET", "/drop", Reply::dropConnection());
    EXPECT_EQ(fetch(get("/drop")).code(), Code::networkConnectionLost);

    fake.on("GET", "/half", Reply::stream(Script().raw("partial").disconnect()));
    // Only the fact of a failure is checked, not its code.
    EXPECT_TRUE(fetch(get("/half")).code().has_value()) << "a body cut short is a failure, not an answer";

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    // Listening and closing again yields a port number on which nothing listens any more, so the
    // connection is refused.
    closed.close();
    UrlRequest refused;
    refused.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port));
    EXPECT_EQ(fetch(refused).code(), Code::cannotConnectToHost);

    UrlRequest bad;
    bad.url = QUrl(QStringLiteral("ftp://127.0.0.1/x"));
    EXPECT_EQ(fetch(bad).code(), Code::unsupportedURL);
}

// attempt() ends as data() does, with the transport's failure as its value;
// and, answer or failure, the exchange unwinds nothing on the way.
TEST_F(UrlSessionTest, AttemptGivesTheFailureBackWithoutUnwinding)
{
    fake.on("GET", "/ok", Reply::text(200, "fine"));
    fake.on("GET", "/missing", Reply::text(404, "no"));
    fake.on("GET", "/drop", Reply::dropConnection());
    fake.on("GET", "/big", Reply::text(200, QByteArray(4096, 'x')));
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    CancelSource cancelled;
    // Cancelled before any case runs, so the row that uses this token never has a live exchange.
    cancelled.cancel();

    struct Case
    {
        const char *name;
        UrlRequest request;
        CancelToken token;
        std::optional<int> status; // an answer with this status, else the failure below
        Code failure = Code::unknown;
    };
    UrlRequest refused;
    refused.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port));
    UrlRequest unsupported;
    unsupported.url = QUrl(QStringLiteral("ftp://127.0.0.1/x"));
    UrlRequest relative;
    relative.url = QUrl(QStringLiteral("/only/a/path"));
    UrlRequest big = get("/big");
    // The served body is 4096 bytes, four times this bound.
    big.maxBodyBytes = 1024;
    const std::vector<Case> cases = {
        {"an answer", get("/ok"), {}, 200},
        {"an error status is an answer", get("/missing"), {}, 404},
        {"a dropped connection", get("/drop"), {}, std::nullopt, Code::networkConnectionLost},
        {"a refused connection", refused, {}, std::nullopt, Code::cannotConnectToHost},
        {"a scheme it does not speak", unsupported, {}, std::nullopt, Code::unsupportedURL},
        {"an address without a host", relative, {}, std::nullopt, Code::badURL},
        {"a body over its bound", big, {}, std::nullopt, Code::dataLengthExceedsMaximum},
        {"cancelled before it starts", get("/ok"), cancelled.token(), std::nullopt, Code::cancelled},
    };
    for (const Case &c : cases) {
        // The same request goes through data() first, as the yardstick for the body or the failure
        // code that attempt() must give.
        const Result whole = fetch(c.request, c.token);
        // Read only after the fetch above, whose failures do throw and would otherwise be counted
        // against attempt().
        const int before = unwindsBegun.load();
        const Attempted tried = attempt(c.request, c.token);
        // The counter covers all threads, so a throw on the network thread that was caught there
        // would show up as well.
        EXPECT_EQ(unwindsBegun.load(), before) << c.name;
        ASSERT_FALSE(tried.thrown) << c.name;
        ASSERT_TRUE(tried.attempt) << c.name;
        if (c.status) {
            ASSERT_TRUE(std::holds_alternative<UrlResponse>(*tried.attempt)) << c.name;
            EXPECT_EQ(std::get<UrlResponse>(*tried.attempt).status, *c.status) << c.name;
            EXPECT_EQ(std::get<UrlResponse>(*tried.attempt).body, whole.response->body) << c.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<UrlError>(*tried.attempt)) << c.name;
            EXPECT_EQ(std::get<UrlError>(*tried.attempt).code(), c.failure) << c.name;
            EXPECT_EQ(whole.code(), c.failure) << c.name << ": data() throws the same failure";
        }
    }
    // The counter sees what it is meant to: data() failing unwinds.
    const int before = unwindsBegun.load();
    EXPECT_EQ(fetch(refused).code(), Code::cannotConnectToHost);
    EXPECT_GT(unwindsBegun.load(), before);
}

TEST_F(UrlSessionTest, AttemptIsCancelledMidwayAsAValue)
{
    fake.on("GET", "/hang", Reply::hang());
    CancelSource source;
    auto out = std::make_shared<Attempted>();
    const int before = unwindsBegun.load();
    attemptInto(&session, get("/hang"), source.token(), out);
    // Waits until the server has the request, so the cancel meets a running exchange and not one
    // that has yet to start.
    ASSERT_TRUE(fake.waitForRequests(1));
    EXPECT_FALSE(out->done);
    source.cancel();
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    ASSERT_FALSE(out->thrown);
    ASSERT_TRUE(out->attempt && std::holds_alternative<UrlError>(*out->attempt));
    EXPECT_EQ(std::get<UrlError>(*out->attempt).code(), Code::cancelled);
    EXPECT_EQ(unwindsBegun.load(), before);
    // The caller may have its result before the session has finished clearing up, so the count is
    // waited for and not read once.
    EXPECT_TRUE(spinUntil([&] { return session.activeExchanges() == 0; }));
}

TEST_F(UrlSessionTest, OversizedBodyFails)
{
    fake.on("GET", "/big", Reply::text(200, QByteArray(4096, 'x')));
    UrlRequest req = get("/big");
    req.maxBodyBytes = 1024;
    EXPECT_EQ(fetch(req).code(), Code::dataLengthExceedsMaximum);
}

TEST_F(UrlSessionTest, CancellationAbortsTheExchange)
{
    fake.on("GET", "/hang", Reply::hang());
    CancelSource source;
    auto out = std::make_shared<Result>();
    fetchInto(&session, get("/hang"), source.token(), out);
    ASSERT_TRUE(fake.waitForRequests(1));
    EXPECT_FALSE(out->done);
    source.cancel();
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    EXPECT_EQ(out->code(), Code::cancelled);
    EXPECT_TRUE(spinUntil([&] { return session.activeExchanges() == 0; }));
    // The abort must reach the wire: the server's side of the connection has to close too, not
    // just the caller's wait end.
    EXPECT_TRUE(spinUntil([&] { return fake.openConnectionCount() == 0; }));

    // Already cancelled: nothing is sent.
    fake.clearRequests();
    EXPECT_EQ(fetch(get("/hang"), source.token()).code(), Code::cancelled);
    EXPECT_EQ(fake.requestCount(), 0);
}

TEST_F(UrlSessionTest, IdleTimeOutRunsOnTheContinuousClock)
{
    ManualClock clock;
    ContinuousClock::install(&clock);
    // The gate holds back the second line until the test opens it, and the hang keeps the stream
    // open afterwards, so nothing but the time limit can end this read.
    fake.on("GET", "/slow", Reply::stream(Script().raw("a\n").gate("more").raw("b\n").hang()));
    UrlRequest req = get("/slow");
    req.timeout = 10s;
    auto log = lines(req, 0, UrlSession::kDefaultMaxLineBytes, {}, false);
    // The first line must be in and a sleeper waiting on the clock before time moves, or the step
    // would pass with no limit running.
    ASSERT_TRUE(spinUntil([&] { return log->snapshot().size() == 1 && clock.pendingSleepers() > 0; }));
    clock.advance(9s);
    fake.openGate("more"); // activity restarts the idle limit
    ASSERT_TRUE(spinUntil([&] { return log->snapshot().size() == 2; }));
    // The second line came at 9 s, which moves the limit from 10 s to 19 s. This step reaches 18
    // s, and the last one reaches 19 s and ends the read.
    clock.advance(9s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(log->done) << "18 s in all, but never 10 s idle";
    clock.advance(1s);
    ASSERT_TRUE(spinUntil([&] { return log->done; }));
    EXPECT_EQ(log->code(), Code::timedOut);
    // The clock is a local of this test, so it must not stay installed after the test ends.
    ContinuousClock::install(nullptr);
}

TEST_F(UrlSessionTest, LinesSplitAtEveryBreakAndSkipEmptyOnes)
{
    // The pieces are cut at awkward places: "next" and " part" must join into one line, and a CR
    // at the end of one piece followed by an LF at the start of the next is a single break.
    fake.on("GET", "/lines", Reply::stream(Script()
                                               .raw("event: one\n")
                                               .raw("data: {\"a\":1}\r\n\r\n")
                                               .raw("cr only\rnext")
                                               .raw(" part\r")
                                               .raw("\nafter split crlf\n\n\n")
                                               .raw("last without break")
                                               .end()));
    auto log = lines(get("/lines"));
    ASSERT_FALSE(log->error);
    EXPECT_EQ(log->status, 200);
    // Seven pieces give six lines. The runs of breaks add no empty ones, and the text after the
    // last break is still delivered when the stream ends.
    EXPECT_EQ(log->lines, (QList<QByteArray>{"event: one", "data: {\"a\":1}", "cr only", "next part",
                                             "after split crlf", "last without break"}));
    EXPECT_NE(log->thread, QThread::currentThread()) << "lines arrive on the network thread";
}

TEST_F(UrlSessionTest, LinesReportTheHeadOfAnErrorStatus)
{
    // Every HTTP status is an answer with a head, never a transport failure,
    // whatever the method (Qt files 400 under an unrelated error code).
    for (const QByteArray &method : {QByteArray("GET"), QByteArray("POST")}) {
        for (const int status : {400, 401, 403, 404, 409, 410, 429, 500, 503}) {
            const QString path = QStringLiteral("/status-%1").arg(status);
            fake.on(method, path, Reply::json(status, {{"error", "code"}}));
            UrlRequest req = get(path);
            req.method = method;
            if (method == "POST")
                req.body = "{}";
            // The status and body lines of an error reply come through the same callbacks as those
            // of a good one.
            auto log = lines(req);
            EXPECT_FALSE(log->error) << method.constData() << " " << status << " "
                                     << (log->code() ? UrlError::codeName(*log->code()) : "");
            EXPECT_EQ(log->status, status) << method.constData();
            EXPECT_EQ(log->snapshot(), QList<QByteArray>{"{\"error\":\"code\"}"}) << method.constData() << " " << status;
        }
    }
}

TEST_F(UrlSessionTest, StoppingEarlyEndsNormally)
{
    // The server sends three lines together and then never finishes, so only the callback's
    // refusal can end the read.
    fake.on("GET", "/endless", Reply::stream(Script().raw("1\n2\n3\n").hang()));
    auto log = lines(get("/endless"), 2);
    EXPECT_FALSE(log->error);
    // The third line had been sent with the other two, yet it is not handed out after the callback
    // said stop.
    EXPECT_EQ(log->lines, (QList<QByteArray>{"1", "2"}));
    EXPECT_TRUE(spinUntil([&] { return session.activeExchanges() == 0; }));
}

TEST_F(UrlSessionTest, OverlongLineFailsCleanly)
{
    // The long line comes in two pieces of 600 bytes, each under the bound of 1000. Together they
    // make 1200, so the bound has to cover the line gathered so far and not the single piece.
    fake.on("GET", "/long", Reply::stream(Script().raw("short\n").raw(QByteArray(600, 'x')).raw(QByteArray(600, 'y')).raw("\n").end()));
    auto log = lines(get("/long"), 0, 1000);
    EXPECT_EQ(log->code(), Code::dataLengthExceedsMaximum);
    // Lines finished before the overlong one have already been handed out and stay in the log.
    EXPECT_EQ(log->lines, QList<QByteArray>{"short"});

    // Exactly 1000 bytes still pass: the bound is inclusive, and the line break does not count
    // towards it.
    fake.on("GET", "/fits", Reply::stream(Script().raw(QByteArray(1000, 'z')).raw("\n").end()));
    auto ok = lines(get("/fits"), 0, 1000);
    EXPECT_FALSE(ok->error);
    EXPECT_EQ(ok->lines.size(), 1);
}

TEST_F(UrlSessionTest, DroppedStreamAndCancelledStreamFail)
{
    // The drop comes only once the line before it was taken in: a close that
    // reaches the client together with the last bytes may read as the body's
    // normal end, which is not what this case is about.
    fake.on("GET", "/drop", Reply::stream(Script().raw("a\n").gate("taken").disconnect()));
    auto dropped = lines(get("/drop"), 0, UrlSession::kDefaultMaxLineBytes, {}, false);
    ASSERT_TRUE(spinUntil([&] { return dropped->snapshot().size() == 1; }));
    fake.openGate(QStringLiteral("taken"));
    ASSERT_TRUE(spinUntil([&] { return dropped->done; }));
    EXPECT_TRUE(dropped->code().has_value());
    // A drop by the server must not look like the caller's own cancel.
    EXPECT_NE(dropped->code(), Code::cancelled);
    EXPECT_EQ(dropped->lines, QList<QByteArray>{"a"});

    fake.on("GET", "/hang", Reply::stream(Script().raw("a\n").hang()));
    CancelSource source;
    auto log = lines(get("/hang"), 0, UrlSession::kDefaultMaxLineBytes, source.token(), false);
    ASSERT_TRUE(spinUntil([&] { return log->snapshot().size() == 1; }));
    source.cancel();
    ASSERT_TRUE(spinUntil([&] { return log->done; }));
    EXPECT_EQ(log->code(), Code::cancelled);
}

TEST_F(UrlSessionTest, BodyShortOfItsDeclaredLengthIsALostConnection)
{
    // The server declares a length, writes part of the body and closes: however
    // Qt sees the close, the reply must not pass for a whole answer.
    struct Case { const char *name; QByteArray body; QByteArray declared; bool complete; };
    // The second row is the subtle one: "ab\n" ends on a full line, so a line reader sees nothing
    // odd, and only the declared length of 4 against 3 bytes sent shows the loss.
    const Case cases[] = {
        {"cut", "ab\ncd", "40", false},
        {"cut-after-one-line", "ab\n", "4", false},
        {"whole", "ab\ncd", "5", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("/len-%1").arg(QLatin1String(c.name));
        fake.on("GET", path,
                Reply::text(200, c.body).withHeader("content-length", c.declared).withHeader("connection", "close"));

        // Both ways of reading are tried on each row, since either could take the early close for
        // the end of the body.
        const Result whole = fetch(get(path));
        auto read = lines(get(path));
        if (c.complete) {
            EXPECT_FALSE(whole.error);
            ASSERT_TRUE(whole.response);
            EXPECT_EQ(whole.response->body, c.body);
            EXPECT_FALSE(read->error);
            EXPECT_EQ(read->lines, c.body.split('\n'));
        } else {
            EXPECT_EQ(whole.code(), Code::networkConnectionLost);
            EXPECT_EQ(read->code(), Code::networkConnectionLost);
        }
    }
}

TEST_F(UrlSessionTest, CallbackExceptionIsRethrown)
{
    // The stream never ends by itself, so it is the exception that has to stop the read.
    fake.on("GET", "/x", Reply::stream(Script().raw("a\nb\n").hang()));
    std::exception_ptr error;
    bool done = false;
    // The lambda captures nothing and gets everything as arguments. Captures would live in the
    // temporary closure, which is gone after this statement while the coroutine is still
    // suspended.
    [](UrlSession *s, UrlRequest req, std::exception_ptr *error, bool *done) -> QCoro::Task<void> {
        try {
            std::function<bool(QByteArray)> onLine = [](QByteArray) -> bool { throw std::runtime_error("bad line"); };
            co_await s->lines(std::move(req), {}, std::move(onLine));
        } catch (...) {
            *error = std::current_exception();
        }
        *done = true;
    }(&session, get("/x"), &error, &done);
    // The coroutine writes to two locals of this test through pointers, so the test must not go on
    // until it has finished.
    ASSERT_TRUE(spinUntil([&] { return done; }));
    ASSERT_TRUE(error);
    // The exception must arrive with its own type and not wrapped as a transport failure.
    EXPECT_THROW(std::rethrow_exception(error), std::runtime_error);
}

} // namespace

}  // namespace UrlSessionTests
