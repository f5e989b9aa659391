// What the allocator hands back at a pause: the free memory a worker thread
// built and dropped, which malloc_trim alone leaves resident at the top of
// that thread's own heap.
#include "oru/Platform/HeapRetention.h"
#include "tests/support/ResidentPages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace HeapRetentionTests {

namespace {

bool underSanitizer()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

struct Resident
{
    long beforeWork = -1;
    long afterFree = -1;
    long afterReturn = -1;
};

// On a fresh thread (so on a heap of its own): a small block that stays,
// then `kilobytes` of small blocks written and freed, then `release`.
template <class Release>
Resident residentOnWorker(int kilobytes, Release release)
{
    Resident seen;
    std::thread worker([&] {
        // The allocator may give a new thread the heap an ended thread had,
        // with all that thread kept still resident in it (an earlier test's
        // worker): the measure starts from that heap emptied.
        HeapRetention::returnFreedMemory();
        void *anchor = std::malloc(64);
        const auto where = reinterpret_cast<std::uintptr_t>(anchor);
        seen.beforeWork = ResidentPages::kibAround(where);
        std::vector<void *> blocks;
        for (int i = 0; i < kilobytes; ++i) {
            void *block = std::malloc(1000);
            std::memset(block, 0x5a, 1000);
            blocks.push_back(block);
        }
        for (void *block : blocks)
            std::free(block);
        seen.afterFree = ResidentPages::kibAround(where);
        release();
        seen.afterReturn = ResidentPages::kibAround(where);
        std::free(anchor);
    });
    worker.join();
    return seen;
}

} // namespace

TEST(HeapRetention, AWorkersDroppedMemoryGoesBackAtThePause)
{
    if (underSanitizer())
        GTEST_FAIL() << "built with a sanitizer, whose allocator replaces the one whose heaps this is about";
    ASSERT_TRUE(HeapRetention::keepFreedMemory());
    struct Case
    {
        const char *label;
        int kilobytes;
    };
    const Case cases[] = {
        {"a megabyte", 1000},
        {"a few megabytes", 3000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const Resident seen = residentOnWorker(c.kilobytes, [] { HeapRetention::returnFreedMemory(); });
        ASSERT_GE(seen.beforeWork, 0) << "the worker's heap is not in this process's map";
        // Kept for reuse while the work goes on...
        EXPECT_GE(seen.afterFree, seen.beforeWork + c.kilobytes * 3 / 4);
        // ...and handed back at the pause, all but a few dozen pages (the
        // allocator's per-thread cache and the blocks still in use).
        EXPECT_LE(seen.afterReturn, seen.beforeWork + 128);
    }
}

TEST(HeapRetention, KeepingStaysInForceAfterThePause)
{
    if (underSanitizer())
        GTEST_FAIL() << "built with a sanitizer, whose allocator replaces the one whose heaps this is about";
    ASSERT_TRUE(HeapRetention::keepFreedMemory());
    // After a pause the work that follows keeps what it frees again.
    const Resident seen = residentOnWorker(2000, [] {
        HeapRetention::returnFreedMemory();
        std::vector<void *> blocks;
        for (int i = 0; i < 2000; ++i) {
            void *block = std::malloc(1000);
            std::memset(block, 0x5a, 1000);
            blocks.push_back(block);
        }
        for (void *block : blocks)
            std::free(block);
    });
    EXPECT_GE(seen.afterReturn, seen.beforeWork + 1500);
}

} // namespace HeapRetentionTests
