#include "oru/Brain/BrainRemoval.h"

#include "oru/Brain/BrainAudioSupport.h"
#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainEntryPoints.h"
#include "oru/Brain/BrainLiveRefresh.h"
#include "oru/Brain/BrainLog.h"
#include "oru/Brain/BrainQueues.h"
#include "oru/Brain/BrainRegistry.h"
#include "oru/Brain/BrainRetrievalHandles.h"
#include "oru/Brain/BrainStatusRegistry.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"

#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <cerrno>

namespace BrainRemoval {
namespace {

// Puts a folder whose index could not be deleted back as it was: active,
// watched and indexed.
void restore(const BrainConnection &connection)
{
    BrainEntryPoints::addActive(connection);
    BrainQueues::brain().post([connection] {
        BrainEntryPoints::watchAndRefresh(connection, BrainEntryPoints::OnFailure::keepWatcher,
                                          "Re-indexing after a failed removal failed for");
    });
}

// Deletes an index folder after first moving it aside under a name no reader
// looks for. Status and retrieval read indexes beside the brain queue, and
// opening one makes SQLite's journal files next to it: deleting in place
// could meet a file made after the folder was listed and fail with "not
// empty". Once the folder has its new name, nothing new can appear in it.
// When the deletion fails the folder gets its name back, whole or in part.
FileOps::Result moveAsideAndRemove(const QString &path)
{
    const QFileInfo info(path);
    const QString aside = info.path() + QStringLiteral("/.removing-") + info.fileName() + u'-'
        + QUuid::createUuid().toString(QUuid::Id128);
    const FileOps::Result moved = FileOps::renameExclusive(path, aside);
    if (!moved) {
        if (moved.error == ENOENT)
            return FileOps::Result::success();
        // A file system that cannot rename the folder still gets the
        // deletion in place.
        return FileOps::removeRecursively(path);
    }
    const FileOps::Result removed = FileOps::removeRecursively(aside);
    if (!removed)
        FileOps::renameExclusive(aside, path);
    return removed;
}

// Brain queue: forget the folder's work and delete its index directory.
void forgetAndDelete(const BrainConnection &connection)
{
    BrainEntryPoints::Work::stopWatcher(connection.key);
    BrainAudioRuns::drop(connection.key);
    BrainEntryPoints::Work::forgetLastRun(connection.key);
    BrainStatusRegistry::shared().remove(connection.key);
    // Retrieval keeps handles open between questions: they go first, so
    // none outlives the files it reads.
    const QString directory = BrainLiveRefresh::indexDirectory(connection.key);
    BrainRetrievalHandles::shared().close(directory);
    const FileOps::Result removed = moveAsideAndRemove(directory);
    if (!removed) {
        qCWarning(BrainLog::log()).noquote() << "deleting the index of" << Log::masked(connection.name)
                                             << "failed:" << Log::masked(removed.message)
                                             << "- the folder stays linked";
        restore(connection);
        throw BrainRemovalError(removed.message.toStdString());
    }
    BrainDatabase::notifyIndexChanged();
}

void forgetAndDeleteAll()
{
    BrainEntryPoints::Work::stopAllWatchers();
    BrainAudioRuns::dropAll();
    BrainEntryPoints::Work::forgetAllLastRuns();
    BrainStatusRegistry::shared().clear();
    BrainRetrievalHandles::shared().closeAll();
    const FileOps::Result removed = moveAsideAndRemove(BrainLiveRefresh::indexRoot());
    if (!removed) {
        qCWarning(BrainLog::log()).noquote() << "deleting every brain index failed:"
                                             << Log::masked(removed.message) << "- the wash reports it";
        throw BrainRemovalError(removed.message.toStdString());
    }
    BrainDatabase::notifyIndexChanged();
}

} // namespace

QCoro::Task<void> remove(BrainConnection connection)
{
    BrainRegistry &registry = BrainRegistry::shared();
    QSet<QString> keys = registry.activeKeys();
    keys.remove(connection.key);
    registry.activate(keys, {});  // also forgets the folder's connection
    // From here retrieval skips the folder and queued refreshes of it do nothing.
    // Named first: a lambda written inside a co_await expression is destroyed
    // twice by the compiler we build with.
    auto work = [connection] { forgetAndDelete(connection); };
    co_await BrainQueues::brain().run(std::move(work));
    co_await retrievalBarrier();
}

QCoro::Task<void> removeAll()
{
    BrainRegistry::shared().activate({}, {});
    auto work = [] { forgetAndDeleteAll(); };
    co_await BrainQueues::brain().run(std::move(work));
    co_await retrievalBarrier();
}

} // namespace BrainRemoval
