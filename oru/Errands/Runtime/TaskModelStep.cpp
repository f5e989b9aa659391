// One model step of an errand: choosing a fresh step or the resend of an
// unanswered one, sending it under its idempotency key, recording the reply,
// and what each kind of failure does to the errand.
#include "oru/Errands/Runtime/TaskRunner.h"

#include "oru/Client/TaskStepStream.h"
#include "oru/Errands/Contract/TaskCatalogue.h"
#include "oru/Errands/Contract/TaskStepFailure.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Runtime/TaskScreenErrands.h"
#include "oru/Errands/Runtime/TaskSecrets.h"
#include "oru/Errands/Runtime/TaskTools.h"
#include "oru/Errands/Runtime/TaskTranscriptFitting.h"
#include "oru/Errands/Runtime/TaskUnsettledSteps.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/UrlSession.h"

#include <QStringList>

namespace {

// The API error a failure carries, when it is one.
std::optional<TaskAPIError> apiError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TaskAPIError &apiError) {
        return apiError;
    } catch (...) {
        return std::nullopt;
    }
}

bool latestStepSays(const OruTask &task, const char *text)
{
    return !task.steps.isEmpty() && task.steps.last().text == QString::fromUtf8(text);
}

} // namespace

void TaskRunner::clearPendingStep()
{
    m_task.pendingKey = std::nullopt;
    m_task.pendingPrompt = std::nullopt;
    m_task.pendingStreams = std::nullopt;
    m_task.pendingTools = std::nullopt;
    m_task.pendingSentAt = std::nullopt;
}

QList<TaskMessage> TaskRunner::fitted() const
{
    return TaskTranscriptFitting::fitTranscript(m_task.transcript);
}

QByteArray TaskRunner::freshToolsJSON() const
{
    TaskToolCapabilities capabilities;
    capabilities.isMac = true;
    capabilities.alarms = false;
    capabilities.health = false;
    capabilities.screenControl = m_parts.screenToolsOffered && m_parts.screenToolsOffered();
    // A scheduled run may not edit the schedules that started it.
    const bool scheduled = m_task.scheduledRun.value_or(false);
    return TaskContract::toolsJSON(TaskContract::toolSpecs(capabilities, scheduled));
}

QCoro::Task<QString> TaskRunner::freshPrompt()
{
    // Kept apart from a conditional expression: an await inside one loses
    // its temporaries with this compiler.
    TaskPromptContext context;
    if (m_parts.prompt)
        context = co_await m_parts.prompt();
    else
        context = TaskPromptContext::build(now(), QString());
    co_return TaskPromptContext::systemPrompt(context, m_parts.screenToolsOffered && m_parts.screenToolsOffered());
}

// ---------------------------------------------------------------- choosing the step

QCoro::Task<std::optional<TaskStepSend>> TaskRunner::nextStep()
{
    if (m_task.pendingKey)
        co_return co_await resumePendingStep(*m_task.pendingKey);

    // Each ask, the first and every follow-up, gets a bounded number of fresh steps.
    if (m_task.modelSteps - m_task.askStartStep.value_or(0) >= kStepsPerAsk) {
        co_await finish(TaskStatus::stopped, QString::fromUtf8(kStepLimitNote));
        co_return std::nullopt;
    }

    TaskStepSend step;
    step.key = taskIdText(QUuid::createUuid());
    step.prompt = co_await freshPrompt();
    step.streaming = true;
    step.tools = freshToolsJSON();
    // A stop or a deletion while the prompt was gathered: nothing is sent.
    if (workCancelled() || m_discarded)
        co_return std::nullopt;

    const QDateTime sentAt = now();
    m_task.modelSteps += 1;
    TaskUnsettledSteps::addUnsettledStep(m_task, step.key, sentAt);
    m_task.pendingKey = step.key;
    m_task.pendingPrompt = step.prompt;
    m_task.pendingStreams = true;
    m_task.pendingTools = step.tools;
    m_task.pendingSentAt = sentAt;
    // The step goes out only once the record says it is about to.
    if (!co_await save())
        co_return std::nullopt;
    co_return step;
}

QCoro::Task<std::optional<TaskStepSend>> TaskRunner::resumePendingStep(QString key)
{
    if (TaskUnsettledSteps::pendingStepTooOld(m_task, now()))
        co_return co_await giveUpPendingStep();
    TaskStepSend step;
    step.key = key;
    step.streaming = m_task.pendingStreams.value_or(false);
    step.tools = m_task.pendingTools.value_or(TaskContract::fallbackToolsJSON());
    if (m_task.pendingPrompt)
        step.prompt = *m_task.pendingPrompt;
    else
        step.prompt = co_await freshPrompt();
    co_return step;
}

