/*
 * Keeps the text and the open state of the rename field and sends the finished title to the
 * registry. setTask() opens or closes the field and picks its starting text; save() starts a
 * detached save and closes the field without waiting for the result. A failure comes back through
 * failed(), which keeps the typed text for the next opening and shows the sentence, so it can
 * arrive while the field is closed or open for another errand.
 */
#include "oru/Interface/Errand/ErrandRename.h"

#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Graphemes.h"
#include "oru/Platform/Log.h"

#include <QCoroTask>

namespace {

QCoro::Task<void> rename(QPointer<TaskRunners> runners, QPointer<TaskRenameAlert> alert, QUuid id, QString text,
                         std::function<void(QUuid, QString, QString)> failed)
{
    std::optional<QString> problem;
    try {
        QCoro::Task<std::optional<QString>> saving = runners->rename(id, text);
        problem = co_await std::move(saving);
    } catch (...) {
        qCWarning(ORU_LOG_APP("Errand")) << "renaming an errand failed:" << failureForLog(std::current_exception())
                                         << "; the person is told it was not saved";
        problem = TaskRunners::saveFailureText();
    }
    if (problem && alert)
        failed(id, text, *problem);
}

} // namespace

TaskRenameAlert::TaskRenameAlert(TaskRunners &runners, QObject *parent)
    : QObject(parent)
    , m_runners(&runners)
{
}

void TaskRenameAlert::setText(const QString &text)
{
    const QString kept = Graphemes::prefix(text, OruTask::kTitleLimit);
    if (kept == m_text) {
        // The field may hold more than we keep: tell it to show the cut text.
        if (kept != text)
            emit textChanged();
        return;
    }
    m_text = kept;
    emit textChanged();
}

void TaskRenameAlert::setTask(std::optional<OruTask> task)
{
    const std::optional<QUuid> before = m_task ? std::optional<QUuid>(m_task->id) : std::nullopt;
    const bool wasOpen = m_task.has_value();
    m_task = std::move(task);
    const std::optional<QUuid> after = m_task ? std::optional<QUuid>(m_task->id) : std::nullopt;
    // The text is replaced only when the errand's id changes, so a fresh record of the same errand
    // leaves half-typed text alone. With a failed "Rome" kept for errand A, opening A shows
    // "Rome", while opening B shows B's own title.
    if (before != after) {
        if (!m_task)
            setText(QString());
        else if (m_unsaved && m_unsaved->first == m_task->id)
            setText(m_unsaved->second);
        else
            setText(m_task->title);
    }
    if (wasOpen != m_task.has_value())
        emit openChanged();
}

void TaskRenameAlert::setProblem(std::optional<QString> problem)
{
    if (problem == m_problem)
        return;
    m_problem = std::move(problem);
    emit problemChanged();
}

void TaskRenameAlert::save()
{
    if (m_task && m_runners) {
        // Copied first, because closing the field below empties both m_task and m_text.
        const QUuid id = m_task->id;
        const QString typed = m_text;
        m_unsaved.reset();
        auto onFailure = [self = QPointer<TaskRenameAlert>(this)](QUuid errand, QString text, QString problem) {
            if (self)
                self->failed(errand, text, problem);
        };
        rename(m_runners, this, id, typed, onFailure);
    }
    setTask(std::nullopt);
}

void TaskRenameAlert::failed(const QUuid &id, const QString &typed, const QString &problem)
{
    m_unsaved = std::make_pair(id, typed);
    setProblem(problem);
}
