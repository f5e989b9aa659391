// The errand store under a full load, watched from the interface thread: a
// launch that loads 200 errands of about 1 MB each, and the save of one 5 MB
// errand record. Both do their disk and JSON work on the store's workers; what
// is measured is how long the interface thread is kept from its event loop.
//
// A 1 ms precise timer ticks on the interface thread while the work runs; the
// longest gap between two ticks (or between the start and the first tick,
// which covers the store's own synchronous part) is the stall. Counters, in
// milliseconds: "max_stall_ms" (target under 8) and "p999_gap_ms" (the gap
// that 99.9% of ticks stay within, which a single preemption by another
// process does not move), and the wall time until the work is done
// ("load_ms" / "save_ms"). A baseline runs the same meter while a plain
// worker thread churns memory without the store, to tell what the machine
// itself gives (on a shared, busy machine the scheduler alone can hold the
// thread for tens of milliseconds).
#include "bench/BenchIterations.h"
#include "bench/BenchLatencies.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "bench/QtBenchmarkMain.h"
#include "bench/StallMeter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>
#include <chrono>
#include <memory>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kErrands = 200;
constexpr qsizetype kErrandBytes = 1'000'000;
constexpr qsizetype kLargeRecordBytes = 5'000'000;

// Text that reads like tool results and model replies, with some accents.
QString prose(std::mt19937 &rng, qsizetype bytes)
{
    static const QStringList words{
        QStringLiteral("flight"), QStringLiteral("Zürich"), QStringLiteral("hotel"), QStringLiteral("price"),
        QStringLiteral("the"),    QStringLiteral("and"),    QStringLiteral("café"),  QStringLiteral("result"),
        QStringLiteral("page"),   QStringLiteral("\"quoted\""), QStringLiteral("line\n"), QStringLiteral("https://example.org/a")};
    std::uniform_int_distribution<int> pick(0, int(words.size()) - 1);
    QString text;
    text.reserve(bytes);
    while (text.size() < bytes)
        text += words.at(pick(rng)) + QLatin1Char(' ');
    return text;
}

