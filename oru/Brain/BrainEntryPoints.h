#pragma once
// How the rest of the program speaks to the external brain: which linked
// folders are wanted, an immediate re-index of one, and the status of some.
// Behind these stand the connection registry (BrainRegistry.h), the live
// statuses (BrainStatusRegistry.h), each active folder's watcher and the
// time of each folder's last index run, kept on the brain queue.
//
// What a caller may rely on:
// - The entry points return at once; the work runs later on the brain queue,
//   one piece at a time, and never throws to the caller: a failure ends as
//   the folder's status (phase and message) and one log line.
// - A folder is active from the activation or refresh that names it until an
//   activation leaves it out or it is removed. A run of a folder that stops
//   being active stops at its next checkpoint and shows "waiting".
// - Activating folders that already have a watcher starts no new run: their
//   watcher keeps them current.
#include "oru/Brain/BrainIndexStatus.h"
#include "oru/Brain/BrainRecords.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace BrainEntryPoints {

// A run that is not forced does nothing this soon after the last one.
inline constexpr qint64 kRefreshPauseSeconds = 300;

// Makes exactly these folders active; stops the watchers of the others;
// watches and fully indexes each given folder that is not watched yet.
void activateConnections(const QList<BrainConnection> &connections);
// Makes exactly these folders active and fully indexes every one of them
// (after a setting that changes what is indexed). Stops no watcher.
void activateConnectionsForLink(const QList<BrainConnection> &connections);
// Adds one folder to the active ones (no other changes) and indexes it now.
void refreshNow(const BrainConnection &connection);

// The status of each connection, keyed by connection key: the live one when
// work reported on it in this process, else what its index on disk says.
QCoro::Task<QHash<QString, BrainIndexStatus>> status(QList<BrainConnection> connections);

// Brain queue only. The full index run of one folder. Unless forced it does
// nothing within the pause after the folder's last successful run. Throws
// BrainError (or the file system's error opening the index) after recording
// it as the folder's status.
void refresh(const BrainConnection &connection, bool force);
// Brain queue only. Starts the folder's watcher unless one runs; false (and
// the folder shown as failed) when it cannot start.
bool ensureWatcher(const BrainConnection &connection);

// Adds one folder to the active ones without changing the others.
void addActive(const BrainConnection &connection);

// Brain queue only. Starts the folder's watcher and runs a forced full
// index; a failure is logged as `failureLog` plus the masked folder name,
// and, when asked, the watcher this call relied on is stopped so the next
// attempt starts from scratch.
enum class OnFailure { stopWatcher, keepWatcher };
void watchAndRefresh(const BrainConnection &connection, OnFailure onFailure, const char *failureLog);

// The folder's path from its bookmark, only while a folder exists there: a
// deleted folder whose bookmark still names its path is out of reach too.
std::optional<QString> resolveFolder(const BrainConnection &connection);

// Brain-queue state, exposed for the live refresh, removal and tests.
namespace Work {
bool hasWatcher(const QString &key);
// Stops and forgets the folder's watcher, if any.
void stopWatcher(const QString &key);
void stopAllWatchers();
std::optional<QDateTime> lastRun(const QString &key);
void setLastRun(const QString &key, const QDateTime &when);
void forgetLastRun(const QString &key);
void forgetAllLastRuns();
} // namespace Work

} // namespace BrainEntryPoints
