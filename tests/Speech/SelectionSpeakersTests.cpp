/*
 * Checks the two speakers that read a selection aloud. CloudSpeaker cuts the text into pieces,
 * fetches sound for each and hands it to an output, while LocalSpeaker gives the whole text to a
 * voice on the device. Fetches wait until a test answers them, and a scheduled piece plays until
 * the test calls its played(), so each reading advances one event at a time. Between such steps
 * the tests drain the event loop to let the waiting coroutines move on.
 */
#include "oru/Speech/Playback/SelectionSpeakers.h"
#include "oru/Speech/Playback/SpeechDecoder.h"
#include "oru/Speech/Playback/SpeechTempo.h"

#include "VoiceFakes.h"
#include "support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace SelectionSpeakersTests {

namespace {

QString words(int count, const QString &word = QStringLiteral("abcd"))
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(word);
    return list.join(QLatin1Char(' '));
}

// A sentence of exactly `length` characters, capitalized and ending in a
// full stop.
QString sentenceOf(qsizetype length)
{
    // Each word takes five characters with its space, so one word more than length / 5 is always
    // enough to cut from. For 300 that is 61 words, or 304 characters, cut to 299 before the full
    // stop is added.
    QString s = words(int(length / 5) + 1).left(length - 1);
    // A cut that lands on a space would leave the full stop standing as a word of its own. This
    // happens for 301: the 300th character is a space and becomes an x.
    if (s.endsWith(QLatin1Char(' ')))
        s[s.size() - 1] = u'x';
    s[0] = u'A';
    return s + QLatin1Char('.');
}

TEST(CloudSpeaker, PiecesPackSentencesWithinTheLimit)
{
    const QString exact = sentenceOf(300);
    EXPECT_EQ(CloudSpeaker::speechPieces(exact, 300), QStringList{exact});

    const QString over = sentenceOf(301);
    const QStringList cut = CloudSpeaker::speechPieces(over, 300);
    ASSERT_EQ(cut.size(), 2);
    EXPECT_LE(cut[0].size(), 300);
    EXPECT_EQ(cut[0] + QLatin1Char(' ') + cut[1], over) << "cut at the last space that keeps the first within 300";
    // The first word of the second piece would not have fitted in the first. Here the pieces are
    // 294 and 6 characters, and 294 + 1 + 6 = 301.
    EXPECT_GT(cut[0].size() + 1 + cut[1].section(QLatin1Char(' '), 0, 0).size(), 300);

    // Two sentences and the space between them take 241 characters and share a piece. The third
    // would bring it to 362, so it starts a new one.
    const QString a = sentenceOf(120), b = sentenceOf(120), c = sentenceOf(120);
    EXPECT_EQ(CloudSpeaker::speechPieces(a + QLatin1Char(' ') + b + QLatin1Char(' ') + c, 300),
              (QStringList{a + QLatin1Char(' ') + b, c}));

    const QString word(400, u'w');
    EXPECT_EQ(CloudSpeaker::speechPieces(word, 300), QStringList{word}) << "a word is never cut";
    EXPECT_TRUE(CloudSpeaker::speechPieces(QStringLiteral(" \n\t "), 300).isEmpty());
    // Runs of blanks shrink to one space before the length is measured, so "a b" fills the limit
    // of 3 exactly.
    EXPECT_EQ(CloudSpeaker::wordPieces(QStringLiteral("a  b c"), 3), (QStringList{QStringLiteral("a b"), QStringLiteral("c")}));
}

// The fake output and the fetch lambda point into this object, so it must stay where it was built.
// `speaker` is declared last and is therefore destroyed first, while the lists it writes to still
// exist.
struct CloudHarness
{
    QList<FakeOutput::Scheduled> scheduled;
    QList<std::pair<QString, OnceBox<QByteArray>>> fetches;
    QList<CancelToken> tokens;
    QStringList languages;
    std::unique_ptr<CloudSpeaker> speaker;
    explicit CloudHarness(double speed = 1.0)
    {
        speaker = std::make_unique<CloudSpeaker>(
            QStringLiteral("emily"), speed, [](const QString &) { return QStringLiteral("ja"); },
            std::make_unique<FakeOutput>(&scheduled),
            [this](QString text, QString language, QString voice, CancelToken token) -> QCoro::Task<QByteArray> {
                EXPECT_EQ(voice, QStringLiteral("emily"));
                languages.append(language);
                OnceBox<QByteArray> box;
                box.failOnCancel(token);
                fetches.append({text, box});
                tokens.append(token);
                co_return co_await box;
            });
    }
    // A fetch still waiting when the test ends finishes empty, as a real
    // request would end, so its work is not left suspended.
    ~CloudHarness()
    {
        for (const auto &fetch : fetches)
            fetch.second.fulfil(QByteArray());
    }
};

