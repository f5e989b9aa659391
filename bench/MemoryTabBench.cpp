// The Memory tab as the person waits for it, over a notes folder of 5,000
// notes on disk (texts of 200 to 1,200 characters, modified a minute apart),
// drawn through the real QML sidebar and its models in an offscreen window.
// Each note is about the two topic words of its title: its body is everyday
// words with those topic words among them, so a topic word is found in about
// one note in eight, as a real word is in a real notes folder.
//
// - FirstRows: from the tab's sidebar appearing (a fresh store, models,
//   window and QML engine each time) until its list shows its first row and
//   a frame showing it has been drawn. The sidebar is the one the main window
//   shows (the notes list, the skills section under it with the bundled
//   skills, the skills' host around both), loaded by a Loader as the main
//   window loads it. The engine has first loaded what the main window already
//   shows when the person opens Memory (Qt Quick, its controls and layouts,
//   the kit), untimed, so the Memory views' own types are loaded cold each
//   time, as on the first opening in a launch. The store reads the catalog
//   (the newest 500 notes, the rest counted) and the skills on its workers;
//   the interface thread only applies them. The stalls are counted until the
//   skills are listed and drawn as well. The list is handed its rows a page
//   at a time; screenful_* times until the rows fill the list's height and
//   are drawn. The skills section sits under the last of the 500 rows: its
//   rows are made when the person first scrolls it into view, not here.
// - TypedLetter: the search holds "garde" (no note matches a part of a word)
//   and the person types the "n" that makes it "garden"; timed until the
//   matching rows are applied and drawn (then back to "garde", untimed). The
//   search matches whole words, so this last letter of a word is the typed
//   letter that filters the list; rows_after_letter counts its rows and the
//   case fails when there are none.
// - ScrollToEnd: the person scrolls the notes list of the newest 500 notes
//   from its top to its end, 240 px a frame (two steps of a mouse wheel),
//   over a fresh sidebar each time. The rows come a page at a time as the
//   list reaches its last row; at the end the footer shows the skills
//   section, whose rows are made then. skills_after_shown_* times from the
//   first frame that shows the section until the frame that shows every
//   skill row and sub-header made; the stalls count over the whole scroll.
// - SearchOnly: the part of TypedLetter that is the notes search itself
//   (MemoryListing::matching over the listed notes for "garden"), without
//   the list or the window.
// - BaselineFirstRows / BaselineTypedLetter / BaselineScrollToEnd: the
//   floor, in the same run: a bare ListView over a plain string list model
//   of the same 500 titles (shown; filtered with a QSortFilterProxyModel
//   from the titles with the word "garde" to those with "garden"; scrolled
//   to its end at ScrollToEnd's pace).
//
// Counters: p50/p99/max in ms of each wait; max_stall_ms, the longest the
// interface thread went without running a 1 ms timer during the case;
// max_stall_cpu_ms, the most processor time it spent in one such stretch.
// Budgets: first rows under 100 ms, a typed letter under 16 ms, no stall
// over 8 ms.
//
// To find what a stall holds: ORU_STALL_TRACE=1 writes each stall over 4 ms
// with its start and end; ORU_BENCH_EVENTS=1 adds, at the end of the run,
// every event the interface thread handled (start, processor time, type,
// receiver) and the window's frame phases, on the same clock. Under callgrind
// (--separate-threads=yes), ORU_BENCH_STRETCH_DUMPS=1 writes the counts of
// each stretch between two turns of a 1 ms timer to a file of its own during
// FirstRows and ScrollToEnd, for instruction counts that a busy machine does
// not change.
#include "bench/BenchLatencies.h"
#include "bench/QuickBenchmarkMain.h"
#include "bench/StallMeter.h"
#include "oru/Interface/Kit/KitIncubation.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Interface/Memory/MemorySkillsHost.h"
#include "oru/Interface/Memory/MemorySkillsModel.h"
#include "oru/Interface/Memory/MemorySkillsSection.h"
#include "oru/Interface/Memory/Notes/MemoryListing.h"
#include "oru/Interface/Memory/Notes/MemoryNotesRegistration.h"
#include "oru/Interface/Memory/Notes/MemoryTabModel.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/OwnerCheck.h"
#include "oru/Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTimer>

