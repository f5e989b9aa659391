// Answer feedback and reports: the thumbs rating of an answer (stored at once,
// posted as feedback, taken back when the post fails) and the abuse report of
// an answer (POST "/v1/report" with its text and first picture; the answer is
// marked reported only when the service accepts it).
#include "oru/Chat/ChatSessionFeedback.h"

#include "oru/Chat/ChatAnswerViews.h"
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/PreparedContext.h"
#include "oru/Client/OruAPI.h"
#include "oru/Client/OruRecords.h"
#include "oru/Platform/Json.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UrlSession.h"

#include <QPointer>
#include <QSet>

#include <functional>
#include <iterator>

namespace {

// A function rather than a static object, so the category is fetched on each use and nothing
// depends on initialisation order between source files.
const QLoggingCategory &feedbackLog()
{
    return ORU_LOG_APP("chat");
}

// The largest picture a report carries.
constexpr qsizetype kReportPictureBytes = 6000000;

// The message ids whose report this flow is sending (main thread). The shared
// report-in-flight marks are told of every change; this set is what the
// report refuses a second report by.
QSet<QUuid> &reportsSending()
{
    // Built on first use and never locked, which holds only because rate and report assert the
    // main thread before they go on.
    static QSet<QUuid> ids;
    return ids;
}

// The private set and the shared marks change together here and in endReport; touching just one
// would let the views and the refusal of a second report disagree.
void beginReport(const QUuid &id)
{
    reportsSending().insert(id);
    AnswerServices::shared()->beginReport(id);
}

void endReport(const QUuid &id)
{
    reportsSending().remove(id);
    AnswerServices::shared()->endReport(id);
}

// Looks for the start of the opener only, so a block whose end was cut off by the unit limit still
// sends the text through the stripping.
bool holdsMemoryBlocks(const QString &text)
{
    return text.contains(QString::fromUtf16(PreparedContext::kMemoryOpenerStart));
}

bool stillStored(const Message &message)
{
    return !message.isDeleted() && !message.hasNoContext();
}

} // namespace

// ---------------------------------------------------------------- AnswerReport

QString AnswerReport::reasonWord(int reason)
{
    // The reason list has five words, so named is 4: 0 to 3 pick their own word, while 4, -1 or 9
    // all fall through to "other".
    constexpr int named = int(std::size(OruAPI::ReportRequest::kReasons)) - 1; // the last one is "other"
    if (reason >= 0 && reason < named)
        return QString::fromLatin1(OruAPI::ReportRequest::kReasons[reason]);
    return QStringLiteral("other");
}

std::optional<QString> AnswerReport::note(const QString &note)
{
    // Trimming comes before the emptiness test, so a note of blanks alone counts as no note, and
    // blanks at the front use up none of the 500 units.
    const QString trimmed = note.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return clipUTF16(trimmed, kNoteUnits);
}

QString AnswerReport::text(const QString &answer)
{
    // The first cut bounds the work: of a 20,000 unit answer only the first 8,000 are searched and
    // cleaned. The cut after the stripping keeps the limit whatever the cleaning returns. Text
    // removed with a block is not made up for from beyond the first cut.
    const QString text = clipUTF16(answer, kTextUnits);
    if (holdsMemoryBlocks(text))
        return clipUTF16(MemoryBlock::strippingBlocks(text), kTextUnits);
    return text;
}

QCoro::Task<bool> AnswerReport::post(OruAPI::ReportRequest body)
{
    try {
        // The closure owns the body, so the worker reads nothing that belongs to the interface
        // thread while it reads and encodes.
        auto build = [body = std::move(body)] {
            UrlRequest request = OruAPI::request(QStringLiteral("/v1/report"), "POST");
            request.body = Json::write(body.toJson());
            return request;
        };
        QCoro::Task<UrlRequest> building = onWorker(std::move(build));
        UrlRequest request = co_await std::move(building);
        const UrlResponse reply = co_await UrlSession::shared().data(std::move(request));
        // Exactly 200 counts as accepted; any other status, even another 2xx such as 204, is
        // logged and gives false.
        if (reply.status == 200)
            co_return true;
        qCInfo(feedbackLog()) << "report refused with status" << reply.status << "- it counts as not sent";
    } catch (const std::exception &error) {
        qCInfo(feedbackLog()) << "report not delivered:" << error.what() << "- it counts as not sent";
    } catch (...) {
        qCInfo(feedbackLog()) << "report not delivered: an unknown failure - it counts as not sent";
    }
    co_return false;
}

// ---------------------------------------------------------------- the session's entry points

QCoro::Task<bool> ChatSession::rate(std::shared_ptr<Message> answer, QString rating)
{
    // The session is passed on as a QPointer because it may be destroyed while the post is under
    // way; the flow tests it again before it writes.
    co_return co_await AnswerFeedback::rate(QPointer<ChatSession>(this), std::move(answer), std::move(rating));
}

QCoro::Task<bool> ChatSession::report(std::shared_ptr<Message> answer, int reason, QString note)
{
    co_return co_await AnswerFeedback::report(QPointer<ChatSession>(this), std::move(answer), reason, std::move(note));
}

std::optional<QString> ChatSession::reportPictureURL(const QByteArray &picture)
{
    return AnswerFeedback::reportPictureURL(picture);
}

// ---------------------------------------------------------------- AnswerFeedback

AnswerFeedback::AnswerFeedback(QPointer<ChatSession> session, std::shared_ptr<Message> answer)
    : m_session(std::move(session)), m_answer(std::move(answer))
{
}

// The null test must come first, since the pointer clears itself when the session is destroyed.
// Both flows ask this after their await and before they write to the answer.
bool AnswerFeedback::answerStillThere() const
{
    return m_session && !m_session->disposed() && stillStored(*m_answer);
}

