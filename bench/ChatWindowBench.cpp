// The chat window on a long conversation kept in a store on disk, drawn
// offscreen with the software renderer as a person would see it in a
// 960 x 680 window.
//
//   QT_QPA_PLATFORM=offscreen bench_ChatWindowBench
//
// BM_OpenToFirstFrame: from choosing a conversation of 500 messages (the chat
// view made and opened, its QML created) to its first drawn frame.
// Target: under 150 ms.
//
// BM_ScrollFrames: the reader scrolls the transcript by hand. Wheel events go
// to the window at a point over the transcript with real time passing between
// them, and the window draws through its own render loop, as on a screen: a
// frame is drawn when something changed, the wheel's glide advances with the
// clock. The chat opens at its end; the reader scrolls up through earlier
// messages for the first 60% of the events and back down for the rest. One
// iteration is one event and what the event loop runs until the next is due.
// - hand:0, a touchpad: 30 points an event, 60 events a second (1,800 points
//   a second), in strokes of 20 moves (begin, moves, end).
// - hand:1, a mouse wheel: a notch every 100 ms, each flicking the list into
//   a glide that the next notch speeds up.
// The case fails when the list did not move as far as the hand moved it,
// when it moved by itself (the follower taking it back to the end) or when
// the follower still follows the end once the reader scrolled away.
// Per frame that shows a move of the list: frame_*_ms, how long the move
// waited to be seen, from when it was due (the touchpad's event, or the
// glide's step as the list takes it) to the end of the frame that shows it,
// the window's earlier work included (median, 99th percentile, slowest; the
// slowest also as slowestFrameMs); framesOver16ms, the frames that came more than a 60 Hz
// frame (16.7 ms) after their move; cpu_*_ms, the interface thread's
// processor time from the move being handled to its frame (what a busy
// machine does not lengthen); interval_*_ms, the wall time between any two
// frames; other_frames, frames drawn for something else (rows made ahead).
// moved_px is how far the reader scrolled up, drift_px the most the list
// moved by itself between two touchpad events. Target: no frame over 16.7 ms.
// BM_ScrollFramesBaseline: the floor, in the same run: a bare list of 500
// rows of plain wrapped text in the same window, scrolled by the same hands.
//
// ORU_BENCH_VERBOSE=1 writes each late frame with the list's place.
// ORU_BENCH_SNAPSHOT_DIR=dir saves the window as each case leaves it.
#include "bench/BenchIterations.h"
#include "bench/BenchLatencies.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Interface/Answer/TranscriptFollower.h"
#include "oru/Interface/ChatWindow/ChatOpening.h"
#include "oru/Interface/ChatWindow/ChatWindowRegistration.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/ChatWindow/Transcript/ChatTranscript.h"
#include "oru/Interface/Kit/KitIncubation.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Platform/AppPaths.h"
#include "bench/ChatBenchSupport.h"
#include "bench/ChatWindowBenchmarkMain.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace {

constexpr int kMessages = 500;
constexpr double kFrameBudgetMs = 1000.0 / 60.0;

// The store lives in a folder of its own on disk, as the app's does, for as
// long as the benchmark case runs.
struct Fixture : ChatBench::StoreOnDisk
{
    std::shared_ptr<Conversation> conversation = ChatBench::insertLongChat(container->mainContext(), kMessages);
};

// One view shown in its own offscreen window, its engine making rows ahead
// a slice at a time as the app's engine does.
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
    if (auto *item = qobject_cast<QQuickItem *>(shown->root.get()))
        item->setParentItem(nullptr);
    shown.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void saveSnapshot(QQuickWindow &window, const QString &name)
{
    const QString shots = qEnvironmentVariable("ORU_BENCH_SNAPSHOT_DIR");
    if (!shots.isEmpty())
        window.grabWindow().save(shots + QLatin1Char('/') + name + QStringLiteral(".png"));
}

