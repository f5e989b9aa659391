// Applying a streamed answer on the main thread: a 100 KB answer arrives as
// deltas that the chat session writes into its Message one by one (progress
// line cleared, text appended, cursor moved, observers told), saving the
// store every 20 deltas (handing the save to the store's writer thread),
// exactly as ChatSession::applyDelta does while a stream is read. The conversation already holds 200 or 1,000 messages (the
// second argument) in an on-disk store. Reports deltas per second and, for one applied delta (its save
// included), the longest stall in thread CPU time and in wall time plus the
// median, 99th percentile and 99.9th percentile of the CPU time, in
// milliseconds, and the longest CPU time of deltas that saved and of those
// that did not. CPU time is what the interface thread itself spends; wall time
// adds what a loaded machine takes away from it. The longest stall is also
// split into user and system CPU time (with the times the thread waited of
// its own accord, e.g. for the disk), to tell our own work from the kernel's
// file writing. The kernel splits a thread's CPU time into user and system
// by sampling at its clock tick (and rescales the running totals), so one
// short delta's split can read all-user or all-system; the mean split over
// all saving deltas is the dependable figure.
// The saves that started the write-ahead journal afresh (its header's salt
// changed) are counted apart, since such a save also syncs the journal file;
// the journal file's largest size shows whether it kept starting over.
// Targets: at least 20,000 deltas/s; no delta over 4 ms of CPU time.
// Nothing listens here but a counter: it is the floor of the chat-view case.
//
// BM_StreamIntoChatView: the same answer streamed while the person watches
// it. The chat view (ChatViewModel and its QML ChatView, in a 960 x 680
// offscreen window drawn by the software renderer) is open on the
// conversation with the answer's row shown, so every listener of the app is
// attached: the row model, the transcript, the streaming text's refresh and
// the frames. Deltas come one every kDeltaMs of simulated time (a fast
// model's pace); after each one the event loop runs once, with the answer
// views' timers (AnswerPlatform) on the simulated clock, so the refresh, the
// queued work and the follow-up of the delta happen as in the app. The waits
// that came due run from a timer's timeout inside that turn, as the app's
// timers run them: what they leave for the next turn of the event loop (the
// first slice of an incubation a refresh started) falls in the next pass. A
// frame is drawn when the window asked for one and a 60 Hz frame time has
// passed.
// Per delta: the interface thread's CPU and wall time of applying it plus the
// event-loop pass that follows (median, 99th percentile, longest, and how
// many took over 4 ms of CPU), the longest of deltas that saved, and apart
// from them the frames' CPU time (median and longest), which is the
// renderer's. `view` 0 runs the same loop with no view open: the floor.
// Each delta's CPU time is also told apart by what its pass held, as
// p50/p99/max: `refresh_*` the passes where the streaming text's timed
// refresh ran (the answer view's work), `preview_*` (below) those where the
// sidebar read the store and no refresh ran, `save_*` those where the delta
// saved and neither ran (the store's part on this thread), `plain_*` none. The answer view refreshes every 100 ms and the session saves
// every 20 deltas, so at one delta per 5 ms both fall in the same pass
// every time: `phase` 0 keeps them together (the worst case, as the
// benchmark always measured), `phase` 10 moves the saves ten deltas later,
// between two refreshes, so each is measured alone.
// With the view open, the history sidebar's model follows the store as the
// main window's host has it: a second after a save it reads the list and
// the newest message's preview again (on the simulated clock); the passes
// that held that reading and no refresh are `preview_*`. The sidebar's list
// is drawn at the chat's left, as in the main window.
// The transcript makes the rows beyond the visible ones with the app's own
// incubation controller; the stream starts once it has made them, as when a
// person sends a question from a chat that is open. `row_*` are the passes
// in which it made rows (`rows_made`). BM_StreamIntoFreshChatView opens the
// chat as the answer starts instead (a person opening the conversation whose
// answer streams): its first deltas meet the rows being made.
// A pass's CPU time is taken as at most its wall time: the thread's clock
// on this kind of virtual machine at times jumps within a short pass
// (`thread_clock_jumps` counts them).
// Target: no delta over 4 ms of CPU time.
#include "bench/BenchIterations.h"
#include "bench/BenchLatencies.h"
#include "bench/ChatBenchSupport.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/History/HistoryErrands.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/ChatWindow/ChatOpening.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/ChatWindow/Transcript/ChatTranscript.h"
#include "oru/Interface/ChatWindow/ChatWindowRegistration.h"
#include "oru/Interface/ChatWindow/History/HistorySidebarModel.h"
#include "oru/Interface/ChatWindow/History/HistorySidebarRegistration.h"
#include "oru/Interface/Kit/KitIncubation.h"
#include "oru/Interface/Kit/KitRegistration.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace {

