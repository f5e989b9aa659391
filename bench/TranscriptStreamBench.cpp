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
// drawn next (polish, layout, rendering). A frame is timed around the
// window's own handling of its update request (bench/FrameTiming.h), so with
// Qt's threaded loop (QSG_RENDER_LOOP=threaded) the interface thread's wait
// for the render thread counts as held, and the render-thread stages are
// stamped where they run:
//   refresh_*   pass + that frame, the time the refresh holds the interface
//               thread; refresh_cpu_* the processor time the thread used for
//               them (refreshes_over_4ms_cpu: those over budget in it), so a
//               refresh over budget only because the thread waited for the
//               processor (a loaded machine, a virtual machine's host) shows
//               as such;
//   refresh_polish_*, refresh_sync_*, refresh_render_*  that frame's stages:
//               items polished (layouts, text laid out again); the changed
//               items handed to the scene graph (with a render thread, from
//               the polish's end, so the wait for that thread to take them
//               is in); the drawing, timed where it ran;
//   refresh_shown_* from the pass's start to that frame shown in the window:
//               how late the person sees the new text;
//   refresh_moved_*, refresh_still_*  the refreshes whose frame found the
//               list moved since the refresh before (following the answer's
//               end: the frame draws again all the list shows) and those
//               whose frame did not, apart: a fast answer moves the list at
//               nearly every refresh, and the two differ by the drawing;
//   pass_*      the pass alone (pass_cpu_*: the thread time it used, without
//               what a loaded machine took away; pass_late_*: how long after
//               its timer was due it began, as other work on the thread,
//               frames among it, held it back);
//   frame_*     every frame while the answer streams, from its update request
//               to it shown; frame_held_* the part that held the interface
//               thread; frames_unshown those whose request drew nothing;
//   frames_drawn_off_the_interface_thread  frames a render thread drew;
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
//   moved_floor_frame_*  frames of the finished window whose only change is
//               the list moved by a line, up from the answer's end and back
//               (the cost of drawing again all the list shows, the least a
//               refresh that moves the list can cost here);
//   refreshes_off_the_end  refreshes while the transcript was not at the
//               answer's end (its jump button showing): an end out of sight
//               costs far less, so a run with many reads too well;
//   frames_short_of_end  frames drawn while the answer streamed with the
//               list's end below its bottom edge (frames_short_of_end_max_px
//               the most): the newest lines out of sight, drawn only when a
//               later refresh brings them up; a follower that keeps up has
//               none, and one a refresh behind reads too well;
//   frames_list_moved  frames while the answer streamed that found the
//               list's content moved since the frame before (each draws
//               again all the list shows; a follower that moves once per
//               new line needs about one per line the answer grows by);
//   reader_scrolls_seen  scrolls the follower judged the reader's own from
//               the reader's jump to the end until the answer finished
//               (nobody scrolls here: any is misjudged);
//   font_matches_*  font matches the interface thread asked fontconfig for
//               (each makes a font engine, a few milliseconds): from the
//               question sent to the first refresh (what the program did
//               ahead: font_matches_ahead), in the refreshes before the
//               measured ones, the first among them (font_matches_first_
//               refreshes; in this run the first piece brings every style
//               the answer uses at once, where a person's first answer of
//               the session brings each in its own refresh), and in the
//               measured ones (font_matches_measured, with
//               refreshes_making_fonts: a refresh that makes a font engine
//               is a slow one, and is counted, never left out).
// Each as p50/p99/max in ms, with counts over budget: refreshes over 4 ms,
// frames and busy stretches over 16 ms.
// Targets: every refresh within 4 ms (one outlier in 200 explained), no frame
// and no busy stretch over 16 ms after the first refresh, no delta over 4 ms
// of thread time.
//
// ORU_BENCH_VERBOSE=1 names each refresh over budget with its thread time,
// its stages and the end of the text it showed, and each frame drawn short
// of the list's end; ORU_BENCH_VERBOSE=all also lists every refresh with its
// stages and whether the list had moved since the refresh before (a moved
// list is drawn again over all it shows); ORU_BENCH_VERBOSE=scene lists, by
// kind of item, what the frames while the answer streamed changed in the
// item tree that takes nodes out of the scene and puts them back (items
// shown, hidden, made, or put among their siblings);
// ORU_BENCH_SNAPSHOT_DIR=<folder> keeps a picture of the finished window.
// ORU_BENCH_WINDOW_WIDTH=<points> opens the window that wide (the program's
// own is 960), as a person's wider or maximised window is: what a frame
// draws again grows with the transcript's width.
// ORU_BENCH_CENSUS=1 lists, at the reader's jump to the end and once the
// answer is done, the window's shown items part by part (those that draw,
// clip or fade) and by kind, and its scene's nodes by kind: every frame walks
// them all. ORU_BENCH_HIDE=<names> (object names or item kinds, comma
// separated; ~name makes the part clear instead, kept in the scene) takes
// parts out of the window before the measured refreshes, to bound what they
// cost: such a run measures less than a person waits for.
// ORU_BENCH_VERBOSE also names the face and size of each font match of the
// interface thread, with where the question was sent and the first refresh ran.
// ORU_BENCH_MARKS=1 writes a line at each measured refresh's pass and at
// each frame while the answer streams, to tell apart what Qt's logging
// writes in between (QT_LOGGING_RULES=qt.quick.dirty=true lists the items
// each frame hands to the scene graph, and what changed in each).
// ORU_BENCH_PASS_WINDOWS=1 writes where each measured refresh's pass began
// and ended on the system's monotonic clock, in nanoseconds, so that a
// sampling profiler's samples of the interface thread taken on that clock
// (perf record -k CLOCK_MONOTONIC -e cpu-clock -t <thread>) can be told
// apart pass by pass: its figures are of the time the passes took,
// processor stalls and all, where callgrind counts instructions. It also
// writes, once the run is over, the window of the frame drawn after each
// measured refresh ("frame window": its update request taken, polished,
// synced, rendered, and shown or, if never shown, the thread let go), so
// the samples of the frames can be told apart stage by stage as well, and
// those of the frames that only moved the list ("moved floor window").
// Under callgrind (valgrind --tool=callgrind --collect-atstart=no), only the
// measured refreshes' passes are collected; with ORU_BENCH_COLLECT=frame only
// the frame drawn after each (the window's whole handling of its update
// request), with ORU_BENCH_COLLECT=refresh both, with ORU_BENCH_COLLECT=stream
// the passes and every frame while the answer streams. Each refresh alone:
// add --dump-before='StreamingAnswerText::pass*' (with ORU_BENCH_COLLECT=
// refresh, one profile per refresh, its pass and the frame drawn next; the
// empty ones are of the passes not measured), then compare the costliest.
#include "bench/BenchIterations.h"
#include "bench/BenchLatencies.h"
#include "bench/ChatBenchSupport.h"
#include "bench/FrameTiming.h"
#include "bench/LongAnswer.h"
#include "bench/MainWindowBenchSupport.h"
#include "oru/App/AppServices.h"
#include "oru/App/AppShell.h"
#include "oru/App/AppWidgets.h"
#include "oru/App/ChatWindowHost.h"
#include "oru/App/LaunchOptions.h"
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

