// How a streaming answer is left when its stream ends without a finish.
#include "oru/Chat/ChatSessionSettle.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Chat/ChatSessionSeams.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Client/OruBalance.h"

namespace AnswerSettle {

bool isLive(const std::shared_ptr<Message> &message)
{
    // The null test must come first, since the other two dereference the message. Callers rely on
    // the context test before they use modelContext().
    return message && !message->isDeleted() && !message->hasNoContext();
}

bool stillStreaming(const std::shared_ptr<Message> &message)
{
    // A message without a status counts as Done, so it is not settled as a stream.
    return isLive(message) && message->status().value_or(MessageStatus::Done) == MessageStatus::Streaming;
}

void saveContext(const std::shared_ptr<Message> &answer)
{
    if (isLive(answer))
        answer->modelContext()->trySave();
}

// A null session means only the answer's own context can be saved, and then only while the answer
// is live.
void saveThrough(ChatSession *session, const std::shared_ptr<Message> &answer)
{
    if (session)
        session->saveChanges();
    else
        saveContext(answer);
}

void stopped(ChatSession *session, const std::shared_ptr<Message> &answer)
{
    if (session) {
        // settleStopped makes its own live and streaming checks and takes the same steps as below,
        // so a change to one belongs in the other.
        session->settleStopped(answer);
        return;
    }
    if (!stillStreaming(answer))
        return;
    answer->setResearchStatus(QString());
    answer->clearEarlyTake();
    // Fetched before the removal below, so the save need not ask a removed answer for its context.
    ModelContext *context = answer->modelContext();
    if (!answer->content().isEmpty()) {
        answer->setStatus(MessageStatus::Done);
        SessionSeams::settleUnfinishedMemoryPlan(*answer);
        SessionSeams::indexFinishedMessage(answer);
    } else {
        context->remove(answer.get());
    }
    context->trySave();
}

void expired(ChatSession *session, const std::shared_ptr<Message> &answer)
{
    if (!isLive(answer))
        return;
    // Partial text is kept by way of stopped, which leaves an answer that is no longer streaming
    // untouched.
    if (!answer->content().isEmpty()) {
        stopped(session, answer);
        return;
    }
    answer->setContent(QString::fromUtf16(ChatSession::kExpiredText));
    answer->setStatus(MessageStatus::Error);
    SessionSeams::settleUnfinishedMemoryPlan(*answer);
    answer->setResearchStatus(QString());
    answer->clearEarlyTake();
    saveThrough(session, answer);
}

// Unlike stopped, this tests only that the answer is live, not that it still streams.
void failed(ChatSession *session, const std::shared_ptr<Message> &answer, const OruAPI::StreamStop &stop,
            const std::optional<OruAPI::Settlement> &settlement)
{
    if (!isLive(answer))
        return;
    if (settlement) {
        answer->setCostMicro(settlement->costMicro);
        if (settlement->balanceMicro)
            OruBalance::shared().apply(settlement->lowBalance, ChatSession::now());
    }
    answer->setResearchStatus(QString());
    answer->clearEarlyTake();
    const QString text = ChatSession::failureText(stop);
    // With "Half an ans" received, that text stays, the failure text becomes the stop note and the
    // answer is indexed as Done. With nothing received, the failure text becomes the content, the
    // status is Error and nothing is indexed.
    if (!answer->content().isEmpty()) {
        answer->setStatus(MessageStatus::Done);
        answer->setStopNote(text);
        SessionSeams::settleUnfinishedMemoryPlan(*answer);
        SessionSeams::indexFinishedMessage(answer);
    } else {
        answer->setStatus(MessageStatus::Error);
        answer->setContent(text);
        SessionSeams::settleUnfinishedMemoryPlan(*answer);
    }
    saveThrough(session, answer);
}

} // namespace AnswerSettle
