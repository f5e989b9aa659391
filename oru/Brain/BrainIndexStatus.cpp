/*
 * Turns the summary of an index database into the status shown for a folder, and phases into text
 * and back. Both builders start from the default values of the struct, so a field they do not set
 * keeps its default.
 */
#include "oru/Brain/BrainIndexStatus.h"

QString BrainIndexStatus::rawValue(Phase phase)
{
    switch (phase) {
    case Phase::waiting:
        return QStringLiteral("waiting");
    case Phase::indexing:
        return QStringLiteral("indexing");
    case Phase::ready:
        return QStringLiteral("ready");
    case Phase::unavailable:
        return QStringLiteral("unavailable");
    case Phase::failed:
        return QStringLiteral("failed");
    }
    // Reached only by a value outside the enumeration.
    return QStringLiteral("waiting");
}

std::optional<BrainIndexStatus::Phase> BrainIndexStatus::phaseFromRawValue(const QString &raw)
{
    // Searching through rawValue() keeps one spelling for both directions. A new phase must be
    // added to this list too, or its text will not be recognised. The comparison is
    // case-sensitive.
    for (Phase phase : {Phase::waiting, Phase::indexing, Phase::ready, Phase::unavailable, Phase::failed}) {
        if (rawValue(phase) == raw)
            return phase;
    }
    return std::nullopt;
}

BrainIndexStatus BrainIndexStatus::empty(const QString &connectionKey, Phase phase)
{
    BrainIndexStatus status;
    status.connectionKey = connectionKey;
    status.phase = phase;
    return status;
}

// Starting from empty() leaves the message and the audio progress unset.
BrainIndexStatus BrainIndexStatus::ofSummary(const QString &connectionKey, Phase phase,
                                             const BrainDatabaseSummary &summary)
{
    BrainIndexStatus status = empty(connectionKey, phase);
    status.documentCount = summary.documentCount;
    status.linkCount = summary.linkCount;
    status.lastIndexed = summary.lastIndexed;
    status.truncated = summary.truncated;
    status.oversizedDocumentCount = summary.oversizedDocumentCount;
    status.unreadableDocumentCount = summary.unreadableDocumentCount;
    status.chunkCount = summary.chunkCount;
    status.indexByteCount = summary.indexByteCount;
    status.longMediaCount = summary.longMediaCount;
    status.audioEngineFailed = summary.audioEngineFailed;
    status.audioDeferred = summary.audioDeferred;
    status.repository = summary.repository;
    // While a job runs, its own progress; otherwise the index is whole.
    if (summary.jobState == QLatin1String("running")) {
        // A job at 7 of 10 shows 7 and 10; without a running job, an index of 10 documents shows
        // 10 and 10.
        status.completedDocuments = summary.jobCompleted;
        status.totalDocuments = summary.jobTotal;
    } else {
        status.completedDocuments = summary.documentCount;
        status.totalDocuments = summary.documentCount;
    }
    return status;
}
