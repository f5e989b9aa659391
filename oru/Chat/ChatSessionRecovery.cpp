// Stopping every turn of a session, settling the answers that were streaming,
// and the dropped-stream check (DroppedStreamCheck) that picks up what was
// left in flight.
#include "oru/Chat/ChatSession.h"

#include "oru/Chat/ChatSessionInternal.h"
#include "oru/Chat/ChatSessionLog.h"
#include "oru/Chat/ChatSessionSeams.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Client/OruAPI.h"

using ChatSessionRead::statusOf;
using ChatSessionRead::isLive;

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

// The dropped-stream check: what a session finds left in flight when it
// opens, or when the connection comes back.
//
// What a caller may rely on: errand turns go back to the errand route once;
// an answer whose connection dropped (and is younger than 48 hours) loses its
// dropped-connection note and streams again; an answer that never reached the
// service is put back in line, or says it was interrupted; a streaming answer
// that no task reads any more is re-attached at its cursor. An answer some
// task still reads is left alone. Main thread; does nothing once disposed.
class DroppedStreamCheck
{
public:
    explicit DroppedStreamCheck(ChatSession &session) : m_session(session), m_now(ChatSession::now()) {}

    void run()
    {
        if (m_session.m_disposed)
            return;
        // Read from the store, not the session's last list: a check run again
        // (the connection came back) must see what was added since.
        m_session.m_cachedMessages.reset();
        const auto all = m_session.messages();
        returnErrandTurns(all);
        if (m_session.m_disposed)
            return;
        resumeDroppedAnswers(all);
        requeueUnsentAnswers(all);
        // What the steps above changed is read afresh; when none of them
        // acted, the list is the one just read (reading a long conversation
        // twice held the opening of its view).
        if (m_acted || m_changed)
            m_session.m_cachedMessages.reset();
        pickUpOrphanedStreams(m_session.messages());
        if (m_changed)
            m_session.saveChanges();
    }

private:
    void returnErrandTurns(const QList<std::shared_ptr<Message>> &all)
    {
        if (std::any_of(all.begin(), all.end(), [](const auto &m) { return m && m->taskId().has_value(); })) {
            SessionSeams::sendErrandTurn(m_session);
            m_acted = true;
        }
    }

    // The dropped-connection note comes out and the answer streams again.
    void resumeDroppedAnswers(const QList<std::shared_ptr<Message>> &all)
    {
        const QString droppedWhole = QString::fromUtf16(ChatSession::kDroppedBeforeArrivedText);
        const QString droppedTail = QString::fromUtf16(ChatSession::kDroppedHereSuffix);
        for (const auto &message : all) {
            if (!isLive(message) || !ChatSession::isResumableDrop(*message, m_now))
                continue;
            const QString content = message->content();
            if (content.startsWith(droppedWhole))
                message->setContent(QString());
            else if (content.endsWith(droppedTail))
                message->setContent(content.left(content.size() - droppedTail.size()));
            message->setStatus(MessageStatus::Streaming);
            m_changed = true;
        }
    }

    // Answers that failed before they reached the service.
    void requeueUnsentAnswers(const QList<std::shared_ptr<Message>> &all)
    {
        for (const auto &message : all) {
            if (!isLive(message) || !ChatSession::isUnsentTurn(*message, m_now))
                continue;
            if (ChatSession::answerTasks().contains(message->id()))
                continue;
            m_acted = true;
            if (m_session.requeueUnsentTurn(message))
                m_changed = true;
        }
    }

    // Streaming answers whose task is gone are read again from the cursor,
    // or put back in line when they never reached the service.
    void pickUpOrphanedStreams(const QList<std::shared_ptr<Message>> &all)
    {
        for (const auto &message : all) {
            if (!isLive(message) || statusOf(*message) != MessageStatus::Streaming)
                continue;
            if (ChatSession::answerTasks().contains(message->id()))
                continue;
            if (message->agentTurn())
                SessionSeams::settleErrandTurn(message, m_session);
            else if (message->serverId())
                reattach(message);
            else if (m_session.requeueUnsentTurn(message))
                m_changed = true;
        }
    }

    void reattach(const std::shared_ptr<Message> &message)
    {
        const QUuid key = QUuid::createUuid();
        const QUuid answerId = message->id();
        auto task = std::make_shared<ChatTurnTask>();
        m_session.setStreamTask(key, task);
        ChatSession::answerTasks().insert(answerId, task);
        QPointer<ChatSession> session(&m_session);
        postToMain([session, message, key, answerId, task] {
            ChatSession::reattachAnswer(session, message, key, answerId, task);
        });
    }

    ChatSession &m_session;
    const QDateTime m_now;
    bool m_changed = false;
    // A step handed messages elsewhere (errand turns, a requeue), which may change the list.
    bool m_acted = false;
};

void ChatSession::recheckDroppedStreams()
{
    DroppedStreamCheck(*this).run();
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
