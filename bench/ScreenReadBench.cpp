// How fast the screen tools read a big app over the live accessibility bus:
// our Qt Quick test window with 5,000 labels on a private X server and
// session bus, walked as a screen read walks it (5,000 elements at most)
// into the 400-item read document. Reports the elements read per second and
// the time to the whole document; the read must fit the ten-second step
// deadline with room to spare.
//
// Build the test window too: cmake --build <dir> --target bench_ScreenReadBench oru-screen-test-app
#include "bench/BenchIterations.h"
#include "QtBenchmarkMain.h"

#include "oru/Platform/UserDefaults.h"
#include "oru/Screen/Live/ScreenLiveSystem.h"
#include "oru/Screen/Live/ScreenProcesses.h"
#include "oru/Screen/ScreenQueries.h"
#include "oru/Screen/Read/ScreenRead.h"
#include "oru/Screen/Read/ScreenWalker.h"
#include "tests/Screen/ScreenTestApp/LiveDesktop.h"

#include <QFileInfo>

#include <chrono>

namespace {

struct Setup
{
    OruScreenTest::LiveDesktop desktop;
    MemoryUserDefaults defaults;
    std::unique_ptr<ScreenLiveSystem> system;
    qint64 pid = 0;
    QString whyNot;
};

Setup *g_setup = nullptr;

Setup &setup()
{
    static Setup *s = [] {
        auto *made = new Setup;
        g_setup = made;
        const QString app = qEnvironmentVariable(
            "ORU_SCREEN_TEST_APP",
            QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/oru-screen-test-app")).absoluteFilePath());
        if (!made->desktop.start(made->whyNot))
            return made;
        made->pid = made->desktop.launch(app, {QStringLiteral("--elements"), QStringLiteral("5000")}, made->whyNot);
        QDBusConnection nowhere = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bench"),
                                                                QStringLiteral("oru-bench-nobus"));
        made->system = std::make_unique<ScreenLiveSystem>(made->defaults, made->desktop.bus(), nowhere, nowhere);
        return made;
    }();
    return *s;
}

void BM_ScreenReadWalk(benchmark::State &state)
{
    Setup &s = setup();
    if (s.pid == 0) {
        state.SkipWithError(("no live accessibility bus: " + s.whyNot).toStdString().c_str());
        return;
    }
    const ScreenApp app = s.system->app(qint32(s.pid));
    auto stop = std::make_shared<ScreenStop>();
    int fetched = 0;
    std::size_t items = 0;
    std::size_t nodes = 0;
    double seconds = 0;
    for (auto _ : state) {
        const quint64 sentBefore = s.desktop.bus()->messagesSent();
        const auto started = std::chrono::steady_clock::now();
        // A generous deadline: the point is to see how long it takes.
        ScreenQueries queries = ScreenQueries::make(ScreenQueries::cannotSeeReason(), stop, 120'000);
        ScreenProcesses processes(app, s.system->own(), *s.system, ScreenReach::askEveryTime);
        ScreenWalker walker(processes, queries, s.system->own(), true);
        const auto windows = walker.windows(s.system->applicationElement(qint32(s.pid)));
        const ScreenRead read = ScreenRead::make(app, windows, &processes, ScreenRead::kMaxItems);
        benchmark::DoNotOptimize(read.json());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        fetched = ScreenWalker::kBudget - walker.budget();
        state.counters["messages"] = double(s.desktop.bus()->messagesSent() - sentBefore);
        items = read.items().size();
        nodes = 0;
        for (const auto &window : windows)
            nodes += window.nodes.size();
    }
    state.counters["elements_fetched"] = fetched;
    state.counters["nodes_read"] = double(nodes);
    state.counters["items"] = double(items);
    state.counters["nodes_per_s"] = benchmark::Counter(double(nodes) * double(state.iterations()) / seconds);
    state.counters["document_ms"] = 1000.0 * seconds / double(state.iterations());
}
BENCHMARK(BM_ScreenReadWalk)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(3));

// The parts of a read on their own: the children list of the grid that
// holds the 5,000 labels, and one batch of a question to all of them.
void BM_ScreenRawTree(benchmark::State &state)
{
    Setup &s = setup();
    if (s.pid == 0) {
        state.SkipWithError(("no live accessibility bus: " + s.whyNot).toStdString().c_str());
        return;
    }
    const AtspiBus &bus = *s.desktop.bus();
    // Find the element with the most children, breadth first.
    AtspiRef grid;
    qsizetype most = 0;
    QList<AtspiRef> level{*bus.applicationOf(qint32(s.pid))};
    for (int depth = 0; depth < 12 && !level.isEmpty(); ++depth) {
        QList<AtspiRef> next;
        for (const AtspiRef &ref : level) {
            const auto children = atspiRefsFrom(
                bus.call(AtspiBus::method(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"))).first());
            if (children.size() > most) {
                most = children.size();
                grid = ref;
            }
            if (children.size() < 100)
                next.append(children);
        }
        level = next;
    }
    const int question = int(state.range(0));
    QList<AtspiRef> cells;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        cells = atspiRefsFrom(
            bus.call(AtspiBus::method(grid, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"))).first());
        const double listed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        QList<QDBusMessage> asks;
        const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
        for (const AtspiRef &cell : cells) {
            switch (question) {
            case 0: asks.append(AtspiBus::method(cell, accessible, QStringLiteral("GetRole"))); break;
            case 1: asks.append(AtspiBus::property(cell, accessible, QStringLiteral("Name"))); break;
            case 2: asks.append(AtspiBus::method(cell, accessible, QStringLiteral("GetState"))); break;
            case 3: asks.append(AtspiBus::property(cell, accessible, QStringLiteral("Description"))); break;
            case 4: asks.append(AtspiBus::method(cell, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"), {quint32(0)})); break;
            case 5: asks.append(AtspiBus::method(cell, accessible, QStringLiteral("GetAttributes"))); break;
            case 6: asks.append(AtspiBus::method(cell, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("GetActions"))); break;
            case 7: asks.append(AtspiBus::property(cell, accessible, QStringLiteral("ChildCount"))); break;
            default: asks.append(AtspiBus::method(cell, accessible, QStringLiteral("GetInterfaces"))); break;
            }
        }
        const auto batchStart = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bus.callAll(asks));
        const double batch = std::chrono::duration<double>(std::chrono::steady_clock::now() - batchStart).count();
        state.counters["list_ms"] = listed * 1000;
        state.counters["batch_ms"] = batch * 1000;
        state.counters["answers_per_s"] = double(cells.size()) / batch;
    }
    state.counters["children"] = double(cells.size());
}
BENCHMARK(BM_ScreenRawTree)->DenseRange(0, 8)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(2));

} // namespace

// Like the usual Qt benchmark main, and stops the private desktop (its X
// server, buses and window) before the application object goes.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_setup) {
        g_setup->system.reset();
        g_setup->desktop.stop();
    }
    return 0;
}
