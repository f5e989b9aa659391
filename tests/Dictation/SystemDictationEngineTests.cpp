// The system-wide dictation's state machine with doubles for the
// microphone, the recorder, the transcription, the inserter and the clock.
#include "DictationFakes.h"

#include "oru/Client/OruAPI.h"
#include "oru/Dictation/DictationLocalModel.h"
#include "oru/Dictation/SystemDictationEngine.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/UrlSession.h"

#include "support/EventLoopHelpers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace SystemDictationEngineTests {

using namespace DictationTest;
using namespace std::chrono_literals;
using State = SystemDictationEngine::State;
using Kind = DictationFeedback::Kind;

namespace {

// A question or transcription the test answers when it likes.
template<class T>
struct Pending
{
    // In the order of asking: back() is the newest question and front() the oldest, which lets a
    // test answer a dropped dictation after a newer one has begun.
    std::vector<OnceBox<T>> boxes;
    // The stored copy shares its answer with the box awaited here, so the test can answer from
    // outside while the coroutine waits.
    QCoro::Task<T> ask()
    {
        OnceBox<T> box;
        boxes.push_back(box);
        co_return co_await box;
    }
    // Ends every question still waiting, so no coroutine is left suspended.
    void endAll()
    {
        // Goes over boxes that were answered long ago too, so it depends on a second answer to the
        // same box being harmless.
        for (const OnceBox<T> &box : boxes)
            box.fail(std::make_exception_ptr(std::runtime_error("the test ended")));
    }
};

// Holds what the engine's callbacks read and write. They capture this and the engine keeps a plain
// pointer to the clock, so the rig must not move and must outlive the engine.
struct Rig
{
    QTemporaryDir dir;
    // Time stands still until a test calls advance, so limits of many minutes are tested without
    // waiting.
    ManualClock clock;
    std::shared_ptr<FakeInserter> inserter = std::make_shared<FakeInserter>();
    Pending<bool> permission;
    Pending<QString> transcription;
    // Read through a callback whenever the engine asks, so a test can change it in the middle of a
    // dictation.
    DictationRoute route = DictationRoute::cloud;
    QStringList transcribed;
    std::vector<CancelToken> transcriptionTokens;
    QStringList leases;
    bool recorderFails = false;
    // Paths in the order the recorders were made. The number in the name is the size before the
    // push, so the first is oru-dictation-0.m4a and has index 0.
    std::vector<QString> files;
    std::unique_ptr<SystemDictationEngine> engine;

    Rig()
    {
        SystemDictationEngine::Dependencies d;
        d.requestPermission = [this] { return permission.ask(); };
        d.makeRecording = [this]() -> std::unique_ptr<DictationRecording> {
            const QString path = dir.filePath(QStringLiteral("oru-dictation-%1.m4a").arg(files.size()));
            // Noted before the recorder is built, so one that refuses to start still has its entry
            // and a test can check that it left no file.
            files.push_back(path);
            return std::make_unique<FakeRecording>(path, recorderFails);
        };
        d.transcriptionRoute = [this] { return route; };
        d.transcribe = [this](QString path, DictationRoute r, CancelToken token) {
            // Path and route go into one string, so a single comparison shows which file was sent
            // and where.
            transcribed << path + (r == DictationRoute::local ? QStringLiteral(" local") : QStringLiteral(" cloud"));
            transcriptionTokens.push_back(token);
            // The lambda is no coroutine itself: the path and the token are noted during the call,
            // and just the returned task waits.
            return transcription.ask();
        };
        d.inserter = inserter;
        // Finishes without ever waiting, so the list shows when the engine asked for the lease and
        // not how long getting it took.
        d.beginModelLease = [this]() -> QCoro::Task<void> {
            leases << QStringLiteral("begin");
            co_return;
        };
        d.endModelLease = [this]() -> QCoro::Task<void> {
            leases << QStringLiteral("end");
            co_return;
        };
        d.clock = &clock;
        engine = std::make_unique<SystemDictationEngine>(std::move(d));
    }
    // What still waits ends while the engine is there to take it.
    ~Rig()
    {
        // The order matters: first the waiting questions fail, then the event loop runs what they
        // wake, and the engine goes last. Resetting it earlier would wake that work with no engine
        // behind it.
        permission.endAll();
        transcription.endAll();
        OruTest::drainEvents();
        engine.reset();
    }
    void allow(bool granted = true)
    {
        // Answers the newest question, so there must have been a press first. The drain then runs
        // what the engine does with the answer.
        permission.boxes.back().fulfil(granted);
        OruTest::drainEvents();
    }
    void hear(const QString &text)
    {
        transcription.boxes.back().fulfil(text);
        // A timeout is not reported here; the checks of the calling test would show it. Waiting
        // for idle covers the insertion as well, which comes after the transcript.
        OruTest::spinUntil([&] { return engine->state() == State::idle; }, 2000);
    }
    void fail(std::exception_ptr error)
    {
        transcription.boxes.back().fail(error);
        // When the dictation was dropped before, the engine is idle already and this returns at
        // once, so such a test has to drain the events itself.
        OruTest::spinUntil([&] { return engine->state() == State::idle; }, 2000);
    }
    // An index past the end counts as no file, so a false answer alone does not prove that a
    // recording was made.
    bool fileExists(size_t i) const { return i < files.size() && QFile::exists(files[i]); }
    std::optional<DictationFeedback> feedback() const { return engine->feedback(); }
};

} // namespace