void BM_OpenToFirstFrame(benchmark::State &state)
{
    Fixture fixture;
    KitIncubationController incubation;
    QQmlEngine engine;
    registerKitEngine(engine);
    installKitIncubation(engine, incubation);
    for (auto _ : state) {
        QString error;
        auto shown = show(engine, fixture, error);
        if (!shown) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        benchmark::DoNotOptimize(shown->window.grabWindow());
        state.PauseTiming();
        saveSnapshot(shown->window, QStringLiteral("chat-window-opened"));
        close(shown);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(10));

// ---------------------------------------------------------------------------
// Frames as the reader sees them

// How long each move of the list waited to be seen: from the moment it was
// due (a hand's event, or the list stepping its glide) to the end of the
// frame that shows it. A move that the window's earlier work kept from
// being handled on time waits from when it was due. Counted from start().
class FrameMeter
{
public:
    using Clock = std::chrono::steady_clock;

    FrameMeter(QQuickWindow &window, QQuickItem &list)
    {
        m_connections << QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] { swapped(); },
                                          Qt::DirectConnection);
        // The list moves its content item: a hand's event moves it at once, a
        // glide on the animation clock's ticks.
        auto *content = list.property("contentItem").value<QQuickItem *>();
        if (!content)
            qFatal("the list has no content item");
        m_connections << QObject::connect(content, &QQuickItem::yChanged, &window, [this] { due(Clock::now()); },
                                          Qt::DirectConnection);
    }
    ~FrameMeter()
    {
        for (const auto &connection : std::as_const(m_connections))
            QObject::disconnect(connection);
    }

    void start()
    {
        m_on = true;
        m_wanted.reset();
        m_lastSwap = Clock::now();
    }
    void stop() { m_on = false; }
    // A move is due at `at` (earlier than now when the window was busy).
    void due(Clock::time_point at)
    {
        if (!m_on || (m_wanted && *m_wanted <= at))
            return;
        m_wanted = at;
        m_cpuWanted = threadCpuMilliseconds();
    }
    // Called with what to write beside a late frame (ORU_BENCH_VERBOSE).
    std::function<QString()> describe;

    int frames() const { return int(m_waits.count()); }

    void report(benchmark::State &state)
    {
        m_waits.report(state, {50, 99}, "frame_");
        m_cpu.report(state, {50, 99}, "cpu_");
        m_interval.report(state, {50, 99}, "interval_");
        state.counters.erase("cpu_calls");
        state.counters.erase("interval_calls");
        state.counters["slowestFrameMs"] = m_waits.percentile(1.0);
        state.counters["framesOver16ms"] = m_late;
        state.counters["frames"] = frames();
        state.counters["other_frames"] = m_other;
    }

private:
    void swapped()
    {
        if (!m_on)
            return;
        const auto now = Clock::now();
        m_interval.add(millisecondsSince(m_lastSwap, now));
        m_lastSwap = now;
        // A frame drawn for something else than a move (a row made ahead
        // of the visible ones) is not one the reader waited for.
        if (!m_wanted) {
            ++m_other;
            return;
        }
        const double wait = millisecondsSince(*m_wanted, now);
        const double cpu = threadCpuMilliseconds() - m_cpuWanted;
        m_waits.add(wait);
        m_cpu.add(cpu);
        if (wait > kFrameBudgetMs) {
            ++m_late;
            // With its start and end on the steady clock (CLOCK_MONOTONIC, in
            // ns), to be matched with a profiler's samples (perf record -k
            // CLOCK_MONOTONIC).
            if (qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE"))
                qInfo("late frame %d: %.1f ms after its move (processor %.1f ms)%s, from %lld to %lld", frames(),
                      wait, cpu, describe ? qPrintable(QStringLiteral(", ") + describe()) : "",
                      nanoseconds(*m_wanted), nanoseconds(now));
        }
        m_wanted.reset();
    }
    static long long nanoseconds(Clock::time_point at)
    {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
    }

    QList<QMetaObject::Connection> m_connections;
    bool m_on = false;
    std::optional<Clock::time_point> m_wanted;
    double m_cpuWanted = 0;
    Clock::time_point m_lastSwap;
    Latencies m_waits, m_cpu, m_interval;
    int m_late = 0;
    int m_other = 0;
};

