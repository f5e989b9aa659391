// The voice engine over a real chat session: its callbacks, its spoken
// turns and its announcements.
#include "oru/Speech/Conversation/ChatVoiceTurns.h"

#include "VoiceFakes.h"
#include "tests/Chat/ChatSessionFixture.h"

#include <QTemporaryDir>
#include <QUuid>

namespace ChatVoiceTurnsTests {

using namespace ChatSessionTest;

namespace {

// Adds nothing to the chat fixture; it only gives these tests a suite name of their own.
class ChatVoiceTurnsTest : public Fixture
{
};

TEST_F(ChatVoiceTurnsTest, EngineDrivesTheSessionAndHearsItsAnnouncements)
{
    allowConsent();
    startReply();
    ChatSession &session = makeSession();
    QTemporaryDir folder;
    // The lists the fakes write to are declared before the engine, so they outlive it and the
    // callbacks it holds.
    QList<SpokenSentence> fetched;
    QList<std::function<void(VoiceEngine::Heard)>> transcriptions;
    VoiceEngine::Parts parts;
    parts.microphone = [](bool) { return std::make_unique<FakeMicrophone>(); };
    QList<FakeOutput::Scheduled> scheduled;
    parts.output = [&scheduled] { return std::make_unique<FakeOutput>(&scheduled); };
    // The completion callback is dropped: no audio ever comes back, and the test looks only at
    // what was asked for.
    parts.fetch = [&fetched](const SpokenSentence &s, SentenceSpeechQueue::Done) { fetched.append(s); };
    // Each callback is kept instead of answered, so the test decides when a transcript arrives and
    // what it says.
    parts.transcribe = [&transcriptions](const QString &, std::function<void(VoiceEngine::Heard)> done) {
        transcriptions.append(done);
    };
    QList<ScriptedSpeech::Said> said;
    int stops = 0;
    parts.systemSpeech = [&] { return std::make_unique<ScriptedSpeech>(&said, &stops); };
    // Delayed work is discarded, so only the levels fed in below move the turn along, not real
    // time.
    parts.after = [](std::chrono::milliseconds, std::function<void()>) {};
    // Answers within the call, so start() needs no event loop before the session's callbacks are
    // checked.
    parts.permission = [](std::function<void(bool)> answer) { answer(true); };
    parts.storedVoice = [] { return QStringLiteral("emily"); };
    parts.recordingPath = [&folder] { return folder.filePath(QUuid::createUuid().toString() + QStringLiteral(".wav")); };
    VoiceEngine engine(std::make_shared<ChatVoiceTurns>(session), std::move(parts));

    engine.start();
    ASSERT_TRUE(session.onSentence && session.onAnswerEnded && session.onOutcome);
    session.announce(QStringLiteral("Your note was saved."));
    ASSERT_EQ(fetched.size(), 1);
    EXPECT_EQ(fetched.first().text, QStringLiteral("Your note was saved."));
    EXPECT_EQ(fetched.first().language, QStringLiteral("en"));

    // 300 ms at -20 dB passes for speech, and the following 1000 ms at -70 dB for the silence that
    // ends the turn, which asks for exactly one transcription.
    engine.processLevel(-20, 300);
    engine.processLevel(-70, 1000);
    ASSERT_EQ(transcriptions.size(), 1);
    transcriptions.takeFirst()(VoiceEngine::Heard{OruAPI::Transcript{QStringLiteral("Wie spät ist es?"), QStringLiteral("de")}, nullptr});
    EXPECT_EQ(session.detectedLanguage(), QStringLiteral("de"));
    // The question reaches the store through the event loop, so the test has to spin before
    // reading it.
    ASSERT_TRUE(spinUntil([&] { return !stored().isEmpty(); }));
    EXPECT_EQ(stored().first()->content(), QStringLiteral("Wie spät ist es?"));
    EXPECT_EQ(stored().first()->role(), QStringLiteral("user"));

    engine.stop();
    EXPECT_FALSE(session.onSentence);
    EXPECT_FALSE(session.onOutcome);
    // The engine has let go of the session by now; any reply still under way is ended separately.
    session.stopAnswering();
}

} // namespace
} // namespace ChatVoiceTurnsTests