TEST(SystemDictationEngine, ATogglePressRecordsTheNextTranscribesAndTheTextIsInsertedWhereFocusWas)
{
    Rig r;
    // The argument tells the mode: false is a press that toggles, true one that is held until
    // handleRelease.
    r.engine->handlePress(false);
    EXPECT_EQ(r.engine->state(), State::requestingPermission);
    r.allow();
    ASSERT_EQ(r.engine->state(), State::recording);
    ASSERT_TRUE(r.fileExists(0));
    r.engine->handlePress(false);
    EXPECT_EQ(r.engine->state(), State::transcribing);
    // The transcription is asked for within the second press, before any event loop turn.
    EXPECT_EQ(r.transcribed, QStringList{r.files[0] + QStringLiteral(" cloud")});
    r.hear(QStringLiteral("  Hello world \n"));
    EXPECT_EQ(r.engine->state(), State::idle);
    // The text is trimmed before it is inserted, and the same trimmed text is kept as the last
    // transcript.
    EXPECT_EQ(r.inserter->texts, QStringList{QStringLiteral("Hello world")});
    EXPECT_EQ(r.inserter->targets.front(), r.inserter->target);
    EXPECT_EQ(r.engine->lastTranscript(), QStringLiteral("Hello world"));
    EXPECT_FALSE(r.feedback().has_value());
    EXPECT_FALSE(r.fileExists(0)) << "the recording is deleted once transcribed";
}

TEST(SystemDictationEngine, EveryInsertionOutcomeGivesItsLine)
{
    struct Case
    {
        DictationInsertOutcome outcome;
        std::optional<Kind> kind;
        // Just the beginning is compared, so the rest of a line may change without breaking the
        // test.
        const char *starts;
    };
    // The two ways that succeed show nothing, because the person sees the text appear. Moved focus
    // and a password field are warnings; a failed insertion is an error.
    const Case cases[] = {
        {DictationInsertOutcome::insertedByAccessibility, std::nullopt, ""},
        {DictationInsertOutcome::pasted, std::nullopt, ""},
        {DictationInsertOutcome::focusMoved, Kind::warning, "Dictation finished, but focus moved."},
        {DictationInsertOutcome::secureField, Kind::warning, "O.ru does not insert dictation into secure text fields."},
        {DictationInsertOutcome::failed, Kind::error, "O.ru could not insert the text."},
    };
    for (const Case &c : cases) {
        Rig r;
        r.inserter->outcome = c.outcome;
        r.engine->handlePress(false);
        r.allow();
        r.engine->handlePress(false);
        r.hear(QStringLiteral("text"));
        // An ASSERT, because the checks below read through the optional. The number printed is the
        // outcome's enum value.
        ASSERT_EQ(r.feedback().has_value(), c.kind.has_value()) << int(c.outcome);
        if (c.kind) {
            EXPECT_EQ(r.feedback()->kind, *c.kind);
            EXPECT_TRUE(r.feedback()->message.startsWith(QString::fromUtf8(c.starts)));
        }
        // The text stays for Copy Last Dictation whatever happened.
        EXPECT_EQ(r.engine->lastTranscript(), QStringLiteral("text"));
    }
}