// Lets the event loop run, waiting as it does, for `ms` of real time.
void runFor(double ms)
{
    if (ms <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(int(std::ceil(ms)), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Lets the event loop run until `done` holds (checked every few
// milliseconds) or `limitMs` passed; whether it holds.
template <typename Done>
bool runUntil(Done done, double limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        runFor(5);
    }
    return true;
}

// ---------------------------------------------------------------------------
// The reader's hand

enum class Hand { Touchpad = 0, Wheel = 1 };

constexpr double kTouchpadStepMs = 1000.0 / 60.0;
constexpr int kTouchpadStep = 30;
constexpr int kTouchpadStroke = 20;
constexpr double kWheelStepMs = 100;
constexpr int kWheelNotch = 120;

double stepMs(Hand hand)
{
    return hand == Hand::Touchpad ? kTouchpadStepMs : kWheelStepMs;
}

// Sends wheel events to a window at a point over a list, as the platform
// delivers a touchpad's finger moves or a mouse wheel's notches.
class ReaderHand
{
public:
    ReaderHand(Hand hand, QQuickWindow &window, QQuickItem &list) : m_hand(hand), m_window(window), m_list(list)
    {
        m_at = list.mapToScene(QPointF(list.width() / 2, list.height() / 2));
        m_clock.start();
    }

    // One event's worth of scrolling, towards the top (`up`) or the end.
    // With a touchpad the list moves while the event is handled; how far is
    // added to movedByHand.
    void step(bool up)
    {
        const int sign = up ? 1 : -1;
        if (m_hand == Hand::Wheel) {
            send(Qt::NoScrollPhase, QPoint(), QPoint(0, sign * kWheelNotch));
            return;
        }
        // A stroke ends when the finger lifts: after kTouchpadStroke moves, or
        // to turn round.
        if (m_strokeOpen && (m_strokeMoves == kTouchpadStroke || m_strokeUp != up))
            end();
        if (!m_strokeOpen) {
            ++strokes;
            send(Qt::ScrollBegin, QPoint(), QPoint());
            m_strokeOpen = true;
            m_strokeMoves = 0;
            m_strokeUp = up;
        }
        const double before = contentY();
        // A touchpad reports both: the points moved and an equivalent angle.
        send(Qt::ScrollUpdate, QPoint(0, sign * kTouchpadStep), QPoint(0, sign * kTouchpadStep * 4));
        const double moved = before - contentY();
        movedByHand += moved;
        // The list starts dragging on a stroke's first moves and follows the
        // finger from then on.
        if (std::abs(moved) < 0.01)
            ++startingMoves;
        else if (std::abs(moved - sign * kTouchpadStep) > 0.01)
            ++strayMoves;
        ++m_strokeMoves;
    }
    void end()
    {
        if (!m_strokeOpen)
            return;
        send(Qt::ScrollEnd, QPoint(), QPoint());
        m_strokeOpen = false;
    }
    double contentY() const { return m_list.property("contentY").toDouble(); }

    // Points the list moved towards its top while the touchpad's events
    // were handled (negative: towards the end).
    double movedByHand = 0;
    // The touchpad's strokes, its moves that did not move the list, and
    // those that moved it other than as far as the finger.
    int strokes = 0;
    int startingMoves = 0;
    int strayMoves = 0;

private:
    void send(Qt::ScrollPhase phase, QPoint pixels, QPoint angle)
    {
        // A touchpad's events come from the system, which works out their
        // points; a wheel's notches are the device's own.
        const Qt::MouseEventSource source =
            m_hand == Hand::Touchpad ? Qt::MouseEventSynthesizedBySystem : Qt::MouseEventNotSynthesized;
        QWheelEvent event(m_at, m_window.mapToGlobal(m_at), pixels, angle, Qt::NoButton, Qt::NoModifier, phase, false,
                          source);
        // Event times are a device's milliseconds: never zero, and each
        // after the one before (the list takes two events of the same
        // millisecond for one and drops the second's move).
        m_stamp = std::max(m_stamp + 1, ulong(1000 + m_clock.elapsed()));
        event.setTimestamp(m_stamp);
        QCoreApplication::sendEvent(&m_window, &event);
    }

    Hand m_hand;
    QQuickWindow &m_window;
    QQuickItem &m_list;
    QPointF m_at;
    QElapsedTimer m_clock;
    ulong m_stamp = 0;
    bool m_strokeOpen = false;
    bool m_strokeUp = true;
    int m_strokeMoves = 0;
};

// What a scroll did to the list, for the checks that it scrolled at all.
struct ScrollOutcome
{
    // The list's place when the reader turned round, and at the end, less
    // where it started (positive: towards the top).
    double upMoved = 0;
    double netMoved = 0;
    // Points the touchpad's events moved the list, up and then down.
    double handUp = 0;
    double handDown = 0;
    int strokes = 0;
    int startingMoves = 0;
    int strayMoves = 0;
    // The most the list moved between two events while nothing else moved it.
    double drift = 0;
    int upEvents = 0;
    int downEvents = 0;
};

// Scrolls `list` in `window` with `hand`, one event per iteration, up for
// the first 60% of the iterations and down for the rest; `turned` runs at the
// turn (the follower's state is read there).
template <typename Turned>
ScrollOutcome scroll(benchmark::State &state, Hand hand, QQuickWindow &window, QQuickItem &list, FrameMeter &meter,
                     Turned &&turned)
{
    ReaderHand reader(hand, window, list);
    ScrollOutcome outcome;
    const int events = int(state.max_iterations);
    const int upEvents = std::max(1, events * 6 / 10);
    const double start = reader.contentY();
    meter.describe = [&] { return QStringLiteral("list at %1").arg(reader.contentY() - start, 0, 'f', 0); };
    int sent = 0;
    double lastY = start;
    // When each event is due, from the first one's time; the pause at the
    // turn moves the later ones on.
    std::chrono::steady_clock::time_point first;
    double pausedMs = 0;
    const auto dueAt = [&] {
        return first + std::chrono::microseconds(qint64((sent * stepMs(hand) + pausedMs) * 1000));
    };
    meter.start();
    first = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The hand moves on its own time: an event late behind the window's
        // work goes as soon as the loop is free, the next one on time.
        runFor(std::chrono::duration<double, std::milli>(dueAt() - std::chrono::steady_clock::now()).count());
        const bool up = sent < upEvents;
        if (hand == Hand::Touchpad)
            outcome.drift = std::max(outcome.drift, std::abs(reader.contentY() - lastY));
        if (sent == upEvents) {
            if (hand == Hand::Touchpad)
                reader.end();
            // The glide of the last notch, before looking where the list is.
            const double pause = hand == Hand::Wheel ? 400 : stepMs(hand);
            runFor(pause);
            pausedMs += pause;
            outcome.upMoved = start - reader.contentY();
            outcome.handUp = reader.movedByHand;
            turned();
        }
        const double before = reader.contentY();
        reader.step(up);
        // A move the touchpad made waited from when the finger moved.
        if (reader.contentY() != before)
            meter.due(std::min(dueAt(), std::chrono::steady_clock::now()));
        lastY = reader.contentY();
        ++(up ? outcome.upEvents : outcome.downEvents);
        ++sent;
    }
    reader.end();
    outcome.strokes = reader.strokes;
    outcome.startingMoves = reader.startingMoves;
    outcome.strayMoves = reader.strayMoves;
    runFor(hand == Hand::Wheel ? 400 : stepMs(hand));
    meter.stop();
    meter.describe = nullptr;
    if (sent <= upEvents) {
        outcome.upMoved = start - reader.contentY();
        outcome.handUp = reader.movedByHand;
        turned();
    } else {
        outcome.handDown = outcome.handUp - reader.movedByHand;
    }
    outcome.netMoved = start - reader.contentY();
    return outcome;
}

// Whether the list moved as the hand moved it; otherwise why not.
QString checkMoved(Hand hand, const ScrollOutcome &outcome)
{
    if (hand == Hand::Touchpad) {
        // The list follows the finger, each move as far as the finger moved,
        // once a stroke's first two moves started its drag.
        if (outcome.strayMoves > 0 || outcome.startingMoves > 2 * outcome.strokes)
            return QStringLiteral("of %1 touchpad moves in %2 strokes, %3 did not move the list and %4 moved it "
                                  "other than 30 points")
                .arg(outcome.upEvents + outcome.downEvents)
                .arg(outcome.strokes)
                .arg(outcome.startingMoves)
                .arg(outcome.strayMoves);
        // Nothing else moved it: it is where the touchpad put it.
        if (std::abs(outcome.upMoved - outcome.handUp) > 1
            || std::abs(outcome.netMoved - (outcome.handUp - outcome.handDown)) > 1)
            return QStringLiteral("the touchpad moved the list %1 up and %2 down, but it moved %3 up and ended %4 "
                                  "from its start")
                .arg(outcome.handUp)
                .arg(outcome.handDown)
                .arg(outcome.upMoved)
                .arg(outcome.netMoved);
        return {};
    }
    // A notch flicks the list, faster the faster the notches come; at ten
    // notches a second each glides on average more than a line (24 points)
    // and less than ten.
    const double up = outcome.upMoved;
    const double down = outcome.upMoved - outcome.netMoved;
    const auto within = [&](double moved, int notches) { return moved >= notches * 24 && moved <= notches * 240; };
    if (!within(up, outcome.upEvents) || (outcome.downEvents > 0 && !within(down, outcome.downEvents)))
        return QStringLiteral("%1 notches up and %2 down moved the list %3 up and %4 down")
            .arg(outcome.upEvents)
            .arg(outcome.downEvents)
            .arg(up)
            .arg(down);
    return {};
}

void reportScroll(benchmark::State &state, const ScrollOutcome &outcome, FrameMeter &meter)
{
    meter.report(state);
    state.counters["moved_px"] = outcome.upMoved;
    state.counters["drift_px"] = outcome.drift;
}

void BM_ScrollFrames(benchmark::State &state)
{
    const Hand hand = Hand(state.range(0));
    Fixture fixture;
    KitIncubationController incubation;
    QQmlEngine engine;
    registerKitEngine(engine);
    installKitIncubation(engine, incubation);
    QString error;
    auto shown = show(engine, fixture, error);
    if (!shown) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    QQuickItem *list = transcript(qobject_cast<QQuickItem *>(shown->root.get()));
    if (!list) {
        state.SkipWithError("no transcript to scroll");
        return;
    }
    TranscriptFollower *follower = shown->view->follower();
    // The chat opened at its end; the reader starts once the rows ahead of
    // the visible ones are made and the window is still.
    runFor(300);
    if (!runUntil([&] { return engine.incubationController()->incubatingObjectCount() == 0; }, 10000)) {
        state.SkipWithError("the rows ahead were still being made after 10 s");
        return;
    }
    runFor(200);
    if (follower->stateName() != QLatin1String("pinned")) {
        state.SkipWithError(qPrintable(QStringLiteral("the opened chat was not following its end: ")
                                       + follower->stateName()));
        return;
    }
    FrameMeter meter(shown->window, *list);
    QString followAtTurn;
    bool jumpAtTurn = false;
    const ScrollOutcome outcome = scroll(state, hand, shown->window, *list, meter, [&] {
        followAtTurn = follower->stateName();
        jumpAtTurn = shown->view->transcript()->showsJumpButton();
    });
    saveSnapshot(shown->window, QStringLiteral("chat-window-scrolled-%1").arg(int(hand)));
    const QString moved = checkMoved(hand, outcome);
    if (!moved.isEmpty()) {
        state.SkipWithError(qPrintable(moved));
    } else if (hand == Hand::Touchpad && outcome.drift > 1) {
        state.SkipWithError(qPrintable(QStringLiteral("the list moved %1 points by itself between two events")
                                           .arg(outcome.drift)));
    } else if (outcome.upMoved > 0 && (followAtTurn == QLatin1String("pinned") || !jumpAtTurn)) {
        state.SkipWithError(qPrintable(QStringLiteral("scrolled up, the follower was %1 and the jump button %2")
                                           .arg(followAtTurn, jumpAtTurn ? QStringLiteral("shown")
                                                                         : QStringLiteral("hidden"))));
    } else if (meter.frames() == 0 && outcome.upMoved != 0) {
        state.SkipWithError("no frame showed a move of the list");
    }
    reportScroll(state, outcome, meter);
    state.counters["contentHeight"] = list->property("contentHeight").toDouble();
    close(shown);
}
BENCHMARK(BM_ScrollFrames)
    ->ArgName("hand")
    ->Arg(int(Hand::Touchpad))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(OruBench::iterations(600));
BENCHMARK(BM_ScrollFrames)
    ->ArgName("hand")
    ->Arg(int(Hand::Wheel))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(OruBench::iterations(100));

// A list of plain wrapped text, as long as the conversation and as wide as
// its messages, that starts at its end.
const QByteArray kBaselineQml =
    "import QtQuick\nimport QtQuick.Controls\n"
    "Item { id: root; required property string text\n"
    "  ListView { id: list; objectName: 'list'; anchors.fill: parent; model: 500; spacing: 14\n"
    "    boundsBehavior: Flickable.StopAtBounds; cacheBuffer: 1200; topMargin: 18; bottomMargin: 47\n"
    "    ScrollBar.vertical: ScrollBar {}\n"
    "    delegate: Text { required property int index; x: 100; width: 724; wrapMode: Text.Wrap\n"
    "      text: root.text.substring(0, index % 2 ? 1500 : 200) }\n"
    "    Component.onCompleted: positionViewAtEnd() } }\n";

void BM_ScrollFramesBaseline(benchmark::State &state)
{
    const Hand hand = Hand(state.range(0));
    KitIncubationController incubation;
    QQmlEngine engine;
    registerKitEngine(engine);
    installKitIncubation(engine, incubation);
    QQmlComponent component(&engine);
    component.setData(kBaselineQml, QUrl(QStringLiteral("qrc:/ChatWindowBenchBaseline.qml")));
    std::unique_ptr<QObject> root(
        component.createWithInitialProperties({{QStringLiteral("text"), ChatBench::filler(1500, 1)}}));
    auto *item = qobject_cast<QQuickItem *>(root.get());
    if (!item) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    QQuickWindow window;
    window.resize(960, 680);
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(960, 680));
    window.show();
    auto *list = item->findChild<QQuickItem *>(QStringLiteral("list"));
    runFor(500);
    FrameMeter meter(window, *list);
    const ScrollOutcome outcome = scroll(state, hand, window, *list, meter, [] {});
    saveSnapshot(window, QStringLiteral("chat-window-baseline-%1").arg(int(hand)));
    const QString moved = checkMoved(hand, outcome);
    if (!moved.isEmpty())
        state.SkipWithError(qPrintable(moved));
    reportScroll(state, outcome, meter);
    item->setParentItem(nullptr);
}
BENCHMARK(BM_ScrollFramesBaseline)
    ->ArgName("hand")
    ->Arg(int(Hand::Touchpad))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(OruBench::iterations(600));
BENCHMARK(BM_ScrollFramesBaseline)
    ->ArgName("hand")
    ->Arg(int(Hand::Wheel))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(OruBench::iterations(100));

} // namespace

ORU_CHAT_WINDOW_BENCHMARK_MAIN();
