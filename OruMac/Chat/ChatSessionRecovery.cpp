// Stopping every turn of a session, settling the answers that were streaming,
// and the dropped-stream check that picks up what was left in flight.
#include "OruMac/Chat/ChatSession.h"

#include "OruMac/Chat/ChatSessionInternal.h"
#include "OruMac/Chat/ChatSessionLog.h"
#include "OruMac/Chat/ChatSessionSeams.h"
#include "OruMac/Chat/MessageStatus.h"
#include "OruMac/Client/OruAPI.h"

namespace {

MessageStatus statusOf(const Message &message)
{
    return message.status().value_or(MessageStatus::Done);
}

bool isLive(const std::shared_ptr<Message> &message)
{
    return message && !message->isDeleted() && !message->hasNoContext();
}

} // namespace

void ChatSession::stopAnswering()
{
    setAwaitingStart(false);
    cancelStreamTasks();
    const auto all = messages();
    for (const auto &message : all) {
        if (!message || statusOf(*message) != MessageStatus::Streaming)
            continue;
        // Also the streaming answers another session of this conversation started.
        if (const auto task = answerTasks().value(message->id()))
            task->cancel();
        settleStopped(message);
    }
}

void ChatSession::settleStopped(const std::shared_ptr<Message> &answer)
{
    if (!isLive(answer))
        return;
    if (statusOf(*answer) != MessageStatus::Streaming)
        return;
    answer->setResearchStatus(QString());
    answer->clearEarlyTake();
    if (!answer->content().isEmpty()) {
        answer->setStatus(MessageStatus::Done);
        SessionSeams::settleUnfinishedMemoryPlan(*answer);
        SessionSeams::indexFinishedMessage(answer);
    } else {
        answer->modelContext()->remove(answer.get());
    }
    saveChanges();
}

void ChatSession::recheckDroppedStreams()
{
    if (m_disposed)
        return;
    bool changed = false;
    const QDateTime now = ChatSession::now();

    auto all = messages();

    // Errand turns go back to the errand route, once.
    if (std::any_of(all.begin(), all.end(), [](const auto &m) { return m && m->taskId().has_value(); }))
        SessionSeams::sendErrandTurn(*this);
    if (m_disposed)
        return;

    // Dropped answers: take the dropped-connection note out and stream again.
    const QString droppedWhole = QString::fromUtf16(kDroppedBeforeArrivedText);
    const QString droppedTail = QString::fromUtf16(kDroppedHereSuffix);
    for (const auto &message : all) {
        if (!isLive(message) || !isResumableDrop(*message, now))
            continue;
        const QString content = message->content();
        if (content.startsWith(droppedWhole))
            message->setContent(QString());
        else if (content.endsWith(droppedTail))
            message->setContent(content.left(content.size() - droppedTail.size()));
        message->setStatus(MessageStatus::Streaming);
        changed = true;
    }

    // Answers that never reached the service.
    for (const auto &message : all) {
        if (!isLive(message) || !isUnsentTurn(*message, now))
            continue;
        if (answerTasks().contains(message->id()))
            continue;
        if (requeueUnsentTurn(message))
            changed = true;
    }

    // Streaming answers whose task is gone are read again from the cursor,
    // or put back in line when they never reached the service.
    m_cachedMessages.reset();
    all = messages();
    for (const auto &message : all) {
        if (!isLive(message) || statusOf(*message) != MessageStatus::Streaming)
            continue;
        if (answerTasks().contains(message->id()))
            continue;
        if (message->agentTurn()) {
            SessionSeams::settleErrandTurn(message, *this);
        } else if (message->serverId()) {
            const QUuid key = QUuid::createUuid();
            const QUuid answerId = message->id();
            auto task = std::make_shared<ChatTurnTask>();
            setStreamTask(key, task);
            answerTasks().insert(answerId, task);
            QPointer<ChatSession> self(this);
            postToMain([self, message, key, answerId, task] {
                ChatSession::reattachAnswer(self, message, key, answerId, task);
            });
        } else if (requeueUnsentTurn(message)) {
            changed = true;
        }
    }

    if (changed)
        saveChanges();
}

QCoro::Task<void> ChatSession::sendRetryFeedback(QString serverMessageId)
{
    try {
        co_await OruAPI::sendFeedback(serverMessageId, QStringLiteral("retry"));
    } catch (...) {
        // Nothing is retried and nothing is shown.
        qCInfo(ChatSessionLog::category()) << "the retry rating was not delivered:" << ChatSessionLog::describeCurrent() << "- dropped";
    }
}
