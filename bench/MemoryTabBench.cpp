// The Memory tab as the person waits for it, over a notes folder of 5,000
// notes on disk (texts of 200 to 1,200 characters, modified a minute apart),
// drawn through the real QML sidebar and its models in an offscreen window.
//
// - FirstRows: from the tab's sidebar appearing (a fresh store, model and
//   window each time) until its list holds rows and a frame showing them has
//   been drawn. The store reads the catalog (the newest 500 notes, the rest
//   counted) on its worker; the interface thread only applies the rows.
// - TypedLetter: one letter typed into the search ("l", then the search
//   cleared again, untimed) until the filtered rows are applied and drawn.
// - BaselineFirstRows / BaselineTypedLetter: the floor, in the same run: a
//   bare ListView over a plain string list model of the same 500 titles
//   (shown, then filtered with a QSortFilterProxyModel on "l").
//
// Counters: p50/p99/max in ms of each wait; max_stall_ms, the longest the
// interface thread went without running a 1 ms timer during the case.
// Budgets: first rows under 100 ms, a typed letter under 16 ms, no stall
// over 8 ms.
#include "bench/BenchLatencies.h"
#include "bench/QuickBenchmarkMain.h"
#include "bench/StallMeter.h"
#include "oru/Interface/Memory/Notes/MemoryNotesRegistration.h"
#include "oru/Interface/Memory/Notes/MemoryTabModel.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/OwnerCheck.h"
#include "oru/Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kNotes = 5000;

const char *const kWords[] = {"garden", "invoice", "train", "Lisbon", "call", "dentist", "recipe", "olive",
                              "meeting", "budget", "parcel", "bakery", "roses", "ticket", "plumber", "library"};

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
        const QString title = QStringLiteral("%1 %2 %3").arg(QLatin1String(kWords[i % 16]), QLatin1String(kWords[(i / 16) % 16])).arg(i);
        QString text = QStringLiteral("# %1\n\n").arg(title);
        const int words = 30 + int(random.bounded(170));
        for (int w = 0; w < words; ++w)
            text += QLatin1String(kWords[random.bounded(16)]) + QLatin1Char(w % 12 == 11 ? '\n' : ' ');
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

// One window with `qml` over `model`; frames are counted as drawn.
struct Window
{
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QObject> root;
    int frames = 0;

    Window(const QByteArray &qml, QObject *model)
    {
        window = std::make_unique<QQuickWindow>();
        window->resize(320, 800);
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [this] { ++frames; });
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(qml, QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/MemoryTabBench.qml")));
        if (!component.isReady())
            qFatal("the bench view did not load: %s", qPrintable(component.errorString()));
        root.reset(component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model)}}));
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

const QByteArray kSidebarHolder = "import QtQuick\nimport Oru.Interface.Memory.Notes\n"
                                  "Item { required property MemorySidebarModel model\n"
                                  "  MemorySidebar { anchors.fill: parent; model: parent.model } }\n";
const QByteArray kBaselineQml = "import QtQuick\nItem { required property var model\n"
                                "  ListView { objectName: 'list'; anchors.fill: parent; model: parent.model\n"
                                "    delegate: Text { required property string display; text: display; height: 48 } } }\n";

struct Tab
{
    MemoryUserDefaults settings;
    MemoryStore store{MemoryLocation(folder().notes(), &settings)};
    MemoryLock lock{std::make_shared<InMemoryOwnerCheck>()};
    MemoryTabModel tab{store, lock, settings};
    Tab() { settings.set(MemoryLock::kLockSettingKey, DefaultsValue(false)); }
};

void BM_FirstRows(benchmark::State &state)
{
    folder();
    Latencies waits;
    StallMeter stalls;
    for (auto _ : state) {
        auto tab = std::make_unique<Tab>();
        stalls.start();
        const auto begin = std::chrono::steady_clock::now();
        Window window(kSidebarHolder, tab->tab.sidebar());
        window.until([&] { return tab->tab.sidebar()->notes()->count() > 0; });
        waits.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        stalls.stop();
        if (tab->tab.sidebar()->notes()->count() != 500)
            state.SkipWithError("the sidebar did not list the newest 500 notes");
    }
    waits.report(state, {50, 99});
    stalls.report(state);
}
BENCHMARK(BM_FirstRows)->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 30);

void BM_TypedLetter(benchmark::State &state)
{
    folder();
    Tab tab;
    Window window(kSidebarHolder, tab.tab.sidebar());
    window.until([&] { return tab.tab.sidebar()->notes()->count() > 0; });
    Latencies waits;
    StallMeter stalls;
    for (auto _ : state) {
        stalls.start();
        const auto begin = std::chrono::steady_clock::now();
        tab.tab.setQuery(QStringLiteral("l"));
        window.until([] { return true; });
        waits.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        state.PauseTiming();
        tab.tab.setQuery(QString());
        window.until([] { return true; });
        stalls.stop();
        state.ResumeTiming();
    }
    state.counters["rows_after_letter"] = 0;
    tab.tab.setQuery(QStringLiteral("l"));
    state.counters["rows_after_letter"] = tab.tab.sidebar()->notes()->count();
    waits.report(state, {50, 99});
    stalls.report(state);
}
BENCHMARK(BM_TypedLetter)->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 100);

void BM_BaselineFirstRows(benchmark::State &state)
{
    const QStringList titles = folder().newestTitles;
    Latencies waits;
    StallMeter stalls;
    for (auto _ : state) {
        stalls.start();
        const auto begin = std::chrono::steady_clock::now();
        QStringListModel model(titles);
        Window window(kBaselineQml, &model);
        window.until([&] { return true; });
        waits.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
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
    Window window(kBaselineQml, &filtered);
    window.until([] { return true; });
    Latencies waits;
    StallMeter stalls;
    for (auto _ : state) {
        stalls.start();
        const auto begin = std::chrono::steady_clock::now();
        filtered.setFilterFixedString(QStringLiteral("l"));
        window.until([] { return true; });
        waits.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        state.PauseTiming();
        filtered.setFilterFixedString(QString());
        window.until([] { return true; });
        stalls.stop();
        state.ResumeTiming();
    }
    waits.report(state, {50, 99});
    stalls.report(state);
}
BENCHMARK(BM_BaselineTypedLetter)->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 100);

} // namespace

ORU_QUICK_BENCHMARK_MAIN(registerMemoryNotesTypes);
