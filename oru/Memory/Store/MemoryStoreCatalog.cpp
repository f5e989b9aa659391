// The store's folder-side reads over a whole notes folder: the catalog offered
// to the model and the counts-only listing the Memory screens show. Both run
// inside the location's guarded folder access; they change nothing on disk.
#include "oru/Memory/Store/MemoryStore.h"

#include "oru/Platform/Log.h"

#include <exception>

namespace {

const QLoggingCategory &memoryStoreCatalogLog()
{
    return ORU_LOG_APP("memory.catalog");
}

// The bounded walk both reads share. The walk is taken whole under the
// folder's read coordination and released before any note is opened, so the
// per-note reads never nest inside the folder's hold.
MemoryFiles::Listing walkedListing(const QString &folder)
{
    try {
        return MemoryFiles::coordinatedRead(folder, [](const QString &path) {
            return MemoryFiles::listing(path, MemoryCatalog::kWalkLimit);
        });
    } catch (const std::exception &error) {
        qCWarning(memoryStoreCatalogLog()) << "the notes folder" << Log::masked(folder) << "could not be walked:" << error.what()
                         << "- reporting it unavailable";
        throw MemoryStoreError(MemoryStoreError::Case::unavailable);
    }
}

// Our own temporary files (among the listing's leftovers) that no unfinished
// journal entry accounts for: a crash left them and nothing will settle them,
// so the person hears of them. The journal is only read when there are any.
qsizetype strayTemporaryFiles(const QStringList &leftovers, const UserDefaults *defaults)
{
    if (leftovers.isEmpty())
        return 0;
    QSet<QString> journaled;
    for (const MemoryJournal::Entry &entry : MemoryJournal::load(defaults))
        journaled.insert(entry.name);
    qsizetype strays = 0;
    for (const QString &name : leftovers) {
        if (!journaled.contains(name))
            ++strays;
    }
    return strays;
}

} // namespace

MemoryCatalog MemoryStore::catalogStep(const QString &folder, const QString &identity,
                                       const MemoryLocation::IdentitySnapshot &journal)
{
    const MemoryFiles::Listing listing = walkedListing(folder);
    MemoryCatalog catalog = MemoryCatalog::build(listing.entries);
    for (MemoryNote &note : catalog.notes)
        note.folder = identity;
    catalog.unlisted += listing.skipped + strayTemporaryFiles(listing.leftovers, journal.defaults);
    catalog.beyondListing = listing.unread;
    return catalog;
}

MemoryCatalog MemoryStore::countStep(const QString &folder)
{
    const MemoryFiles::Listing listing = walkedListing(folder);
    const MemoryCatalog::Selection selection = MemoryCatalog::select(listing.entries);
    MemoryCatalog counts;
    counts.unlisted = selection.tooLarge + listing.skipped;
    counts.beyondListing = listing.unread;
    counts.unread = selection.taken.size();
    counts.omittedUnnamed = selection.passedOver.size();
    return counts;
}
