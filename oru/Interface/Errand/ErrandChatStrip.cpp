/*
 * Feeds a step strip from whichever runner is current. For a conversation, changes in the store or
 * the runners trigger a fresh lookup of its latest task, and setRunner() swaps the source. The
 * runner's own signals then lead to update(), which copies a new snapshot into the strip and
 * reports when liveness flips.
 */
#include "oru/Interface/Errand/ErrandChatStrip.h"

#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskStore.h"

ErrandStrip::ErrandStrip(TaskStepDetailSheet::Services sheet, std::function<QDateTime()> now, QObject *parent)
    : QObject(parent)
{
    m_strip = new TaskStepStrip(
        [this] {
            if (m_runner)
                m_runner->stop();
        },
        std::move(sheet), std::move(now), this);
}

ErrandStrip *ErrandStrip::forConversation(TaskRunners *runners, const QUuid &conversationId,
                                          TaskStepDetailSheet::Services sheet, QObject *parent)
{
    auto *strip = new ErrandStrip(std::move(sheet), {}, parent);
    if (!runners)
        return strip;
    QPointer<TaskRunners> held(runners);
    // Without a latest task, or when its runner is not a TaskRunner, the pointer stays null and
    // the strip is emptied. The guarded pointer covers a store that signals after the runners are
    // gone.
    auto findLatest = [strip, held, conversationId] {
        std::shared_ptr<TaskRunner> runner;
        if (held) {
            if (const std::optional<OruTask> latest = held->latestTask(conversationId))
                runner = std::dynamic_pointer_cast<TaskRunner>(held->runner(latest->id));
        }
        strip->setRunner(std::move(runner));
    };
    if (TaskStore *store = runners->store())
        connect(store, &TaskStore::tasksChanged, strip, findLatest);
    connect(runners, &TaskRunners::runnersChanged, strip, findLatest);
    // Run once by hand, since the signals report later changes and not the present state.
    findLatest();
    return strip;
}

bool ErrandStrip::isLive(const std::optional<OruTask> &task)
{
    if (!task)
        return false;
    switch (task->status) {
    case TaskStatus::running:
    case TaskStatus::waiting:
    case TaskStatus::approving:
        return true;
    default:
        return false;
    }
}

TaskStepStrip::Values ErrandStrip::valuesOf(const TaskRunner &runner)
{
    const OruTask &task = runner.task();
    TaskStepStrip::Values values;
    values.task = task;
    for (const TaskStep &step : task.steps) {
        if (step.kind == TaskStep::Kind::tool)
            values.steps.append(step);
    }
    // Narrower than isLive(): a waiting errand is live but not running.
    values.running = task.status == TaskStatus::running || task.status == TaskStatus::approving;
    values.runningCall = runner.runningCall();
    values.activity = runner.activity();
    return values;
}

void ErrandStrip::setRunner(std::shared_ptr<TaskRunner> runner)
{
    if (runner == m_runner)
        return;
    // The old runner may live on elsewhere; left connected, its signals would keep redrawing the
    // strip for a runner it no longer shows.
    for (const QMetaObject::Connection &follow : std::as_const(m_follows))
        disconnect(follow);
    m_follows.clear();
    m_runner = std::move(runner);
    if (TaskRunner *r = m_runner.get()) {
        m_follows.append(connect(r, &TaskRunner::taskChanged, this, &ErrandStrip::update));
        m_follows.append(connect(r, &TaskRunner::runningCallChanged, this, &ErrandStrip::update));
        m_follows.append(connect(r, &TaskRunner::activityChanged, this, &ErrandStrip::update));
    }
    update();
    emit runnerChanged();
}

bool ErrandStrip::live() const
{
    return m_runner && isLive(m_runner->task());
}

void ErrandStrip::update()
{
    // The task has already changed by now, so the earlier liveness has to come from the remembered
    // flag. Going from running to waiting emits nothing; running to a finished status does.
    const bool wasLive = m_seenLive;
    m_strip->update(m_runner ? valuesOf(*m_runner) : TaskStepStrip::Values{});
    m_seenLive = live();
    if (wasLive != m_seenLive)
        emit runnerChanged();
}
