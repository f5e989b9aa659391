/*
 * Turns a transcript into a streamed request, and the lines that come back into one reply or one
 * thrown error. runAttempt drives each attempt: lines pass through feed() into the accumulator,
 * grown text goes on to the chat delivery, and finish() judges the result once the stream has
 * closed. The accumulator has no lock and relies on one thread using it at a time. The delivery
 * object is shared by the network and main threads, so its count and held-back text sit under a
 * mutex. Both entry points end in runAttempt; streamRunnerStep alone may run it twice.
 */
#include "oru/Client/TaskStepStream.h"

#include "oru/Client/OruAPI.h"
#include "oru/Client/OruBalance.h"
#include "oru/Client/TaskCallSupport.h"
#include "oru/Client/TaskToolAdmission.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Log.h"

#include <QDateTime>
#include <QUuid>

#include <cmath>
#include <memory>
#include <mutex>

// ---------------------------------------------------------------- request body

namespace TaskContract {

Json::Value requestBody(const QList<TaskMessage> &transcript, bool streaming, const QByteArray &toolsJSON)
{
    Json::Value tools = Json::parse(toolsJSON);
    Json::Value body = Json::Value::object();
    body["model"] = kModel;
    body["messages"] = taskMessagesJson(transcript);
    body["tools"] = std::move(tools);
    // Asks for one call at a time, yet the accumulator still assembles several, so a reply that
    // carries more loses none here.
    body["parallel_tool_calls"] = false;
    if (streaming)
        body["stream"] = true;
    return body;
}

} // namespace TaskContract

// ---------------------------------------------------------------- accumulator

