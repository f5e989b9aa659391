#pragma once
// Latencies of single calls in milliseconds, reported as benchmark counters
// ("calls", one "pNN_ms" per asked percentile, "max_ms").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <time.h>
#include <vector>

// Processor time the calling thread has used so far, in milliseconds: what
// a call costs the machine, which a busy machine's waits do not blur.
inline double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The wall-clock milliseconds from `start` to `end` (by default, now).
inline double millisecondsSince(std::chrono::steady_clock::time_point start,
                                std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now())
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

class Latencies
{
public:
    template <typename Call>
    void time(Call &&call)
    {
        const auto start = std::chrono::steady_clock::now();
        call();
        m_samples.push_back(millisecondsSince(start));
    }

    // A sample measured elsewhere, in milliseconds.
    void add(double ms) { m_samples.push_back(ms); }
    size_t count() const { return m_samples.size(); }

    // `percentiles` as whole numbers (50, 95, 99). A prefix tells apart the
    // counters of two recorders reported by one benchmark ("raw_p50_ms").
    void report(benchmark::State &state, std::initializer_list<int> percentiles, const std::string &prefix = {})
    {
        state.counters[prefix + "calls"] = double(m_samples.size());
        for (const int p : percentiles)
            state.counters[prefix + "p" + std::to_string(p) + "_ms"] = percentile(p / 100.0);
        state.counters[prefix + "max_ms"] = m_samples.empty() ? 0.0 : percentile(1.0);
    }

    // The sample at fraction p (0.5 for the median) of the sorted samples; 0 without samples.
    double percentile(double p)
    {
        std::sort(m_samples.begin(), m_samples.end());
        if (m_samples.empty())
            return 0.0;
        return m_samples[std::min(m_samples.size() - 1, size_t(p * double(m_samples.size() - 1) + 0.5))];
    }

private:
    std::vector<double> m_samples;
};
