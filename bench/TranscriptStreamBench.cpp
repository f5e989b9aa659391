// A long answer streaming into the program's own main window, as a person
// watches it: the real services, shell, main window QML, chat view, transcript
// row, reveal pacing and follower, against the stand-in service on loopback
// (its own thread), with the store on disk. Offscreen, software renderer.
//
//   bench_TranscriptStreamBench [--benchmark_filter=step:40]
//
// `history`: the conversation the window reopens at launch holds that many
// stored messages (questions and answers of 200 and 1,500 units) before the
// question is sent, as a long chat does.
//
// The question is typed into the composer and sent; the service answers with
// a 100 KB Markdown answer (headings, lists, tables, code): all but the last
// 200 refreshes' worth arrives in one piece (the first refresh shows it at
// once, which is the one refresh left out), then `step` more characters per
// 100 ms refresh arrive in deltas every 10 ms (step 40: about 400 characters
// a second, an ordinary answer; 240: a very fast one), then the answer
// completes. Once the first piece shows, the reader jumps to the end and
// the transcript follows the answer's end as it grows.
//
// Per refresh of the shown text (the reveal's timed pass, with everything its
// change runs at once: bindings, the answer model, the follower) and the frame
// drawn next (polish, layout, rendering), on the interface thread:
//   refresh_*   pass + that frame, the time the refresh holds the thread;
//   refresh_polish_*, refresh_sync_*, refresh_render_*  that frame's three
//               stages: items polished (layouts, text laid out again), the
//               changed items handed to the scene graph, the frame drawn;
//   pass_*      the pass alone (pass_cpu_*: the thread time it used, without
//               what a loaded machine took away);
//   frame_*     every frame drawn while the answer streams;
//   busy_*      every stretch the interface thread ran without waiting for
//               events while the answer streamed (deltas read and applied,
//               saves, refreshes, frames): the longest is what a person
//               would feel as a stall; busy_cpu_* the thread time of each;
//   delta_cpu_* the thread time of each stretch that held neither a refresh
//               nor a frame: a delta read from the network and written into
//               the answer with everything that listens to it (step 40
//               streams 4-character deltas);
//   floor_frame_* frames of the finished window with nothing changed (the
//               cost of a frame alone on this machine);
//   refreshes_off_the_end  refreshes while the transcript was not at the
//               answer's end (its jump button showing): an end out of sight
//               costs far less, so a run with many reads too well;
//   reader_scrolls_seen  scrolls the follower judged the reader's own from
//               the reader's jump to the end until the answer finished
//               (nobody scrolls here: any is misjudged).
// Each as p50/p99/max in ms, with counts over budget: refreshes over 4 ms,
// frames and busy stretches over 16 ms.
// Targets: every refresh within 4 ms (one outlier in 200 explained), no frame
// and no busy stretch over 16 ms after the first refresh, no delta over 4 ms
// of thread time.
//
// ORU_BENCH_VERBOSE=1 names each refresh over budget with its thread time;
// ORU_BENCH_SNAPSHOT_DIR=<folder> keeps a picture of the finished window.
// Under callgrind (valgrind --tool=callgrind --collect-atstart=no), only the
// measured refreshes' passes are collected; with ORU_BENCH_COLLECT=frame,
// only the polish and sync of the frame after each measured refresh.
#include "bench/BenchIterations.h"
#include "bench/BenchLatencies.h"
#include "bench/ChatBenchSupport.h"
#include "bench/LongAnswer.h"
#include "oru/App/AppServices.h"
#include "oru/App/AppShell.h"
#include "oru/App/ChatWindowHost.h"
#include "oru/App/LaunchOptions.h"
#include "oru/Chat/ChatErrandRoute.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/ConversationText.h"
#include "oru/Chat/Message.h"
#include "oru/Client/OruAPI.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/TranscriptFollower.h"
#include "oru/Interface/ChatWindow/ChatOpening.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/ChatWindow/Composer/ChatComposer.h"
#include "oru/Interface/ChatWindow/Transcript/ChatTranscript.h"
#include "oru/Interface/Kit/KitAssets.h"
#include "oru/Interface/Memory/Notes/MemoryWelcomeModel.h"

