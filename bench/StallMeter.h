#pragma once
// How long the interface thread goes without running a 1 ms timer while
// work runs beside it: the stall a person would feel as a frozen window.
#include <QObject>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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
        m_timer.start();
    }
    void stop()
    {
        tick();
        m_timer.stop();
    }
    // Over every run since the meter was made.
    void report(benchmark::State &state)
    {
        std::sort(m_gapsMs.begin(), m_gapsMs.end());
        state.counters["max_stall_ms"] = m_gapsMs.empty() ? 0.0 : m_gapsMs.back();
        state.counters["p999_gap_ms"] =
            m_gapsMs.empty() ? 0.0 : m_gapsMs[std::min(m_gapsMs.size() - 1, m_gapsMs.size() * 999 / 1000)];
    }

private:
    void tick()
    {
        const auto now = std::chrono::steady_clock::now();
        m_gapsMs.push_back(std::chrono::duration<double, std::milli>(now - m_last).count());
        m_last = now;
    }
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_last;
    std::vector<double> m_gapsMs;
};
