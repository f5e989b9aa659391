/*
 * Keeps the in-memory table of errand runners over the stored errands and moves records between
 * the two. Every path that needs a runner goes through runner(), which returns the table's entry
 * or builds one from the stored record and announces it. Coroutines change memory first, wait for
 * the store, then undo the change if the write failed, checking guarded pointers because the store
 * or the registry may go during the wait. Letting go always takes the runner out of the table and
 * discards it before the errand's data is deleted, so a late save cannot bring the errand back.
 */
#include "oru/Errands/Runtime/TaskRunners.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Runtime/TaskScheduleSeams.h"
#include "oru/Errands/Runtime/TaskScreenErrands.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"

#include <algorithm>
#include <tuple>

namespace {

// Saves through the store while it exists. A free coroutine: the store
// pointer and the record live in its own frame, not in a lambda's captures.
QCoro::Task<bool> saveThrough(QPointer<TaskStore> store, OruTask task)
{
    if (!store)
        co_return false;
    co_return co_await store->save(std::move(task));
}

// A save whose result nobody looks at: the in-memory record keeps the change
// either way, and the store logs a failed write.
void saveAndForget(TaskStore &store, const OruTask &task)
{
    // A QCoro task starts at once and runs on after its Task object is dropped, so leaving this
    // scope does not cancel the write.
    [[maybe_unused]] auto saving = store.save(task);
}

bool isLaterGeneration(const OruTask &task)
{
    // A record without a version counts as the current generation. Later ones are not renamed,
    // pinned or given a scheduled-run flag here.
    return task.version && *task.version >= 2;
}

bool resumable(TaskStatus status)
{
    return status == TaskStatus::running || status == TaskStatus::approving || status == TaskStatus::paused;
}

// The order in which the copy of a chat turn's errand that got furthest wins.
auto progressOf(const OruTask &task)
{
    // Tuples compare left to right: with equal model steps the higher spend wins, and the update
    // time decides only when both are equal. So (5, 120, older) beats (5, 100, newer).
    return std::make_tuple(task.modelSteps, task.spentMicro, task.updatedAt);
}

bool goneFromDisk(const QString &path)
{
    // An empty path has nothing to leave behind, so it counts as gone.
    return path.isEmpty() || !FileOps::identity(path, false);
}

} // namespace

QString TaskRunners::saveFailureText()
{
    return QStringLiteral("O.ru could not save this change on your device. Try again.");
}