#include "support/FakeService.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <functional>

#include <time.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ORU_BENCH_CALLGRIND 1
#endif

#include <glib.h>
#include <memory>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr qsizetype kAnswerSize = 100 * 1024;
// The measured refreshes; a smoke run (scripts/bench) streams only a few.
int refreshes()
{
    return OruBench::iterations(200) == 1 ? 10 : 200;
}
constexpr int kDeltaEveryMs = 10;
constexpr double kRefreshBudgetMs = 4.0;
constexpr double kFrameBudgetMs = 16.0;

double msSince(Clock::time_point start, Clock::time_point end = Clock::now())
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// CPU time this thread has used, in milliseconds: what the refresh itself
// spent, apart from the time a loaded machine took the processor away.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// What one run measured.
struct Recorder
{
    bool recording = false;
    Latencies refresh, pass, passCpu, frame, busy, busyCpu, deltaCpu, floorFrame;
    // The frame after each refresh in its three stages: polishing items
    // (layouts, text laid out again), handing the changed items to the scene
    // graph, and drawing.
    Latencies refreshPolish, refreshSync, refreshRender;
    Clock::time_point polished{}, synced{};
    // With ORU_BENCH_VERBOSE, the end of the text the last refresh showed.
    QString shownEnd;
    int refreshesOver = 0, framesOver = 0, busyOver = 0, deltasOver = 0;
    // Whether the reader is at the answer's end; the refreshes it was not
    // are counted (a growing end out of sight is not laid out or drawn).
    std::function<bool()> following;
    int refreshesOffTheEnd = 0;
    // A refresh waits for the frame that shows it.
    bool refreshPending = false;
    double pendingPassMs = 0;
    Clock::time_point frameStart{};
    Clock::time_point busyStart{};
    double busyCpuStart = 0;
    // The stretch running now held a refresh's pass or a frame.
    bool stretchShowed = false;
    bool awake = false;
    bool floor = false;

