/*
 * Sends errand calls to the service and turns the replies into typed results or typed errors.
 * search, read and receipt build a small JSON body and go through postRepeatingOnce to post, which
 * checks consent, builds the request on a worker, runs it through exchange and reports the
 * balance. Failures become a TaskAPIError, chosen from the status and the error body. The parsers
 * are lenient: optional parts get defaults, and a reply counts as malformed when something
 * essential is absent.
 */
#include "oru/Client/TaskAPI.h"

#include "oru/Client/OruAPI.h"
#include "oru/Client/OruBalance.h"
#include "oru/Client/TaskCallSupport.h"
#include "oru/Client/TaskToolAdmission.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Log.h"

#include <QDateTime>
#include <QUuid>

#include <cmath>
#include <limits>

// ---------------------------------------------------------------- TaskAPIError

TaskAPIError::TaskAPIError(Kind kind, int status, std::optional<QString> detail)
    : m_kind(kind), m_status(status), m_detail(std::move(detail))
{
    // Built in the body because message() reads the kind, status and detail, which must be set by
    // then.
    m_what = message().toStdString();
}

bool TaskAPIError::isTransient() const noexcept
{
    switch (m_kind) {
    case Kind::network:
    case Kind::busy:
    case Kind::keyInUse:
        return true;
    case Kind::http:
        // A 503 is transient, a 404 is not.
        return m_status >= 500;
    default:
        return false;
    }
}

TaskAPIError TaskAPIError::network(const QString &message)
{
    return TaskAPIError(Kind::network, 0, message);
}

TaskAPIError TaskAPIError::http(int status, std::optional<QString> message)
{
    return TaskAPIError(Kind::http, status, std::move(message));
}

QString TaskAPIError::message() const
{
    switch (m_kind) {
    case Kind::network:
        return QStringLiteral("The connection failed: ") + m_detail.value_or(QString());
    case Kind::http:
        // The service's own wording wins; the generic sentence with the number is used when the
        // reply gave none.
        if (m_detail)
            return *m_detail;
        return QStringLiteral("O.ru answered with an error (") + QString::number(m_status) + QStringLiteral(").");
    case Kind::consentRequired:
        return QStringLiteral("Allow AI processing in Settings before Oru runs an errand.");
    case Kind::outOfCredits:
        return QStringLiteral("Your O.ru balance ran out. Top up, then ask again.");
    case Kind::busy:
        return QStringLiteral("O.ru is busy right now. Ask again in a minute.");
    case Kind::keyInUse:
        return QStringLiteral("O.ru was still finishing the previous step. Try again in a moment.");
    case Kind::malformed:
        return QStringLiteral("O.ru sent a reply this app could not read.");
    case Kind::replayUnavailable:
        return QStringLiteral("O.ru answered this step before but no longer holds the answer. Ask a follow-up to go on.");
    }
    return {};
}

const char *TaskAPIError::kindName(Kind kind)
{
    switch (kind) {
    case Kind::network: return "network";
    case Kind::http: return "http";
    case Kind::consentRequired: return "consentRequired";
    case Kind::outOfCredits: return "outOfCredits";
    case Kind::busy: return "busy";
    case Kind::keyInUse: return "keyInUse";
    case Kind::malformed: return "malformed";
    case Kind::replayUnavailable: return "replayUnavailable";
    }
    return "unknown";
}