#include "support/FakeService.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"

#include <QGuiApplication>
#include <QEventLoop>
#include <QHash>
#include <QTimer>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGNode>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>

#include <dlfcn.h>
#include <pthread.h>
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

// The font matches the interface thread asks fontconfig for (see the
// header): this program's own definition of fontconfig's match is the one
// the libraries call, and it passes each call on.
std::atomic<int> g_fontMatches{0};
pthread_t g_interfaceThread{};
bool g_interfaceThreadKnown = false;
bool g_nameFontMatches = false;

} // namespace

extern "C" void *FcFontMatch(void *config, void *pattern, int *result)
{
    using Match = void *(*)(void *, void *, int *);
    static const Match real = reinterpret_cast<Match>(dlsym(RTLD_NEXT, "FcFontMatch"));
    if (g_interfaceThreadKnown && pthread_equal(pthread_self(), g_interfaceThread)) {
        ++g_fontMatches;
        if (g_nameFontMatches) {
            using Format = unsigned char *(*)(void *, const unsigned char *);
            static const Format format = reinterpret_cast<Format>(dlsym(RTLD_DEFAULT, "FcPatternFormat"));
            if (format && pattern) {
                unsigned char *named = format(pattern, reinterpret_cast<const unsigned char *>(
                                                           "%{family[0]} %{pixelsize} px, %{file}"));
                if (named) {
                    qInfo("font match: %s", reinterpret_cast<const char *>(named));
                    free(named);
                }
            }
        }
    }
    return real(config, pattern, result);
}

