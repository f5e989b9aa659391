/*
 * Turns a delivery of changed paths into an update of one folder's index and of its published
 * status. The scheduled work runs liveRefresh, which drops inactive folders, hands a full scan
 * over to recover, or opens the database and calls indexChanges. That function sorts the paths
 * into a Touched value and runs one index job over it, or over the whole folder when patching is
 * not enough. The status moves from indexing to ready, or to unavailable or failed.
 */
#include "oru/Brain/BrainLiveRefresh.h"

#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainEntryPoints.h"
#include "oru/Brain/BrainEventScope.h"
#include "oru/Brain/BrainIndexJob.h"
#include "oru/Brain/BrainLog.h"
#include "oru/Brain/BrainQueues.h"
#include "oru/Brain/BrainRegistry.h"
#include "oru/Brain/BrainStatusRegistry.h"
#include "oru/Brain/BrainSummary.h"
#include "oru/Brain/EmbeddingProvider.h"
#include "oru/FolderWalk/FolderScan.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/Log.h"

#include <QDateTime>
#include <QMap>
#include <QUrl>

#include <memory>

namespace BrainLiveRefresh {
namespace {

using Phase = BrainIndexStatus::Phase;
using Availability = BrainAudioSupport::Availability;
using EventScope = BrainRecords::EventScope;

void logFailure(const char *what, const BrainConnection &connection, const std::exception &error)
{
    qCCritical(BrainLog::log()).noquote() << what << Log::masked(connection.name) << "-" << error.what();
}

// The watcher lost track or asked for everything: start it again and index
// the whole folder.
void recover(const BrainConnection &connection)
{
    // The stop has to come first: both calls concern the same folder, and in the reverse order the
    // watcher just started would be stopped.
    BrainEntryPoints::Work::stopWatcher(connection.key);
    BrainEntryPoints::watchAndRefresh(connection, BrainEntryPoints::OnFailure::stopWatcher,
                                      "Folder watch recovery scan failed for");
}

void publishRefreshing(const QString &key)
{
    // Whatever the carried status brings along, the counters and the message are cleared, since
    // figures of an earlier run would read as progress of this one.
    BrainIndexStatus status = BrainStatusRegistry::shared().carried(key, Phase::indexing);
    status.completedDocuments = 0;
    status.totalDocuments = 0;
    status.audioCompleted = 0;
    status.audioTotal = 0;
    status.message.reset();
    BrainStatusRegistry::shared().store(status);
}

QList<BrainPendingRecording> indexWholeFolder(const QString &root, const EmbeddingProvider &provider,
                                              Availability audio, BrainDatabase &database)
{
    // Any availability but disabled lets media into the scan, the same test indexChanges applies
    // to a partial pass, so both passes take in the same kinds of files.
    const FolderScan::Result scan = FolderScan::scan(FolderScan::linkedFolder(root, audio != Availability::disabled));
    const BrainIndexJob::Inputs inputs = BrainIndexJob::fullPass(root, scan, provider, audio);
    return BrainIndexJob::runIndexJob(database, inputs);
}

// What the changed paths touched: their relative paths, and the documents
// and recordings now under them (a file reported twice is taken once).
struct Touched
{
    // Also holds paths with no document or recording under them, so that the job hears of files
    // that went away.
    QSet<QString> scope;
    QMap<QString, QString> documents; // relative path -> absolute path
    QMap<QString, QString> media;
    // Once this is set the other members may be half filled and must not be used.
    bool wholeFolder = false;
};

Touched classify(const QString &root, const QStringList &paths, bool includeMedia)
{
    Touched touched;
    const QStringList repositoryPaths = BrainRepository::repositoryInternalPaths(root);
    for (const QString &path : paths) {
        const EventScope scope = BrainEventScope::eventScope(path, root, repositoryPaths);
        switch (scope.kind) {
        case EventScope::Kind::File: {
            touched.scope.insert(scope.relativePath);
            const QString file = scope.url.toLocalFile();
            // The document test comes first, so a file is never entered as both. One that passes
            // neither test still leaves its path in the scope.
            if (FolderScan::entryForChangedPath(file, root, FolderScan::kBrainMaxFileSize))
                touched.documents.insert(scope.relativePath, file);
            else if (includeMedia && FolderScan::entryForChangedFile(file, root))
                touched.media.insert(scope.relativePath, file);
            break;
        }
        case EventScope::Kind::Directory: {
            touched.scope.insert(scope.relativePath);
            const FolderScan::Result scan =
                FolderScan::scan(FolderScan::linkedFolder(scope.url.toLocalFile(), includeMedia, root));
            // A truncated scan lacks some files, so a job limited to this directory would work
            // from an incomplete list.
            if (scan.truncated) {
                touched.wholeFolder = true;
                return touched;
            }
            for (const QString &file : scan.documents)
                touched.documents.insert(BrainIndexJob::relativePath(file, root), file);
            for (const QString &file : scan.media)
                touched.media.insert(BrainIndexJob::relativePath(file, root), file);
            break;
        }
        // Neither kind gives a file to read, so only the scope grows: a deleted notes/a.md adds
        // that path and no document.
        case EventScope::Kind::Retired:
        case EventScope::Kind::Gone: touched.scope.insert(scope.relativePath); break;
        // The remaining paths need no look, as the whole-folder pass replaces the partial one.
        case EventScope::Kind::WholeGrant: touched.wholeFolder = true; return touched;
        case EventScope::Kind::OutsideTheGrant: break;
        }
    }
    return touched;
}

} // namespace

QString indexRoot()
{
    return AppPaths::applicationSupport() + QStringLiteral("/ExternalBrain");
}

QString indexDirectory(const QString &connectionKey)
{
    return indexRoot() + u'/' + connectionKey;
}

void scheduleLiveRefresh(const BrainConnection &connection, const QStringList &paths, bool fullScan)
{
    // Captured by value, because the caller's arguments may be gone by the time the queue reaches
    // this work.
    BrainQueues::brain().post([connection, paths, fullScan] { liveRefresh(connection, paths, fullScan); });
}

void liveRefresh(const BrainConnection &connection, const QStringList &paths, bool fullScan)
{
    if (!BrainRegistry::shared().isActive(connection.key))
        return; // removed or deactivated since the delivery was queued
    if (fullScan) {
        recover(connection);
        return;
    }
    // Published before anything can fail, so each exit below has to store a closing status, or the
    // folder would go on showing as indexing.
    publishRefreshing(connection.key);

    // A folder that is gone, whether or not its bookmark still names the
    // path, is out of reach rather than indexed and empty.
    const std::optional<QString> root = BrainEntryPoints::resolveFolder(connection);
    if (!root) {
        // Leaves before the database is opened, so the stored index is not touched.
        BrainStatus::recordFailure(BrainError::bookmark(), connection, Phase::unavailable);
        return;
    }

    try {
        const std::unique_ptr<BrainDatabase> database = BrainDatabase::open(indexDirectory(connection.key));
        const QList<BrainPendingRecording> recordings = indexChanges(
            *root, paths, sharedEmbeddingProvider(), BrainAudioSupport::availability(), *database);
        // Reached only after the index job has returned; a throw from it skips the recordings, the
        // last-run time and the ready status alike.
        BrainAudioRuns::start(connection, recordings);
        BrainEntryPoints::Work::setLastRun(connection.key, QDateTime::currentDateTimeUtc());
        BrainStatusRegistry::shared().store(
            BrainIndexStatus::ofSummary(connection.key, Phase::ready, BrainSummary::summary(*database)));
    } catch (const BrainError &error) {
        // This handler stands before the general one so that the error itself is recorded and not
        // just its text.
        BrainStatus::recordFailure(error, connection, Phase::failed);
        logFailure("Live index refresh failed for", connection, error);
    } catch (const std::exception &error) {
        BrainStatus::recordFailure(QString::fromLocal8Bit(error.what()), connection, Phase::failed);
        logFailure("Live index refresh failed for", connection, error);
    }
}

QList<BrainPendingRecording> indexChanges(const QString &root, const QStringList &paths,
                                          const EmbeddingProvider &provider, Availability audio,
                                          BrainDatabase &database)
{
    const bool includeMedia = audio != Availability::disabled;
    // An index made by another embedder or schema cannot be patched: its
    // other documents would not match the new ones.
    if (database.metaValue(QStringLiteral("embedding_provider")) != provider.identifier()
        || database.metaValue(QStringLiteral("schema_version")) != QString::fromLatin1(BrainDatabase::kSchemaVersion))
        return indexWholeFolder(root, provider, audio, database);

    const Touched touched = classify(root, paths, includeMedia);
    // Checked before the scope, which may be empty or partial when classify returned early.
    if (touched.wholeFolder)
        return indexWholeFolder(root, provider, audio, database);
    // Each path lay outside the folder, or none was given. No job runs, yet liveRefresh still
    // stores the ready status that ends the indexing phase.
    if (touched.scope.isEmpty())
        return {};

    BrainIndexJob::Inputs inputs;
    inputs.root = root;
    inputs.documents = touched.documents.values();
    inputs.media = touched.media.values();
    inputs.scope = touched.scope;
    // Only a pointer is kept, so the provider must outlive the job; the caller's reference covers
    // this synchronous call.
    inputs.provider = &provider;
    inputs.audio = audio;
    return BrainIndexJob::runIndexJob(database, inputs);
}

} // namespace BrainLiveRefresh
