#pragma once
// The index job: brings one folder's index up to date with the files a scan
// (or a set of classified changes) found. For every file it decides whether
// the stored document is still good, must be read and written again, or has
// vanished; it writes the changed text documents, hands new or changed
// recordings back for transcription, removes vanished documents, resolves
// the link graph again and records what the pass found in the meta table.
//
// What a caller may rely on:
// - Each document is committed in a transaction of its own (a long one also
//   at the writer's checkpoints), so an interruption or failure leaves every
//   finished document complete and at most one partly written, which the
//   next pass resumes. The write lock is never held while a file is read.
// - A file whose attributes cannot be read is counted as done and left as
//   it is; a document whose text cannot be read loses its stored rows, so no
//   stale text stays searchable.
// - A scoped pass removes only what lies at or under its scope paths and
//   changes no job counter or scan finding.
// - The job runs synchronously on the caller's thread (the brain queue) and
//   must not run twice at once on one database. It posts no notice.
#include "oru/Brain/BrainAudioSupport.h"
#include "oru/Brain/BrainDatabase.h"
#include "oru/FolderWalk/BrainRepository.h"
#include "oru/FolderWalk/FolderScan.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class EmbeddingProvider;

namespace BrainIndexJob {

struct Inputs
{
    QString root;                     // the linked folder, absolute
    QStringList documents;            // text documents found, absolute, in scan order
    QStringList media;                // recordings found, absolute, in scan order
    std::optional<QSet<QString>> scope; // a scoped pass: the changed relative paths
    bool truncated = false;           // the scan stopped early
    qint64 oversizeSkipped = 0;       // files the scan left out for their size
    std::optional<BrainRepository> repository;
    bool fullScan = false;            // records job counters and scan findings
    const EmbeddingProvider *provider = nullptr; // required
    BrainAudioSupport::Availability audio = BrainAudioSupport::Availability::disabled;
    std::function<void(qint64 completed, qint64 total)> progress; // optional
    std::function<bool()> shouldContinue;                          // optional; false stops the pass
};

// The inputs of a full pass over what a scan of the whole folder found; no
// callbacks.
Inputs fullPass(const QString &root, const FolderScan::Result &scan, const EmbeddingProvider &provider,
                BrainAudioSupport::Availability audio);

// Runs one pass and returns the recordings that wait for transcription, in
// scan order. Throws BrainError (Interrupted when shouldContinue said no);
// what earlier transactions committed stays.
QList<BrainPendingRecording> runIndexJob(BrainDatabase &database, const Inputs &inputs);

// The path of a file inside the folder, "/"-separated without a leading "/";
// symbolic links are not resolved. A file outside the folder is named by its
// last component.
QString relativePath(const QString &file, const QString &root);

// A document's title when it has none of its own: its first heading line
// ("#" marks stripped), else its file name without the extension.
QString documentTitle(const QString &relativePath, const QString &text);

// Drops cached transcripts whose content hash no document has and that are
// not among `keep`.
void pruneTranscripts(BrainDatabase &database, const QSet<QString> &keep = {});

} // namespace BrainIndexJob