// Only for a profiling run under callgrind; the benchmark builds without it.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int kNotes = 5000;

// The topic words: a title names two of them.
const char *const kWords[] = {"garden", "invoice", "train", "Lisbon", "call", "dentist", "recipe", "olive",
                              "meeting", "budget", "parcel", "bakery", "roses", "ticket", "plumber", "library"};
// The everyday words a note's body is mostly made of.
const char *const kEveryday[] = {
    "remember", "before",  "after",  "Monday", "Friday",  "morning", "evening", "weekend", "check",  "bring",
    "again",    "maybe",   "first",  "later",  "ask",     "about",   "price",   "number",  "address", "note",
    "next",     "week",    "month",  "pay",    "book",    "write",   "send",    "pick",    "up",     "keep",
    "until",    "done",    "still",  "need",   "some",    "more",    "less",    "around",  "near",   "home",
    "office",   "town",    "street", "open",   "closed",  "early",   "late",    "sunny",   "rain",   "coffee",
    "friend",   "Ana",     "Tomas",  "sister", "doctor",  "school",  "water",   "bread",   "list",   "plan",
    "change",   "time",    "today",  "tomorrow"};
const QString kTypedBefore = QStringLiteral("garde");
const QString kTypedAfter = QStringLiteral("garden");

// The baseline's filter: titles holding the word, as the notes search matches words.
QRegularExpression wholeWord(const QString &word)
{
    return QRegularExpression(QStringLiteral("\\b%1\\b").arg(word), QRegularExpression::CaseInsensitiveOption);
}

bool smoke()
{
    return qEnvironmentVariableIsSet("ORU_BENCH_SMOKE");
}

// The folder, made once per run.
struct Folder
{
    QTemporaryDir dir;
    QString notes() const { return dir.path() + QStringLiteral("/Memory"); }
    QStringList newestTitles;
};

Folder &folder()
{
    static std::unique_ptr<Folder> made;
    if (made)
        return *made;
    made = std::make_unique<Folder>();
    QDir().mkpath(made->notes());
    QRandomGenerator random(5000);
    const QDateTime base = QDateTime::currentDateTimeUtc().addSecs(-kNotes * 60);
    for (int i = 0; i < kNotes; ++i) {
        const char *const topics[] = {kWords[i % 16], kWords[(i / 16) % 16]};
        const QString title = QStringLiteral("%1 %2 %3").arg(QLatin1String(topics[0]), QLatin1String(topics[1])).arg(i);
        QString text = QStringLiteral("# %1\n\n").arg(title);
        const int words = 30 + int(random.bounded(170));
        for (int w = 0; w < words; ++w) {
            // One word in ten is one of the note's topics.
            const char *word = random.bounded(10) == 0 ? topics[random.bounded(2)]
                                                        : kEveryday[random.bounded(int(std::size(kEveryday)))];
            text += QLatin1String(word) + QLatin1Char(w % 12 == 11 ? '\n' : ' ');
        }
        QFile file(made->notes() + QLatin1Char('/') + title + QStringLiteral(".md"));
        file.open(QIODevice::WriteOnly);
        file.write(text.toUtf8());
        file.close();
        file.open(QIODevice::ReadWrite);
        file.setFileTime(base.addSecs(i * 60), QFileDevice::FileModificationTime);
        file.close();
        if (i >= kNotes - 500)
            made->newestTitles.prepend(title);
    }
    return *made;
}

