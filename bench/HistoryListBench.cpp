// The history sidebar as the person waits for it, over a store on disk of
// 2,000 and 10,000 conversations (the second argument of each case) made with
// the chat's own API: six messages each (questions of 200 and answers of 600
// UTF-16 units, every tenth answer with a hidden memory block), every 500th
// pinned, activity half an hour apart so every recency section is filled,
// and 300 errand records, half of them riding with a conversation.
//
// The real sidebar model and the rows model do what they do in the running
// app: the main window's host makes the sidebar and points it at the store
// (start), follows the store's saves (a message saved, a conversation
// renamed) and hands each typed letter of the search on. The sidebar's own
// QML (HistorySidebar, with its rows, chips and dialogs) draws it in an
// offscreen window 320 wide and 800 high, as the main window does; an event
// is shown once its result is on the list and a frame showing it was drawn.
// The list is scrolled a few screens down before each store change, as a
// person looking through the history has it; scroll_kept counts the events
// after which it was still scrolled there.
//
// - Start: from making the sidebar to the first rows shown. Its QML is
//   compiled before (the main window's own loading compiles it in the app),
//   into an engine that has made what the main window shows in its first
//   frame; the run's first Start pays what the app pays on the first
//   history view after that frame: the sidebar's and its rows' first
//   making, their fonts' first glyphs.
// - NewMessage: a message saved in an older conversation, until that
//   conversation leads the Today section.
// - Rename: a conversation renamed and saved, until its row shows the title.
// - TypedLetter: "lighthouse" typed a letter at a time, each letter until its
//   result (the message search's included) is shown.
// - MissSearch: a whole word no message shows ("zanzibar": it lives only in
//   the answers' hidden memory blocks) typed at once, until the sidebar has
//   its answer (the message search's included) and shows no row.
// - HitSearch: "lighthouse keeper" typed at once, until the sidebar shows the
//   conversations whose messages hold it.
// - ScrollPage: the list scrolled to the end of the rows it holds, until
//   the next page of rows (handed over as it nears its end) is on it.
// - BareFetch: the floor, in the same run: the conversations' ids and dates
//   read from the store on the interface thread.
// - StreamedSave: what the message index costs a save. A 100 KB answer
//   arrives in deltas of 40 characters into a conversation of 1,000 messages
//   and is saved every 20 deltas (its text and cursor), as the chat session
//   does, into a store without the index (0: the floor), with it (1: its
//   triggers mark the answer for indexing), and with it while a search runs
//   after every save (2: the search's thread indexes the answer each time,
//   taking the store's lock while the next save may want it). save_*_ms per
//   save; budget p99 under 5 ms.
//
// The stores are made with the message index filled (index_build_ms: the
// one-time making of it for a store from before the index), as a store is
// once the app has run with it.
//
// Per event: ui_*_ms is the longest single stretch the interface thread was
// busy (thread CPU time of the call itself or of one event it dispatched
// while the event was under way), as median, p99 and max over the events;
// ui_wall_max_ms is that stretch in wall time; shown_*_ms is the wall time
// from the event until its result is on the list. A store change's own save
// is the chat's work, the same whatever the list does: it is timed apart
// (save_p50_ms). The label names what the run's longest stretch was.
// Budgets: a stretch of the interface thread at most 16 ms for the list and
// its sections (start, store changes) and 4 ms for a typed letter.
//
// ORU_BENCH_REPAINTS=1: what the events' frames repaint, from the picture
// renderer's own log (writing it costs the frames time: the ui_* figures of
// such a run are not the measure): repaint_px_* the pixels an event's frames
// repainted in all (median, max), repaint_rects_max the most rectangles one
// frame's region held, repaint_frames_p50 the frames an event repainted.
#include "bench/BenchLatencies.h"
#include "bench/BenchIterations.h"
#include "bench/ChatBenchSupport.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/History/HistoryErrands.h"
#include "oru/History/HistoryItem.h"
#include "oru/History/HistoryMessageIndex.h"
#include "oru/History/HistoryMessageSearch.h"
#include "oru/Interface/ChatWindow/History/HistorySidebarModel.h"
#include "oru/Interface/ChatWindow/History/HistorySidebarRegistration.h"
#include "oru/Interface/Kit/KitIncubation.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Memory/Store/MemoryStoreBlocks.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QThread>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include <time.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ORU_BENCH_CALLGRIND 1
#endif

