#include "oru/Privacy/PrivacyReport.h"

#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"

#include <QCoroFuture>

#include <mutex>

PrivacyReportMemory PrivacyReportMemory::live(MemoryStore &store, MemoryLock &lock)
{
    PrivacyReportMemory memory;
    memory.isLocked = [&store, &lock] {
        const UserDefaults *defaults = store.location().defaults;
        const bool lockOn = defaults ? MemoryLock::lockSettingOn(*defaults) : true;
        return lockOn && !lock.unlockedThisLaunch();
    };
    memory.recovered = [&store]() -> QCoro::Task<void> {
        if (std::optional<QFuture<void>> recovery = store.launchRecovery())
            co_await *recovery;
    };
    memory.countNotes = [&store](bool titlesOnly) {
        if (titlesOnly)
            return noteCount(store.location().listTitles());
        std::lock_guard guard(*store.location().lock);
        return noteCount(store.location().loadCatalog(store.location().storeIdentity(), store));
    };
    return memory;
}

int PrivacyReportMemory::noteCount(const MemoryCatalog &catalog)
{
    // A listing leaves `notes` empty and counts what it listed in `unread`; a
    // catalog reads what it lists. Either way every note it knows counts.
    return int(catalog.notes.size() + catalog.omitted.size() + catalog.unlisted + catalog.unread
               + catalog.omittedUnnamed);
}
