// Delivering a 50 MB file out of the sandbox's workspace: the walk by
// descriptor and the copy in 1 MiB reads, alone ("copy") and as the
// deliver_file tool runs it, with the interface thread watched while the
// tool copies on a worker ("deliver": counter "max_stall_ms", and "MB/s"
// through bytes_per_second). The file is made once, of random bytes, in a
// private temporary folder; every run copies it afresh and removes the copy.
#include "oru/Errands/Tools/Deliver/TaskDeliverTools.h"
#include "oru/Errands/Tools/Deliver/TaskDeliveryCopy.h"
#include "bench/QtBenchmarkMain.h"
#include "bench/StallMeter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <random>

namespace {

constexpr qint64 kFileBytes = 50'000'000;

struct Sandbox
{
    QTemporaryDir dir;
    TaskDeliverySource source{dir.path(), {QStringLiteral("sandbox"), QStringLiteral("workspace")}};
    QString deliveries = dir.path() + QStringLiteral("/Tasks/E1/deliveries");

    Sandbox()
    {
        QDir().mkpath(dir.path() + QStringLiteral("/sandbox/workspace/out"));
        QDir().mkpath(deliveries);
        QFile file(dir.path() + QStringLiteral("/sandbox/workspace/out/video.mp4"));
        if (!file.open(QIODevice::WriteOnly))
            return;
        std::mt19937_64 rng(7);
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (qint64 written = 0; written < kFileBytes; written += chunk.size()) {
            auto *words = reinterpret_cast<quint64 *>(chunk.data());
            for (qsizetype i = 0; i < chunk.size() / 8; ++i)
                words[i] = rng();
            file.write(chunk.constData(), std::min<qint64>(chunk.size(), kFileBytes - written));
        }
    }
    void clearDeliveries() const
    {
        QDir folder(deliveries);
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
            folder.remove(name);
    }
};

Sandbox &sandbox()
{
    static Sandbox made;
    return made;
}

void BM_DeliveryCopy(benchmark::State &state)
{
    const Sandbox &box = sandbox();
    const QStringList names{QStringLiteral("out"), QStringLiteral("video.mp4")};
    const QString destination = box.deliveries + QStringLiteral("/.partial-bench");
    for (auto _ : state) {
        const qint64 copied = TaskDeliveryCopy::copy(names, box.source, destination);
        if (copied != kFileBytes)
            state.SkipWithError("short copy");
        state.PauseTiming();
        QFile::remove(destination);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_DeliveryCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

QCoro::Task<void> deliverOnce(TaskTool tool, std::shared_ptr<bool> done)
{
    const TaskArguments arguments = TaskArguments::parse(QStringLiteral(R"({"path":"out/video.mp4"})"));
    co_await tool.run(arguments);
    *done = true;
}

void BM_DeliverToolStall(benchmark::State &state)
{
    const Sandbox &box = sandbox();
    TaskDeliverTools tools{box.source, box.deliveries, [] { return QDateTime::currentDateTimeUtc(); }};
    const TaskTool tool = makeDeliverTools(tools).value(QStringLiteral("deliver_file"));
    StallMeter meter;
    for (auto _ : state) {
        auto done = std::make_shared<bool>(false);
        meter.start();
        deliverOnce(tool, done);
        while (!*done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        meter.stop();
        state.PauseTiming();
        box.clearDeliveries();
        state.ResumeTiming();
    }
    meter.report(state);
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_DeliverToolStall)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

ORU_QT_BENCHMARK_MAIN();
