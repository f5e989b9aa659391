#pragma once
// The status of one linked folder as the sidebar and Settings show it: what
// its index is doing, how far a job has come, what the index holds and what
// had to be left out. Built from a summary of the folder's index database
// (BrainSummary.h) by one common rule, or carried over from the folder's
// last live status (BrainStatusRegistry.h).
#include "oru/Brain/BrainSummary.h"

#include <QDateTime>
#include <QString>

#include <optional>

struct BrainIndexStatus
{
    enum class Phase {
        waiting,     // nothing runs and the index is not known to be complete
        indexing,    // a job or a transcription run works on the folder now
        ready,       // the last job and transcription run finished
        unavailable, // the folder's permission could not be restored
        failed,      // the index could not be read or written, or watching could not start
    };

    QString connectionKey;
    Phase phase = Phase::waiting;
    qint64 documentCount = 0;
    qint64 linkCount = 0;
    qint64 completedDocuments = 0;
    qint64 totalDocuments = 0;
    std::optional<QDateTime> lastIndexed;
    bool truncated = false;
    qint64 oversizedDocumentCount = 0;
    qint64 unreadableDocumentCount = 0;
    qint64 chunkCount = 0;
    qint64 indexByteCount = 0;
    std::optional<QString> message;
    qint64 longMediaCount = 0;
    qint64 audioCompleted = 0;
    qint64 audioTotal = 0;
    bool audioEngineFailed = false;
    BrainAudioPressure audioDeferred = BrainAudioPressure::none;
    std::optional<BrainRepository> repository;

    bool operator==(const BrainIndexStatus &) const = default;

    // "waiting", "indexing", "ready", "unavailable", "failed".
    static QString rawValue(Phase phase);
    static std::optional<Phase> phaseFromRawValue(const QString &raw);

    // A status with every count 0, every flag off, no date, no message and
    // no repository.
    static BrainIndexStatus empty(const QString &connectionKey, Phase phase);

    // The common rule: counts and facts from the summary; while its job runs
    // the job's own progress, otherwise the document count on both sides;
    // no message and no audio progress.
    static BrainIndexStatus ofSummary(const QString &connectionKey, Phase phase, const BrainDatabaseSummary &summary);
};
