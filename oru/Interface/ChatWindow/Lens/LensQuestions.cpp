// The lens session's questions: asking about the shot, sending a waiting
// question again, merging duplicates and failing what can no longer go, each
// with the note that tells the person why.
#include "oru/Interface/ChatWindow/Lens/LensSession.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Platform/ModelStore.h"

#include <QHash>

namespace {

bool isQuestion(const Message &message)
{
    return message.role() == QLatin1String(Message::kRoleUser);
}

// A status that does not parse counts as "done".
MessageStatus statusOf(const Message &message)
{
    return message.status().value_or(MessageStatus::Done);
}

// The null test comes first, so a question asked for the first time, with nothing to replace, can
// be passed straight in.
bool isStored(const std::shared_ptr<Message> &message)
{
    return message && !message->isDeleted() && !message->hasNoContext();
}

std::shared_ptr<Message> lastQuestion(const QList<std::shared_ptr<Message>> &messages)
{
    for (auto it = messages.crbegin(); it != messages.crend(); ++it)
        if (isQuestion(**it))
            return *it;
    return nullptr;
}

// How the shot travels: a first question stores it with the question; a
// follow-up sends it again and records that it borrowed the lens's picture.
ChatSession::Reask shotReask(const QByteArray &shot, bool followUp)
{
    // The picture always rides with the request. Only a first question also persists it, which
    // lets firstStoredPicture() find the shot again later; a follow-up carries the marker instead,
    // and isPendingQuestion() relies on that marker.
    ChatSession::Reask reask;
    reask.riding = {shot};
    if (followUp)
        reask.borrowedPicture = LensSession::pictureMarker();
    else
        reask.persisted = {shot};
    reask.interpreted = false;
    return reask;
}

} // namespace

// Questions created at or before this moment are too old to send. The pending, interrupted and
// stale tests share this boundary, so a question exactly at the cutoff counts as stale and as
// neither of the others.
QDateTime LensSession::questionCutoff()
{
    return ChatSession::now().addSecs(-kQuestionLifetimeSeconds);
}

QSet<QUuid> LensSession::chatMessageIds()
{
    QSet<QUuid> ids;
    for (const auto &message : m_chat->messages())
        ids.insert(message->id());
    return ids;
}

// Compares ids rather than the number of messages, so a send that drops one message and adds
// another still counts as new.
bool LensSession::hasNewMessage(const QSet<QUuid> &before)
{
    for (const auto &message : m_chat->messages())
        if (!before.contains(message->id()))
            return true;
    return false;
}

// ---------------------------------------------------------------- asking

bool LensSession::ask(const QString &text, const std::optional<QString> &clientTurnId,
                      const std::shared_ptr<Message> &replaced)
{
    if (m_retired || !m_frame)
        return false;
    // This may replace m_chat, so it has to run before anything is asked of the chat.
    const bool reattached = ensureConversation();
    if (m_chat->isStreaming()) {
        noteWaitingForNetwork();
        return false;
    }
    QString question = text.trimmed();
    // Emptying also replaces the chat and removes its messages, so the search for an earlier
    // picture and the id snapshot below must come after it.
    const bool emptied = resetIfExpired();

    // The question being sent again does not count as an earlier one (a null
    // id matches no stored message).
    const QUuid replacedId = isStored(replaced) ? replaced->id() : QUuid();
    bool followUpPossible = false;
    for (const auto &message : m_chat->messages()) {
        if (isQuestion(*message) && !message->imagePayloads().isEmpty() && message->id() != replacedId) {
            followUpPossible = true;
            break;
        }
    }
    const QSet<QUuid> before = chatMessageIds();
    if (question.isEmpty())
        question = QString::fromUtf16(kEmptyQuestionText);

    ChatSession::SendRequest request;
    request.text = question;
    // A follow-up needs an earlier question that still holds a picture. After re-attaching or
    // emptying, the shot is stored again with this question.
    request.reask = shotReask(*m_frame, followUpPossible && !reattached && !emptied);
    request.clientTurnId = clientTurnId;
    request.replacedQuestion = replaced;
    m_chat->send(request);

    if (!hasNewMessage(before))
        return false; // refused, or only existing messages changed
    m_conversation->markActive(&ChatSession::now);
    return true;
}

