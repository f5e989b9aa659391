// The photo index of the Pictures folder over 20,000 small JPEGs with EXIF
// dates and GPS positions (made once into a temporary folder at start, in
// 20 sub-folders; 9 of 10 carry a position):
//
//   FirstScan          a new index reads every file's tags and writes the index file
//   RefreshUnchanged   the incremental refresh when nothing changed (a walk and a stat per file)
//   YearSpan           the items of one year from the index, newest first (no refresh)
//   PhotosSearch       one photos_search over a year "near" a city, from the arguments
//                      to the result text: refresh, span, distance filter, place names
//
// The files are in the page cache (just written), so the first scan measures
// our code and the tag parser, not the disk.
#include "bench/BenchIterations.h"
#include "oru/Errands/Tools/Photos/TaskPhotosTools.h"
#include "oru/Platform/UserDefaults.h"
#include "bench/BenchFinish.h"
#include "bench/QtBenchmarkMain.h"
#include "tests/Errands/Tools/PhotoTestsJpeg.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

constexpr int kPhotos = 20'000;
constexpr int kFolders = 20;

const TaskCoordinate kCities[] = {
    {59.9139, 10.7522}, {60.3913, 5.3221}, {48.8566, 2.3522}, {52.5200, 13.4050}, {41.9028, 12.4964},
};

struct Library
{
    QTemporaryDir root;
    QString pictures() const { return root.path() + QStringLiteral("/Pictures"); }
};

// Made on first use, removed at exit.
Library &library()
{
    static Library made = [] {
        Library lib;
        for (int folder = 0; folder < kFolders; ++folder)
            QDir().mkpath(lib.pictures() + QStringLiteral("/%1").arg(2000 + folder));
        for (int i = 0; i < kPhotos; ++i) {
            const QDateTime taken =
                QDateTime(QDate(2020, 1, 1), QTime(8, 0), Qt::UTC).addSecs(qint64(i) * 7919); // about 5 years
            std::optional<TaskCoordinate> at;
            if (i % 10 != 0) {
                const TaskCoordinate city = kCities[i % 5];
                at = TaskCoordinate{city.latitude + (i % 97) * 0.003, city.longitude + (i % 89) * 0.003};
            }
            const QByteArray bytes = PhotoTestsJpeg::jpegWith(PhotoTestsJpeg::dated(
                taken.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")), QStringLiteral("+00:00"), at));
            const QString path = lib.pictures() + QStringLiteral("/%1/IMG_%2.jpg").arg(2000 + i % kFolders).arg(i, 5, 10, QChar(u'0'));
            if (!PhotoTestsJpeg::writeFile(path, bytes)) {
                std::fprintf(stderr, "could not write the photos\n");
                std::abort();
            }
        }
        return lib;
    }();
    return made;
}

// Places at once: the city for any text, a name for any cell.
class InstantGeocoder final : public TaskGeocoding
{
public:
    QCoro::Task<std::optional<QString>> placeName(double latitude, double longitude, CancelToken) override
    {
        co_return QStringLiteral("Cell %1, %2").arg(latitude).arg(longitude);
    }
    QCoro::Task<std::optional<TaskCoordinate>> coordinate(QString, CancelToken) override { co_return kCities[0]; }
    QCoro::Task<std::optional<TaskCoordinate>> strictCoordinate(QString, CancelToken) override { co_return kCities[0]; }
};

void FirstScan(benchmark::State &state)
{
    Library &lib = library();
    const QString indexPath = lib.root.path() + QStringLiteral("/data/first-index");
    qsizetype read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(indexPath);
        TaskPhotoIndex index(lib.pictures(), indexPath);
        state.ResumeTiming();
        read = index.refresh({}).read;
    }
    if (read != kPhotos)
        state.SkipWithError("not every photo was read");
    state.counters["photos"] = double(read);
}
BENCHMARK(FirstScan)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(3))->UseRealTime();

void RefreshUnchanged(benchmark::State &state)
{
    Library &lib = library();
    TaskPhotoIndex index(lib.pictures(), lib.root.path() + QStringLiteral("/data/steady-index"));
    index.refresh({});
    qsizetype read = 0;
    for (auto _ : state)
        read += index.refresh({}).read;
    if (read != 0)
        state.SkipWithError("an unchanged file was read again");
}
BENCHMARK(RefreshUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// The span alone (no refresh): a year of the index, newest first.
void YearSpan(benchmark::State &state)
{
    Library &lib = library();
    TaskPhotoIndex index(lib.pictures(), lib.root.path() + QStringLiteral("/data/span-index"));
    index.refresh({});
    const QDateTime from(QDate(2022, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime to(QDate(2023, 1, 1), QTime(0, 0), Qt::UTC);
    qsizetype found = 0;
    for (auto _ : state)
        found = index.between(from, to, QTimeZone(0), {}).size();
    state.counters["found"] = double(found);
}
BENCHMARK(YearSpan)->Unit(benchmark::kMillisecond)->UseRealTime();

void PhotosSearch(benchmark::State &state)
{
    Library &lib = library();
    MemoryUserDefaults defaults;
    defaults.set(QStringLiteral("oru-photos-access"), QStringLiteral("authorized"));
    auto index = std::make_shared<TaskPhotoIndex>(lib.pictures(), lib.root.path() + QStringLiteral("/data/search-index"));
    index->refresh({});
    auto photos =
        std::make_shared<TaskPhotos>(std::make_shared<TaskDeviceConsent>(TaskPhotosConsent::states(), &defaults), index);
    const TaskTool tool = makePhotosTools(TaskPhotosTools{.library = photos,
                                                          .geocoder = std::make_shared<InstantGeocoder>(),
                                                          .denials = std::make_shared<TaskDeviceDenials>(),
                                                          .zone = QTimeZone(0)})
                              .value(QStringLiteral("photos_search"));
    const QString arguments = QStringLiteral(R"({"from": "2022-01-01", "to": "2022-12-31", "near": "Oslo"})");
    qsizetype size = 0;
    for (auto _ : state) {
        const TaskToolOutcome outcome = finish(tool.stream(TaskArguments::parse(arguments), TaskToolLive::quiet()));
        size = outcome.content.size();
    }
    if (size < 100)
        state.SkipWithError("the search found nothing");
}
BENCHMARK(PhotosSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

ORU_QT_BENCHMARK_MAIN();