constexpr qsizetype kAnswerUnits = 100 * 1024;

// User and system CPU time this thread has used, in milliseconds, and how
// often it gave up the processor to wait.
struct ThreadUsage
{
    double userMs = 0;
    double sysMs = 0;
    long waits = 0;
    long faults = 0;
};

ThreadUsage threadUsage()
{
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    auto ms = [](const timeval &tv) { return double(tv.tv_sec) * 1e3 + double(tv.tv_usec) / 1e3; };
    return {ms(ru.ru_utime), ms(ru.ru_stime), ru.ru_nvcsw, ru.ru_minflt + ru.ru_majflt};
}

// The salt in the write-ahead journal's header: it changes whenever a writer
// starts the journal over from its beginning.
QByteArray journalSalt(const QString &walPath)
{
    QFile f(walPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(24).mid(16);
}

// The value at fraction q of sorted samples.
double quantile(std::vector<double> &samples, double q)
{
    if (samples.empty())
        return 0;
    const auto at = std::min(samples.size() - 1, size_t(q * double(samples.size())));
    std::nth_element(samples.begin(), samples.begin() + qsizetype(at), samples.end());
    return samples[at];
}

void BM_ApplyStreamedDeltas(benchmark::State &state)
{
    const int deltaSize = int(state.range(0));
    const int historyMessages = int(state.range(1));
    QTemporaryDir dir;
    auto container = ModelContainer::open(dir.filePath(QStringLiteral("bench.store")),
                                          StoreContainer::makeSchema(StoreContainer::applicationModelTypes()));
    auto &context = container->mainContext();
    const QString walPath = dir.filePath(QStringLiteral("bench.store-wal"));
    auto conversation = ChatBench::insertLongChat(context, historyMessages);

    const QString answerText = ChatBench::filler(kAnswerUnits, 7);
    QList<OruAPI::StreamEvent::Delta> deltas;
    for (qsizetype at = 0, i = 0; at < answerText.size(); at += deltaSize, ++i)
        deltas.append(OruAPI::StreamEvent::Delta{i, answerText.mid(at, deltaSize)});

    double longestWallMs = 0;
    double longestCpuMs = 0;
    // Split by whether the delta saved, to tell the store's share from the session's.
    double longestSavingCpuMs = 0;
    double longestOtherCpuMs = 0;
    // The longest stall's split.
    ThreadUsage longestSplit;
    ThreadUsage savingTotal;
    qint64 saves = 0;
    double longestRestartCpuMs = 0;
    double longestRestartWallMs = 0;
    qint64 restarts = 0;
    qint64 journalPeakBytes = 0;
    std::vector<double> cpuSamples;
    std::vector<double> wallSamples;
    qint64 applied = 0;
    double appliedSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto answer = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Streaming);
        answer->setResearchStatus(QStringLiteral("Searching"));
        context.insert(answer);
        answer->setConversation(conversation);
        context.save();
        // A view observing the answer, as the transcript does.
        qint64 observed = 0;
        QObject::connect(answer.get(), &Message::contentChanged, [&observed] { ++observed; });
        state.ResumeTiming();

        int sinceSave = 0;
        QByteArray salt = journalSalt(walPath);
        double unmeasuredSeconds = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const auto &delta : deltas) {
            const ThreadUsage usageBefore = threadUsage();
            const double cpuBefore = threadCpuMilliseconds();
            const auto before = std::chrono::steady_clock::now();
            ChatSession::applyDelta(*answer, delta, sinceSave);
            const auto after = std::chrono::steady_clock::now();
            const double cpu = threadCpuMilliseconds() - cpuBefore;
            const ThreadUsage usageAfter = threadUsage();
            const ThreadUsage used{usageAfter.userMs - usageBefore.userMs, usageAfter.sysMs - usageBefore.sysMs,
                                   usageAfter.waits - usageBefore.waits, usageAfter.faults - usageBefore.faults};
            cpuSamples.push_back(cpu);
            if (cpu > longestCpuMs) {
                longestCpuMs = cpu;
                longestSplit = used;
            }
            if (sinceSave == 0) {
                savingTotal.userMs += used.userMs;
                savingTotal.sysMs += used.sysMs;
                savingTotal.waits += used.waits;
                ++saves;
                // Read outside the measured span, and left out of the rate.
                const auto readStart = std::chrono::steady_clock::now();
                journalPeakBytes = std::max(journalPeakBytes, QFileInfo(walPath).size());
                QByteArray now = journalSalt(walPath);
                if (now != salt) {
                    ++restarts;
                    longestRestartCpuMs = std::max(longestRestartCpuMs, cpu);
                    longestRestartWallMs = std::max(longestRestartWallMs,
                                                    millisecondsSince(before, after));
                    salt = std::move(now);
                }
                unmeasuredSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - readStart).count();
            }
            double &longestOfKind = sinceSave == 0 ? longestSavingCpuMs : longestOtherCpuMs;
            longestOfKind = std::max(longestOfKind, cpu);
            const double wall = millisecondsSince(before, after);
            wallSamples.push_back(wall);
            longestWallMs = std::max(longestWallMs, wall);
        }
        appliedSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - unmeasuredSeconds;
        applied += deltas.size();

        state.PauseTiming();
        benchmark::DoNotOptimize(observed);
        if (answer->content().size() != answerText.size())
            state.SkipWithError("the answer text is incomplete");
        context.remove(answer.get());
        context.save();
        state.ResumeTiming();
    }
    state.counters["deltas_per_s"] = appliedSeconds > 0 ? double(applied) / appliedSeconds : 0;
    state.counters["longest_cpu_ms"] = longestCpuMs;
    state.counters["longest_cpu_user_ms"] = longestSplit.userMs;
    state.counters["longest_cpu_sys_ms"] = longestSplit.sysMs;
    state.counters["longest_cpu_waits"] = double(longestSplit.waits);
    state.counters["saving_mean_user_ms"] = saves ? savingTotal.userMs / double(saves) : 0;
    state.counters["saving_mean_sys_ms"] = saves ? savingTotal.sysMs / double(saves) : 0;
    state.counters["saving_waits"] = double(savingTotal.waits);
    state.counters["journal_restarts"] = double(restarts);
    state.counters["journal_peak_mb"] = double(journalPeakBytes) / (1024.0 * 1024.0);
    state.counters["longest_restart_cpu_ms"] = longestRestartCpuMs;
    state.counters["longest_restart_wall_ms"] = longestRestartWallMs;
    state.counters["longest_wall_ms"] = longestWallMs;
    state.counters["p99_wall_ms"] = quantile(wallSamples, 0.99);
    state.counters["longest_saving_cpu_ms"] = longestSavingCpuMs;
    state.counters["longest_other_cpu_ms"] = longestOtherCpuMs;
    state.counters["p50_cpu_ms"] = quantile(cpuSamples, 0.5);
    state.counters["p99_cpu_ms"] = quantile(cpuSamples, 0.99);
    state.counters["p999_cpu_ms"] = quantile(cpuSamples, 0.999);
    state.counters["deltas_per_answer"] = double(deltas.size());
}

