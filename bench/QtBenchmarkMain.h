#pragma once
// The main() of a benchmark whose code needs a Qt application object (event
// loops, queued calls, threads reporting back): like BENCHMARK_MAIN(), with a
// QCoreApplication alive for the whole run.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#define ORU_QT_BENCHMARK_MAIN()                                         \
    int main(int argc, char **argv)                                     \
    {                                                                   \
        QCoreApplication app(argc, argv);                               \
        benchmark::Initialize(&argc, argv);                             \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))         \
            return 1;                                                   \
        benchmark::RunSpecifiedBenchmarks();                            \
        benchmark::Shutdown();                                          \
        return 0;                                                       \
    }                                                                   \
    int main(int, char **)