// ---------------------------------------------------------------- waiting questions

bool LensSession::isPendingQuestion(const Message &message, const QDateTime &cutoff)
{
    // A queued question qualifies with a turn id or when it was never sent. A failed one qualifies
    // only with both a turn id and the lens's picture marker, so questions failed by
    // failInterruptedQuestions(), which have no turn id, are not picked up again.
    if (!isQuestion(message) || message.createdAt() <= cutoff)
        return false;
    const auto status = message.status();
    if (status == MessageStatus::Queued)
        return message.clientTurnId().has_value() || message.neverSent();
    if (status == MessageStatus::Error)
        return message.clientTurnId().has_value() && message.carriedPicture() == pictureMarker();
    return false;
}

bool LensSession::isInterruptedQuestion(const Message &message, const QDateTime &cutoff, bool isLast)
{
    // Covers only questions without a turn id. The queued case is the exact opposite of the one in
    // isPendingQuestion(), so no question is both pending and interrupted.
    if (message.createdAt() <= cutoff || !isQuestion(message) || message.clientTurnId())
        return false;
    const MessageStatus status = statusOf(message);
    if (status == MessageStatus::Done)
        return isLast; // nothing answered it
    return status == MessageStatus::Queued && !message.neverSent();
}

bool LensSession::isStaleQuestion(const Message &message, const QDateTime &cutoff)
{
    return message.createdAt() <= cutoff;
}

// Sends at most one waiting question per call, the first pending one in the chat's order, and
// returns true only if it went out as a new message.
bool LensSession::resumePending()
{
    if (m_retired)
        return false;
    ensureConversation();
    if (m_chat->isStreaming())
        return false;
    // Merging comes before the shot is checked because it can restore the shot from a stored
    // question. It also keeps two copies of one turn from both being sent.
    mergeDuplicateQuestions();
    if (!m_frame)
        return false;
    failInterruptedQuestions();

    const QDateTime cutoff = questionCutoff();
    const auto messages = m_chat->messages();
    std::shared_ptr<Message> pending;
    for (const auto &message : messages) {
        if (isPendingQuestion(*message, cutoff)) {
            pending = message;
            break;
        }
    }
    if (!pending)
        return false;

    // These are read before ask(), which hands the question to the chat as the one to replace; its
    // date and place in the list are needed afterwards.
    const QString content = pending->content();
    const std::optional<QString> turnId = pending->clientTurnId();
    const QDateTime askedAt = pending->createdAt();
    const bool wasLatest = lastQuestion(messages) == pending;
    const QSet<QUuid> before = chatMessageIds();

    const bool sent = ask(content, turnId, pending);
    if (sent && !wasLatest) {
        // The question goes out again as a new message; it keeps its place
        // among the questions asked after it.
        const auto now = m_chat->messages();
        // Searches from the end for the question that was not there before. With questions from
        // 10:00 and 10:05, resending the first at 10:10 gives the new message the date 10:00, so
        // it still stands before the second.
        for (auto it = now.crbegin(); it != now.crend(); ++it) {
            if (isQuestion(**it) && !before.contains((*it)->id())) {
                m_chat->redateQuestion(*it, askedAt);
                break;
            }
        }
    }
    return sent;
}

bool LensSession::failInterruptedQuestions()
{
    const QDateTime cutoff = questionCutoff();
    const auto messages = m_chat->messages();
    QList<std::shared_ptr<Message>> interrupted;
    // Being last matters for a question marked done: with any message after it, it is not treated
    // as unanswered.
    for (qsizetype i = 0; i < messages.size(); ++i)
        if (isInterruptedQuestion(*messages[i], cutoff, i == messages.size() - 1))
            interrupted.append(messages[i]);
    if (interrupted.isEmpty())
        return false;
    failQuestions(interrupted, QString::fromUtf16(kInterruptedNote));
    return true;
}