BENCHMARK(BM_ApplyStreamedDeltas)
    ->ArgNames({"delta", "history"})
    ->ArgsProduct({{4, 20, 80}, {200, 1000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(OruBench::iterations(5));

// ---------------------------------------------------------------- the chat view listening

// One delta every this many milliseconds of simulated time.
constexpr int kDeltaMs = 5;
constexpr double kFrameMs = 1000.0 / 60.0;
constexpr double kBudgetMs = 4.0;
// The history sidebar's width beside the chat.
constexpr int kSidebarWidth = 260;

// The answer views' waits, on a clock the benchmark moves: the streaming
// text's refresh comes as often per delta as it would at the stream's pace,
// however long the machine takes for each delta.
class SimulatedAnswerPlatform : public AnswerPlatform
{
public:
    void openUrl(const QUrl &) override {}
    void copyPlainText(const QString &) override {}
    void copyRichText(const QString &, const QString &) override {}
    void shareText(const QString &) override {}
    void after(int ms, QObject *context, std::function<void()> action) override
    {
        m_due.emplace(m_nowMs + std::max(0, ms), Wait{QPointer<QObject>(context), std::move(action)});
    }
    // Moves the clock and runs what came due, oldest first; returns how
    // many waits ran.
    int advanceTo(double nowMs)
    {
        m_nowMs = nowMs;
        int ran = 0;
        while (!m_due.empty() && m_due.begin()->first <= m_nowMs) {
            Wait wait = std::move(m_due.begin()->second);
            m_due.erase(m_due.begin());
            if (wait.context) {
                wait.action();
                ++ran;
            }
        }
        return ran;
    }
    double nowMs() const { return m_nowMs; }

private:
    struct Wait
    {
        QPointer<QObject> context;
        std::function<void()> action;
    };
    double m_nowMs = 0;
    std::multimap<double, Wait> m_due;
};

// Holds back the window's own frames: the benchmark draws them when the window
// asked for one and a frame time of the simulated clock has passed, as a
// 60 Hz screen would.
class FrameGate : public QObject
{
public:
    bool wanted = false;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::UpdateRequest)
            return false;
        wanted = true;
        return true;
    }
};

// Counts the rows the transcript's list makes: each is a new child of the
// list's content item (rows it lets go leave it).
class RowsMade : public QObject
{
public:
    explicit RowsMade(QQuickItem *content) : m_content(content)
    {
        if (!content)
            return;
        m_children = int(content->childItems().size());
        QObject::connect(content, &QQuickItem::childrenChanged, this, [this] {
            const int now = int(m_content->childItems().size());
            m_made += std::max(0, now - m_children);
            m_children = now;
        });
    }
    qint64 made() const { return m_made; }

private:
    QPointer<QQuickItem> m_content;
    int m_children = 0;
    qint64 m_made = 0;
};

struct OpenChatView
{
    // Rows are made ahead of the visible ones as the app makes them: a few
    // milliseconds at a time, between the thread's other work.
    KitIncubationController incubation;
    std::unique_ptr<ChatViewModel> view;
    std::unique_ptr<QObject> root;
    std::unique_ptr<QQuickItem> sidebar;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<RowsMade> rows;
    QQuickItem *list = nullptr;

    // The list makes rows ahead of the visible ones once the transcript was
    // first drawn, and has made them all.
    bool filled() const
    {
        return list && list->property("cacheBuffer").toInt() > 0 && incubation.incubatingObjectCount() == 0;
    }
};

// Opens the chat view and runs `passes` turns of the event loop, each
// drawing a frame.
std::unique_ptr<OpenChatView> openChatView(QQmlEngine &engine, const std::shared_ptr<Conversation> &conversation,
                                           ModelContext &context, HistorySidebarModel &sidebar, QString &error,
                                           int passes = 12)
{
    auto shown = std::make_unique<OpenChatView>();
    shown->view = std::make_unique<ChatViewModel>(conversation, context);
    shown->view->opening()->open();
    QQmlComponent component(&engine, chatWindowComponentUrl(QStringLiteral("ChatView")));
    shown->root.reset(component.createWithInitialProperties({{QStringLiteral("view"), QVariant::fromValue(shown->view.get())}}));
    auto *item = qobject_cast<QQuickItem *>(shown->root.get());
    if (!item) {
        error = component.errorString();
        return nullptr;
    }
    shown->window = std::make_unique<QQuickWindow>();
    engine.setIncubationController(&shown->incubation);
    // The history sidebar at the left, the chat beside it, as in the main window.
    QQmlComponent sidebarComponent(&engine, historySidebarComponentUrl(QStringLiteral("HistorySidebar")));
    shown->sidebar.reset(qobject_cast<QQuickItem *>(
        sidebarComponent.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&sidebar)}})));
    if (!shown->sidebar) {
        error = sidebarComponent.errorString();
        return nullptr;
    }
    shown->window->resize(kSidebarWidth + 960, 680);
    shown->sidebar->setParentItem(shown->window->contentItem());
    shown->sidebar->setSize(QSizeF(kSidebarWidth, 680));
    item->setParentItem(shown->window->contentItem());
    item->setX(kSidebarWidth);
    item->setSize(QSizeF(960, 680));
    shown->window->show();
    for (int i = 0; i < passes; ++i) {
        QCoreApplication::processEvents();
        shown->window->grabWindow();
    }
    shown->list = item->findChild<QQuickItem *>(QStringLiteral("transcriptScroll"));
    if (!shown->list) {
        error = QStringLiteral("the transcript's list was not found");
        return nullptr;
    }
    shown->rows = std::make_unique<RowsMade>(shown->list->property("contentItem").value<QQuickItem *>());
    return shown;
}