namespace {

constexpr int kMessagesEach = 6;
constexpr int kErrands = 300;
// How far down the person has scrolled the list before a store change.
constexpr qreal kScrolledTo = 2400;

// What the frames of the event under way repainted (ORU_BENCH_REPAINTS=1).
struct Repaints
{
    double pixels = 0;
    int rectanglesMost = 0;
    int frames = 0;
};
Repaints &repaints()
{
    static Repaints made;
    return made;
}

// Reads the picture renderer's line for each frame it repaints: "render
// QRegion(null) ...", "render QRegion(x,y wxh) ..." or "render
// QRegion(size=n, bounds=(...) - [(x,y wxh), ...]) ...".
QtMessageHandler &otherMessages()
{
    static QtMessageHandler previous = nullptr;
    return previous;
}
void readRepaint(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!context.category || qstrcmp(context.category, "qt.scenegraph.softwarecontext.renderer") != 0) {
        if (otherMessages())
            otherMessages()(type, context, message);
        return;
    }
    if (!message.startsWith(QStringLiteral("render QRegion(")) || message.startsWith(QStringLiteral("render QRegion(null)")))
        return;
    static const QRegularExpression rect(QStringLiteral("\\((\\d+),(\\d+) (\\d+)x(\\d+)\\)"));
    static const QRegularExpression many(QStringLiteral("^render QRegion\\(size=(\\d+),"));
    Repaints &now = repaints();
    const auto counted = many.match(message);
    int rectangles = 1;
    qsizetype from = 0;
    if (counted.hasMatch()) {
        rectangles = counted.captured(1).toInt();
        // The rectangles follow the bounds.
        from = message.indexOf(QStringLiteral(" - ["));
    }
    double pixels = 0;
    for (auto found = rect.globalMatch(message, from); found.hasNext();) {
        const auto one = found.next();
        pixels += one.captured(3).toDouble() * one.captured(4).toDouble();
        if (!counted.hasMatch())
            break;
    }
    now.pixels += pixels;
    now.rectanglesMost = std::max(now.rectanglesMost, rectangles);
    ++now.frames;
}

// The application object: every event the interface thread dispatches at
// the outermost level is one stretch of it being busy, timed here.
class TimedApplication : public QGuiApplication
{
public:
    using QGuiApplication::QGuiApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0 || QThread::currentThread() != thread())
            return QGuiApplication::notify(receiver, event);
        ++m_depth;
        const double cpu = threadCpuMilliseconds();
        m_stretchStart = cpu;
        const auto wall = std::chrono::steady_clock::now();
        const int type = event->type();
        const char *kind = receiver->metaObject()->className();
        const bool done = QGuiApplication::notify(receiver, event);
        record(threadCpuMilliseconds() - cpu, millisecondsSince(wall), kind, type);
        --m_depth;
        return done;
    }

    // A stretch the bench ran itself (the person's action).
    template<class Call>
    void timeCall(Call &&call)
    {
        ++m_depth;
        const double cpu = threadCpuMilliseconds();
        const auto wall = std::chrono::steady_clock::now();
        call();
        record(threadCpuMilliseconds() - cpu, millisecondsSince(wall), "the action", 0);
        --m_depth;
    }

    void startEvent()
    {
        // What was written before belongs to no timed event (a sidebar made
        // and settling before the first, or the untimed step between two).
        if (qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE"))
            std::fprintf(stderr, "-- event starts\n");
        m_longestCpu = 0;
        m_longestWall = 0;
        repaints() = {};
#ifdef ORU_BENCH_CALLGRIND
        // Under callgrind started with --collect-atstart=no, only the timed
        // events are counted, each written to a file of its own as it ends,
        // so the worst event's instructions can be read apart from the rest.
        CALLGRIND_TOGGLE_COLLECT;
#endif
    }
    void endEvent()
    {
#ifdef ORU_BENCH_CALLGRIND
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT("timed event");
#endif
    }
    double longestCpu() const { return m_longestCpu; }
    double longestWall() const { return m_longestWall; }
    // What the longest stretch of the run was: the receiver's class and the event type.
    std::string longestOfRun() const { return m_longestOfRun; }
    void startRun()
    {
        m_longestOfRunCpu = 0;
        m_longestOfRun.clear();
    }

    // The marks of the frame under way, in thread time.
    struct FrameMarks
    {
        bool started = false;
        double start = 0;
        double synced = 0;
        double rendering = 0;
        double rendered = 0;
    };
    void markFrame(double FrameMarks::*mark)
    {
        if (!m_frame.started) {
            m_frame.started = true;
            m_frame.start = m_stretchStart;
        }
        m_frame.*mark = threadCpuMilliseconds();
    }

private:
    FrameMarks m_frame;
    double m_stretchStart = 0;
    void record(double cpu, double wall, const char *kind, int type)
    {
        // ORU_BENCH_VERBOSE=1: each frame and each other stretch over 2 ms
        // is written out, a frame's split into polish, sync and render with
        // it (a frame however short: which rows a frame took in shows by
        // where it falls among the rows handed over and taken away).
        const bool frame = m_frame.started && m_frame.rendered > 0;
        if ((cpu > 2.0 || frame) && qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE")) {
            std::fprintf(stderr, "stretch %.2f ms cpu (%.2f wall) %s event %d", cpu, wall, kind, type);
            if (frame)
                std::fprintf(stderr, ": polish %.2f sync %.2f render %.2f", m_frame.synced - m_frame.start,
                             m_frame.rendering - m_frame.synced, m_frame.rendered - m_frame.rendering);
            std::fprintf(stderr, "\n");
        }
        m_frame = {};
        if (cpu > m_longestCpu) {
            m_longestCpu = cpu;
            m_longestWall = wall;
        }
        if (cpu > m_longestOfRunCpu) {
            m_longestOfRunCpu = cpu;
            m_longestOfRun = std::string("longest: ") + kind + (type ? " event " + std::to_string(type) : std::string());
        }
    }
    double m_longestOfRunCpu = 0;
    std::string m_longestOfRun;
    int m_depth = 0;
    double m_longestCpu = 0;
    double m_longestWall = 0;
};

