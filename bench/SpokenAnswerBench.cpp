// Speaking an answer in a voice conversation, with the service's speech on
// the loopback stand-in service (each sentence a one-second MP3, never in
// the cache), the live fetch and decoding, and an output that plays a clip
// as soon as it is scheduled.
//
//   first_audio/…  from the session handing the engine an answer's first
//                  sentence to that sentence's first audio buffer reaching
//                  the output (first_p50/p99/max_ms); the baseline in the
//                  same run is the service's own time: the bare speech
//                  request for a sentence of the same length
//                  (service_p50/p99/max_ms). beyond_p50_ms is the difference
//                  of the medians. Target: under 150 ms beyond the service.
//   stall/…        the interface thread's longest gap between 1 ms ticks
//                  while a 40-sentence answer is spoken (max_stall_ms); the
//                  baseline is the same meter over an idle loop for as long.
//                  Target: under 4 ms.
#include "bench/BenchLatencies.h"
#include "bench/QtBenchmarkMain.h"
#include "bench/StallMeter.h"
#include "oru/Client/AIDataConsent.h"
#include "oru/Client/OruAPI.h"
#include "oru/Client/OruVoice.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Speech/Conversation/LiveVoiceParts.h"
#include "oru/Speech/Conversation/VoiceEngine.h"
#include "support/EventLoopHelpers.h"
#include "support/FakeService.h"
#include "support/TempHome.h"
#include "tests/Speech/VoiceFakes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

QByteArray oneSecondMp3()
{
    return FakeService::silentMp3(38);
}

struct BenchSession final : VoiceTurnSession
{
    Callbacks callbacks;
    void setCallbacks(Callbacks c) override { callbacks = std::move(c); }
    bool isStreaming() override { return true; }
    void stopAnswering() override {}
    void sendVoiceTurn(const QString &) override {}
    void setDetectedLanguage(const QString &) override {}
    bool holdsVoiceTurn() override { return false; }
    bool answerStreaming() override { return true; }
};

// An output that records when each clip arrives and plays it at once.
struct TimedOutput final : SpeechOutput
{
    std::function<void()> onFirst;
    bool ensureRunning() override { return true; }
    void schedule(QByteArray, std::function<void()> played) override
    {
        if (onFirst)
            std::exchange(onFirst, {})();
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(played));
    }
    void stop() override {}
};

// A temporary home, the consent given and the stand-in service answering speech.
struct Stand
{
    TempHome home;
    MemoryKeychain keychain;
    MemoryUserDefaults defaults;
    FakeService fake;
    Stand()
    {
        Keychain::install(&keychain);
        UserDefaults::install(&defaults);
        fake.start();
        OruAPI::setBaseURLForTesting(fake.baseUrl());
        AIDataConsentStore::set(AIDataConsent::allowed);
        fake.on("POST", "/v1/voice/speak", FakeService::Reply::bytes(200, oneSecondMp3(), "audio/mpeg"));
    }
    ~Stand()
    {
        OruAPI::setBaseURLForTesting(QUrl());
        Keychain::install(nullptr);
        UserDefaults::install(nullptr);
        fake.stop();
    }
};

struct BenchEngine
{
    std::shared_ptr<BenchSession> session = std::make_shared<BenchSession>();
    TimedOutput *output = nullptr;
    QList<ScriptedSpeech::Said> said;
    int stops = 0;
    std::unique_ptr<VoiceEngine> engine;

    explicit BenchEngine(const QString &folder)
    {
        VoiceEngine::Parts parts = LiveVoice::parts({});
        parts.microphone = [](bool) { return std::make_unique<FakeMicrophone>(); };
        parts.output = [this] {
            auto made = std::make_unique<TimedOutput>();
            output = made.get();
            return made;
        };
        parts.systemSpeech = [this] { return std::make_unique<ScriptedSpeech>(&said, &stops); };
        parts.recordingPath = [folder] { return folder + QStringLiteral("/") + QUuid::createUuid().toString() + ".wav"; };
        engine = std::make_unique<VoiceEngine>(session, std::move(parts));
        engine->start();
    }
};

QString sentenceOf(int i)
{
    return QStringLiteral("This is sentence number %1 of the spoken answer, %2.")
        .arg(i)
        .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

void BM_FirstAudio(benchmark::State &state)
{
    Stand stand;
    Latencies first;
    Latencies service;
    for (auto _ : state) {
        BenchEngine bench(stand.home.root());
        bool done = false;
        QElapsedTimer clock;
        bench.engine->processLevel(-70, 50); // the microphone is open
        bench.output->onFirst = [&] {
            first.add(double(clock.nsecsElapsed()) / 1e6);
            done = true;
        };
        clock.start();
        bench.session->callbacks.sentence(sentenceOf(0), QStringLiteral("en"));
        OruTest::spinUntil([&] { return done; }, 10000);
        bench.engine->stop();

        // The service's own time for a sentence of the same length.
        QElapsedTimer request;
        request.start();
        OruTest::run(OruAPI::speak(sentenceOf(1), QStringLiteral("en"), QStringLiteral("emily")));
        service.add(double(request.nsecsElapsed()) / 1e6);
    }
    first.report(state, {50, 99}, "first_");
    service.report(state, {50, 99}, "service_");
    state.counters["beyond_p50_ms"] = first.percentile(0.5) - service.percentile(0.5);
}
BENCHMARK(BM_FirstAudio)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

void BM_StallWhileSpeaking(benchmark::State &state)
{
    Stand stand;
    StallMeter meter;
    for (auto _ : state) {
        BenchEngine bench(stand.home.root());
        meter.start();
        for (int i = 0; i < 40; ++i)
            bench.session->callbacks.sentence(sentenceOf(i), QStringLiteral("en"));
        OruTest::spinUntil([&] { return bench.engine->playedCount() >= 40; }, 60000);
        meter.stop();
        state.counters["played"] = double(bench.engine->playedCount());
        bench.engine->stop();
    }
    meter.report(state);
}
BENCHMARK(BM_StallWhileSpeaking)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_StallBaselineIdle(benchmark::State &state)
{
    StallMeter meter;
    for (auto _ : state) {
        meter.start();
        OruTest::spinUntil([] { return false; }, 1500);
        meter.stop();
    }
    meter.report(state);
}
BENCHMARK(BM_StallBaselineIdle)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

ORU_QT_BENCHMARK_MAIN();
