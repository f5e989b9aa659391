/*
 * Runs a VoiceEngine through whole conversations with no sound device, network or clock. The
 * harness hands the engine functions that only note each request in a list, and a test later picks
 * an entry and calls its completion, so it decides when and in which order things finish. A usual
 * path is start, levels that form a turn, a transcription, sentences from the session, audio for
 * them and clips reported as played. State is checked right after each step, because the fakes
 * call back on the same stack; only a few steps need the event loop. The live session flag and the
 * audio claims are shared by the whole process.
 */
#include "oru/Speech/Conversation/AudioClaims.h"
#include "oru/Speech/Conversation/VoiceEngine.h"
#include "oru/Platform/UrlSession.h"

#include "VoiceFakes.h"
#include "support/EventLoopHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace VoiceEngineTests {

namespace {

using State = VoiceEngine::State;
using Kind = SpeechOutcome::Kind;

// Plays the session's side of a conversation. Sending a turn marks an answer as streaming, and it
// stays so until the engine stops it or the test clears the flag, so a test that wants the answer
// to be over must set streaming to false itself.
struct FakeSession final : VoiceTurnSession
{
    // Filled by the engine. Tests call these to act as the session delivering sentences or ending
    // an answer, which works only while a conversation runs, since stopping the engine clears
    // them.
    Callbacks callbacks;
    bool streaming = false;
    // Keeps answerStreaming() true even when streaming is false, which lets a test model a turn
    // the session still works on without producing text.
    bool holds = false;
    QStringList sent;
    QString language;
    int stopped = 0;

    void setCallbacks(Callbacks c) override { callbacks = std::move(c); }
    bool isStreaming() override { return streaming; }
    void stopAnswering() override
    {
        stopped += 1;
        streaming = false;
    }
    void sendVoiceTurn(const QString &text) override
    {
        sent.append(text);
        streaming = true;
    }
    void setDetectedLanguage(const QString &l) override { language = l; }
    bool holdsVoiceTurn() override { return holds; }
    bool answerStreaming() override { return streaming || holds; }
};

// One engine with every part in the test's hands. Levels arrive as the
// microphone would hand them over; time passes only in those levels and in
// the waits the test runs.
struct EngineHarness
{
    QTemporaryDir folder;
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    // Open speech requests. An entry leaves only through answer(), so a request the engine has
    // given up on is still here and can be completed late.
    QList<std::pair<SpokenSentence, SentenceSpeechQueue::Done>> fetches;
    QList<std::pair<QString, std::function<void(VoiceEngine::Heard)>>> transcriptions;
    // Nothing here runs by itself, and entries the engine no longer cares about stay in the list.
    // Tests therefore look at the newest entry or compare sizes before and after a step.
    QList<std::pair<std::chrono::milliseconds, std::function<void()>>> waits;
    QList<FakeOutput::Scheduled> scheduled;
    QList<ScriptedSpeech::Said> said;
    int systemStops = 0;
    // Points at the synthesizer last made for the engine, which owns it. Null until the engine
    // first asks for the system voice.
    ScriptedSpeech *speech = nullptr;
    QList<VoiceEngine::Cue> cues;
    QList<bool> microphones; // echo cancelling allowed, per microphone made
    // Set this and outputWorks before start(), since the device functions read them at the moment
    // a device is made.
    bool echo = true;
    bool outputWorks = true;
    int turnSounds = 0;
    // Declared last so that it is destroyed first: its parts hold this harness and pointers to the
    // lists above, which must still exist while the engine shuts down.
    std::unique_ptr<VoiceEngine> engine;