QCoro::Task<std::optional<TaskStepSend>> TaskRunner::giveUpPendingStep()
{
    // The pending fields and the unsettled entry stay, so the step's charge
    // is still settled once a follow-up moves on.
    if (!latestStepSays(m_task, kGaveUpNote))
        appendNote(QString::fromUtf8(kGaveUpNote));
    m_task.followUpFrom = std::nullopt;
    m_task.status = TaskStatus::failed;
    setActivity(std::nullopt);
    co_await save();
    co_return std::nullopt;
}

// ---------------------------------------------------------------- sending

QCoro::Task<TaskStepReply> TaskRunner::send(TaskStepSend step, QList<TaskMessage> messages)
{
    const CancelToken token = workToken();
    if (step.streaming)
        co_return co_await m_parts.backend.stream(std::move(messages), step.key, step.tools, token);

    // The plain form serves only resends of steps first sent that way.
    const Json::Value body = TaskContract::requestBody(messages, false, step.tools);
    const QString path = QString::fromUtf8(TaskAPI::kCompletionsPath);
    Json::Value completion;
    bool again = false;
    try {
        completion = co_await m_parts.backend.post(path, body, step.key, token);
    } catch (const TaskAPIError &error) {
        if (!error.isTransient())
            throw;
        qCInfo(ErrandsLog::log()) << "a resent errand step failed on" << TaskAPIError::kindName(error.kind())
                                  << "; sending it once more under the same key";
        again = true;
    }
    if (again) {
        co_await clock().sleep(kPlainRetryDelay, token);
        completion = co_await m_parts.backend.post(path, body, step.key, token);
    }
    co_return TaskAPI::parseCompletion(completion);
}

QCoro::Task<bool> TaskRunner::modelStep()
{
    const std::optional<TaskStepSend> step = co_await nextStep();
    if (!step)
        co_return false;
    setActivity(QString::fromUtf8(kThinking));

    // The system prompt goes with every step and is never stored.
    QList<TaskMessage> messages{TaskMessage{QStringLiteral("system"), step->prompt, std::nullopt, std::nullopt}};
    messages.append(fitted());

    const QUuid id = m_task.id;
    std::weak_ptr<TaskRunner> weak = weak_from_this();
    m_parts.keepAlive.begin(id, [weak] {
        if (const std::shared_ptr<TaskRunner> runner = weak.lock())
            runner->pause();
    });
    std::optional<TaskStepReply> reply;
    std::exception_ptr failure;
    try {
        reply = co_await send(*step, messages);
    } catch (...) {
        failure = std::current_exception();
    }
    m_parts.keepAlive.end(id);

    if (reply) {
        // A reply that still came back is recorded, even after a stop; only a
        // deleted errand drops it.
        if (m_discarded)
            co_return false;
        co_await reportSentToolTexts(messages);
        if (m_discarded)
            co_return false;
        co_return co_await recordReply(*reply, step->key);
    }
    if (workCancelled() || m_discarded) {
        // Not a failure: a pause keeps the pending step for the resend and a
        // stop's finish clears it.
        co_return false;
    }
    co_return co_await stepFailed(failure);
}

QCoro::Task<void> TaskRunner::reportSentToolTexts(QList<TaskMessage> sent)
{
    QStringList texts;
    for (const TaskMessage &message : sent) {
        if (message.role == QLatin1String("tool") && message.content)
            texts.append(*message.content);
    }
    if (texts.isEmpty())
        co_return;
    QList<QByteArray> needles;
    if (m_parts.tools && m_parts.tools->secrets)
        needles = co_await m_parts.tools->secrets->valuesInBackground();
    TaskScreenErrands::shared().noteSeen(errandKey(), texts, needles);
}

// ---------------------------------------------------------------- outcomes

QCoro::Task<bool> TaskRunner::recordReply(TaskStepReply reply, QString key)
{
    m_replayAttempts = 0;
    m_task.lastStepKey = key;
    TaskUnsettledSteps::removeUnsettledStep(m_task, key);
    clearPendingStep();
    m_task.followUpFrom = std::nullopt;
    m_task.spentMicro += reply.costMicro;
    if (reply.refused.isEmpty())
        m_task.refusedCalls = std::nullopt;
    else
        m_task.refusedCalls = reply.refused;

    const bool hasCalls = !reply.calls.isEmpty();
    TaskStep step;
    step.id = QUuid::createUuid();
    step.kind = TaskStep::Kind::model;
    step.costMicro = reply.costMicro;
    if (hasCalls)
        step.text = reply.content;
    m_task.steps.append(step);
    m_task.transcript.append(TaskMessage{QStringLiteral("assistant"), reply.content,
                                         hasCalls ? std::optional<QList<TaskToolCall>>(reply.calls) : std::nullopt,
                                         std::nullopt});
    if (hasCalls)
        co_return co_await save();
    co_return co_await complete(reply.content);
}

