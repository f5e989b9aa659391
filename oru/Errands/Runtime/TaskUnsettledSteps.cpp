/*
 * Keeps an errand's list of sent but unconfirmed model steps and works it down by receipts. Small
 * functions change the record in place; the settling coroutine copies out the entries to ask
 * about, awaits one receipt at a time and applies it. Since the record can go away during a wait,
 * it is fetched again through the hook afterwards instead of keeping a pointer across the wait.
 */
#include "oru/Errands/Runtime/TaskUnsettledSteps.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Runtime/TaskPaidCallJournal.h"
#include "oru/Platform/Log.h"


namespace TaskUnsettledSteps {

namespace {

bool listed(const OruTask &task, const QString &key)
{
    if (!task.unsettledSteps)
        return false;
    for (const TaskUnsettledStep &entry : *task.unsettledSteps)
        if (entry.key == key)
            return true;
    return false;
}

TaskStep emptyStep(TaskStep::Kind kind)
{
    TaskStep step;
    step.id = QUuid::createUuid();
    step.kind = kind;
    return step;
}

} // namespace

void addUnsettledStep(OruTask &task, const QString &key, const QDateTime &sentAt)
{
    if (listed(task, key))
        return;
    if (!task.unsettledSteps)
        task.unsettledSteps.emplace();
    task.unsettledSteps->append(TaskUnsettledStep{key, sentAt});
}

void removeUnsettledStep(OruTask &task, const std::optional<QString> &key)
{
    if (!key || !task.unsettledSteps)
        return;
    task.unsettledSteps->removeIf([&key](const TaskUnsettledStep &entry) { return entry.key == *key; });
    if (task.unsettledSteps->isEmpty())
        task.unsettledSteps.reset();
}

OruTask adoptingPendingStep(OruTask task, const QDateTime &now)
{
    if (task.pendingKey && !listed(task, *task.pendingKey))
        addUnsettledStep(task, *task.pendingKey, task.pendingSentAt.value_or(now));
    return task;
}

QList<TaskUnsettledStep> stepsToSettle(const OruTask &task)
{
    QList<TaskUnsettledStep> steps;
    if (!task.unsettledSteps)
        return steps;
    // Without a pending key the whole list is returned, since an empty optional equals no string.
    for (const TaskUnsettledStep &entry : *task.unsettledSteps)
        if (entry.key != task.pendingKey)
            steps.append(entry);
    return steps;
}

void applyReceipt(OruTask &task, const TaskReceipt &receipt, const QString &key)
{
    switch (receipt.kind) {
    case TaskReceipt::Kind::held:
        // Returns before the removal at the end, so the step can be asked about again later.
        return;
    case TaskReceipt::Kind::unknown:
        break;
    case TaskReceipt::Kind::charged:
        // A charge below zero would lower what the errand spent; the service
        // never refunds through a receipt, so it counts as nothing.
        if (receipt.costMicro < 0)
            qCWarning(ErrandsLog::log()) << "a receipt reported a negative charge; it counts as nothing";
        if (receipt.costMicro > 0) {
            task.spentMicro = TaskPaidCallJournal::addMicro(task.spentMicro, receipt.costMicro);
            TaskStep step = emptyStep(TaskStep::Kind::model);
            step.costMicro = receipt.costMicro;
            task.steps.append(step);
        }
        break;
    }
    removeUnsettledStep(task, key);
}

// The clock is kept by pointer and must outlive this object. Anchor date and anchor instant form
// one pair from which later dates are measured.
StepClock::StepClock(ContinuousClock &clock, QDateTime anchor)
    : m_clock(&clock), m_anchor(std::move(anchor)), m_anchorInstant(clock.now())
{
}

QDateTime StepClock::now() const
{
    // With an anchor of 10:00:00 and 90.4 seconds passed, the date is 10:01:30.400; anything below
    // a millisecond is cut off.
    const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->now() - m_anchorInstant);
    return m_anchor.addMSecs(passed.count());
}

bool pendingStepTooOld(const OruTask &task, const QDateTime &now)
{
    if (!task.pendingKey || !task.pendingSentAt || !task.pendingSentAt->isValid())
        return false;
    // Whole seconds are compared: 86,400 gives false, 86,401 true. A sending time later than `now`
    // counts as negative, so it is not too old.
    return task.pendingSentAt->secsTo(now) > kResendWindow.count();
}

QCoro::Task<bool> settleUnsettledSteps(SettleHooks hooks, CancelToken token)
{
    OruTask *task = hooks.record();
    if (!task)
        co_return false;
    // A copy, because applying a receipt takes entries off the record's list during the loop.
    const QList<TaskUnsettledStep> steps = stepsToSettle(*task);
    if (steps.isEmpty())
        co_return true;
    // Copied so that the keep-alive can be ended under the same id after the record is gone.
    const QUuid errandId = task->id;

    for (const TaskUnsettledStep &entry : steps) {
        if (token.isCancelled() || !hooks.record())
            continue;
        hooks.beginKeepAlive(errandId);
        std::optional<TaskReceipt> receipt;
        // A failure is caught here so that the keep-alive begun above is still ended and the
        // remaining steps get their turn.
        try {
            receipt = co_await hooks.receipt(entry.key, token);
        } catch (...) {
            qCInfo(ErrandsLog::log()) << "the receipt of an earlier step could not be had, it stays unsettled:"
                                      << failureForLog(std::current_exception());
        }
        hooks.endKeepAlive(errandId);
        // The runner may have gone while the receipt was asked for.
        if (receipt) {
            if (OruTask *current = hooks.record())
                applyReceipt(*current, *receipt, entry.key);
        }
    }

    // Reached after a cancellation too, so receipts already applied are saved.
    task = hooks.record();
    if (!task)
        co_return false;
    hooks.save();
    co_return stepsToSettle(*task).isEmpty();
}

bool holdUntilSettled(OruTask &task, const HoldHooks &hooks)
{
    // The note goes on before either branch, so `undoFollowUp` runs with it already among the
    // steps.
    TaskStep note = emptyStep(TaskStep::Kind::note);
    note.text = QString::fromLatin1(kStillSettlingNote);
    task.steps.append(note);
    if (task.followUpFrom)
        return hooks.undoFollowUp();
    task.status = TaskStatus::paused;
    hooks.clearActivity();
    return hooks.save();
}

} // namespace TaskUnsettledSteps
