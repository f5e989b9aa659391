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
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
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

void BM_ModelLoad(benchmark::State &state)
{
    model();
    for (auto _ : state) {
        const std::shared_ptr<SpeechRecognizer> recognizer = makeWhisperRecognizer(model().dir.path());
        benchmark::DoNotOptimize(recognizer->loaded());
    }
}
BENCHMARK(BM_ModelLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

// Ten minutes of audio transcribed through the runtime on its own thread
// while the interface thread runs its event loop.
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
    LocalDictationRuntime runtime;
    StallMeter meter;
    for (auto _ : state) {
        std::atomic<bool> done = false;
        meter.start();
        std::thread work([&] {
            runtime.transcribeIngestion(path, model().dir.path(), dir.path());
            done = true;
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        work.join();
        meter.stop();
    }
    meter.report(state);
    runtime.tearDown();
}
BENCHMARK(BM_InterfaceStallDuringTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

ORU_QT_BENCHMARK_MAIN();
