// The notes store under a full load, every folder on disk (the ordinary
// temporary folder, never one in memory):
//
// - the catalog every chat request builds, over a folder of 500 notes of
//   about 10 KB each (5 MB, the most a catalog takes) and over a folder of
//   5,000 such notes, of which the newest 500 are read;
// - the notes ordered for a question, as the memory planner does;
// - one note of about 1 KB rewritten through the store with its journal and
//   every sync on the way (a settings file on disk, as in the app), timed
//   call by call against the floor measured in the same run: the same bytes
//   written to a new file, fsynced, renamed over the old one and the folder
//   fsynced, which is what any crash-safe replacement of a file costs.
//
// Each benchmark times every call itself and reports the median, the 99th
// percentile and the slowest call in milliseconds as counters. The write
// also reports the syncs (fsync and fdatasync, of files and of folders) and
// renames per write, counted by wrapping those system calls in this program.
//
// The catalogs are timed against their own floor in the same run: the
// bare system calls of listing the folder, examining every item and reading
// the newest 500 (see floorCatalog), which no catalog can go below; on a
// busy machine the ratio tells more than the milliseconds.
//
// Budgets: the catalog of the 5,000-note folder within 30 ms; a note write
// within twice the floor at the median, with at most three syncs and one
// rename per write.
//
// The program keeps freed memory for reuse as the app does at start (see
// oru/Platform/HeapRetention.h): a catalog's note texts otherwise land on
// fresh pages every time.
#include "bench/BenchIterations.h"
#include "oru/Memory/Store/MemoryLocation.h"
#include "oru/Memory/Store/MemorySearch.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/HeapRetention.h"
#include "oru/Platform/UserDefaults.h"
#include "bench/BenchLatencies.h"
#include "bench/QtBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// ---- the system calls counted
//
// This program's own definitions take the place of the C library's for every
// call made from the store's code linked into it; each counts and passes the
// call on to the C library's.
namespace {

std::atomic<long> gFileSyncs{0};
std::atomic<long> gFolderSyncs{0};
std::atomic<long> gRenames{0};

template <typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

void countSync(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
        ++gFolderSyncs;
    else
        ++gFileSyncs;
}

} // namespace

extern "C" {

int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    countSync(fd);
    return real(fd);
}

int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    countSync(fd);
    return real(fd);
}

int rename(const char *from, const char *to)
{
    static const auto real = next<int (*)(const char *, const char *)>("rename");
    ++gRenames;
    return real(from, to);
}

int renameat(int fromFd, const char *from, int toFd, const char *to)
{
    static const auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    ++gRenames;
    return real(fromFd, from, toFd, to);
}

int renameat2(int fromFd, const char *from, int toFd, const char *to, unsigned int flags)
{
    static const auto real = next<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    ++gRenames;
    return real(fromFd, from, toFd, to, flags);
}

} // extern "C"

namespace {

// Before main(), as the app's main() does first.
[[maybe_unused]] const bool gHeapAsInTheApp = HeapRetention::keepFreedMemory();

constexpr int kNotes = 500;
constexpr int kManyNotes = 5'000;
constexpr qsizetype kNoteBytes = 10'000;
constexpr qsizetype kWrittenNoteBytes = 1'000;

// Notes that read like a person's: lists, plans and loose thoughts, with a
// few accents, each about `bytes` of UTF-8.
QString noteText(std::mt19937 &rng, int index, qsizetype bytes = kNoteBytes)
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
    qsizetype utf8 = text.toUtf8().size();
    while (utf8 < bytes - 16) {
        const QString word = words.at(pick(rng)) + QLatin1Char(' ');
        text += word;
        utf8 += word.toUtf8().size();
    }
    return text;
}

QString noteTitle(int index)
{
    static const QStringList stems{QStringLiteral("Groceries"), QStringLiteral("Trip to Zürich"),
                                   QStringLiteral("Project plan"), QStringLiteral("Recipes"),
                                   QStringLiteral("Garden"), QStringLiteral("Budget")};
    return stems.at(index % stems.size()) + QStringLiteral(" %1").arg(index);
}

