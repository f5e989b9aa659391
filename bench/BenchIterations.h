#pragma once
// How many times a benchmark repeats what it measures. scripts/bench runs
// every benchmark once through with ORU_BENCH_SMOKE set, so a benchmark that
// no longer builds, starts or finishes shows at once, without the wait of a
// real measurement; a measurement runs the count each benchmark chose.
#include <cstdlib>

namespace OruBench {

// Whether this is scripts/bench's run-once check rather than a measurement.
inline bool smokeRun()
{
    const char *smoke = std::getenv("ORU_BENCH_SMOKE");
    return smoke && *smoke && *smoke != '0';
}

inline long iterations(long measured)
{
    return smokeRun() ? 1 : measured;
}

} // namespace OruBench