    EngineHarness()
    {
        VoiceEngine::Parts parts;
        parts.microphone = [this](bool allowed) {
            microphones.append(allowed);
            auto mic = std::make_unique<FakeMicrophone>();
            // A microphone made without permission to cancel echo reports none, whatever the test
            // has set.
            mic->echo = echo && allowed;
            return mic;
        };
        parts.output = [this] {
            auto out = std::make_unique<FakeOutput>(&scheduled);
            out->works = outputWorks;
            return out;
        };
        parts.fetch = [this](const SpokenSentence &s, SentenceSpeechQueue::Done done) { fetches.append({s, done}); };
        parts.transcribe = [this](const QString &path, std::function<void(VoiceEngine::Heard)> done) {
            transcriptions.append({path, done});
        };
        parts.systemSpeech = [this] {
            auto made = std::make_unique<ScriptedSpeech>(&said, &systemStops);
            speech = made.get();
            return made;
        };
        parts.after = [this](std::chrono::milliseconds wait, std::function<void()> then) { waits.append({wait, then}); };
        // Answers before returning, so start() has already reached listening when it comes back
        // and tests need no event loop there.
        parts.permission = [](std::function<void(bool)> answer) { answer(true); };
        parts.playCue = [this](VoiceEngine::Cue cue) { cues.append(cue); };
        parts.turnSound = [this] { turnSounds += 1; };
        parts.storedVoice = [] { return QStringLiteral("jack"); };
        // A fresh name for each segment lets a recording that is being transcribed and the next
        // open one exist side by side and be counted.
        parts.recordingPath = [this] {
            return folder.filePath(QStringLiteral("oru-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                                   + QStringLiteral(".wav"));
        };
        engine = std::make_unique<VoiceEngine>(session, std::move(parts));
    }

    // Hands over the given number of frames at once. The duration is the length of sound a frame
    // stands for, not time that passes, so a single call can cover a whole second.
    void feed(float db, double ms, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            engine->processLevel(db, ms);
    }
    // A spoken turn: speech, then the silence that ends it.
    void speakTurn()
    {
        // 6 frames of 50 ms make 300 ms of speech, over the 240 ms that count as speech; 20 frames
        // of 50 ms then make exactly the 1000 ms of silence that end the turn.
        feed(-20, 50, 6);
        feed(-70, 50, 20);
    }
    QStringList recordings() const { return QDir(folder.path()).entryList(QDir::Files); }
    // Completes the oldest open transcription. The entry is taken out before its completion runs,
    // as the engine may ask for more work from inside it. A failed assertion leaves only this
    // helper, and the calling test goes on.
    void transcribe(const QString &text, const QString &language = QStringLiteral("en"))
    {
        ASSERT_FALSE(transcriptions.isEmpty());
        auto [path, done] = transcriptions.takeFirst();
        done(VoiceEngine::Heard{OruAPI::Transcript{text, language}, nullptr});
    }
    void fail(std::exception_ptr error)
    {
        ASSERT_FALSE(transcriptions.isEmpty());
        auto [path, done] = transcriptions.takeFirst();
        // A failure carries an exception and no transcript, the reverse of what transcribe()
        // passes.
        done(VoiceEngine::Heard{std::nullopt, std::move(error)});
    }
    // A conversation whose first turn was heard as `question` and sent.
    void startAnswering(const QString &question)
    {
        engine->start();
        speakTurn();
        transcribe(question);
    }
    // Finds the request by its text rather than its place, so that tests can answer out of order;
    // of two equal texts the older is answered. Once done has run the loop must not go on, because
    // a completion may add fetches to the list being walked.
    void answer(const QString &text, SpeechOutcome outcome)
    {
        for (qsizetype i = 0; i < fetches.size(); ++i) {
            if (fetches[i].first.text == text) {
                auto done = fetches.takeAt(i).second;
                done(std::move(outcome));
                return;
            }
        }
        ADD_FAILURE() << "no fetch of " << text.toStdString();
    }
    void playFront()
    {
        ASSERT_FALSE(scheduled.isEmpty());
        // The function is moved out before it is called: if the engine stops the output from
        // inside it, FakeOutput clears the list, which would destroy a function still running
        // there.
        auto played = scheduled.takeFirst().played;
        played();
    }
    void sentence(const QString &text) { session->callbacks.sentence(text, QStringLiteral("en")); }
};

TEST(VoiceEngine, StartListensWithTheHelloCueAndMarksTheSessionLive)
{
    EngineHarness h;
    h.engine->start();
    EXPECT_EQ(h.engine->state(), State::listening);
    EXPECT_EQ(h.cues, QList<VoiceEngine::Cue>{VoiceEngine::Cue::hello});
    // The fake microphone writes a real file for each segment, so counting files in the folder
    // shows which recordings the engine keeps.
    EXPECT_EQ(h.recordings().size(), 1);
    // Both flags belong to the process, not to this harness. They must be given back by stop(), or
    // other tests would find the audio taken.
    EXPECT_TRUE(VoiceSession::live());
    EXPECT_TRUE(AudioClaims::shared().claimed());
    h.engine->stop();
    EXPECT_FALSE(VoiceSession::live());
    EXPECT_FALSE(AudioClaims::shared().claimed());
    EXPECT_EQ(h.engine->state(), State::idle);
    EXPECT_TRUE(h.recordings().isEmpty()) << "stopping deletes the open recording";
    EXPECT_FALSE(h.session->callbacks.sentence) << "the session's callbacks are cleared";
}

TEST(VoiceEngine, AmbientLevelSetsTheSpeechCut)
{
    struct Case
    {
        float ambient;
        float below; // just under the cut: never speech
        float above; // just over it
    };
    // The cut is the ambient level plus 10 dB, within -58 and -38 dB; frames
    // at -30 dB or louder never count as ambient.
    const Case cases[] = {{-55, -45.5f, -44.5f}, {-45, -38.5f, -37.5f}, {-80, -58.5f, -57.5f}};
    // Traced: -55 + 10 gives a cut of -45, between -45.5 and -44.5. -45 + 10 would be -35 and is
    // held at -38. -80 + 10 would be -70 and is raised to -58.
    for (const Case &c : cases) {
        EngineHarness h;
        h.engine->start();
        // 8 frames of 60 ms fill the 480 ms in which the room is sampled, so the cut is settled
        // before the next frames test it.
        h.feed(c.ambient, 60, 8);
        h.feed(c.below, 50, 10);
        EXPECT_FALSE(h.engine->heardSpeech()) << c.ambient;
        // 250 ms, just past the 240 ms that speech must last, while the 500 ms under the cut added
        // nothing.
        h.feed(c.above, 50, 5);
        EXPECT_TRUE(h.engine->heardSpeech()) << c.ambient;
    }
    // Loud frames are not the room: a short burst at -30 dB leaves the cut at -58 dB.
    EngineHarness burst;
    burst.engine->start();
    // The burst is worth at most 200 ms of speech, too little by itself, and the 300 ms pause
    // wears it off again. The 250 ms at -57.5 dB must then pass on their own, which they do only
    // with the cut at -58.
    burst.feed(-30, 200);
    burst.feed(-70, 300);
    EXPECT_FALSE(burst.engine->heardSpeech());
    burst.feed(-57.5f, 250);
    EXPECT_TRUE(burst.engine->heardSpeech());
    // Frames after the first 480 ms are not sampled.
    EngineHarness late;
    late.engine->start();
    late.feed(-70, 480);
    // 300 ms at -50 dB. Taken as samples of the room, these frames could lift the cut towards -40
    // dB and would then not count as speech.
    late.feed(-50, 100, 3);
    EXPECT_TRUE(late.engine->heardSpeech()) << "-50 dB is above the -58 dB cut of a quiet room";
}

TEST(VoiceEngine, SpeechMustLastAndDecaysInPauses)
{
    EngineHarness h;
    h.engine->start();
    // The count goes 230, 130, 230, 240, so speech begins at 240 ms exactly. Without the decay the
    // second burst would bring it to 330 and join two short noises into speech.
    h.feed(-20, 230);
    h.feed(-70, 100);
    EXPECT_FALSE(h.engine->heardSpeech());
    h.feed(-20, 100);
    EXPECT_FALSE(h.engine->heardSpeech()) << "the count decayed to 130 ms and is at 230 now";
    h.feed(-20, 10);
    EXPECT_TRUE(h.engine->heardSpeech());
}

TEST(VoiceEngine, OneSecondOfSilenceAfterSpeechEndsTheTurn)
{
    EngineHarness h;
    h.engine->start();
    h.feed(-20, 300);
    h.feed(-70, 999);
    EXPECT_EQ(h.engine->state(), State::listening);
    // 10 ms is far too short to be speech of its own, yet it sets the silence back to zero.
    // Otherwise the next 999 ms would bring the total to 1998 and end the turn.
    h.feed(-20, 10);
    h.feed(-70, 999);
    EXPECT_EQ(h.engine->state(), State::listening) << "speech resets the silence";
    // 999 + 1 reaches 1000 ms, so the limit itself already ends the turn.
    h.feed(-70, 1);
    EXPECT_EQ(h.engine->state(), State::thinking);
    EXPECT_EQ(h.turnSounds, 1);
    ASSERT_EQ(h.transcriptions.size(), 1);
    EXPECT_TRUE(h.transcriptions.first().first.startsWith(h.folder.path()));
    EXPECT_TRUE(h.engine->transcribing());
    // Listening has armed no timer: the one wait comes from the end of the turn and guards the
    // thinking state.
    EXPECT_EQ(h.waits.size(), 1);
    EXPECT_EQ(h.waits.first().first, VoiceEngine::kWatchdog);
}

TEST(VoiceEngine, TranscribedTurnIsSentAfterStoppingTheRunningAnswer)
{
    EngineHarness h;
    h.engine->start();
    // Stands for an earlier answer that is still running when the user speaks.
    h.session->streaming = true;
    h.speakTurn();
    // Copied now, because transcribe() removes the entry that holds the path.
    const QString recording = h.transcriptions.first().first;
    ASSERT_TRUE(QFileInfo::exists(recording));
    h.transcribe(QStringLiteral("What is the weather?"), QStringLiteral("de"));
    EXPECT_EQ(h.session->stopped, 1);
    EXPECT_EQ(h.session->sent, QStringList{QStringLiteral("What is the weather?")});
    EXPECT_EQ(h.session->language, QStringLiteral("de"));
    EXPECT_EQ(h.engine->transcript(), QStringLiteral("What is the weather?"));
    EXPECT_FALSE(QFileInfo::exists(recording)) << "a transcribed recording is deleted";
    EXPECT_EQ(h.engine->state(), State::thinking);
    EXPECT_TRUE(h.engine->recording()) << "a new segment records while thinking";
}

TEST(VoiceEngine, TurnsThatGiveNoQuestionShowALineAndListenAgain)
{
    struct Case
    {
        // Set when the transcription came back, unset when it failed with the error below. The
        // first case holds a null string in a set optional, so it counts as an empty transcript
        // and not as a failure.
        std::optional<QString> text;
        std::exception_ptr error;
        QString line;
    };
    // The offline case takes its expected line from networkProblemText, so it checks that the
    // engine uses that wording without fixing the words here.
    const Case cases[] = {
        {QString(), nullptr, QStringLiteral("Didn’t catch that — try again.")},
        // Blanks alone are not a question.
        {QStringLiteral("  \n\t "), nullptr, QStringLiteral("Didn’t catch that — try again.")},
        {std::nullopt, std::make_exception_ptr(OruAPI::APIError::quotaExhausted()),
         QStringLiteral("Out of credit — top up to keep talking.")},
        {std::nullopt, std::make_exception_ptr(UrlError(UrlError::Code::notConnectedToInternet)),
         OruAPI::networkProblemText(std::make_exception_ptr(UrlError(UrlError::Code::notConnectedToInternet)))},
        {std::nullopt, std::make_exception_ptr(OruAPI::APIError::http(500)), QStringLiteral("Couldn’t reach O.ru. Try again.")},
    };
    for (const Case &c : cases) {
        EngineHarness h;
        h.engine->start();
        h.speakTurn();
        const QString recording = h.transcriptions.first().first;
        if (c.text)
            h.transcribe(*c.text);
        else
            h.fail(c.error);
        EXPECT_TRUE(h.session->sent.isEmpty()) << c.line.toStdString();
        EXPECT_EQ(h.engine->errorMessage(), c.line);
        EXPECT_EQ(h.engine->state(), State::listening);
        EXPECT_FALSE(QFileInfo::exists(recording)) << "the recording goes also when nothing came of it";
        EXPECT_EQ(h.recordings().size(), 1) << "only the new segment is left";
    }
}

TEST(VoiceEngine, RecordingBeingTranscribedAtStopIsDeletedWhenItsAnswerComes)
{
    EngineHarness h;
    h.engine->start();
    h.speakTurn();
    // stop() removes an open recording but leaves one already handed out for transcription. Its
    // completion must therefore do the deleting even though the conversation is over, or the file
    // would stay behind.
    h.engine->stop();
    EXPECT_EQ(h.recordings().size(), 1) << "the one being transcribed";
    h.transcribe(QStringLiteral("Hello"));
    EXPECT_TRUE(h.recordings().isEmpty());
    EXPECT_TRUE(h.session->sent.isEmpty()) << "a stopped conversation sends nothing";
    EXPECT_EQ(h.engine->state(), State::idle);
}

TEST(VoiceEngine, AnswerIsSpokenGaplesslyInOrderAndThenListensAgain)
{
    EngineHarness h;
    h.startAnswering(QStringLiteral("Tell me a story."));
    h.sentence(QStringLiteral("Once upon a time."));
    h.sentence(QStringLiteral("The end."));
    ASSERT_EQ(h.fetches.size(), 2);
    EXPECT_EQ(h.fetches.first().first.voice, QStringLiteral("jack"));
    // The later sentence gets its audio first, to show that playing follows the order of the
    // sentences and not the order in which fetches finish.
    h.answer(QStringLiteral("The end."), SpeechOutcome::ofAudio("pcm-2"));
    EXPECT_TRUE(h.scheduled.isEmpty()) << "the second waits for the first";
    h.answer(QStringLiteral("Once upon a time."), SpeechOutcome::ofAudio("pcm-1"));
    ASSERT_EQ(h.scheduled.size(), 2) << "both clips are chained on the output at once";
    EXPECT_EQ(h.scheduled[0].samples, QByteArray("pcm-1"));
    EXPECT_EQ(h.engine->state(), State::speaking);
    // Both clips are scheduled, but the text shows only the sentence being played. The second is
    // added when the first is reported as played.
    EXPECT_EQ(h.engine->spokenText(), QStringLiteral("Once upon a time."));
    EXPECT_FALSE(h.engine->recording()) << "what was recorded while waiting is thrown away";
    h.playFront();
    EXPECT_EQ(h.engine->spokenText(), QStringLiteral("Once upon a time. The end."));
    // Cleared before the last clip ends. With the answer still streaming, an empty queue would
    // lead back to thinking instead of listening.
    h.session->streaming = false;
    h.playFront();
    EXPECT_EQ(h.engine->state(), State::listening);
    EXPECT_EQ(h.cues.last(), VoiceEngine::Cue::drop);
    EXPECT_TRUE(h.engine->recording());
    EXPECT_EQ(h.engine->playedCount(), 2);
    EXPECT_EQ(h.engine->fetchedCount(), 2);
}

TEST(VoiceEngine, DrainWhileTheAnswerStreamsWaitsInThinking)
{
    EngineHarness h;
    h.startAnswering(QStringLiteral("Go on."));
    h.sentence(QStringLiteral("First."));
    h.answer(QStringLiteral("First."), SpeechOutcome::ofAudio("pcm"));
    // Waits from the turn that was just sent are still in the list, so only the difference shows
    // that a new one was armed.
    const qsizetype waitsBefore = h.waits.size();
    h.playFront();
    EXPECT_EQ(h.engine->state(), State::thinking);
    EXPECT_EQ(h.waits.size(), waitsBefore + 1) << "the watchdog is armed";
    h.sentence(QStringLiteral("Second."));
    h.answer(QStringLiteral("Second."), SpeechOutcome::ofAudio("pcm"));
    EXPECT_EQ(h.engine->state(), State::speaking);
}

TEST(VoiceEngine, BargeInNeedsThreeHundredMillisecondsOverTheAnswer)
{
    EngineHarness h;
    h.startAnswering(QStringLiteral("Long answer please."));
    h.sentence(QStringLiteral("One."));
    h.sentence(QStringLiteral("Two."));
    h.answer(QStringLiteral("One."), SpeechOutcome::ofAudio("pcm-1"));
    ASSERT_EQ(h.engine->state(), State::speaking);
    // The count goes 200, 100, 200, 300. The -50 dB frame must lower it, although in a room at -70
    // dB that level would be speech while listening: interrupting takes a louder voice. Were it
    // counted, or merely ignored, the engine would have been interrupted before the last frame.
    h.feed(-20, 200);
    h.feed(-50, 100);
    h.feed(-20, 100);
    EXPECT_EQ(h.engine->state(), State::speaking) << "the count fell to 100 and is at 200 now";
    h.feed(-20, 100);
    EXPECT_EQ(h.engine->state(), State::listening);
    EXPECT_TRUE(h.scheduled.isEmpty()) << "the answer is silenced";
    EXPECT_TRUE(h.engine->recording());

    // The interrupted answer goes on streaming: none of it is heard any more.
    h.answer(QStringLiteral("Two."), SpeechOutcome::ofAudio("pcm-2"));
    h.sentence(QStringLiteral("Three."));
    // Answering "Two." took its entry out, and "Three." was not requested at all, so the list is
    // empty although the session still delivers sentences.
    EXPECT_TRUE(h.fetches.isEmpty());
    EXPECT_TRUE(h.scheduled.isEmpty());
    EXPECT_EQ(h.engine->state(), State::listening);

    // The next turn's answer is spoken again.
    h.speakTurn();
    h.transcribe(QStringLiteral("Something else."));
    EXPECT_EQ(h.session->stopped, 1) << "the interrupted answer is stopped before the new question";
    h.sentence(QStringLiteral("Sure."));
    EXPECT_EQ(h.fetches.size(), 1);
}

TEST(VoiceEngine, WithoutEchoCancellingLoudInputNeverInterrupts)
{
    EngineHarness h;
    h.echo = false;
    h.engine->start();
    EXPECT_FALSE(h.engine->echoCancelled());
    h.speakTurn();
    h.transcribe(QStringLiteral("Hi."));
    h.sentence(QStringLiteral("Hello there."));
    h.answer(QStringLiteral("Hello there."), SpeechOutcome::ofAudio("pcm"));
    // 3000 ms of loud input, ten times what an interruption needs. Without echo cancelling the
    // microphone also hears the answer from the speakers, so level alone can't tell the user from
    // the engine's own voice.
    h.feed(-10, 100, 30);
    EXPECT_EQ(h.engine->state(), State::speaking);
    h.engine->tap();
    EXPECT_EQ(h.engine->state(), State::listening) << "a tap still interrupts";
}

TEST(VoiceEngine, ThirdBusySentenceSwitchesToTheSystemVoice)
{
    EngineHarness h;
    h.startAnswering(QStringLiteral("Hi."));
    // Three lost sentences bring the switch, and they need not fail alike: A is busy twice, B and
    // C can't be decoded. C is the third, so it is the first one said by the system voice, and D
    // follows.
    for (const char *s : {"A.", "B.", "C.", "D."})
        h.sentence(QString::fromLatin1(s));
    h.answer(QStringLiteral("A."), SpeechOutcome::of(Kind::busy));
    ASSERT_EQ(h.waits.last().first, VoiceEngine::kRetryDelay);
    // Running the wait makes the engine fetch A again, which puts a new entry in fetches for the
    // next answer to find. A second busy result gives the sentence up.
    h.waits.takeLast().second();
    h.answer(QStringLiteral("A."), SpeechOutcome::of(Kind::busy));
    EXPECT_EQ(h.engine->spokenText(), QStringLiteral("A.")) << "a skipped sentence still shows";
    OruTest::drainEvents(); // the skip finishes on the next turn of the loop
    h.answer(QStringLiteral("B."), SpeechOutcome::of(Kind::undecodable));
    OruTest::drainEvents();
    EXPECT_FALSE(h.engine->error());
    h.answer(QStringLiteral("C."), SpeechOutcome::of(Kind::undecodable));
    EXPECT_EQ(h.engine->errorMessage(), QStringLiteral("Oru’s voice is unavailable; using this computer’s voice."));
    ASSERT_EQ(h.said.size(), 1);
    EXPECT_EQ(h.said.first().text, QStringLiteral("C."));
    // The system voice gets one sentence at a time: D is handed over only when the end of C's
    // utterance is reported.
    h.speech->ended(h.said.first().utterance, true);
    ASSERT_EQ(h.said.size(), 2) << "D, whose fetch was stopped, follows in the system voice";
    EXPECT_EQ(h.said.last().text, QStringLiteral("D."));
    // The engine has dropped this fetch, but the harness still holds its completion and can
    // deliver it late.
    h.answer(QStringLiteral("D."), SpeechOutcome::ofAudio("late"));
    EXPECT_TRUE(h.scheduled.isEmpty()) << "audio that arrives after the switch is dropped";
    // A counts once as busy, B and C as undecodable. D adds nothing, since its fetch was stopped
    // and did not fail.
    EXPECT_EQ(h.engine->failures().summary(), QStringLiteral("busy 1, undecodable 2"))
        << "a busy part retried is counted once, by its final outcome";
}

TEST(VoiceEngine, SystemVoiceSentencesAreHeardOnlyWhenCompleted)
{
    EngineHarness h;
    h.startAnswering(QStringLiteral("Hi."));
    h.sentence(QStringLiteral("Offline one."));
    h.sentence(QStringLiteral("Offline two."));
    // An unreachable service switches at the first failure, with no retry and no wait for a third
    // lost sentence.
    h.answer(QStringLiteral("Offline one."), SpeechOutcome::of(Kind::unreachable));
    ASSERT_EQ(h.said.size(), 1);
    h.speech->ended(h.said[0].utterance, false);
    ASSERT_EQ(h.said.size(), 2) << "the next one follows even when the first was cut off";
    h.speech->ended(h.said[1].utterance, true);
    EXPECT_EQ(h.engine->state(), State::thinking) << "the session still streams";
}

TEST(VoiceEngine, WatchdogWaitsWhileTheSessionHoldsTheTurn)
{
    EngineHarness h;
    h.startAnswering(QStringLiteral("Do the errand."));
    h.session->holds = true;
    // The wait armed when the turn ended also covers the time after sending; the transcript did
    // not add another.
    ASSERT_EQ(h.waits.size(), 1);
    // Taken out before it runs, so the one entry found afterwards must be a newly armed wait.
    h.waits.takeFirst().second();
    EXPECT_EQ(h.engine->state(), State::thinking);
    ASSERT_EQ(h.waits.size(), 1) << "it looks again";
    h.session->holds = false;
    // Sending the turn had set streaming, so both flags must be cleared before answerStreaming()
    // turns false and the watchdog gives up.
    h.session->streaming = false;
    h.waits.takeFirst().second();
    EXPECT_EQ(h.engine->state(), State::listening);
    EXPECT_EQ(h.cues.last(), VoiceEngine::Cue::drop);
}

TEST(VoiceEngine, AnswerEndedWithNothingToSayListensAgainUnlessATurnIsTranscribing)
{
    EngineHarness h;
    h.engine->start();
    h.speakTurn();
    // The end of an answer can arrive while the next question is being transcribed. Going back to
    // listening here would abandon that question.
    h.session->callbacks.answerEnded();
    EXPECT_EQ(h.engine->state(), State::thinking) << "the turn is still being transcribed";
    h.transcribe(QStringLiteral("Hi."));
    h.session->streaming = false;
    h.session->callbacks.answerEnded();
    EXPECT_EQ(h.engine->state(), State::listening);
}

TEST(VoiceEngine, TapEndsATurnOnlyAfterSpeech)
{
    EngineHarness h;
    h.engine->start();
    // 200 ms is under the 240 ms limit, so the tap finds no turn to end. The next 40 ms reach the
    // limit exactly, as no pause has lowered the count, and the second tap ends the turn without
    // waiting for silence.
    h.feed(-20, 200);
    h.engine->tap();
    EXPECT_EQ(h.engine->state(), State::listening);
    EXPECT_TRUE(h.transcriptions.isEmpty());
    h.feed(-20, 40);
    h.engine->tap();
    EXPECT_EQ(h.engine->state(), State::thinking);
    EXPECT_EQ(h.transcriptions.size(), 1);
}

TEST(VoiceEngine, NearSilentEchoCancelledInputIsRebuiltWithoutItOnce)
{
    EngineHarness h;
    h.engine->start();
    EXPECT_TRUE(h.engine->echoCancelled());
    // 49 frames of 100 ms make 4900 ms. The next frame completes 5000 ms, and only then is the
    // microphone replaced.
    h.feed(-80, 100, 49);
    EXPECT_EQ(h.microphones, QList<bool>{true});
    h.feed(-80, 100);
    // The outer parentheses keep the macro from taking the comma inside the braces as the start of
    // another argument.
    EXPECT_EQ(h.microphones, (QList<bool>{true, false}));
    EXPECT_FALSE(h.engine->echoCancelled());
    EXPECT_EQ(h.engine->state(), State::listening);
    EXPECT_EQ(h.recordings().size(), 1);
    // Another 10 seconds, twice the limit. The second microphone was made without echo cancelling,
    // so there is nothing left to turn off.
    h.feed(-80, 100, 100);
    EXPECT_EQ(h.microphones.size(), 2) << "only once";
}

TEST(VoiceEngine, StopSilencesAndLateCompletionsChangeNothing)
{
    EngineHarness h;
    h.startAnswering(QStringLiteral("Hi."));
    h.sentence(QStringLiteral("One."));
    h.answer(QStringLiteral("One."), SpeechOutcome::ofAudio("pcm"));
    ASSERT_EQ(h.scheduled.size(), 1);
    // A copy, since stop() empties the scheduled list and a reference into it would dangle.
    const auto played = h.scheduled.first().played;
    h.engine->stop();
    played();
    EXPECT_EQ(h.engine->state(), State::idle);
    EXPECT_TRUE(h.recordings().isEmpty());
}

TEST(VoiceEngine, OutputThatCannotRunHandsTheAnswerToTheSystemVoice)
{
    EngineHarness h;
    h.outputWorks = false;
    h.startAnswering(QStringLiteral("Hi."));
    h.sentence(QStringLiteral("One."));
    h.sentence(QStringLiteral("Two."));
    h.answer(QStringLiteral("One."), SpeechOutcome::ofAudio("pcm"));
    EXPECT_EQ(h.engine->errorMessage(), QStringLiteral("Oru’s voice is unavailable; using this computer’s voice."));
    ASSERT_FALSE(h.said.isEmpty());
    // "One." is not repeated: its audio had arrived but could not be played, so it counts as
    // undecodable and the system voice takes over from the next sentence. One such failure is
    // enough to switch.
    EXPECT_EQ(h.said.first().text, QStringLiteral("Two."));
    EXPECT_EQ(h.engine->failures().counts.value(QStringLiteral("undecodable")), 1);
}

} // namespace

} // namespace VoiceEngineTests
