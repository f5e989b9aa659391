#pragma once
// The live statuses of linked folders: one process-wide table from
// connection key to the last status work reported for that folder, guarded
// by one lock (never held together with the connection registry's). Every
// write replaces one key's whole status under the lock, releases it, and
// then announces the change (BrainDatabase::notifyIndexChanged), so that
// observers never run under the lock.
//
// Also here: the producers every job shares (progress, failure) and the
// status query, which falls back to what an index on disk says for folders
// that have no live status yet.
#include "oru/Brain/BrainIndexStatus.h"
#include "oru/Brain/BrainRecords.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

class BrainDatabase;
class BrainError;

class BrainStatusRegistry
{
public:
    static BrainStatusRegistry &shared();

    std::optional<BrainIndexStatus> status(const QString &connectionKey) const;
    // The live statuses of the given keys that have one.
    QHash<QString, BrainIndexStatus> statuses(const QList<QString> &connectionKeys) const;
    // Replaces the status of its key, then announces the change.
    void store(const BrainIndexStatus &status);
    // Replaces the status of a key with what change makes of its live one
    // (nothing when it has none), all under the lock; change must not call
    // back into the registry. Then announces it.
    void update(const QString &connectionKey,
                const std::function<BrainIndexStatus(std::optional<BrainIndexStatus>)> &change);
    // Forgets a folder's status (its index was removed), then announces it.
    void remove(const QString &connectionKey);
    // Forgets every status (tests, and removal of every index).
    void clear();

    // The folder's live status with a new phase, or an empty one of that
    // phase when the folder has none.
    BrainIndexStatus carried(const QString &connectionKey, BrainIndexStatus::Phase phase) const;

private:
    mutable std::mutex m_lock;
    QHash<QString, BrainIndexStatus> m_statuses;
};

namespace BrainStatus {

// Stores the carried status with the phase, the error's description as its
// message and no audio progress, and announces it. Never fails.
void recordFailure(const QString &description, const BrainConnection &connection, BrainIndexStatus::Phase phase);
void recordFailure(const BrainError &error, const BrainConnection &connection, BrainIndexStatus::Phase phase);
// The same under the name the job uses.
inline void reportFailureStatus(const BrainError &error, const BrainConnection &connection,
                                BrainIndexStatus::Phase phase)
{
    recordFailure(error, connection, phase);
}

// The status of a folder as its index on disk shows it, for a folder with
// no live status. Never creates an index file and never fails: no file is
// waiting, an unreadable one failed with the error's description.
BrainIndexStatus storedStatus(const QString &indexDirectory, const QString &connectionKey);

// The status of each connection: its live status when it has one, else
// its stored status (read in one background task, not stored). The index
// directory of a connection is indexRoot + "/" + its key.
QHash<QString, BrainIndexStatus> statuses(const QList<BrainConnection> &connections, const QString &indexRoot);
QCoro::Task<QHash<QString, BrainIndexStatus>> status(QList<BrainConnection> connections, QString indexRoot);

// Finished and total recordings of the folder's running transcription run;
// 0 and 0 while none runs.
using TranscriptionCounts = std::function<std::pair<qint64, qint64>()>;

// The progress report of one full job, prepared by its caller with the
// open index, the connection and the facts of this job's folder scan.
// Reports closer than half a second to the last accepted one are dropped,
// except the last one (completed equals total).
class ProgressReport
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    ProgressReport(BrainDatabase &database, BrainConnection connection, bool truncated,
                   qint64 oversizedDocumentCount, std::optional<BrainRepository> repository,
                   TranscriptionCounts transcription = {}, Clock clock = {});

    // Never fails.
    void operator()(qint64 completed, qint64 total);

private:
    BrainDatabase &m_database;
    BrainConnection m_connection;
    bool m_truncated;
    qint64 m_oversized;
    std::optional<BrainRepository> m_repository;
    TranscriptionCounts m_transcription;
    Clock m_clock;
    std::optional<std::chrono::steady_clock::time_point> m_lastReport;
};

// The interval below which progress reports are dropped.
inline constexpr std::chrono::milliseconds kProgressInterval{500};

// One report of a prepared progress report, for callers that keep it.
inline void reportIndexProgress(ProgressReport &report, qint64 completed, qint64 total)
{
    report(completed, total);
}

} // namespace BrainStatus
