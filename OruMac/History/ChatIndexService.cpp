/*
 * Guards a chat index database that can be thrown away and rebuilt. Store operations go through
 * perform(), which opens the store on first use, absorbs failures, and answers damage by deleting
 * the files and asking for a rebuild. A marker and a tombstone file beside the database mirror the
 * state, so that a run that ended mid-change is noticed by the next one, which starts as failed.
 * Writes and catch-up jobs use two separate pools. Where both are held, the store mutex is taken
 * before the state mutex.
 */
#include "OruMac/History/ChatIndexService.h"

#include "OruMac/Platform/AppPaths.h"
#include "OruMac/Platform/Log.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

const QLoggingCategory &indexLog()
{
    return ORU_LOG_CORE("chat-index");
}

QString dirtyPath(const QString &path)
{
    return path + QStringLiteral(".dirty");
}

QString tombstonesPath(const QString &path)
{
    return path + QStringLiteral(".tombstones");
}

QString idText(const QUuid &id)
{
    // Without braces the text has 36 characters (32 hex digits and 4 hyphens), the length idSet()
    // insists on when the file is read back.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QJsonArray idArray(const QSet<QUuid> &ids)
{
    QJsonArray array;
    for (const QUuid &id : ids)
        array.append(idText(id));
    return array;
}

std::optional<QSet<QUuid>> idSet(const QJsonValue &value)
{
    // One bad element rejects the whole list, so a partly readable file is not taken for a
    // complete one. A missing key fails here too, as an undefined value.
    if (!value.isArray())
        return std::nullopt;
    QSet<QUuid> ids;
    for (const QJsonValue &element : value.toArray()) {
        const QUuid id = QUuid::fromString(element.toString());
        // QUuid::fromString also accepts the braced form, which the length test turns away. An
        // element that is not a string reads as empty text and gives a null id.
        if (id.isNull() || element.toString().size() != 36)
            return std::nullopt;
        ids.insert(id);
    }
    return ids;
}

// A failure that is not the database's own (a bug in a body) still has to
// be absorbed and named in the log.
ChatIndexService::Failure unexpected(const char *what)
{
    return ChatIndexService::Failure{0, QString::fromUtf8(what)};
}

} // namespace

// --- Tombstones -------------------------------------------------------------

