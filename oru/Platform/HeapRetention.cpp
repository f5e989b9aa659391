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
    returnTopOfThisThreadsHeap();
}

void returnTopOfThisThreadsHeap()
{
    // malloc_trim hands back the free pages inside every heap and the free
    // top of the main one, but leaves the free top of the other threads'
    // heaps, where a worker's freed blocks gather, resident: such a heap
    // gives its top back only when a block of 64 KiB or more is freed into
    // it while its top is above the kept amount, which is never with
    // kKeptBytes kept. So, for a moment, nothing is kept (not even the
    // allocator's usual 128 KiB of slack above the top), and a block of this
    // thread's heap is taken and freed. Other threads freeing in that moment
    // only hand back their top sooner, as the defaults would.
    constexpr std::size_t kFreedBlock = std::size_t(64) << 10;
    constexpr int kUsualTopPad = 128 << 10;
    if (::mallopt(M_TRIM_THRESHOLD, 0) != 1)
        return;
    ::mallopt(M_TOP_PAD, 0);
    if (void *block = ::malloc(kFreedBlock)) {
        // Through a volatile, so the pair is not optimised away: the free is
        // what gives the top back.
        static void *volatile held;
        held = block;
        ::free(held);
        held = nullptr;
    }
    // Back to what keepFreedMemory set and the allocator's own slack.
    ::mallopt(M_TOP_PAD, kUsualTopPad);
    ::mallopt(M_TRIM_THRESHOLD, int(kKeptBytes));
}

} // namespace HeapRetention
