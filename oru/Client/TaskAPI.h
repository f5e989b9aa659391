#pragma once
// The errand's client of the cloud model service.
//
// Every errand call is a POST to the service's API endpoint that carries an
// "Idempotency-Key", waits up to 180 seconds (idle limit), runs only after the
// AI-data consent check and holds the process activity "O.ru task step in
// flight" while it is in flight. This header holds the plain calls (web
// search, page reading, the receipt of an earlier paid step, and the
// non-streamed model step through post() + parseCompletion()), the shared
// error type with the words the person sees, and the readers of a reply's cost
// and low-balance report. The streamed model step is in TaskStepStream.h.
//
//   auto [results, cost] = co_await TaskAPI::search("weather in Oslo");
//   Json::Value reply = co_await TaskAPI::post("/v1/chat/completions",
//                                              TaskContract::requestBody(transcript, false, tools), stepKey);
//   TaskStepReply step = TaskAPI::parseCompletion(reply);
//
// Every operation runs in the caller's coroutine (the exchange itself runs on
// the URL session's network thread) and resumes it on its own thread, which
// must run an event loop. Only the activity's hold and release and the
// balance update touch the main thread. Nothing is kept between calls, so
// calls may run side by side.
#include "oru/Client/TaskMessage.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Json.h"
#include "oru/Platform/UrlSession.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>
#include <string>

// ---------------------------------------------------------------- errors

// The error of every errand call, with its sentence for the person.
class TaskAPIError : public std::exception
{
public:
    enum class Kind {
        network,           // a transport failure (detail: its description, or a fixed text)
        http,              // a failed status (0: not an HTTP reply), detail: the error body's message
        consentRequired,   // cloud AI processing not allowed; nothing was sent
        outOfCredits,      // "insufficient_quota"
        busy,              // 429
        keyInUse,          // 409 "idempotency_key_in_use"
        malformed,         // a reply this app cannot read
        replayUnavailable, // 409 "replay_unavailable"
    };

    static TaskAPIError network(const QString &message);
    static TaskAPIError http(int status, std::optional<QString> message = std::nullopt);
    static TaskAPIError consentRequired() { return TaskAPIError(Kind::consentRequired); }
    static TaskAPIError outOfCredits() { return TaskAPIError(Kind::outOfCredits); }
    static TaskAPIError busy() { return TaskAPIError(Kind::busy); }
    static TaskAPIError keyInUse() { return TaskAPIError(Kind::keyInUse); }
    static TaskAPIError malformed() { return TaskAPIError(Kind::malformed); }
    static TaskAPIError replayUnavailable() { return TaskAPIError(Kind::replayUnavailable); }

    Kind kind() const noexcept { return m_kind; }
    // The status of `http`; 0 for every other case.
    int status() const noexcept { return m_status; }
    // A failure the same request may meet differently a moment later: the
    // connection, a busy service, the key still held by the first attempt,
    // or a server error.
    bool isTransient() const noexcept;
    // The payload text: the message of `network` (always present) and of
    // `http` (present when the error body had one); absent otherwise.
    const std::optional<QString> &detail() const noexcept { return m_detail; }

    // The words the person sees:
    //   network            "The connection failed: " + message
    //   http               the message, else "O.ru answered with an error (<status>)."
    //   consentRequired    "Allow AI processing in Settings before Oru runs an errand."
    //   outOfCredits       "Your O.ru balance ran out. Top up, then ask again."
    //   busy               "O.ru is busy right now. Ask again in a minute."
    //   keyInUse           "O.ru was still finishing the previous step. Try again in a moment."
    //   malformed          "O.ru sent a reply this app could not read."
    //   replayUnavailable  "O.ru answered this step before but no longer holds the answer. Ask a follow-up to go on."
    QString message() const;
    // message() as UTF-8 (it names no credential).
    const char *what() const noexcept override { return m_what.c_str(); }

    // Same case with equal payloads (an absent message equals only an absent one).
    bool operator==(const TaskAPIError &other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_detail == other.m_detail;
    }

