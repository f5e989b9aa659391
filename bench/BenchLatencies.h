#pragma once
// Latencies of single calls in milliseconds, reported as benchmark counters
// ("calls", one "pNN_ms" per asked percentile, "max_ms").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

class Latencies
{
public:
    template <typename Call>
    void time(Call &&call)
    {
        const auto start = std::chrono::steady_clock::now();
        call();
        const auto end = std::chrono::steady_clock::now();
        m_samples.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }

    // `percentiles` as whole numbers (50, 95, 99).
    void report(benchmark::State &state, std::initializer_list<int> percentiles)
    {
        std::sort(m_samples.begin(), m_samples.end());
        const auto at = [this](double p) {
            if (m_samples.empty())
                return 0.0;
            return m_samples[std::min(m_samples.size() - 1, size_t(p * double(m_samples.size() - 1) + 0.5))];
        };
        state.counters["calls"] = double(m_samples.size());
        for (const int p : percentiles)
            state.counters["p" + std::to_string(p) + "_ms"] = at(p / 100.0);
        state.counters["max_ms"] = m_samples.empty() ? 0.0 : m_samples.back();
    }

private:
    std::vector<double> m_samples;
};
