// The open-once cache under both kinds of late-loaded libraries: each key is
// opened once however many threads ask at the same time, every caller gets
// that one handle, and a key that failed is remembered as failed.
#include "oru/Platform/OpenedLibraries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace OpenedLibrariesTests {

std::atomic<int> opensOfA{0};
std::atomic<int> opensOfB{0};
std::atomic<int> opensOfMissing{0};
int handleA = 0;
int handleB = 0;

void *countingOpen(const char *key)
{
    if (std::strcmp(key, "a") == 0) {
        ++opensOfA;
        // Slow enough that other threads arrive while it opens.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return &handleA;
    }
    if (std::strcmp(key, "b") == 0) {
        ++opensOfB;
        return &handleB;
    }
    ++opensOfMissing;
    return nullptr;
}

TEST(OpenedLibraries, EachKeyIsOpenedOnceForAllThreadsAndAFailureIsRemembered)
{
    OpenedLibraries libraries(countingOpen);
    constexpr int kThreads = 8;
    std::vector<void *> seenA(kThreads), seenB(kThreads), seenMissing(kThreads, &handleA);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            seenA[size_t(i)] = libraries.handleOf("a");
            seenB[size_t(i)] = libraries.handleOf("b");
            seenMissing[size_t(i)] = libraries.handleOf("missing");
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(opensOfA.load(), 1);
    EXPECT_EQ(opensOfB.load(), 1);
    EXPECT_EQ(opensOfMissing.load(), 1) << "a failed open is not tried again";
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seenA[size_t(i)], &handleA);
        EXPECT_EQ(seenB[size_t(i)], &handleB);
        EXPECT_EQ(seenMissing[size_t(i)], nullptr);
    }
    // Later calls come from the cache.
    EXPECT_EQ(libraries.handleOf("a"), &handleA);
    EXPECT_EQ(opensOfA.load(), 1);
}

} // namespace OpenedLibrariesTests