    // The error of a failed response: "insufficient_quota" as the error
    // object's "code" or "type" -> outOfCredits (any status); 409 with
    // "idempotency_key_in_use" -> keyInUse, with "replay_unavailable" ->
    // replayUnavailable; 429 -> busy; else http with the status and the error
    // object's "message". A body that is not {"error": {...}} names nothing.
    static TaskAPIError fromResponse(int status, const QByteArray &body);

    // What the caller of a streamed step sees for an error: TaskAPIError,
    // TaskSettledFailure, Cancelled and a cancelled UrlError pass unchanged;
    // any other error becomes `network` with its description.
    static std::exception_ptr wrap(const std::exception_ptr &error);

    static const char *kindName(Kind kind);

private:
    explicit TaskAPIError(Kind kind, int status = 0, std::optional<QString> detail = std::nullopt);
    Kind m_kind;
    int m_status = 0;
    std::optional<QString> m_detail;
    std::string m_what;
};

// A step that failed after the service had charged for it.
class TaskSettledFailure : public std::exception
{
public:
    TaskSettledFailure(TaskAPIError failure, qint64 costMicro, std::optional<QString> content);

    const TaskAPIError &failure() const noexcept { return m_failure; }
    // Millionths of a dollar, at least 1.
    qint64 costMicro() const noexcept { return m_costMicro; }
    // What the step had produced.
    const std::optional<QString> &content() const noexcept { return m_content; }

    // The failure's words.
    QString message() const { return m_failure.message(); }
    const char *what() const noexcept override { return m_failure.what(); }

    bool operator==(const TaskSettledFailure &other) const
    {
        return m_failure == other.m_failure && m_costMicro == other.m_costMicro && m_content == other.m_content;
    }

private:
    TaskAPIError m_failure;
    qint64 m_costMicro = 0;
    std::optional<QString> m_content;
};

// ---------------------------------------------------------------- records

// What one model step returns, streamed or not.
struct TaskStepReply
{
    std::optional<QString> content;
    // In reply order, ids made unique, refused calls kept with arguments "{}".
    QList<TaskToolCall> calls;
    // What the service charged for the step, millionths of a dollar.
    qint64 costMicro = 0;
    // Call id -> why admission refused it.
    QMap<QString, QString> refused;

    bool operator==(const TaskStepReply &) const = default;
};

struct TaskSearchResult
{
    QString title;
    QString url;
    QString snippet;

    // "title", "url" and "snippet", all three required strings (Json::TypeError otherwise).
    static TaskSearchResult fromJson(const Json::Value &value);
    Json::Value toJson() const;
    // One element of a search reply: needs "title" and "url" as strings;
    // "snippet" when it is a string, else empty. Nothing otherwise.
    static std::optional<TaskSearchResult> parse(const Json::Value &element);

    bool operator==(const TaskSearchResult &) const = default;
};

// The answer of TaskAPI::search.
struct TaskSearchReply
{
    QList<TaskSearchResult> results;
    qint64 costMicro = 0;

    bool operator==(const TaskSearchReply &) const = default;
};

struct TaskReadResult
{
    QString title;
    QString url;
    QString text;
    qint64 costMicro = 0;

    bool operator==(const TaskReadResult &) const = default;
};

// What became of an earlier paid step.
struct TaskReceipt
{
    enum class Kind { charged, held, unknown };
    Kind kind = Kind::unknown;
    // With `charged`: the cost in millionths of a dollar; 0 otherwise.
    qint64 costMicro = 0;

    static TaskReceipt charged(qint64 costMicro) { return {Kind::charged, costMicro}; }
    static TaskReceipt held() { return {Kind::held, 0}; }
    static TaskReceipt unknown() { return {Kind::unknown, 0}; }

    bool operator==(const TaskReceipt &) const = default;
};

// ---------------------------------------------------------------- calls