TaskRunners::TaskRunners(TaskRunnersServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_store(m_services.store)
{
    // The two hooks are replaced as a pair, so a begin is never matched with an end from another
    // source. After this constructor neither the hooks nor the sandbox wash need an empty check.
    if (!m_services.keepAlive.begin || !m_services.keepAlive.end)
        m_services.keepAlive = TaskKeepAlive::inert();
    if (!m_services.washSandbox)
        m_services.washSandbox = &TaskShellSeams::noSandboxWash;
}

TaskRunners::~TaskRunners() = default;

bool TaskRunners::hasStore() const
{
    if (m_store)
        return true;
    qCWarning(ErrandsLog::log()) << "the errand store is gone - the registry leaves errands alone";
    return false;
}

TaskScreenErrands &TaskRunners::screens() const
{
    return m_services.screens ? *m_services.screens : TaskScreenErrands::shared();
}

QCoro::Task<TaskRunners::Runner> TaskRunners::start(OruTask task)
{
    assertMainThread("TaskRunners::start");
    if (!hasStore())
        co_return Runner{};
    // Looked up before anything is saved, so a repeated request for the same chat turn ends in the
    // errand it already has. That runner is returned as it is, without a resume() here.
    if (task.turnId) {
        for (const OruTask &listed : m_store->tasks()) {
            if (listed.turnId == task.turnId)
                co_return runner(listed.id);
        }
    }
    // Taken before the save, because the store's list shows the new record from then on. It tells
    // a failed overwrite (put the old record back) from a failed first save (take the entry out).
    const std::optional<OruTask> before = m_store->task(task.id);
    const QUuid id = task.id;
    QPointer<TaskRunners> self(this);
    const QPointer<TaskStore> store = m_store;
    const bool saved = co_await saveThrough(store, std::move(task));
    // Members may be touched again only after this check: the registry or the store can be
    // destroyed while the save is out.
    if (!self || !m_store)
        co_return Runner{};
    if (!saved) {
        // The store lists a record as soon as it is asked to save it; one
        // that never reached the disk must not show as an errand.
        if (before) {
            m_store->replaceCached(*before);
        } else {
            QList<OruTask> listed = m_store->tasks();
            listed.removeIf([&id](const OruTask &t) { return t.id == id; });
            m_store->setTasks(std::move(listed));
        }
        qCWarning(ErrandsLog::log()) << "a new errand could not be saved - it is not started";
        co_return Runner{};
    }
    // The runner is built only after the record is on disk, from the store's copy, since the task
    // itself was moved into the save.
    Runner made = runner(id);
    if (made)
        made->resume();
    co_return made;
}

TaskRunners::Runner TaskRunners::existingRunner(const QUuid &id) const
{
    return m_runners.value(id);
}

TaskRunners::Runner TaskRunners::runner(const QUuid &id)
{
    assertMainThread("TaskRunners::runner");
    // Answered before the store is looked at, so a runner already made is still found when the
    // store is gone.
    if (Runner known = m_runners.value(id))
        return known;
    if (!hasStore())
        return nullptr;
    std::optional<OruTask> stored = m_store->task(id);
    if (!stored)
        return nullptr;
    if (!m_services.makeRunner) {
        qCWarning(ErrandsLog::log()) << "no errand runner is installed - the errand stays as stored";
        return nullptr;
    }
    // Must come before the record is moved into the making, so the runner starts with the flag and
    // its later saves keep it.
    fillScheduledRun(*stored);

    TaskErrandToolSources sources;
    sources.errandId = id;
    sources.workspace = TaskWorkspace{m_store->workspace(id)};
    sources.deliveries = m_store->folder(id) + u'/' + QLatin1String(TaskStore::kDeliveriesFolder);

    TaskRunnerMaking making;
    making.task = std::move(*stored);
    making.tools = m_services.families.make(sources);
    making.workspace = sources.workspace;
    making.approver = std::make_unique<TaskApprovalGate>();
    making.keepAlive = m_services.keepAlive;
    making.prompt = m_services.prompt;
    // The callbacks capture the guarded store pointer and not the registry, so a runner still held
    // elsewhere can call them after the registry is gone.
    making.persist = [store = m_store](OruTask record) { return saveThrough(store, std::move(record)); };
    making.restoreCached = [store = m_store](const OruTask &record) {
        if (store)
            store->replaceCached(record);
    };
    Runner made = m_services.makeRunner(std::move(making));
    if (!made) {
        qCWarning(ErrandsLog::log()) << "the runner maker gave no runner - the errand stays as stored";
        return nullptr;
    }
    // Inserted before the signal, so a slot that calls existingRunner() already finds it.
    m_runners.insert(id, made);
    emit runnersChanged();
    return made;
}

TaskStore *TaskRunners::store() const
{
    return m_store.data();
}

std::optional<OruTask> TaskRunners::latestTask(const QUuid &conversationId) const
{
    if (!m_store)
        return std::nullopt;
    std::optional<OruTask> latest;
    for (const OruTask &task : m_store->tasks()) {
        if (task.conversationId != conversationId)
            continue;
        // The strict comparison keeps the earlier listed errand when two have the same creation
        // time.
        if (!latest || task.createdAt > latest->createdAt)
            latest = task;
    }
    return latest;
}

void TaskRunners::letGo(const QUuid &id)
{
    // The order matters: out of the table first, so no one is handed this runner again, then
    // discarded so it writes nothing more, and only then is the record deleted. The allowances go
    // even when no runner was ever made.
    if (const Runner dropped = m_runners.take(id)) {
        dropped->discard();
        emit runnersChanged();
    }
    screens().forgetErrand(TaskScreenErrands::errandKey(id));
    if (m_store)
        m_store->deleteTask(id);
}

void TaskRunners::deleteTask(const QUuid &id)
{
    assertMainThread("TaskRunners::deleteTask");
    letGo(id);
}

namespace {

// Applies a rename or a pin to a record; false when it changes nothing that
// may be changed.
void applyChange(OruTask &task, TaskRunners::Change change, const QString &title, bool pinned)
{
    switch (change) {
    case TaskRunners::Change::title:
        task.title = title;
        task.renamed = true;
        return;
    case TaskRunners::Change::pin:
        task.pinned = pinned;
        return;
    }
}

// Puts back only the fields a change touched.
void undoChange(OruTask &task, TaskRunners::Change change, const OruTask &old)
{
    switch (change) {
    case TaskRunners::Change::title:
        // Both go back together, so an errand whose first rename failed does not stay marked as
        // renamed.
        task.title = old.title;
        task.renamed = old.renamed;
        return;
    case TaskRunners::Change::pin:
        task.pinned = old.pinned;
        return;
    }
}

} // namespace

QCoro::Task<std::optional<QString>> TaskRunners::change(QUuid id, Change change, QString title, bool pinned)
{
    // Makes the runner when there is none yet, because the runner's record is the one that counts.
    // Renaming an idle errand therefore adds it to the table, but does not start it.
    const Runner held = runner(id);
    if (!held || isLaterGeneration(held->task()))
        co_return std::nullopt;
    const OruTask old = held->task();
    OruTask changed = old;
    applyChange(changed, change, title, pinned);
    // Set before the save, so the new value shows at once and a save the runner makes meanwhile
    // carries it too.
    held->setTask(changed);
    if (held->isDiscarded())
        co_return std::nullopt;
    const QPointer<TaskStore> store = m_store;
    OruTask toSave = held->task();
    const bool saved = co_await saveThrough(store, std::move(toSave));
    if (saved)
        co_return std::nullopt;
    // Only the fields this change touched go back: the runner may have moved
    // on while the save was out, and its progress must not be undone.
    OruTask restored = held->task();
    // Example: a rename from A to B goes out at 3 model steps and fails when the runner is at 4.
    // The restored record has title A and 4 steps, where putting the old record back whole would
    // lose a step.
    undoChange(restored, change, old);
    held->setTask(restored);
    if (store)
        store->replaceCached(restored);
    qCWarning(ErrandsLog::log()) << "a change to an errand could not be saved - the old value shows again";
    co_return saveFailureText();
}

QCoro::Task<std::optional<QString>> TaskRunners::rename(QUuid id, QString title)
{
    assertMainThread("TaskRunners::rename");
    const std::optional<QString> cleaned = OruTask::cleanTitle(title);
    if (!cleaned)
        co_return std::nullopt;
    QString newTitle = *cleaned;
    std::optional<QString> failure = co_await change(id, Change::title, std::move(newTitle), false);
    co_return failure;
}

QCoro::Task<std::optional<QString>> TaskRunners::setPinned(QUuid id, bool pinned)
{
    assertMainThread("TaskRunners::setPinned");
    QString noTitle;
    // The title is ignored for a pin, as the pin value is for a rename.
    std::optional<QString> failure = co_await change(id, Change::pin, std::move(noTitle), pinned);
    co_return failure;
}

void TaskRunners::purge(const QDateTime &now, const std::optional<QSet<QUuid>> &conversationIds)
{
    assertMainThread("TaskRunners::purge");
    if (!hasStore())
        return;
    if (conversationIds && conversationIds->isEmpty()) {
        qCInfo(ErrandsLog::log()) << "no conversations were given to the errand clean-up - every errand stays";
        return;
    }
    // Works on a copy, because letGo() changes the store's list during the loop.
    const QList<OruTask> listed = m_store->tasks();
    for (const OruTask &task : listed) {
        bool keep = false;
        // For an errand with a conversation only that conversation counts here: neither a pin nor
        // a recent change keeps it once the conversation is gone.
        if (task.conversationId && conversationIds)
            keep = conversationIds->contains(*task.conversationId);
        else
            keep = task.isPinned() || task.updatedAt.secsTo(now) <= kKeepUnpinnedSeconds;
        if (!keep)
            letGo(task.id);
    }
}

bool TaskRunners::scheduledRunFor(const OruTask &task)
{
    // Reads the conversation id without checking it, so callers must first make sure there is one.
    return !task.askStartStep && TaskScheduleSeams::isScheduledConversation(*task.conversationId);
}

void TaskRunners::fillScheduledRun(OruTask &task) const
{
    if (task.scheduledRun || !task.conversationId || isLaterGeneration(task))
        return;
    task.scheduledRun = scheduledRunFor(task);
    saveAndForget(*m_store, task);
}

void TaskRunners::refreshScheduledRunFlags()
{
    assertMainThread("TaskRunners::refreshScheduledRunFlags");
    if (!hasStore())
        return;
    const QList<OruTask> listed = m_store->tasks();
    for (OruTask task : listed) {
        // An errand with a runner is left out: runner() filled the flag when it made it, and the
        // runner's copy may be newer than the listed one.
        if (task.scheduledRun || m_runners.contains(task.id) || !task.conversationId || isLaterGeneration(task))
            continue;
        task.scheduledRun = scheduledRunFor(task);
        saveAndForget(*m_store, task);
    }
}

void TaskRunners::keepReplaced(const Runner &held, const OruTask &task)
{
    // The runner's copy has to change as well, or its next save would write the old turn and
    // conversation back.
    if (held)
        held->setTask(task);
    saveAndForget(*m_store, task);
}

void TaskRunners::settleDuplicateTurns()
{
    // The separate list keeps the turns in store order, since a QHash iterates in no fixed order.
    QList<QUuid> turnOrder;
    QHash<QUuid, QList<OruTask>> byTurn;
    for (const OruTask &task : m_store->tasks()) {
        if (!task.turnId)
            continue;
        if (!byTurn.contains(*task.turnId))
            turnOrder.append(*task.turnId);
        byTurn[*task.turnId].append(task);
    }
    for (const QUuid &turn : std::as_const(turnOrder)) {
        const QList<OruTask> &group = byTurn[turn];
        if (group.size() < 2)
            continue;
        qsizetype keeper = 0;
        // The strict comparison lets the first listed copy win a full tie.
        for (qsizetype i = 1; i < group.size(); ++i) {
            if (progressOf(group.at(keeper)) < progressOf(group.at(i)))
                keeper = i;
        }
        for (qsizetype i = 0; i < group.size(); ++i) {
            if (i == keeper)
                continue;
            const Runner held = m_runners.value(group.at(i).id);
            OruTask loose = held ? held->task() : group.at(i);
            // The other copies are not deleted, only cut loose. Without a turn start() no longer
            // matches them, without a conversation latestTask() no longer finds them, and purge()
            // then judges them by pin and age.
            loose.turnId.reset();
            loose.conversationId.reset();
            keepReplaced(held, loose);
        }
    }
}

void TaskRunners::resumeAll()
{
    assertMainThread("TaskRunners::resumeAll");
    if (!hasStore())
        return;
    settleDuplicateTurns();
    // Read after the duplicates are settled, so the loop sees the loosened records. Those are
    // still resumed if their status allows it.
    const QList<OruTask> listed = m_store->tasks();
    for (const OruTask &task : listed) {
        if (!resumable(task.status))
            continue;
        const Runner held = runner(task.id);
        // A runner already at work is left alone, which makes repeated calls harmless, such as a
        // reconnect soon after launch.
        if (!held || held->isWorking())
            continue;
        // A run cut short counts as interrupted when it picks up again.
        if (held->task().status != TaskStatus::paused) {
            OruTask interrupted = held->task();
            interrupted.status = TaskStatus::paused;
            held->setTask(interrupted);
        }
        held->resume();
    }
}

void TaskRunners::resumeAfterReconnect()
{
    // A network return before the launch work is done does nothing; the launch work calls
    // resumeAll() itself.
    if (m_ownerReady)
        resumeAll();
}

void TaskRunners::stopAll()
{
    assertMainThread("TaskRunners::stopAll");
    // The table is emptied before any runner is discarded, so code reached from discard() or the
    // signal finds no runner about to go.
    const QHash<QUuid, Runner> dropped = std::exchange(m_runners, {});
    for (const Runner &held : dropped)
        held->discard();
    if (!dropped.isEmpty())
        emit runnersChanged();
    screens().forgetAll();
}

QCoro::Task<WashOutcome> TaskRunners::wash()
{
    assertMainThread("TaskRunners::wash");
    // Comes before the first wait, so no runner can save a record while the files are being wiped.
    stopAll();
    // Copied first: the registry may be gone by the time the sandbox is due.
    const TaskShellSeams::SandboxWash washSandbox = m_services.washSandbox;
    WashOutcome files = WashOutcome::complete;
    if (QPointer<TaskStore> store = m_store) {
        // Both paths are read now, because the store may be gone after either wait and they are
        // still needed for the check below.
        const QString root = store->root();
        const QString exports = store->exports();
        // A list still loading would come back after the wipe.
        co_await store->whenLoaded();
        if (store)
            co_await store->wipe();
        // The result rests on what is still on disk, not on what the wipe reports. With no store
        // at all the files part stays complete.
        files = WashOutcomes::fromSuccess(goneFromDisk(root) && goneFromDisk(exports));
        if (files != WashOutcome::complete)
            qCWarning(ErrandsLog::log()) << "errand files were left behind by the wash - the wash reports it";
    }
    TaskMemoryUndos::shared().forgetAll();
    // Runs even when errand files were left behind; the local copy also keeps the function alive
    // until its coroutine ends.
    const WashOutcome sandbox = co_await washSandbox();
    co_return WashOutcomes::combine(files, sandbox);
}
