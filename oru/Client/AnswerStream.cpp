/*
 * Opens the event stream of one answer and turns its lines into typed events. messageStream makes
 * the sequence and a shared job, then queues the start of a silence watchdog and the reader onto a
 * lasting thread. Each line resets the silence clock and passes through StreamLineParser, which
 * remembers the last event name and gives the JSON to decodeStreamEvent; an event that cannot be
 * decoded is dropped and the stream goes on. The job's two cancel sources tie the endings
 * together: termination cancels both, silence cancels the reader, and the reader's end cancels the
 * watchdog.
 */
#include "oru/Client/AnswerStream.h"

#include "oru/Client/OruAPI.h"
#include "oru/Client/StreamSilenceClock.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/LastingThread.h"
#include "oru/Platform/UrlSession.h"
#include "oru/Platform/Log.h"

#include <QMetaObject>
#include <QUrlQuery>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>

namespace OruAPI {

// Compares only the field that belongs to the kind: two server stops differ by code, two transport
// stops by status, and the other kinds carry nothing to compare.
bool StreamStop::operator==(const StreamStop &other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::server: return code == other.code;
    case Kind::transport: return status == other.status;
    case Kind::notFound:
    case Kind::bufferLost: return true;
    }
    return false;
}

namespace {

// ---------------------------------------------------------------------------
// Value readers

using Json::member;
using Json::stringMember;

// The value must already be known to be a string, since get_ref throws on any other type. The size
// is passed along so that a NUL inside the text does not cut it short.
QString toQString(const Json::Value &value)
{
    const auto &s = value.get_ref<const std::string &>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The value when it is a JSON string of at least one character.
std::optional<QString> nonEmptyString(const Json::Value &object, const char *key)
{
    const Json::Value *v = member(object, key);
    if (!v || !v->is_string() || v->get_ref<const std::string &>().empty())
        return std::nullopt;
    return toQString(*v);
}

// Only a real JSON boolean counts: 1 or "true" gives nothing, which the callers here turn into
// false.
std::optional<bool> boolValue(const Json::Value &object, const char *key)
{
    const Json::Value *v = member(object, key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

// 2^63: the first double beyond the signed 64-bit range.
constexpr double kTwo63 = 9223372036854775808.0;

// The upper bound is strict because the largest qint64, 2^63 - 1, has no exact double and would
// round to 2^63; -2^63 is exact and allowed. Converting a double outside this range to qint64 is
// undefined, so this check must come before the cast.
bool fitsInt64(double d)
{
    return std::isfinite(d) && d >= -kTwo63 && d < kTwo63;
}

// Costs are read with up (1200.2 becomes 1201), balances with nearestAwayFromZero (-2.5 becomes
// -3), and indexes and citation numbers with none (3.0 is 3, 3.5 is refused).
enum class Rounding { none, up, nearestAwayFromZero };

// A JSON number (booleans and numeric strings are not numbers) as a 64-bit
// integer: integers exactly; floats rounded by `rounding` (none: only floats
// without a fractional part), when the result lies within the 64-bit range.
std::optional<qint64> exactInteger(const Json::Value *v, Rounding rounding)
{
    if (!v)
        return std::nullopt;
    // is_number_integer is also true for unsigned values, so those are excluded here and get their
    // own range check below; read directly as qint64, 9223372036854775808 would turn negative.
    if (v->is_number_integer() && !v->is_number_unsigned())
        return v->get<qint64>();
    if (v->is_number_unsigned()) {
        const auto u = v->get<quint64>();
        if (u > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    if (!v->is_number_float())
        return std::nullopt;
    double d = v->get<double>();
    switch (rounding) {
    case Rounding::none:
        if (std::trunc(d) != d)
            return std::nullopt;
        break;
    case Rounding::up: d = std::ceil(d); break;
    case Rounding::nearestAwayFromZero: d = std::round(d); break;
    }
    // Tested after rounding, so it is the value about to be cast that is known to fit.
    if (!fitsInt64(d))
        return std::nullopt;
    return qint64(d);
}

std::optional<qint64> exactInteger(const Json::Value &object, const char *key, Rounding rounding)
{
    return exactInteger(member(object, key), rounding);
}

// Standard base64 with padding, no line breaks or other characters.
std::optional<QByteArray> decodeBase64(const std::string &text)
{
    // Qt's decoder accepts text whose padding is left out, even when told to abort on errors, so
    // the length check is what refuses "QUI" while "QUI=" passes. An empty text passes too and
    // decodes to empty bytes.
    if (text.size() % 4 != 0)
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), qsizetype(text.size())),
                                                 QByteArray::Base64Encoding
                                                     | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return std::move(result.decoded);
}

// ---------------------------------------------------------------------------
// Event decoders

QList<OruSource> decodeSources(const Json::Value &object)
{
    // One element that is not an object voids the whole list, while an object without a usable n
    // or url is only skipped. So [{"n":1,"url":"u"}, 5] gives no sources, but [{"n":1,"url":"u"},
    // {"n":2}] gives one.
    QList<OruSource> sources;
    const Json::Value *array = member(object, "sources");
    if (!array || !array->is_array())
        return sources;
    for (const auto &element : *array)
        if (!element.is_object())
            return sources;
    for (const auto &element : *array) {
        const auto n = exactInteger(element, "n", Rounding::none);
        const auto url = nonEmptyString(element, "url");
        if (!n || !url)
            continue;
        OruSource source;
        source.n = *n;
        source.url = *url;
        source.title = nonEmptyString(element, "title").value_or(*url);
        // The prefix test is case-sensitive; an image with another scheme is left out but its
        // source is kept.
        if (auto image = nonEmptyString(element, "image"); image && image->startsWith(QLatin1String("https://")))
            source.image = *image;
        sources.append(std::move(source));
    }
    return sources;
}

QList<QByteArray> decodeImages(const Json::Value &object)
{
    // As with sources, an element of the wrong type empties the list. A string that is not valid
    // base64 is only skipped, so positions in the result need not match those in the array.
    QList<QByteArray> images;
    const Json::Value *array = member(object, "images");
    if (!array || !array->is_array())
        return images;
    for (const auto &element : *array)
        if (!element.is_string())
            return images;
    for (const auto &element : *array)
        if (auto bytes = decodeBase64(element.get_ref<const std::string &>()))
            images.append(std::move(*bytes));
    return images;
}

// Stricter than the two lists above: one bad element also discards the numbers already collected,
// so [1, 2.5] gives an empty list while [1, 2.0] gives 1 and 2.
QList<qint64> decodeDroppedCitations(const Json::Value &object)
{
    QList<qint64> citations;
    const Json::Value *array = member(object, "droppedCitations");
    if (!array || !array->is_array())
        return citations;
    for (const auto &element : *array) {
        auto value = exactInteger(&element, Rounding::none);
        if (!value)
            return {};
        citations.append(*value);
    }
    return citations;
}

// The cost comes in already checked, being the one field a complete event cannot do without.
// Everything read here is optional, and a malformed field falls back to empty or false without
// losing the event.
StreamEvent::Complete decodeComplete(const Json::Value &object, qint64 costMicro)
{
    StreamEvent::Complete complete;
    complete.costMicro = costMicro;
    complete.sources = decodeSources(object);
    complete.images = decodeImages(object);
    complete.balanceMicro = exactInteger(object, "balanceMicro", Rounding::nearestAwayFromZero);
    complete.lowBalance = boolValue(object, "lowBalance").value_or(false);
    // The empty check matters because decodeBase64 accepts an empty text and would report an image
    // of zero bytes as present.
    if (const Json::Value *image = member(object, "image");
        image && image->is_string() && !image->get_ref<const std::string &>().empty())
        complete.image = decodeBase64(image->get_ref<const std::string &>());
    complete.content = nonEmptyString(object, "content");
    complete.droppedCitations = decodeDroppedCitations(object);
    complete.verified = boolValue(object, "verified").value_or(false);
    complete.tier = nonEmptyString(object, "tier");
    return complete;
}

// Without a readable cost there is no settlement at all, even if a balance is given.
std::optional<Settlement> decodeSettlement(const Json::Value &object)
{
    const auto cost = exactInteger(object, "costMicro", Rounding::up);
    if (!cost)
        return std::nullopt;
    Settlement settlement;
    settlement.costMicro = *cost;
    settlement.balanceMicro = exactInteger(object, "balanceMicro", Rounding::nearestAwayFromZero);
    settlement.lowBalance = boolValue(object, "lowBalance").value_or(false);
    return settlement;
}

// Must list the same names as decodeStreamEvent: a name handled only there would be dropped by the
// line parser before its data is parsed.
bool isKnownEventName(QByteArrayView name)
{
    return name == "delta" || name == "status" || name == "preview" || name == "draft" || name == "complete"
           || name == "error";
}

// The result is a view into the argument's bytes, so a caller that keeps it must copy it, as
// handleLine does.
QByteArrayView trimSpacesAndTabs(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace

// Keeps no state between calls. Each event has required fields, and a missing or mistyped one
// makes the whole event nothing; optional fields get a default instead.
std::optional<StreamEvent> decodeStreamEvent(QByteArrayView name, const Json::Value &object)
{
    if (!object.is_object())
        return std::nullopt;
    if (name == "delta") {
        const auto index = exactInteger(object, "i", Rounding::none);
        if (!index || *index < 0)
            return std::nullopt;
        auto text = stringMember(object, "text");
        if (!text)
            return std::nullopt;
        return StreamEvent{StreamEvent::Delta{*index, std::move(*text)}};
    }
    if (name == "status") {
        auto text = nonEmptyString(object, "text");
        if (!text)
            return std::nullopt;
        return StreamEvent{StreamEvent::Status{std::move(*text)}};
    }
    if (name == "preview") {
        auto text = nonEmptyString(object, "text");
        auto url = nonEmptyString(object, "url");
        if (!text || !url)
            return std::nullopt;
        OruPreview preview;
        preview.text = std::move(*text);
        // The title may fall back to a copy of the address, so it has to be set before the address
        // is moved out on the next line.
        preview.title = nonEmptyString(object, "title").value_or(*url);
        preview.url = std::move(*url);
        return StreamEvent{StreamEvent::Preview{std::move(preview)}};
    }
    if (name == "draft") {
        auto text = nonEmptyString(object, "text");
        if (!text)
            return std::nullopt;
        return StreamEvent{StreamEvent::Draft{std::move(*text), boolValue(object, "done").value_or(false)}};
    }
    if (name == "complete") {
        const auto cost = exactInteger(object, "costMicro", Rounding::up);
        if (!cost)
            return std::nullopt;
        return StreamEvent{decodeComplete(object, *cost)};
    }
    if (name == "error") {
        auto code = nonEmptyString(object, "error");
        if (!code)
            return std::nullopt;
        // Two codes get kinds of their own, and not_found becomes the same stop as a 410 reply
        // head, so a consumer handles both alike. Any other code is carried as it came.
        StreamStop stop = *code == QLatin1String("not_found")                 ? StreamStop::notFound()
                          : *code == QLatin1String("buffer_lost_retry_later") ? StreamStop::bufferLost()
                                                                              : StreamStop::server(*code);
        return StreamEvent{StreamEvent::Failure{std::move(stop), decodeSettlement(object)}};
    }
    return std::nullopt;
}

// Takes one line at a time. An event line only stores the name, which stays in force until the
// next event line, so several data lines after it are decoded under the same name. Each data line
// must hold a complete JSON object, as lines are not joined. Both prefixes must include the space
// after the colon; other lines yield nothing.
std::optional<StreamEvent> StreamLineParser::handleLine(QByteArrayView line)
{
    if (line.startsWith("event: ")) {
        m_eventName = trimSpacesAndTabs(line.sliced(7)).toByteArray();
        return std::nullopt;
    }
    if (!line.startsWith("data: "))
        return std::nullopt;
    // A name that matches no event decodes to nothing whatever the data holds.
    if (!isKnownEventName(m_eventName))
        return std::nullopt;
    const QByteArrayView payload = line.sliced(6);
    // Parsing with exceptions off gives a discarded value for bad JSON; a throw from here would
    // leave the line callback and end the stream over one bad line.
    Json::Value object = Json::Value::parse(payload.begin(), payload.end(), nullptr, false);
    if (object.is_discarded()) {
        // Bytes that are not valid UTF-8 are read with replacement characters,
        // as a text decoder would, and parsed again.
        const QByteArray repaired = QString::fromUtf8(payload).toUtf8();
        // Unchanged bytes mean the encoding was not the problem, so parsing them again would fail
        // the same way.
        if (repaired == payload)
            return std::nullopt;
        object = Json::Value::parse(repaired.begin(), repaired.end(), nullptr, false);
        if (object.is_discarded())
            return std::nullopt;
    }
    if (!object.is_object())
        return std::nullopt;
    return decodeStreamEvent(m_eventName, object);
}

// ---------------------------------------------------------------------------
// The stream

namespace {

// The thread on which every answer stream's reader and watchdog run.
QObject *streamThreadContext()
{
    // Created once, on first use, and shared by all later streams; calls queued to this object run
    // on its thread.
    static QObject *const context = startLastingThread(QStringLiteral("oru-answer-stream"));
    return context;
}

// Thrown from the head callback to stop after a reply that is not 200.
struct StopAfterHead
{
};

// State of one stream, shared by the termination handler, the watchdog's callback and the reader.
// It must not hold the feed: the feed keeps the termination handler, which owns the job, and the
// two would then keep each other alive.
struct StreamJob
{
    CancelSource reader;
    CancelSource watchdog;
    std::shared_ptr<StreamSilenceClock> silence;
    // Silence and the consumer's own termination both cancel through reader; this flag tells the
    // reader which of them it was. It is atomic because it may be set and read on different
    // threads.
    std::atomic<bool> cutBySilence{false};
    StreamLineParser parser; // touched only by the line callback (network thread)
    // Bytes of the lines behind the events yielded since the consumer last
    // emptied the buffer (line callback only).
    qsizetype bytesSinceDrained = 0;
};

// Takes its arguments by value because the coroutine outlives the call that starts it. Nobody
// awaits the task, so no failure may escape: each path finishes the feed and then reaches the
// watchdog's cancel at the end.
QCoro::Task<void> runReader(std::shared_ptr<StreamJob> job, AsyncStream<StreamEvent>::Continuation feed,
                            QString messageId, qint64 cursor, bool reattached, MessageStreamHooks hooks)
{
    try {
        UrlRequest request = OruAPI::request(QStringLiteral("/v1/messages/") + pathSegment(messageId)
                                                 + QStringLiteral("/stream"),
                                             "GET");
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("cursor"), QString::number(cursor));
        if (reattached)
            query.addQueryItem(QStringLiteral("reattached"), QStringLiteral("1"));
        request.url.setQuery(query);

        auto onHead = [feed](const UrlResponse &head) {
            if (head.status == 200)
                return;
            // A refused reply reaches the consumer as a Failure event followed by a normal end,
            // not as an error: 410 gives notFound, 503 gives transport with 503. The event must be
            // yielded before the throw, which ends the request.
            const StreamStop stop = head.status == 410 ? StreamStop::notFound() : StreamStop::transport(head.status);
            feed.yield(StreamEvent{StreamEvent::Failure{stop, std::nullopt}});
            throw StopAfterHead{};
        };
        const qsizetype maxEvents = hooks.maxBufferedEvents > 0 ? hooks.maxBufferedEvents : kMaxBufferedEvents;
        const qsizetype maxBytes = hooks.maxBufferedBytes > 0 ? hooks.maxBufferedBytes : kMaxBufferedBytes;
        auto onLine = [job, feed, lineRead = hooks.lineRead, maxEvents, maxBytes](QByteArray line) -> bool {
            // Comes before parsing so that every line counts as a sign of life, including those
            // that yield no event.
            job->silence->touch();
            if (lineRead)
                lineRead(line);
            auto event = job->parser.handleLine(line);
            if (!event)
                return true;
            // Checked before the yield, since afterwards the new event itself may be in the
            // buffer. Only a fully emptied buffer resets the count; a consumer that takes some of
            // the events does not lower it.
            if (feed.bufferedCount() == 0)
                job->bytesSinceDrained = 0;
            if (!feed.yield(std::move(*event)))
                return false;
            // The whole line is counted, not just the decoded event. With a limit of 1000 bytes,
            // lines of 600 and 500 with no reset between them make 1100 and end the stream; the
            // second event has already been yielded by then.
            job->bytesSinceDrained += line.size();
            // A consumer that no longer keeps up must not let the body pile
            // up in memory: end the stream after what is buffered.
            if (feed.bufferedCount() > maxEvents || job->bytesSinceDrained > maxBytes)
                throw UrlError(UrlError::Code::dataLengthExceedsMaximum,
                               QStringLiteral("the answer stream's consumer fell too far behind"));
            return true;
        };
        co_await UrlSession::shared().lines(std::move(request), std::move(onHead), std::move(onLine),
                                            job->reader.token(),
                                            hooks.maxLineBytes > 0 ? hooks.maxLineBytes : kMaxLineBytes);
        feed.finish();
    } catch (const StopAfterHead &) {
        // A refused head was already delivered as an event: the stream ends there.
        qCDebug(ORU_LOG_APP("client")) << "answer stream stopped after its head";
        feed.finish();
    } catch (...) {
        qCDebug(ORU_LOG_APP("client")) << "answer stream failed:" << failureForLog(std::current_exception())
                 << (job->cutBySilence.load() ? "(cut by silence)" : "") << "- the failure ends the stream";
        // A silence cut shows up here as a cancelled request, so it is replaced by a timeout that
        // the consumer can tell from a cancellation. Other failures are passed on unchanged.
        if (job->cutBySilence.load())
            feed.finish(std::make_exception_ptr(
                UrlError(UrlError::Code::timedOut, QStringLiteral("the answer stream was silent for 45 seconds"))));
        else
            feed.finish(std::current_exception());
    }
    // Reached after success and failure alike, because both handlers swallow the exception;
    // otherwise the watchdog would go on watching a stream that has ended.
    job->watchdog.cancel();
}

} // namespace

// Returns before any request is sent; failures of the request arrive through the sequence. The
// clock is captured by reference, so it must outlive the stream.
AsyncStream<StreamEvent> messageStream(const QString &messageId, qint64 cursor, bool reattached,
                                       MessageStreamHooks hooks)
{
    auto [stream, feed] = AsyncStream<StreamEvent>::make();
    ContinuousClock &clock = ContinuousClock::standard();
    auto job = std::make_shared<StreamJob>();
    // Silence counts from the opening, before the request is sent.
    job->silence = std::make_shared<StreamSilenceClock>(clock);
    // However the sequence ends, the reader and the watchdog stop.
    feed.onTermination([job](AsyncStreamTermination) {
        job->reader.cancel();
        job->watchdog.cancel();
    });
    QMetaObject::invokeMethod(
        streamThreadContext(),
        [job, feed = feed, messageId, cursor, reattached, hooks = std::move(hooks), &clock]() mutable {
            // The consumer may have dropped the sequence before this queued call ran; in that case
            // nothing is sent.
            if (job->reader.isCancelled()) {
                feed.finish(std::make_exception_ptr(UrlError(UrlError::Code::cancelled)));
                return;
            }
            runSilenceWatchdog(job->silence, job->watchdog.token(),
                               [job] {
                                   // The flag is set before the cancel, because the cancelled
                                   // reader may run at once and reads it to choose its error.
                                   job->cutBySilence = true;
                                   job->reader.cancel();
                               },
                               clock);
            runReader(job, feed, messageId, cursor, reattached, std::move(hooks));
        },
        Qt::QueuedConnection);
    // The explicit move is needed because a structured binding is not moved implicitly on return.
    return std::move(stream);
}

} // namespace OruAPI