// An errand whose record is about `bytes` of JSON: a long transcript of tool
// calls and results, with a step for each.
OruTask bigErrand(std::mt19937 &rng, qsizetype bytes, int index)
{
    OruTask task;
    task.id = QUuid::createUuid();
    task.ask = QStringLiteral("Errand %1: compare flights and hotels").arg(index);
    task.title = OruTask::makeTitle(task.ask);
    task.status = index % 3 ? TaskStatus::done : TaskStatus::paused;
    task.ceilingMicro = OruTask::kDefaultCeilingMicro;
    task.createdAt = QDateTime::fromSecsSinceEpoch(1'800'000'000 + index, Qt::UTC);
    task.updatedAt = task.createdAt;
    task.version = OruTask::kCurrentVersion;
    task.transcript.append({QStringLiteral("user"), task.ask, std::nullopt, std::nullopt});
    qsizetype size = 0;
    for (int call = 0; size < bytes; ++call) {
        const QString id = QStringLiteral("call_%1").arg(call);
        task.transcript.append({QStringLiteral("assistant"), QStringLiteral("Looking further."),
                                QList<TaskToolCall>{{id, QStringLiteral("read_page"), QStringLiteral(R"({"url":"https://example.org"})")}},
                                std::nullopt});
        const QString result = prose(rng, 8'000);
        task.transcript.append({QStringLiteral("tool"), result, std::nullopt, id});
        TaskStep step;
        step.id = QUuid::createUuid();
        step.kind = TaskStep::Kind::tool;
        step.toolName = QStringLiteral("read_page");
        step.resultPreview = result.left(TaskStep::kPreviewLimit);
        step.outcome = TaskStepOutcome::done;
        step.resultIndex = task.transcript.size() - 1;
        task.steps.append(step);
        task.modelSteps += 1;
        size += result.size() + TaskStep::kPreviewLimit + 300;
    }
    return task;
}


// Runs the interface thread's event loop, as the app does, until done()
// holds (looked at every millisecond).
void runUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start();
    loop.exec();
}

// 200 errand folders written once for every run of the launch benchmark.
struct LaunchFixture
{
    QTemporaryDir dir;
    QString root;
    qint64 totalBytes = 0;

    LaunchFixture()
    {
        root = dir.path() + QStringLiteral("/Tasks");
        std::mt19937 rng(24);
        for (int i = 0; i < kErrands; ++i) {
            const OruTask task = bigErrand(rng, kErrandBytes, i);
            const QString folder = root + u'/' + taskIdText(task.id);
            QDir().mkpath(folder);
            QFile file(folder + QStringLiteral("/task.json"));
            if (!file.open(QIODevice::WriteOnly))
                qFatal("cannot write the fixture");
            const QByteArray bytes = Json::write(task.toJson());
            totalBytes += bytes.size();
            file.write(bytes);
        }
    }
};

void BM_LaunchLoad200Errands(benchmark::State &state)
{
    static LaunchFixture fixture;
    double worstLoad = 0;
    StallMeter meter;
    for (auto _ : state) {
        const auto began = Clock::now();
        meter.start();
        auto store = std::make_unique<TaskStore>(fixture.root);
        runUntil([&] { return store->isLoaded(); });
        meter.stop();
        const double load = millisecondsSince(began);
        if (store->tasks().size() != kErrands)
            state.SkipWithError("not every errand loaded");
        worstLoad = std::max(worstLoad, load);
        state.SetIterationTime(load / 1000.0);
    }
    meter.report(state);
    state.counters["load_ms"] = worstLoad;
    state.counters["MB"] = double(fixture.totalBytes) / 1e6;
}
BENCHMARK(BM_LaunchLoad200Errands)->UseManualTime()->Iterations(OruBench::iterations(5))->Unit(benchmark::kMillisecond);

void BM_SaveFiveMegabyteErrand(benchmark::State &state)
{
    QTemporaryDir dir;
    std::mt19937 rng(5);
    OruTask task = bigErrand(rng, kLargeRecordBytes, 0);
    const qint64 bytes = Json::write(task.toJson()).size();
    TaskStore store(dir.path() + QStringLiteral("/Tasks"));
    runUntil([&] { return store.isLoaded(); });

    double worstSave = 0;
    StallMeter meter;
    for (auto _ : state) {
        task.modelSteps += 1; // each save writes a changed record
        const auto began = Clock::now();
        meter.start();
        bool done = false;
        bool saved = false;
        auto finish = [&](QCoro::Task<bool> save) -> QCoro::Task<void> {
            saved = co_await std::move(save);
            done = true;
        };
        finish(store.save(task));
        runUntil([&] { return done; });
        meter.stop();
        const double save = millisecondsSince(began);
        if (!saved)
            state.SkipWithError("the save failed");
        worstSave = std::max(worstSave, save);
        state.SetIterationTime(save / 1000.0);
    }
    meter.report(state);
    state.counters["save_ms"] = worstSave;
    state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_SaveFiveMegabyteErrand)->UseManualTime()->Iterations(OruBench::iterations(10))->Unit(benchmark::kMillisecond);

// The meter alone while a worker thread allocates and frees 1 MB blocks for
// three seconds: no store, no disk.
void BM_BaselineWorkerChurn(benchmark::State &state)
{
    StallMeter meter;
    for (auto _ : state) {
        const auto end = Clock::now() + std::chrono::seconds(3);
        std::atomic<bool> finished = false;
        meter.start();
        std::thread churn([&] {
            std::vector<QByteArray> blocks;
            while (Clock::now() < end) {
                blocks.emplace_back(1 << 20, 'x');
                if (blocks.size() > 200)
                    blocks.clear();
            }
            finished = true;
        });
        runUntil([&] { return finished.load(); });
        meter.stop();
        churn.join();
    }
    meter.report(state);
}
BENCHMARK(BM_BaselineWorkerChurn)->Iterations(OruBench::iterations(1))->Unit(benchmark::kMillisecond);

} // namespace

ORU_QT_BENCHMARK_MAIN();