// With ORU_BENCH_EVENTS set, what the interface thread ran, in order, is
// written out at the end of the run (each event's start on the steady clock,
// its type and receiver, and the window's frame phases), to be matched with
// the stalls ORU_STALL_TRACE writes.
class EventTrace : public QObject
{
public:
    static EventTrace *get()
    {
        static EventTrace *trace = qEnvironmentVariableIsSet("ORU_BENCH_EVENTS") ? new EventTrace : nullptr;
        return trace;
    }
    void mark(const char *what, const QObject *who = nullptr)
    {
        if (m_marks.size() < m_marks.capacity())
            add(what, who ? who->metaObject()->className() : "");
    }
    ~EventTrace() override
    {
        for (const Mark &m : m_marks)
            std::fprintf(stderr, "EV %lld %llu %s %s\n",
                         static_cast<long long>(
                             std::chrono::duration_cast<std::chrono::nanoseconds>(m.at.time_since_epoch()).count()),
                         static_cast<unsigned long long>(m.cpuUs), m.what, m.who);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_marks.size() < m_marks.capacity())
            add(eventName(event->type()), watched->metaObject()->className());
        return false;
    }

private:
    EventTrace()
    {
        m_marks.reserve(4000000);
        QCoreApplication::instance()->installEventFilter(this);
        std::atexit([] { delete get(); });
    }
    static const char *eventName(QEvent::Type type)
    {
        switch (type) {
        case QEvent::Timer: return "Timer";
        case QEvent::MetaCall: return "MetaCall";
        case QEvent::UpdateRequest: return "UpdateRequest";
        case QEvent::DeferredDelete: return "DeferredDelete";
        case QEvent::Expose: return "Expose";
        case QEvent::PolishRequest: return "PolishRequest";
        default: return "Other";
        }
    }
    struct Mark
    {
        std::chrono::steady_clock::time_point at;
        std::uint64_t cpuUs;
        const char *what;
        // A copy: the class names of QML types go with their engine.
        char who[48];
    };
    static std::uint64_t threadCpuMicroseconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::uint64_t(now.tv_sec) * 1000000 + std::uint64_t(now.tv_nsec) / 1000;
    }
    void add(const char *what, const char *who)
    {
        Mark mark{std::chrono::steady_clock::now(), threadCpuMicroseconds(), what, {}};
        std::strncpy(mark.who, who, sizeof mark.who - 1);
        m_marks.push_back(mark);
    }
    std::vector<Mark> m_marks;
};

// Under callgrind with ORU_BENCH_STRETCH_DUMPS set, the counts are written
// out at every turn of a 1 ms timer while a case runs, as the stall meter
// ticks: one file per stretch of the interface thread, to find the costliest
// stretch by instructions (steady on a busy machine) and what it holds.
class StretchDumps
{
public:
    StretchDumps() : m_on(RUNNING_ON_VALGRIND && qEnvironmentVariableIsSet("ORU_BENCH_STRETCH_DUMPS"))
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [] { CALLGRIND_DUMP_STATS_AT("stretch"); });
    }
    void start()
    {
        if (!m_on)
            return;
        CALLGRIND_ZERO_STATS;
        m_timer.start();
    }
    void stop()
    {
        if (!m_on)
            return;
        m_timer.stop();
        CALLGRIND_DUMP_STATS_AT("stretch");
    }

private:
    const bool m_on;
    QTimer m_timer;
};

// One window with `qml` over `model`; frames are counted as drawn.
struct Window
{
    // The main window's engine makes asynchronous views with this controller.
    KitIncubationController incubation;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QObject> root;
    int frames = 0;

