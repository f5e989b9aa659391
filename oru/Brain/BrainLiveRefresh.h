#pragma once
// Following a linked folder's edits: each delivery of its watcher becomes
// one refresh on the brain queue that re-indexes only what the delivery
// touched, or the whole folder when the index was built by another embedder
// or schema, when a change concerns the whole folder, or when the watcher
// asks for it. Also where every index lives on disk.
#include "oru/Brain/BrainAudioSupport.h"
#include "oru/Brain/BrainRecords.h"

#include <QList>
#include <QString>
#include <QStringList>

class BrainDatabase;
class EmbeddingProvider;

namespace BrainLiveRefresh {

// The folder that holds every folder's index: the application's data folder
// plus "ExternalBrain". Created when an index is opened, not here.
QString indexRoot();
// One folder's index directory: the index root plus its connection key.
QString indexDirectory(const QString &connectionKey);

// Queues one live refresh of a delivery on the brain queue; returns at once.
void scheduleLiveRefresh(const BrainConnection &connection, const QStringList &paths, bool fullScan);

// The queued work (brain queue only). Does nothing for a folder that is no
// longer active; every failure ends in the folder's status, never in a throw.
void liveRefresh(const BrainConnection &connection, const QStringList &paths, bool fullScan);

// Re-indexes what the changed paths of the folder at `root` touched, or the
// whole folder when it must; returns the recordings left for transcription.
// Throws what the index job or the database throw.
QList<BrainPendingRecording> indexChanges(const QString &root, const QStringList &paths,
                                          const EmbeddingProvider &provider,
                                          BrainAudioSupport::Availability audio, BrainDatabase &database);

} // namespace BrainLiveRefresh
