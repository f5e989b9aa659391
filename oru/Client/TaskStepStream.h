#pragma once
// One model step of an errand, streamed: POST "/v1/chat/completions" with
// "stream" true, read as "data:" lines in the server-sent-events style up to
// "data: [DONE]", and turned by TaskStreamAccumulator into the step's text,
// tool calls, cost, low-balance report and failure.
//
// Two entry points:
//  * streamRunnerStep (the errand runner) builds the request from the
//    transcript, the step key and the tool list, and repeats a transient
//    failure once after three seconds on the continuous clock;
//  * streamStep (an errand inside a chat) takes a request built by
//    stepRequest() and hands the text so far to the chat on the main thread
//    after every growth; it never repeats.
//
//   TaskStepReply reply = co_await TaskAPI::streamRunnerStep(transcript, stepKey, toolsJSON, token);
//
// The lines are read and fed on the URL session's network thread, never on
// the interface thread; a line longer than kMaxStepLineBytes fails the step
// (network) instead of growing without bound.
#include "oru/Client/TaskAPI.h"
#include "oru/Client/TaskMessage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace TaskContract {

// The body of a model step: {"model": "oru-agent", "messages": [...],
// "tools": <the tool list's JSON value>, "parallel_tool_calls": false} and
// "stream": true only when streaming (absent, not false, otherwise). Throws
// Json::ParseError when toolsJSON is not JSON, Json::WriteError when a
// message cannot be encoded; nothing else.
Json::Value requestBody(const QList<TaskMessage> &transcript, bool streaming, const QByteArray &toolsJSON);

inline constexpr const char *kModel = "oru-agent";

} // namespace TaskContract

// Turns the lines of one streamed step into its reply. One per attempt; used
// by one thread at a time.
struct TaskStreamAccumulator
{
    struct PartialCall
    {
        QString id;
        QString name;
        QString arguments;
        bool operator==(const PartialCall &) const = default;
    };

    // Highest accepted tool-call "index": numeric indexes from the network are
    // small non-negative integers; a number outside that (negative, fractional,
    // larger) is refused and the delta dropped. A value that is not a number
    // counts as no index.
    static constexpr qint64 kMaxCallIndex = 1023;

    // Every non-empty delta "content", joined in arrival order.
    QString content;
    // Calls being assembled. Keys 0..kMaxCallIndex are the deltas' own
    // indexes; a delta without an index gets a key of its own above that
    // range (in arrival order), so it never merges into another call.
    std::map<qint64, PartialCall> calls;
    // The last positive cost read.
    qint64 costMicro = 0;
    // "data: [DONE]" was read.
    bool finished = false;
    // The last error object read.
    std::optional<TaskAPIError> failure;
    // The last low-balance report read; absent when none was.
    std::optional<bool> lowBalance;

    // Feeds one line (its break removed). Only lines beginning with "data:"
    // count; the payload is trimmed of spaces and tabs; "[DONE]" sets
    // finished; an object payload is read for "error", the cost, the balance
    // report and choices[0].delta (tool calls, content); other payloads are
    // ignored. True only when `content` grew.
    bool feed(QByteArrayView line);
    bool feed(const QString &line) { return feed(QByteArrayView(line.toUtf8())); }

    // Merges one tool-call delta (a JSON object) into `calls`.
    void mergeCallDelta(const Json::Value &delta);

    // The step's reply, or throws: `network` "the answer stopped before it
    // ended." without "[DONE]"; the failure inside a TaskSettledFailure when
    // "[DONE]" came after a failure with a cost of at least 1; the failure
    // itself otherwise.
    TaskStepReply finish() const;

    // The failure an error object of the stream stands for: outOfCredits when
    // its "code" or "type" is "insufficient_quota", else http 502 with its
    // "message" when that is a string.
    static TaskAPIError streamFailure(const Json::Value &error);

private:
    qint64 m_unindexedCalls = 0;
};

// The chat side of an errand step that runs inside a chat. The session is
// held weakly: once it is gone nothing is delivered, and the step goes on.
struct TaskChatSink
{
    QPointer<QObject> session;
    // Runs on the main thread with the whole text received so far (the chat
    // writes it into its streaming message and feeds the unheard part to the
    // errand's speech when it speaks).
    std::function<void(const QString &contentSoFar)> receive;
};

// Hands the text of a streaming step to the chat on the main thread, in order.
// At most TaskAPI::kMaxQueuedChatDeliveries deliveries wait there at once;
// past that the newest text is held back and delivered as soon as the queue
// has drained, so a busy main thread never piles up copies of a growing text.
class TaskChatDelivery : public std::enable_shared_from_this<TaskChatDelivery>
{
public:
    explicit TaskChatDelivery(TaskChatSink sink);

    // Queues the text for the chat. Any thread; make the object with make_shared.
    void deliver(const QString &content);
    // Hands over text still held back. Main thread, once everything queued so
    // far has run.
    void settle();
    // Deliveries waiting on the main thread.
    int queued() const;

private:
    void run(const QString &content);
    void call(const QString &content);

    TaskChatSink m_sink;
    mutable std::mutex m_mutex;
    int m_queued = 0;
    bool m_owed = false;
    QString m_latest;
};

namespace TaskAPI {

// Bound on one line of a step stream (a generous multiple of any real delta).
inline constexpr qsizetype kMaxStepLineBytes = qsizetype(32) * 1024 * 1024;
// Bound on the body of a refused (non-200) stream response that is read for its error.
inline constexpr qsizetype kMaxErrorBodyBytes = qsizetype(1) * 1024 * 1024;
// Deliveries to the chat waiting on the main thread at once; past this the
// stream skips deliveries and hands the newest text over when the chat catches up.
inline constexpr int kMaxQueuedChatDeliveries = 64;

// The streamed step request: OruAPI::request of "/v1/chat/completions"
// "POST", time-out 180 seconds, "Idempotency-Key" stepKey, "Accept"
// "text/event-stream", body TaskContract::requestBody(transcript, true,
// toolsJSON) written compactly. Throws what requestBody throws. May read the
// keychain: call it off the interface thread.
UrlRequest stepRequest(const QList<TaskMessage> &transcript, const QString &stepKey, const QByteArray &toolsJSON);

// The errand runner's streamed step. Builds the request (off the interface
// thread; its encoding failure is thrown unchanged, nothing sent), runs one
// attempt, and when that fails with network, http 500 or above, busy or
// keyInUse, sleeps three seconds on the continuous clock and runs one more
// attempt with the same request (same key; consent checked and the activity
// held again), whose outcome is final. Throws TaskAPIError,
// TaskSettledFailure, Cancelled or a cancelled UrlError.
QCoro::Task<TaskStepReply> streamRunnerStep(QList<TaskMessage> transcript, QString stepKey, QByteArray toolsJSON,
                                            CancelToken token = {});

// An errand step of a chat: one attempt with a request made by stepRequest().
// After the stream opens the sink receives the empty text, then the whole text
// after every growth, in order, on the main thread; all deliveries have run
// when this returns. Throws as streamRunnerStep; never repeats.
QCoro::Task<TaskStepReply> streamStep(UrlRequest request, TaskChatSink sink, CancelToken token = {});

} // namespace TaskAPI
