/*
 * Keeps the list of errands in memory on the interface thread and mirrors each change to disk
 * through a two-worker pool. The constructor starts one load job; its result comes back as a
 * queued call and is merged into the list, with errands saved in the meantime taking precedence.
 * Saves, deletions and exports change or check things at once on the calling thread, then enter a
 * serial lane keyed by errand id, so their disk work keeps the order of the calls. Jobs carry
 * copies of the paths and records they need and do not read the store's members. An empty exports
 * path means that exports are unavailable, and the code that uses it checks for that.
 */
#include "oru/Errands/Runtime/TaskStore.h"

#include "oru/Client/TaskRecordJson.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Runtime/TaskStoreDisk.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QThreadPool>

#include <deque>
#include <mutex>

// ---------------------------------------------------------------- errors and notices

TaskStoreError::TaskStoreError(Kind kind, int error, const QString &message)
    : std::runtime_error(message.toStdString()), m_kind(kind), m_error(error)
{
}

QString TaskStoreNotice::message()
{
    return QStringLiteral("O.ru could not read one of your saved errands, so it set it aside. "
                          "Its workspace and delivered files are kept.");
}

// Keys other than these eight are not looked at, so a later generation may add fields without
// making its record unreadable here.
TaskRecordHeader TaskRecordHeader::fromJson(const Json::Value &value)
{
    using namespace TaskRecordJson;
    requireObject(value);
    TaskRecordHeader header;
    header.version = optWhole(value, "version");
    header.id = optUuid(value, "id");
    header.ask = Json::optString(value, "ask");
    header.title = Json::optString(value, "title");
    header.createdAt = optDate(value, "createdAt");
    header.updatedAt = optDate(value, "updatedAt");
    header.spentMicro = optWhole(value, "spentMicro");
    header.ceilingMicro = optWhole(value, "ceilingMicro");
    return header;
}

// ---------------------------------------------------------------- the per-errand queues

// One serial lane of disk work per errand, all lanes sharing a small pool of
// workers: saves of one errand run one after another in the order asked,
// saves of different errands may run side by side.
class TaskStore::Queues
{
public:
    Queues()
    {
        // With two workers a long job, such as the initial load, leaves one free for saves. When
        // both are busy, further lanes wait for a worker.
        pool.setMaxThreadCount(2);
        pool.setObjectName(QStringLiteral("errand store"));
    }
    // The lanes and their lock must outlive every job that drains them.
    ~Queues() { pool.waitForDone(); }

    // Appends a job to its lane and starts a worker only when the lane has none. Two quick saves
    // of one errand give one drain: the first call sets the flag and starts it, the second only
    // appends. The reference into the hash is valid only under the lock, since another insertion
    // may move the lanes.
    void enqueue(const QUuid &lane, std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex);
            Lane &l = lanes[lane];
            l.jobs.push_back(std::move(job));
            if (l.draining)
                return;
            l.draining = true;
        }
        pool.start([this, lane] { drain(lane); });
    }

    void setExclude(ExcludeFromBackup exclude)
    {
        std::lock_guard lock(mutex);
        m_exclude = std::move(exclude);
    }

    // Returns a copy, so the callback itself runs outside the lock and may be replaced while a
    // save is using the old one.
    ExcludeFromBackup exclude() const
    {
        std::lock_guard lock(mutex);
        return m_exclude;
    }

    // Declared before the lock and the lanes, so it is destroyed after them. Its own destructor
    // would therefore wait too late, which is why ~Queues waits explicitly.
    QThreadPool pool;

