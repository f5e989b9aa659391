#pragma once
// The main() of a benchmark that draws the chat window's views: offscreen
// unless a platform is set, the software renderer, its frames drawn on the
// interface thread as they are asked for (as the app's windows do without a
// GPU), the run's settings kept apart from the person's, and the chat
// window's types registered before the first benchmark.
#include "bench/ChatBenchSupport.h"
#include "oru/Interface/ChatWindow/ChatWindowRegistration.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <benchmark/benchmark.h>

#define ORU_CHAT_WINDOW_BENCHMARK_MAIN()                                \
    int main(int argc, char **argv)                                     \
    {                                                                   \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))             \
            qputenv("QT_QPA_PLATFORM", "offscreen");                    \
        if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP"))             \
            qputenv("QSG_RENDER_LOOP", "basic");                        \
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);  \
        QGuiApplication app(argc, argv);                                \
        ChatBench::PrivateSettings settings;                            \
        registerChatWindowTypes();                                      \
        benchmark::Initialize(&argc, argv);                             \
        benchmark::RunSpecifiedBenchmarks();                            \
        benchmark::Shutdown();                                          \
        return 0;                                                       \
    }                                                                   \
    int main(int, char **)