bool ChatIndexService::Tombstones::save(const QString &path, const Tombstones &body)
{
    QJsonObject object;
    object.insert(QStringLiteral("conversations"), idArray(body.conversations));
    object.insert(QStringLiteral("messages"), idArray(body.messages));
    // QSaveFile writes to a temporary file and replaces the old one only in commit(), so a failed
    // save leaves the previous tombstones whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Only a missing file gives nullopt. A file that is there but cannot be opened or parsed gives an
// empty value, so its presence still counts as the sign of an unfinished change.
std::optional<ChatIndexService::Tombstones> ChatIndexService::Tombstones::read(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        return Tombstones{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return Tombstones{};
    const QJsonObject object = document.object();
    const auto conversations = idSet(object.value(QStringLiteral("conversations")));
    const auto messages = idSet(object.value(QStringLiteral("messages")));
    if (!conversations || !messages)
        return Tombstones{};
    return Tombstones{*conversations, *messages};
}

std::optional<ChatIndexService::Tombstones> ChatIndexService::Tombstones::load(const QString &databasePath)
{
    const bool dirty = QFileInfo::exists(dirtyPath(databasePath));
    const std::optional<Tombstones> body = read(tombstonesPath(databasePath));
    // syncStateFiles() creates the marker before the tombstones, so a run that stops in between
    // leaves the marker alone. The empty value still reports the unfinished change.
    if (dirty && !body)
        return Tombstones{};
    return body;
}

// --- Forgotten ids ------------------------------------------------------------

bool ChatIndexService::Forgotten::add(const QSet<QUuid> &ids)
{
    // The list keeps insertion order beside the set, so the oldest ids go first once kCap is
    // passed; an id already held keeps its place. With kCap - 1 held and 3 new ones, order grows
    // to kCap + 2 and the 2 oldest leave both containers. Returns true only when ids were dropped.
    for (const QUuid &id : ids) {
        if (members.contains(id))
            continue;
        order.append(id);
        members.insert(id);
    }
    if (order.size() <= kCap)
        return false;
    const qsizetype drop = order.size() - kCap;
    for (qsizetype i = 0; i < drop; ++i)
        members.remove(order.at(i));
    order.remove(0, drop);
    return true;
}

// --- Creation -------------------------------------------------------------------

ChatIndexService::ChatIndexService(std::optional<QString> path, bool inert, Opener opener)
    : m_path(std::move(path))
    , m_opener(std::move(opener))
{
    // One worker each: queued writes run one at a time in submission order,
    // and the catch-up jobs never compete with each other.
    m_queue.setMaxThreadCount(1);
    m_queue.setObjectName(QStringLiteral("ai.quoril.oru.chat-index"));
    m_jobs.setMaxThreadCount(1);
    m_jobs.setObjectName(QStringLiteral("ai.quoril.oru.chat-index.jobs"));
    if (inert) {
        // A link-background launch reads no file until it is promoted.
        beginInert();
        return;
    }
    if (m_path) {
        if (const auto left = Tombstones::load(*m_path)) {
            qCWarning(indexLog()) << "the chat index was left mid-change by an earlier run;"
                                  << "recall waits for the next reconcile";
            m_state.failed = true;
            m_state.tombstones = *left;
        }
    }
}

ChatIndexService::~ChatIndexService()
{
    {
        std::lock_guard lock(m_callbackMutex);
        // With the callbacks gone, writes that still run cannot start new recovery jobs. Jobs not
        // yet begun are dropped below, while queued writes are finished.
        m_reconciler = nullptr;
        m_rebuilder = nullptr;
    }
    m_jobs.clear();
    m_queue.waitForDone();
    m_jobs.waitForDone();
}

QString ChatIndexService::defaultDatabasePath()
{
    const QString folder = AppPaths::applicationSupport();
    if (!QDir().mkpath(folder))
        qCWarning(indexLog()) << "the application-support folder could not be created; the chat index opens without it";
    return QDir(folder).filePath(QStringLiteral("chat-index.sqlite3"));
}

void ChatIndexService::promoting()
{
    // Does the check the constructor skips for an inert launch. The files are read before the lock
    // is taken, so nobody asking for the state waits on the disk.
    std::optional<Tombstones> left;
    if (m_path)
        left = Tombstones::load(*m_path);
    std::lock_guard lock(m_stateMutex);
    m_state.awaitingBind = true;
    if (left) {
        m_state.failed = true;
        m_state.tombstones = *left;
    }
}

// --- State --------------------------------------------------------------------

ChatIndexService::State ChatIndexService::fullState() const
{
    std::lock_guard lock(m_stateMutex);
    State copy = m_state;
    copy.inert = isInert();
    return copy;
}

qint64 ChatIndexService::recallEpoch() const
{
    std::lock_guard lock(m_stateMutex);
    return m_state.recallEpoch;
}

ChatIndexState ChatIndexService::state() const
{
    const State full = fullState();
    ChatIndexState copy;
    copy.epoch = full.epoch;
    copy.recallEpoch = full.recallEpoch;
    copy.failed = full.failed;
    copy.untrusted = full.untrusted;
    copy.inert = full.inert;
    copy.awaitingBind = full.awaitingBind;
    copy.pending = full.pending;
    return copy;
}

// Works on a snapshot and takes no lock. The marker on disk counts as well, so an index whose
// marker could not be removed stays unreadable even when the flags are clear.
bool ChatIndexService::isReadable(const State &state) const
{
    if (state.inert || state.failed || state.untrusted || state.pending != 0 || state.awaitingBind)
        return false;
    return !m_path || !QFileInfo::exists(dirtyPath(*m_path));
}

// --- State files ----------------------------------------------------------------

bool ChatIndexService::syncStateFiles(const State &state, bool writeTombstones) const
{
    if (!m_path)
        return true;
    const bool dirty = state.pending > 0 || state.failed || !state.tombstones.isEmpty();
    if (dirty) {
        const QString marker = dirtyPath(*m_path);
        if (!QFileInfo::exists(marker)) {
            QFile file(marker);
            if (!file.open(QIODevice::WriteOnly))
                return false;
        }
        return writeTombstones ? Tombstones::save(tombstonesPath(*m_path), state.tombstones) : true;
    }
    // The marker goes first: if the run stops before the second removal, the tombstone file alone
    // still makes load() report an unfinished change. The result is judged by what is left on
    // disk, so a file that was absent is no failure.
    QFile::remove(dirtyPath(*m_path));
    QFile::remove(tombstonesPath(*m_path));
    return !QFileInfo::exists(dirtyPath(*m_path)) && !QFileInfo::exists(tombstonesPath(*m_path));
}

bool ChatIndexService::syncOrFail(bool writeTombstones)
{
    // Uses m_state without locking, so the caller must hold m_stateMutex. On false the caller has
    // to release it before calling discardStore(), which locks the store first; the opposite order
    // could deadlock.
    if (syncStateFiles(m_state, writeTombstones))
        return true;
    qCWarning(indexLog()) << "the chat index marker files could not be brought in line;"
                          << "the index is discarded and rebuilt";
    m_state.failed = true;
    return false;
}

// --- The guarded store operation ------------------------------------------------

bool ChatIndexService::deleteDatabaseFiles() const
{
    if (!m_path)
        return true;
    QFile::remove(*m_path);
    QFile::remove(*m_path + QStringLiteral("-wal"));
    QFile::remove(*m_path + QStringLiteral("-shm"));
    return !QFileInfo::exists(*m_path);
}

// The caller holds m_storeMutex. A damaged file is deleted and opening is tried once more. Other
// failures leave the files alone and are logged once per process; the next operation tries again.
bool ChatIndexService::openStoreLocked()
{
    if (m_store)
        return true;
    if (!m_opener)
        return false;
    static std::once_flag unavailableOnce;
    const auto attempt = [this]() -> std::unique_ptr<Database> {
        std::unique_ptr<Database> store = m_opener(m_path);
        if (store)
            store->resetIfSchemaChanged();
        return store;
    };
    try {
        m_store = attempt();
    } catch (const Failure &failure) {
        if (failure.isDamage() && m_path) {
            deleteDatabaseFiles();
            try {
                m_store = attempt();
            } catch (const Failure &again) {
                qCCritical(indexLog()).noquote() << QStringLiteral("chat index rebuild failed: %1").arg(again.description());
            }
        } else {
            std::call_once(unavailableOnce, [&] {
                qCCritical(indexLog()).noquote() << QStringLiteral("chat index unavailable: %1").arg(failure.description());
            });
        }
    }
    return m_store != nullptr;
}

// Runs body under the store mutex. False means that the index is inert, did not open, or failed
// without damage. Damage returns true although body's work is gone, after the database has been
// dropped and the recovery step has run.
bool ChatIndexService::perform(const char *operation, const std::function<void(Database &)> &body)
{
    std::unique_lock storeLock(m_storeMutex);
    if (isInert())
        return false;
    if (!openStoreLocked())
        return false;
    std::optional<Failure> failure;
    if (m_injectedFailure) {
        failure = m_injectedFailure;
        m_injectedFailure.reset();
    } else {
        try {
            body(*m_store);
            return true;
        } catch (const Failure &thrown) {
            failure = thrown;
        } catch (const std::exception &error) {
            failure = unexpected(error.what());
        }
    }
    qCCritical(indexLog()).noquote()
        << QStringLiteral("chat index %1 failed: %2").arg(QString::fromUtf8(operation), failure->description());
    if (!failure->isDamage())
        return false;

    qCWarning(indexLog()) << "the chat index database is damaged; it is deleted and rebuilt";
    // The store is released before its files are deleted. Both epochs then move on, so that
    // anything noted under the old numbers can be told from the new database, and files that
    // survive the delete make isReadable() refuse.
    m_store.reset();
    const bool deleted = deleteDatabaseFiles();
    {
        std::lock_guard stateLock(m_stateMutex);
        ++m_state.epoch;
        ++m_state.recallEpoch;
        if (!deleted)
            m_state.untrusted = true;
    }
    storeLock.unlock();
    noteRecoveryFailure();
    return true;
}

bool ChatIndexService::performInTransaction(const char *operation, const std::function<void(Database &)> &body)
{
    return perform(operation, [&body](Database &db) {
        // BEGIN IMMEDIATE takes SQLite's write lock at once. It stands outside the try block
        // because a BEGIN that fails leaves no transaction to roll back.
        db.execute(QStringLiteral("BEGIN IMMEDIATE"));
        try {
            body(db);
            db.execute(QStringLiteral("COMMIT"));
        } catch (...) {
            try {
                db.execute(QStringLiteral("ROLLBACK"));
            } catch (const Failure &rollback) {
                qCWarning(indexLog()).noquote()
                    << QStringLiteral("chat index rollback failed: %1; the first failure stands").arg(rollback.description());
            }
            // Rethrowing the first failure lets perform() judge damage by the real cause and not
            // by the rollback.
            throw;
        }
    });
}

void ChatIndexService::injectFailure(Failure failure)
{
    std::lock_guard lock(m_storeMutex);
    m_injectedFailure = std::move(failure);
}

// --- Trust and recovery ---------------------------------------------------------

void ChatIndexService::discardStore()
{
    bool deleted = false;
    {
        std::lock_guard storeLock(m_storeMutex);
        m_store.reset();
        deleted = deleteDatabaseFiles();
        std::lock_guard stateLock(m_stateMutex);
        ++m_state.epoch;
        ++m_state.recallEpoch;
        if (!deleted)
            m_state.untrusted = true;
    }
    if (!deleted)
        qCWarning(indexLog()) << "the chat index files could not be deleted; recall is off until the app restarts";
    noteRecoveryFailure();
}

void ChatIndexService::noteRecoveryFailure()
{
    qint64 recoveries = 0;
    {
        std::lock_guard lock(m_stateMutex);
        // Counts 1 to 3 each start a rebuild. Count 4 sets untrusted and logs; higher counts start
        // nothing, and the exact test for 4 keeps the message from repeating.
        recoveries = ++m_state.recoveries;
        if (recoveries >= 4)
            m_state.untrusted = true;
    }
    if (recoveries < 4) {
        std::function<void()> rebuilder;
        {
            std::lock_guard lock(m_callbackMutex);
            rebuilder = m_rebuilder;
        }
        if (rebuilder)
            startJob(rebuilder);
        return;
    }
    if (recoveries == 4)
        qCCritical(indexLog()).noquote() << QStringLiteral("chat index recovery stopped after %1 attempts; recall is off").arg(3);
}

void ChatIndexService::markFailed()
{
    bool synced = true;
    {
        std::lock_guard lock(m_stateMutex);
        m_state.failed = true;
        // The result is carried out of the locked block so that discardStore() can take the store
        // mutex first. After a discard the reconciler queues behind the rebuilder, since m_jobs
        // has one thread.
        synced = syncOrFail(true);
    }
    if (!synced)
        discardStore();
    runReconciler();
}

void ChatIndexService::runReconciler()
{
    std::function<void()> reconciler;
    {
        std::lock_guard lock(m_callbackMutex);
        reconciler = m_reconciler;
    }
    if (reconciler)
        startJob(reconciler);
}

// --- Life cycle -----------------------------------------------------------------

void ChatIndexService::bind(std::function<void()> sync, std::function<void()> reconcile)
{
    {
        // The flag is raised before the sync job is queued, so nothing that job does to the state
        // is overwritten here. The same sync function later serves as the rebuilder.
        std::lock_guard lock(m_stateMutex);
        m_state.awaitingBind = true;
    }
    {
        std::lock_guard lock(m_callbackMutex);
        m_reconciler = reconcile;
        m_rebuilder = sync;
    }
    if (sync)
        startJob(sync);
}

void ChatIndexService::startJob(std::function<void()> job)
{
    // An exception leaving a pool thread would end the program, so it stops here; enqueue() does
    // the same for writes.
    m_jobs.start([job = std::move(job)] {
        try {
            job();
        } catch (const std::exception &error) {
            qCCritical(indexLog()) << "a chat index job stopped on an unexpected error:" << error.what()
                                   << "- the index waits for the next one";
        }
    });
}

void ChatIndexService::enqueue(std::function<void()> work)
{
    m_queue.start([work = std::move(work)] {
        try {
            work();
        } catch (const std::exception &error) {
            qCCritical(indexLog()) << "a queued chat index write stopped on an unexpected error:" << error.what()
                                   << "- the write is dropped";
        }
    });
}

void ChatIndexService::waitForIdle()
{
    // Jobs may queue writes and writes may start jobs: wait until both are still at once.
    do {
        // Must not be called from a job or a queued write, because the pool would then wait for
        // the very thread that is waiting.
        m_queue.waitForDone();
        m_jobs.waitForDone();
    } while (!m_queue.waitForDone(0) || !m_jobs.waitForDone(0));
}