    Window(const QByteArray &qml, const QVariantMap &properties)
    {
        window = std::make_unique<QQuickWindow>();
        window->resize(320, 800);
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [this] { ++frames; });
        trace();
        registerKitEngine(engine);
        installKitIncubation(engine, incubation);
        load(qml, properties);
    }
    // A window whose engine has loaded what the main window shows before
    // Memory opens; load() then shows the view.
    Window()
    {
        window = std::make_unique<QQuickWindow>();
        window->resize(320, 800);
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [this] { ++frames; });
        trace();
        registerKitEngine(engine);
        installKitIncubation(engine, incubation);
        QQmlComponent warm(&engine);
        warm.setData("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Layouts\nimport Oru.Interface.Kit\n"
                     "Item { ColumnLayout { Label { text: 'a'; font: KitType.brand(13); color: KitPalette.ink }\n"
                     "  ToolButton { contentItem: KitIcon { name: 'plus' } } Button { text: 'b' }\n"
                     "  ScrollView { ListView { model: 3; delegate: Text { text: index } } } } }\n",
                     QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/MemoryTabWarm.qml")));
        std::unique_ptr<QObject> made(warm.create());
        if (!made)
            qFatal("the main window's types did not load: %s", qPrintable(warm.errorString()));
    }
    void trace()
    {
        EventTrace *trace = EventTrace::get();
        if (!trace)
            return;
        QQuickWindow *w = window.get();
        QObject::connect(w, &QQuickWindow::afterAnimating, w, [trace] { trace->mark("polish"); });
        QObject::connect(w, &QQuickWindow::beforeSynchronizing, w, [trace] { trace->mark("sync"); });
        QObject::connect(w, &QQuickWindow::beforeRendering, w, [trace] { trace->mark("render"); });
        QObject::connect(w, &QQuickWindow::afterRendering, w, [trace] { trace->mark("rendered"); });
        QObject::connect(w, &QQuickWindow::frameSwapped, w, [trace] { trace->mark("swapped"); });
    }
    void load(const QByteArray &qml, const QVariantMap &properties)
    {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/MemoryTabBench.qml")));
        if (!component.isReady())
            qFatal("the bench view did not load: %s", qPrintable(component.errorString()));
        root.reset(component.createWithInitialProperties(properties));
        if (!root)
            qFatal("the bench view did not load: %s", qPrintable(component.errorString()));
        auto *item = qobject_cast<QQuickItem *>(root.get());
        item->setParentItem(window->contentItem());
        item->setSize(window->size());
        window->show();
    }
    // Spins until `done` holds and one more frame is drawn after it.
    template <typename Done>
    void until(Done done)
    {
        QDeadlineTimer deadline(30000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const int seen = frames;
        window->requestUpdate();
        while (frames == seen && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

// The tab's sidebar (notes, skills section, skills host) as the main window
// loads it when Memory first shows.
QByteArray sidebarHolder()
{
    return "import QtQuick\nItem { id: holder\n"
           "  required property QtObject sidebar; required property QtObject host; required property QtObject section\n"
           "  Loader { anchors.fill: parent; asynchronous: true\n"
           "    Component.onCompleted: setSource('"
        + memoryNotesComponentUrl(QStringLiteral("MemoryTabSidebar")).toString().toUtf8()
        + "', { sidebar: holder.sidebar, host: holder.host, section: holder.section }) } }\n";
}
const QByteArray kBaselineQml = "import QtQuick\nItem { required property var model\n"
                                "  ListView { objectName: 'list'; anchors.fill: parent; model: parent.model\n"
                                "    delegate: Text { required property string display; text: display; height: 48 } } }\n";

struct Tab
{
    MemoryUserDefaults settings;
    MemoryStore store{MemoryLocation(folder().notes(), &settings)};
    MemoryLock lock{std::make_shared<InMemoryOwnerCheck>()};
    MemoryTabModel tab{store, lock, settings};
    // The skills section's models, as the main window makes them.
    QObject skillsOwner;
    MemorySkillsViews skills = MemorySkillsViews::make(&skillsOwner, &store, &lock, &settings);
    Tab()
    {
        settings.set(MemoryLock::kLockSettingKey, DefaultsValue(false));
        if (EventTrace *trace = EventTrace::get()) {
            QObject::connect(tab.sidebar()->notes(), &QAbstractItemModel::rowsInserted, &skillsOwner,
                             [trace] { trace->mark("rowsInserted"); });
            QObject::connect(skills.section, &MemorySkillsSectionModel::contentChanged, &skillsOwner,
                             [trace] { trace->mark("skillEntries"); });
        }
    }

    QVariantMap properties()
    {
        return {{QStringLiteral("sidebar"), QVariant::fromValue<QObject *>(tab.sidebar())},
                {QStringLiteral("host"), QVariant::fromValue<QObject *>(skills.host)},
                {QStringLiteral("section"), QVariant::fromValue<QObject *>(skills.section)}};
    }
    static QQuickItem *notesList(const Window &window)
    {
        QList<QQuickItem *> items{window.window->contentItem()};
        while (!items.isEmpty()) {
            QQuickItem *item = items.takeLast();
            if (item->objectName() == QLatin1String("memoryNotesList"))
                return item;
            items.append(item->childItems());
        }
        return nullptr;
    }
    // The notes list on screen with its first row made.
    bool rowsShown(const Window &window) const
    {
        QQuickItem *list = notesList(window);
        if (!list || !list->isVisible() || list->property("count").toInt() == 0)
            return false;
        QQuickItem *first = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, first), Q_ARG(int, 0));
        return first != nullptr;
    }
    // The notes list's rows fill its height (or every row is there).
    bool screenFull(const Window &window)
    {
        QQuickItem *list = notesList(window);
        if (!list || !rowsShown(window))
            return false;
        return list->property("count").toInt() == tab.sidebar()->notes()->count()
            || list->property("contentHeight").toReal() >= list->height();
    }
    bool skillsListed() const { return skills.model->complete() && !skills.section->entries().isEmpty(); }
};

void BM_FirstRows(benchmark::State &state)
{
    folder();
    // One opening first, untimed: the first listing of the skills offers
    // the bundled ones into the notes folder, as in a new notes folder.
    {
        Tab tab;
        Window window;
        window.load(sidebarHolder(), tab.properties());
        window.until([&] { return tab.rowsShown(window) && tab.skillsListed(); });
        if (!tab.skillsListed()) {
            state.SkipWithError("the skills section listed no skill");
            return;
        }
    }
    Latencies waits;
    Latencies screenfuls;
    StallMeter stalls;
    StretchDumps dumps;
    qsizetype skills = 0;
    for (auto _ : state) {
        auto tab = std::make_unique<Tab>();
        Window window;
        stalls.start();
        dumps.start();
        const auto begin = std::chrono::steady_clock::now();
        window.load(sidebarHolder(), tab->properties());
        window.until([&] { return tab->rowsShown(window); });
        waits.add(millisecondsSince(begin));
        // The rows come a page at a time: until a screenful is drawn.
        window.until([&] { return tab->screenFull(window); });
        screenfuls.add(millisecondsSince(begin));
        // The stalls count until the skills are listed and drawn too: the
        // whole sidebar appearing.
        window.until([&] { return tab->skillsListed(); });
        stalls.stop();
        dumps.stop();
        skills = tab->skills.model->skills().size();
        if (tab->tab.sidebar()->notes()->count() != 500)
            state.SkipWithError("the sidebar did not list the newest 500 notes");
        if (!tab->skillsListed())
            state.SkipWithError("the skills section listed no skill");
    }
    state.counters["skills_listed"] = double(skills);
    waits.report(state, {50, 99});
    screenfuls.report(state, {50, 99}, "screenful_");
    stalls.report(state);
}
BENCHMARK(BM_FirstRows)->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 30);

