// The main window's menus opened as a person opens them: a click on a title
// in the menu bar of the program's own window (real services, shell and QML,
// a reopened conversation of 200 messages), offscreen, software renderer.
//
//   bench_MenuOpenBench
//
// Each launch of the window (one iteration) opens every menu of the bar in
// turn, left to right, the first time since the window was made, then each
// once more. Measured per opening, from the click to the frame that shows
// the menu open:
//   first_open_ms_*  an opening that is the menu's first in that window
//                    (median and max over menus and launches);
//   again_open_ms_*  a later opening of the same menu;
//   first_open_cpu_ms_*  the interface thread's own time over the first
//                    opening (without what a loaded machine took away).
// ORU_MENU_SNAPSHOTS=<folder> keeps a picture of the window with each menu
// at its first opening in the first launch (<folder>/menu-<n>.png), to see
// what the person sees.
// Target: a menu's first opening is shown within 50 ms of the click (max
// over all launches), no visible wait; a miss fails the run.
#include "bench/BenchIterations.h"
#include "bench/BenchLatencies.h"
#include "bench/ChatBenchSupport.h"
#include "bench/MainWindowBenchSupport.h"
#include "oru/App/AppServices.h"
#include "oru/App/AppShell.h"
#include "oru/App/AppWidgets.h"
#include "oru/App/ChatWindowHost.h"
#include "oru/App/LaunchOptions.h"
#include "oru/Chat/ConversationText.h"
#include "oru/Interface/Kit/KitAssets.h"

#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int kMessages = 200;
constexpr long kLaunches = 9;
constexpr double kFirstOpenTargetMs = 50.0;

QQuickItem *titleAt(QQuickItem *bar, int index)
{
    QQuickItem *title = nullptr;
    QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem *, title), Q_ARG(int, index));
    return title;
}

struct Opening
{
    double ms = 0;
    double cpuMs = 0;
};

// Clicks the title and waits for the frame that shows its menu open; nothing
// when the menu did not open.
std::optional<Opening> open(QQuickWindow &window, QQuickItem &title)
{
    bool shown = false;
    bool opened = false;
    const auto swapped = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        if (opened)
            shown = true;
    });
    const QPoint centre = title.mapToScene(QPointF(title.width() / 2, title.height() / 2)).toPoint();
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = threadCpuMilliseconds();
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre);
    const auto isOpen = [&] {
        QObject *menu = title.property("menu").value<QObject *>();
        return menu && menu->property("opened").toBool();
    };
    opened = isOpen();
    const bool ok = OruTest::spinUntil([&] {
        opened = opened || isOpen();
        return shown;
    });
    Opening result{double(clock.nsecsElapsed()) / 1e6, threadCpuMilliseconds() - cpuBefore};
    QObject::disconnect(swapped);
    if (!ok)
        return std::nullopt;
    return result;
}

bool close(QQuickItem &title)
{
    QObject *menu = title.property("menu").value<QObject *>();
    if (!menu)
        return false;
    QMetaObject::invokeMethod(menu, "close");
    return OruTest::spinUntil([&] { return !menu->property("visible").toBool(); });
}

void BM_OpenMenus(benchmark::State &state)
{
    if (KitAssets::iconFolder().isEmpty() || KitAssets::fontFolders().isEmpty()) {
        state.SkipWithError("the program's fonts and icons were not found: run it inside the work tree or set "
                            "ORU_ASSETS_DIR");
        return;
    }
    Latencies first, again, firstCpu;
    for (auto _ : state) {
        TempHome home;
        AppTest::Doubles doubles;
        std::unique_ptr<AppServices> services =
            MainWindowBench::startServices(MainWindowBench::returningPersonParts(doubles), state);
        if (!services)
            return;
        std::unique_ptr<AppShell> shell;
        const auto chat = ChatBench::insertLongChat(services->container()->mainContext(), kMessages);
        CurrentConversation::store(chat->id(), *doubles.defaults);
        shell = std::make_unique<AppShell>(LaunchOptions{}, services.get());
        shell->start();
        QQuickWindow *window = shell->mainWindow();
        if (!window || !QTest::qWaitForWindowExposed(window)) {
            state.SkipWithError("the main window did not show");
            return;
        }
        window->requestActivate();
        AppTest::settleChatOpening(shell->chatHost());
        // The launch's own work after its first frames (the history list made
        // a slice at a time) is done, as it is by the time a person reaches
        // for a menu.
        OruTest::spinFor(1000);
        auto *bar = window->property("menuBar").value<QQuickItem *>();
        const int titles = bar ? bar->property("count").toInt() : 0;
        if (titles == 0) {
            state.SkipWithError("the window has no menus");
            return;
        }
        const QString pictures = qEnvironmentVariable("ORU_MENU_SNAPSHOTS");
        const bool picturesDue = !pictures.isEmpty() && first.count() == 0;
        double firstOpenings = 0;
        for (const bool firstTime : {true, false}) {
            for (int i = 0; i < titles; ++i) {
                QQuickItem *title = titleAt(bar, i);
                const std::optional<Opening> opening = title ? open(*window, *title) : std::nullopt;
                if (opening && firstTime && picturesDue)
                    window->grabWindow().save(pictures + QStringLiteral("/menu-%1.png").arg(i));
                if (!opening || !close(*title)) {
                    state.SkipWithError("a menu did not open from its title");
                    return;
                }
                (firstTime ? first : again).add(opening->ms);
                if (firstTime) {
                    firstCpu.add(opening->cpuMs);
                    firstOpenings += opening->ms;
                }
                OruTest::spinFor(100);
            }
        }
        // The iteration's time: its menus' first openings.
        state.SetIterationTime(firstOpenings / 1e3);
        AppTest::shutDown(shell, services);
    }
    const double firstMedian = first.percentile(0.5), firstMax = first.percentile(1.0);
    const double cpuMedian = firstCpu.percentile(0.5), cpuMax = firstCpu.percentile(1.0);
    const double againMedian = again.percentile(0.5), againMax = again.percentile(1.0);
    state.counters["first_open_ms_median"] = firstMedian;
    state.counters["first_open_ms_max"] = firstMax;
    state.counters["first_open_cpu_ms_median"] = cpuMedian;
    state.counters["first_open_cpu_ms_max"] = cpuMax;
    state.counters["again_open_ms_median"] = againMedian;
    state.counters["again_open_ms_max"] = againMax;
    std::printf("first opening: median %.1f ms, max %.1f ms (interface thread %.1f / %.1f ms); later opening: "
                "median %.1f ms, max %.1f ms\n",
                firstMedian, firstMax, cpuMedian, cpuMax, againMedian, againMax);
    if (!OruBench::smokeRun() && firstMax > kFirstOpenTargetMs)
        state.SkipWithError(("missed: a menu's first opening took " + std::to_string(firstMax) + " ms (target "
                             + std::to_string(kFirstOpenTargetMs) + " ms)")
                                .c_str());
}
BENCHMARK(BM_OpenMenus)->Iterations(OruBench::iterations(kLaunches))->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The application object the program makes on this desktop (offscreen:
    // a plain Qt Gui one, as the program runs without a tray).
    const std::unique_ptr<QGuiApplication> app = AppWidgets::makeApplicationForThisDesktop(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
