/*
 * Transcribes a connection's pending recordings on the brain queue, one task per recording
 * followed by a closing task. start() registers a run under the connection's key with a new
 * generation number; tasks carry that number and do nothing once another run has taken its place.
 * Each outcome is counted into the run and published as progress, and finish() writes the totals
 * into the folder's index. A run that ended early is tried again later by a fresh index run. Lists
 * that other threads may read live apart, under a lock.
 */
#include "oru/Brain/BrainAudioSupport.h"

#include "oru/Brain/BrainAudioTranscription.h"
#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainEntryPoints.h"
#include "oru/Brain/BrainIndexJob.h"
#include "oru/Brain/BrainIndexStatus.h"
#include "oru/Brain/BrainLiveRefresh.h"
#include "oru/Brain/BrainLog.h"
#include "oru/Brain/BrainQueues.h"
#include "oru/Brain/BrainRegistry.h"
#include "oru/Brain/BrainStatusRegistry.h"
#include "oru/Brain/BrainSummary.h"
#include "oru/Brain/EmbeddingProvider.h"
#include "oru/Platform/Bookmark.h"
#include "oru/Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <mutex>

namespace BrainAudioRuns {
namespace {

using Kind = BrainRecordingOutcome::Kind;

// One pass over a connection's recordings; its tasks share it through runState().
struct Run
{
    qint64 generation = 0;
    qint64 total = 0;
    qint64 textCompleted = 0;
    std::shared_ptr<BrainAudioPacer> pacer;
    // Recordings the adapter has returned from, whatever the outcome; a task that gives up earlier
    // is not counted.
    qint64 finished = 0;
    qint64 tooLong = 0;
    qint64 unreadable = 0;
    // Content hashes met in this run, which finish() hands to the pruning of transcripts.
    QSet<QString> claimed;
    bool engineFailed = false;
    // Why the run was put off. A set value of none (retry later without a pressure) differs from
    // an empty optional (not put off).
    std::optional<BrainAudioPressure> deferred;
    // Makes the remaining tasks of the run return at once; finish() still runs and records the
    // early end.
    bool endedEarly = false;
};

// Touched only on the brain queue.
struct RunState
{
    QHash<QString, Run> runs;
    // One counter for all connections, never reset, even by dropAll(), so a leftover task cannot
    // match a newer run.
    qint64 generation = 0;
};

RunState &runState()
{
    static RunState state;
    return state;
}

// Read from any thread (tests, the settings): under its own lock.
struct Shared
{
    // Not recursive: release it before calling anything that locks again, as start() does before
    // scheduleRetry().
    std::mutex lock;
    QHash<QString, QList<BrainPendingRecording>> waiting;
    QSet<QString> retries;
};

Shared &shared()
{
    static Shared table;
    return table;
}

bool settingOn()
{
    // A setting that was never stored counts as off.
    return UserDefaults::standard().boolOr(QString::fromLatin1(BrainAudioSupport::kSettingKey), false);
}

bool isConnectionActive(const BrainConnection &connection)
{
    return BrainRegistry::shared().isActive(connection.key);
}

void forgetWaiting(const QString &key, const BrainPendingRecording &recording)
{
    std::lock_guard guard(shared().lock);
    auto found = shared().waiting.find(key);
    if (found != shared().waiting.end()) {
        // An emptied list is erased with its key, so the table holds no empty lists; start() keeps
        // to the same rule.
        found->removeAll(recording);
        if (found->isEmpty())
            shared().waiting.erase(found);
    }
}

void publish(const QString &key, BrainIndexStatus::Phase phase, qint64 completed, qint64 total)
{
    try {
        const std::unique_ptr<BrainDatabase> database = BrainDatabase::open(BrainLiveRefresh::indexDirectory(key));
        BrainIndexStatus status = BrainIndexStatus::ofSummary(key, phase, BrainSummary::summary(*database));
        status.audioCompleted = completed;
        status.audioTotal = total;
        BrainStatusRegistry::shared().store(status);
    } catch (const std::exception &error) {
        // Progress is only shown, so a failure here is logged and the transcription goes on.
        qCInfo(BrainLog::log()) << "a folder's transcription status could not be read:" << error.what();
    }
}

void scheduleRetry(const BrainConnection &connection);

// Stops a run from a task that could not reach the adapter's work. The recording stays in the
// waiting list and is not counted as finished.
void endEarly(const QString &key, qint64 generation, std::optional<BrainAudioPressure> pressure)
{
    auto found = runState().runs.find(key);
    if (found == runState().runs.end() || found->generation != generation)
        return;
    found->endedEarly = true;
    if (pressure)
        found->deferred = *pressure;
}

// Counts one recording's outcome into its run; the run when it is current.
std::optional<Run> account(const QString &key, qint64 generation, const BrainAudioAdapter::Result &result)
{
    auto found = runState().runs.find(key);
    if (found == runState().runs.end() || found->generation != generation)
        return std::nullopt;
    // Changed in place through the reference, while the caller gets a copy to publish from.
    Run &run = *found;
    ++run.finished;
    if (result.contentHash)
        run.claimed.insert(*result.contentHash);
    switch (result.outcome.kind) {
    case Kind::indexed:
    case Kind::noSpeech:
        break;
    case Kind::deferred:
        run.deferred = result.outcome.pressure;
        run.endedEarly = true;
        break;
    case Kind::tooLong:
        ++run.tooLong;
        break;
    case Kind::unreadable:
    // A file that is gone is counted with the unreadable ones, and the run goes on.
    case Kind::vanished:
        ++run.unreadable;
        break;
    case Kind::retryLater:
        // Keeps a pressure that was noted earlier rather than overwriting it with none.
        if (!run.deferred)
            run.deferred = BrainAudioPressure::none;
        run.endedEarly = true;
        break;
    case Kind::engineFailed:
        run.engineFailed = true;
        run.endedEarly = true;
        break;
    case Kind::switchedOff:
    case Kind::stopped:
        run.endedEarly = true;
        break;
    }
    return run;
}

// Whether a recording is settled and may leave the waiting list. The kinds excluded here are
// exactly those that set endedEarly in account(); a new kind has to be placed in both.
bool isFinal(Kind kind)
{
    return kind != Kind::deferred && kind != Kind::retryLater && kind != Kind::switchedOff && kind != Kind::stopped
        && kind != Kind::engineFailed;
}

void transcribeOne(const BrainPendingRecording &recording, const BrainConnection &connection, qint64 generation)
{
    const QString &key = connection.key;
    {
        const auto found = runState().runs.constFind(key);
        if (found == runState().runs.cend() || found->generation != generation || found->endedEarly)
            return;
    }
    if (!isConnectionActive(connection)) {
        // With the run gone, the remaining tasks and finish() find nothing and return, so no
        // totals are written and no retry is planned.
        runState().runs.remove(key);
        return;
    }
    // Holds its own copy of the connection, so the adapter can keep asking during a long
    // transcription whether the folder is still in use.
    const auto active = [connection] { return isConnectionActive(connection); };
    std::optional<BrainAudioAdapter> adapter = BrainAudioAdapter::make(UserDefaults::standard(), active);
    if (!adapter) {
        endEarly(key, generation, std::nullopt);
        return;
    }
    // The run exists, as checked above; all its recordings share one pacer.
    adapter->pacer = runState().runs[key].pacer;
    // Asked before the folder is resolved and the index opened, so a run under pressure stops
    // early and keeps the reason for finish().
    const BrainAudioPressure pressure = adapter->pacer->pressure();
    if (pressure != BrainAudioPressure::none) {
        endEarly(key, generation, pressure);
        return;
    }
    const std::optional<QString> root = BrainEntryPoints::resolveFolder(connection);
    if (!root) {
        endEarly(key, generation, std::nullopt);
        return;
    }
    adapter->confinedTo = *root;
    std::unique_ptr<BrainDatabase> database;
    try {
        database = BrainDatabase::open(BrainLiveRefresh::indexDirectory(key));
    } catch (const std::exception &error) {
        qCWarning(BrainLog::log()) << "a folder's index did not open for transcription:" << error.what();
        endEarly(key, generation, std::nullopt);
        return;
    }
    const BrainAudioAdapter::Result result =
        adapter->indexRecording(recording, sharedEmbeddingProvider(), *database, connection);
    if (isFinal(result.outcome.kind))
        forgetWaiting(key, recording);
    // Empty when the run is no longer current; its progress would then be out of date and is not
    // published.
    if (const std::optional<Run> run = account(key, generation, result))
        publish(key, BrainIndexStatus::Phase::indexing, run->finished, run->total);
}

// Closes the run once its recordings have had their turn, including a run that ended early.
void finish(const BrainConnection &connection, qint64 generation)
{
    const QString &key = connection.key;
    const auto found = runState().runs.constFind(key);
    if (found == runState().runs.cend() || found->generation != generation)
        return;
    // Copied before the removal, which invalidates the iterator.
    const Run run = *found;
    runState().runs.remove(key);
    if (!isConnectionActive(connection))
        return;
    std::unique_ptr<BrainDatabase> database;
    try {
        database = BrainDatabase::open(BrainLiveRefresh::indexDirectory(key));
    } catch (const std::exception &error) {
        qCWarning(BrainLog::log()) << "a folder's index did not open to close its transcription run:" << error.what();
        return;
    }
    bool begun = false;
    try {
        // The totals, the job state and the pruning go in together or not at all.
        database->execute("BEGIN IMMEDIATE");
        begun = true;
        database->setMeta(QStringLiteral("scan_media_too_long"), QString::number(run.tooLong));
        database->setMeta(QStringLiteral("scan_audio_unreadable"), QString::number(run.unreadable));
        database->setMeta(QStringLiteral("scan_audio_failed"), run.engineFailed ? QStringLiteral("1") : QStringLiteral("0"));
        database->setMeta(QStringLiteral("scan_audio_deferred"), run.deferred ? rawValue(*run.deferred) : QString());
        // Text files and recordings count together: 40 texts and 3 finished recordings give 43.
        database->setMeta(QStringLiteral("index_job_completed"), QString::number(run.textCompleted + run.finished));
        database->setMeta(QStringLiteral("index_job_state"),
                          run.endedEarly ? QStringLiteral("running") : QStringLiteral("complete"));
        // After an early end the claimed hashes lack the recordings not reached, so pruning by
        // them could drop transcripts that are still needed.
        if (!run.endedEarly)
            BrainIndexJob::pruneTranscripts(*database, run.claimed);
        database->execute("COMMIT");
    } catch (const std::exception &error) {
        qCInfo(BrainLog::log()) << "a transcription run's totals were not written:" << error.what();
        // If BEGIN itself failed there is no transaction to roll back. A failing ROLLBACK is
        // ignored, as the first error is already logged.
        if (begun) {
            try {
                database->execute("ROLLBACK");
            } catch (const std::exception &) {
            }
        }
    }
    // Closed first, because publish() opens the same index for itself.
    database.reset();
    // A failed engine is not retried by itself, nor is anything once the setting is off.
    if (run.endedEarly && !run.engineFailed && settingOn())
        scheduleRetry(connection);
    publish(key, run.endedEarly ? BrainIndexStatus::Phase::waiting : BrainIndexStatus::Phase::ready, 0, 0);
}

void retry(const BrainConnection &connection)
{
    {
        std::lock_guard guard(shared().lock);
        // Cleared before the refresh, so that a run which ends early again can plan its next
        // retry.
        shared().retries.remove(connection.key);
    }
    // Asked again because the folder or the setting may have changed during the wait.
    if (!isConnectionActive(connection) || !settingOn())
        return;
    try {
        BrainEntryPoints::refresh(connection, true);
    } catch (const std::exception &error) {
        qCInfo(BrainLog::log()) << "a transcription retry's index run failed:" << error.what();
    }
}

void scheduleRetry(const BrainConnection &connection)
{
    if (!settingOn())
        return;
    {
        std::lock_guard guard(shared().lock);
        // At most one retry waits per connection, however many runs end early meanwhile.
        if (shared().retries.contains(connection.key))
            return;
        shared().retries.insert(connection.key);
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // The wait runs on the interface thread's timers; the retry itself on the
    // brain queue.
    QMetaObject::invokeMethod(app, [app, connection] {
        QTimer::singleShot(std::chrono::seconds(kRetrySeconds), app, [connection] {
            BrainQueues::brain().post([connection] { retry(connection); });
        });
    }, Qt::QueuedConnection);
}

} // namespace

// Must be called on the brain queue, since it changes runState() without a lock. An empty list
// only clears the waiting recordings and queues nothing.
void start(const BrainConnection &connection, const QList<BrainPendingRecording> &recordings, qint64 textCompleted)
{
    const QString &key = connection.key;
    {
        std::lock_guard guard(shared().lock);
        if (recordings.isEmpty())
            shared().waiting.remove(key);
        else
            shared().waiting.insert(key, recordings);
    }
    if (recordings.isEmpty())
        return;
    bool superseded = false;
    // A run replaced after 2 of 5 recordings counts as superseded. Its own finish() will no longer
    // match the generation, so the retry it might have planned is scheduled here instead.
    if (const auto old = runState().runs.constFind(key); old != runState().runs.cend())
        superseded = old->finished < old->total;
    Run run;
    run.generation = ++runState().generation;
    run.total = recordings.size();
    run.textCompleted = textCompleted;
    run.pacer = std::make_shared<BrainAudioPacer>(BrainAudioConditions::live());
    runState().runs.insert(key, run);
    if (superseded)
        scheduleRetry(connection);
    const qint64 generation = run.generation;
    for (const BrainPendingRecording &recording : recordings)
        BrainQueues::brain().post([recording, connection, generation] { transcribeOne(recording, connection, generation); });
    // Posted after the recordings; the totals are right only because the queue runs its tasks in
    // order.
    BrainQueues::brain().post([connection, generation] { finish(connection, generation); });
}

QList<BrainPendingRecording> waiting(const QString &connectionKey)
{
    std::lock_guard guard(shared().lock);
    // Returns a copy made under the lock; an unknown key gives an empty list.
    return shared().waiting.value(connectionKey);
}

bool retryPending(const QString &connectionKey)
{
    std::lock_guard guard(shared().lock);
    return shared().retries.contains(connectionKey);
}

void drop(const QString &connectionKey)
{
    {
        std::lock_guard guard(shared().lock);
        shared().waiting.remove(connectionKey);
    }
    // runState() has no lock, so off the brain queue the run is left in place. Its tasks then stop
    // once they find the connection inactive. A retry already waiting is kept and makes the same
    // check.
    if (BrainQueues::brain().isCurrent())
        runState().runs.remove(connectionKey);
}

void dropAll()
{
    {
        std::lock_guard guard(shared().lock);
        shared().waiting.clear();
    }
    if (BrainQueues::brain().isCurrent())
        runState().runs.clear();
}

} // namespace BrainAudioRuns