TEST(CloudSpeaker, FetchesTheNextPieceWhileTheCurrentOnePlays)
{
    CloudHarness h;
    // Two of these sentences joined would take 401 characters, so each one becomes a piece with
    // its own fetch.
    const QString a = sentenceOf(200), b = sentenceOf(200), c = sentenceOf(200);
    int starts = 0;
    auto reading = OruTest::start(h.speaker->speak(a + QLatin1Char(' ') + b + QLatin1Char(' ') + c, [&starts] { ++starts; }));
    // No events have been drained yet: speak() runs straight through to its first fetch. The start
    // callback has to wait for sound.
    ASSERT_EQ(h.fetches.size(), 1);
    EXPECT_EQ(starts, 0);
    h.fetches[0].second.fulfil("pcm-a");
    OruTest::drainEvents();
    ASSERT_EQ(h.scheduled.size(), 1);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(h.fetches.size(), 2) << "the next piece is fetched before the first ends";
    h.fetches[1].second.fulfil("pcm-b");
    OruTest::drainEvents();
    EXPECT_EQ(h.scheduled.size(), 1) << "one piece at a time";
    // Taking the entry out before reporting it as played leaves the list empty, so whatever is
    // found there next is the newly scheduled piece.
    h.scheduled.takeFirst().played();
    OruTest::drainEvents();
    ASSERT_EQ(h.scheduled.size(), 1);
    EXPECT_EQ(h.scheduled.first().samples, QByteArray("pcm-b"));
    // This sound arrives while the second piece is still playing. It must be held until that piece
    // ends and then follow without another fetch.
    h.fetches[2].second.fulfil("pcm-c");
    h.scheduled.takeFirst().played();
    OruTest::drainEvents();
    h.scheduled.takeFirst().played();
    OruTest::drainEvents();
    EXPECT_TRUE(reading->done);
    EXPECT_FALSE(reading->error);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(h.languages, (QStringList{"ja", "ja", "ja"}));
}

TEST(CloudSpeaker, StopEndsTheReadingWithoutSound)
{
    CloudHarness h;
    int starts = 0;
    auto reading = OruTest::start(h.speaker->speak(QStringLiteral("Hello there."), [&starts] { ++starts; }));
    h.speaker->stop();
    // The sound turns up after the stop. It must be neither scheduled nor reported as a start.
    h.fetches[0].second.fulfil("pcm");
    OruTest::drainEvents();
    EXPECT_TRUE(reading->done);
    EXPECT_EQ(starts, 0);
    EXPECT_TRUE(h.scheduled.isEmpty());

    CloudHarness playing;
    auto second = OruTest::start(playing.speaker->speak(sentenceOf(250) + QLatin1Char(' ') + sentenceOf(250), {}));
    playing.fetches[0].second.fulfil("pcm");
    OruTest::drainEvents();
    ASSERT_EQ(playing.scheduled.size(), 1);
    // The second token belongs to the piece fetched ahead. It is checked before the stop as well,
    // so the cancellation seen below must come from stop().
    ASSERT_EQ(playing.tokens.size(), 2);
    EXPECT_FALSE(playing.tokens[1].isCancelled());
    playing.speaker->stop();
    OruTest::drainEvents();
    EXPECT_TRUE(second->done);
    EXPECT_FALSE(second->error) << "a stop is no failure";
    EXPECT_TRUE(playing.scheduled.isEmpty()) << "the output was silenced";
    EXPECT_TRUE(playing.tokens[1].isCancelled()) << "the next piece's fetch was cancelled";
}

TEST(CloudSpeaker, StopWhileWaitingForTheNextPieceEndsAtOnce)
{
    CloudHarness h;
    auto reading = OruTest::start(h.speaker->speak(sentenceOf(250) + QLatin1Char(' ') + sentenceOf(250), {}));
    h.fetches[0].second.fulfil("pcm");
    OruTest::drainEvents();
    // The first piece has ended and the second has not arrived, so the reading waits on a fetch
    // alone. Silencing the output would not wake it; stop() has to end that wait too.
    h.scheduled.takeFirst().played();
    OruTest::drainEvents();
    EXPECT_FALSE(reading->done) << "the second piece is still on its way";
    h.speaker->stop();
    OruTest::drainEvents();
    EXPECT_TRUE(reading->done) << "no wait for a fetch that was cancelled";
    EXPECT_FALSE(reading->error);
    EXPECT_TRUE(h.scheduled.isEmpty());
}

// A tone of `seconds` at 220 Hz, as the decoder hands it on.
QByteArray tone(double seconds)
{
    const int frames = int(seconds * SpeechDecoder::kPlaybackRate);
    QByteArray bytes(frames * qsizetype(sizeof(float)), Qt::Uninitialized);
    float *data = reinterpret_cast<float *>(bytes.data());
    for (int i = 0; i < frames; ++i)
        data[i] = float(0.5 * std::sin(2 * M_PI * 220.0 * i / SpeechDecoder::kPlaybackRate));
    return bytes;
}