void BM_TypedLetter(benchmark::State &state)
{
    folder();
    Tab tab;
    Window window(sidebarHolder(), tab.properties());
    window.until([&] { return tab.rowsShown(window) && tab.skillsListed(); });
    MemoryNoteListModel *rows = tab.tab.sidebar()->notes();
    const int listed = rows->count();
    tab.tab.setQuery(kTypedBefore);
    window.until([&] { return rows->count() == 0; });
    Latencies waits;
    StallMeter stalls;
    int matched = 0;
    for (auto _ : state) {
        stalls.start();
        const auto begin = std::chrono::steady_clock::now();
        tab.tab.setQuery(kTypedAfter);
        window.until([&] { return rows->count() > 0; });
        waits.add(millisecondsSince(begin));
        state.PauseTiming();
        matched = rows->count();
        tab.tab.setQuery(kTypedBefore);
        window.until([&] { return rows->count() == 0; });
        stalls.stop();
        state.ResumeTiming();
    }
    if (matched == 0)
        state.SkipWithError("the typed letter filtered the list to no note");
    state.counters["rows_listed"] = listed;
    state.counters["rows_after_letter"] = matched;
    waits.report(state, {50, 99});
    stalls.report(state);
}
BENCHMARK(BM_TypedLetter)->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 100);