// A folder of `count` notes on disk, made once for the whole program.
QString makeNotesFolder(QTemporaryDir &root, int count)
{
    const QString path = root.filePath(QStringLiteral("Memory"));
    QDir().mkpath(path);
    std::mt19937 rng(16);
    for (int i = 0; i < count; ++i) {
        QFile file(path + QLatin1Char('/') + noteTitle(i) + QStringLiteral(".md"));
        if (file.open(QIODevice::WriteOnly))
            file.write(noteText(rng, i).toUtf8());
    }
    return path;
}

const QString &notesFolder()
{
    static QTemporaryDir root;
    static const QString folder = makeNotesFolder(root, kNotes);
    return folder;
}

const QString &manyNotesFolder()
{
    static QTemporaryDir root;
    static const QString folder = makeNotesFolder(root, kManyNotes);
    return folder;
}

// The floor of a catalog: the system calls no catalog can do without, and
// nothing else. The folder is listed, every item examined for its date and
// size, and the newest 500 are opened, read whole and closed; no names are
// decoded, no titles checked and no text converted. Returns the notes read.
qsizetype floorCatalog(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    DIR *dir = ::fdopendir(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!dir) {
        ::close(fd);
        return 0;
    }
    struct Item
    {
        std::string name;
        qint64 modified = 0;
    };
    std::vector<Item> items;
    items.reserve(kManyNotes);
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            items.push_back({entry->d_name, qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec});
    }
    ::closedir(dir);
    const size_t newest = std::min<size_t>(items.size(), size_t(kNotes));
    std::partial_sort(items.begin(), items.begin() + ptrdiff_t(newest), items.end(),
                      [](const Item &a, const Item &b) { return a.modified > b.modified; });
    static char buffer[36'001];
    qsizetype read = 0;
    for (size_t i = 0; i < newest; ++i) {
        const int note = ::openat(fd, items[i].name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (note < 0)
            continue;
        read += ::read(note, buffer, sizeof buffer) >= 0 ? 1 : 0;
        ::close(note);
    }
    ::close(fd);
    return read;
}

void catalogOf(benchmark::State &state, const QString &folder)
{
    MemoryUserDefaults defaults;
    MemoryStore store(MemoryLocation(folder, &defaults));
    Latencies latencies;
    Latencies floor;
    qsizetype read = 0;
    qsizetype omitted = 0;
    qsizetype floorRead = 0;
    for (auto _ : state) {
        // The two alternate, so both see the same load.
        floor.time([&] { floorRead = floorCatalog(folder); });
        latencies.time([&] {
            const MemoryCatalog catalog = store.loadCatalog();
            read = catalog.notes.size();
            omitted = catalog.omitted.size();
            benchmark::DoNotOptimize(read);
        });
    }
    if (read != kNotes)
        state.SkipWithError("the catalog did not read the newest 500 notes");
    if (floorRead != kNotes)
        state.SkipWithError("the floor did not read 500 notes");
    state.counters["notes"] = double(read);
    state.counters["omitted"] = double(omitted);
    const double floorMedian = floor.percentile(0.5);
    state.counters["x_floor_p50"] = floorMedian > 0 ? latencies.percentile(0.5) / floorMedian : 0.0;
    latencies.report(state, {50, 99});
    floor.report(state, {50, 99}, "floor_");
}

void BM_CatalogOf500Notes(benchmark::State &state)
{
    catalogOf(state, notesFolder());
}
BENCHMARK(BM_CatalogOf500Notes)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(60));

void BM_CatalogOf5000Notes(benchmark::State &state)
{
    catalogOf(state, manyNotesFolder());
}
BENCHMARK(BM_CatalogOf5000Notes)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(60));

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

