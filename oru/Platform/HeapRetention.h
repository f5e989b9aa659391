#pragma once
// How much freed memory the C library's allocator keeps for reuse.
//
// By default it hands the top of its heap back to the system as soon as more
// than 128 KiB there is free, and serves every block of 128 KiB or more from
// a mapping of its own that is unmapped when freed. Work that builds and
// drops megabytes at a time (a notes catalog: up to 500 note texts for every
// question) then maps fresh pages each time and takes a page fault for every
// one of them; on a virtual machine a fault costs several microseconds, and
// the faults, not the work, were most of a catalog's time. The program keeps
// up to kKeptBytes of freed memory at the top of a heap, and serves blocks up
// to kMappedFrom from the heap, so such work reuses its pages. The amount kept
// is what an idle program may hold beyond its live data, so it is no more
// than one catalog's texts need (about 10 MB) with room to spare.
//
// Set once at start, before other threads run; the benchmarks that measure
// such work set it the same way, as the program does.
#include <cstddef>

namespace HeapRetention {

inline constexpr std::size_t kKeptBytes = std::size_t(16) << 20;
inline constexpr std::size_t kMappedFrom = std::size_t(32) << 20;

// Applies the settings above; false when the allocator refused one (the
// defaults then stay, which is only slower).
bool keepFreedMemory();

// Hands the free memory the allocator keeps (at the top of its heaps and the
// whole free pages inside them) back to the system, once, at a pause: the
// launch builds and drops much more than the idle program holds, and what
// it left free would stay resident until the work above grows into it.
// Work after the pause takes fresh pages again as it needs them. The free
// top of the calling thread's own heap goes back too; other threads' heap
// tops stay (see returnTopOfThisThreadsHeap).
void returnFreedMemory();

// Hands back the free memory at the top of the calling thread's heap, which
// malloc_trim leaves resident on every thread but the main one: a worker
// that built and dropped much (the launch's icon pictures) calls it when done.
void returnTopOfThisThreadsHeap();

} // namespace HeapRetention
