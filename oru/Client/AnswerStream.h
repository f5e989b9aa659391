#pragma once
// The answer stream of one chat message: GET "/v1/messages/<id>/stream",
// read as server-sent lines while the model writes, each line turned into one
// OruAPI::StreamEvent.
//
//   AsyncStream<OruAPI::StreamEvent> stream = OruAPI::messageStream(serverId, cursor, reattached);
//   while (auto event = co_await stream.next(token)) {       // on the consumer's thread
//       if (auto *delta = event->as<OruAPI::StreamEvent::Delta>()) ...
//   }
//
// The request goes out at once, before the first next(). The reader and its
// silence watchdog run on the answer-stream thread; lines are parsed on the
// network thread; events reach the consumer on the thread that awaits next().
// Events are buffered for a slow consumer (the reader never waits for it),
// within generous bounds: a single line is limited to kMaxLineBytes, and the
// events waiting for the consumer to kMaxBufferedEvents and to
// kMaxBufferedBytes of the lines they were read from (counted since the
// consumer last caught up). Past either bound the stream ends with
// UrlError(dataLengthExceedsMaximum) after the events already buffered.
//
// How the sequence ends:
//   * the body ends                       -> normally (nullopt), also after `complete`;
//   * status 410 / any other non-200      -> one `failure` (notFound / transport(status)), then normally;
//   * the transfer fails or the request cannot be made -> throws that UrlError;
//   * no line for 45 s (checked every 5 s on the continuous clock)
//                                         -> throws UrlError(timedOut);
//   * a line longer than the limit, or a consumer that falls behind by more
//     than the buffer bounds              -> throws UrlError(dataLengthExceedsMaximum);
//   * a message id that cannot be a path segment (empty, ".", "..")
//                                         -> throws OruAPI::InvalidID, nothing is sent.
// The consumer ends the stream early by cancelling its next() token, calling
// cancel() or dropping the AsyncStream: the transfer and the watchdog stop.
#include "oru/Client/OruSource.h"
#include "oru/Platform/AsyncStream.h"
#include "oru/Platform/Json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

class ContinuousClock;

namespace OruAPI {

// The charge of an answer that failed after it was billed.
struct Settlement
{
    qint64 costMicro = 0;               // millionths of a dollar
    std::optional<qint64> balanceMicro; // the balance after the charge
    bool lowBalance = false;

    bool operator==(const Settlement &) const = default;
};

// Why an answer failed. Compared by value: two server stops by code, two
// transport stops by status.
struct StreamStop
{
    enum class Kind {
        server,     // an "error" event with any other code
        transport,  // the stream's reply had a status other than 200 and 410 (0: not HTTP)
        notFound,   // status 410, or the code "not_found"
        bufferLost, // the code "buffer_lost_retry_later"
    };

    Kind kind = Kind::server;
    QString code;   // server only
    int status = 0; // transport only

    static StreamStop server(QString code) { return {Kind::server, std::move(code), 0}; }
    static StreamStop transport(int status) { return {Kind::transport, {}, status}; }
    static StreamStop notFound() { return {Kind::notFound, {}, 0}; }
    static StreamStop bufferLost() { return {Kind::bufferLost, {}, 0}; }

    bool operator==(const StreamStop &other) const;
};

// One event of an answer stream.
struct StreamEvent
{
    // A short progress line (never empty).
    struct Status
    {
        QString text;
        bool operator==(const Status &) const = default;
    };
    // An early excerpt card.
    struct Preview
    {
        OruPreview preview;
        bool operator==(const Preview &) const = default;
    };
    // A provisional answer text (never empty) and whether it is final.
    struct Draft
    {
        QString text;
        bool done = false;
        bool operator==(const Draft &) const = default;
    };
    // One numbered piece of answer text; index >= 0, text may be empty.
    struct Delta
    {
        qint64 index = 0;
        QString text;
        bool operator==(const Delta &) const = default;
    };
    // The answer is finished: its cost and what comes with it.
    struct Complete
    {
        qint64 costMicro = 0;
        std::optional<qint64> balanceMicro;
        bool lowBalance = false;
        QList<OruSource> sources;
        std::optional<QByteArray> image; // decoded picture bytes
        QList<QByteArray> images;        // decoded picture bytes, in order
        std::optional<QString> content;
        QList<qint64> droppedCitations;
        bool verified = false;
        std::optional<QString> tier;
        bool operator==(const Complete &) const = default;
    };
    // The answer failed.
    struct Failure
    {
        StreamStop stop;
        std::optional<Settlement> settlement;
        bool operator==(const Failure &) const = default;
    };

    // The cases, in this order.
    enum class Kind { status, preview, draft, delta, complete, failure };
    using Payload = std::variant<Status, Preview, Draft, Delta, Complete, Failure>;

    Payload payload;

    Kind kind() const { return Kind(payload.index()); }
    template<class C>
    const C *as() const
    {
        return std::get_if<C>(&payload);
    }
    template<class C>
    C *as()
    {
        return std::get_if<C>(&payload);
    }

    bool operator==(const StreamEvent &) const = default;
};

// Decodes one event from its name (compared exactly) and one JSON object;
// nothing for an unknown name, a missing or invalid required field, or a
// value that is not an object.
std::optional<StreamEvent> decodeStreamEvent(QByteArrayView name, const Json::Value &object);

// Turns the lines of a stream body (already split, no line breaks) into
// events: "event: " lines set the current event name (trimmed of spaces and
// tabs; kept until the next event line), "data: " lines hold one JSON object
// each, decoded under the current name; every other line (comments, ids,
// "event:"/"data:" without the space) is ignored, as is a data line that is not
// a JSON object. Not thread-safe; one per stream.
class StreamLineParser
{
public:
    std::optional<StreamEvent> handleLine(QByteArrayView line);
    QByteArray currentEventName() const { return m_eventName; }

private:
    QByteArray m_eventName;
};

// Generous bound on one line: a `complete` line can carry pictures as base64.
inline constexpr qsizetype kMaxLineBytes = qsizetype(64) * 1024 * 1024;
// Generous bounds on what waits for a slow consumer: events, and the bytes of
// the lines they came from since the consumer last emptied the buffer.
inline constexpr qsizetype kMaxBufferedEvents = qsizetype(256) * 1024;
inline constexpr qsizetype kMaxBufferedBytes = qsizetype(512) * 1024 * 1024;

// Diagnostics and tests: what a stream does besides its events.
struct MessageStreamHooks
{
    // Called on the network thread for every line read, after the silence
    // clock has been stamped and before the line is interpreted.
    std::function<void(QByteArrayView line)> lineRead;
    // Bound on one line (kMaxLineBytes when zero or negative).
    qsizetype maxLineBytes = 0;
    // Bounds on what waits for the consumer (kMaxBufferedEvents and
    // kMaxBufferedBytes when zero or negative).
    qsizetype maxBufferedEvents = 0;
    qsizetype maxBufferedBytes = 0;
};

// Opens the answer stream of messageId (the id is written as one escaped
// path segment) from cursor; reattached adds "reattached=1" after "cursor".
// See the top of this header.
AsyncStream<StreamEvent> messageStream(const QString &messageId, qint64 cursor, bool reattached,
                                       MessageStreamHooks hooks = {});

} // namespace OruAPI
