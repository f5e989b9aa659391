#pragma once
// What one folder's index database holds, read from the database itself:
// the counts of complete documents, links, chunks and sections, its size on
// disk, and the facts the last jobs left in its meta table. Never cached;
// every status producer reads a fresh one.
#include "oru/FolderWalk/BrainRepository.h"

#include <QDateTime>
#include <QString>

#include <optional>

class BrainDatabase;

// Why transcription of a folder's recordings waits.
enum class BrainAudioPressure {
    none,
    thermal, // the computer is too warm
    battery, // it runs on battery
};

// "none", "thermal", "battery".
QString rawValue(BrainAudioPressure pressure);
// The pressure of a stored raw value; any other text (or none) is none.
BrainAudioPressure audioPressureFromRawValue(const std::optional<QString> &raw);

struct BrainDatabaseSummary
{
    qint64 documentCount = 0;  // complete documents, silent recordings left out
    qint64 linkCount = 0;      // links and tags (folder membership is not a link)
    qint64 chunkCount = 0;     // chunks of complete documents
    qint64 sectionCount = 0;   // sections of complete documents
    qint64 indexByteCount = 0; // the database file and its two journal companions
    std::optional<QDateTime> lastIndexed;
    bool truncated = false;
    qint64 oversizedDocumentCount = 0;
    qint64 unreadableDocumentCount = 0;
    qint64 longMediaCount = 0;
    bool audioEngineFailed = false;
    BrainAudioPressure audioDeferred = BrainAudioPressure::none;
    std::optional<BrainRepository> repository;
    std::optional<QString> jobState; // "running" or "complete"; absent before the first job
    qint64 jobCompleted = 0;
    qint64 jobTotal = 0;

    bool operator==(const BrainDatabaseSummary &) const = default;
};

namespace BrainSummary {

// The summary of an open index. Throws BrainError when the counts cannot be
// read or a meta value cannot be read; the count of silent recordings alone
// is forgiving (it counts 0).
BrainDatabaseSummary summary(BrainDatabase &database);

// A stored whole number: an optionally signed decimal integer and nothing
// else. Absent, malformed or beyond 64 bits reads as 0.
qint64 wholeNumber(const std::optional<QString> &value);

// A stored time in seconds since 1970 as a decimal number; absent when the
// value is absent or no number.
std::optional<QDateTime> storedDate(const std::optional<QString> &value);

} // namespace BrainSummary
