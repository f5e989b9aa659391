#include "OruMac/Memory/Store/MemoryRecovery.h"

#include "OruMac/Platform/Log.h"

#include <exception>
#include <mutex>

// Kept apart from the pass itself so that the pass can be used without the
// store object and its guarded folder access.
void MemoryStore::replayJournal()
{
    // The quick emptiness test takes no lock: an empty journal is the usual case.
    if (MemoryJournal::load(location().defaults).isEmpty())
        return;

    bool changed = false;
    {
        std::lock_guard guard(*location().lock);
        try {
            changed = location().runRecovery(*this);
        } catch (const std::exception &failure) {
            qCInfo(ORU_LOG_MAC("memory.recovery")) << "the notes folder cannot be reached:" << failure.what()
                                                   << "- leaving the journal for the next replay";
        }
    }
    if (changed)
        bumpRevision();
}