QCoro::Task<bool> TaskRunner::stepFailed(std::exception_ptr error)
{
    std::optional<TaskSettledFailure> settled;
    try {
        std::rethrow_exception(error);
    } catch (const TaskSettledFailure &failure) {
        settled = failure;
    } catch (...) {
    }
    if (settled)
        co_return co_await recordSettledFailure(*settled);

    const std::optional<TaskAPIError> api = apiError(error);
    if (api && api->isTransient()) {
        qCInfo(ErrandsLog::log()) << "an errand step failed on" << TaskAPIError::kindName(api->kind())
                                  << "; the errand pauses and sends the step again later";
        if (!latestStepSays(m_task, kConnectionDroppedNote))
            appendNote(QString::fromUtf8(kConnectionDroppedNote));
        m_task.status = TaskStatus::paused;
        setActivity(std::nullopt);
        co_await save();
        scheduleReplay();
        co_return false;
    }

    qCWarning(ErrandsLog::log()) << "an errand step failed:" << failureForLog(error);
    // A lost replay keeps its unsettled entry, so its receipt is asked for later.
    if (!api || api->kind() != TaskAPIError::Kind::replayUnavailable)
        TaskUnsettledSteps::removeUnsettledStep(m_task, m_task.pendingKey);
    clearPendingStep();
    co_return co_await endAfterFailure(error);
}

QCoro::Task<bool> TaskRunner::recordSettledFailure(TaskSettledFailure failure)
{
    m_replayAttempts = 0;
    const std::optional<QString> key = m_task.pendingKey;
    TaskUnsettledSteps::removeUnsettledStep(m_task, key);
    clearPendingStep();
    m_task.spentMicro += failure.costMicro();

    TaskStep step;
    step.id = QUuid::createUuid();
    step.kind = TaskStep::Kind::model;
    step.costMicro = failure.costMicro();
    step.text = failure.content();
    m_task.steps.append(step);

    // A partial answer cut short by spent credits becomes the stopped errand's result.
    const bool partialAnswer = failure.failure().kind() == TaskAPIError::Kind::outOfCredits && failure.content()
                               && !failure.content()->isEmpty();
    if (partialAnswer) {
        m_task.transcript.append(TaskMessage{QStringLiteral("assistant"), failure.content(), std::nullopt, std::nullopt});
        if (key)
            m_task.lastStepKey = key;
    }
    co_return co_await endAfterFailure(std::make_exception_ptr(failure.failure()));
}

QCoro::Task<bool> TaskRunner::endAfterFailure(std::exception_ptr error)
{
    const std::optional<TaskAPIError> api = apiError(error);
    if (api && api->kind() == TaskAPIError::Kind::outOfCredits)
        co_return co_await finish(TaskStatus::stopped, QString::fromUtf8(kOutOfCreditsNote));
    if (m_task.followUpFrom) {
        co_await undoFollowUp();
        co_return false;
    }
    co_return co_await finish(TaskStatus::failed, stepFailureText(error));
}

// ---------------------------------------------------------------- replays

namespace {

QCoro::Task<void> replayAfter(std::weak_ptr<TaskRunner> weak, ContinuousClock *clock, std::chrono::seconds delay)
{
    try {
        co_await clock->sleep(delay);
    } catch (...) {
        qCInfo(ErrandsLog::log()) << "an errand's replay wait ended early; it checks the errand now";
    }
    const std::shared_ptr<TaskRunner> runner = weak.lock();
    if (!runner || runner->isDiscarded() || runner->isWorking() || runner->task().status != TaskStatus::paused)
        co_return;
    runner->resume();
}

} // namespace

void TaskRunner::scheduleReplay()
{
    const auto &delays = replayDelays();
    if (m_replayAttempts >= qint64(delays.size()))
        return;
    const std::chrono::seconds delay = delays[size_t(m_replayAttempts)];
    m_replayAttempts += 1;
    // Held weakly and never cancelled: a dropped runner is simply not resumed.
    replayAfter(weak_from_this(), &clock(), delay);
}