TimedApplication &app()
{
    return *static_cast<TimedApplication *>(QCoreApplication::instance());
}

const QDateTime &benchNow()
{
    static const QDateTime now = QDateTime::currentDateTimeUtc();
    return now;
}

class BenchErrands : public HistoryErrands
{
public:
    QList<OruTask> list;
    QList<OruTask> tasks() const override { return list; }
};

// One store on disk per size, made once per run.
struct Library
{
    QTemporaryDir dir;
    std::shared_ptr<ModelContainer> container;
    QList<QUuid> ids; // newest first
    QList<OruTask> errands;
    double indexBuildMs = 0;
};

Library &library(int conversations)
{
    static std::map<int, std::unique_ptr<Library>> made;
    auto &slot = made[conversations];
    if (slot)
        return *slot;
    ChatMemoryStore::install(std::make_shared<MemoryStoreBlocks>());
    slot = std::make_unique<Library>();
    Library &lib = *slot;
    lib.container = ModelContainer::open(lib.dir.filePath(QStringLiteral("history.store")),
                                         StoreContainer::makeSchema(StoreContainer::applicationModelTypes()));
    ModelContext &context = lib.container->mainContext();
    const QDateTime now = benchNow();
    // Saved a batch at a time: one transaction per batch keeps the making short.
    constexpr int kBatch = 500;
    for (int start = 0; start < conversations; start += kBatch) {
        QList<std::shared_ptr<PersistentModel>> keep;
        for (int c = start; c < std::min(conversations, start + kBatch); ++c) {
            const QDateTime last = now.addSecs(-qint64(c) * 1800 - 60);
            const QString title = c % 250 == 0 ? QStringLiteral("Lighthouse trip %1").arg(c)
                                               : QStringLiteral("Conversation %1").arg(c);
            auto conversation = Conversation::create(title, QUuid::createUuid(), [last] { return last; });
            context.insert(conversation);
            if (c % 500 == 3)
                conversation->setSaved(true);
            for (int m = 0; m < kMessagesEach; ++m) {
                const bool answer = m % 2 == 1;
                QString text = ChatBench::filler(answer ? 600 : 200, c * kMessagesEach + m);
                if (answer && c % 10 == 1)
                    text += QStringLiteral("\n<<<ORUMEMORY Hidden note>>>\nzanzibar itinerary\n<<<RUDUZEREDIZO>>>");
                if (answer && c % 100 == 7 && m == kMessagesEach - 1)
                    text += QStringLiteral(" The lighthouse keeper waved.");
                const QDateTime at = last.addSecs(m - kMessagesEach);
                auto message = Message::create(answer ? QStringLiteral("assistant") : QStringLiteral("user"), text,
                                               MessageStatus::Done, [at] { return at; });
                context.insert(message);
                message->setConversation(conversation);
                keep.append(message);
            }
            keep.append(conversation);
            lib.ids.append(conversation->id());
        }
        context.save();
    }
    // The message index, filled as the search's thread fills it.
    {
        QElapsedTimer clock;
        clock.start();
        auto index = HistoryMessageIndex::open(lib.container->path());
        while (index->catchUp(QLocale(), 5000, 1000) > 0) {
        }
        lib.indexBuildMs = double(clock.nsecsElapsed()) / 1e6;
    }
    for (int e = 0; e < kErrands; ++e) {
        OruTask task;
        task.id = QUuid::createUuid();
        task.title = QStringLiteral("Errand %1").arg(e);
        task.ask = QStringLiteral("Book a table for %1").arg(e);
        task.status = e % 7 == 0 ? TaskStatus::running : TaskStatus::done;
        task.createdAt = now.addSecs(-qint64(e) * 3600 - 30);
        task.updatedAt = task.createdAt;
        if (e % 2 == 0)
            task.conversationId = lib.ids.at(e * 3 % conversations);
        TaskStep tool;
        tool.kind = TaskStep::Kind::tool;
        tool.toolName = e % 3 == 0 ? QStringLiteral("calendar_create") : QStringLiteral("web_search");
        task.steps = {tool};
        lib.errands.append(task);
    }
    return lib;
}