namespace {

constexpr qsizetype kAnswerSize = 100 * 1024;
// The measured refreshes; a smoke run (scripts/bench) streams only a few.
int refreshes()
{
    return OruBench::iterations(200) == 1 ? 10 : 200;
}
constexpr int kDeltaEveryMs = 10;
constexpr double kRefreshBudgetMs = 4.0;
constexpr double kFrameBudgetMs = 16.0;

// A time on the system's monotonic clock, in nanoseconds: what the windows
// written for a sampling profiler are given in (see the header).
qint64 monotonicNs(Clock::time_point at)
{
    return qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

// What callgrind collects (see the header).
enum class Collect { pass, frame, refresh, stream };
Collect collecting()
{
    static const Collect chosen = [] {
        const QString named = qEnvironmentVariable("ORU_BENCH_COLLECT");
        if (named == QLatin1String("frame"))
            return Collect::frame;
        if (named == QLatin1String("refresh"))
            return Collect::refresh;
        if (named == QLatin1String("stream"))
            return Collect::stream;
        return Collect::pass;
    }();
    return chosen;
}

// With ORU_BENCH_MARKS, each measured refresh and each frame while the
// answer streams write a line, so that what Qt's own logging writes between
// them (QT_LOGGING_RULES=qt.quick.dirty=true: the items handed to the scene
// graph in that frame) can be told apart refresh by refresh.
bool marking()
{
    static const bool marks = qEnvironmentVariableIsSet("ORU_BENCH_MARKS");
    return marks;
}

// What one run measured.
struct Recorder
{
    bool recording = false;
    Latencies pass, passCpu, passLate, busy, busyCpu, deltaCpu;
    int busyOver = 0, deltasOver = 0;
    // Whether the reader is at the answer's end; the refreshes it was not
    // are counted (a growing end out of sight is not laid out or drawn).
    std::function<bool()> following;
    int refreshesOffTheEnd = 0;
    // A refresh waits for the frame that shows it.
    bool refreshPending = false;
    double pendingPassMs = 0, pendingPassCpuMs = 0;
    Clock::time_point pendingPassStart{};
    QString pendingShownEnd;
    // The frames while the answer streams, of the finished window drawn again
    // (the floor), and those that showed a refresh, with the refresh's pass.
    struct RefreshFrame
    {
        std::size_t frame;
        double passMs;
        double passCpuMs;
        Clock::time_point passStart;
        // With ORU_BENCH_VERBOSE, the end of the text the refresh showed.
        QString shownEnd;
        // The list had moved since the refresh before.
        bool moved = false;
    };
    std::vector<std::size_t> streamFrames, floorFrames, movedFloorFrames;
    // How far the list's end lies below its bottom edge (see report); the
    // frames drawn with it out of sight while the answer streamed.
    std::function<double()> endBelow;
    // Where the list stands (its content's position), at the frame before.
    std::function<double()> listAt;
    double lastListAt = 0;
    int framesShortOfEnd = 0;
    // Frames while the answer streamed that found the list moved since the
    // frame before: each such frame draws again all the list shows.
    int framesListMoved = 0;
    double lastFrameListAt = 0;
    double mostShortOfEnd = 0;
    std::vector<RefreshFrame> refreshFrames;
    // Font matches (see the header): where the count stood when the
    // question was sent and as the frame being drawn began; those of the
    // refresh whose frame is to come, measured or not.
    int fontMatchesAtSend = 0;
    int fontMatchesAtFrame = 0;
    bool fontRefreshPending = false;
    bool fontRefreshMeasured = false;
    int fontRefreshMatches = 0;
    bool sawRefresh = false;
    int fontMatchesAhead = 0, fontMatchesFirst = 0, fontMatchesMeasured = 0, refreshesMakingFonts = 0;
    // Every pass that changed the text shown, measured or not; `before`:
    // the count as it began.
    void fontPass(int before)
    {
        if (!sawRefresh) {
            sawRefresh = true;
            fontMatchesAhead = before - fontMatchesAtSend;
            if (g_nameFontMatches)
                qInfo("the first refresh's pass ran (the matches named above include its own)");
        }
        fontRefreshMatches += g_fontMatches - before;
        fontRefreshMeasured = recording;
        fontRefreshPending = true;
    }
    void fontFrameBegan() { fontMatchesAtFrame = g_fontMatches; }
    void fontFrameReleased()
    {
        if (!fontRefreshPending || floor)
            return;
        const int matches = fontRefreshMatches + (g_fontMatches - fontMatchesAtFrame);
        if (fontRefreshMeasured) {
            fontMatchesMeasured += matches;
            refreshesMakingFonts += matches > 0;
            if (matches > 0 && qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE"))
                qInfo("measured refresh %zu made %d font engines", pass.count(), matches);
        } else {
            fontMatchesFirst += matches;
        }
        fontRefreshPending = false;
        fontRefreshMatches = 0;
    }
    Clock::time_point busyStart{};
    double busyCpuStart = 0;
    // The stretch running now held a refresh's pass or a frame.
    bool stretchShowed = false;
    bool awake = false;
    bool floor = false;
    bool movedFloor = false;

    void passRan(Clock::time_point start, double ms, double cpuMs, double lateMs, QString shownEnd = {})
    {
        if (!recording)
            return;
        passLate.add(lateMs);
        pass.add(ms);
        passCpu.add(cpuMs);
        if (ms > kRefreshBudgetMs && qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE"))
            qInfo("refresh %zu over budget: %.1f ms wall, %.1f ms thread time", pass.count(), ms, cpuMs);
        if (marking())
            qInfo("mark: refresh %zu passed", pass.count());
        static const bool windows = qEnvironmentVariableIsSet("ORU_BENCH_PASS_WINDOWS");
        if (windows) {
            const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
            qInfo("pass window %lld %lld", monotonicNs(start), monotonicNs(end));
        }
        if (following && !following())
            ++refreshesOffTheEnd;
        refreshPending = true;
        pendingPassMs = ms;
        pendingPassCpuMs = cpuMs;
        pendingPassStart = start;
        pendingShownEnd = std::move(shownEnd);
        stretchShowed = true;
    }
#ifdef ORU_BENCH_CALLGRIND
    // Under callgrind, whether the frame beginning now is collected.
    bool collectingFrame = false;
    void frameBegan(std::size_t)
    {
        const Collect what = collecting();
        collectingFrame = recording && !floor
                          && (what == Collect::stream || (what != Collect::pass && refreshPending));
        if (collectingFrame) {
            ++framesCollected;
            CALLGRIND_TOGGLE_COLLECT;
        }
    }
    int framesCollected = 0;
#endif
    // The interface thread went on from a frame (the window's update request).
    void frameReleased(std::size_t index)
    {
        fontFrameReleased();
#ifdef ORU_BENCH_CALLGRIND
        if (collectingFrame) {
            collectingFrame = false;
            CALLGRIND_TOGGLE_COLLECT;
        }
#endif
        stretchShowed = true;
        if (floor) {
            floorFrames.push_back(index);
            return;
        }
        if (movedFloor) {
            movedFloorFrames.push_back(index);
            return;
        }
        if (!recording)
            return;
        if (marking())
            qInfo("mark: frame %zu released%s", index, refreshPending ? " (a refresh's)" : "");
        streamFrames.push_back(index);
        if (listAt) {
            const double at = listAt();
            if (streamFrames.size() > 1 && at != lastFrameListAt)
                ++framesListMoved;
            lastFrameListAt = at;
        }
        if (endBelow) {
            const double below = endBelow();
            if (below > 0.5) {
                ++framesShortOfEnd;
                mostShortOfEnd = std::max(mostShortOfEnd, below);
                if (qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE"))
                    qInfo("frame %zu drawn with the list's end %.1f below its bottom edge, after a refresh to: %s",
                          index, below, refreshFrames.empty() ? "" : qPrintable(refreshFrames.back().shownEnd));
            }
        }
        if (refreshPending) {
            const double at = listAt ? listAt() : 0;
            refreshFrames.push_back(
                {index, pendingPassMs, pendingPassCpuMs, pendingPassStart, std::move(pendingShownEnd), at != lastListAt});
            lastListAt = at;
            refreshPending = false;
        }
    }
    void wokeUp()
    {
        busyStart = Clock::now();
        busyCpuStart = threadCpuMilliseconds();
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
        const double ms = millisecondsSince(busyStart);
        const double cpuMs = threadCpuMilliseconds() - busyCpuStart;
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

    // A frame's stages on the system's monotonic clock, in nanoseconds, as
    // the passes' windows are; a stage that did not run here (no sync or
    // drawing in this frame) ends where the one before it did.
    static QString frameWindow(const OruBench::FrameTimes &t)
    {
        const Clock::time_point synced = t.synced.value_or(t.polished);
        const Clock::time_point rendered = t.rendered.value_or(synced);
        const Clock::time_point done = t.presented ? std::max(*t.presented, t.released) : t.released;
        return QStringLiteral("%1 %2 polished %3 synced %4 rendered %5")
            .arg(monotonicNs(t.began))
            .arg(monotonicNs(done))
            .arg(monotonicNs(t.polished))
            .arg(monotonicNs(synced))
            .arg(monotonicNs(rendered));
    }

    // The frames' figures, once the render thread's stamps are in.
    void report(benchmark::State &state, const OruBench::FrameClock &frames)
    {
        Latencies refresh, refreshCpu, refreshPolish, refreshSync, refreshRender, refreshShown, frame, frameHeld,
            floorFrame, movedFloorFrame, refreshMoved, refreshStill;
        int refreshesOver = 0, refreshesOverCpu = 0, framesOver = 0, refreshesUnshown = 0, framesUnshown = 0;
        static const bool windows = qEnvironmentVariableIsSet("ORU_BENCH_PASS_WINDOWS");
        const bool verbose = qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE");
        const bool listEach = qEnvironmentVariable("ORU_BENCH_VERBOSE") == QLatin1String("all");
        for (const RefreshFrame &r : refreshFrames) {
            const OruBench::FrameTimes t = frames.frame(r.frame);
            if (windows)
                qInfo("frame window %s", qPrintable(frameWindow(t)));
            const double total = r.passMs + t.heldMs();
            refresh.add(total);
            (r.moved ? refreshMoved : refreshStill).add(total);
            refreshesOver += total > kRefreshBudgetMs;
            // The same refresh in the processor time the interface thread
            // used for it: a refresh over budget in time but not here waited
            // for the processor (taken by other work, or by the host).
            const double cpu = r.passCpuMs + t.heldCpuMs();
            refreshCpu.add(cpu);
            refreshesOverCpu += cpu > kRefreshBudgetMs;
            if (total > kRefreshBudgetMs && verbose)
                qInfo("refresh over budget: %.1f ms, %.1f ms thread time (pass %.1f, polish %.1f, sync %.1f, render %.1f), "
                      "shown to: %s",
                      total, cpu, r.passMs, t.polishMs(), t.syncMs(), t.renderMs().value_or(0), qPrintable(r.shownEnd));
            if (listEach)
                qInfo("refresh %.2f ms (pass %.2f, polish %.2f, sync %.2f, render %.2f), list %s", total, r.passMs,
                      t.polishMs(), t.syncMs(), t.renderMs().value_or(0), r.moved ? "moved" : "still");
            refreshPolish.add(t.polishMs());
            refreshSync.add(t.syncMs());
            if (const auto render = t.renderMs())
                refreshRender.add(*render);
            if (t.presented)
                refreshShown.add(OruBench::FrameTimes::ms(r.passStart, *t.presented));
            else
                ++refreshesUnshown;
        }
        for (std::size_t index : streamFrames) {
            const OruBench::FrameTimes t = frames.frame(index);
            frameHeld.add(t.heldMs());
            if (const auto shown = t.toPresentedMs()) {
                frame.add(*shown);
                framesOver += *shown > kFrameBudgetMs;
            } else {
                ++framesUnshown;
            }
        }
        for (std::size_t index : floorFrames)
            if (const auto shown = frames.frame(index).toPresentedMs())
                floorFrame.add(*shown);
        for (std::size_t index : movedFloorFrames) {
            const OruBench::FrameTimes t = frames.frame(index);
            const std::optional<double> shown = t.toPresentedMs();
            if (shown)
                movedFloorFrame.add(*shown);
            if (listEach)
                qInfo("moved floor frame %.2f ms (polish %.2f, sync %.2f, render %.2f)", shown.value_or(0),
                      t.polishMs(), t.syncMs(), t.renderMs().value_or(0));
            if (windows)
                qInfo("moved floor window %s", qPrintable(frameWindow(t)));
        }
        const std::pair<Latencies *, const char *> spreads[] = {
            {&refresh, "refresh_"},       {&refreshCpu, "refresh_cpu_"},      {&refreshPolish, "refresh_polish_"}, {&refreshSync, "refresh_sync_"},
            {&refreshRender, "refresh_render_"}, {&refreshShown, "refresh_shown_"}, {&pass, "pass_"},
            {&passCpu, "pass_cpu_"},      {&passLate, "pass_late_"},           {&frame, "frame_"},                  {&frameHeld, "frame_held_"},
            {&busy, "busy_"},             {&busyCpu, "busy_cpu_"},             {&deltaCpu, "delta_cpu_"},
            {&floorFrame, "floor_frame_"},     {&movedFloorFrame, "moved_floor_frame_"},
            {&refreshMoved, "refresh_moved_"}, {&refreshStill, "refresh_still_"},
        };
        for (const auto &[latencies, prefix] : spreads)
            latencies->report(state, {50, 99}, prefix);
        const std::pair<const char *, double> counts[] = {
            {"refreshes_over_4ms", refreshesOver},
            {"refreshes_over_4ms_cpu", refreshesOverCpu},
            {"refreshes_unshown", refreshesUnshown},
            {"frames_over_16ms", framesOver},
            {"frames_unshown", framesUnshown},
            {"busy_over_16ms", busyOver},
            {"deltas_over_4ms_cpu", deltasOver},
            {"refreshes_off_the_end", refreshesOffTheEnd},
            {"frames_drawn_off_the_interface_thread", double(frames.drawnElsewhere())},
            {"frames_short_of_end", framesShortOfEnd},
            {"frames_list_moved", framesListMoved},
            {"frames_short_of_end_max_px", mostShortOfEnd},
            {"font_matches_ahead", fontMatchesAhead},
            {"font_matches_first_refreshes", fontMatchesFirst},
            {"font_matches_measured", fontMatchesMeasured},
            {"refreshes_making_fonts", refreshesMakingFonts},
        };
        for (const auto &[name, count] : counts)
            state.counters[name] = count;
    }
};

// With ORU_BENCH_VERBOSE=scene, what each frame while the answer streams
// changed in the window's item tree that makes the scene graph take nodes
// out and put them back: an item shown or hidden (a hidden item's nodes
// leave the scene), one made or let go, and a child put among its siblings
// rather than after them (every sibling after it is taken out and put back).
// Counted by the kind of item and its parent's, and listed at the end.
class SceneChanges
{
public:
    void frame(QQuickItem *root, bool recording)
    {
        QHash<QQuickItem *, State> now;
        walk(root, now);
        if (recording) {
            for (auto it = now.cbegin(); it != now.cend(); ++it) {
                const auto was = m_last.constFind(it.key());
                QQuickItem *item = it.key();
                const bool parentChanged = item->parentItem() && m_last.contains(item->parentItem())
                                           && m_last.value(item->parentItem()).visible
                                                  != now.value(item->parentItem()).visible;
                if (was == m_last.cend()) {
                    if (it->visible && !(item->parentItem() && !m_last.contains(item->parentItem())))
                        ++m_counts[QStringLiteral("made shown  ") + name(item)];
                    continue;
                }
                if (was->visible != it->visible && !parentChanged)
                    ++m_counts[(it->visible ? QStringLiteral("shown       ") : QStringLiteral("hidden      ")) + name(item)];
                // Children kept in order with new ones after them cost nothing.
                const QList<QQuickItem *> &before = was->children;
                const QList<QQuickItem *> &after = it->children;
                qsizetype i = 0, j = 0;
                while (i < before.size() && j < after.size()) {
                    if (before[i] == after[j]) {
                        ++i;
                        ++j;
                    } else if (!now.contains(before[i]) || before[i]->parentItem() != item) {
                        ++i; // let go
                    } else {
                        ++m_counts[QStringLiteral("put among   ") + name(after[j]) + QStringLiteral(" (")
                                   + QString::number(after.size() - j) + QStringLiteral(" after)")];
                        break;
                    }
                }
            }
            for (auto it = m_last.cbegin(); it != m_last.cend(); ++it)
                if (!now.contains(it.key()))
                    ++m_gone;
        }
        m_last = std::move(now);
    }
    void print() const
    {
        QList<std::pair<int, QString>> sorted;
        for (auto it = m_counts.cbegin(); it != m_counts.cend(); ++it)
            sorted.append({it.value(), it.key()});
        std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        qInfo("scene changes while the answer streamed (items let go: %d):", m_gone);
        for (qsizetype i = 0; i < qMin<qsizetype>(40, sorted.size()); ++i)
            qInfo("  %6d  %s", sorted[i].first, qPrintable(sorted[i].second));
    }

private:
    struct State
    {
        bool visible = false;
        QList<QQuickItem *> children;
    };
    static QString type(const QObject *o)
    {
        QString name = QString::fromLatin1(o->metaObject()->className());
        const qsizetype cut = name.indexOf(QLatin1String("_QML"));
        if (cut > 0)
            name.truncate(cut);
        if (!o->objectName().isEmpty())
            name += QLatin1Char('#') + o->objectName();
        return name;
    }
    static QString name(const QQuickItem *item)
    {
        QString out = type(item);
        const QQuickItem *p = item->parentItem();
        for (int depth = 0; p && depth < 3; ++depth, p = p->parentItem())
            out += QStringLiteral(" < ") + type(p);
        return out;
    }
    static void walk(QQuickItem *item, QHash<QQuickItem *, State> &out)
    {
        State &state = out[item];
        state.visible = item->isVisible();
        state.children = item->childItems();
        for (QQuickItem *child : state.children)
            walk(child, out);
    }
    QHash<QQuickItem *, State> m_last;
    QHash<QString, int> m_counts;
    int m_gone = 0;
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
        const auto due = Clock::now() + std::chrono::milliseconds(ms);
        DesktopAnswerPlatform::after(ms, context, [this, text, due, action = std::move(action)] {
            const qsizetype before = text ? text->property("shown").toString().size() : 0;
            const int matchesBefore = g_fontMatches;
            const double cpuStart = threadCpuMilliseconds();
            const auto start = Clock::now();
#ifdef ORU_BENCH_CALLGRIND
            const bool collect = m_recorder.recording && collecting() != Collect::frame;
            if (collect)
                CALLGRIND_TOGGLE_COLLECT;
#endif
            action();
#ifdef ORU_BENCH_CALLGRIND
            if (collect)
                CALLGRIND_TOGGLE_COLLECT;
#endif
            const double ms = millisecondsSince(start);
            if (text && text->property("shown").toString().size() != before) {
                m_recorder.fontPass(matchesBefore);
                QString shownEnd;
                if (qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE"))
                    shownEnd = text->property("shown").toString().right(60).replace(QLatin1Char('\n'), QLatin1Char('|'));
                m_recorder.passRan(start, ms, threadCpuMilliseconds() - cpuStart, std::max(0.0, millisecondsSince(due, start)),
                                   std::move(shownEnd));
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
    waitUntil([start = Clock::now(), ms] { return millisecondsSince(start) >= ms; }, ms + 100);
}

// ORU_BENCH_CENSUS=1: what the streaming window hands the scene graph, at
// the reader's jump to the end and once the answer is done. The renderer
// walks every node of the window on every frame, whatever changed, so the
// nodes outside the answer are paid for by each of its refreshes.
//
// The items: every part of the window with at least a few shown items, as a
// tree, each with its shown items, those that draw (a node of their own for
// the renderer's list), the clips and the faded ones (an opacity node each).
struct ItemCensus
{
    int items = 0, drawing = 0, clips = 0, faded = 0;
    void add(const ItemCensus &o)
    {
        items += o.items;
        drawing += o.drawing;
        clips += o.clips;
        faded += o.faded;
    }
};

QString itemLabel(const QQuickItem *item)
{
    QString name = QString::fromLatin1(item->metaObject()->className());
    name = name.section(QLatin1String("_QML"), 0, 0).section(QLatin1String("_QMLTYPE"), 0, 0);
    if (!item->objectName().isEmpty())
        name += QLatin1Char('"') + item->objectName() + QLatin1Char('"');
    return name;
}

ItemCensus itemCensus(const QQuickItem *item, int depth, QStringList &lines, QHash<QString, int> &kinds)
{
    ItemCensus own;
    if (!item->isVisible())
        return own;
    ++kinds[itemLabel(item).section(QLatin1Char('"'), 0, 0)];
    own.items = 1;
    own.drawing = item->flags().testFlag(QQuickItem::ItemHasContents) ? 1 : 0;
    own.clips = item->clip() ? 1 : 0;
    own.faded = item->opacity() < 1.0 ? 1 : 0;
    const qsizetype at = lines.size();
    lines.append(QString());
    ItemCensus all = own;
    for (const QQuickItem *child : item->childItems())
        all.add(itemCensus(child, depth + 1, lines, kinds));
    // A clear part is walked on every frame all the same.
    if (item->opacity() <= 0)
        kinds[QStringLiteral("(clear, with what it holds) ") + itemLabel(item)] += all.items;
    if (all.items >= 6 || depth < 2)
        lines[at] = QStringLiteral("%1%2  items %3 drawing %4 clips %5 faded %6")
                        .arg(QString(depth * 2, QLatin1Char(' ')), itemLabel(item))
                        .arg(all.items)
                        .arg(all.drawing)
                        .arg(all.clips)
                        .arg(all.faded);
    else
        lines.remove(at, lines.size() - at);
    return all;
}

// The nodes: a probe item in the window finds the scene's root from its own
// node and counts the whole tree by kind as the renderer gets it.
class SceneCensusProbe : public QQuickItem
{
public:
    explicit SceneCensusProbe(QQuickItem *parent)
        : QQuickItem(parent)
    {
        setFlag(ItemHasContents);
    }
    QString counted;

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override
    {
        if (!old)
            return new QSGNode;
        const QSGNode *root = old;
        while (root->parent())
            root = root->parent();
        int kinds[8] = {};
        int blocked = 0, geometryBlocked = 0;
        const std::function<void(const QSGNode *, bool)> walk = [&](const QSGNode *node, bool underBlock) {
            if (underBlock) {
                ++blocked;
                geometryBlocked += node->type() == QSGNode::GeometryNodeType;
            } else {
                ++kinds[qBound(0, int(node->type()), 7)];
            }
            const bool blocks = underBlock || node->isSubtreeBlocked();
            for (const QSGNode *child = node->firstChild(); child; child = child->nextSibling())
                walk(child, blocks);
        };
        walk(root, false);
        counted = QStringLiteral("nodes: basic %1 geometry %2 transform %3 clip %4 opacity %5 root %6 render %7; "
                                 "blocked (under a hidden or clear opacity) %8, of them geometry %9")
                      .arg(kinds[QSGNode::BasicNodeType])
                      .arg(kinds[QSGNode::GeometryNodeType])
                      .arg(kinds[QSGNode::TransformNodeType])
                      .arg(kinds[QSGNode::ClipNodeType])
                      .arg(kinds[QSGNode::OpacityNodeType])
                      .arg(kinds[QSGNode::RootNodeType])
                      .arg(kinds[QSGNode::RenderNodeType])
                      .arg(blocked)
                      .arg(geometryBlocked);
        return old;
    }
};

void printCensus(QQuickWindow *window, const char *when)
{
    if (!qEnvironmentVariableIsSet("ORU_BENCH_CENSUS"))
        return;
    QStringList lines;
    QHash<QString, int> kinds;
    itemCensus(window->contentItem(), 0, lines, kinds);
    qInfo("census %s, the shown items:", when);
    for (const QString &line : std::as_const(lines))
        qInfo("  %s", qPrintable(line));
    QList<std::pair<int, QString>> byKind;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        byKind.append({it.value(), it.key()});
    std::sort(byKind.begin(), byKind.end(), std::greater<>());
    QStringList kindLines;
    for (const auto &[count, kind] : std::as_const(byKind))
        kindLines.append(QStringLiteral("%1 %2").arg(kind).arg(count));
    qInfo("census %s, the shown items by kind: %s", when, qPrintable(kindLines.join(QLatin1String(", "))));
    const std::function<int(const QQuickItem *)> everyItem = [&](const QQuickItem *item) {
        int n = 1;
        for (const QQuickItem *child : item->childItems())
            n += everyItem(child);
        return n;
    };
    qInfo("census %s, items shown or not: %d", when, everyItem(window->contentItem()));
    auto *probe = new SceneCensusProbe(window->contentItem());
    probe->setSize(QSizeF(1, 1));
    waitFor(100);
    probe->update();
    window->update();
    waitFor(100);
    qInfo("census %s, %s", when, qPrintable(probe->counted));
    delete probe;
    waitFor(50);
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
        AppServices::Parts parts = MainWindowBench::returningPersonParts(doubles);
        parts.answerPlatform = std::make_unique<TimedAnswerPlatform>(recorder);
        std::unique_ptr<AppServices> services = MainWindowBench::startServices(std::move(parts), state);
        if (!services)
            return;
        std::unique_ptr<AppShell> shell;
        if (history > 0) {
            // The long chat the window reopens, where the question goes.
            const auto chat = ChatBench::insertLongChat(services->container()->mainContext(), history);
            CurrentConversation::store(chat->id(), *doubles.defaults);
        }
        shell = std::make_unique<AppShell>(LaunchOptions{}, services.get());
        shell->start();
        QQuickWindow *window = shell->mainWindow();
        if (const int wide = qEnvironmentVariableIntValue("ORU_BENCH_WINDOW_WIDTH"); window && wide > 0)
            window->resize(wide, window->height());
        ChatViewModel *view = shell->chatHost() ? shell->chatHost()->chatView() : nullptr;
        if (!window || !view || !OruTest::spinUntil([&] { return view->session() && !view->opening()->isOpening(); })) {
            state.SkipWithError("the main window did not open its chat");
            return;
        }
        OruBench::FrameClock frames(*window, [&recorder](std::size_t index) { recorder.frameReleased(index); });
        frames.onBegan([&recorder](std::size_t index) {
            recorder.fontFrameBegan();
#ifdef ORU_BENCH_CALLGRIND
            if (RUNNING_ON_VALGRIND)
                recorder.frameBegan(index);
#else
            Q_UNUSED(index);
#endif
        });
        GMainContext *loop = g_main_context_default();
        g_realPoll = g_main_context_get_poll_func(loop);
        g_pollRecorder = &recorder;
        g_main_context_set_poll_func(loop, timedPoll);
        OruTest::spinFor(300);

        recorder.fontMatchesAtSend = g_fontMatches;
        if (g_nameFontMatches)
            qInfo("the question is sent");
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
        printCensus(window, "at the jump to the end");
        // With ORU_BENCH_HIDE, the parts named are taken out of the window (or,
        // marked ~, made clear but kept in its scene) before the measured
        // refreshes: what those parts cost every refresh, at most. Only to
        // measure with; such a run shows less than the person sees.
        const QStringList hidden = qEnvironmentVariable("ORU_BENCH_HIDE").split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &name : hidden) {
            const bool clear = name.startsWith(QLatin1Char('~'));
            const QString bare = clear ? name.mid(1) : name;
            std::function<void(QQuickItem *)> hide = [&](QQuickItem *item) {
                if (item->objectName() == bare || QString::fromLatin1(item->metaObject()->className()).startsWith(bare)) {
                    if (clear)
                        item->setOpacity(0);
                    else
                        item->setVisible(false);
                    qInfo("hid %s", qPrintable(itemLabel(item)));
                    return;
                }
                for (QQuickItem *child : item->childItems())
                    hide(child);
            };
            hide(window->contentItem());
        }
        if (!hidden.isEmpty())
            waitFor(50);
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
            listSamples.push_back({millisecondsSince(listStart), scroll->property("originY").toDouble(),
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
        // How far the list's end is below its bottom edge, as the frame the
        // interface thread just went on from was drawn.
        recorder.endBelow = [scroll] {
            if (!scroll)
                return 0.0;
            const double end = scroll->property("originY").toDouble() + scroll->property("contentHeight").toDouble()
                               + scroll->property("bottomMargin").toDouble() - scroll->height();
            return end - scroll->property("contentY").toDouble();
        };
        recorder.listAt = [scroll] { return scroll ? scroll->property("contentY").toDouble() : 0.0; };
        SceneChanges sceneChanges;
        const bool watchScene = qEnvironmentVariable("ORU_BENCH_VERBOSE") == QLatin1String("scene");
        if (watchScene)
            QObject::connect(window, &QQuickWindow::beforeSynchronizing, follower,
                             [&] { sceneChanges.frame(window->contentItem(), recorder.recording); }, Qt::DirectConnection);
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
        printCensus(window, "with the answer done");
        // A frame alone: the finished window drawn again with nothing changed.
        waitFor(500);
        recorder.floor = true;
        for (int i = 0; i < 60; ++i) {
            window->update();
            waitFor(20);
        }
        recorder.floor = false;
        const int readerScrollsSeen = follower->readerScrolls() - readerScrollsBefore;

        // The last frames' render-thread stamps come in, and the window is
        // drawn as they left it.
        waitUntil([&] { return frames.settled(); }, 2000);
        const QString shots = qEnvironmentVariable("ORU_BENCH_SNAPSHOT_DIR");
        if (!shots.isEmpty())
            window->grabWindow().save(QStringLiteral("%1/transcript-stream-step%2.png").arg(shots).arg(step));

        // A frame that only moves the list: it steps a line up from the
        // answer's end and back, so each frame draws again all the list
        // shows, the end of the answer as the last refreshes showed it, and
        // the same blocks stay made. Moves the list makes by itself leave
        // the follower pinned, and with nothing arriving it moves nothing.
        if (scroll) {
            const double atEnd = scroll->property("contentY").toDouble();
            constexpr double kLine = 28;
            recorder.movedFloor = true;
            for (int i = 0; i < 60; ++i) {
                scroll->setProperty("contentY", atEnd - (i % 2 ? 0.0 : kLine));
                waitFor(20);
            }
            recorder.movedFloor = false;
        }
        // And those of the moved frames.
        waitUntil([&] { return frames.settled(); }, 2000);

        recorder.report(state, frames);
        if (watchScene)
            sceneChanges.print();
#ifdef ORU_BENCH_CALLGRIND
        if (RUNNING_ON_VALGRIND)
            state.counters["frames_collected"] = recorder.framesCollected;
#endif
        state.counters["reader_scrolls_seen"] = readerScrollsSeen;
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
    g_interfaceThread = pthread_self();
    g_interfaceThreadKnown = true;
    g_nameFontMatches = qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE");
    // The application object the program makes on this desktop (offscreen:
    // a plain Qt Gui one, as the program runs without a tray).
    const std::unique_ptr<QGuiApplication> app = AppWidgets::makeApplicationForThisDesktop(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

