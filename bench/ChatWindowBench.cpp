// The chat window on a long conversation, drawn offscreen with the software
// renderer as a person would see it in a 960 x 680 window.
//
//   QT_QPA_PLATFORM=offscreen bench_ChatWindowBench
//
// BM_OpenToFirstFrame: from choosing a conversation of 500 messages (the chat
// view made and opened, its QML created) to its first drawn frame.
// Target: under 150 ms.
//
// BM_ScrollFrames: the transcript scrolled through from the top, 30 points a
// frame (1,800 points a second at 60 Hz), each frame being what the event
// loop runs plus one drawn frame. Counters: per frame the median, 99th
// percentile and slowest (frame_p50_ms, frame_p99_ms, frame_max_ms; the
// slowest also as slowestFrameMs) and how many frames took longer than a
// 60 Hz frame (16.7 ms). Target: none.
#include "bench/BenchIterations.h"
#include "bench/BenchLatencies.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Interface/ChatWindow/ChatOpening.h"
#include "oru/Interface/ChatWindow/ChatWindowRegistration.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "bench/ChatBenchSupport.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kMessages = 500;
constexpr double kFrameBudgetMs = 1000.0 / 60.0;

struct Fixture
{
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<Conversation> conversation;
    Fixture()
    {
        container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
        conversation = ChatBench::insertLongChat(container->mainContext(), kMessages);
    }
};

// One chat view shown in its own offscreen window.
struct Shown
{
    std::unique_ptr<ChatViewModel> view;
    std::unique_ptr<QObject> root;
    QQuickWindow window;
};

std::unique_ptr<Shown> show(QQmlEngine &engine, Fixture &fixture, QString &error)
{
    auto shown = std::make_unique<Shown>();
    shown->view = std::make_unique<ChatViewModel>(fixture.conversation, fixture.container->mainContext());
    shown->view->opening()->open();
    QQmlComponent component(&engine, chatWindowComponentUrl(QStringLiteral("ChatView")));
    shown->root.reset(component.createWithInitialProperties({{QStringLiteral("view"), QVariant::fromValue(shown->view.get())}}));
    auto *item = qobject_cast<QQuickItem *>(shown->root.get());
    if (!item) {
        error = component.errorString();
        return nullptr;
    }
    // As in the program's own window: rows made ahead of the visible area
    // are built a slice at a time between frames.
    engine.setIncubationController(shown->window.incubationController());
    shown->window.resize(960, 680);
    item->setParentItem(shown->window.contentItem());
    item->setSize(QSizeF(960, 680));
    shown->window.show();
    QCoreApplication::processEvents();
    return shown;
}

// The transcript's scroll view.
QQuickItem *transcript(QQuickItem *root)
{
    return root->findChild<QQuickItem *>(QStringLiteral("transcriptScroll"));
}

void close(std::unique_ptr<Shown> &shown)
{
    if (!shown)
        return;
    shown->view->opening()->close();
    // The engine outlives the window: it must not keep the window's controller.
    if (QQmlEngine *engine = qmlEngine(shown->root.get()))
        engine->setIncubationController(nullptr);
    if (auto *item = qobject_cast<QQuickItem *>(shown->root.get()))
        item->setParentItem(nullptr);
    shown.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_OpenToFirstFrame(benchmark::State &state)
{
    Fixture fixture;
    QQmlEngine engine;
    registerKitEngine(engine);
    for (auto _ : state) {
        QString error;
        auto shown = show(engine, fixture, error);
        if (!shown) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        benchmark::DoNotOptimize(shown->window.grabWindow());
        state.PauseTiming();
        const QString shots = qEnvironmentVariable("ORU_BENCH_SNAPSHOT_DIR");
        if (!shots.isEmpty())
            shown->window.grabWindow().save(shots + QStringLiteral("/chat-window-opened.png"));
        close(shown);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(10));

void BM_ScrollFrames(benchmark::State &state)
{
    Fixture fixture;
    QQmlEngine engine;
    registerKitEngine(engine);
    QString error;
    auto shown = show(engine, fixture, error);
    if (!shown) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    for (int i = 0; i < 3; ++i) {
        shown->window.grabWindow();
        QCoreApplication::processEvents();
    }
    QQuickItem *scroller = transcript(qobject_cast<QQuickItem *>(shown->root.get()));
    if (!scroller) {
        state.SkipWithError("no transcript to scroll");
        return;
    }
    // The list's content starts at originY (above zero once rows above the
    // first ones made turned out taller than estimated), less its top margin.
    const auto top = [&] { return scroller->property("originY").toDouble() - scroller->property("topMargin").toDouble(); };
    const auto bottom = [&] {
        return scroller->property("originY").toDouble() + scroller->property("contentHeight").toDouble()
               + scroller->property("bottomMargin").toDouble() - scroller->height();
    };
    // From the top, once the rows there and in the list's cache around them
    // are made (opening showed the end; a person would have scrolled there).
    scroller->setProperty("contentY", top());
    for (int i = 0; i < 12; ++i) {
        shown->window.grabWindow();
        QCoreApplication::processEvents();
    }
    Latencies perFrame;
    double slowest = 0;
    int late = 0;
    int frames = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        const double y = scroller->property("contentY").toDouble() + 30;
        scroller->setProperty("contentY", y > bottom() ? top() : y);
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(shown->window.grabWindow());
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        perFrame.add(ms);
        slowest = std::max(slowest, ms);
        late += ms > kFrameBudgetMs ? 1 : 0;
        if (ms > kFrameBudgetMs && qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE"))
            qInfo("late frame %d at %.0f: %.1f ms", frames, y, ms);
        ++frames;
    }
    perFrame.report(state, {50, 99}, "frame_");
    state.counters["slowestFrameMs"] = slowest;
    state.counters["framesOver16ms"] = late;
    state.counters["frames"] = frames;
    state.counters["contentHeight"] = scroller->property("contentHeight").toDouble();
    const QString shots = qEnvironmentVariable("ORU_BENCH_SNAPSHOT_DIR");
    if (!shots.isEmpty())
        shown->window.grabWindow().save(shots + QStringLiteral("/chat-window-scrolled.png"));
    close(shown);
}
BENCHMARK(BM_ScrollFrames)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(600));

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    ChatBench::PrivateSettings settings;
    registerChatWindowTypes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
