/*
 * Offers the pin command of one errand and carries it out. The labels and toggle() both read the
 * task record at the moment of use, so toggle() sends the registry the opposite of the current
 * flag. A save that fails, whether by a returned sentence or by an exception, ends in the report
 * callback.
 */
#include "oru/Interface/Errand/ErrandPin.h"

#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"

#include <QCoroTask>

namespace {

// Runs detached: toggle() does not wait for it, so the arguments are taken by value and live on
// even if the button goes away.
QCoro::Task<void> pin(QPointer<TaskRunners> runners, QUuid id, bool pinned, TaskPinButton::Report report)
{
    std::optional<QString> problem;
    try {
        QCoro::Task<std::optional<QString>> saving = runners->setPinned(id, pinned);
        problem = co_await std::move(saving);
    } catch (...) {
        qCWarning(ORU_LOG_APP("Errand")) << "pinning an errand failed:" << failureForLog(std::current_exception())
                                         << "; the person is told it was not saved";
        problem = TaskRunners::saveFailureText();
    }
    if (problem && report)
        report(*problem);
}

} // namespace

TaskPinButton::TaskPinButton(TaskRunners &runners, TaskSource task, Report report, QObject *parent)
    : QObject(parent)
    , m_runners(&runners)
    , m_task(std::move(task))
    , m_report(std::move(report))
{
}

QString TaskPinButton::title(const OruTask &task)
{
    return isPinned(task) ? QStringLiteral("Unpin") : QStringLiteral("Pin");
}

QString TaskPinButton::symbol(const OruTask &task)
{
    return isPinned(task) ? QStringLiteral("pin.slash") : QStringLiteral("pin");
}

void TaskPinButton::toggle()
{
    const OruTask task = m_task();
    if (!canChange(task) || !m_runners) {
        qCInfo(ORU_LOG_APP("Errand")) << "this errand's pin cannot change now; nothing happens";
        return;
    }
    pin(m_runners, task.id, !isPinned(task), m_report);
}