namespace TaskAPI {

// Every errand call waits this long (idle limit of the URL session).
inline constexpr std::chrono::milliseconds kTimeout{180000};
// Search, read and receipt (and the runner's streamed step) repeat once after this.
inline constexpr std::chrono::seconds kRepeatDelay{3};
// The reason of the activity held while a call is in flight.
inline constexpr const char *kActivityReason = "O.ru task step in flight";
inline constexpr const char *kIdempotencyKeyHeader = "Idempotency-Key";
// A reply whose header reads "true" (any letter case) is a replay of an
// earlier answer: its balance report is ignored.
inline constexpr const char *kReplayHeader = "x-oru-idempotent-replay";

inline constexpr const char *kCompletionsPath = "/v1/chat/completions";
inline constexpr const char *kSearchPath = "/v1/search";
inline constexpr const char *kReadPath = "/v1/read";
inline constexpr const char *kReceiptPath = "/v1/receipt";

// POST of body to path with the idempotency key: consent check (refusal ->
// consentRequired, nothing sent), the request (180-second time-out), the
// exchange with the activity held. Status 200 with a JSON object body: the
// balance report (unless the reply is a replay) is handed to the main thread
// without waiting, and the object is returned; a 200 body that is not an
// object -> malformed; any other status (0: not HTTP) -> fromResponse. A
// cancelled request throws the cancellation (UrlError cancelled); any other
// transport failure -> network. Never repeats.
QCoro::Task<Json::Value> post(QString path, Json::Value body, QString idempotencyKey, CancelToken token = {});
// The request post() sends: OruAPI::request(path, "POST"), time-out 180
// seconds, "Idempotency-Key", body written compactly (Json::WriteError when it
// cannot be). May read the keychain: call it off the interface thread.
UrlRequest postRequest(const QString &path, const Json::Value &body, const QString &idempotencyKey);

// POST "/v1/search" {"query"} with a fresh key; the results that parse and the cost.
// busy and keyInUse are repeated once after three seconds with the same key.
QCoro::Task<TaskSearchReply> search(QString query, CancelToken token = {});
// POST "/v1/read" {"url"} with a fresh key. "text" must be a string
// (malformed otherwise); the title defaults to empty, the address to the one
// asked for. Repeats as search.
QCoro::Task<TaskReadResult> read(QString url, CancelToken token = {});
// POST "/v1/receipt" {"key": stepKey} with a fresh key of its own. Repeats as search.
QCoro::Task<TaskReceipt> receipt(QString stepKey, CancelToken token = {});

// One exchange with the activity held (hold awaited on the main thread,
// release queued there whatever the outcome). A cancelled UrlError is
// rethrown unchanged, any other UrlError becomes network; other errors pass.
QCoro::Task<UrlResponse> exchange(UrlRequest request, CancelToken token = {});

// A non-streamed chat completion: "choices"[0]."message" must be an object
// (malformed otherwise); its tool calls (parseToolCall), deduplicated and
// admitted; its content when it is a string; the cost of the whole object.
TaskStepReply parseCompletion(const Json::Value &completion);
// One element of "tool_calls": "function" must be an object whose "name" is a
// string (an empty name is kept), else nothing; the id is "id" when it is a
// non-empty string, else a fresh UUID; the arguments are "function"."arguments"
// when it is a string, else "{}".
std::optional<TaskToolCall> parseToolCall(const Json::Value &element);
// "status" "charged" (with the top-level "cost_micro"), "held" or "unknown",
// exactly; anything else -> malformed.
TaskReceipt parseReceipt(const Json::Value &reply);

// A cost value: a number that is not a boolean, rounded up to a whole number
// that fits a signed 64-bit integer; 0 for anything else.
qint64 costMicroValue(const Json::Value &value);
// The reply's "oru"."cost_micro" by the rule above.
qint64 replyCostMicro(const Json::Value &reply);
// Nothing on a replay, or when "oru"."balance_micro" is not a number; else
// "oru"."low_balance" when it is a boolean, else false.
std::optional<bool> balanceReport(const Json::Value &reply, bool replay);
// Hands a known report, dated now, to OruBalance on the main thread; does not wait.
void reportBalance(const Json::Value &reply, bool replay);
// True when the response's replay header, lower-cased, equals "true".
bool isReplay(const UrlResponse &response);

} // namespace TaskAPI