private:
    struct Lane
    {
        std::deque<std::function<void()>> jobs;
        bool draining = false;
    };

    // Runs one lane's jobs in order until none is left, then drops the lane so that the hash does
    // not grow with every errand touched.
    void drain(const QUuid &lane)
    {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex);
                auto it = lanes.find(lane);
                if (it == lanes.end())
                    return;
                if (it->jobs.empty()) {
                    // Finding the lane empty and erasing it happen under the same lock that
                    // enqueue takes. A new job therefore either lands before this check and is run
                    // here, or finds no lane and starts a fresh drain.
                    lanes.erase(it);
                    return;
                }
                job = std::move(it->jobs.front());
                it->jobs.pop_front();
            }
            // Runs without the lock; otherwise one slow write would block the other lane and the
            // interface thread inside enqueue.
            job();
        }
    }

    mutable std::mutex mutex;
    QHash<QUuid, Lane> lanes;
    ExcludeFromBackup m_exclude = TaskStoreDisk::markExcludedFromBackup;
};

struct TaskStore::LoadResult
{
    TaskStoreDisk::LoadedAll loaded;
};

// ---------------------------------------------------------------- the store

QString TaskStore::newerProgramNote()
{
    return QStringLiteral("Made by a newer O.ru; update to continue.");
}

TaskStore::TaskStore(QString root, std::optional<QString> exports, QObject *parent)
    : QObject(parent),
      m_root(QDir::cleanPath(root)),
      m_queues(std::make_shared<Queues>())
{
    try {
        // On failure m_exports stays empty, which exportDelivery, startLoad, wipe and removeErrand
        // take as having no exports folder. The rest of the store works as usual.
        m_exports = exports ? QDir::cleanPath(*exports) : exportsFolder(m_root);
    } catch (const AppPathsError &e) {
        qCWarning(ErrandsLog::log()) << "no private temporary folder for exported deliveries:"
                                     << Log::masked(QString::fromUtf8(e.what())) << "- exports are refused";
    }
    // Comes after the exports path is settled, because the load job takes copies of both paths.
    startLoad();
}

TaskStore::~TaskStore()
{
    // Queued writes hold copies of what they write; let them land before the
    // process goes on (or ends).
    m_queues->pool.waitForDone();
}

QString TaskStore::defaultRoot()
{
    return AppPaths::applicationSupport() + QStringLiteral("/Tasks");
}

QString TaskStore::exportsFolder(const QString &root)
{
    // Cleaning drops a trailing slash, without which fileName() below would be empty. For example
    // "/data/errands/" becomes "/data/errands" and gives "/data/errands-exports".
    const QString clean = QDir::cleanPath(root);
    if (clean == QDir::cleanPath(defaultRoot()))
        return AppPaths::privateTemp() + u'/' + QLatin1String(kDefaultExportsName);
    const QFileInfo info(clean);
    return info.path() + u'/' + info.fileName() + QStringLiteral("-exports");
}

QString TaskStore::folder(const QUuid &id) const
{
    return m_root + u'/' + taskIdText(id);
}

QString TaskStore::workspace(const QUuid &id) const
{
    return folder(id) + u'/' + QLatin1String(kWorkspaceFolder);
}

std::optional<OruTask> TaskStore::task(const QUuid &id) const
{
    for (const OruTask &task : m_tasks)
        if (task.id == id)
            return task;
    return std::nullopt;
}

void TaskStore::setTasks(QList<OruTask> tasks)
{
    if (tasks == m_tasks)
        return;
    m_tasks = std::move(tasks);
    emit tasksChanged();
}

