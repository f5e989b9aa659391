/*
 * Keeps the last reported status of each folder in a hash behind one mutex, and works out a status
 * from disk for folders that have none there. Writers change the hash inside an inner block, so
 * the lock is gone before the change is announced. Queries take one snapshot of the live statuses,
 * open databases just for the keys left over, and leave those results out of the hash. A progress
 * report joins a fresh summary, the previous live status and the facts given by its job into a new
 * status that replaces the old one whole.
 */
#include "oru/Brain/BrainStatusRegistry.h"

#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainError.h"
#include "oru/Brain/BrainLog.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"

#include <QDir>
#include <QFileInfo>

namespace {

// What a progress report shows of the index itself, from a fresh summary or
// else from the last live status (the fields share their names).
template<class Source>
void copyIndexCounts(BrainIndexStatus &status, const Source &source)
{
    // The target starts as an empty status, so an index field left out here would drop to its
    // empty value while a job runs.
    status.documentCount = source.documentCount;
    status.linkCount = source.linkCount;
    status.unreadableDocumentCount = source.unreadableDocumentCount;
    status.chunkCount = source.chunkCount;
    status.indexByteCount = source.indexByteCount;
    status.longMediaCount = source.longMediaCount;
    status.audioEngineFailed = source.audioEngineFailed;
    status.audioDeferred = source.audioDeferred;
}

} // namespace

BrainStatusRegistry &BrainStatusRegistry::shared()
{
    // Built on the first call; the language makes that safe when several threads arrive at once.
    static BrainStatusRegistry registry;
    return registry;
}

std::optional<BrainIndexStatus> BrainStatusRegistry::status(const QString &connectionKey) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_statuses.constFind(connectionKey);
    if (found == m_statuses.cend())
        return std::nullopt;
    // The copy is made before the guard lets go, so the iterator is not used once another thread
    // can change the hash.
    return *found;
}

QHash<QString, BrainIndexStatus> BrainStatusRegistry::statuses(const QList<QString> &connectionKeys) const
{
    QHash<QString, BrainIndexStatus> result;
    // One hold of the lock covers the whole loop, so the answers belong to the same moment. Keys
    // without a status are simply absent, which callers test with contains.
    std::lock_guard lock(m_lock);
    for (const QString &key : connectionKeys) {
        const auto found = m_statuses.constFind(key);
        if (found != m_statuses.cend())
            result.insert(key, *found);
    }
    return result;
}

void BrainStatusRegistry::store(const BrainIndexStatus &status)
{
    {
        std::lock_guard lock(m_lock);
        // The key comes from the status itself, so the caller must have filled connectionKey.
        m_statuses.insert(status.connectionKey, status);
    }
    // After the lock is gone: observers may read statuses straight away.
    BrainDatabase::notifyIndexChanged();
}

void BrainStatusRegistry::update(const QString &connectionKey,
                                 const std::function<BrainIndexStatus(std::optional<BrainIndexStatus>)> &change)
{
    {
        std::lock_guard lock(m_lock);
        const auto found = m_statuses.constFind(connectionKey);
        // Reading, changing and writing back share one hold of the lock, so no other write can
        // slip in between and be lost. If change throws, the old entry stays and nothing is
        // announced.
        std::optional<BrainIndexStatus> live;
        if (found != m_statuses.cend())
            live = *found;
        BrainIndexStatus changed = change(std::move(live));
        // Set after change has run, so a status cannot be filed under one key while naming
        // another.
        changed.connectionKey = connectionKey;
        m_statuses.insert(connectionKey, std::move(changed));
    }
    BrainDatabase::notifyIndexChanged();
}

void BrainStatusRegistry::remove(const QString &connectionKey)
{
    {
        std::lock_guard lock(m_lock);
        m_statuses.remove(connectionKey);
    }
    // Announced even when the key had no entry.
    BrainDatabase::notifyIndexChanged();
}

void BrainStatusRegistry::clear()
{
    {
        std::lock_guard lock(m_lock);
        m_statuses.clear();
    }
    BrainDatabase::notifyIndexChanged();
}

