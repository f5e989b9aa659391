#include "oru/Platform/HeapRetention.h"

#include "oru/Platform/Log.h"

#include <malloc.h>

namespace HeapRetention {

bool keepFreedMemory()
{
    // Setting either one also ends the allocator's own adjustment of both,
    // which only ever raised them towards the same values.
    const bool kept = ::mallopt(M_TRIM_THRESHOLD, int(kKeptBytes)) == 1;
    const bool mapped = ::mallopt(M_MMAP_THRESHOLD, int(kMappedFrom)) == 1;
    if (!kept || !mapped)
        qCWarning(ORU_LOG_APP("allocator")) << "the allocator kept its own settings for freed memory";
    return kept && mapped;
}

void returnFreedMemory()
{
    ::malloc_trim(0);
}

} // namespace HeapRetention
