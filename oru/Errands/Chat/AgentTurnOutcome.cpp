/*
 * Writes the final state of an agent turn's answer and, when the reply asks for tools, turns the
 * turn into a running errand. finishAgentTurn takes the replies: it either passes them to
 * finishAgentAnswer or links an errand id to the answer, saves, builds the record and starts a
 * runner. failAgentTurn takes the exceptions and sorts them into stopped, consent, credits and
 * other failures. The answer message is the shared state: its stored request, client turn id and
 * task id tell later code what is still open, so each ending clears or keeps them deliberately.
 */
#include "oru/Errands/Chat/AgentTurnOutcome.h"

#include "oru/Chat/ChatIndexing.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Client/OruAPI.h"
#include "oru/Client/TaskCallSupport.h"
#include "oru/Errands/Contract/TaskCatalogue.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskScheduleSeams.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Platform/Async.h"

namespace AgentTurnOutcome {

namespace {

void callAnswerEnded(ChatSession &session)
{
    if (session.onAnswerEnded)
        session.onAnswerEnded();
}

// The errand of this turn made before (a resend after a crash found it).
std::optional<QUuid> errandOfTurn(const ErrandChatServices &services, const QUuid &answerId)
{
    if (!services.store)
        return std::nullopt;
    // errandRecord stores the answer's id as `turnId`, which is what makes this match possible.
    for (const OruTask &task : services.store->tasks())
        if (task.turnId == answerId)
            return task.id;
    return std::nullopt;
}

// Settling the same answer again must lead to the same errand. A recorded errand wins, then an id
// already written on the answer, and only then a new one. If the app ended after the answer was
// saved but before the errand was recorded, the second case returns the saved id.
QUuid chooseErrandId(const ErrandChatServices &services, const Message &answer)
{
    if (const auto existing = errandOfTurn(services, answer.id()))
        return *existing;
    if (const auto text = answer.taskId())
        if (const auto id = taskIdFromText(*text))
            return *id;
    return QUuid::createUuid();
}

// Any one of three signs is enough: the turn's own flag, a stored tool list without schedule
// edits, or a conversation that belongs to a schedule.
bool scheduledRun(const Finished &finished)
{
    if (finished.scheduled)
        return true;
    if (const auto tools = finished.answer->agentTools(); tools && TaskContract::toolsOmitScheduleEdits(*tools))
        return true;
    const auto conversation = finished.answer->conversation();
    return conversation && TaskScheduleSeams::isScheduledConversation(conversation->id());
}

void notifyUsageSettled(ChatSession &session)
{
    if (!session.onUsageSettled)
        return;
    QPointer<ChatSession> weak(&session);
    // The hook runs in a later pass of the main loop, after the caller has returned. The session
    // may be gone or the hook cleared by then, so both are tested again.
    postToMain([weak] {
        if (weak && weak->onUsageSettled)
            [[maybe_unused]] auto settling = weak->onUsageSettled();
    });
}

} // namespace

// Null counts as not live, so callers can use this as their only test after a suspension.
bool isLive(const std::shared_ptr<Message> &message)
{
    return message && !message->isDeleted() && !message->hasNoContext();
}

bool saveAnswer(Message &answer, const char *what, const char *consequence, bool rollBack)
{
    ModelContext *context = answer.modelContext();
    if (!context)
        return false;
    try {
        context->save();
        return true;
    } catch (const std::exception &error) {
        qCWarning(ErrandsLog::log()).noquote() << QString::fromUtf8(what) + u':' << error.what() << u'-'
                                               << QString::fromUtf8(consequence);
        // This also undoes what the caller set just before the save, so the caller must write the
        // answer's state again afterwards.
        if (rollBack)
            context->rollback();
        return false;
    }
}

OruTask errandRecord(const Finished &finished, const QUuid &id, const QDateTime &now)
{
    const Message &answer = *finished.answer;
    OruTask task;
    task.id = id;
    task.ask = finished.question;
    task.title = OruTask::makeTitle(finished.question);
    task.status = TaskStatus::running;
    task.ceilingMicro = OruTask::kDefaultCeilingMicro;
    // The first charge appears both in the total and on the step. A reply that cost 1,500 gives
    // spentMicro 1,500, one model step of 1,500 and modelSteps 1.
    task.spentMicro = finished.reply.costMicro;
    task.createdAt = now;
    task.updatedAt = now;
    TaskStep step;
    step.id = QUuid::createUuid();
    step.kind = TaskStep::Kind::model;
    step.costMicro = finished.reply.costMicro;
    step.text = finished.reply.content;
    task.steps = {step};
    // The record never holds a system prompt: each step puts its own fresh
    // one in front, and a stored one would go out as a stale second prompt.
    task.transcript = withoutSystemMessages(finished.messages);
    // The reply goes last, with its calls: a request of system, user becomes user, assistant.
    task.transcript.append(TaskMessage{QStringLiteral("assistant"), finished.reply.content, finished.reply.calls,
                                       std::nullopt});
    task.modelSteps = 1;
    if (const auto conversation = answer.conversation())
        task.conversationId = conversation->id();
    task.turnId = answer.id();
    task.scheduledRun = scheduledRun(finished);
    // The turn's request was sent under this key, so it is the key of the errand's first step.
    task.lastStepKey = answer.clientTurnId();
    if (!finished.reply.refused.isEmpty())
        task.refusedCalls = finished.reply.refused;
    task.version = OruTask::kCurrentVersion;
    return task;
}

// `finished` and `services` are taken by value because a reference could dangle once the coroutine
// suspends; the session is watched through a QPointer for the same reason.
QCoro::Task<void> finishAgentTurn(Finished finished, ChatSession *sessionPointer, ErrandChatServices services)
{
    QPointer<ChatSession> session(sessionPointer);
    if (!session || finished.reply.calls.isEmpty()) {
        if (session)
            finishAgentAnswer(finished, *session);
        co_return;
    }
    const std::shared_ptr<Message> answer = finished.answer;
    const QUuid id = chooseErrandId(services, *answer);
    answer->setTaskId(taskIdText(id));
    answer->setContent(finished.reply.content.value_or(QString()));
    // The link is saved before the runner starts. If the save fails, no errand runs that the
    // stored answer doesn't know of.
    if (!saveAnswer(*answer, "the answer that became an errand could not be saved", "the errand is not started",
                    true)) {
        failErrandSave(answer, finished.voice, *session);
        co_return;
    }
    const QDateTime now = ChatSession::now();
    OruTask record = errandRecord(finished, id, now);
    QPointer<TaskRunners> runners = services.runners;
    TaskRunners::Runner control;
    // Without runners `control` stays null, and the turn ends in the failure branch below.
    if (runners) {
        auto starting = runners->start(std::move(record));
        control = co_await std::move(starting);
    }
    // Starting suspends, so the session may have closed or the answer been deleted meanwhile;
    // nothing more is written then.
    if (!session || session->disposed() || !isLive(answer))
        co_return;
    const auto runner = std::dynamic_pointer_cast<TaskRunner>(control);
    if (!runner) {
        failErrandSave(answer, finished.voice, *session);
        co_return;
    }
    // The id is taken from the runner's own task rather than from the one asked for, so the link
    // names the errand that was really started.
    answer->setTaskId(taskIdText(runner->task().id));
    markErrandLinked(answer, *session);
    if (!finished.voice)
        co_return;
    // The errand's voice keeps the turn while it works; without one the
    // voice conversation takes its turn back now.
    if (services.voiceErrand)
        services.voiceErrand(*session, runner);
    else
        callAnswerEnded(*session);
}

void finishAgentAnswer(const Finished &finished, ChatSession &session)
{
    const std::shared_ptr<Message> &answer = finished.answer;
    if (!isLive(answer))
        return;
    // A reply of blanks alone counts as empty and gets the fixed sentence.
    QString text = finished.reply.content.value_or(QString()).trimmed();
    if (text.isEmpty())
        text = QString::fromUtf16(kNoWordsText);
    answer->setAgentRequest(std::nullopt);
    answer->setResearchStatus(QString());
    answer->setContent(text);
    answer->setCostMicro(finished.reply.costMicro);
    answer->setStatus(MessageStatus::Done);
    ChatIndex::shared()->indexFinishedMessage(*answer);
    session.saveChanges();
    if (finished.voice)
        callAnswerEnded(session);
    notifyUsageSettled(session);
}

// Call this after the task id is set: its save is the one that stores a changed id. The text and
// the client turn id stay as they are.
void markErrandLinked(const std::shared_ptr<Message> &answer, ChatSession &session)
{
    answer->setResearchStatus(QString());
    answer->setAgentRequest(std::nullopt);
    answer->setStatus(MessageStatus::Done);
    session.saveChanges();
}

void failErrandSave(const std::shared_ptr<Message> &answer, bool voice, ChatSession &session)
{
    if (isLive(answer)) {
        answer->setContent(QString::fromUtf16(kErrandNotSavedText));
        answer->setStatus(MessageStatus::Error);
        // No errand was started for this answer, so it must not keep a link to one.
        answer->setTaskId(std::nullopt);
        answer->setAgentRequest(std::nullopt);
        answer->setClientTurnId(std::nullopt);
        session.saveChanges();
    }
    // This runs even when the answer is gone, or the voice conversation would wait for an end that
    // never comes.
    if (voice)
        callAnswerEnded(session);
}

void failAgentTurn(const std::shared_ptr<Message> &answer, const std::exception_ptr &error, ChatSession &session)
{
    if (session.disposed() || !isLive(answer))
        return;
    // A stop is no error: it is settled before the failure is sorted and leaves no error sentence.
    if (TaskCallSupport::isCancellation(error)) {
        session.settleStopped(answer);
        return;
    }
    // Read now, because the consent branch removes the answer before this value is used.
    const bool voice = answer->wasSpoken();
    std::optional<TaskAPIError> failure;
    std::exception_ptr other;
    try {
        std::rethrow_exception(error);
    } catch (const TaskSettledFailure &settled) {
        // This failure carries a charge. The cost goes on the answer first, then the failure
        // inside is handled like a bare one.
        answer->setCostMicro(settled.costMicro());
        failure = settled.failure();
    } catch (const TaskAPIError &apiError) {
        failure = apiError;
    } catch (...) {
        other = std::current_exception();
    }

    // Without consent the answer is removed rather than marked as failed, and the window is asked
    // to get consent.
    if (failure && failure->kind() == TaskAPIError::Kind::consentRequired) {
        answer->modelContext()->remove(answer.get());
        session.saveChanges();
        if (session.onAIDataConsentRequired)
            session.onAIDataConsentRequired();
    } else if (failure && failure->kind() == TaskAPIError::Kind::outOfCredits) {
        markAgentTurnFailed(QString::fromUtf16(kOutOfCreditsText), answer, failure->kind(), session);
        if (session.onQuotaExhausted)
            session.onQuotaExhausted();
    } else if (failure) {
        const QString sentence = failure->kind() == TaskAPIError::Kind::network ? QString::fromUtf16(kUnreachableText)
                                                                                : failure->message();
        markAgentTurnFailed(sentence, answer, failure->kind(), session);
    } else {
        qCWarning(ErrandsLog::log()) << "an agent turn failed:" << TaskCallSupport::describe(other)
                                     << "- the answer shows the connection problem";
        // An exception of another type has no kind, so it never leaves an unsettled key behind.
        markAgentTurnFailed(OruAPI::networkProblemText(other), answer, std::nullopt, session);
    }
    if (voice)
        callAnswerEnded(session);
}

void markAgentTurnFailed(const QString &sentence, const std::shared_ptr<Message> &answer,
                         std::optional<TaskAPIError::Kind> kind, ChatSession &session)
{
    answer->setContent(sentence);
    answer->setStatus(MessageStatus::Error);
    answer->setAgentRequest(std::nullopt);
    // The service answered this key before but no longer holds the answer:
    // a later turn asks for its receipt so the charge is not lost.
    if (kind == TaskAPIError::Kind::replayUnavailable)
        answer->setAgentUnsettledKey(answer->clientTurnId());
    // This must follow the copy above, which reads the same key. Once it is cleared, sendAgentTurn
    // does not send for this answer.
    answer->setClientTurnId(std::nullopt);
    session.saveChanges();
}

bool agentTurnExpired(const Message &answer, const QDateTime &now)
{
    const QDateTime sent = answer.agentSentAt().value_or(answer.createdAt());
    // The limit itself still counts as in time: 86,400 seconds is not expired, 86,401 is.
    return sent.secsTo(now) > kTurnAgeLimitSeconds;
}

void expireAgentTurn(const std::shared_ptr<Message> &answer, ChatSession &session)
{
    if (!isLive(answer))
        return;
    answer->setResearchStatus(QString());
    // Text that had already arrived is kept; only an empty answer gets the sentence.
    if (answer->content().isEmpty())
        answer->setContent(QString::fromUtf16(kExpiredText));
    answer->setStatus(MessageStatus::Error);
    session.saveChanges();
}

} // namespace AgentTurnOutcome