namespace {

using Json::isArrayOfObjects;
using Json::member;
using Json::stringMember;

// Returns a view into the caller's bytes, not a copy, so it is valid only as long as the line is.
// An all-blank text gives an empty view.
QByteArrayView trimSpacesAndTabs(QByteArrayView text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// A numeric tool-call index from the network: a whole number from 0 to the
// limit. A negative, fractional or too large number is refused.
std::optional<qint64> callIndex(const Json::Value &value)
{
    constexpr qint64 limit = TaskStreamAccumulator::kMaxCallIndex;
    if (value.is_number_unsigned()) {
        // Compared as unsigned before narrowing to qint64, so a huge value cannot wrap into the
        // range: 1023 passes, 1024 is refused.
        const auto u = value.get<quint64>();
        return u <= quint64(limit) ? std::optional<qint64>(qint64(u)) : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto i = value.get<qint64>();
        return i >= 0 && i <= limit ? std::optional<qint64>(i) : std::nullopt;
    }
    if (value.is_number_float()) {
        // A whole number written as a float counts too: 2.0 gives 2, 2.5 is refused. The range is
        // tested before the cast because converting an out-of-range double to an integer is
        // undefined.
        const double d = value.get<double>();
        if (std::isfinite(d) && d >= 0 && d <= double(limit) && std::floor(d) == d)
            return qint64(d);
    }
    return std::nullopt;
}

} // namespace

// The result speaks only of text growth. A false may still have changed the cost, the calls, the
// failure or the finished flag, so callers must look at those separately.
bool TaskStreamAccumulator::feed(QByteArrayView line)
{
    if (!line.startsWith(QByteArrayView("data:")))
        return false;
    const QByteArrayView payload = trimSpacesAndTabs(line.sliced(5));
    if (payload == QByteArrayView("[DONE]")) {
        finished = true;
        return false;
    }

    Json::Value object;
    try {
        object = Json::parse(std::string_view(payload.data(), size_t(payload.size())));
    } catch (...) {
        // A bad line loses only its own content; the lines after it are still fed.
        qCDebug(ORU_LOG_APP("client")) << "step stream line is not JSON:" << failureForLog(std::current_exception()) << "- ignored";
        return false;
    }
    if (!object.is_object())
        return false;

    // Ends the reading of this payload but not of the stream: a cost and "[DONE]" on later lines
    // can still make this a settled failure in finish().
    if (const Json::Value *error = member(object, "error"); error && error->is_object()) {
        failure = streamFailure(*error);
        return false;
    }
    // Replaced, not summed: costs of 5 and then 9 leave 9, and a later 0 leaves the 9 alone. Read
    // before the choices, because a payload with an empty choices list returns early below.
    if (const qint64 cost = TaskAPI::replyCostMicro(object); cost >= 1)
        costMicro = cost;
    if (const auto low = TaskAPI::balanceReport(object, false))
        lowBalance = low;

    const Json::Value *choices = member(object, "choices");
    if (!choices || !isArrayOfObjects(*choices) || choices->empty())
        return false;
    const Json::Value *delta = member((*choices)[0], "delta");
    if (!delta || !delta->is_object())
        return false;

    // Merged before the content is looked at, since growing text returns at once and would skip
    // calls in the same delta.
    if (const Json::Value *toolCalls = member(*delta, "tool_calls"); toolCalls && isArrayOfObjects(*toolCalls)) {
        for (const auto &callDelta : *toolCalls)
            mergeCallDelta(callDelta);
    }
    if (const auto text = stringMember(*delta, "content"); text && !text->isEmpty()) {
        content += *text;
        return true;
    }
    return false;
}

// Joins the fragments of a call by key. Two deltas with index 0 and arguments {"x and ":1} become
// one call with {"x":1}.
void TaskStreamAccumulator::mergeCallDelta(const Json::Value &delta)
{
    if (!delta.is_object())
        return;
    // Deltas without an index get 1024, 1025 and so on, which also sorts them behind the indexed
    // calls in the map.
    qint64 key = 0;
    const Json::Value *index = member(delta, "index");
    if (!index || !index->is_number()) {
        // No index (or one that is not a number at all: text, a boolean, null,
        // an object): a call of its own, after every indexed call, never merged
        // into another one. Dropping it would lose the call.
        key = kMaxCallIndex + 1 + m_unindexedCalls++;
    } else if (const auto accepted = callIndex(*index)) {
        key = *accepted;
    } else {
        return; // a number that is fractional, negative or above the limit: refused
    }

    // Creates the entry if the key is new, even when the delta holds nothing else. finish() skips
    // such a call if no name ever arrives.
    PartialCall &call = calls[key];
    if (const auto id = stringMember(delta, "id"); id && !id->isEmpty())
        call.id = *id;
    if (const Json::Value *function = member(delta, "function"); function && function->is_object()) {
        if (const auto name = stringMember(*function, "name"); name && !name->isEmpty())
            call.name = *name;
        // Arguments come in pieces and are appended, while id and name are replaced by the latest
        // non-empty value.
        if (const auto arguments = stringMember(*function, "arguments"))
            call.arguments += *arguments;
    }
}

TaskAPIError TaskStreamAccumulator::streamFailure(const Json::Value &error)
{
    const auto code = stringMember(error, "code");
    const auto type = stringMember(error, "type");
    const QString quota = QStringLiteral("insufficient_quota");
    if (code == quota || type == quota)
        return TaskAPIError::outOfCredits();
    // The stream itself opened with status 200, so there is no failing status to pass on; 502
    // takes its place.
    return TaskAPIError::http(502, stringMember(error, "message"));
}

// Judges a failure before the missing end marker, so a stream that reported an error and then
// broke off throws that error.
TaskStepReply TaskStreamAccumulator::finish() const
{
    const std::optional<QString> text = content.isEmpty() ? std::nullopt : std::optional<QString>(content);
    if (failure) {
        // Both conditions count: a cost of 40 with "[DONE]" gives the settled failure, which
        // carries the cost and text; the same cost without "[DONE]" gives the bare failure.
        if (finished && costMicro >= 1)
            throw TaskSettledFailure(*failure, costMicro, text);
        throw *failure;
    }
    if (!finished)
        throw TaskAPIError::network(QStringLiteral("the answer stopped before it ended."));

    // The map is walked in key order, so calls come out by index, not by arrival.
    QList<TaskToolCall> made;
    for (const auto &[index, partial] : calls) {
        if (partial.name.isEmpty())
            continue;
        made.append(TaskToolCall{
            partial.id.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() : partial.id,
            partial.name, partial.arguments.isEmpty() ? QStringLiteral("{}") : partial.arguments});
    }
    // Ids must be unique before admission, because refusals are keyed by id. If two calls shared
    // "a" and one was refused, the other would look refused as well.
    TaskAdmittedCalls admitted = admitReplyToolCalls(dedupeToolCallIds(made));
    TaskStepReply reply;
    reply.content = text;
    reply.calls = std::move(admitted.calls);
    reply.costMicro = costMicro;
    reply.refused = std::move(admitted.refused);
    return reply;
}

// ---------------------------------------------------------------- chat delivery

TaskChatDelivery::TaskChatDelivery(TaskChatSink sink) : m_sink(std::move(sink)) {}

void TaskChatDelivery::deliver(const QString &content)
{
    {
        std::lock_guard lock(m_mutex);
        // With 64 waiting, the next text is held instead of queued, and each later one replaces
        // it, since every text contains the whole answer so far.
        if (m_queued >= TaskAPI::kMaxQueuedChatDeliveries) {
            m_owed = true;
            m_latest = content;
            return;
        }
        ++m_queued;
        // This delivery carries newer text than any held back.
        m_owed = false;
        m_latest.clear();
    }
    // The closure holds a share of this object, keeping it alive until the main thread has run the
    // delivery.
    postToMain([self = shared_from_this(), content] { self->run(content); });
}

void TaskChatDelivery::settle()
{
    QString owed;
    {
        std::lock_guard lock(m_mutex);
        if (!m_owed)
            return;
        m_owed = false;
        // Text and flag are taken in one locked step, so it is handed over once; the callback then
        // runs without the mutex.
        owed = std::exchange(m_latest, QString());
    }
    call(owed);
}

int TaskChatDelivery::queued() const
{
    std::lock_guard lock(m_mutex);
    return m_queued;
}

void TaskChatDelivery::run(const QString &content)
{
    call(content);
    QString owed;
    bool deliverOwed = false;
    {
        std::lock_guard lock(m_mutex);
        --m_queued;
        // Waits for an empty queue, not just a free place, because the deliveries still waiting
        // carry older text and would set the chat back. With 64 queued and six more held in turn,
        // only the sixth follows the 64th.
        if (m_queued == 0 && m_owed) {
            deliverOwed = true;
            m_owed = false;
            owed = std::exchange(m_latest, QString());
        }
    }
    if (deliverOwed)
        call(owed);
}

void TaskChatDelivery::call(const QString &content)
{
    // The session is held weakly: a closed chat gets nothing, the step goes on.
    if (m_sink.session && m_sink.receive)
        m_sink.receive(content);
}

// ---------------------------------------------------------------- streaming

namespace {

// What the network thread's callbacks of one attempt share with it.
struct AttemptState
{
    UrlResponse head;
    bool accepted = false;
    QByteArray errorBody;
    TaskStreamAccumulator accumulator;
};

// One attempt: consent, activity, the stream, the replay check and balance
// report, the reply. Every error leaves through TaskAPIError::wrap.
QCoro::Task<TaskStepReply> runAttempt(UrlRequest request, std::shared_ptr<TaskChatDelivery> chat, CancelToken token)
{
    std::exception_ptr failure;
    try {
        TaskCallSupport::requireConsent();
        TaskCallSupport::ActivityHold hold;
        co_await hold.begin();

        // Shared with the callbacks, so it outlives whichever side ends first. The code after the
        // stream reads it without a lock and relies on no callback still running.
        auto state = std::make_shared<AttemptState>();
        auto onHead = [state, chat](const UrlResponse &head) {
            state->head = head;
            state->accepted = head.status == 200;
            if (state->accepted && chat)
                chat->deliver(QString());
        };
        auto onLine = [state, chat](QByteArray line) -> bool {
            if (!state->accepted) {
                // A refused response is read whole (bounded) for its error body.
                if (state->errorBody.size() + line.size() + 1 > TaskAPI::kMaxErrorBodyBytes)
                    return false;
                state->errorBody += line;
                state->errorBody += '\n';
                return true;
            }
            if (state->accumulator.feed(QByteArrayView(line)) && chat)
                chat->deliver(state->accumulator.content);
            // Nothing after "[DONE]" is read.
            return !state->accumulator.finished;
        };
        co_await UrlSession::shared().lines(request, onHead, onLine, token, TaskAPI::kMaxStepLineBytes);

        // Must come before finish(): the accumulator was fed nothing here and would report a
        // broken-off answer instead of the real status.
        if (!state->accepted)
            throw TaskAPIError::fromResponse(state->head.status, state->errorBody);

        const bool replay = TaskAPI::isReplay(state->head);
        // Only the balance report of a replay is dropped; its text, calls and cost are used as
        // usual.
        const std::optional<bool> low = replay ? std::nullopt : state->accumulator.lowBalance;
        // Tests whether a report is present, not its value: a report of false is applied too.
        if (low || chat) {
            // Named, not a temporary of the co_await expression (GCC 12 may
            // destroy such a closure twice).
            std::function<void()> settle = [low, chat] {
                if (chat)
                    chat->settle();
                if (low)
                    OruBalance::shared().apply(*low, QDateTime::currentDateTimeUtc());
            };
            // Runs before finish(), which may throw, so the chat has its last text and the balance
            // is updated even when the step fails.
            co_await TaskCallSupport::afterQueuedMainWork(std::move(settle));
        }
        co_return state->accumulator.finish();
    } catch (...) {
        qCDebug(ORU_LOG_APP("client")) << "step attempt failed:" << failureForLog(std::current_exception())
                 << "- passed to the caller in the errand's own error";
        failure = TaskAPIError::wrap(std::current_exception());
    }
    // Reached only through the handler above, which has set the failure; the normal path leaves by
    // co_return.
    std::rethrow_exception(failure);
}

// The request builder reads the keychain: built on a worker thread. (A plain
// function, so that the work's closure is not a temporary of a coroutine.)
QCoro::Task<UrlRequest> stepRequestOffMain(QList<TaskMessage> transcript, QString stepKey, QByteArray toolsJSON)
{
    return onWorker([transcript = std::move(transcript), stepKey = std::move(stepKey), toolsJSON = std::move(toolsJSON)] {
        return TaskAPI::stepRequest(transcript, stepKey, toolsJSON);
    });
}

} // namespace

namespace TaskAPI {

UrlRequest stepRequest(const QList<TaskMessage> &transcript, const QString &stepKey, const QByteArray &toolsJSON)
{
    UrlRequest request =
        postRequest(QString::fromUtf8(kCompletionsPath), TaskContract::requestBody(transcript, true, toolsJSON), stepKey);
    request.setHeader("Accept", "text/event-stream");
    return request;
}

QCoro::Task<TaskStepReply> streamRunnerStep(QList<TaskMessage> transcript, QString stepKey, QByteArray toolsJSON,
                                            CancelToken token)
{
    // The request builder reads the keychain: off the interface thread. An
    // encoding failure is thrown as it is, before anything is sent.
    const UrlRequest request = co_await stepRequestOffMain(std::move(transcript), std::move(stepKey), std::move(toolsJSON));
    try {
        // Passes a copy of the request, since a second attempt may need it. The null chat turns
        // off all deliveries.
        co_return co_await runAttempt(request, nullptr, token);
    } catch (const TaskAPIError &error) {
        // Errors that are not transient go to the caller at once; exceptions of other types never
        // enter this handler.
        if (!error.isTransient())
            throw;
        // The handler only falls through, because C++ does not allow co_await inside a catch
        // block; the pause and second attempt therefore follow it.
        qCDebug(ORU_LOG_APP("client")) << "step refused as busy - the same request is sent once more after a pause";
    }
    // The same request (same key) once more; consent and activity again.
    co_await ContinuousClock::standard().sleep(kRepeatDelay, token);
    co_return co_await runAttempt(request, nullptr, token);
}

QCoro::Task<TaskStepReply> streamStep(UrlRequest request, TaskChatSink sink, CancelToken token)
{
    // The delivery object must be owned by a shared_ptr, because deliver() calls
    // shared_from_this().
    co_return co_await runAttempt(std::move(request), std::make_shared<TaskChatDelivery>(std::move(sink)), token);
}

} // namespace TaskAPI
