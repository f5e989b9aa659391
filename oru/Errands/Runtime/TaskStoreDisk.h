#pragma once
// The file work of the errand store, as plain functions that run on a worker
// thread and touch no shared state. TaskStore decides when they run.
#include "oru/Errands/Runtime/TaskStore.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace TaskStoreDisk {

// The generation of a stored record: 1 when the bytes are no JSON object or
// have no "version"; the whole number of "version" when it is one; nullopt
// (no generation: leave the errand alone) for any other "version" value.
std::optional<qint64> peekVersion(const QByteArray &bytes);

// What one errand folder gave at load.
struct Loaded
{
    std::optional<OruTask> task;
    std::optional<TaskStoreNotice> setAside;
};

// Reads folder/task.json. A record that does not decode is renamed aside
// (never deleted); a later generation gives its placeholder; anything that
// cannot be read or judged is left alone.
Loaded loadTask(const QString &folder);

struct LoadedAll
{
    QList<OruTask> tasks; // newest created first, ties in listing order
    QList<TaskStoreNotice> setAside;
};

// Every errand under root (hidden entries included, links skipped). A root
// that cannot be listed gives nothing.
LoadedAll loadAll(const QString &root);

// Newest created first; equal times keep their order.
void sortNewestFirst(QList<OruTask> &tasks);

// Removes what an interrupted run left behind: ".partial-" files in each
// listed errand's deliveries, and exports folders named like an errand id
// that is not listed. Only regular files and folders of this user are
// removed; links are never followed or removed.
void sweepLeftovers(const QString &root, const QString &exports, const QList<QUuid> &ids);

// Creates root/<ID> and writes the record atomically. False when any of it
// failed (logged).
bool writeRecord(const QString &root, const OruTask &task, const TaskStore::ExcludeFromBackup &exclude);

// Removes root/<ID> and exports/<ID>, never following a link. Failures are logged.
void removeErrand(const QString &root, const QString &exports, const QUuid &id);

// Copies a delivered regular file (never through a link at its name) into a
// fresh private folder exports/<ID>/<UUID>/ under the delivery's cleaned
// name; every folder on the way from exports is made 0700. Always a real
// copy, never a hard link. Throws TaskStoreError.
QString exportCopy(const QString &source, const QString &name, const QString &exportsForTask);

// A delivery's name as a safe file name: no separators or control
// characters, trimmed, "file" when nothing usable is left.
QString cleanDeliveryName(const QString &name);

// Writes the CACHEDIR.TAG that common Linux backup tools skip. Never throws.
void markExcludedFromBackup(const QString &folder);

} // namespace TaskStoreDisk
