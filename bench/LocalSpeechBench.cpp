// The local speech engine on a generated model at small dimensions, one
// thread: how fast it hears (real-time factor: processing time over audio
// time; target under 0.5), how long a model takes to load, and the
// interface thread's longest stall while a ten-minute recording is
// transcribed beside it (target under 4 ms).
#include "oru/Speech/Local/LocalDictationRuntime.h"
#include "oru/Speech/Local/LocalModelCatalogue.h"
#include "oru/Speech/Local/SpeechRecognizer.h"
#include "oru/Speech/Meeting/MeetingTranscriber.h"
#include "bench/QtBenchmarkMain.h"
#include "bench/StallMeter.h"
#include "tests/support/TinyWhisperModel.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

struct GeneratedModel
{
    QTemporaryDir dir;
    GeneratedModel()
    {
        const QByteArray bytes = TinyWhisperModel::bytes();
        QFile file(QDir(dir.path()).filePath(QStringLiteral("tiny.bin")));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        LocalModelCatalogue::install(QList<LocalModelEntry>{
            {QStringLiteral("Tiny"), QStringLiteral("tiny.bin"), QUrl(QStringLiteral("http://127.0.0.1/tiny.bin")),
             bytes.size(), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
             QString()}});
    }
};

GeneratedModel &model()
{
    static GeneratedModel generated;
    return generated;
}

std::vector<float> tones(double seconds)
{
    std::vector<float> samples(std::size_t(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * float(std::sin(double(i) * 0.05)) + 0.1f * float(std::sin(double(i) * 0.31));
    return samples;
}

void BM_RealTimeFactor(benchmark::State &state)
{
    const std::shared_ptr<SpeechRecognizer> recognizer = makeWhisperRecognizer(model().dir.path());
    const double seconds = double(state.range(0));
    const std::vector<float> audio = tones(seconds);
    double spent = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(recognizer->transcribe(audio, SpeechRecognizer::Timing::segments, [] { return true; }));
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    state.counters["real_time_factor"] = spent / double(state.iterations()) / seconds;
}
BENCHMARK(BM_RealTimeFactor)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(3);

// Arg 0: a file already checked in this process loads straight away. Arg 1:
// the first load after an install, which reads the whole file for its
// SHA-256 first (the file is given a new modification time before each
// round, outside the timing, so the check runs every time).
void BM_ModelLoad(benchmark::State &state)
{
    const QString file = QDir(model().dir.path()).filePath(QStringLiteral("tiny.bin"));
    const bool firstLoad = state.range(0) == 1;
    makeWhisperRecognizer(model().dir.path()); // checked once, so arg 0 measures the load alone
    qint64 round = 0;
    for (auto _ : state) {
        if (firstLoad) {
            state.PauseTiming();
            QFile touched(file);
            if (!touched.open(QIODevice::ReadWrite)
                || !touched.setFileTime(QDateTime::currentDateTime().addSecs(++round), QFileDevice::FileModificationTime))
                state.SkipWithError("cannot give the model a new modification time");
            touched.close();
            state.ResumeTiming();
        }
        const std::shared_ptr<SpeechRecognizer> recognizer = makeWhisperRecognizer(model().dir.path());
        benchmark::DoNotOptimize(recognizer->loaded());
    }
    state.counters["model_bytes"] = double(QFileInfo(file).size());
}
BENCHMARK(BM_ModelLoad)->ArgName("first_load")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// Runs the interface thread's event loop (sleeping between events, as the
// program's does) until `done` is set from another thread.
void runLoopUntil(const std::atomic<bool> &done)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done)
            loop.quit();
    });
    check.start(20);
    loop.exec();
}

// Ten minutes of audio transcribed through the runtime on a thread of its
// own (as the brain's queue does) while the interface thread runs its event
// loop with a 1 ms timer. The same loop is first measured with nothing
// running beside it for 15 s: the "baseline_" counters, from the same run,
// tell what the machine's scheduling alone costs. A gap is the time between
// two ticks of the timer, so an undisturbed loop shows about 1 ms.
void BM_InterfaceStallDuringTenMinutes(benchmark::State &state)
{
    QTemporaryDir dir;
    QByteArray pcm(16000 * 600 * 2, '\0');
    auto *samples = reinterpret_cast<qint16 *>(pcm.data());
    for (qsizetype i = 0; i < pcm.size() / 2; ++i)
        samples[i] = qint16(9000 * std::sin(double(i) * 0.05));
    const QString path = dir.filePath(QStringLiteral("ten.wav"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(MeetingTranscriber::wavFile(pcm));
    file.close();
    model();

    StallMeter baseline;
    {
        std::atomic<bool> done = false;
        baseline.start();
        std::thread idle([&] {
            std::this_thread::sleep_for(std::chrono::seconds(15));
            done = true;
        });
        runLoopUntil(done);
        idle.join();
        baseline.stop();
    }

    LocalDictationRuntime runtime;
    StallMeter meter;
    qsizetype segments = 0;
    double spent = 0;
    for (auto _ : state) {
        std::atomic<bool> done = false;
        meter.start();
        const auto started = std::chrono::steady_clock::now();
        std::thread work([&] {
            try {
                segments = runtime.transcribeIngestion(path, model().dir.path(), dir.path()).size();
            } catch (...) {
                segments = -1;
            }
            done = true;
        });
        runLoopUntil(done);
        work.join();
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        meter.stop();
    }
    if (segments < 0)
        state.SkipWithError("the ten-minute recording was not transcribed");
    meter.reportSpread(state);
    baseline.reportSpread(state, "baseline_");
    state.counters["segments"] = double(segments);
    state.counters["real_time_factor"] = spent / double(state.iterations()) / 600.0;
    runtime.tearDown();
}
BENCHMARK(BM_InterfaceStallDuringTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

ORU_QT_BENCHMARK_MAIN();
