#include "oru/Speech/Playback/SelectionSpeakers.h"

#include "VoiceFakes.h"
#include "support/EventLoopHelpers.h"

#include <gtest/gtest.h>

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
    QString s = words(int(length / 5) + 1).left(length - 1);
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
    EXPECT_GT(cut[0].size() + 1 + cut[1].section(QLatin1Char(' '), 0, 0).size(), 300);

    const QString a = sentenceOf(120), b = sentenceOf(120), c = sentenceOf(120);
    EXPECT_EQ(CloudSpeaker::speechPieces(a + QLatin1Char(' ') + b + QLatin1Char(' ') + c, 300),
              (QStringList{a + QLatin1Char(' ') + b, c}));

    const QString word(400, u'w');
    EXPECT_EQ(CloudSpeaker::speechPieces(word, 300), QStringList{word}) << "a word is never cut";
    EXPECT_TRUE(CloudSpeaker::speechPieces(QStringLiteral(" \n\t "), 300).isEmpty());
    EXPECT_EQ(CloudSpeaker::wordPieces(QStringLiteral("a  b c"), 3), (QStringList{QStringLiteral("a b"), QStringLiteral("c")}));
}

struct CloudHarness
{
    QList<FakeOutput::Scheduled> scheduled;
    QList<std::pair<QString, OnceBox<QByteArray>>> fetches;
    QStringList languages;
    std::unique_ptr<CloudSpeaker> speaker;
    CloudHarness()
    {
        speaker = std::make_unique<CloudSpeaker>(
            QStringLiteral("emily"), [](const QString &) { return QStringLiteral("ja"); },
            std::make_unique<FakeOutput>(&scheduled),
            [this](QString text, QString language, QString voice) -> QCoro::Task<QByteArray> {
                EXPECT_EQ(voice, QStringLiteral("emily"));
                languages.append(language);
                OnceBox<QByteArray> box;
                fetches.append({text, box});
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
    const QString a = sentenceOf(200), b = sentenceOf(200), c = sentenceOf(200);
    int starts = 0;
    auto reading = OruTest::start(h.speaker->speak(a + QLatin1Char(' ') + b + QLatin1Char(' ') + c, [&starts] { ++starts; }));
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
    h.scheduled.takeFirst().played();
    OruTest::drainEvents();
    ASSERT_EQ(h.scheduled.size(), 1);
    EXPECT_EQ(h.scheduled.first().samples, QByteArray("pcm-b"));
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
    playing.speaker->stop();
    OruTest::drainEvents();
    EXPECT_TRUE(second->done);
    EXPECT_TRUE(playing.scheduled.isEmpty()) << "the output was silenced";
}

TEST(CloudSpeaker, FetchFailureEndsTheReadingWithItsError)
{
    CloudHarness h;
    auto reading = OruTest::start(h.speaker->speak(QStringLiteral("Hello."), {}));
    h.fetches[0].second.fail(OruAPI::APIError::quotaExhausted());
    OruTest::drainEvents();
    ASSERT_TRUE(reading->done);
    EXPECT_EQ(SpeechOutcome::fromError(reading->error), SpeechOutcome::of(SpeechOutcome::Kind::outOfCredit));
    auto blank = OruTest::start(h.speaker->speak(QStringLiteral("   "), [] { ADD_FAILURE() << "no sound for blanks"; }));
    EXPECT_TRUE(blank->done);
}

TEST(LocalSpeaker, SaysTheWholeTextAndEndsWhenTheVoiceEnds)
{
    QList<ScriptedSpeech::Said> said;
    int stops = 0;
    auto speech = std::make_unique<ScriptedSpeech>(&said, &stops);
    ScriptedSpeech *voice = speech.get();
    LocalSpeaker speaker([](const QString &) { return QStringLiteral("ja"); }, std::move(speech));
    int starts = 0;
    auto reading = OruTest::start(speaker.speak(QStringLiteral("One. Two."), [&starts] { ++starts; }));
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0].text, QStringLiteral("One. Two."));
    EXPECT_EQ(said[0].language, QStringLiteral("ja"));
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(reading->done);
    voice->ended(said[0].utterance, true);
    OruTest::drainEvents();
    EXPECT_TRUE(reading->done);

    auto stopped = OruTest::start(speaker.speak(QStringLiteral("Three."), {}));
    speaker.stop();
    OruTest::drainEvents();
    EXPECT_TRUE(stopped->done);
    EXPECT_EQ(stops, 1);
}

} // namespace

} // namespace SelectionSpeakersTests
