// The live microphone and output against a private sound server whose
// microphone hears what its output plays.
#include "oru/Speech/Conversation/CueSounds.h"
#include "oru/Speech/Conversation/Microphone.h"
#include "oru/Speech/Playback/SpeechDecoder.h"
#include "oru/Speech/Playback/SpeechOutput.h"

#include "support/EventLoopHelpers.h"
#include "support/LiveRequirement.h"
#include "oru/Speech/Meeting/MeetingTranscriber.h"
#include "support/PrivatePulse.h"
#include "support/TempHome.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace LiveSoundTests {

// The program's one private sound server, up before its first test (the
// speech area's tests that play or listen all use it; see PrivatePulse.h).
[[maybe_unused]] ::testing::Environment *const kSoundServer =
    ::testing::AddGlobalTestEnvironment(new OruTest::PrivatePulseEnvironment);

namespace {

// Speaks the text with espeak-ng and converts its WAV output to the playback format. A missing
// program, a timeout, a failed exit and undecodable output all give an empty array, which SetUp
// treats as an unmet requirement.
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

// The sound server is shared by the suite, while the spoken samples are made anew for each test.
// Microphones and outputs take `context` as their receiver; they are locals of the tests, so they
// are gone before it is.
class LiveSound : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        pulse = OruTest::PrivatePulseEnvironment::server();
        started = pulse != nullptr;
    }
    static void TearDownTestSuite()
    {
        // Only the pointer is cleared; the server belongs to the global environment.
        pulse = nullptr;
    }
    void SetUp() override
    {
        ORU_LIVE_REQUIRE(started, "pulseaudio, for the private sound server");
        samples = spokenSamples(QStringLiteral("Hello, this is the voice of the test."));
        ORU_LIVE_REQUIRE(!samples.isEmpty(), "espeak-ng, for the fixture speech");
    }

    static inline OruTest::PrivatePulse *pulse = nullptr;
    static inline bool started = false;
    QByteArray samples;
    QObject context;
};

