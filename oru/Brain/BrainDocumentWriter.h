#pragma once
// Writes one document into its folder's index: keeps what the stored row
// still holds, rewrites what it cannot keep, embeds every new chunk, groups
// chunks into sections of eight, stores the document's route vector and
// marks it complete. A long document commits a checkpoint every 64 chunks
// so that an interrupted write resumes where it stopped.
//
// The writer runs inside a transaction its caller began ("BEGIN IMMEDIATE")
// and never begins, commits or rolls back itself; only the checkpoint
// handler may commit. After any failure the caller rolls back, so the
// document keeps what its last committed checkpoint held.
#include "oru/Brain/BrainRecords.h"
#include "oru/Brain/RagChunk.h"

#include <QList>
#include <QString>

#include <functional>

class BrainDatabase;
class EmbeddingProvider;

namespace BrainDocumentWriter {

// Sections group this many consecutive chunks.
inline constexpr int kSectionSize = 8;
// A checkpoint is written after every this many chunks of a long document.
inline constexpr int kCheckpointInterval = 64;

// Gives the document's chunks; called at most once, and only when chunks
// must be written.
using ChunkProducer = std::function<QList<RagChunk>()>;
// Called after a checkpoint row was written; may commit, and may throw to
// stop the write.
using CheckpointHandler = std::function<void()>;

// What the file reads as now.
struct DocumentContent
{
    QString contentHash;
    QString title;
    QString metadata;
    QString text; // the full text, from which links and tags are taken
};

// Writes one document. Throws BrainError, or whatever the chunk producer,
// the edge writer or the checkpoint handler throw.
void writeDocument(BrainDatabase &database, const BrainRecords::PendingDocument &pending,
                   const DocumentContent &content, const EmbeddingProvider &provider,
                   const ChunkProducer &chunks, const CheckpointHandler &checkpoint);

// The chunk at which a write of a known document picks up again: the stored
// progress when the row is unfinished, holds the same text under the same
// provider and graph version and stopped at a checkpoint; otherwise 0.
qint64 resumePoint(const BrainRecords::StoredDocument &stored, const DocumentContent &content,
                   const QString &providerIdentifier);

} // namespace BrainDocumentWriter