// Upward zero crossings per second: the tone's pitch.
double pitchOf(const QByteArray &samples)
{
    const float *data = reinterpret_cast<const float *>(samples.constData());
    const qsizetype frames = SpeechDecoder::frameCount(samples);
    int crossings = 0;
    // Only a step from below zero to zero or above counts, which happens once in each cycle. The
    // number of crossings divided by the length in seconds is then the frequency.
    for (qsizetype i = 1; i < frames; ++i)
        crossings += data[i - 1] < 0 && data[i] >= 0;
    return crossings / (double(frames) / SpeechDecoder::kPlaybackRate);
}

TEST(CloudSpeaker, PlaysAtItsSpeedWithoutRaisingThePitch)
{
    struct Case
    {
        double speed;
    };
    for (const Case c : {Case{1.0}, Case{1.25}, Case{1.5}, Case{2.0}}) {
        SCOPED_TRACE(c.speed);
        CloudHarness h(c.speed);
        auto reading = OruTest::start(h.speaker->speak(QStringLiteral("Hello."), {}));
        const QByteArray clip = tone(2.0);
        h.fetches[0].second.fulfil(clip);
        // The result of the wait is ignored, because the check on the next line fails if nothing
        // was scheduled in time.
        OruTest::spinUntil([&] { return !h.scheduled.isEmpty(); });
        ASSERT_EQ(h.scheduled.size(), 1);
        const QByteArray played = h.scheduled.first().samples;
        const double seconds = double(SpeechDecoder::frameCount(played)) / SpeechDecoder::kPlaybackRate;
        // Two seconds at speed 1.5 should last about 1.33 seconds. Merely playing the samples
        // faster would pass this check but raise the tone to 330 Hz, which the pitch check
        // rejects.
        EXPECT_NEAR(seconds, 2.0 / c.speed, 0.05);
        EXPECT_NEAR(pitchOf(played), 220.0, 8.0);
        h.scheduled.takeFirst().played();
        OruTest::drainEvents();
        EXPECT_TRUE(reading->done);
    }
    EXPECT_EQ(SpeechTempo::stretch(QByteArray(), 2.0, 24000), QByteArray());
    EXPECT_EQ(SpeechTempo::stretch(tone(0.1), 0.0, 24000), tone(0.1)) << "a speed of nothing changes nothing";
}

TEST(CloudSpeaker, FetchFailureEndsTheReadingWithItsError)
{
    CloudHarness h;
    auto reading = OruTest::start(h.speaker->speak(QStringLiteral("Hello."), {}));
    h.fetches[0].second.fail(OruAPI::APIError::quotaExhausted());
    OruTest::drainEvents();
    ASSERT_TRUE(reading->done);
    // The error must come through the reading intact enough to be recognised as a lack of credit,
    // not as a general failure.
    EXPECT_EQ(SpeechOutcome::fromError(reading->error), SpeechOutcome::of(SpeechOutcome::Kind::outOfCredit));
    // Blank text yields no pieces, so the reading is complete on return, without a fetch or any
    // events drained.
    auto blank = OruTest::start(h.speaker->speak(QStringLiteral("   "), [] { ADD_FAILURE() << "no sound for blanks"; }));
    EXPECT_TRUE(blank->done);
}

TEST(LocalSpeaker, SaysTheWholeTextAndEndsWhenTheVoiceEnds)
{
    QList<ScriptedSpeech::Said> said;
    int stops = 0;
    auto speech = std::make_unique<ScriptedSpeech>(&said, &stops);
    // The plain pointer is taken before ownership moves into the speaker. It stays usable only
    // while the speaker lives.
    ScriptedSpeech *voice = speech.get();
    LocalSpeaker speaker(1.5, [](const QString &) { return QStringLiteral("ja"); }, std::move(speech));
    int starts = 0;
    auto reading = OruTest::start(speaker.speak(QStringLiteral("One. Two."), [&starts] { ++starts; }));
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0].text, QStringLiteral("One. Two."));
    EXPECT_EQ(said[0].language, QStringLiteral("ja"));
    EXPECT_EQ(voice->speed, 1.5);
    EXPECT_EQ(starts, 0) << "asking is not yet sound";
    // The voice reports by utterance number. A start for another number is ignored, and so is a
    // repeated start for the right one, which leaves the count at one.
    voice->started(said[0].utterance + 1);
    voice->started(said[0].utterance);
    voice->started(said[0].utterance);
    EXPECT_EQ(starts, 1) << "the start of this utterance, once";
    EXPECT_FALSE(reading->done);
    voice->ended(said[0].utterance, true);
    OruTest::drainEvents();
    EXPECT_TRUE(reading->done);

    int lateStarts = 0;
    auto stopped = OruTest::start(speaker.speak(QStringLiteral("Three."), [&lateStarts] { ++lateStarts; }));
    speaker.stop();
    // stop() has already ended this utterance, so a start reported late under its number must not
    // reach the callback.
    voice->started(said[1].utterance);
    OruTest::drainEvents();
    EXPECT_TRUE(stopped->done);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(lateStarts, 0) << "a start reported after a stop is no start";
}

} // namespace

} // namespace SelectionSpeakersTests