// Runs the event loop until `done` holds (at most 60 s).
template<class Done>
bool spinUntil(Done &&done)
{
    QDeadlineTimer deadline(60000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The sidebar's QML: one engine and one component for the run, as the main
// window has, with the app's incubation (rows made ahead of the visible ones
// are made a few milliseconds at a time). The main window's QML names the
// sidebar's, so the app reads and compiles it with its own before its first
// frame, long before the sidebar is made: main() loads it before any event
// is timed, and Start times what the app does after that first frame.
QQmlComponent &sidebarComponent()
{
    static QQmlEngine *engine = [] {
        auto *made = new QQmlEngine;
        registerKitEngine(*made);
        static KitIncubationController incubation;
        installKitIncubation(*made, incubation);
        // What the main window shows in its first frame, before it makes
        // the sidebar: Qt Quick, its controls and layouts, the kit and its
        // body font drawn (the sidebar's own types and fonts stay cold).
        QQmlComponent warm(made);
        warm.setData("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Layouts\nimport Oru.Interface.Kit\n"
                     "Item { width: 320; height: 200; ColumnLayout {\n"
                     "  TabBar { TabButton { text: 'History' } TabButton { text: 'Memory' } }\n"
                     "  ToolButton { text: 'New' } TextField { placeholderText: 'Search' }\n"
                     "  Label { text: 'O.ru'; color: KitPalette.kitLabel; font: KitType.body } } }\n",
                     QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/HistoryListWarm.qml")));
        std::unique_ptr<QObject> shown(warm.create());
        if (!shown)
            qFatal("the main window's types did not load: %s", qPrintable(warm.errorString()));
        return made;
    }();
    static QQmlComponent &component =
        *new QQmlComponent(engine, historySidebarComponentUrl(QStringLiteral("HistorySidebar")));
    if (!component.isReady())
        qFatal("the history sidebar did not load: %s", qPrintable(component.errorString()));
    return component;
}

// The window the sidebars are shown in, 320 wide and 800 high: the main
// window is up and drawn before it makes its sidebar, so it is made, shown
// and drawn once before any event is timed.
QQuickWindow &mainWindow()
{
    static QQuickWindow *window = [] {
        auto *made = new QQuickWindow;
        made->resize(320, 800);
        if (qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE")) {
            QObject::connect(made, &QQuickWindow::beforeSynchronizing, made,
                             [] { app().markFrame(&TimedApplication::FrameMarks::synced); }, Qt::DirectConnection);
            QObject::connect(made, &QQuickWindow::beforeRendering, made,
                             [] { app().markFrame(&TimedApplication::FrameMarks::rendering); }, Qt::DirectConnection);
            QObject::connect(made, &QQuickWindow::afterRendering, made,
                             [] { app().markFrame(&TimedApplication::FrameMarks::rendered); }, Qt::DirectConnection);
        }
#ifdef ORU_BENCH_CALLGRIND
        // ORU_BENCH_CALLGRIND_FRAMES=1: each frame of a timed event is
        // written to a file of its own too.
        if (qEnvironmentVariableIntValue("ORU_BENCH_CALLGRIND_FRAMES") == 1)
            QObject::connect(made, &QQuickWindow::frameSwapped, made, [] { CALLGRIND_DUMP_STATS_AT("frame"); },
                             Qt::DirectConnection);
#endif
        int frames = 0;
        const auto drawn = QObject::connect(made, &QQuickWindow::frameSwapped, made, [&frames] { ++frames; });
        made->show();
        QDeadlineTimer deadline(10000);
        while (frames == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QObject::disconnect(drawn);
        return made;
    }();
    return *window;
}

// What the main window's host does with its sidebar (ChatWindowHost): it
// makes it with the main context, gives it the errands and the search text,
// points it at the store and has it read the store again after each save.
class Host : public QObject
{
public:
    explicit Host(Library &lib)
        : m_context(lib.container->mainContext())
    {
        errands->list = lib.errands;
        sidebar = std::make_unique<HistorySidebarModel>(&m_context);
        sidebar->setErrands(errands);
        sidebar->setQuery(QString());
        // ORU_BENCH_WHOLE_ROWS=1: every new list replaces the rows at once,
        // as the sidebar did before it changed them row by row (the same
        // run's comparison).
        if (qEnvironmentVariableIntValue("ORU_BENCH_WHOLE_ROWS") == 1)
            sidebar->rows()->setMostRuns(-1);
        QObject::connect(lib.container.get(), &ModelContainer::didSave, this,
                         [this](quintptr, const ModelChangeSet &) { refreshSoon(); }, Qt::QueuedConnection);
        // The picture lens keeps its own conversation out of the history.
        sidebar->followStore({Conversation::lensID()});
        // ORU_BENCH_VERBOSE=1: the rows handed to the view are written out
        // too, so a long frame can be told from the rows it had to make.
        if (qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE")) {
            QObject::connect(sidebar->rows(), &QAbstractItemModel::rowsInserted, this,
                             [this](const QModelIndex &, int first, int last) {
                                 std::fprintf(stderr,
                                              "rows %d-%d handed over (a row timed at %.2f ms, a frame's layout "
                                              "at %.2f ms on top, its drawing at %.2f ms a row)\n",
                                              first, last, double(sidebar->rows()->rowNanoseconds()) / 1e6,
                                              double(sidebar->rows()->frameNanoseconds()) / 1e6,
                                              double(sidebar->rows()->drawNanoseconds()) / 1e6);
                             });
            QObject::connect(sidebar->rows(), &QAbstractItemModel::rowsRemoved, this,
                             [](const QModelIndex &, int first, int last) {
                                 std::fprintf(stderr, "rows %d-%d taken away\n", first, last);
                             });
        }
        refresh();
        show();
    }
    ~Host() override
    {
        m_view.reset();
    }

    std::unique_ptr<HistorySidebarModel> sidebar;
    std::shared_ptr<BenchErrands> errands = std::make_shared<BenchErrands>();

    // The person clicks into the search field before typing: as the main
    // window's field does when it takes the focus, the message search's
    // thread opens the store's index then, before the first letter.
    void prepareSearch() { sidebar->prepareSearch(); }

    // Nothing is under way: no list being built, no message search running,
    // no new list still being handed to the view a slice at a time.
    bool settled() const
    {
        return !sidebar->searching() && !sidebar->building() && !m_refreshQueued && !sidebar->rows()->growing();
    }

    // Draws one more frame (the result of what settled is on screen).
    bool drawFrame()
    {
        const int seen = m_frames;
        // update(), not requestUpdate(): the software render loop draws on a
        // request only when something changed, and the result may have been
        // drawn already.
        m_window->update();
        return spinUntil([&] { return m_frames > seen; });
    }

    QQuickItem *list() const { return m_list; }
    // Scrolls the list to the person's place, drawn.
    void scrollDown()
    {
        m_list->setProperty("contentY", kScrolledTo);
        drawFrame();
    }
    bool stillScrolled() const { return m_list->property("contentY").toReal() >= kScrolledTo - 1; }

private:
    void refreshSoon()
    {
        if (m_refreshQueued)
            return;
        m_refreshQueued = true;
        QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
    }

    void refresh()
    {
        m_refreshQueued = false;
        sidebar->reload();
    }

    // The sidebar's QML in the window, as the main window holds it.
    void show()
    {
        QQmlComponent &component = sidebarComponent();
        m_window = &mainWindow();
        QObject::connect(m_window, &QQuickWindow::frameSwapped, this, [this] { ++m_frames; });
        m_view.reset(qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(sidebar.get())}})));
        if (!m_view)
            qFatal("the history sidebar did not load: %s", qPrintable(component.errorString()));
        m_view->setParentItem(m_window->contentItem());
        m_view->setSize(m_window->size());
        m_window->show();
        for (QQuickItem *item : m_view->findChildren<QQuickItem *>())
            if (QByteArray(item->metaObject()->className()).startsWith("QQuickListView"))
                m_list = item;
        if (!m_list)
            qFatal("the history sidebar has no list");
        // ORU_BENCH_WHOLE_PAGES=1: a new list's first page is handed to the
        // view at once, as before it came in slices (the same run's comparison).
        if (qEnvironmentVariableIntValue("ORU_BENCH_WHOLE_PAGES") == 1)
            sidebar->rows()->setSliceRows(0);
        // ORU_BENCH_SLICE_BUDGET_MS=x: the time a slice's rows may take
        // (0: whole slices however long their rows take).
        if (qEnvironmentVariableIsSet("ORU_BENCH_SLICE_BUDGET_MS"))
            sidebar->rows()->setSliceBudgetMs(qEnvironmentVariable("ORU_BENCH_SLICE_BUDGET_MS").toDouble());
    }

    ModelContext &m_context;
    bool m_refreshQueued = false;
    QQuickWindow *m_window = nullptr;
    std::unique_ptr<QQuickItem> m_view;
    QQuickItem *m_list = nullptr;
    int m_frames = 0;
};

