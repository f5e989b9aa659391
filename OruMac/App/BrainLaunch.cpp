/*
 * Turns the plain name and bookmark pairs into the brain's own connection type, in the order
 * given, and passes removal straight on, so a failure there reaches the awaiting caller.
 */
#include "OruMac/App/BrainLaunch.h"

#include "OruMac/Brain/BrainEntryPoints.h"
#include "OruMac/Brain/BrainRemoval.h"

namespace BrainLaunch {

void activate(const QList<Folder> &folders)
{
    QList<BrainConnection> connections;
    connections.reserve(folders.size());
    for (const Folder &folder : folders)
        connections.append(BrainConnection(folder.first, folder.second));
    BrainEntryPoints::activateConnections(connections);
}

QCoro::Task<void> removeAllIndexes()
{
    co_await BrainRemoval::removeAll();
}

} // namespace BrainLaunch