QCoro::Task<bool> AnswerFeedback::rate(QPointer<ChatSession> session, std::shared_ptr<Message> answer, QString rating)
{
    assertMainThread("ChatSession::rate");
    if (!session || session->disposed() || !answer)
        co_return false;
    // An answer without a server id cannot be named to the service, so the call ends before
    // anything is stored and the old rating stays.
    const std::optional<QString> serverId = answer->serverId();
    if (!serverId)
        co_return false;

    const AnswerFeedback feedback(session, answer);
    // Read before the new rating overwrites it. It may hold nothing, in which case a failed post
    // leaves the answer unrated again.
    const std::optional<QString> previous = answer->rating();
    answer->setRating(rating);
    session->saveChanges();

    try {
        co_await OruAPI::sendFeedback(*serverId, rating);
        co_return true;
    } catch (const std::exception &error) {
        qCInfo(feedbackLog()) << "rating not delivered:" << error.what() << "- the previous rating comes back";
    } catch (...) {
        qCInfo(feedbackLog()) << "rating not delivered: an unknown failure - the previous rating comes back";
    }
    // Take the rating back (the person's view goes back with it).
    if (feedback.answerStillThere()) {
        answer->setRating(previous);
        feedback.m_session->saveChanges();
    }
    co_return false;
}

std::optional<QString> AnswerFeedback::reportPictureURL(const QByteArray &picture)
{
    const QString prefix = QStringLiteral("data:") + imageMIMEType(picture) + QStringLiteral(";base64,");
    // Base64 is ASCII, so its length is its UTF-8 length; measure before building.
    const qsizetype encoded = ((picture.size() + 2) / 3) * 4;
    // Four characters stand for every three bytes, rounded up: 10 bytes give 16. With the 23 byte
    // prefix of a JPEG, 4,499,982 bytes come to 5,999,999 and fit, while one byte more comes to
    // 6,000,003 and gives nothing.
    if (qsizetype(prefix.toUtf8().size()) + encoded > kReportPictureBytes)
        return std::nullopt;
    return prefix + QString::fromLatin1(picture.toBase64());
}

QCoro::Task<bool> AnswerFeedback::report(QPointer<ChatSession> session, std::shared_ptr<Message> answer, int reason,
                                         QString note)
{
    assertMainThread("ChatSession::report");
    if (!session || session->disposed() || !answer || answer->reported())
        co_return false;
    const QUuid answerId = answer->id();
    // The reported mark covers a report already accepted, this set one still on its way. Nothing
    // suspends between this test and beginReport below, so a second call on the main thread cannot
    // slip in between.
    if (reportsSending().contains(answerId) || !answer->isReportable())
        co_return false;

    const AnswerFeedback feedback(session, answer);
    const OruAPI::ReportRequest record = feedback.reportRecord(reason, note);
    // Text and pictures are copied out before the first suspension, so a later change to the
    // answer or its deletion does not alter what is sent.
    const QString text = AnswerReport::text(ChatSession::displayText(*answer));
    const QList<QByteArray> pictures = answer->imagePayloads();
    const std::optional<QByteArray> picture = pictures.isEmpty() ? std::nullopt : std::optional(pictures.first());

    beginReport(answerId);
    // sendReport turns its failures into false instead of throwing, so control comes back here
    // after a failed post too and the in-flight mark is lifted.
    const bool accepted = co_await sendReport(record, text, picture);
    // When the answer went away during the post, nothing is written, yet the caller still learns
    // that the service accepted the report.
    if (accepted && feedback.answerStillThere()) {
        answer->setReported(true);
        feedback.m_session->saveChanges();
    }
    endReport(answerId);
    co_return accepted;
}

OruAPI::ReportRequest AnswerFeedback::reportRecord(int reason, const QString &note) const
{
    OruAPI::ReportRequest record;
    // The server id is preferred; without one the client turn id goes into key instead, so a
    // record never carries both.
    record.messageId = m_answer->serverId();
    if (!record.messageId)
        record.key = m_answer->clientTurnId();
    record.reason = AnswerReport::reasonWord(reason);
    record.note = AnswerReport::note(note);
    return record;
}

QCoro::Task<bool> AnswerFeedback::sendReport(OruAPI::ReportRequest record, QString text,
                                             std::optional<QByteArray> picture)
{
    try {
        // The picture's data URL is made off the interface thread.
        std::optional<QString> image;
        if (picture) {
            // The closure captures its own copy of the bytes, so the worker does not reach into
            // this coroutine's parameters.
            const QByteArray bytes = *picture;
            auto makeURL = [bytes] { return reportPictureURL(bytes); };
            // A picture that is too large leaves image empty and the report goes out with the text
            // alone. An exception from the worker ends the whole report with false.
            image = co_await onWorker(makeURL);
        }
        OruAPI::ReportRequest::Content content;
        if (!text.isEmpty())
            content.text = text;
        if (image && qsizetype(image->toUtf8().size()) <= kReportPictureBytes)
            content.image = image;
        // With neither text nor picture the content field stays unset, so the record goes out with
        // just its reason, note and id.
        if (!content.isEmpty())
            record.content = content;

        QCoro::Task<bool> posting = AnswerReport::post(std::move(record));
        co_return co_await std::move(posting);
    } catch (const std::exception &error) {
        qCInfo(feedbackLog()) << "report not delivered:" << error.what() << "- the answer stays unreported";
    } catch (...) {
        qCInfo(feedbackLog()) << "report not delivered: an unknown failure - the answer stays unreported";
    }
    co_return false;
}