// Runs the event loop, drawing as asked, until `done` holds and nothing is
// being made. False if that took over 10 s.
bool waitUntilSettled(OpenChatView &shown, const std::function<bool()> &done)
{
    const auto start = std::chrono::steady_clock::now();
    while (!done() || shown.incubation.incubatingObjectCount() > 0) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10))
            return false;
        QThread::msleep(1);
        QCoreApplication::processEvents();
        shown.window->grabWindow();
    }
    return true;
}

// Until the transcript has made the rows it keeps ready beyond the visible
// ones: a chat that was open for a moment before its question was sent.
bool waitUntilFilled(OpenChatView &shown)
{
    return waitUntilSettled(shown, [&shown] { return shown.filled(); });
}

void closeChatView(std::unique_ptr<OpenChatView> &shown)
{
    if (!shown)
        return;
    shown->view->opening()->close();
    shown->rows.reset();
    if (auto *item = qobject_cast<QQuickItem *>(shown->root.get()))
        item->setParentItem(nullptr);
    shown->sidebar->setParentItem(nullptr);
    QQmlEngine *engine = qmlEngine(shown->root.get());
    shown->root.reset();
    shown->sidebar.reset();
    // The engine keeps a plain pointer to the controller, which goes with the view.
    if (engine)
        engine->setIncubationController(nullptr);
    shown.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// An answer as the service writes one: paragraphs of about 600 units. The
// transcript lays out only the paragraph that grows; one paragraph of
// 100 KB would be laid out whole at every refresh.
QString answerInParagraphs(qsizetype length)
{
    QString text = ChatBench::filler(length, 7);
    for (qsizetype at = 600; at + 2 < text.size(); at += 600) {
        text[at] = QLatin1Char('\n');
        text[at + 1] = QLatin1Char('\n');
    }
    return text;
}

// `openedAsItStarts`: the chat is opened as the answer starts (a person
// opening the conversation whose answer streams), so the transcript still
// makes the rows it keeps ready beyond the visible ones while the first
// deltas arrive. Otherwise it was open a moment before, as when the person
// sent the question from it.
void streamIntoChatView(benchmark::State &state, bool openedAsItStarts)
{
    const bool withView = state.range(0) != 0;
    const int historyMessages = int(state.range(1));
    const int savePhase = int(state.range(2));
    constexpr int deltaSize = 4;
    QTemporaryDir dir;
    auto container = ModelContainer::open(dir.filePath(QStringLiteral("bench.store")),
                                          StoreContainer::makeSchema(StoreContainer::applicationModelTypes()));
    auto &context = container->mainContext();
    const QString walPath = dir.filePath(QStringLiteral("bench.store-wal"));
    qint64 journalPeakBytes = 0;
    auto conversation = ChatBench::insertLongChat(context, historyMessages);

    const QString answerText = answerInParagraphs(kAnswerUnits);
    QList<OruAPI::StreamEvent::Delta> deltas;
    for (qsizetype at = 0, i = 0; at < answerText.size(); at += deltaSize, ++i)
        deltas.append(OruAPI::StreamEvent::Delta{i, answerText.mid(at, deltaSize)});

    QQmlEngine engine;
    registerKitEngine(engine);
    SimulatedAnswerPlatform platform;
    AnswerPlatform::install(&platform);

    std::vector<double> cpuSamples;
    std::vector<double> wallSamples;
    std::vector<double> frameCpuSamples;
    double longestSavingCpuMs = 0;
    double longestApplyCpuMs = 0;
    double longestPassCpuMs = 0;
    double longestFrameWallMs = 0;
    qint64 overBudget = 0;
    Latencies refreshPasses;
    Latencies savePasses;
    Latencies plainPasses;
    Latencies previewPasses;
    // Passes in which the transcript made rows (ahead of the visible ones).
    Latencies rowPasses;
    qint64 rowsMadeStreaming = 0;
    qint64 clockJumps = 0;
    // Wall time of the passes that read or wrote the store: a read waits for
    // the writes handed to the store's writer before it, and that wait
    // costs no CPU time of this thread.
    Latencies saveWalls;
    Latencies previewWalls;
    int previewReloads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The question and its answer, as sending leaves them: the answer
        // streaming with its service id, read by a running turn.
        auto question = Message::create(QStringLiteral("user"), QStringLiteral("Tell me everything."), MessageStatus::Done);
        auto answer = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Streaming);
        // As sending stores them: the answer sorts after its question.
        answer->setCreatedAt(question->createdAt().addMSecs(1));
        answer->setServerId(QStringLiteral("bench-answer"));
        answer->setResearchStatus(QStringLiteral("Searching"));
        auto task = std::make_shared<ChatTurnTask>();
        auto ask = [&] {
            context.insert(question);
            question->setConversation(conversation);
            context.insert(answer);
            answer->setConversation(conversation);
            context.save();
            ChatSession::answerTasks().insert(answer->id(), task);
        };
        // A chat opened as its answer starts already holds the question.
        if (openedAsItStarts || !withView)
            ask();

        // What ChatWindowHost does with its sidebar while the answer streams:
        // its model follows the store and its list is drawn beside the chat.
        std::unique_ptr<HistorySidebarModel> sidebar;
        QMetaObject::Connection sidebarFollow;
        bool previewDue = false;
        if (withView) {
            sidebar = std::make_unique<HistorySidebarModel>(&context);
            sidebar->setErrands(std::make_shared<HistoryErrands>());
            sidebar->followStore({Conversation::lensID()});
            sidebar->reload();
        }
        std::unique_ptr<OpenChatView> shown;
        FrameGate gate;
        if (withView) {
            QString error;
            // Opened as the answer starts: its first frame is drawn, and the
            // rest of the opening happens while the first deltas arrive.
            shown = openChatView(engine, conversation, context, *sidebar, error, openedAsItStarts ? 1 : 12);
            if (!shown) {
                state.SkipWithError(qPrintable(error));
                return;
            }
            if (!openedAsItStarts) {
                // Sent from the open chat: the question and the answer's rows
                // are made as they arrive, before the first delta.
                if (!waitUntilFilled(*shown)) {
                    state.SkipWithError("the transcript did not make its rows within 10 s");
                    return;
                }
                const qint64 madeBefore = shown->rows->made();
                ask();
                // As the session does with what it sends.
                shown->view->session()->saveChanges();
                if (!waitUntilSettled(*shown, [&] { return shown->rows->made() >= madeBefore + 2; })) {
                    state.SkipWithError("the sent question's rows did not show within 10 s");
                    return;
                }
            }
            shown->window->installEventFilter(&gate);
            gate.wanted = false;
        }
        if (withView) {
            HistorySidebarModel *model = sidebar.get();
            sidebarFollow = QObject::connect(
                container.get(), &ModelContainer::didSave, model,
                [&platform, &previewDue, &previewReloads, model](quintptr, const ModelChangeSet &changes) {
                    if (changes.isEmpty() || previewDue)
                        return;
                    previewDue = true;
                    platform.after(1000, model, [&previewDue, &previewReloads, model] {
                        previewDue = false;
                        ++previewReloads;
                        model->reload();
                    });
                },
                Qt::QueuedConnection);
        }
        const QString shots = qEnvironmentVariable("ORU_BENCH_SNAPSHOT_DIR");
        // ORU_BENCH_VERBOSE=1 writes out each delta over the budget (or
        // whose own applying took over a millisecond); ORU_BENCH_VERBOSE_MS
        // sets another threshold.
        const bool verbose = qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE");
        bool thresholdRead = false;
        const double verboseMs = qEnvironmentVariable("ORU_BENCH_VERBOSE_MS").toDouble(&thresholdRead);
        double lastFrameMs = platform.nowMs();
        // Runs the simulated waits of each pass (see below).
        QTimer simulatedTimer;
        simulatedTimer.setSingleShot(true);
        simulatedTimer.setInterval(0);
        simulatedTimer.setTimerType(Qt::PreciseTimer);
        bool waitsMissed = false;
        int sinceSave = savePhase;
        state.ResumeTiming();

        for (const auto &delta : deltas) {
            const double simulatedMs = platform.nowMs() + kDeltaMs;
            const int reloadsBefore = previewReloads;
            const qint64 rowsBefore = shown ? shown->rows->made() : 0;
            const int slicesBefore = shown ? shown->incubation.slicesRun() : 0;
            const int incubatingBefore = shown ? shown->incubation.incubatingObjectCount() : 0;
            const ThreadUsage usageBefore = verbose ? threadUsage() : ThreadUsage{};
            const double cpuBefore = threadCpuMilliseconds();
            const auto before = std::chrono::steady_clock::now();
            ChatSession::applyDelta(*answer, delta, sinceSave);
            const double applied = threadCpuMilliseconds();
            // The views' waits that came due run in this pass as the app's
            // timers run them: from a timer's timeout, inside the event
            // loop's turn, so what they start for the next turn (an
            // incubation's first slice) falls in the next pass as in the app.
            int waitsRun = 0;
            bool waitsRan = false;
            QMetaObject::Connection waits = QObject::connect(&simulatedTimer, &QTimer::timeout, &simulatedTimer, [&] {
                waitsRun = platform.advanceTo(simulatedMs);
                waitsRan = true;
            });
            simulatedTimer.start();
            QCoreApplication::processEvents();
            QObject::disconnect(waits);
            if (!waitsRan) {
                waitsMissed = true;
                break;
            }
            const double threadMs = threadCpuMilliseconds() - cpuBefore;
            const double wall = millisecondsSince(before);
            const ThreadUsage usageAfter = verbose ? threadUsage() : ThreadUsage{};
            // On this kind of virtual machine the thread's clock at times
            // jumps by a millisecond or more within a pass that took a tenth
            // of that: no thread runs longer than the time that passed.
            const double cpu = std::min(threadMs, wall);
            clockJumps += threadMs > wall + 0.1 ? 1 : 0;
            const bool previewed = previewReloads != reloadsBefore;
            // The other waits that came due are the answer view's refresh.
            const bool refreshed = waitsRun > (previewed ? 1 : 0);
            const qint64 rowsMade = shown ? shown->rows->made() - rowsBefore : 0;
            rowsMadeStreaming += rowsMade;
            // A pass is told by the largest work it held: the answer view's
            // refresh outweighs the preview read, which outweighs a save.
            if (!rowsMade && !refreshed) {
                if (previewed)
                    previewWalls.add(wall);
                else if (sinceSave == 0)
                    saveWalls.add(wall);
            }
            (rowsMade > 0     ? rowPasses
             : refreshed      ? refreshPasses
             : previewed      ? previewPasses
             : sinceSave == 0 ? savePasses
                              : plainPasses)
                .add(cpu);
            cpuSamples.push_back(cpu);
            wallSamples.push_back(wall);
            longestApplyCpuMs = std::max(longestApplyCpuMs, applied - cpuBefore);
            longestPassCpuMs = std::max(longestPassCpuMs, cpu - (applied - cpuBefore));
            if (sinceSave == 0) {
                longestSavingCpuMs = std::max(longestSavingCpuMs, cpu);
                journalPeakBytes = std::max(journalPeakBytes, QFileInfo(walPath).size());
            }
            overBudget += cpu > kBudgetMs ? 1 : 0;
            // With the monotonic clock's span, to find the stretch in a profiler's trace.
            if (verbose && (cpu > (thresholdRead ? verboseMs : kBudgetMs) || applied - cpuBefore > 1.0))
                qInfo("delta %lld: %.2f ms CPU (apply %.2f; user %.2f, system %.2f, %ld waits, %ld page faults, %d incubation slices, %d objects incubating before), %.2f ms wall%s%s, monotonic %.6f-%.6f s",
                      qint64(delta.index), cpu, applied - cpuBefore, usageAfter.userMs - usageBefore.userMs,
                      usageAfter.sysMs - usageBefore.sysMs, usageAfter.waits - usageBefore.waits,
                      usageAfter.faults - usageBefore.faults,
                      shown ? shown->incubation.slicesRun() - slicesBefore : 0, incubatingBefore, wall,
                      sinceSave == 0   ? ", saved"
                      : sinceSave == 1 ? ", first append after a save"
                                       : "",
                      rowsMade > 0 ? ", made a row" : refreshed ? (previewed ? ", refreshed, preview read" : ", refreshed") : previewed ? ", preview read" : "",
                      std::chrono::duration<double>(before.time_since_epoch()).count(),
                      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
            if (shown && gate.wanted && simulatedMs - lastFrameMs >= kFrameMs) {
                gate.wanted = false;
                lastFrameMs = simulatedMs;
                const double frameBefore = threadCpuMilliseconds();
                const auto frameStart = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(shown->window->grabWindow());
                frameCpuSamples.push_back(threadCpuMilliseconds() - frameBefore);
                longestFrameWallMs = std::max(longestFrameWallMs, millisecondsSince(frameStart));
            }
        }

        state.PauseTiming();
        if (shown && !shots.isEmpty())
            shown->window->grabWindow().save(shots + QStringLiteral("/chat-session-streaming.png"));
        if (waitsMissed)
            state.SkipWithError("the simulated waits did not run in their pass");
        else if (answer->content().size() != answerText.size())
            state.SkipWithError("the answer text is incomplete");
        ChatSession::answerTasks().remove(answer->id());
        QObject::disconnect(sidebarFollow);
        closeChatView(shown);
        sidebar.reset();
        context.remove(answer.get());
        context.remove(question.get());
        context.save();
        state.ResumeTiming();
    }
    AnswerPlatform::install(nullptr);

    std::vector<double> cpuSorted = cpuSamples;
    state.counters["deltas"] = double(cpuSamples.size());
    state.counters["p50_cpu_ms"] = quantile(cpuSamples, 0.5);
    state.counters["p99_cpu_ms"] = quantile(cpuSamples, 0.99);
    state.counters["longest_cpu_ms"] = cpuSorted.empty() ? 0 : *std::max_element(cpuSorted.begin(), cpuSorted.end());
    state.counters["over_4ms"] = double(overBudget);
    state.counters["longest_saving_cpu_ms"] = longestSavingCpuMs;
    state.counters["longest_apply_cpu_ms"] = longestApplyCpuMs;
    state.counters["longest_pass_cpu_ms"] = longestPassCpuMs;
    std::vector<double> wallSorted = wallSamples;
    state.counters["p50_wall_ms"] = quantile(wallSamples, 0.5);
    state.counters["p99_wall_ms"] = quantile(wallSamples, 0.99);
    state.counters["longest_wall_ms"] = wallSorted.empty() ? 0 : *std::max_element(wallSorted.begin(), wallSorted.end());
    state.counters["frames"] = double(frameCpuSamples.size());
    std::vector<double> framesSorted = frameCpuSamples;
    state.counters["frame_p50_cpu_ms"] = quantile(frameCpuSamples, 0.5);
    state.counters["frame_longest_cpu_ms"] =
        framesSorted.empty() ? 0 : *std::max_element(framesSorted.begin(), framesSorted.end());
    state.counters["frame_longest_wall_ms"] = longestFrameWallMs;
    state.counters["journal_peak_mb"] = double(journalPeakBytes) / (1024.0 * 1024.0);
    refreshPasses.report(state, {50, 99}, "refresh_");
    savePasses.report(state, {50, 99}, "save_");
    plainPasses.report(state, {50, 99}, "plain_");
    previewPasses.report(state, {50, 99}, "preview_");
    rowPasses.report(state, {50, 99}, "row_");
    state.counters["rows_made"] = double(rowsMadeStreaming);
    state.counters["thread_clock_jumps"] = double(clockJumps);
    saveWalls.report(state, {50, 99}, "save_wall_");
    previewWalls.report(state, {50, 99}, "preview_wall_");
}

void BM_StreamIntoChatView(benchmark::State &state)
{
    streamIntoChatView(state, false);
}

void BM_StreamIntoFreshChatView(benchmark::State &state)
{
    streamIntoChatView(state, true);
}

BENCHMARK(BM_StreamIntoChatView)
    ->ArgNames({"view", "history", "phase"})
    ->ArgsProduct({{0, 1}, {200, 1000}, {0, 10}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(OruBench::iterations(1));

BENCHMARK(BM_StreamIntoFreshChatView)
    ->ArgNames({"view", "history", "phase"})
    ->ArgsProduct({{1}, {200, 1000}, {0, 10}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(OruBench::iterations(1));

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A frame the window asks for is asked at once, so the benchmark sees the
    // request in the event-loop pass of the change that made it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    ChatBench::PrivateSettings settings;
    registerChatWindowTypes();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