TEST_F(LiveSound, WhatIsPlayedIsHeardRecordedAndReportedPlayed)
{
    QTemporaryDir dir;
    std::unique_ptr<Microphone> mic = makeMicrophone(&context, true);
    EXPECT_FALSE(mic->echoCancelled()) << "this server has no echo-cancelled input";
    QList<float> levels;
    ASSERT_TRUE(mic->start([&levels](float db, double ms) {
        EXPECT_GT(ms, 0.0);
        levels.append(db);
    }));
    // Four blocks give the level time to settle before anything is judged.
    ASSERT_TRUE(OruTest::spinUntil([&] { return levels.size() >= 4; }, 10000)) << pulse->log().toStdString();
    // Levels are negative, so 0 is a starting point that any quieter block replaces. Taking the
    // minimum lets a noisy first block pass.
    float quietest = 0;
    for (float db : levels)
        quietest = std::min(quietest, db);
    EXPECT_LT(quietest, -60.0f) << "nothing plays yet";

    const QString path = dir.filePath(QStringLiteral("turn.m4a"));
    // Recording begins before the output is opened, so the file holds the clip from its start.
    ASSERT_TRUE(mic->beginRecording(path));
    std::unique_ptr<SpeechOutput> out = makeSpeechOutput(&context);
    ASSERT_TRUE(out->ensureRunning());
    bool played = false;
    // Forgets the silent blocks, so the loudest level below comes from the time of playing.
    levels.clear();
    out->schedule(samples, [&played] { played = true; });
    ASSERT_TRUE(OruTest::spinUntil([&] { return played; }, 20000));
    float loudest = -200;
    for (float db : levels)
        loudest = std::max(loudest, db);
    EXPECT_GT(loudest, -40.0f) << "the microphone heard the speech";

    // The recording must be ended before the file is read, as the checks below need a finished
    // file.
    const std::optional<QString> recorded = mic->endRecording();
    ASSERT_EQ(recorded, path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray encoded = file.readAll();
    // An MPEG-4 file opens with a four-byte box size, followed by the box type at offset 4.
    EXPECT_EQ(encoded.mid(4, 4), "ftyp") << "the recording is an MPEG-4 file";
    const std::optional<QByteArray> heard = SpeechDecoder::decodeToPlayback(encoded);
    ASSERT_TRUE(heard) << "the recording decodes";
    // Neither the group nor others may read what was said.
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    mic->stop();
}

TEST_F(LiveSound, AMeetingHearsTheSoundServersMicrophoneAt16kHz)
{
    // The server offers only a remapped monitor as its input; the meeting
    // still finds it and records what is played.
    std::unique_ptr<MeetingCapture> capture = makeLiveMeetingCapture();
    QByteArray heard;
    const std::optional<QString> problem = capture->start([&heard](QByteArray samples) { heard += samples; });
    ASSERT_FALSE(problem) << problem->toStdString() << pulse->log().toStdString();
    std::unique_ptr<SpeechOutput> out = makeSpeechOutput(&context);
    ASSERT_TRUE(out->ensureRunning());
    bool played = false;
    out->schedule(samples, [&played] { played = true; });
    ASSERT_TRUE(OruTest::spinUntil([&] { return played; }, 20000));
    // The last of the sound reaches the capture a little after the output reports the clip played;
    // stopping at once would lose it.
    OruTest::spinFor(300);
    capture->stop();
    const double seconds = double(SpeechDecoder::frameCount(samples)) / SpeechDecoder::kPlaybackRate;
    // Two bytes a sample at 16000 a second, so 64000 bytes are 2 seconds. A fifth may be missing,
    // to allow for the edges of the clip.
    EXPECT_GE(double(heard.size()) / 2 / 16000, seconds * 0.8) << "16-bit mono at 16 kHz for the whole clip";
    const auto *pcm = reinterpret_cast<const qint16 *>(heard.constData());
    EXPECT_GT(levelDb(pcm, heard.size() / 2), -40.0f) << "the speech was heard";
}

TEST_F(LiveSound, TheCuesAreHeardToTheirEnd)
{
    // Each cue's notes ring for 200 ms or more above -40 dB (full scale); a
    // cue whose stream was closed as soon as it was handed over was heard for
    // one 50 ms buffer at most, or not at all on a busy computer.
    TempHome home;
    std::unique_ptr<Microphone> mic = makeMicrophone(&context, true);
    double heardMs = 0;
    // Adds up the length of every block louder than -40 dB, so heardMs is time heard and not time
    // passed.
    ASSERT_TRUE(mic->start([&heardMs](float db, double ms) {
        if (db > -40.0f)
            heardMs += ms;
    }));
    for (const auto &[sound, name] : {std::pair{CueSounds::Sound::hello, "hello"}, std::pair{CueSounds::Sound::drop, "drop"},
                                      std::pair{CueSounds::Sound::turnEnd, "turn end"}}) {
        SCOPED_TRACE(name);
        // Lets the tail of the previous cue die away before the count is reset; otherwise it would
        // be credited to this one.
        OruTest::spinFor(300);
        heardMs = 0;
        CueSounds::play(sound);
        // Waits for the first loud block however late the stream opens, then a fixed second
        // collects the rest of the cue.
        EXPECT_TRUE(OruTest::spinUntil([&] { return heardMs > 0; }, 10000)) << "the cue was not heard";
        OruTest::spinFor(1000);
        // Half of the 200 ms a whole cue rings, yet twice the single 50 ms buffer that a cut-off
        // one could reach.
        EXPECT_GE(heardMs, 100.0) << "the cue was cut short";
    }
    mic->stop();
}

TEST_F(LiveSound, StoppedClipsAreNeverReportedAndTheNextOnePlays)
{
    std::unique_ptr<SpeechOutput> out = makeSpeechOutput(&context);
    ASSERT_TRUE(out->ensureRunning());
    bool firstPlayed = false;
    bool secondPlayed = false;
    out->schedule(samples, [&firstPlayed] { firstPlayed = true; });
    // Comes before the event loop has turned, so the first clip is dropped with its report still
    // owed.
    out->stop();
    // Scheduled without another ensureRunning(): the output has to stay usable after stop(). The
    // length is in bytes, 2400 float samples, kept short so the test ends soon.
    out->schedule(samples.left(2400 * int(sizeof(float))), [&secondPlayed] { secondPlayed = true; });
    ASSERT_TRUE(OruTest::spinUntil([&] { return secondPlayed; }, 20000));
    // Gives a late report of the stopped clip its chance to arrive before the check that there was
    // none.
    OruTest::drainEvents();
    EXPECT_FALSE(firstPlayed);
}

TEST_F(LiveSound, ClipsFollowEachOtherInOrder)
{
    std::unique_ptr<SpeechOutput> out = makeSpeechOutput(&context);
    ASSERT_TRUE(out->ensureRunning());
    QStringList order;
    // 4800 float samples, counted in bytes; left() returns the whole array if it is shorter.
    const QByteArray shortClip = samples.left(4800 * int(sizeof(float)));
    // All three are queued before the loop turns. The name is captured by value because the loop
    // variable is gone when the clip is reported.
    for (const char *name : {"a", "b", "c"})
        out->schedule(shortClip, [&order, name] { order.append(QString::fromLatin1(name)); });
    ASSERT_TRUE(OruTest::spinUntil([&] { return order.size() == 3; }, 20000));
    EXPECT_EQ(order, (QStringList{"a", "b", "c"}));
}

} // namespace

} // namespace LiveSoundTests
