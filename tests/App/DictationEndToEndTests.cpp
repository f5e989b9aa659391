// The ask field's dictation button in the running program's chat window,
// with a private sound server whose microphone hears what its output
// plays: press the button, speak, press again, and the stand-in service's
// transcript lands in the draft; the recording sent was real speech and is
// gone afterwards.
#include "oru/App/AppServices.h"
#include "oru/App/AppShell.h"
#include "oru/App/ChatWindowHost.h"
#include "oru/Chat/ChatErrandRoute.h"
#include "oru/Client/OruAPI.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/ChatWindow/Composer/ChatVoiceControls.h"
#include "oru/Interface/Kit/KitComposer.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Speech/Conversation/Microphone.h"
#include "oru/Speech/Playback/SpeechDecoder.h"
#include "oru/Speech/Playback/SpeechOutput.h"

#include "support/FakeService.h"
#include "support/LiveRequirement.h"
#include "support/PrivatePulse.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"
#include "tests/App/WindowSearch.h"

#include <QAccessible>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>

namespace DictationEndToEndTests {

using namespace AppTest;

namespace {

QByteArray spokenSamples(const QString &text)
{
    const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    if (espeak.isEmpty())
        return {};
    QProcess process;
    process.start(espeak, {QStringLiteral("--stdout"), text});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return SpeechDecoder::decodeToPlayback(process.readAllStandardOutput()).value_or(QByteArray());
}

// The loudest 16-bit sample of a WAV file's data (after its 44-byte header).
// The loudest sample of a recording, decoded (AAC in .m4a) to floats.
float loudestSample(const QByteArray &recording)
{
    const std::optional<QByteArray> samples = SpeechDecoder::decodeToPlayback(recording);
    if (!samples)
        return 0;
    const auto *at = reinterpret_cast<const float *>(samples->constData());
    float loudest = 0;
    for (qint64 i = 0; i < SpeechDecoder::frameCount(*samples); ++i)
        loudest = std::max(loudest, std::abs(at[i]));
    return loudest;
}

// The sound server is started before any test of the program runs: the
// sound library connects once per process, at the first test that touches
// audio (the chat window lists the inputs), and never looks for a server
// that came later.
class PrivateSoundServer : public ::testing::Environment
{
public:
    void SetUp() override
    {
        pulse = new OruTest::PrivatePulse();
        started = pulse->start();
    }
    void TearDown() override
    {
        delete pulse;
        pulse = nullptr;
    }
    static inline OruTest::PrivatePulse *pulse = nullptr;
    static inline bool started = false;
};
const auto *const soundServer = ::testing::AddGlobalTestEnvironment(new PrivateSoundServer);

class DictationEndToEnd : public ::testing::Test
{
protected:

    void SetUp() override
    {
        ORU_LIVE_REQUIRE(started, "pulseaudio, for the private sound server");
        speech = spokenSamples(QStringLiteral("Please book a table for two at eight tonight."));
        ORU_LIVE_REQUIRE(!speech.isEmpty(), "espeak-ng, for the spoken question");
        ASSERT_TRUE(fake.start());
        OruAPI::setBaseURLForTesting(fake.baseUrl());
        fake.on("POST", "/v1/voice/transcribe",
                FakeService::Reply::json(200, {{"text", "This recording was transcribed by the local stand-in service."},
                                               {"language", "en"}}));
        fake.on("GET", "/v1/me",
                FakeService::Reply::json(200, {{"queriesUsed", 0}, {"balanceMicro", 4'000'000}, {"lowBalance", false}}));
        auto parts = testParts(doubles);
        parts.clock.reset();
        doubles.clock = nullptr;
        parts.defaults->set(QStringLiteral("oru-ai-data-consent-v3"), DefaultsValue(QStringLiteral("allowed")));
        // Memory's welcome was seen at an earlier launch: no sheet lies over the window.
        parts.defaults->set(QStringLiteral("oru-memory-welcome-v1"), DefaultsValue(true));
        services = std::make_unique<AppServices>(std::move(parts));
        ErrandRoute::install(nullptr);
        services->start();
        ASSERT_TRUE(waitForStore(*services));
        ASSERT_NO_FATAL_FAILURE(startShellWithActiveWindow(*services, shell, window));
        ASSERT_TRUE(OruTest::spinUntil([&] { return view() && view()->session() && !view()->opening()->isOpening(); }));
    }

    void TearDown() override
    {
        if (shell)
            settleChatOpening(shell->chatHost());
        fake.dropAllConnections();
        shutDown(shell, services);
        OruAPI::setBaseURLForTesting(QUrl());
        fake.stop();
    }

    ChatViewModel *view() const { return shell && shell->chatHost() ? shell->chatHost()->chatView() : nullptr; }

    static inline OruTest::PrivatePulse *&pulse = PrivateSoundServer::pulse;
    static inline bool &started = PrivateSoundServer::started;
    QByteArray speech;
    TempHome home;
    FakeService fake;
    Doubles doubles;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<AppShell> shell;
    QQuickWindow *window = nullptr;
    QObject context;
};

} // namespace

TEST_F(DictationEndToEnd, TheAskFieldsMicrophoneButtonRecordsSpeechAndPutsTheTranscriptInTheDraft)
{
    QQuickItem *button = findNamed(*window, QStringLiteral("Dictate into the ask field"));
    ASSERT_NE(button, nullptr) << "the composer shows its dictation button";
    KitDictationEngine *engine = view()->dictation();
    ASSERT_NE(engine, nullptr);
    click(*window, button);
    ASSERT_TRUE(OruTest::spinUntil([&] { return engine->state() == KitDictationEngine::State::recording; }, 5000));
    EXPECT_TRUE(saveSnapshot(*window, QStringLiteral("dictation-recording")));

    // The person speaks: the sound server's microphone hears its output.
    std::unique_ptr<SpeechOutput> out = makeSpeechOutput(&context);
    ASSERT_TRUE(out->ensureRunning());
    bool played = false;
    out->schedule(speech, [&played] { played = true; });
    ASSERT_TRUE(OruTest::spinUntil([&] { return played; }, 20000)) << pulse->log().toStdString();

    QQuickItem *stop = findNamed(*window, QStringLiteral("Stop dictation"));
    ASSERT_NE(stop, nullptr);
    click(*window, stop);
    ASSERT_TRUE(OruTest::spinUntil([&] { return !view()->draft().isEmpty(); }, 20000));
    EXPECT_EQ(view()->draft(), QStringLiteral("This recording was transcribed by the local stand-in service."));
    EXPECT_EQ(engine->state(), KitDictationEngine::State::idle);

    // What went to the service was the recording of real speech.
    const auto uploads = fake.requests(QStringLiteral("POST"), FakeService::PathMatch(QStringLiteral("/v1/voice/transcribe")));
    ASSERT_EQ(uploads.size(), 1);
    const auto parts = uploads.front().multipart();
    ASSERT_TRUE(parts.has_value());
    QByteArray recording;
    for (const auto &part : *parts)
        if (part.body.mid(4, 4) == "ftyp")
            recording = part.body;
    ASSERT_FALSE(recording.isEmpty()) << "an MPEG-4 recording was sent";
    EXPECT_GT(loudestSample(recording), 0.03f) << "the recording holds the speech, not silence";

    // No recording is left behind.
    const QStringList left = QDir(AppPaths::privateTemp())
                                 .entryList({QStringLiteral("oru-field-dictation-*")}, QDir::Files);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}

} // namespace DictationEndToEndTests