// The skill rows and sub-headers the skills section has made.
int skillRowsMade(const Window &window)
{
    int made = 0;
    QList<QQuickItem *> items{window.window->contentItem()};
    while (!items.isEmpty()) {
        QQuickItem *item = items.takeLast();
        const QByteArray type = item->metaObject()->className();
        if (type.startsWith("SkillRow_") || type.startsWith("SkillSubheader_"))
            ++made;
        items.append(item->childItems());
    }
    return made;
}

// The skills section under the notes is on screen.
bool skillsSectionShown(const Window &window)
{
    QList<QQuickItem *> items{window.window->contentItem()};
    while (!items.isEmpty()) {
        QQuickItem *item = items.takeLast();
        if (QByteArray(item->metaObject()->className()).startsWith("MemorySkillsSection_"))
            return item->isVisible();
        items.append(item->childItems());
    }
    return false;
}

void BM_ScrollToEnd(benchmark::State &state)
{
    folder();
    Latencies waits;
    StallMeter stalls;
    StretchDumps dumps;
    int made = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto tab = std::make_unique<Tab>();
        Window window(sidebarHolder(), tab->properties());
        window.until([&] { return tab->rowsShown(window) && tab->skillsListed(); });
        QQuickItem *list = Tab::notesList(window);
        MemoryNoteListModel *rows = tab->tab.sidebar()->notes();
        const int wanted = int(tab->skills.section->entries().size());
        state.ResumeTiming();
        stalls.start();
        dumps.start();
        // From the first frame that shows the skills section until the
        // frame that shows all its rows.
        std::optional<std::chrono::steady_clock::time_point> shown;
        std::optional<double> rowsDrawnMs;
        const auto look = [&] {
            if (!shown && skillsSectionShown(window))
                shown = std::chrono::steady_clock::now();
            if (shown && !rowsDrawnMs && skillRowsMade(window) >= wanted)
                rowsDrawnMs = millisecondsSince(*shown);
        };
        QDeadlineTimer deadline(60000);
        while ((rows->partial() || !list->property("atYEnd").toBool()) && !deadline.hasExpired()) {
            const qreal end = list->property("originY").toReal() + list->property("contentHeight").toReal()
                - list->height();
            list->setProperty("contentY", std::min(list->property("contentY").toReal() + 240, end));
            window.until([] { return true; });
            look();
        }
        if (!rowsDrawnMs) {
            window.until([&] { return skillRowsMade(window) >= wanted; });
            look();
        }
        if (rowsDrawnMs)
            waits.add(*rowsDrawnMs);
        stalls.stop();
        dumps.stop();
        made = skillRowsMade(window);
        if (rows->partial() || !rowsDrawnMs)
            state.SkipWithError("the list's end or the skill rows were not reached");
    }
    state.counters["skill_rows_made"] = made;
    waits.report(state, {50, 99}, "skills_after_shown_");
    stalls.report(state);
}
BENCHMARK(BM_ScrollToEnd)->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 5);