// The floor: `bytes` replace the file at `path` as any crash-safe writer
// must, written to a new file, fsynced, renamed over the old one, and the
// folder fsynced so the new name lasts.
bool floorWrite(const QString &folder, const QString &path, const QByteArray &bytes)
{
    const QByteArray temp = QFile::encodeName(path + QStringLiteral(".floor-tmp"));
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    ok = ok && ::rename(temp.constData(), QFile::encodeName(path).constData()) == 0;
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    ok = ::fsync(dir) == 0 && ok;
    ::close(dir);
    return ok;
}

void BM_NoteWriteAgainstFloor(benchmark::State &state)
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Memory"));
    const QString floorFolder = root.filePath(QStringLiteral("Floor"));
    QDir().mkpath(folder);
    QDir().mkpath(floorFolder);
    auto defaults = std::make_unique<FileUserDefaults>(root.filePath(QStringLiteral("defaults.json")));
    MemoryStore store(MemoryLocation(folder, defaults.get()));
    const QString title = QStringLiteral("Groceries");
    std::mt19937 rng(7);
    const QString base = noteText(rng, 0, kWrittenNoteBytes - 20);
    store.saveNote(title, base, std::optional<QString>(), store.washGeneration(), false);
    // The settings store writes its own pending changes a moment later; let
    // that happen before counting.
    defaults->synchronize();

    Latencies writes;
    Latencies floor;
    Latencies writeCpu;
    Latencies floorCpu;
    long fileSyncs = 0;
    long folderSyncs = 0;
    long renames = 0;
    int round = 0;
    bool floorFailed = false;
    for (auto _ : state) {
        const QString text = base + QStringLiteral("\n- [ ] item %1").arg(++round);
        // The two alternate, so both see the same load on the disk.
        const QByteArray bytes = text.toUtf8();
        const double floorCpuBefore = threadCpuMilliseconds();
        floor.time([&] {
            floorFailed = !floorWrite(floorFolder, floorFolder + QStringLiteral("/Groceries.md"), bytes) || floorFailed;
        });
        floorCpu.add(threadCpuMilliseconds() - floorCpuBefore);
        const long fileBefore = gFileSyncs;
        const long folderBefore = gFolderSyncs;
        const long renamesBefore = gRenames;
        const double writeCpuBefore = threadCpuMilliseconds();
        writes.time([&] {
            store.updateNote(title, std::nullopt, store.washGeneration(), false, false, {},
                             [&text](const std::optional<QString> &) { return std::optional<QString>(text); });
        });
        writeCpu.add(threadCpuMilliseconds() - writeCpuBefore);
        fileSyncs += gFileSyncs - fileBefore;
        folderSyncs += gFolderSyncs - folderBefore;
        renames += gRenames - renamesBefore;
    }
    if (store.withNotes(title).value_or(MemoryNote()).text != base + QStringLiteral("\n- [ ] item %1").arg(round))
        state.SkipWithError("the last write did not land");
    if (floorFailed)
        state.SkipWithError("the floor's write failed");
    const double count = std::max(1, round);
    state.counters["file_syncs_per_write"] = double(fileSyncs) / count;
    state.counters["folder_syncs_per_write"] = double(folderSyncs) / count;
    state.counters["syncs_per_write"] = double(fileSyncs + folderSyncs) / count;
    state.counters["renames_per_write"] = double(renames) / count;
    const double floorMedian = floor.percentile(0.5);
    const double writeMedian = writes.percentile(0.5);
    state.counters["x_floor_p50"] = floorMedian > 0 ? writeMedian / floorMedian : 0.0;
    writes.report(state, {50, 99});
    floor.report(state, {50, 99}, "floor_");
    // The processor time of the writing thread (the journal's own wait for
    // the disk runs beside it): what a write adds to the floor's waits on a
    // quiet disk.
    state.counters["cpu_p50_ms"] = writeCpu.percentile(0.5);
    state.counters["floor_cpu_p50_ms"] = floorCpu.percentile(0.5);
}
BENCHMARK(BM_NoteWriteAgainstFloor)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(200));

} // namespace

ORU_QT_BENCHMARK_MAIN();