TEST(SystemDictationEngine, TwoTogglePressesDuringTheMicrophoneQuestionStartNothing)
{
    Rig r;
    r.engine->handlePress(false);
    // The second press withdraws the first while the question is still open, and the engine is
    // idle at once.
    r.engine->handlePress(false);
    EXPECT_EQ(r.engine->state(), State::idle);
    EXPECT_FALSE(r.feedback().has_value());
    // The question cannot be taken back, so its yes arrives anyway. It must not start a recording
    // for a dictation that is already gone.
    r.allow();
    EXPECT_EQ(r.engine->state(), State::idle);
    EXPECT_TRUE(r.files.empty());
}

TEST(SystemDictationEngine, HoldModeReleasingBeforeTheAnswerCancelsAndReleasingLaterFinishes)
{
    Rig r;
    r.engine->handlePress(true);
    // Letting go while the question is open gives the dictation up; without this the later yes
    // would record with no key held down.
    r.engine->handleRelease(true);
    EXPECT_EQ(r.engine->state(), State::idle);
    r.allow();
    EXPECT_TRUE(r.files.empty());

    Rig s;
    s.engine->handlePress(true);
    s.allow();
    ASSERT_EQ(s.engine->state(), State::recording);
    s.engine->handlePress(true); // a hold press while recording changes nothing
    EXPECT_EQ(s.engine->state(), State::recording);
    s.engine->handleRelease(true);
    EXPECT_EQ(s.engine->state(), State::transcribing);
    // A new press cannot start anything while the last recording is being transcribed, so it just
    // shows a line.
    s.engine->handlePress(true);
    ASSERT_TRUE(s.feedback().has_value());
    EXPECT_EQ(s.feedback()->message, QStringLiteral("O.ru is still transcribing the previous dictation."));
    // The release belonging to that refused press must not finish or cancel the running
    // transcription.
    s.engine->handleRelease(true);
    EXPECT_EQ(s.engine->state(), State::transcribing);
}

TEST(SystemDictationEngine, RefusedMicrophoneAndADeadRecorderEndAtOnceWithTheirLines)
{
    Rig r;
    r.engine->handlePress(false);
    r.allow(false);
    EXPECT_EQ(r.engine->state(), State::idle);
    ASSERT_TRUE(r.feedback().has_value());
    EXPECT_EQ(r.feedback()->kind, Kind::error);
    EXPECT_TRUE(r.feedback()->message.startsWith(QLatin1String("Microphone access is off.")));

    Rig s;
    // The local route is chosen so that a lease exists when the recorder fails; the cloud route
    // would take none and prove nothing.
    s.route = DictationRoute::local;
    s.recorderFails = true;
    s.engine->handlePress(false);
    s.allow();
    EXPECT_EQ(s.engine->state(), State::idle);
    ASSERT_TRUE(s.feedback().has_value());
    EXPECT_EQ(s.feedback()->message,
              QStringLiteral("O.ru could not start the microphone. Check the selected input device and try again."));
    EXPECT_FALSE(s.fileExists(0));
    // The lease is given back by a task of its own, which may still need the event loop after the
    // engine is idle.
    OruTest::drainEvents();
    // One begin and one end: a failed start must not keep the model held.
    EXPECT_EQ(s.leases, (QStringList{QStringLiteral("begin"), QStringLiteral("end")}));
}