    void passRan(double ms, double cpuMs)
    {
        if (!recording)
            return;
        pass.add(ms);
        passCpu.add(cpuMs);
        if (ms > kRefreshBudgetMs && qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE"))
            qInfo("refresh %zu over budget: %.1f ms wall, %.1f ms thread time", pass.count(), ms, cpuMs);
        if (following && !following())
            ++refreshesOffTheEnd;
        refreshPending = true;
        pendingPassMs = ms;
        stretchShowed = true;
    }
    // A frame starts when the window takes its update request (polish,
    // layout, scene graph sync and drawing follow in that one call).
    void frameBegan()
    {
        frameStart = Clock::now();
        stretchShowed = true;
#ifdef ORU_BENCH_CALLGRIND
        if (recording && refreshPending && collectFrames()) {
            collectingFrame = true;
            CALLGRIND_TOGGLE_COLLECT;
        }
#endif
    }
    void frameSynced()
    {
        synced = Clock::now();
#ifdef ORU_BENCH_CALLGRIND
        if (collectingFrame) {
            collectingFrame = false;
            CALLGRIND_TOGGLE_COLLECT;
        }
#endif
    }
    // Under callgrind, the frames after refreshes are collected instead of
    // the passes.
    static bool collectFrames()
    {
        static const bool frames = qEnvironmentVariable("ORU_BENCH_COLLECT") == QLatin1String("frame");
        return frames;
    }
    bool collectingFrame = false;
    void frameEnded()
    {
        const double ms = msSince(frameStart);
        if (floor) {
            floorFrame.add(ms);
            return;
        }
        if (!recording)
            return;
        frame.add(ms);
        framesOver += ms > kFrameBudgetMs;
        if (refreshPending) {
            refreshPolish.add(msSince(frameStart, polished));
            refreshSync.add(msSince(polished, synced));
            refreshRender.add(msSince(synced));
            const double total = pendingPassMs + ms;
            if (total > kRefreshBudgetMs && qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE"))
                qInfo("refresh %zu over budget: %.1f ms (pass %.1f, polish %.1f, sync %.1f, render %.1f), shown to: %s",
                      pass.count(), total, pendingPassMs, msSince(frameStart, polished), msSince(polished, synced),
                      msSince(synced), qPrintable(shownEnd));
            refresh.add(total);
            refreshesOver += total > kRefreshBudgetMs;
            refreshPending = false;
        }
    }
    void wokeUp()
    {
        busyStart = Clock::now();
        busyCpuStart = threadCpuMs();
        stretchShowed = false;
        awake = true;
    }
    void aboutToWait()
    {
        if (!awake)
            return;
        awake = false;
        if (!recording)
            return;
        const double ms = msSince(busyStart);
        const double cpuMs = threadCpuMs() - busyCpuStart;
        busy.add(ms);
        busyCpu.add(cpuMs);
        busyOver += ms > kFrameBudgetMs;
        if (!stretchShowed) {
            deltaCpu.add(cpuMs);
            deltasOver += cpuMs > kRefreshBudgetMs;
            if (cpuMs > kRefreshBudgetMs && qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE"))
                qInfo("a stretch without refresh or frame took %.1f ms thread time (%.1f ms wall)", cpuMs, ms);
        }
    }
};

// The interface thread's event loop waits for events in glib's poll: the
// time between one poll's return and the next call is a stretch of work
// nothing else on the thread can interrupt.
Recorder *g_pollRecorder = nullptr;
GPollFunc g_realPoll = nullptr;

gint timedPoll(GPollFD *fds, guint count, gint timeout)
{
    if (g_pollRecorder)
        g_pollRecorder->aboutToWait();
    const gint result = g_realPoll(fds, count, timeout);
    if (g_pollRecorder)
        g_pollRecorder->wokeUp();
    return result;
}

// Frames of the window, from the update request it takes to the end of the
// frame it draws for it.
class FrameWatch : public QObject
{
public:
    FrameWatch(QQuickWindow &window, Recorder &recorder) : m_recorder(recorder)
    {
        window.installEventFilter(this);
        connect(&window, &QQuickWindow::afterFrameEnd, this, [this] { m_recorder.frameEnded(); }, Qt::DirectConnection);
        connect(&window, &QQuickWindow::afterAnimating, this, [this] { m_recorder.polished = Clock::now(); },
                Qt::DirectConnection);
        connect(&window, &QQuickWindow::afterSynchronizing, this, [this] { m_recorder.frameSynced(); },
                Qt::DirectConnection);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            m_recorder.frameBegan();
        return false;
    }

private:
    Recorder &m_recorder;
};

// The desktop's own platform, with the reveal's timed passes measured.
class TimedAnswerPlatform : public DesktopAnswerPlatform
{
public:
    explicit TimedAnswerPlatform(Recorder &recorder) : m_recorder(recorder) {}
    void after(int ms, QObject *context, std::function<void()> action) override
    {
        if (!context || !context->inherits("StreamingAnswerText")) {
            DesktopAnswerPlatform::after(ms, context, std::move(action));
            return;
        }
        QPointer<QObject> text(context);
        DesktopAnswerPlatform::after(ms, context, [this, text, action = std::move(action)] {
            const qsizetype before = text ? text->property("shown").toString().size() : 0;
            const double cpuStart = threadCpuMs();
            const auto start = Clock::now();
#ifdef ORU_BENCH_CALLGRIND
            const bool collect = m_recorder.recording && !Recorder::collectFrames();
            if (collect)
                CALLGRIND_TOGGLE_COLLECT;
#endif
            action();
#ifdef ORU_BENCH_CALLGRIND
            if (collect)
                CALLGRIND_TOGGLE_COLLECT;
#endif
            const double ms = msSince(start);
            if (text && text->property("shown").toString().size() != before) {
                if (qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE"))
                    m_recorder.shownEnd = text->property("shown").toString().right(60).replace(QLatin1Char('\n'), QLatin1Char('|'));
                m_recorder.passRan(ms, threadCpuMs() - cpuStart);
            }
        });
    }

private:
    Recorder &m_recorder;
};

// The item of that object name among the visual children, at any depth.
QQuickItem *itemNamed(QQuickItem *item, const QString &name)
{
    if (!item || item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = itemNamed(child, name))
            return found;
    return nullptr;
}

// Runs the event loop until `done` holds, checking every 5 ms, so the
// thread waits for events between checks as the program's own loop does.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

void waitFor(int ms)
{
    waitUntil([start = Clock::now(), ms] { return msSince(start) >= ms; }, ms + 100);
}

// The service's answer: one piece that brings it to within `refreshes`
// refreshes of its end, then `step` characters per refresh in deltas every
// kDeltaEveryMs, then the completion.
FakeService::StreamScript answerScript(const QString &answer, qsizetype step)
{
    const qsizetype perDelta = qMax<qsizetype>(1, step * kDeltaEveryMs / 100);
    const qsizetype head = answer.size() - step * refreshes();
    FakeService::StreamScript script;
    script.interval(kDeltaEveryMs);
    qint64 index = 0;
    script.event("delta", json{{"i", index++}, {"text", answer.left(head).toStdString()}});
    for (qsizetype at = head; at < answer.size(); at += perDelta)
        script.event("delta", json{{"i", index++}, {"text", answer.mid(at, perDelta).toStdString()}});
    // The completion comes a second later, after the measured refreshes: the
    // finished answer's own view is another matter than streaming.
    script.pause(1000);
    script.event("complete", json{{"costMicro", 1200}, {"balanceMicro", 4'000'000}, {"verified", true}});
    script.end();
    return script;
}

void BM_StreamIntoMainWindow(benchmark::State &state)
{
    const qsizetype step = state.range(0);
    const int history = int(state.range(1));
    const QString answer = OruBench::longAnswer(kAnswerSize).left(kAnswerSize);
    // The window measured is the program's own only with its faces and
    // symbols: without them (a copy of this program run outside the work
    // tree finds none) every text is drawn in a stand-in face and every
    // symbol as a stand-in picture, which cost another time to draw.
    if (KitAssets::iconFolder().isEmpty() || KitAssets::fontFolders().isEmpty()) {
        state.SkipWithError("the program's fonts and icons were not found: run it inside the work tree or set "
                            "ORU_ASSETS_DIR");
        return;
    }

    for (auto _ : state) {
        Recorder recorder;
        TempHome home;
        // On a thread of its own, as the real service is on another machine:
        // served from the interface thread, the stand-in's own work (writing
        // an event every 10 ms) fell inside the refreshes it measures.
        FakeService fake;
        if (!fake.startOnThread()) {
            state.SkipWithError("the stand-in service did not start");
            return;
        }
        OruAPI::setBaseURLForTesting(fake.baseUrl());
        fake.on("GET", "/v1/me", FakeService::Reply::json(200, {{"queriesUsed", 3}, {"balanceMicro", 4'500'000}, {"lowBalance", false}}));
        fake.on("POST", FakeService::PathMatch::regex("/v1/messages/([^/]+)/ack"), FakeService::Reply::json(200, json::object()));
        fake.on("POST", "/v1/chat", FakeService::Reply::json(200, {{"messageId", "m1"}, {"tier", "standard"}, {"searched", false}}));
        fake.on("GET", FakeService::PathMatch::regex("/v1/messages/([^/]+)/stream"),
                FakeService::Reply::stream(answerScript(answer, step)));

        AppTest::Doubles doubles;
        auto parts = AppTest::testParts(doubles);
        // Reveal and drafts run on the real clock, as a person sees them.
        parts.clock.reset();
        parts.defaults->set(QStringLiteral("oru-ai-data-consent-v3"), DefaultsValue(QStringLiteral("allowed")));
        // A person streaming an answer has long since seen Memory's welcome:
        // its sheet over the transcript would hide (and spare the renderer)
        // most of what is measured.
        parts.defaults->set(QLatin1String(MemoryWelcomeModel::kSeenKey), DefaultsValue(true));
        parts.answerPlatform = std::make_unique<TimedAnswerPlatform>(recorder);
        auto services = std::make_unique<AppServices>(std::move(parts));
        ErrandRoute::install(nullptr);
        services->start();
        std::unique_ptr<AppShell> shell;
        if (!AppTest::waitForStore(*services) || !services->container()) {
            state.SkipWithError("the store did not open");
            return;
        }
        if (history > 0) {
            // The long chat the window reopens, where the question goes.
            const auto chat = ChatBench::insertLongChat(services->container()->mainContext(), history);
            CurrentConversation::store(chat->id(), *doubles.defaults);
        }
        shell = std::make_unique<AppShell>(LaunchOptions{}, services.get());
        shell->start();
        QQuickWindow *window = shell->mainWindow();
        ChatViewModel *view = shell->chatHost() ? shell->chatHost()->chatView() : nullptr;
        if (!window || !view || !OruTest::spinUntil([&] { return view->session() && !view->opening()->isOpening(); })) {
            state.SkipWithError("the main window did not open its chat");
            return;
        }
        FrameWatch frames(*window, recorder);
        GMainContext *loop = g_main_context_default();
        g_realPoll = g_main_context_get_poll_func(loop);
        g_pollRecorder = &recorder;
        g_main_context_set_poll_func(loop, timedPoll);
        OruTest::spinFor(300);

        view->setDraft(QStringLiteral("Write me a long guide with tables and code."));
        view->composer()->send();
        const auto answerMessage = [&]() -> std::shared_ptr<Message> {
            if (!view->session())
                return nullptr;
            const auto messages = view->session()->messages();
            for (auto it = messages.crbegin(); it != messages.crend(); ++it)
                if ((*it)->isAssistant())
                    return *it;
            return nullptr;
        };
        // The first refresh shows the big first piece; the measured ones follow.
        if (!waitUntil([&] { return recorder.pass.count() > 0 || (answerMessage() && answerMessage()->content().size() > 1000); },
                                30000)) {
            state.SkipWithError("no answer arrived");
            return;
        }
        waitUntil(
            [&] {
                const auto message = answerMessage();
                return message && message->content().size() >= answer.size() - step * refreshes();
            },
            30000);
        waitFor(250); // the refresh that shows the first piece, and its frame
        // Scrolls the follower took for the reader's own while nobody scrolled,
        // from the reader's jump on.
        TranscriptFollower *follower = view->follower();
        const int readerScrollsBefore = follower->readerScrolls();
        // The reader goes to the end and follows the answer as it grows.
        view->transcript()->jumpToLatest();
        waitFor(250);
        recorder.following = [transcript = QPointer<ChatTranscript>(view->transcript())] {
            return transcript && !transcript->showsJumpButton();
        };
        QPointer<QQuickItem> scroll = itemNamed(window->contentItem(), QStringLiteral("transcriptScroll"));
        QObject::connect(follower, &TranscriptFollower::stateChanged, follower,
                         [follower, &recorder, scroll, last = follower->stateName()]() mutable {
                             if (follower->stateName() == last)
                                 return;
                             last = follower->stateName();
                             if (recorder.recording && qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE") && scroll)
                                 qInfo("follow state %s at refresh %zu (list origin %.0f, position %.0f, height %.0f)",
                                       qPrintable(last), recorder.pass.count(), scroll->property("originY").toDouble(),
                                       scroll->property("contentY").toDouble(),
                                       scroll->property("contentHeight").toDouble());
                         });
        // With ORU_BENCH_VERBOSE, the list's own numbers and what the
        // follower was handed are kept for the last few changes, and shown
        // when the follower takes a scroll for the reader's own.
        struct ListSample
        {
            double ms, originY, contentY, contentHeight, top, end;
            size_t refresh;
            const char *what;
        };
        std::deque<ListSample> listSamples;
        const auto listStart = Clock::now();
        const bool verbose = qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE");
        const auto sampleList = [&, scroll, follower](const char *what) {
            if (!scroll)
                return;
            const TranscriptGeometry &g = follower->geometry();
            listSamples.push_back({msSince(listStart), scroll->property("originY").toDouble(),
                                   scroll->property("contentY").toDouble(),
                                   scroll->property("contentHeight").toDouble(), g.top.value_or(qQNaN()), g.end,
                                   recorder.pass.count(), what});
            if (listSamples.size() > 16)
                listSamples.pop_front();
        };
        if (verbose && scroll) {
            QObject::connect(window, &QQuickWindow::afterFrameEnd, follower, [&] { sampleList("frame"); });
            QObject::connect(follower, &TranscriptFollower::steeringChanged, follower, [&] {
                sampleList(follower->steering() ? "steering" : "steering ended");
            });
            QObject::connect(follower, &TranscriptFollower::endOutOfReachChanged, follower,
                             [&] { sampleList("end reach"); });
            QObject::connect(follower, &TranscriptFollower::readerScrollsChanged, follower, [&] {
                qInfo("the follower took a reader scroll at refresh %zu (recording %d); the list before it:",
                      recorder.pass.count(), int(recorder.recording));
                for (const ListSample &s : listSamples)
                    qInfo("  %8.1f ms refresh %zu %-24s origin %.1f position %.1f height %.1f | top %.1f end %.1f",
                          s.ms, s.refresh, s.what, s.originY, s.contentY, s.contentHeight, s.top, s.end);
            });
        }
        recorder.recording = true;
        waitUntil(
            [&] {
                const auto message = answerMessage();
                return message && message->content().size() >= answer.size();
            },
            120000);
        waitFor(300); // the last refresh and its frame
        recorder.recording = false;
        const bool settled = waitUntil(
            [&] {
                const auto message = answerMessage();
                return message && message->status() == MessageStatus::Done && !view->isAnswering();
            },
            120000);
        if (!settled) {
            state.SkipWithError("the answer did not finish");
            return;
        }
        const auto message = answerMessage();
        if (!message || message->content() != answer) {
            state.SkipWithError("the stored answer is not the streamed one");
            return;
        }
        // A frame alone: the finished window drawn again with nothing changed.
        waitFor(500);
        recorder.floor = true;
        for (int i = 0; i < 60; ++i) {
            window->update();
            waitFor(20);
        }
        recorder.floor = false;

        const QString shots = qEnvironmentVariable("ORU_BENCH_SNAPSHOT_DIR");
        if (!shots.isEmpty())
            window->grabWindow().save(QStringLiteral("%1/transcript-stream-step%2.png").arg(shots).arg(step));

        recorder.refresh.report(state, {50, 99}, "refresh_");
        recorder.refreshPolish.report(state, {50, 99}, "refresh_polish_");
        recorder.refreshSync.report(state, {50, 99}, "refresh_sync_");
        recorder.refreshRender.report(state, {50, 99}, "refresh_render_");
        recorder.pass.report(state, {50, 99}, "pass_");
        recorder.passCpu.report(state, {50, 99}, "pass_cpu_");
        recorder.frame.report(state, {50, 99}, "frame_");
        recorder.busy.report(state, {50, 99}, "busy_");
        recorder.busyCpu.report(state, {50, 99}, "busy_cpu_");
        recorder.deltaCpu.report(state, {50, 99}, "delta_cpu_");
        recorder.floorFrame.report(state, {50, 99}, "floor_frame_");
        state.counters["refreshes_over_4ms"] = recorder.refreshesOver;
        state.counters["frames_over_16ms"] = recorder.framesOver;
        state.counters["busy_over_16ms"] = recorder.busyOver;
        state.counters["deltas_over_4ms_cpu"] = recorder.deltasOver;
        state.counters["refreshes_off_the_end"] = recorder.refreshesOffTheEnd;
        state.counters["reader_scrolls_seen"] = follower->readerScrolls() - readerScrollsBefore;
        state.counters["history"] = history;

        g_main_context_set_poll_func(loop, g_realPoll);
        g_pollRecorder = nullptr;
        AppTest::shutDown(shell, services);
        fake.dropAllConnections();
        OruAPI::setBaseURLForTesting(QUrl());
        fake.stop();
    }
}
BENCHMARK(BM_StreamIntoMainWindow)
    ->ArgNames({"step", "history"})
    ->Args({40, 0})
    ->Args({240, 0})
    ->Args({40, 1000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

