/*
 * Keeps linked folders indexed and watched, and answers for their status. Activation and manual
 * refresh update the registry on the calling thread, then post the slow part to the brain queue,
 * where a watcher is started and the folder is scanned and indexed. A refresh publishes its state
 * step by step in the status registry: started, scanned, then finished or failed. Its exceptions
 * end in watchAndRefresh(), which logs them and may stop the watcher. Watchers and last run times
 * are shared state that belongs to the brain queue.
 */
#include "oru/Brain/BrainEntryPoints.h"

#include "oru/Brain/BrainAudioSupport.h"
#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainIndexJob.h"
#include "oru/Brain/BrainLiveRefresh.h"
#include "oru/Brain/BrainLog.h"
#include "oru/Brain/BrainQueues.h"
#include "oru/Brain/BrainRegistry.h"
#include "oru/Brain/BrainStatusRegistry.h"
#include "oru/Brain/BrainSummary.h"
#include "oru/Brain/BrainWatching.h"
#include "oru/Brain/EmbeddingProvider.h"
#include "oru/FolderWalk/FolderScan.h"
#include "oru/Platform/Bookmark.h"
#include "oru/Platform/Log.h"

#include <QFileInfo>
#include <QSet>

#include <memory>

namespace BrainEntryPoints {
namespace {

using Phase = BrainIndexStatus::Phase;

// Touched only on the brain queue, so no lock.
struct WorkState
{
    QHash<QString, std::shared_ptr<BrainWatcher>> watchers;
    QHash<QString, QDateTime> lastRuns;
};

// Every access to the shared state goes through here, so a call from another thread trips the
// assertion in debug builds. The state is created on first use.
WorkState &work()
{
    Q_ASSERT(BrainQueues::brain().isCurrent());
    static WorkState state;
    return state;
}

QSet<QString> keysOf(const QList<BrainConnection> &connections)
{
    QSet<QString> keys;
    for (const BrainConnection &connection : connections)
        keys.insert(connection.key);
    return keys;
}

// The status of a folder's index as it stands, read with the index just opened.
std::optional<BrainDatabaseSummary> summaryOf(const QString &key)
{
    try {
        // open() creates a missing index, so a folder without one gets the summary of an empty
        // index rather than a failure.
        const std::unique_ptr<BrainDatabase> database = BrainDatabase::open(BrainLiveRefresh::indexDirectory(key));
        return BrainSummary::summary(*database);
    } catch (const std::exception &error) {
        qCInfo(BrainLog::log()) << "reading an index summary before a run failed:" << error.what()
                                << "- the run starts from an empty status";
        return std::nullopt;
    }
}

// Prefers the live status, which saves opening the index, then the stored index, then an empty
// status. Counts from the earlier state stay visible until the scan is done; the old message and
// audio counts are cleared.
void publishStart(const QString &key)
{
    BrainStatusRegistry &statuses = BrainStatusRegistry::shared();
    BrainIndexStatus status;
    if (const std::optional<BrainIndexStatus> live = statuses.status(key)) {
        status = *live;
        status.phase = Phase::indexing;
    } else if (const std::optional<BrainDatabaseSummary> summary = summaryOf(key)) {
        status = BrainIndexStatus::ofSummary(key, Phase::indexing, *summary);
    } else {
        status = BrainIndexStatus::empty(key, Phase::indexing);
    }
    status.message.reset();
    status.audioCompleted = 0;
    status.audioTotal = 0;
    statuses.store(status);
}

void publishScanned(const QString &key, const FolderScan::Result &scan)
{
    BrainIndexStatus status = BrainStatusRegistry::shared().carried(key, Phase::indexing);
    status.completedDocuments = 0;
    // Recordings count towards the total along with the documents.
    status.totalDocuments = scan.documents.size() + scan.media.size();
    status.truncated = scan.truncated;
    status.oversizedDocumentCount = scan.oversizedCount;
    status.repository = scan.repository;
    status.message.reset();
    status.audioCompleted = 0;
    status.audioTotal = 0;
    BrainStatusRegistry::shared().store(status);
}

// The run itself, from opening the index to its final status.
void indexFolder(const BrainConnection &connection, const QString &root, BrainAudioSupport::Availability audio,
                 const FolderScan::Result &scan)
{
    const std::unique_ptr<BrainDatabase> database =
        BrainDatabase::open(BrainLiveRefresh::indexDirectory(connection.key));
    BrainStatus::ProgressReport progress(*database, connection, scan.truncated, scan.oversizedCount,
                                         scan.repository);
    BrainIndexJob::Inputs inputs = BrainIndexJob::fullPass(root, scan, sharedEmbeddingProvider(), audio);
    // Captures a local by reference, so the job may call this only until runIndexJob() returns.
    inputs.progress = [&progress](qint64 completed, qint64 total) { progress(completed, total); };
    const QString key = connection.key;
    // Asks the registry anew each time, so a folder that is unlinked while the run goes on turns
    // the answer to false.
    inputs.shouldContinue = [key] { return BrainRegistry::shared().isActive(key); };
    const QList<BrainPendingRecording> recordings = BrainIndexJob::runIndexJob(*database, inputs);

    // Reached only when the job did not throw; a failed run leaves the earlier time in place and
    // does not start a new refresh pause.
    Work::setLastRun(key, QDateTime::currentDateTimeUtc());
    BrainAudioRuns::start(connection, recordings, scan.documents.size());

    // The summary is read after the job, so it shows what the run stored. While recordings are
    // still to be worked through, the phase stays at indexing instead of ready.
    BrainIndexStatus status = BrainIndexStatus::ofSummary(
        key, recordings.isEmpty() ? Phase::ready : Phase::indexing, BrainSummary::summary(*database));
    status.audioTotal = recordings.size();
    BrainStatusRegistry::shared().store(status);
}

void logFailure(const char *what, const BrainConnection &connection, const std::exception &error)
{
    qCCritical(BrainLog::log()).noquote() << what << Log::masked(connection.name) << "-" << error.what();
}

} // namespace

// Gives nothing when the bookmark cannot be read or resolved, and also when the path it leads to
// is missing or not a directory.
std::optional<QString> resolveFolder(const BrainConnection &connection)
{
    const std::optional<Bookmark> bookmark = Bookmark::deserialize(connection.bookmark);
    if (!bookmark)
        return std::nullopt;
    const std::optional<Bookmark::Resolution> resolved = bookmark->resolve();
    if (!resolved || !QFileInfo(resolved->path).isDir())
        return std::nullopt;
    return resolved->path;
}

// Runs on the brain queue. Without force, a folder whose last run lies less than
// kRefreshPauseSeconds back is left alone, before any status is published.
void refresh(const BrainConnection &connection, bool force)
{
    const QString &key = connection.key;
    if (!force) {
        const std::optional<QDateTime> last = Work::lastRun(key);
        if (last && last->secsTo(QDateTime::currentDateTimeUtc()) < kRefreshPauseSeconds)
            return;
    }
    publishStart(key);

    const std::optional<QString> root = resolveFolder(connection);
    if (!root) {
        const BrainError error = BrainError::bookmark();
        BrainStatus::recordFailure(error, connection, Phase::unavailable);
        throw error;
    }

    // Read once and used for both the scan and the job, so the two cannot disagree about audio
    // within one run.
    const BrainAudioSupport::Availability audio = BrainAudioSupport::availability();
    const FolderScan::Result scan =
        FolderScan::scan(FolderScan::linkedFolder(*root, audio != BrainAudioSupport::Availability::disabled));
    publishScanned(key, scan);

    try {
        indexFolder(connection, *root, audio, scan);
    } catch (const BrainError &error) {
        // An interrupted run shows as waiting, not as failed. The error is thrown on so that the
        // caller can still log it and deal with the watcher.
        BrainStatus::recordFailure(error, connection,
                                   error.kind() == BrainError::Kind::Interrupted ? Phase::waiting : Phase::failed);
        throw;
    } catch (const std::exception &error) {
        // Creating the index directory failed: the file system says why.
        BrainStatus::recordFailure(QString::fromLocal8Bit(error.what()), connection, Phase::failed);
        throw;
    }
}

// Returns true at once for a folder that is already watched, without restarting its watcher. A
// folder that cannot be resolved ends in the same recorded failure as a watcher that does not
// start.
bool ensureWatcher(const BrainConnection &connection)
{
    WorkState &state = work();
    if (state.watchers.contains(connection.key))
        return true;
    if (const std::optional<QString> root = resolveFolder(connection)) {
        // The callback holds its own copy of the connection because it outlives this call.
        std::shared_ptr<BrainWatcher> watcher = BrainWatching::make(
            *root, [connection](const QStringList &paths, bool fullScan) {
                BrainLiveRefresh::scheduleLiveRefresh(connection, paths, fullScan);
            });
        if (watcher && watcher->start()) {
            // Stored only after a successful start, so an entry in the map means a watcher that
            // was started, and a failed one is tried again next time.
            state.watchers.insert(connection.key, std::move(watcher));
            return true;
        }
    }
    BrainStatus::recordFailure(BrainError::watcher(), connection, Phase::failed);
    return false;
}

void activateConnections(const QList<BrainConnection> &connections)
{
    const QSet<QString> keys = keysOf(connections);
    BrainRegistry::shared().activate(keys, connections);
    // Watchers are only ever started on the brain's queue: with no linked
    // folder to watch and a queue that never ran, none is there to stop,
    // and a launch without linked folders starts no thread for them.
    if (connections.isEmpty() && !BrainQueues::brain().hasHadWork())
        return;
    BrainQueues::brain().post([connections, keys] {
        // keys() returns a separate list, so stopWatcher() can remove entries from the hash during
        // the loop.
        for (const QString &key : work().watchers.keys()) {
            if (!keys.contains(key))
                Work::stopWatcher(key);
        }
        for (const BrainConnection &connection : connections) {
            // A watched folder is kept current by its watcher; after a failure
            // the next activation tries again from scratch.
            if (!Work::hasWatcher(connection.key))
                watchAndRefresh(connection, OnFailure::stopWatcher, "Index refresh failed for");
        }
    });
}

// Unlike activateConnections(), this refreshes folders that are already watched too, stops no
// watcher of a folder left out of the list, and keeps the watcher when a refresh fails.
void activateConnectionsForLink(const QList<BrainConnection> &connections)
{
    BrainRegistry::shared().activate(keysOf(connections), connections);
    BrainQueues::brain().post([connections] {
        for (const BrainConnection &connection : connections)
            watchAndRefresh(connection, OnFailure::keepWatcher, "Refresh failed for");
    });
}

void refreshNow(const BrainConnection &connection)
{
    // Must come before the run: the index job asks the registry whether the folder is active and
    // would be told no for one that is not registered.
    addActive(connection);
    BrainQueues::brain().post([connection] {
        watchAndRefresh(connection, OnFailure::stopWatcher, "Manual index refresh failed for");
    });
}

void addActive(const BrainConnection &connection)
{
    // A read and a write of the registry: an activation from another thread
    // in between would be overwritten. Activations come from the interface
    // thread; only a failed removal restores from the brain queue.
    BrainRegistry &registry = BrainRegistry::shared();
    QSet<QString> keys = registry.activeKeys();
    keys.insert(connection.key);
    registry.activate(keys, {connection});
}

// The watcher is started first, so changes made during the refresh can already reach it, and the
// refresh runs even if no watcher could be started. With stopWatcher, a failure also stops a
// watcher from an earlier call; activateConnections() then finds none and tries the folder again.
// With keepWatcher, it would skip the folder and leave it to the watcher.
void watchAndRefresh(const BrainConnection &connection, OnFailure onFailure, const char *failureLog)
{
    const bool watching = ensureWatcher(connection);
    try {
        refresh(connection, true);
    } catch (const std::exception &error) {
        if (watching && onFailure == OnFailure::stopWatcher)
            Work::stopWatcher(connection.key);
        logFailure(failureLog, connection, error);
    }
}

// Takes the list by value because the coroutine can be suspended after the caller's own list is
// gone.
QCoro::Task<QHash<QString, BrainIndexStatus>> status(QList<BrainConnection> connections)
{
    std::optional<QString> root;
    try {
        root = BrainLiveRefresh::indexRoot();
    } catch (const std::exception &error) {
        qCWarning(BrainLog::log()) << "the brain's index folder is out of reach:" << error.what()
                                   << "- folders without a live status show as waiting";
    }
    if (!root) {
        // No data folder, so no index to read: folders without a live status
        // read as never indexed.
        QHash<QString, BrainIndexStatus> statuses;
        for (const BrainConnection &connection : std::as_const(connections)) {
            statuses.insert(connection.key, BrainStatusRegistry::shared().status(connection.key).value_or(
                                                BrainIndexStatus::empty(connection.key, Phase::waiting)));
        }
        co_return statuses;
    }
    QHash<QString, BrainIndexStatus> statuses = co_await BrainStatus::status(std::move(connections), *root);
    co_return statuses;
}

namespace Work {

bool hasWatcher(const QString &key)
{
    return work().watchers.contains(key);
}

// The entry leaves the map before the watcher is stopped; an unknown key does nothing.
void stopWatcher(const QString &key)
{
    if (std::shared_ptr<BrainWatcher> watcher = work().watchers.take(key))
        watcher->stop();
}

void stopAllWatchers()
{
    // Empties the shared map first, so no entry is left there while the watchers are being stopped
    // one by one.
    const auto watchers = std::exchange(work().watchers, {});
    for (const std::shared_ptr<BrainWatcher> &watcher : watchers)
        watcher->stop();
}

std::optional<QDateTime> lastRun(const QString &key)
{
    const auto found = work().lastRuns.constFind(key);
    if (found == work().lastRuns.cend())
        return std::nullopt;
    return *found;
}

void setLastRun(const QString &key, const QDateTime &when)
{
    work().lastRuns.insert(key, when);
}

// Without a stored time, the next refresh runs even if it is not forced.
void forgetLastRun(const QString &key)
{
    work().lastRuns.remove(key);
}

void forgetAllLastRuns()
{
    work().lastRuns.clear();
}

} // namespace Work

} // namespace BrainEntryPoints