TEST(SystemDictationEngine, BlankTranscriptsAndFailuresLeaveNoFileAndKeepTheLastText)
{
    Rig r;
    r.engine->handlePress(false);
    r.allow();
    r.engine->handlePress(false);
    // Trimming leaves nothing, which is treated as silence and not as a transcript: no insertion,
    // and no new last text.
    r.hear(QStringLiteral(" \n\t "));
    ASSERT_TRUE(r.feedback().has_value());
    EXPECT_EQ(r.feedback()->message, QStringLiteral("O.ru did not hear any speech."));
    EXPECT_EQ(r.feedback()->kind, Kind::warning);
    EXPECT_FALSE(r.engine->lastTranscript().has_value());
    EXPECT_TRUE(r.inserter->texts.isEmpty());
    EXPECT_FALSE(r.fileExists(0));

    // The same engine goes on after a warning. This second recording has index 1, which is why the
    // last check asks for that file.
    r.engine->handlePress(false);
    r.allow();
    r.engine->handlePress(false);
    r.fail(std::make_exception_ptr(OruAPI::APIError::quotaExhausted()));
    EXPECT_EQ(r.feedback()->message, QStringLiteral("O.ru needs available credit to transcribe dictation."));
    EXPECT_FALSE(r.fileExists(1));
}

TEST(SystemDictationEngine, EachFailureIsToldInItsOwnWords)
{
    struct Case
    {
        std::exception_ptr error;
        Kind kind;
        const char *message;
    };
    // Most rows carry a cause the person can act on. A timeout, an HTTP 500 and an unknown
    // exception share one general line, while being offline has its own. Too many requests is the
    // single warning, since trying again soon may be enough.
    const Case cases[] = {
        {std::make_exception_ptr(LocalDictationError(LocalDictationError::Kind::modelNotInstalled)), Kind::error,
         "Download the local model in Dictation Settings before using On this Computer."},
        {std::make_exception_ptr(LocalDictationError(LocalDictationError::Kind::incompleteDownload)), Kind::error,
         "The local model download is incomplete. Remove it and try setup again."},
        {std::make_exception_ptr(LocalDictationError(LocalDictationError::Kind::transcriptionFailed)), Kind::error,
         "On-device transcription failed. Try again or switch to Cloud in Dictation Settings."},
        {std::make_exception_ptr(LocalDictationError(LocalDictationError::Kind::modelBusy)), Kind::error,
         "The local model was being removed, so this dictation was not transcribed. Try again."},
        {std::make_exception_ptr(OruAPI::APIError::quotaExhausted()), Kind::error,
         "O.ru needs available credit to transcribe dictation."},
        {std::make_exception_ptr(OruAPI::APIError::aiDataConsentRequired()), Kind::error,
         "Review AI data processing in Dictation Settings before transcribing."},
        {std::make_exception_ptr(OruAPI::APIError::tooManyRequests()), Kind::warning,
         "Another O.ru task is using this account. Try dictation again in a moment."},
        {std::make_exception_ptr(UrlError(UrlError::Code::notConnectedToInternet)), Kind::error,
         "O.ru is offline. The recording was not transcribed."},
        {std::make_exception_ptr(UrlError(UrlError::Code::timedOut)), Kind::error,
         "Transcription failed. Check your connection and try again."},
        {std::make_exception_ptr(OruAPI::APIError::http(500)), Kind::error,
         "Transcription failed. Check your connection and try again."},
        {std::make_exception_ptr(std::runtime_error("anything")), Kind::error,
         "Transcription failed. Check your connection and try again."},
    };
    for (const Case &c : cases) {
        // Static, so the mapping is tested without an engine or a recording.
        const DictationFeedback line = SystemDictationEngine::feedbackForError(c.error);
        EXPECT_EQ(line.kind, c.kind) << c.message;
        EXPECT_EQ(line.message, QString::fromUtf8(c.message));
    }
}

TEST(SystemDictationEngine, ALateTranscriptOfACancelledDictationTouchesNothingOfTheNextOne)
{
    Rig r;
    r.engine->handlePress(false);
    r.allow();
    r.engine->handlePress(false);
    ASSERT_EQ(r.engine->state(), State::transcribing);
    // The transcription cannot be made to vanish; its box stays open and is answered further down.
    r.engine->cancel(QStringLiteral("Dictation is off."));
    EXPECT_FALSE(r.fileExists(0)) << "deleted at the cancel";
    r.engine->handlePress(false);
    r.allow();
    ASSERT_EQ(r.engine->state(), State::recording);
    // front() is the first dictation's box. Its words come while the second is recording, so the
    // engine has to tell by session, and not by state alone, whom an answer belongs to.
    r.transcription.boxes.front().fulfil(QStringLiteral("old words"));
    OruTest::drainEvents();
    EXPECT_EQ(r.engine->state(), State::recording);
    EXPECT_FALSE(r.engine->lastTranscript().has_value());
    EXPECT_TRUE(r.inserter->texts.isEmpty());
    EXPECT_TRUE(r.fileExists(1)) << "the newer recording is untouched";
}