struct EventTimes
{
    std::vector<double> uiCpu;
    std::vector<double> uiWall;
    std::vector<double> shown;
    // The saves of store changes (not the list's work).
    std::vector<double> saves;
    // What each event's frames repainted (ORU_BENCH_REPAINTS=1).
    std::vector<double> repaintPixels;
    std::vector<double> repaintFrames;
    int repaintRectanglesMost = 0;

    EventTimes() { app().startRun(); }

    void add(double cpu, double wall, double shownMs)
    {
        app().endEvent();
        if (qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE"))
            std::fprintf(stderr, "-- event %zu done: longest %.2f ms, shown %.1f ms\n", uiCpu.size(), cpu, shownMs);
        uiCpu.push_back(cpu);
        uiWall.push_back(wall);
        shown.push_back(shownMs);
        repaintPixels.push_back(repaints().pixels);
        repaintFrames.push_back(repaints().frames);
        repaintRectanglesMost = std::max(repaintRectanglesMost, repaints().rectanglesMost);
    }

    static double at(std::vector<double> samples, double q)
    {
        if (samples.empty())
            return 0;
        std::sort(samples.begin(), samples.end());
        return samples[std::min(samples.size() - 1, size_t(q * double(samples.size() - 1) + 0.5))];
    }

    void report(benchmark::State &state) const
    {
        state.SetLabel(app().longestOfRun());
        state.counters["events"] = double(uiCpu.size());
        state.counters["ui_p50_ms"] = at(uiCpu, 0.5);
        state.counters["ui_p99_ms"] = at(uiCpu, 0.99);
        state.counters["ui_max_ms"] = at(uiCpu, 1.0);
        state.counters["ui_wall_max_ms"] = at(uiWall, 1.0);
        state.counters["shown_p50_ms"] = at(shown, 0.5);
        state.counters["shown_p99_ms"] = at(shown, 0.99);
        state.counters["shown_max_ms"] = at(shown, 1.0);
        if (!saves.empty())
            state.counters["save_p50_ms"] = at(saves, 0.5);
        if (qEnvironmentVariableIsSet("ORU_BENCH_REPAINTS")) {
            state.counters["repaint_px_p50"] = at(repaintPixels, 0.5);
            state.counters["repaint_px_max"] = at(repaintPixels, 1.0);
            state.counters["repaint_frames_p50"] = at(repaintFrames, 0.5);
            state.counters["repaint_rects_max"] = repaintRectanglesMost;
        }
    }
};

// Times one event: `act` is what the person does, `shown` says when its
// result is on the list, `drawn` draws the frame that shows it. A store
// change's save is the chat's own work, not the list's: it is timed apart
// (save_p50_ms) and left out of ui_*.
template<class Act, class Save, class Shown, class Drawn>
void timeEvent(benchmark::State &state, EventTimes &times, Act &&act, Save &&save, Shown &&shown, Drawn &&drawn)
{
    app().startEvent();
    const auto start = std::chrono::steady_clock::now();
    app().timeCall(act);
    const double cpu = threadCpuMilliseconds();
    if (save())
        times.saves.push_back(threadCpuMilliseconds() - cpu);
    if (!spinUntil(shown)) {
        app().endEvent();
        state.SkipWithError("the result never showed");
        return;
    }
    if (!drawn()) {
        app().endEvent();
        state.SkipWithError("no frame was drawn after the result showed");
        return;
    }
    times.add(app().longestCpu(), app().longestWall(), millisecondsSince(start));
}

// The frame of the host's window that shows the result.
auto drawnBy(Host &host)
{
    return [&host] { return host.drawFrame(); };
}

bool nothingDrawn()
{
    return true;
}

bool noSave()
{
    return false;
}

// The whole list as the sidebar holds it, the rows not yet handed to the
// view (they come a page at a time as it scrolls) included.
qsizetype listed(const HistoryRowsModel &rows)
{
    return rows.listRows().size();
}

// The first item of the Today section.
QString firstOfToday(const HistoryRowsModel &rows)
{
    for (const HistoryListRow &row : rows.listRows())
        if (row.entry && row.section == ListSection::today)
            return row.entry->id.toString(QUuid::WithoutBraces);
    return {};
}

QString titleOf(const HistoryRowsModel &rows, const QString &id)
{
    const QUuid wanted = QUuid::fromString(id);
    for (const HistoryListRow &row : rows.listRows())
        if (row.entry && row.entry->id == wanted)
            return row.entry->displayTitle();
    return {};
}

QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

void BM_Start(benchmark::State &state)
{
    Library &lib = library(int(state.range(0)));
    EventTimes times;
    for (auto _ : state) {
        std::unique_ptr<Host> host;
        timeEvent(
            state, times, [&] { host = std::make_unique<Host>(lib); }, noSave,
            [&] { return host->settled() && listed(*host->sidebar->rows()) > int(state.range(0)); },
            [&] { return host->drawFrame(); });
        host.reset();
    }
    times.report(state);
}

void BM_NewMessage(benchmark::State &state)
{
    Library &lib = library(int(state.range(0)));
    Host host(lib);
    spinUntil([&] { return host.settled() && listed(*host.sidebar->rows()) > 0; });
    ModelContext &context = lib.container->mainContext();
    EventTimes times;
    int turn = 0;
    int scrollKept = 0;
    for (auto _ : state) {
        // An older conversation each time; its new message brings it to the top.
        const QUuid id = lib.ids.at((turn++ * 37 + 50) % lib.ids.size());
        const auto found = context.fetch(FetchDescriptor<Conversation>(Conversation::predicateForID(id)));
        const auto conversation = found.value(0);
        host.scrollDown();
        timeEvent(
            state, times,
            [&] {
                auto message = Message::create(QStringLiteral("user"), QStringLiteral("One more question"),
                                               MessageStatus::Done);
                context.insert(message);
                message->setConversation(conversation);
                conversation->markActive();
            },
            [&] {
                context.save();
                return true;
            },
            [&] { return host.settled() && firstOfToday(*host.sidebar->rows()) == idText(id); }, drawnBy(host));
        scrollKept += host.stillScrolled();
    }
    times.report(state);
    state.counters["scroll_kept"] = scrollKept;
}

void BM_Rename(benchmark::State &state)
{
    Library &lib = library(int(state.range(0)));
    Host host(lib);
    spinUntil([&] { return host.settled() && listed(*host.sidebar->rows()) > 0; });
    ModelContext &context = lib.container->mainContext();
    EventTimes times;
    int turn = 0;
    int scrollKept = 0;
    for (auto _ : state) {
        const QUuid id = lib.ids.at((turn * 53 + 200) % lib.ids.size());
        const QString title = QStringLiteral("Renamed %1").arg(turn++);
        const auto found = context.fetch(FetchDescriptor<Conversation>(Conversation::predicateForID(id)));
        const auto conversation = found.value(0);
        host.scrollDown();
        timeEvent(
            state, times,
            [&] { conversation->setTitle(title); },
            [&] {
                context.save();
                return true;
            },
            [&] { return host.settled() && titleOf(*host.sidebar->rows(), idText(id)) == title; }, drawnBy(host));
        scrollKept += host.stillScrolled();
    }
    times.report(state);
    state.counters["scroll_kept"] = scrollKept;
}

void BM_TypedLetter(benchmark::State &state)
{
    Library &lib = library(int(state.range(0)));
    Host host(lib);
    spinUntil([&] { return host.settled() && listed(*host.sidebar->rows()) > 0; });
    host.prepareSearch();
    EventTimes times;
    const QString word = QStringLiteral("lighthouse");
    for (auto _ : state) {
        for (int letters = 1; letters <= 6; ++letters) {
            const QString query = word.left(letters);
            timeEvent(
                state, times, [&] { host.sidebar->setQuery(query); }, noSave, [&] { return host.settled(); },
                drawnBy(host));
        }
        host.sidebar->setQuery(QString());
        spinUntil([&] { return host.settled(); });
    }
    times.report(state);
    state.counters["rows"] = double(listed(*host.sidebar->rows()));
}

// One search typed at once (pasted, or the last letter of a word after a
// pause), timed until the sidebar shows its answer; the query is cleared
// between events, untimed.
void timeSearches(benchmark::State &state, const QString &query, bool expectRows)
{
    Library &lib = library(int(state.range(0)));
    Host host(lib);
    spinUntil([&] { return host.settled() && listed(*host.sidebar->rows()) > 0; });
    host.prepareSearch();
    EventTimes times;
    for (auto _ : state) {
        timeEvent(
            state, times, [&] { host.sidebar->setQuery(query); }, noSave,
            [&] { return host.settled() && (listed(*host.sidebar->rows()) > 0) == expectRows; }, drawnBy(host));
        state.counters["rows"] = double(listed(*host.sidebar->rows()));
        host.sidebar->setQuery(QString());
        spinUntil([&] { return host.settled(); });
    }
    times.report(state);
    state.counters["index_build_ms"] = lib.indexBuildMs;
}

void BM_MissSearch(benchmark::State &state)
{
    timeSearches(state, QStringLiteral("zanzibar"), false);
}

void BM_HitSearch(benchmark::State &state)
{
    timeSearches(state, QStringLiteral("lighthouse keeper"), true);
}

void BM_StreamedSave(benchmark::State &state)
{
    const int mode = int(state.range(0));
    QTemporaryDir dir;
    auto container = ModelContainer::open(dir.filePath(QStringLiteral("save.store")),
                                          StoreContainer::makeSchema(StoreContainer::applicationModelTypes()));
    ModelContext &context = container->mainContext();
    auto conversation = ChatBench::insertLongChat(context, 1000);
    if (mode > 0) {
        auto index = HistoryMessageIndex::open(container->path());
        while (index->catchUp(QLocale(), 5000, 1000) > 0) {
        }
    }
    std::unique_ptr<HistoryMessageSearch> search;
    QList<HistoryMessageSearch::Candidate> candidates{{conversation->persistentId(), conversation->id()}};
    if (mode == 2)
        search = std::make_unique<HistoryMessageSearch>(context.contextMaker());
    QCoreApplication::processEvents();
    constexpr int kDeltaSize = 40;
    constexpr int kDeltasPerSave = 20;
    const QString answerText = ChatBench::filler(100 * 1024, 7);
    std::vector<double> saves;
    for (auto _ : state) {
        auto question = Message::create(QStringLiteral("user"), QStringLiteral("Tell me everything."), MessageStatus::Done);
        auto answer = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Streaming);
        question->setConversation(conversation);
        answer->setConversation(conversation);
        context.insert(question);
        context.insert(answer);
        conversation->markActive();
        context.save();
        QString content;
        int delta = 0;
        for (qsizetype at = 0; at < answerText.size(); at += kDeltaSize) {
            content += QStringView(answerText).mid(at, kDeltaSize);
            ++delta;
            if (delta % kDeltasPerSave != 0 && at + kDeltaSize < answerText.size())
                continue;
            answer->setContent(content);
            answer->setCursor(delta);
            const auto start = std::chrono::steady_clock::now();
            context.save();
            saves.push_back(millisecondsSince(start));
            if (search)
                search->search(QStringLiteral("zanzibar"), QLocale(), candidates);
            QCoreApplication::processEvents();
        }
        answer->setStatus(MessageStatus::Done);
        context.save();
    }
    state.counters["saves"] = double(saves.size());
    state.counters["save_p50_ms"] = EventTimes::at(saves, 0.5);
    state.counters["save_p99_ms"] = EventTimes::at(saves, 0.99);
    state.counters["save_max_ms"] = EventTimes::at(saves, 1.0);
}