BrainIndexStatus BrainStatusRegistry::carried(const QString &connectionKey, BrainIndexStatus::Phase phase) const
{
    // This call takes the lock itself, so carried must not run while it is held. The result is a
    // copy that is not stored; to alter the live status without losing a concurrent write, use
    // update.
    std::optional<BrainIndexStatus> live = status(connectionKey);
    if (!live)
        return BrainIndexStatus::empty(connectionKey, phase);
    live->phase = phase;
    return *live;
}

namespace BrainStatus {

void recordFailure(const QString &description, const BrainConnection &connection, BrainIndexStatus::Phase phase)
{
    // The lambda runs under the registry's lock, so it builds on the status handed to it and does
    // not call carried, which would lock again. Counts from the live status survive, so a failed
    // folder still shows what its index held.
    BrainStatusRegistry::shared().update(connection.key, [&](std::optional<BrainIndexStatus> live) {
        BrainIndexStatus status = live ? *live : BrainIndexStatus::empty(connection.key, phase);
        status.phase = phase;
        status.message = description;
        status.audioCompleted = 0;
        status.audioTotal = 0;
        return status;
    });
}

void recordFailure(const BrainError &error, const BrainConnection &connection, BrainIndexStatus::Phase phase)
{
    recordFailure(error.description(), connection, phase);
}

BrainIndexStatus storedStatus(const QString &indexDirectory, const QString &connectionKey)
{
    // Asking must never create an index: a folder that was never indexed
    // simply waits for its first job.
    if (!QFileInfo(QDir(indexDirectory).filePath(QString::fromUtf8(BrainDatabase::kFileName))).isFile())
        return BrainIndexStatus::empty(connectionKey, BrainIndexStatus::Phase::waiting);

    // Both handlers leave their text here and fall through to the second look at the file, which a
    // return from inside a handler would skip.
    QString failure;
    try {
        std::unique_ptr<BrainDatabase> database = BrainDatabase::openExisting(indexDirectory);
        const BrainDatabaseSummary summary = BrainSummary::summary(*database);
        // A job recorded as running at 40 of 100 gives waiting; one recorded as running at 100 of
        // 100 gives ready, as does an index with no job state at all.
        const bool unfinished =
            summary.jobState == QLatin1String("running") && summary.jobCompleted < summary.jobTotal;
        return BrainIndexStatus::ofSummary(
            connectionKey, unfinished ? BrainIndexStatus::Phase::waiting : BrainIndexStatus::Phase::ready, summary);
    } catch (const BrainError &error) {
        failure = error.description();
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    // An index deleted between the look and the open (its folder was just
    // removed) is simply gone, not broken.
    if (!QFileInfo(QDir(indexDirectory).filePath(QString::fromUtf8(BrainDatabase::kFileName))).isFile())
        return BrainIndexStatus::empty(connectionKey, BrainIndexStatus::Phase::waiting);
    qCWarning(BrainLog::log()) << "Could not read a stored brain index; showing it as failed:"
                               << Log::masked(failure);
    BrainIndexStatus status = BrainIndexStatus::empty(connectionKey, BrainIndexStatus::Phase::failed);
    status.message = failure;
    return status;
}

// Opens the databases one after another on the calling thread and blocks until the last is read;
// the coroutine below gives the same kind of answer through a worker.
QHash<QString, BrainIndexStatus> statuses(const QList<BrainConnection> &connections, const QString &indexRoot)
{
    QList<QString> keys;
    keys.reserve(connections.size());
    for (const BrainConnection &connection : connections)
        keys.append(connection.key);
    QHash<QString, BrainIndexStatus> result = BrainStatusRegistry::shared().statuses(keys);
    for (const BrainConnection &connection : connections) {
        if (!result.contains(connection.key))
            result.insert(connection.key, storedStatus(QDir(indexRoot).filePath(connection.key), connection.key));
    }
    return result;
}

// The parameters are taken by value because the coroutine can outlive the caller's arguments once
// it suspends.
QCoro::Task<QHash<QString, BrainIndexStatus>> status(QList<BrainConnection> connections, QString indexRoot)
{
    QList<QString> keys;
    keys.reserve(connections.size());
    for (const BrainConnection &connection : connections)
        keys.append(connection.key);
    QHash<QString, BrainIndexStatus> result = BrainStatusRegistry::shared().statuses(keys);

    QList<BrainConnection> stored;
    for (const BrainConnection &connection : connections) {
        if (!result.contains(connection.key))
            stored.append(connection);
    }
    // With a live status for every folder, the answer comes without a trip to the worker.
    if (stored.isEmpty())
        co_return result;

    // The disk reads go to a worker so the asking thread never waits on a
    // database; what they find is not kept as a live status.
    // Named first: a lambda written inside the co_await expression is
    // destroyed twice by the compiler we build with.
    auto readStored = [stored, indexRoot]() -> QHash<QString, BrainIndexStatus> {
        // Works on captured copies and the disk, not on the registry or the coroutine's own
        // variables.
        QHash<QString, BrainIndexStatus> found;
        for (const BrainConnection &connection : stored)
            found.insert(connection.key, storedStatus(QDir(indexRoot).filePath(connection.key), connection.key));
        return found;
    };
    const QHash<QString, BrainIndexStatus> fromDisk = co_await onWorker(std::move(readStored));
    // These keys were missing from the snapshot, so no live status in it is overwritten. A status
    // stored while the worker ran is not part of this answer.
    for (auto it = fromDisk.cbegin(); it != fromDisk.cend(); ++it)
        result.insert(it.key(), it.value());
    co_return result;
}

// The database is held by reference and must outlive the report. An empty clock is replaced by the
// steady clock, so each call can use m_clock unchecked; an empty transcription function stays
// empty and is tested before use.
ProgressReport::ProgressReport(BrainDatabase &database, BrainConnection connection, bool truncated,
                               qint64 oversizedDocumentCount, std::optional<BrainRepository> repository,
                               TranscriptionCounts transcription, Clock clock)
    : m_database(database)
    , m_connection(std::move(connection))
    , m_truncated(truncated)
    , m_oversized(oversizedDocumentCount)
    , m_repository(std::move(repository))
    , m_transcription(std::move(transcription))
    , m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
}

void ProgressReport::operator()(qint64 completed, qint64 total)
{
    const auto now = m_clock();
    // Every document reports, but a summary read per document would slow
    // the job; the last report always passes so the count ends right.
    if (completed != total && m_lastReport && now - *m_lastReport < kProgressInterval)
        return;
    // Set for accepted reports only: with calls at 0, 300 and 600 ms, the first and third pass. If
    // dropped calls counted too, a steady stream every 300 ms would be held back until the last
    // report. Nothing guards this field, so calls on one report must not overlap.
    m_lastReport = now;

    std::optional<BrainDatabaseSummary> summary;
    try {
        summary = BrainSummary::summary(m_database);
    } catch (const std::exception &error) {
        qCInfo(BrainLog::log()) << "Progress report could not read the index summary; keeping the last counts:"
                                << Log::masked(QString::fromLocal8Bit(error.what()));
    }
    const std::optional<BrainIndexStatus> live = BrainStatusRegistry::shared().status(m_connection.key);

    // Starts from an empty status and not from the live one, so fields not set below, such as the
    // message of an earlier failure, are not carried along.
    BrainIndexStatus status = BrainIndexStatus::empty(m_connection.key, BrainIndexStatus::Phase::indexing);
    status.completedDocuments = completed;
    status.totalDocuments = total;
    if (summary)
        copyIndexCounts(status, *summary);
    else if (live)
        copyIndexCounts(status, *live);
    // The date falls back separately from the counts: a summary that was read but holds no date
    // still lets the live date stand.
    if (summary && summary->lastIndexed)
        status.lastIndexed = summary->lastIndexed;
    else if (live)
        status.lastIndexed = live->lastIndexed;
    status.truncated = m_truncated;
    status.oversizedDocumentCount = m_oversized;
    status.repository = m_repository;
    if (m_transcription) {
        // Called with no registry lock held, so the function may itself read statuses.
        const auto [finished, all] = m_transcription();
        status.audioCompleted = finished;
        status.audioTotal = all;
    }
    BrainStatusRegistry::shared().store(status);
}

} // namespace BrainStatus