void LensSession::failQuestions(const QList<std::shared_ptr<Message>> &questions, const QString &note)
{
    // The statuses are set and saved before the note is added, so the note follows questions
    // already marked as failed.
    for (const auto &question : questions)
        question->setStatus(MessageStatus::Error);
    m_chat->saveChanges();
    appendNote(note); // one note for all of them
}

// Keeps one question per turn id. With copies dated 10:00, 10:02 and 10:01 in that order, the
// second replaces the first as keeper and the third is dropped, leaving 10:02.
bool LensSession::mergeDuplicateQuestions()
{
    QHash<QString, std::shared_ptr<Message>> byTurn;
    QList<std::shared_ptr<Message>> dropped;
    for (const auto &message : m_chat->messages()) {
        const auto turnId = message->clientTurnId();
        if (!isQuestion(*message) || !turnId)
            continue;
        const auto entered = byTurn.constFind(*turnId);
        if (entered == byTurn.constEnd()) {
            byTurn.insert(*turnId, message);
            continue;
        }
        // The newer question stays; on equal dates the one seen first.
        std::shared_ptr<Message> keeper = entered.value();
        std::shared_ptr<Message> other = message;
        if (other->createdAt() > keeper->createdAt())
            std::swap(keeper, other);
        // A picture held only by the dropped copy moves to the keeper, otherwise removing the copy
        // would lose the shot.
        const QList<QByteArray> otherPictures = other->imagePayloads();
        if (keeper->imagePayloads().isEmpty() && !otherPictures.isEmpty())
            keeper->setImages({otherPictures.first()});
        // The map must hold the current keeper, since a third copy is compared with it.
        byTurn.insert(*turnId, keeper);
        dropped.append(other);
    }
    if (dropped.isEmpty())
        return false;
    // Removal waits until the loop over the messages has ended.
    for (const auto &message : dropped)
        m_context->remove(message);
    saveContext("the merged lens questions");
    m_chat->saveChanges();
    // When no stored question has a picture, the shot already held stays.
    if (auto stored = firstStoredPicture())
        setFrame(stored);
    return true;
}

bool LensSession::failStaleQuestions()
{
    if (m_retired || m_chat->isStreaming())
        return false;
    // Compares the raw text, so a status that does not parse is not taken for a queued one.
    const QString queuedRaw = toRaw(MessageStatus::Queued);
    QList<std::shared_ptr<Message>> queued;
    for (const auto &message : m_chat->messages())
        if (isQuestion(*message) && message->statusRaw() == queuedRaw)
            queued.append(message);
    if (queued.isEmpty())
        return false;

    const QDateTime cutoff = questionCutoff();
    QList<std::shared_ptr<Message>> failing;
    QString note;
    if (m_frame) {
        // With the shot at hand, younger queued questions are left alone for resumePending() to
        // send.
        for (const auto &message : queued)
            if (isStaleQuestion(*message, cutoff))
                failing.append(message);
        note = QString::fromUtf16(kStaleNote);
    } else {
        // Without the shot none of them can be sent.
        failing = queued;
        note = QString::fromUtf16(kLostShotNote);
    }
    if (failing.isEmpty())
        return false;
    failQuestions(failing, note);
    return true;
}

void LensSession::noteWaitingForNetwork()
{
    // Any other kind of streaming gets no note.
    if (!m_chat->isOnlyReconnecting())
        return;
    const QString note = QString::fromUtf16(kWaitingNote);
    const auto messages = m_chat->messages();
    // Asking repeatedly while offline would otherwise stack up identical notes; only the last
    // message is compared.
    if (!messages.isEmpty() && messages.last()->content() == note)
        return;
    appendNote(note);
}

// Being listed among the live sessions is not enough: the result is true only while this chat is
// also streaming.
bool LensSession::chatIsRegistered()
{
    const auto live = ChatSession::liveSessions(m_conversation ? m_conversation->id() : Conversation::lensID());
    if (!live.contains(m_chat.get()))
        return false;
    return m_chat->isStreaming();
}
