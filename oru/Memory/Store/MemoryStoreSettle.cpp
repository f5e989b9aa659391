// Settling the unfinished writes of one given folder, outside the launch
// recovery: before notes are copied into a folder the person chose (an
// interrupted earlier copy may have left temporary files there) and after a
// wash (the folder that was linked keeps its leftovers although the journal
// is gone). Both settle each entry exactly as the recovery pass does, so a
// leftover ends the same way wherever it is found.
#include "oru/Memory/Store/MemoryRecovery.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/Log.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace {

const QLoggingCategory &memoryStoreSettleLog()
{
    return ORU_LOG_APP("memory.settle");
}

// The pass needs a location only to find the current notes folder and its
// journal; settling a given folder names both itself, so an empty location
// (no settings store, no app folder) stands in.
const MemoryLocation &noLocation()
{
    static const MemoryLocation none(QString(), nullptr, MemoryLocation::Bookmarks{});
    return none;
}

bool hasEntryOf(const QList<MemoryJournal::Entry> &entries, const QString &identity)
{
    for (const MemoryJournal::Entry &entry : entries) {
        if (entry.folder == identity)
            return true;
    }
    return false;
}

} // namespace

void MemoryStore::settleEarlierCopies(UserDefaults *defaults, const QString &identity, const QString &folder)
{
    RecoveryPass pass(noLocation());
    pass.settleJournal(defaults, identity, folder);
    if (hasEntryOf(MemoryJournal::load(defaults), identity)) {
        qCWarning(memoryStoreSettleLog()) << "an earlier copy into the folder left work that cannot be settled - refusing the copy";
        throw MemoryStoreError(MemoryStoreError::Case::destinationUnfinished);
    }
}

void MemoryStore::settleFolderEntries(const QString &folder, const QList<MemoryJournal::Entry> &entries) noexcept
{
    try {
        RecoveryPass pass(noLocation());
        for (const MemoryJournal::Entry &entry : entries) {
            if (!pass.settle(entry, folder))
                qCInfo(memoryStoreSettleLog()) << "a leftover of the folder stays unsettled - it remains there as a hidden file";
            if (pass.ended) {
                qCWarning(memoryStoreSettleLog()) << "the folder changed under the settling - leaving the remaining leftovers";
                break;
            }
        }
        if (const FileOps::Result synced = FileOps::syncFolder(folder); !synced)
            qCInfo(memoryStoreSettleLog()) << "syncing the folder failed:" << synced.message << "- going on";
    } catch (const std::exception &failure) {
        qCWarning(memoryStoreSettleLog()) << "settling a folder's leftovers failed:" << failure.what() << "- leaving the rest as they are";
    }
}

bool MemoryStore::settleCreation(const MemoryJournal::Entry &entry, const QString &temporary,
                                 const QString &folder, RecoveryPass &pass)
{
    // The temporary file is always the entry's own name inside the folder;
    // any other path did not come from the journal and is not ours to touch.
    const QFileInfo given(temporary);
    if (given.fileName() != entry.name || QDir::cleanPath(given.path()) != QDir::cleanPath(folder)) {
        qCWarning(memoryStoreSettleLog()) << "a creation's temporary file is not the one its entry names - touching no file";
        return false;
    }
    return settleUnverifiedStaging(entry, folder, pass);
}
