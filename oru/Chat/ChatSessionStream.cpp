// Streaming an answer into its message. The reading itself is done by two
// collaborators: AnswerStreamPass (one pass over an opened stream) and
// StreamRecovery (passes until the answer is settled, with the back-off
// between them); the finish is AnswerFinish. What stays here is the session's
// side: its entry points and how it settles an answer that failed or expired.
#include "oru/Chat/ChatSession.h"

#include "oru/Chat/ChatSessionFinish.h"
#include "oru/Chat/ChatSessionInternal.h"
#include "oru/Chat/ChatSessionLog.h"
#include "oru/Chat/ChatSessionSettle.h"
#include "oru/Chat/ChatSessionStreamPass.h"
#include "oru/Chat/ChatSessionStreamRecovery.h"

bool ChatSession::applyDelta(Message &answer, const OruAPI::StreamEvent::Delta &delta, int &deltasSinceSave)
{
    return AnswerStreamPass::applyDelta(answer, delta, deltasSinceSave);
}

QCoro::Task<ChatSession::Outcome> ChatSession::readStreamOnce(std::shared_ptr<StreamCall> call)
{
    co_return co_await AnswerStreamPass::run(std::move(call));
}

QCoro::Task<void> ChatSession::finishAnswer(std::shared_ptr<StreamCall> call, OruAPI::StreamEvent::Complete complete)
{
    co_await AnswerFinish::run(std::move(call), std::move(complete));
}

void ChatSession::settleFailedAnswer(const std::shared_ptr<Message> &answer, const OruAPI::StreamStop &stop,
                                     const std::optional<OruAPI::Settlement> &settlement)
{
    AnswerSettle::failed(this, answer, stop, settlement);
}

void ChatSession::expireUnfinishedAnswer(const std::shared_ptr<Message> &answer)
{
    AnswerSettle::expired(this, answer);
}

void ChatSession::noteAnswerEnded(const std::shared_ptr<Message> &answer, const ChatTurnTaskRef &task)
{
    if (task && task->isCancelled())
        return;
    if (AnswerSettle::stillStreaming(answer))
        return;
    if (onAnswerEnded)
        onAnswerEnded();
}

QCoro::Task<void> ChatSession::streamAnswer(QPointer<ChatSession> session, std::shared_ptr<Message> answer, bool voice,
                                            bool reattached, ChatTurnTaskRef task)
{
    auto call = std::make_shared<StreamCall>();
    call->session = session;
    call->answer = answer;
    call->voice = voice;
    call->task = task;
    // A stream read before (the cursor moved) is always picked up as a re-attach.
    call->reattach = reattached || (AnswerSettle::isLive(answer) && answer->cursor() > 0);
    if (session)
        call->conversationId = session->conversationId();
    else if (AnswerSettle::isLive(answer) && answer->conversation())
        call->conversationId = answer->conversation()->id();
    co_await StreamRecovery::run(std::move(call));
}

QCoro::Task<void> ChatSession::reattachAnswer(QPointer<ChatSession> session, std::shared_ptr<Message> answer,
                                              QUuid taskKey, QUuid answerId, ChatTurnTaskRef task)
{
    try {
        co_await streamAnswer(session, answer, false, true, task);
    } catch (...) {
        qCWarning(ChatSessionLog::category()) << "re-attaching an answer failed:" << ChatSessionLog::describeCurrent()
                                              << "- its task ends and the dropped-stream check may pick it up";
    }
    if (session)
        session->removeStreamTask(taskKey);
    auto &tasks = answerTasks();
    const auto found = tasks.constFind(answerId);
    if (found != tasks.constEnd() && found.value() == task)
        tasks.remove(answerId);
    task->markFinished();
}
