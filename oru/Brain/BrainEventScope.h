#pragma once
// What one path reported by a folder's watcher means for that folder's index:
// one directory to rescan, one file to look at again, a path that left the
// index, the whole folder, or nothing the index covers. The answer reads only
// the disk, never the index, never fails, and may be asked on any thread.
#include "oru/Brain/BrainRecords.h"

#include <QString>
#include <QStringList>

#include <variant>

namespace BrainEventScope {

// A change narrowed to one path inside the folder.
struct Narrowed
{
    QString path;         // absolute, cleaned
    QString relativePath; // "/"-separated, no leading "/"
    bool operator==(const Narrowed &) const = default;
};
struct WholeFolder
{
    bool operator==(const WholeFolder &) const = default;
};
using Change = std::variant<WholeFolder, Narrowed>;

// The part of the folder a change at `changedPath` (whose path relative to
// the folder is `relativePath`) concerns. A change of the folder itself or
// of the repository's own data concerns all of it; a changed ".gitignore"
// concerns the folder that holds it, since its rules change what is indexed
// there.
Change scopeOfChange(const QString &relativePath, const QString &changedPath, const QStringList &repositoryPaths);

// The classification of one changed path of the folder at `root`.
// `repositoryPaths` are the folder's repository-internal relative paths
// (BrainRepository::repositoryInternalPaths), read once per batch.
BrainRecords::EventScope eventScope(const QString &changedPath, const QString &root,
                                    const QStringList &repositoryPaths);

} // namespace BrainEventScope
