#pragma once
// The main() of a benchmark that draws Qt Quick views: offscreen unless a
// platform is set, the software renderer (the same pixels on every machine),
// a QGuiApplication alive for the whole run, and the views' types registered
// by `registerTypes` before the first benchmark.
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <benchmark/benchmark.h>

#define ORU_QUICK_BENCHMARK_MAIN(registerTypes)                         \
    int main(int argc, char **argv)                                     \
    {                                                                   \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))             \
            qputenv("QT_QPA_PLATFORM", "offscreen");                    \
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);  \
        QGuiApplication app(argc, argv);                                \
        registerTypes();                                                \
        benchmark::Initialize(&argc, argv);                             \
        benchmark::RunSpecifiedBenchmarks();                            \
        benchmark::Shutdown();                                          \
        return 0;                                                       \
    }                                                                   \
    int main(int, char **)
