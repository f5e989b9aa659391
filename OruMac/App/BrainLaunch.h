#pragma once
// What the composition root hands the external brain: the enabled linked
// folders at launch, and the removal of every index for the wash. Kept in a
// file of its own so the root reaches the brain through plain values.
#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <utility>

namespace BrainLaunch {

// One linked folder: its display name and its saved bookmark.
using Folder = std::pair<QString, QByteArray>;

// Makes exactly these folders the brain's active ones; each is watched and
// indexed on the brain's own queue. Returns at once.
void activate(const QList<Folder> &folders);

// Removes every brain index and forgets every folder; throws when index
// files were left.
QCoro::Task<void> removeAllIndexes();

} // namespace BrainLaunch
