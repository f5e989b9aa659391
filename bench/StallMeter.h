#pragma once
// How long the interface thread goes without running a 1 ms timer while
// work runs beside it: the stall a person would feel as a frozen window.
#include "bench/BenchLatencies.h"

#include <QObject>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// The longest time the interface thread went without running its timer.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        // Ticking must not allocate: growing the list would fault in pages on
        // this thread and measure the allocator instead of the store.
        m_gapsMs.reserve(200000);
    }
    void start()
    {
        m_last = std::chrono::steady_clock::now();
        m_lastCpuMs = threadCpuMilliseconds();
        m_timer.start();
    }
    void stop()
    {
        tick();
        m_timer.stop();
    }
    // Over every run since the meter was made. A prefix tells apart two
    // meters reported by one benchmark ("baseline_max_stall_ms").
    void report(benchmark::State &state, const std::string &prefix = {})
    {
        std::sort(m_gapsMs.begin(), m_gapsMs.end());
        state.counters[prefix + "max_stall_ms"] = m_gapsMs.empty() ? 0.0 : m_gapsMs.back();
        state.counters[prefix + "p999_gap_ms"] = gapAt(999);
        // The most processor time the thread spent between two ticks: the
        // same stall without the time a busy machine kept the thread off
        // the processor.
        state.counters[prefix + "max_stall_cpu_ms"] = m_maxCpuGapMs;
    }
    // The median, p99 and longest gap as well, for a view of the whole spread.
    void reportSpread(benchmark::State &state, const std::string &prefix = {})
    {
        report(state, prefix);
        state.counters[prefix + "median_gap_ms"] = gapAt(500);
        state.counters[prefix + "p99_gap_ms"] = gapAt(990);
        state.counters[prefix + "ticks"] = double(m_gapsMs.size());
    }

private:
    // The gap at `perMille` of the sorted gaps (call after sorting).
    double gapAt(std::size_t perMille) const
    {
        return m_gapsMs.empty() ? 0.0 : m_gapsMs[std::min(m_gapsMs.size() - 1, m_gapsMs.size() * perMille / 1000)];
    }
    void tick()
    {
        const auto now = std::chrono::steady_clock::now();
        m_gapsMs.push_back(millisecondsSince(m_last, now));
        const double cpuMs = threadCpuMilliseconds();
        m_maxCpuGapMs = std::max(m_maxCpuGapMs, cpuMs - m_lastCpuMs);
        // With ORU_STALL_TRACE set, each gap over 4 ms is written out with its
        // start and end on the steady clock (CLOCK_MONOTONIC, in ns), to be
        // matched with a profiler's samples (perf record -k CLOCK_MONOTONIC),
        // and the processor time spent in it.
        if (m_gapsMs.back() > 4 && m_trace)
            std::fprintf(stderr, "STALL %lld %lld %.2f %.2f\n", nanoseconds(m_last), nanoseconds(now), m_gapsMs.back(),
                         cpuMs - m_lastCpuMs);
        m_last = now;
        m_lastCpuMs = cpuMs;
    }
    static long long nanoseconds(std::chrono::steady_clock::time_point at)
    {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
    }
    QTimer m_timer;
    const bool m_trace = qEnvironmentVariableIsSet("ORU_STALL_TRACE");
    std::chrono::steady_clock::time_point m_last;
    std::vector<double> m_gapsMs;
    double m_lastCpuMs = 0;
    double m_maxCpuGapMs = 0;
};
