#pragma once
// What the person tells the service about an answer: a thumbs rating and an
// abuse report.
//
// What a caller may rely on: a rating is stored at once and posted as
// feedback; when the post fails the previous rating comes back. A report
// carries the answer's text without memory blocks (at most 8,000 units), the
// trimmed note (at most 500 units) and the first picture as a data URL when it
// fits in 6,000,000 bytes; the answer is marked reported only when the service
// accepts it, and a second report of the same answer while one is being sent
// is refused. Pictures are encoded and requests built off the interface
// thread. Neither call throws; both give whether the service took it.
// Main thread.
#include "oru/Chat/ChatSession.h"
#include "oru/Client/OruAPI.h"

#include <QCoroTask>
#include <QPointer>

#include <memory>
#include <optional>

// What every reported text shares, whether it is an answer in the person's
// chat or an errand's result: the same limits, the same cleaning and one way
// to the service. Main thread for the calls that read the notes store's
// block format; `post` may be awaited from the interface thread.
namespace AnswerReport {
inline constexpr qsizetype kTextUnits = 8000;
inline constexpr qsizetype kNoteUnits = 500;

// The raw reason ("sexual", "minors", "hateful", "dangerous", "other"); any
// number outside the list is "other".
QString reasonWord(int reason);
// The person's note trimmed at both ends and cut to 500 units on a whole
// character; none when nothing is left.
std::optional<QString> note(const QString &note);
// The text as reported: cut to 8,000 units, without memory blocks, cut again.
QString text(const QString &answer);
// Builds the request and encodes the body off the interface thread (the
// keychain read may block), posts it and gives true only for status 200.
// Never throws; every failure is logged and gives false.
QCoro::Task<bool> post(OruAPI::ReportRequest body);
} // namespace AnswerReport

class AnswerFeedback
{
public:
    static QCoro::Task<bool> rate(QPointer<ChatSession> session, std::shared_ptr<Message> answer, QString rating);
    static QCoro::Task<bool> report(QPointer<ChatSession> session, std::shared_ptr<Message> answer, int reason,
                                    QString note);
    // The data URL of a picture, or nothing when it would not fit in a report.
    static std::optional<QString> reportPictureURL(const QByteArray &picture);

private:
    AnswerFeedback(QPointer<ChatSession> session, std::shared_ptr<Message> answer);

    // Whether the session and the answer are still there to write to.
    bool answerStillThere() const;
    // The report as far as it is known before anything is encoded.
    OruAPI::ReportRequest reportRecord(int reason, const QString &note) const;
    // Encodes the picture, posts the report; true when the service accepted it.
    static QCoro::Task<bool> sendReport(OruAPI::ReportRequest record, QString text, std::optional<QByteArray> picture);

    QPointer<ChatSession> m_session;
    std::shared_ptr<Message> m_answer;
};