void BM_ScrollPage(benchmark::State &state)
{
    Library &lib = library(int(state.range(0)));
    Host host(lib);
    spinUntil([&] { return host.settled() && listed(*host.sidebar->rows()) > 0; });
    host.drawFrame();
    EventTimes times;
    HistoryRowsModel &rows = *host.sidebar->rows();
    for (auto _ : state) {
        const int had = rows.rowCount();
        if (!rows.canFetchMore({})) {
            state.SkipWithError("the list holds every row already");
            break;
        }
        timeEvent(
            state, times, [&] { QMetaObject::invokeMethod(host.list(), "positionViewAtEnd"); }, noSave,
            [&] { return rows.rowCount() > had; }, drawnBy(host));
    }
    times.report(state);
    state.counters["rows"] = double(rows.rowCount());
}

// The floor: what reading the list's ids and dates alone costs.
void BM_BareFetch(benchmark::State &state)
{
    Library &lib = library(int(state.range(0)));
    ModelContext &context = lib.container->mainContext();
    EventTimes times;
    for (auto _ : state) {
        qsizetype rows = 0;
        timeEvent(
            state, times,
            [&] {
                rows = context
                           .fetchValues(FetchDescriptor<Conversation>(
                                            ModelPredicate<Conversation>::all(),
                                            {{Conversation::Key::lastActivity, SortOrder::Reverse}}),
                                        {Conversation::Key::id.index, Conversation::Key::lastActivity.index})
                           .size();
            },
            noSave, [] { return true; }, nothingDrawn);
        benchmark::DoNotOptimize(rows);
    }
    times.report(state);
}

} // namespace

BENCHMARK(BM_BareFetch)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(10));
BENCHMARK(BM_Start)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(5));
BENCHMARK(BM_NewMessage)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(10));
BENCHMARK(BM_Rename)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(10));
BENCHMARK(BM_MissSearch)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(20));
BENCHMARK(BM_HitSearch)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(20));
BENCHMARK(BM_ScrollPage)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(10));
BENCHMARK(BM_StreamedSave)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(5));
BENCHMARK(BM_TypedLetter)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(3));

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    TimedApplication application(argc, argv);
    if (qEnvironmentVariableIsSet("ORU_BENCH_REPAINTS")) {
        QLoggingCategory::setFilterRules(QStringLiteral("qt.scenegraph.softwarecontext.renderer.debug=true"));
        otherMessages() = qInstallMessageHandler(&readRepaint);
    }
    registerHistorySidebarTypes();
    sidebarComponent();
    mainWindow();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
