// How an errand hears from the person after it started: an answer to the
// model's question, a follow-up to an ended errand, and the roll-back of a
// follow-up whose first step failed.
#include "oru/Errands/Runtime/TaskRunner.h"

#include "oru/Errands/ErrandsLog.h"

namespace {

bool isEarlierResultMarker(const TaskStep &step)
{
    return step.kind == TaskStep::Kind::model && step.toolName == QLatin1String(TaskStep::kEarlierResultMarker);
}

TaskStep textStep(TaskStep::Kind kind, const QString &text)
{
    TaskStep step;
    step.id = QUuid::createUuid();
    step.kind = kind;
    step.text = text;
    return step;
}

} // namespace

QCoro::Task<bool> TaskRunner::answerQuestion(QString text)
{
    const QString trimmed = text.trimmed();
    if (m_task.status != TaskStatus::waiting || trimmed.isEmpty())
        co_return false;
    const QList<TaskToolCall> open = pendingCalls();
    if (open.isEmpty())
        co_return false;

    // Every other open call was closed when the errand paused for the
    // question, so the first open call is the question itself.
    m_task.transcript.append(
        TaskMessage{QStringLiteral("tool"), QString::fromUtf8(kAnsweredText), std::nullopt, open.first().id});
    m_task.transcript.append(TaskMessage{QStringLiteral("user"), trimmed, std::nullopt, std::nullopt});
    m_task.steps.append(textStep(TaskStep::Kind::answer, trimmed));
    m_task.status = TaskStatus::running;
    if (!co_await save())
        co_return false;
    callChangeHook();
    co_return true;
}

bool TaskRunner::canFollowUp() const
{
    return isFinished(m_task.status) && m_task.version.value_or(OruTask::kCurrentVersion) <= OruTask::kCurrentVersion
           && !m_unsaved && !m_working;
}

QCoro::Task<bool> TaskRunner::answerFollowUp(QString text)
{
    const QString trimmed = text.trimmed();
    if (!canFollowUp() || trimmed.isEmpty() || trimmed.size() > kFollowUpLimit)
        co_return false;

    setFollowUpFailure(std::nullopt);
    m_task.unsentFollowUp = std::nullopt;
    const TaskStatus endedAs = m_task.status;
    closeCallsForFollowUp();
    // The earlier answer stays visible among the steps while the new one is made.
    if (m_task.result) {
        TaskStep marker = textStep(TaskStep::Kind::model, *m_task.result);
        marker.toolName = QString::fromUtf8(TaskStep::kEarlierResultMarker);
        m_task.steps.append(marker);
        m_task.result = std::nullopt;
    }
    m_task.askStartStep = m_task.modelSteps;
    m_task.callCounts.clear();
    m_task.followUpFrom = endedAs;
    m_task.scheduledRun = false;
    m_task.transcript.append(TaskMessage{QStringLiteral("user"), trimmed, std::nullopt, std::nullopt});
    m_task.steps.append(textStep(TaskStep::Kind::answer, trimmed));
    m_task.status = TaskStatus::running;
    co_return co_await save();
}

QCoro::Task<std::optional<QString>> TaskRunner::takeUnsentFollowUp()
{
    if (!m_task.unsentFollowUp)
        co_return std::nullopt;
    const QString text = *m_task.unsentFollowUp;
    m_task.unsentFollowUp = std::nullopt;
    emit taskChanged();
    if (!m_discarded && m_parts.persist && !co_await m_parts.persist(m_task)) {
        // The disk still holds the text: hand it over only once the record
        // that no longer holds it is saved, or it would come back after a
        // restart and reach the person twice.
        qCWarning(ErrandsLog::log()) << "the record without its unsent follow-up could not be saved;"
                                     << "the text stays held for a later try";
        if (!m_task.unsentFollowUp) {
            m_task.unsentFollowUp = text;
            emit taskChanged();
        }
        if (m_parts.restoreCached)
            m_parts.restoreCached(m_task);
        co_return std::nullopt;
    }
    if (text.isEmpty())
        co_return std::nullopt;
    co_return text;
}

QCoro::Task<void> TaskRunner::undoFollowUp()
{
    if (!m_task.followUpFrom)
        co_return;
    QString followUpText;
    if (!m_task.transcript.isEmpty() && m_task.transcript.last().role == QLatin1String("user"))
        followUpText = m_task.transcript.takeLast().content.value_or(QString());

    for (qsizetype i = m_task.steps.size() - 1; i >= 0; --i) {
        if (m_task.steps[i].kind != TaskStep::Kind::answer)
            continue;
        m_task.steps.removeAt(i);
        if (i > 0 && isEarlierResultMarker(m_task.steps[i - 1])) {
            m_task.result = m_task.steps[i - 1].text;
            m_task.steps.removeAt(i - 1);
        }
        break;
    }
    if (m_task.askStartStep)
        m_task.modelSteps = *m_task.askStartStep;
    m_task.status = *m_task.followUpFrom;
    m_task.followUpFrom = std::nullopt;
    setActivity(std::nullopt);
    setFollowUpFailure(followUpText);
    m_task.unsentFollowUp = followUpText;
    co_await save();
}