TEST(SystemDictationEngine, CancelAlwaysMovesOnAndOnlyAMessageReplacesTheLine)
{
    Rig r;
    const qint64 before = r.engine->generation();
    r.engine->cancel(QStringLiteral("Dictation is off."));
    // The number goes up even though nothing was running, so work begun before a cancel can be
    // recognised as old whatever the state was.
    EXPECT_EQ(r.engine->generation(), before + 1);
    EXPECT_EQ(r.engine->state(), State::idle);
    EXPECT_EQ(r.feedback(), DictationFeedback::information(QStringLiteral("Dictation is off.")));
    r.engine->setFeedback(DictationFeedback::error(QStringLiteral("failure")));
    // Without a message the earlier line stays, so a quiet cancel does not wipe out an error the
    // person has yet to read.
    r.engine->cancel();
    EXPECT_EQ(r.feedback(), DictationFeedback::error(QStringLiteral("failure")));
}

TEST(SystemDictationEngine, TheTenMinuteLimitTranscribesWhatWasRecorded)
{
    Rig r;
    r.engine->handlePress(true);
    r.allow();
    // Exactly ten minutes is enough to reach the limit; it need not be passed.
    r.clock.advance(10min);
    OruTest::drainEvents();
    EXPECT_EQ(r.engine->state(), State::transcribing);
    ASSERT_TRUE(r.feedback().has_value());
    EXPECT_EQ(r.feedback()->message, QStringLiteral("O.ru stopped after the 10-minute dictation limit."));
    // The key is still held when the limit ends the recording, so its release comes during
    // transcription and must not disturb it.
    r.engine->handleRelease(true); // letting go later changes nothing
    r.hear(QStringLiteral("ten minutes of talk"));
    EXPECT_EQ(r.inserter->texts, QStringList{QStringLiteral("ten minutes of talk")});
    EXPECT_FALSE(r.feedback().has_value()) << "the outcome's line replaces the limit warning";
}

TEST(SystemDictationEngine, ALongDictationIsNotDroppedWhileASlowComputerStillTranscribesIt)
{
    Rig r;
    r.engine->handlePress(false);
    r.allow();
    // Nine minutes stay below the recording limit, so it is the press that ends this recording.
    r.clock.advance(9min);
    r.engine->handlePress(false);
    ASSERT_EQ(r.engine->state(), State::transcribing);
    // Ten minutes of transcribing a nine-minute recording is not too long.
    r.clock.advance(20min);
    OruTest::drainEvents();
    // The time allowed grows with the recording: after 20 minutes this one is still waited for.
    EXPECT_EQ(r.engine->state(), State::transcribing);
    EXPECT_TRUE(r.fileExists(0)) << "the recording waits for its transcription";
    // 28 minutes of transcribing in all. The limit for a nine-minute recording therefore lies
    // after 20 and no later than 28 minutes.
    r.clock.advance(8min);
    OruTest::drainEvents();
    EXPECT_EQ(r.engine->state(), State::idle);
    EXPECT_EQ(r.feedback(), DictationFeedback::information(QStringLiteral("Dictation took too long and was stopped. Try again.")));
    EXPECT_FALSE(r.fileExists(0));
    // For a short recording the ten minutes remain, so a brief dictation is not cut off after a
    // small multiple of its length.
    EXPECT_EQ(SystemDictationEngine::transcriptionLimit(10min, 1min), std::chrono::nanoseconds(10min));
}