void TaskStore::startLoad()
{
    QPointer<TaskStore> self(this);
    const QString root = m_root;
    const QString exports = m_exports;
    // Goes straight to the pool and not through a lane, so saves may run beside it; takeLoad
    // settles which copy wins.
    m_queues->pool.start([self, root, exports] {
        LoadResult result{TaskStoreDisk::loadAll(root)};
        QList<QUuid> ids;
        for (const OruTask &task : result.loaded.tasks)
            ids.append(task.id);
        // The ids are those of records that loaded, placeholders included. The sweep treats them
        // as live and keeps their exports.
        if (!exports.isEmpty())
            TaskStoreDisk::sweepLeftovers(root, exports, ids);
        // The destructor waits for this job, so the store is alive here.
        QMetaObject::invokeMethod(
            self.data(), [self, result = std::move(result)]() mutable {
                if (self)
                    self->takeLoad(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

void TaskStore::takeLoad(LoadResult result)
{
    // Errands saved while the load ran are newer than their files.
    QList<OruTask> merged = m_tasks;
    for (OruTask &loaded : result.loaded.tasks) {
        // If the list already holds a saved A and the disk yields A and B, the result is the A
        // from memory plus the B from disk.
        const bool known = std::any_of(merged.cbegin(), merged.cend(),
                                       [&](const OruTask &task) { return task.id == loaded.id; });
        if (!known)
            merged.append(std::move(loaded));
    }
    TaskStoreDisk::sortNewestFirst(merged);
    setTasks(std::move(merged));
    m_setAside = result.loaded.setAside;
    // Set before loadedChanged, so whoever wakes on that signal already sees isLoaded() true and
    // the set-aside list filled. The tasksChanged sent by setTasks above comes earlier, while
    // isLoaded() is still false.
    m_loaded = true;
    qCInfo(ErrandsLog::log()) << "loaded" << m_tasks.size() << "errands," << m_setAside.size() << "set aside";
    emit loadedChanged();
    for (const TaskStoreNotice &notice : std::as_const(m_setAside))
        emit recordSetAside(notice);
}

QCoro::Task<void> TaskStore::whenLoaded()
{
    // The check is needed because the load is taken in once: waiting for loadedChanged after that
    // would never resume.
    if (m_loaded)
        co_return;
    co_await qCoro(this, &TaskStore::loadedChanged);
}

// Sends no signal; the caller does. A replaced errand keeps its position, and a new one is put
// first before the stable sort, so it precedes others with the same creation time.
void TaskStore::insertOrReplace(const OruTask &task)
{
    for (OruTask &existing : m_tasks) {
        if (existing.id == task.id) {
            existing = task;
            return;
        }
    }
    m_tasks.prepend(task);
    TaskStoreDisk::sortNewestFirst(m_tasks);
}

QCoro::Task<bool> TaskStore::save(OruTask task)
{
    assertMainThread("TaskStore::save");
    insertOrReplace(task);
    emit tasksChanged();
    // A record of a later program is shown, never written back.
    if (task.version && *task.version >= 2)
        co_return true;

    OnceBox<bool> written;
    // The marker is fetched when the job runs, so a save that is still queued uses the latest one
    // set.
    m_queues->enqueue(task.id, [written, root = m_root, task, queues = m_queues.get()] {
        written.fulfil(TaskStoreDisk::writeRecord(root, task, queues->exclude()));
    });
    co_return co_await written;
}

// An unknown id is ignored, so a late update for an errand that was just deleted does not bring it
// back.
void TaskStore::replaceCached(const OruTask &task)
{
    for (OruTask &existing : m_tasks) {
        if (existing.id == task.id) {
            existing = task;
            emit tasksChanged();
            return;
        }
    }
}

void TaskStore::deleteTask(const QUuid &id)
{
    assertMainThread("TaskStore::deleteTask");
    m_tasks.removeIf([&](const OruTask &task) { return task.id == id; });
    emit tasksChanged();
    // Shares the lane with saves: a save asked for earlier is written and then removed, while one
    // asked for later creates the folder again. Nobody awaits the result; failures are only
    // logged.
    m_queues->enqueue(id, [root = m_root, exports = m_exports, id] { TaskStoreDisk::removeErrand(root, exports, id); });
}

QCoro::Task<void> TaskStore::wipe()
{
    assertMainThread("TaskStore::wipe");
    m_tasks.clear();
    emit tasksChanged();
    // Holds the queues by shared pointer and the paths by value, so it does not depend on the
    // store while it runs. It must not run on the queues' own pool, where waitForDone would wait
    // for the job that called it.
    auto removeAll = [queues = m_queues, root = m_root, exports = m_exports] {
        // Writes already queued finish first, so nothing lands after the wipe.
        queues->pool.waitForDone();
        for (const QString &path : {root, exports}) {
            if (path.isEmpty())
                continue;
            const FileOps::Result removed = FileOps::removeRecursively(path);
            if (!removed)
                qCWarning(ErrandsLog::log()) << "could not remove errand files:" << Log::masked(removed.message)
                                             << "- they stay until the next wipe";
        }
    };
    co_await onWorker(removeAll);
}

std::optional<QString> TaskStore::deliveryPath(const TaskDelivery &delivery, const QUuid &taskId) const
{
    // Empty parts are kept so that odd spellings fail the count: "deliveries/a.pdf" gives two
    // pieces, while "/deliveries/a.pdf" and "deliveries//a.pdf" give three and are refused. This
    // checks the text only; whether the file exists is found out in exportCopy.
    const QStringList pieces = delivery.path.split(u'/', Qt::KeepEmptyParts);
    if (pieces.size() != 2 || pieces.at(0) != QLatin1String(kDeliveriesFolder))
        return std::nullopt;
    const QString &name = pieces.at(1);
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(QChar(0)))
        return std::nullopt;
    return folder(taskId) + u'/' + QLatin1String(kDeliveriesFolder) + u'/' + name;
}

QCoro::Task<QString> TaskStore::exportDelivery(TaskDelivery delivery, QUuid taskId)
{
    const auto source = deliveryPath(delivery, taskId);
    if (m_exports.isEmpty())
        throw TaskStoreError(TaskStoreError::Kind::exportFailed, 0, QStringLiteral("No folder for exports"));
    if (!source)
        throw TaskStoreError(TaskStoreError::Kind::noSuchFile, ENOENT, QStringLiteral("No such file"));
    OnceBox<QString> exported;
    // Uses the errand's lane, so the copy is made before a deletion asked for later can remove the
    // source. The error is caught on the worker and handed over through the box to the awaiting
    // caller.
    m_queues->enqueue(taskId, [exported, source = *source, name = delivery.name,
                               target = m_exports + u'/' + taskIdText(taskId)] {
        try {
            exported.fulfil(TaskStoreDisk::exportCopy(source, name, target));
        } catch (const TaskStoreError &e) {
            qCInfo(ErrandsLog::log()) << "export of a delivered file failed:" << e.what() << "- the caller is told";
            exported.fail(std::current_exception());
        }
    });
    co_return co_await exported;
}

void TaskStore::setExcludeFromBackup(ExcludeFromBackup exclude)
{
    m_queues->setExclude(std::move(exclude));
}

void TaskStore::waitForDisk()
{
    m_queues->pool.waitForDone();
}

std::optional<OruTask> TaskStore::placeholderTask(const TaskRecordHeader &header, qint64 generation)
{
    // These three have no sensible substitute; the other fields fall back, for example a missing
    // updatedAt to createdAt and a missing spentMicro to 0.
    if (!header.id || !header.ask || !header.createdAt)
        return std::nullopt;
    OruTask task;
    task.id = *header.id;
    task.ask = *header.ask;
    task.createdAt = *header.createdAt;
    task.title = header.title ? *header.title : OruTask::makeTitle(*header.ask);
    task.status = TaskStatus::stopped;
    task.ceilingMicro = header.ceilingMicro.value_or(OruTask::kDefaultCeilingMicro);
    task.spentMicro = header.spentMicro.value_or(0);
    task.updatedAt = header.updatedAt.value_or(*header.createdAt);
    task.transcript = {TaskMessage{QStringLiteral("user"), *header.ask, std::nullopt, std::nullopt}};
    TaskStep note;
    note.id = QUuid::createUuid();
    note.kind = TaskStep::Kind::note;
    note.text = newerProgramNote();
    task.steps = {note};
    // Keeping the real generation is what makes save() refuse to write this placeholder over the
    // record.
    task.version = generation;
    return task;
}
