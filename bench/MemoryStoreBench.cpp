// The notes store under a full load: a folder of 500 notes of about 10 KB
// each (5 MB, the most a catalog takes), read as the catalog every chat
// request builds, ordered for a question as the memory planner does, and one
// note rewritten through the store with its journal and every sync on the way
// (a settings file on disk, as in the app).
//
// Each benchmark times every call itself and reports the median, the 99th
// percentile and the slowest call in milliseconds as counters. Targets: the
// catalog and the search well under 100 ms at p99 in a release build, so a
// request is not held up; a note write within a few tens of milliseconds at
// p99 on an ordinary disk (it waits for several syncs by design).
#include "bench/BenchIterations.h"
#include "oru/Memory/Store/MemoryLocation.h"
#include "oru/Memory/Store/MemorySearch.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"
#include "bench/BenchLatencies.h"
#include "bench/QtBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kNotes = 500;
constexpr qsizetype kNoteBytes = 10'000;

// Notes that read like a person's: lists, plans and loose thoughts, with a
// few accents, each about kNoteBytes of UTF-8.
QString noteText(std::mt19937 &rng, int index)
{
    static const QStringList words{
        QStringLiteral("groceries"), QStringLiteral("milk"), QStringLiteral("bread"), QStringLiteral("Sunday"),
        QStringLiteral("dentist"), QStringLiteral("call"), QStringLiteral("mum"), QStringLiteral("flight"),
        QStringLiteral("Zürich"), QStringLiteral("hotel"), QStringLiteral("budget"), QStringLiteral("rent"),
        QStringLiteral("project"), QStringLiteral("deadline"), QStringLiteral("café"), QStringLiteral("recipe"),
        QStringLiteral("garden"), QStringLiteral("tomatoes"), QStringLiteral("meeting"), QStringLiteral("notes"),
        QStringLiteral("the"), QStringLiteral("and"), QStringLiteral("for"), QStringLiteral("with"),
        QStringLiteral("tomorrow"), QStringLiteral("- [ ]"), QStringLiteral("- [x]"), QStringLiteral("\n")};
    std::uniform_int_distribution<int> pick(0, int(words.size()) - 1);
    QString text = QStringLiteral("Note %1\n").arg(index);
    while (text.toUtf8().size() < kNoteBytes - 16)
        text += words.at(pick(rng)) + QLatin1Char(' ');
    return text;
}

QString noteTitle(int index)
{
    static const QStringList stems{QStringLiteral("Groceries"), QStringLiteral("Trip to Zürich"),
                                   QStringLiteral("Project plan"), QStringLiteral("Recipes"),
                                   QStringLiteral("Garden"), QStringLiteral("Budget")};
    return stems.at(index % stems.size()) + QStringLiteral(" %1").arg(index);
}

// One folder of kNotes notes for the whole program.
const QString &notesFolder()
{
    static QTemporaryDir root;
    static const QString folder = [] {
        const QString path = root.filePath(QStringLiteral("Memory"));
        QDir().mkpath(path);
        std::mt19937 rng(16);
        for (int i = 0; i < kNotes; ++i) {
            QFile file(path + QLatin1Char('/') + noteTitle(i) + QStringLiteral(".md"));
            if (file.open(QIODevice::WriteOnly))
                file.write(noteText(rng, i).toUtf8());
        }
        return path;
    }();
    return folder;
}

void BM_CatalogOf500Notes(benchmark::State &state)
{
    MemoryUserDefaults defaults;
    MemoryStore store(MemoryLocation(notesFolder(), &defaults));
    Latencies latencies;
    qsizetype read = 0;
    for (auto _ : state) {
        latencies.time([&] {
            const MemoryCatalog catalog = store.loadCatalog();
            read = catalog.notes.size();
            benchmark::DoNotOptimize(read);
        });
    }
    if (read != kNotes)
        state.SkipWithError("the catalog did not read every note");
    state.counters["notes"] = double(read);
    latencies.report(state, {50, 99});
}
BENCHMARK(BM_CatalogOf500Notes)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(60));

void BM_SearchOver500Notes(benchmark::State &state)
{
    MemoryUserDefaults defaults;
    MemoryStore store(MemoryLocation(notesFolder(), &defaults));
    const QList<MemoryNote> notes = store.loadCatalog().notes;
    const QString question = QStringLiteral("What did I plan for the trip to Zürich, and is the hotel within budget?");
    Latencies latencies;
    for (auto _ : state) {
        latencies.time([&] {
            const QList<MemoryNote> ordered = MemorySearch::ordered(question, notes, std::nullopt);
            benchmark::DoNotOptimize(ordered.size());
        });
    }
    latencies.report(state, {50, 99});
}
BENCHMARK(BM_SearchOver500Notes)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(100));

void BM_NoteWriteWithJournal(benchmark::State &state)
{
    // On the ordinary temporary folder (a disk), not in memory: the syncs
    // are what this measures.
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Memory"));
    QDir().mkpath(folder);
    auto defaults = std::make_unique<FileUserDefaults>(root.filePath(QStringLiteral("defaults.json")));
    MemoryStore store(MemoryLocation(folder, defaults.get()));
    const QString title = QStringLiteral("Groceries");
    std::mt19937 rng(7);
    const QString base = noteText(rng, 0);
    store.saveNote(title, base, std::optional<QString>(), store.washGeneration(), false);

    Latencies latencies;
    int round = 0;
    for (auto _ : state) {
        const QString text = base + QStringLiteral("\n- [ ] item %1").arg(++round);
        latencies.time([&] {
            store.updateNote(title, std::nullopt, store.washGeneration(), false, false, {},
                             [&text](const std::optional<QString> &) { return std::optional<QString>(text); });
        });
    }
    if (store.withNotes(title).value_or(MemoryNote()).text != base + QStringLiteral("\n- [ ] item %1").arg(round))
        state.SkipWithError("the last write did not land");
    latencies.report(state, {50, 99});
}
BENCHMARK(BM_NoteWriteWithJournal)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(200));

} // namespace

ORU_QT_BENCHMARK_MAIN();