namespace {

using Json::isArrayOfObjects;
using Json::member;
using Json::stringMember;

QString freshUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// The error body is optional help: if it does not parse or has no "error" object, code, type and
// message stay absent and the status alone decides.
TaskAPIError TaskAPIError::fromResponse(int status, const QByteArray &body)
{
    std::optional<QString> code;
    std::optional<QString> type;
    std::optional<QString> message;
    if (const auto parsed = Json::tryParse(body)) {
        if (const Json::Value *error = member(*parsed, "error"); error && error->is_object()) {
            code = stringMember(*error, "code");
            type = stringMember(*error, "type");
            message = stringMember(*error, "message");
        }
    }
    // A name counts whether it arrives as the code or as the type; an absent field equals no name.
    const auto names = [&](const char *name) {
        const QString text = QString::fromUtf8(name);
        return code == text || type == text;
    };
    // Tested before the status, so a 429 that names insufficient_quota means an empty balance, not
    // a busy service, and is not treated as transient. A 409 with neither name below ends as a
    // plain http error.
    if (names("insufficient_quota"))
        return outOfCredits();
    if (status == 409) {
        if (names("idempotency_key_in_use"))
            return keyInUse();
        if (names("replay_unavailable"))
            return replayUnavailable();
    } else if (status == 429) {
        return busy();
    }
    return http(status, std::move(message));
}

// Makes any failure fit for callers that expect errand errors. Errand errors, settled failures and
// both forms of cancellation pass through as the same exception, so a stop is never shown as a
// lost connection; everything else becomes a network failure, which counts as transient. Null
// stays null.
std::exception_ptr TaskAPIError::wrap(const std::exception_ptr &error)
{
    if (!error)
        return error;
    try {
        std::rethrow_exception(error);
    } catch (const TaskAPIError &) {
        return error;
    } catch (const TaskSettledFailure &) {
        return error;
    } catch (const Cancelled &) {
        return error;
    } catch (const UrlError &e) {
        if (e.code() == UrlError::Code::cancelled)
            return error;
        return std::make_exception_ptr(network(TaskCallSupport::urlErrorDescription(e)));
    } catch (...) {
        qCDebug(ORU_LOG_APP("client")) << "errand call failed with" << failureForLog(error) << "- reported as a network failure";
    }
    return std::make_exception_ptr(network(TaskCallSupport::describe(error)));
}

// ---------------------------------------------------------------- TaskSettledFailure

TaskSettledFailure::TaskSettledFailure(TaskAPIError failure, qint64 costMicro, std::optional<QString> content)
    : m_failure(std::move(failure)), m_costMicro(costMicro), m_content(std::move(content))
{
}

// ---------------------------------------------------------------- records

TaskSearchResult TaskSearchResult::fromJson(const Json::Value &value)
{
    // The strict reader: all three strings are required, unlike parse(), which accepts a service
    // result without a snippet.
    if (!value.is_object())
        throw Json::TypeError({}, "expected an object");
    return TaskSearchResult{Json::reqString(value, "title"), Json::reqString(value, "url"),
                            Json::reqString(value, "snippet")};
}

Json::Value TaskSearchResult::toJson() const
{
    Json::Value object = Json::Value::object();
    object["title"] = Json::fromQString(title);
    object["url"] = Json::fromQString(url);
    object["snippet"] = Json::fromQString(snippet);
    return object;
}

// Reads one result from a service reply. A missing title or URL drops this element alone, and a
// missing snippet becomes an empty string.
std::optional<TaskSearchResult> TaskSearchResult::parse(const Json::Value &element)
{
    const auto title = stringMember(element, "title");
    const auto url = stringMember(element, "url");
    if (!title || !url)
        return std::nullopt;
    return TaskSearchResult{*title, *url, stringMember(element, "snippet").value_or(QString())};
}

// ---------------------------------------------------------------- TaskAPI

namespace TaskAPI {

// Turns a JSON number into whole millionths. Fractions round up, so 12.2 gives 13; values that do
// not fit in qint64, and values that are not numbers, give 0.
qint64 costMicroValue(const Json::Value &value)
{
    // is_number_integer() also holds for unsigned values, so they are excluded here and get their
    // own range check below.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<qint64>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<quint64>();
        // A plain cast of a value above the qint64 maximum would turn negative.
        return u <= quint64(std::numeric_limits<qint64>::max()) ? qint64(u) : 0;
    }
    if (value.is_number_float()) {
        // The range is checked after rounding and before the cast, because converting a double
        // outside the qint64 range is undefined behaviour. The upper bound is exclusive since 2^63
        // itself does not fit.
        const double rounded = std::ceil(value.get<double>());
        // [-2^63, 2^63): both bounds are exact doubles.
        if (!std::isfinite(rounded) || rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0)
            return 0;
        return qint64(rounded);
    }
    return 0;
}

qint64 replyCostMicro(const Json::Value &reply)
{
    const Json::Value *oru = member(reply, "oru");
    if (!oru)
        return 0;
    const Json::Value *cost = member(*oru, "cost_micro");
    return cost ? costMicroValue(*cost) : 0;
}

// Tells whether the balance is low; nullopt means there is nothing to report. A replay is an
// earlier answer sent again, so its balance may be out of date and is ignored. With a numeric
// balance but no boolean "low_balance", the answer is false.
std::optional<bool> balanceReport(const Json::Value &reply, bool replay)
{
    if (replay)
        return std::nullopt;
    const Json::Value *oru = member(reply, "oru");
    if (!oru)
        return std::nullopt;
    const Json::Value *balance = member(*oru, "balance_micro");
    if (!balance || !balance->is_number())
        return std::nullopt;
    const Json::Value *low = member(*oru, "low_balance");
    return low && low->is_boolean() ? low->get<bool>() : false;
}

void reportBalance(const Json::Value &reply, bool replay)
{
    if (const auto low = balanceReport(reply, replay))
        OruBalance::applyOnMain(*low, QDateTime::currentDateTimeUtc());
}

bool isReplay(const UrlResponse &response)
{
    return response.header(kReplayHeader).toLower() == "true";
}

// A call without a function object or a name yields nullopt and is skipped by the caller. A
// missing or empty id gets a fresh UUID, so the call can still be told apart from others, and
// missing arguments become an empty JSON object.
std::optional<TaskToolCall> parseToolCall(const Json::Value &element)
{
    const Json::Value *function = member(element, "function");
    if (!function || !function->is_object())
        return std::nullopt;
    const auto name = stringMember(*function, "name");
    if (!name)
        return std::nullopt;
    const auto id = stringMember(element, "id");
    return TaskToolCall{id && !id->isEmpty() ? *id : freshUuidText(), *name,
                        stringMember(*function, "arguments").value_or(QStringLiteral("{}"))};
}

// Only the first choice is read, and it must hold a message object, else the reply is malformed.
// Content may be absent, as in a reply made up of tool calls.
TaskStepReply parseCompletion(const Json::Value &completion)
{
    const Json::Value *choices = member(completion, "choices");
    if (!choices || !isArrayOfObjects(*choices) || choices->empty())
        throw TaskAPIError::malformed();
    const Json::Value *message = member((*choices)[0], "message");
    if (!message || !message->is_object())
        throw TaskAPIError::malformed();

    QList<TaskToolCall> calls;
    // An absent or ill-formed "tool_calls" means no calls rather than a malformed reply.
    if (const Json::Value *toolCalls = member(*message, "tool_calls"); toolCalls && isArrayOfObjects(*toolCalls)) {
        for (const auto &element : *toolCalls)
            if (auto call = parseToolCall(element))
                calls.append(std::move(*call));
    }
    // Ids are deduplicated before admission, so the split into accepted and refused calls works on
    // the final ids.
    TaskAdmittedCalls admitted = admitReplyToolCalls(dedupeToolCallIds(calls));

    TaskStepReply reply;
    reply.content = stringMember(*message, "content");
    reply.calls = std::move(admitted.calls);
    reply.refused = std::move(admitted.refused);
    reply.costMicro = replyCostMicro(completion);
    return reply;
}

// "unknown" is a valid answer from the service and differs from a status this function does not
// recognise, which is malformed along with a missing one. A charged receipt without a cost counts
// as 0.
TaskReceipt parseReceipt(const Json::Value &reply)
{
    const auto status = stringMember(reply, "status");
    if (status == QLatin1String("charged")) {
        const Json::Value *cost = member(reply, "cost_micro");
        return TaskReceipt::charged(cost ? costMicroValue(*cost) : 0);
    }
    if (status == QLatin1String("held"))
        return TaskReceipt::held();
    if (status == QLatin1String("unknown"))
        return TaskReceipt::unknown();
    throw TaskAPIError::malformed();
}

QCoro::Task<UrlResponse> exchange(UrlRequest request, CancelToken token)
{
    // A local of the coroutine, so it lives until the exchange ends, whether by a reply or by an
    // exception.
    TaskCallSupport::ActivityHold hold;
    co_await hold.begin();
    std::exception_ptr failure;
    try {
        // Only UrlError is translated; any other exception leaves unchanged.
        co_return co_await UrlSession::shared().data(std::move(request), token);
    } catch (const UrlError &e) {
        qCDebug(ORU_LOG_APP("client")) << "errand exchange failed:" << UrlError::codeName(e.code())
                 << (e.code() == UrlError::Code::cancelled ? "- stays a cancellation" : "- reported as a network failure");
        failure = e.code() == UrlError::Code::cancelled
                      ? std::current_exception()
                      : std::make_exception_ptr(TaskAPIError::network(TaskCallSupport::urlErrorDescription(e)));
    }
    // Reached only after the handler has set failure, since a reply has already left through
    // co_return.
    std::rethrow_exception(failure);
}

UrlRequest postRequest(const QString &path, const Json::Value &body, const QString &idempotencyKey)
{
    const QByteArray bytes = Json::write(body);
    UrlRequest request = OruAPI::request(path, "POST");
    request.timeout = kTimeout;
    request.setHeader(kIdempotencyKeyHeader, idempotencyKey.toUtf8());
    request.body = bytes;
    return request;
}

namespace {

// The request builder reads the keychain: built on a worker thread. (A plain
// function, so that the work's closure is not a temporary of a coroutine.)
QCoro::Task<UrlRequest> postRequestOffMain(QString path, Json::Value body, QString idempotencyKey)
{
    // The arguments are moved into the closure, so the worker owns them and refers to nothing in
    // the caller's frame.
    return onWorker([path = std::move(path), body = std::move(body), idempotencyKey = std::move(idempotencyKey)] {
        return postRequest(path, body, idempotencyKey);
    });
}

} // namespace

// One POST, with no repeat. Consent is checked before the request is built, so a refusal touches
// neither the keychain nor the network. The balance is reported only for a 200 reply whose body is
// a JSON object.
QCoro::Task<Json::Value> post(QString path, Json::Value body, QString idempotencyKey, CancelToken token)
{
    TaskCallSupport::requireConsent();
    UrlRequest request = co_await postRequestOffMain(path, std::move(body), idempotencyKey);
    const UrlResponse response = co_await exchange(std::move(request), token);
    if (response.status != 200)
        throw TaskAPIError::fromResponse(response.status, response.body);
    auto parsed = Json::tryParse(response.body);
    if (!parsed || !parsed->is_object())
        throw TaskAPIError::malformed();
    reportBalance(*parsed, isReplay(response));
    co_return std::move(*parsed);
}

namespace {

// Search, read and receipt: busy and keyInUse are repeated once after three
// seconds with the same body and key; the second outcome is final.
QCoro::Task<Json::Value> postRepeatingOnce(QString path, Json::Value body, QString key, CancelToken token)
{
    try {
        // Body and key are passed as copies here because the second attempt needs them again.
        co_return co_await post(path, body, key, token);
    } catch (const TaskAPIError &e) {
        // A network failure is not repeated here, although isTransient() counts it as transient.
        if (e.kind() != TaskAPIError::Kind::busy && e.kind() != TaskAPIError::Kind::keyInUse)
            throw;
        qCDebug(ORU_LOG_APP("client")) << "errand call refused as busy - sent once more after a pause";
    }
    // The pause stands after the handler because C++ forbids co_await inside a catch block.
    // Cancelling during it throws, and the second request is not sent.
    co_await ContinuousClock::standard().sleep(kRepeatDelay, token);
    co_return co_await post(path, std::move(body), key, token);
}

} // namespace

QCoro::Task<TaskSearchReply> search(QString query, CancelToken token)
{
    Json::Value body = Json::Value::object();
    body["query"] = Json::fromQString(query);
    // The key is made once per search, so a repeat carries the same key, while a new search for
    // the same words gets another.
    const Json::Value reply = co_await postRepeatingOnce(kSearchPath, std::move(body), freshUuidText(), token);

    TaskSearchReply out;
    // Without a usable "results" list the search succeeds with no results, and its cost is still
    // taken from the reply.
    if (const Json::Value *results = member(reply, "results"); results && isArrayOfObjects(*results)) {
        for (const auto &element : *results)
            if (auto result = TaskSearchResult::parse(element))
                out.results.append(std::move(*result));
    }
    out.costMicro = replyCostMicro(reply);
    co_return out;
}

QCoro::Task<TaskReadResult> read(QString url, CancelToken token)
{
    Json::Value body = Json::Value::object();
    body["url"] = Json::fromQString(url);
    const Json::Value reply = co_await postRepeatingOnce(kReadPath, std::move(body), freshUuidText(), token);

    // The text is the one essential part. A missing title becomes empty, and a missing URL falls
    // back to the one asked for.
    const auto text = stringMember(reply, "text");
    if (!text)
        throw TaskAPIError::malformed();
    co_return TaskReadResult{stringMember(reply, "title").value_or(QString()), stringMember(reply, "url").value_or(url),
                             *text, replyCostMicro(reply)};
}

QCoro::Task<TaskReceipt> receipt(QString stepKey, CancelToken token)
{
    Json::Value body = Json::Value::object();
    // The key of the step being asked about travels in the body; the receipt request itself has
    // its own fresh key in the header.
    body["key"] = Json::fromQString(stepKey);
    const Json::Value reply = co_await postRepeatingOnce(kReceiptPath, std::move(body), freshUuidText(), token);
    co_return parseReceipt(reply);
}

} // namespace TaskAPI
