// The launch's pause on a worker thread: the memory a worker built and
// dropped (small blocks, as pictures' and texts' bytes are) handed back to
// the system, as the launch does once its work is over. Reports the pause's
// time and, as counters, the worker heap's resident KiB after the work's
// frees (kept for reuse) and after the pause. Target: after the pause at
// most 256 KiB of the dropped memory stays resident (the allocator's
// per-thread cache and its bookkeeping); a miss fails the run.
#include "oru/Platform/HeapRetention.h"
#include "tests/support/ResidentPages.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kDroppedKiB = 3000;
constexpr long kTargetHeldKiB = 256;

[[maybe_unused]] const bool gHeapAsInTheApp = HeapRetention::keepFreedMemory();

void BM_PauseOnAWorker(benchmark::State &state)
{
    long heldAfterWork = 0;
    long heldAfterPause = 0;
    for (auto _ : state) {
        double seconds = 0;
        std::thread worker([&] {
            void *anchor = std::malloc(64);
            const auto where = reinterpret_cast<std::uintptr_t>(anchor);
            std::vector<void *> blocks;
            blocks.reserve(kDroppedKiB);
            for (int i = 0; i < kDroppedKiB; ++i) {
                void *block = std::malloc(1000);
                std::memset(block, 0x5a, 1000);
                blocks.push_back(block);
            }
            for (void *block : blocks)
                std::free(block);
            heldAfterWork = ResidentPages::kibAround(where);
            const auto start = std::chrono::steady_clock::now();
            HeapRetention::returnFreedMemory();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            heldAfterPause = ResidentPages::kibAround(where);
            std::free(anchor);
        });
        worker.join();
        state.SetIterationTime(seconds);
    }
    state.counters["held_after_work_KiB"] = double(heldAfterWork);
    state.counters["held_after_pause_KiB"] = double(heldAfterPause);
    if (heldAfterPause < 0)
        state.SkipWithError("the worker's heap is not in this process's map");
    else if (heldAfterPause > kTargetHeldKiB)
        state.SkipWithError("the worker's heap held more than 256 KiB after the pause");
}
BENCHMARK(BM_PauseOnAWorker)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
