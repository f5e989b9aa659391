// Re-asking: regenerate and think harder (AnswerReask), the inheritance a re-asked question
// carries, the carried-document turns, deleting an old turn, and the look-ups
// of earlier turns that other paths of the session use.
#include "oru/Chat/ChatSessionReask.h"

#include "oru/Chat/ChatSessionInternal.h"
#include "oru/Chat/ChatSessionSeams.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Client/AIDataConsent.h"
#include "oru/Platform/UserDefaults.h"

using ChatSessionRead::statusOf;
using ChatSessionRead::consentAllowed;

namespace {

// The limit itself is already too old. A creation time ahead of now gives a negative age and
// counts as young.
bool youngerThanLimit(const Message &message, const QDateTime &now)
{
    return message.createdAt().secsTo(now) < ChatSession::kAnswerAgeLimitSeconds;
}

} // namespace

void ChatSession::regenerate(const std::shared_ptr<Message> &answer)
{
    AnswerReask::regenerate(*this, answer, false);
}

void ChatSession::regenerateThinkingHarder(const std::shared_ptr<Message> &answer)
{
    AnswerReask::regenerate(*this, answer, true);
}

void ChatSession::reask(const std::shared_ptr<Message> &question, const std::shared_ptr<Message> &answer,
                        bool thinkHarder)
{
    AnswerReask::reask(*this, question, answer, thinkHarder);
}

// ---------------------------------------------------------------- AnswerReask

AnswerReask::AnswerReask(ChatSession &session, std::shared_ptr<Message> question, std::shared_ptr<Message> answer,
                         bool thinkHarder)
    : m_session(session), m_question(std::move(question)), m_answer(std::move(answer)), m_thinkHarder(thinkHarder)
{
}

// A disposed or streaming session ignores the request silently, while missing consent is reported
// through the callback so that it can be asked for. The question is not passed in but looked up as
// the nearest user message before the answer.
void AnswerReask::regenerate(ChatSession &session, const std::shared_ptr<Message> &answer, bool thinkHarder)
{
    if (session.disposed() || session.isStreaming())
        return;
    if (!consentAllowed()) {
        session.onAIDataConsentRequired();
        return;
    }
    if (!answer || answer->role() != QLatin1String(Message::kRoleAssistant))
        return;
    const auto all = session.messages();
    const auto index = ChatSession::indexOfQuestionBefore(all, *answer);
    if (!index)
        return;
    reask(session, all.at(*index), answer, thinkHarder);
}

// Does not test consent or running streams; regenerate does that for its own path, and a caller
// coming here directly has to have settled both.
void AnswerReask::reask(ChatSession &session, const std::shared_ptr<Message> &question,
                        const std::shared_ptr<Message> &answer, bool thinkHarder)
{
    if (session.disposed() || !question || !answer)
        return;
    AnswerReask(session, question, answer, thinkHarder).run();
}

void AnswerReask::run()
{
    // Everything the new turn needs is copied into the request before the old turn is touched.
    // When the request cannot be built, the old question and answer stay as they were.
    auto request = againRequest();
    if (!request)
        return;
    // Has to precede deleteTurn, as it reads the server id from the answer.
    tellServiceOfRetry();
    // Gives the document its turn back before send, so that asking again does not use up two turns
    // for one question.
    m_session.releaseCarriedDocumentTurn(*m_question);
    m_session.deleteTurn(m_question, m_answer);
    m_session.send(*request);
}

std::optional<ChatSession::SendRequest> AnswerReask::againRequest()
{
    // Checked first, so a lost picture is reported to the person instead of the question going out
    // without it.
    if (m_session.carriedPictureIsLost(*m_question)) {
        m_session.onCarriedPictureLost();
        return std::nullopt;
    }
    // Nothing here means that the document or the borrowed picture is no longer at hand; the
    // re-ask stops with the old turn intact.
    const auto inherited = m_session.makeReask(*m_question);
    if (!inherited)
        return std::nullopt;
    ChatSession::SendRequest request;
    request.text = m_question->content();
    if (const auto document = m_session.carriedDocumentFor(*m_question)) {
        request.documentName = document->name;
        request.documentText = document->text;
    }
    // Deep research follows the old answer, whereas thinking harder comes from the button that was
    // pressed.
    request.deepResearch = m_answer->deepResearch();
    request.thinkHarder = m_thinkHarder;
    request.allowLinkedContext = true;
    request.allowCarry = true;
    request.reask = inherited;
    return request;
}

void AnswerReask::tellServiceOfRetry() const
{
    if (const auto serverId = m_answer->serverId()) {
        // The closure holds a copy of the id and not the message, because it runs later from the
        // main queue, when the answer has already been deleted.
        auto feedback = [id = *serverId] { ChatSession::sendRetryFeedback(id); };
        postToMain(feedback);
    }
}

// ---------------------------------------------------------------- what a re-asked question inherits