void BM_SearchOnly(benchmark::State &state)
{
    folder();
    Tab tab;
    Window window(sidebarHolder(), tab.properties());
    window.until([&] { return tab.rowsShown(window) && tab.skillsListed(); });
    const QList<MemoryNote> *all = tab.tab.sidebar()->listing().notesRead();
    if (!all) {
        state.SkipWithError("the sidebar read no notes");
        return;
    }
    Latencies waits;
    qsizetype matched = 0;
    for (auto _ : state)
        waits.time([&] { matched = MemoryListing::matching(*all, kTypedAfter).size(); });
    state.counters["notes_searched"] = double(all->size());
    state.counters["matches"] = double(matched);
    waits.report(state, {50, 99});
}
BENCHMARK(BM_SearchOnly)->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 100);

void BM_BaselineFirstRows(benchmark::State &state)
{
    const QStringList titles = folder().newestTitles;
    Latencies waits;
    StallMeter stalls;
    for (auto _ : state) {
        QStringListModel model(titles);
        Window window;
        stalls.start();
        const auto begin = std::chrono::steady_clock::now();
        window.load(kBaselineQml, {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}});
        window.until([&] { return true; });
        waits.add(millisecondsSince(begin));
        stalls.stop();
    }
    waits.report(state, {50, 99});
    stalls.report(state);
}
BENCHMARK(BM_BaselineFirstRows)->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 30);

void BM_BaselineTypedLetter(benchmark::State &state)
{
    QStringListModel model(folder().newestTitles);
    QSortFilterProxyModel filtered;
    filtered.setSourceModel(&model);
    filtered.setFilterCaseSensitivity(Qt::CaseInsensitive);
    filtered.setFilterRegularExpression(wholeWord(kTypedBefore));
    Window window(kBaselineQml, {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&filtered)}});
    window.until([] { return true; });
    Latencies waits;
    StallMeter stalls;
    for (auto _ : state) {
        stalls.start();
        const auto begin = std::chrono::steady_clock::now();
        filtered.setFilterRegularExpression(wholeWord(kTypedAfter));
        window.until([] { return true; });
        waits.add(millisecondsSince(begin));
        state.PauseTiming();
        filtered.setFilterRegularExpression(wholeWord(kTypedBefore));
        window.until([] { return true; });
        stalls.stop();
        state.ResumeTiming();
    }
    waits.report(state, {50, 99});
    stalls.report(state);
}
BENCHMARK(BM_BaselineTypedLetter)->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 100);

// The floor of ScrollToEnd: the bare list of the same 500 titles scrolled
// from its top to its end at the same pace.
void BM_BaselineScrollToEnd(benchmark::State &state)
{
    StallMeter stalls;
    for (auto _ : state) {
        state.PauseTiming();
        QStringListModel model(folder().newestTitles);
        Window window(kBaselineQml, {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}});
        window.until([] { return true; });
        QQuickItem *list = window.root->findChild<QQuickItem *>(QStringLiteral("list"));
        state.ResumeTiming();
        stalls.start();
        QDeadlineTimer deadline(60000);
        while (!list->property("atYEnd").toBool() && !deadline.hasExpired()) {
            const qreal end = list->property("originY").toReal() + list->property("contentHeight").toReal()
                - list->height();
            list->setProperty("contentY", std::min(list->property("contentY").toReal() + 240, end));
            window.until([] { return true; });
        }
        stalls.stop();
        if (!list->property("atYEnd").toBool())
            state.SkipWithError("the list's end was not reached");
    }
    stalls.report(state);
}
BENCHMARK(BM_BaselineScrollToEnd)->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 5);

} // namespace

ORU_QUICK_BENCHMARK_MAIN(registerMemoryNotesTypes);