TEST(SystemDictationEngine, TheLocalRouteHoldsTheModelsLeaseAndTheRouteStaysWhatItWasAtTheStart)
{
    Rig r;
    r.route = DictationRoute::local;
    r.engine->handlePress(false);
    r.allow();
    // The route is fixed when the dictation starts. Reading it again at the stop would send speech
    // meant to stay on this computer to the cloud, and leave the lease without its purpose.
    r.route = DictationRoute::cloud; // changed meanwhile: this dictation keeps its route
    r.engine->handlePress(false);
    EXPECT_EQ(r.transcribed, QStringList{r.files[0] + QStringLiteral(" local")});
    r.hear(QStringLiteral("on this computer"));
    OruTest::drainEvents();
    // Exactly one begin and one end, although the route has changed in between.
    EXPECT_EQ(r.leases, (QStringList{QStringLiteral("begin"), QStringLiteral("end")}));

    Rig s; // the cloud route never touches the model
    s.engine->handlePress(false);
    s.allow();
    s.engine->handlePress(false);
    s.hear(QStringLiteral("cloud"));
    EXPECT_TRUE(s.leases.isEmpty());
}

TEST(SystemDictationEngine, ACancelWhileTranscribingEndsSilently)
{
    Rig r;
    r.engine->handlePress(false);
    r.allow();
    r.engine->handlePress(false);
    // Here the transcription reports being cancelled without the engine having asked for it. That
    // must not fall through to the general line about a failed transcription.
    r.fail(std::make_exception_ptr(Cancelled()));
    EXPECT_EQ(r.engine->state(), State::idle);
    EXPECT_FALSE(r.feedback().has_value());
    EXPECT_FALSE(r.fileExists(0));
}

TEST(SystemDictationEngine, ADroppedDictationStopsItsTranscriptionAndAFinishedOneIsLeftAlone)
{
    struct Case
    {
        const char *name;
        std::function<void(Rig &)> run;
        bool stopsTranscription;
        // The line that must be showing at the end; nullopt means none.
        std::optional<DictationFeedback> line;
    };
    const auto tooLong = DictationFeedback::information(QStringLiteral("Dictation took too long and was stopped. Try again."));
    const auto off = DictationFeedback::information(QStringLiteral("Dictation is off."));
    const auto still = DictationFeedback::information(QStringLiteral("O.ru is still transcribing the previous dictation."));
    // A press while transcribing stops nothing, unlike the rows that drop the dictation: it just
    // shows a line and the token stays live. Its transcription is still waiting when the row ends,
    // and the rig's destructor ends it.
    const Case cases[] = {
        {"cancelled without a message", [](Rig &r) { r.engine->cancel(); }, true, std::nullopt},
        {"switched off", [](Rig &r) { r.engine->cancel(QStringLiteral("Dictation is off.")); }, true, off},
        {"transcribing past its limit",
         [](Rig &r) {
             // The clock did not move during the recording, so it counts as very short and 11
             // minutes are past its limit.
             r.clock.advance(11min);
             OruTest::drainEvents();
         },
         true, tooLong},
        {"a press while transcribing", [](Rig &r) { r.engine->handlePress(false); }, false, still},
        {"the transcript arrived", [](Rig &r) { r.hear(QStringLiteral("done talking")); }, false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.engine->handlePress(false);
        r.allow();
        r.engine->handlePress(false);
        ASSERT_EQ(r.transcriptionTokens.size(), 1u);
        EXPECT_FALSE(r.transcriptionTokens[0].isCancelled());
        c.run(r);
        // Checked straight after run, before the service has answered, so the request to stop must
        // not wait for that answer.
        EXPECT_EQ(r.transcriptionTokens[0].isCancelled(), c.stopsTranscription);
        if (c.stopsTranscription) {
            // The service gives up as asked: the dropped dictation stays dropped.
            r.fail(std::make_exception_ptr(Cancelled()));
            // The engine was idle before the failure arrived, so fail did not wait for anything.
            // This runs the work that the failure has just woken.
            OruTest::drainEvents();
            EXPECT_EQ(r.engine->state(), State::idle);
            EXPECT_FALSE(r.fileExists(0));
            EXPECT_TRUE(r.inserter->texts.isEmpty());
        }
        // Compared after the late failure as well: the line set by the cancel or the limit must
        // not be replaced by one about a failed transcription.
        EXPECT_EQ(r.feedback(), c.line);
    }
}

} // namespace SystemDictationEngineTests