std::optional<ChatSession::Reask> ChatSession::makeReask(const Message &question)
{
    const auto docName = question.docName();
    if (docName && !docName->isEmpty()) {
        // The message keeps only the document's name, while the text lives in the session. If
        // another document or none is carried now, the person is asked to attach it again.
        if (!m_carriedDocument || m_carriedDocument->name != *docName) {
            onAttachmentRetryRequired(*docName);
            return std::nullopt;
        }
    }
    Reask reask;
    const auto own = question.imagePayloads();
    if (!own.isEmpty()) {
        // The question's own pictures both ride and are stored with the new question. A borrowed
        // one only rides and stays a reference, so it is not stored a second time.
        reask.riding = own;
        reask.persisted = own;
    } else if (const auto borrowed = question.carriedPicture()) {
        // The borrowed picture is known by id only; once the session no longer holds its data, the
        // re-ask cannot be made.
        const auto found = pictures().byID.constFind(*borrowed);
        if (found == pictures().byID.constEnd())
            return std::nullopt;
        reask.riding = found.value();
    }
    reask.borrowedPicture = question.carriedPicture();
    reask.interpreted = question.interpreted();
    return reask;
}

// Any one of three is enough: an active language pair now, the question being replaced, or the
// inherited re-ask. A question first asked in interpreter mode therefore stays in it after the
// pair is switched off.
bool ChatSession::turnIsInterpreted(bool pairActive, const Message *replacedQuestion, const std::optional<Reask> &reask)
{
    if (pairActive)
        return true;
    if (replacedQuestion && replacedQuestion->interpreted())
        return true;
    return reask && reask->interpreted;
}

void ChatSession::releaseCarriedDocumentTurn(const Message &question)
{
    // remove reports true only the first time, so a turn is returned once: with 2 turns left the
    // first call gives 3 and a second call leaves 3.
    const bool wasConsumer = m_docCarryConsumers.remove(question.id());
    if (wasConsumer && m_carriedDocument)
        m_carriedDocument->turnsLeft += 1;
}

std::optional<ChatDocument> ChatSession::carriedDocumentFor(const Message &question) const
{
    const auto docName = question.docName();
    if (!docName || docName->isEmpty() || !m_carriedDocument || m_carriedDocument->name != *docName)
        return std::nullopt;
    // Returns a copy, so the request keeps its text even if the session drops or replaces the
    // carried document.
    return ChatDocument{m_carriedDocument->name, m_carriedDocument->text};
}

void ChatSession::deleteTurn(const std::shared_ptr<Message> &question, const std::shared_ptr<Message> &answer)
{
    QSet<QUuid> ids;
    if (answer) {
        // Titles are collected while the answer can still be read; after the removal below its
        // content is out of reach.
        SessionSeams::collectWrittenTitles(*answer);
        ids.insert(answer->id());
    }
    if (question)
        ids.insert(question->id());
    SessionSeams::forgetMessages(ids);
    // Either message may be null, already deleted or without a context, and is then skipped. One
    // save afterwards covers both removals.
    for (const auto &message : {answer, question})
        if (message && !message->isDeleted() && message->modelContext())
            message->modelContext()->remove(message.get());
    saveChanges();
}

void ChatSession::deleteMessage(const std::shared_ptr<Message> &message)
{
    if (!message)
        return;
    SessionSeams::collectWrittenTitles(*message);
    SessionSeams::forgetMessages({message->id()});
    if (!message->isDeleted() && message->modelContext())
        message->modelContext()->remove(message.get());
    // Drops the cached list so that the next reading no longer shows the message. Unlike
    // deleteTurn, nothing is saved here.
    m_cachedMessages.reset();
}

// Tells a dropped stream that can be picked up again from other errors: the service must know the
// answer by id, and it must be recent enough.
bool ChatSession::isResumableDrop(const Message &message, const QDateTime &now)
{
    if (message.role() != QLatin1String(Message::kRoleAssistant))
        return false;
    if (statusOf(message) != MessageStatus::Error)
        return false;
    if (!message.serverId())
        return false;
    if (!youngerThanLimit(message, now))
        return false;
    const QString content = message.content();
    // Two shapes of drop are recognised by their wording: the notice at the start when nothing had
    // arrived, and the suffix at the end when part of the answer had. Changing either text makes
    // older stored drops unrecognisable.
    return content.startsWith(QString::fromUtf16(kDroppedBeforeArrivedText)) ||
           content.endsWith(QString::fromUtf16(kDroppedHereSuffix));
}

// The counterpart of isResumableDrop: here the server id must be missing and the client turn id
// present, so no message satisfies both.
bool ChatSession::isUnsentTurn(const Message &message, const QDateTime &now)
{
    return message.role() == QLatin1String(Message::kRoleAssistant) && statusOf(message) == MessageStatus::Error &&
           !message.agentTurn() && !message.serverId() && message.clientTurnId() && youngerThanLimit(message, now);
}

std::optional<qsizetype> ChatSession::indexOfQuestionBefore(const QList<std::shared_ptr<Message>> &messages,
                                                            const Message &message)
{
    // Searching from the end gives the nearest earlier question, provided the list is in time
    // order. With questions at 10:00 and 10:05, an answer from 10:04 gets the first and one from
    // 10:06 the second; an equal time does not count as earlier.
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const auto &m = messages.at(i);
        if (m && m->role() == QLatin1String(Message::kRoleUser) && m->createdAt() < message.createdAt())
            return i;
    }
    return std::nullopt;
}

std::optional<qsizetype> ChatSession::indexOfQuestion(const QList<std::shared_ptr<Message>> &messages,
                                                      const QString &clientTurnId)
{
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const auto &m = messages.at(i);
        // The message's turn id is optional, and an absent one equals no string, not even an empty
        // one. If several questions share the id, the last in the list wins.
        if (m && m->role() == QLatin1String(Message::kRoleUser) && m->clientTurnId() == clientTurnId)
            return i;
    }
    return std::nullopt;
}
