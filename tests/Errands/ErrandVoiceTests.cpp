// The errand's voice: what it reads from the errand record, what it speaks
// while a voiced errand works, when it hands the voice turn back, and that an
// errand the registry dropped never holds the turn.
#include "oru/Errands/Presence/ErrandVoice.h"

#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/ChatVoice.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/StoreContainer.h"
#include "tests/Errands/ErrandPresenceFixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>

namespace ErrandVoiceTests {

namespace {

using namespace ErrandPresenceTest;
using namespace std::chrono_literals;

TaskStep step(TaskStep::Kind kind, std::optional<QString> text, std::optional<QString> toolName = std::nullopt)
{
    TaskStep s;
    s.id = QUuid::createUuid();
    s.kind = kind;
    s.text = std::move(text);
    s.toolName = std::move(toolName);
    return s;
}

TaskStep model(const QString &text)
{
    return step(TaskStep::Kind::model, text);
}

// A voice that cuts sentences after ". " and at line ends and speaks them trimmed.
class SentenceVoice : public VoiceServices
{
public:
    std::optional<qsizetype> takeReady(SpokenProgress &progress) override
    {
        const qsizetype sentence = progress.buffer.indexOf(QStringLiteral(". "), progress.start);
        const qsizetype line = progress.buffer.indexOf(u'\n', progress.start);
        if (sentence < 0 && line < 0)
            return std::nullopt;
        // The earlier of the two breaks wins. indexOf gives -1 when nothing is found, so that has
        // to be ruled out before the positions are compared.
        if (line >= 0 && (sentence < 0 || line < sentence))
            return line + 1;
        return sentence + 2;
    }
    std::optional<QString> flushRemainder(SpokenProgress &progress) override
    {
        const QString rest = progress.buffer.mid(progress.start).trimmed();
        // Moving the start to the end of the buffer makes a second flush return nothing instead of
        // repeating the text.
        progress.start = progress.buffer.size();
        return rest.isEmpty() ? std::nullopt : std::optional<QString>(rest);
    }
    QString speakableText(const QString &text, bool) const override { return text.trimmed(); }
    qint64 speakableCharacterCount(const QString &text) const override { return text.size(); }
};

// Memory markers are not the point here; file text is left out while the
// pieces say they are inside a file block.
class FileAwareMemory : public ChatMemoryStore
{
public:
    QString strippingBlocksInsideFile(const QString &piece, bool insideFile, bool) const override
    {
        // The opening fence is tested by its text, so that line is dropped even if the flag is not
        // yet set for it.
        if (insideFile || piece.trimmed().startsWith(kFileFenceOpener))
            return {};
        return piece.trimmed();
    }
};

TEST(ErrandVoiceTextsTest, ModelStepsSinceSkipsEarlierStepsMarkersAndEmptyTexts)
{
    OruTask task = record(QStringLiteral("Trip"), TaskStatus::running, 10);
    // Index 0 lies before the starting point. The two model steps with a tool name differ in one
    // thing: the earlier-result marker silences a step, while an ordinary tool name does not.
    task.steps = {model(QStringLiteral("Before.")),
                  model(QStringLiteral("First.")),
                  step(TaskStep::Kind::model, std::nullopt),
                  step(TaskStep::Kind::model, QString()),
                  step(TaskStep::Kind::model, QStringLiteral("Earlier result"), QString::fromLatin1(TaskStep::kEarlierResultMarker)),
                  step(TaskStep::Kind::model, QStringLiteral("With a tool name."), QStringLiteral("web_search")),
                  step(TaskStep::Kind::tool, QStringLiteral("tool text")),
                  step(TaskStep::Kind::note, QStringLiteral("note text"))};
    // The index is read and written: it goes in as 1 and comes back as 8, the number of steps, so
    // the next call finds nothing new.
    qsizetype heard = 1;
    EXPECT_EQ(modelStepsSince(task, heard), (QStringList{"First.", "With a tool name."}));
    EXPECT_EQ(heard, task.steps.size());
    EXPECT_TRUE(modelStepsSince(task, heard).isEmpty());
    // An index beyond the list yields no texts and is pulled back to 8, so steps added later will
    // be heard.
    heard = 50;
    EXPECT_TRUE(modelStepsSince(task, heard).isEmpty());
    EXPECT_EQ(heard, task.steps.size());
}

TEST(ErrandVoiceTextsTest, ClosingLineIsTheQuestionThenTheResultThenTheLastNote)
{
    struct Row
    {
        const char *name;
        TaskStatus status;
        QList<TaskStep> steps;
        std::optional<QString> result;
        std::optional<QString> line;
    };
    // The status picks the source: a waiting errand speaks its question even if a result is set,
    // and a done one its result before its note. For the others the last note counts wherever it
    // stands, as in the limit row, where a model step follows it. If that last note has no text,
    // there is no falling back to an earlier one.
    const QList<Row> rows = {
        {"waiting: its question", TaskStatus::waiting,
         {step(TaskStep::Kind::question, QStringLiteral("Which day?"))}, QStringLiteral("ignored"),
         QStringLiteral("Which day?")},
        {"done: its result", TaskStatus::done, {step(TaskStep::Kind::note, QStringLiteral("n"))},
         QStringLiteral("Booked."), QStringLiteral("Booked.")},
        {"stopped at the limit: the note in the third person", TaskStatus::stopped,
         {step(TaskStep::Kind::note, QString::fromLatin1(TaskRunner::kStepLimitNote)), model(QStringLiteral("x"))},
         std::nullopt, QStringLiteral("Oru stopped this errand at its step limit.")},
        {"the last note counts", TaskStatus::stopped,
         {step(TaskStep::Kind::note, QStringLiteral("first")), step(TaskStep::Kind::note, QStringLiteral("Stopped."))},
         std::nullopt, QStringLiteral("Stopped.")},
        {"a last note without text", TaskStatus::failed,
         {step(TaskStep::Kind::note, QStringLiteral("first")), step(TaskStep::Kind::note, std::nullopt)}, std::nullopt,
         std::nullopt},
        {"a question not waited on is not asked", TaskStatus::failed,
         {step(TaskStep::Kind::question, QStringLiteral("Which day?"))}, std::nullopt, std::nullopt},
    };
    for (const Row &row : rows) {
        OruTask task = record(QStringLiteral("Trip"), row.status, 10);
        task.steps = row.steps;
        task.result = row.result;
        EXPECT_EQ(closingLine(task), row.line) << row.name;
    }
}

class ErrandVoiceTest : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // Both services are installed through static calls and not per session, so the tear-down
        // has to take them out again.
        VoiceServices::install(std::make_shared<SentenceVoice>());
        ChatMemoryStore::install(std::make_shared<FileAwareMemory>());
        container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
        ASSERT_TRUE(container);
        conversation = Conversation::create(QStringLiteral("Voice conversation"), QUuid::createUuid());
        container->mainContext().insert(conversation);
        container->mainContext().save();
        session = std::make_unique<ChatSession>(conversation, container->mainContext());
        session->setDetectedLanguage(QStringLiteral("en"));
        session->onSentence = [this](const QString &sentence, const QString &language) {
            // English sentences are kept bare and others get their language in front, as in
            // "de|Here it is.", so a test sees which language was used for each sentence.
            spoken.append(language == QStringLiteral("en") ? sentence : language + u'|' + sentence);
        };
        session->onAnswerEnded = [this] { ++ended; };
    }

    void TearDown() override
    {
        // Every watcher must have ended: nothing may sleep on the clock any more.
        EXPECT_EQ(harness.clock.pendingSleepers(), 0) << "a voice watcher outlived its errand";
        // The session was built on the container's main context, so it goes before the container.
        session.reset();
        container.reset();
        ChatMemoryStore::install(nullptr);
        VoiceServices::install(nullptr);
        Fixture::TearDown();
    }

    // A runner of a new running errand that already has `earlier` steps.
    std::shared_ptr<TaskRunner> errand(QList<TaskStep> earlier = {})
    {
        OruTask task = record(QStringLiteral("Trip"), TaskStatus::running, 10);
        task.steps = std::move(earlier);
        // The registry finds a runner by id, so the record has to be in the store first.
        return runnerOf(stored(task).id);
    }

    // The watcher sleeps on the harness clock, so it moves on when tick() advances that clock.
    void voice(const std::shared_ptr<TaskRunner> &runner) { ErrandVoice::voiceErrand(*session, runner, &harness.clock); }

    static void change(TaskRunner &runner, const std::function<void(OruTask &)> &edit)
    {
        // The record is copied, edited and put back whole. These runners are not resumed, so no
        // run of their own writes over the edit.
        OruTask task = runner.task();
        edit(task);
        runner.setTask(task);
    }
    void tick() { harness.clock.advance(ErrandVoice::kTick); }

    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<Conversation> conversation;
    std::unique_ptr<ChatSession> session;
    QStringList spoken;
    int ended = 0;
};

TEST_F(ErrandVoiceTest, SpeaksOnlyTheNarrationThatComesAfterTheVoicedTurn)
{
    // This step exists before the turn is voiced, so it counts as heard and must stay silent.
    const auto runner = errand({model(QStringLiteral("Old news."))});
    QSignalSpy holds(session.get(), &ChatSession::holdsVoiceTurnChanged);
    voice(runner);
    EXPECT_TRUE(session->holdsVoiceTurn());
    EXPECT_EQ(holds.count(), 1);
    EXPECT_TRUE(spoken.isEmpty());

    change(*runner, [](OruTask &t) {
        // One model step gives two spoken pieces: the first is cut at the sentence break, the
        // second is the flushed remainder. The empty step and the tool step add nothing.
        t.steps += {model(QStringLiteral("I found three flights. Checking prices.")),
                    step(TaskStep::Kind::model, QString()),
                    step(TaskStep::Kind::tool, QStringLiteral("web_search ran"))};
    });
    tick();
    EXPECT_EQ(spoken, (QStringList{"I found three flights.", "Checking prices."}));
    tick();
    EXPECT_EQ(spoken.size(), 2) << "a step is spoken once";

    // The end of the errand brings three things in one tick: the result is spoken, the turn is
    // released, which is the second change of the hold, and the answer is reported as ended.
    change(*runner, [](OruTask &t) {
        t.status = TaskStatus::done;
        t.result = QStringLiteral("The cheapest is on Friday.");
    });
    tick();
    EXPECT_FALSE(session->holdsVoiceTurn());
    EXPECT_EQ(holds.count(), 2);
    EXPECT_EQ(spoken.last(), QStringLiteral("The cheapest is on Friday."));
    EXPECT_EQ(ended, 1);
}

TEST_F(ErrandVoiceTest, SpeaksEachCardOncePerHeading)
{
    const auto runner = errand();
    voice(runner);
    raiseCard(*runner, QStringLiteral("Add the dinner"));
    tick();
    // The heading gets a full stop and a fixed hint behind it, and the sentence cutter makes two
    // pieces of that.
    EXPECT_EQ(spoken, (QStringList{"Add the dinner.", "Tap Allow or Skip."}));
    tick();
    tick();
    EXPECT_EQ(spoken.size(), 2) << "a card still up is not spoken again";

    runner->approver().resolve(TaskApprovalAnswer::allow);
    // This tick gives the watcher a look at the gate with no card up, so the same heading raised
    // next counts as new.
    tick();
    raiseCard(*runner, QStringLiteral("Add the dinner"));
    tick();
    EXPECT_EQ(spoken.size(), 4) << "the same heading after an answer is a new card";
    // The second dinner card has not been answered yet; the different heading alone is enough for
    // this one to be spoken.
    raiseCard(*runner, QStringLiteral("Send the invite"));
    tick();
    EXPECT_EQ(spoken.mid(4), (QStringList{"Send the invite.", "Tap Allow or Skip."}));

    runner->approver().resolve(TaskApprovalAnswer::skip);
    change(*runner, [](OruTask &t) { t.status = TaskStatus::stopped; });
    tick();
    EXPECT_FALSE(session->holdsVoiceTurn());
}

TEST_F(ErrandVoiceTest, AnErrandThatIsAlreadyOverEndsTheTurnAtOnce)
{
    struct Row
    {
        const char *name;
        TaskStatus status;
        QList<TaskStep> steps;
        std::optional<QString> result;
        QStringList closing;
    };
    // The repeat note is spoken in the third person, like the step limit note. The failed and the
    // paused errand have no closing line, yet they still have to end the turn, or the conversation
    // would never listen again.
    const QList<Row> rows = {
        {"done with a result", TaskStatus::done, {}, QStringLiteral("Done. All booked."), {"Done.", "All booked."}},
        {"stopped with a repeat note", TaskStatus::stopped,
         {step(TaskStep::Kind::note, QString::fromLatin1(TaskRunner::kRepeatNote))}, std::nullopt,
         {"Oru kept repeating a step, so it stopped."}},
        {"waiting with a question", TaskStatus::waiting, {step(TaskStep::Kind::question, QStringLiteral("Which day?"))},
         std::nullopt, {"Which day?"}},
        {"failed without a note", TaskStatus::failed, {}, std::nullopt, {}},
        {"paused", TaskStatus::paused, {}, std::nullopt, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        spoken.clear();
        ended = 0;
        OruTask task = record(QStringLiteral("Trip"), row.status, 10);
        task.steps = row.steps;
        task.result = row.result;
        // No tick follows: for an errand that is already over, the closing words and the release
        // come before voiceErrand returns.
        voice(runnerOf(stored(task).id));
        EXPECT_FALSE(session->holdsVoiceTurn());
        EXPECT_EQ(spoken, row.closing);
        EXPECT_EQ(ended, 1);
    }
}

TEST_F(ErrandVoiceTest, ADroppedErrandGivesTheTurnBackWithoutAWord)
{
    const auto runner = errand();
    voice(runner);
    ASSERT_TRUE(session->holdsVoiceTurn());
    // The result is set so that a closing line spoken by mistake would show up in the spoken list.
    change(*runner, [](OruTask &t) { t.result = QStringLiteral("never said"); });
    registry->deleteTask(runner->task().id);
    ASSERT_TRUE(runner->isDiscarded());
    EXPECT_EQ(runner->task().status, TaskStatus::running) << "a dropped runner keeps its status";
    // The status still says running, so the watcher can learn of the end only from the runner
    // being discarded.
    tick();
    EXPECT_FALSE(session->holdsVoiceTurn());
    EXPECT_TRUE(spoken.isEmpty());
    EXPECT_EQ(ended, 1) << "the voice conversation may listen again";
}

TEST_F(ErrandVoiceTest, ADisposedSessionIsReleasedButNotSpokenTo)
{
    const auto runner = errand();
    voice(runner);
    change(*runner, [](OruTask &t) { t.steps += model(QStringLiteral("Still spoken while open.")); });
    // Disposal comes before the tick, yet the narration still reaches the sentence hook. What
    // falls away is the end: no closing line and no report that the answer ended, just the release
    // of the hold.
    session->setDisposed();
    tick();
    EXPECT_EQ(spoken, QStringList{"Still spoken while open."});
    change(*runner, [](OruTask &t) {
        t.status = TaskStatus::done;
        t.result = QStringLiteral("Not spoken.");
    });
    tick();
    EXPECT_FALSE(session->holdsVoiceTurn());
    EXPECT_EQ(spoken.size(), 1);
    EXPECT_EQ(ended, 0);
}

TEST_F(ErrandVoiceTest, AReleasedSessionIsLeftAloneWhileTheWatcherRunsOut)
{
    const auto runner = errand();
    voice(runner);
    // The session is destroyed while the watcher still sleeps, so the watcher must not touch it
    // when it wakes.
    session.reset();
    change(*runner, [](OruTask &t) { t.steps += model(QStringLiteral("Nobody hears this.")); });
    tick();
    // The watcher goes on following the errand without a session; this status and the tick after
    // it let it finish before the tear-down counts sleepers.
    change(*runner, [](OruTask &t) { t.status = TaskStatus::done; });
    tick();
    EXPECT_TRUE(spoken.isEmpty());
    EXPECT_EQ(ended, 0);
}

TEST_F(ErrandVoiceTest, SpeaksInTheLanguageOfTheMomentAndSkipsFileText)
{
    const auto runner = errand();
    voice(runner);
    // The language changes after the turn was voiced and before the tick, which shows that it is
    // read at the time of speaking.
    session->setDetectedLanguage(QStringLiteral("de"));
    change(*runner, [](OruTask &t) {
        // The text is cut at its line ends into five pieces, of which the two fences and the line
        // between them are dropped.
        t.steps += model(QStringLiteral("Here it is.\n<<<ORUFILE notes.txt>>>\nsecret line\n<<<ORUENDFILE>>>\nThat was all."));
    });
    tick();
    EXPECT_EQ(spoken, (QStringList{"de|Here it is.", "de|That was all."}));
    change(*runner, [](OruTask &t) { t.status = TaskStatus::done; });
    tick();
}

TEST_F(ErrandVoiceTest, WithoutASentenceHookOrAVoiceNothingIsSpoken)
{
    const auto runner = errand();
    // The hook is removed before the turn starts. The turn must still be taken and given back as
    // usual, with the answer reported as ended once.
    session->onSentence = nullptr;
    voice(runner);
    change(*runner, [](OruTask &t) { t.steps += model(QStringLiteral("Unheard.")); });
    tick();
    // With no voice installed there is nothing to cut sentences with, so the text yields no
    // pieces.
    VoiceServices::install(nullptr);
    EXPECT_TRUE(ErrandVoice::spokenPieces(QStringLiteral("Nothing. At all.")).isEmpty());
    change(*runner, [](OruTask &t) { t.status = TaskStatus::done; });
    tick();
    EXPECT_FALSE(session->holdsVoiceTurn());
    EXPECT_EQ(ended, 1);
}

TEST_F(ErrandVoiceTest, TwoVoicedTurnsOnOneErrandEachSpeakWhatTheySee)
{
    const auto runner = errand();
    voice(runner);
    change(*runner, [](OruTask &t) { t.steps += model(QStringLiteral("One.")); });
    // The second watcher starts when "One." is already in the record and treats it as heard. The
    // first has not ticked yet, so it speaks both steps and the second speaks just "Two.", three
    // pieces in all.
    voice(runner);
    change(*runner, [](OruTask &t) { t.steps += model(QStringLiteral("Two.")); });
    tick();
    EXPECT_EQ(spoken, (QStringList{"One.", "Two.", "Two."}));
    change(*runner, [](OruTask &t) { t.status = TaskStatus::stopped; });
    tick();
    EXPECT_FALSE(session->holdsVoiceTurn());
    // Each watcher reports its own end, so one errand ends two answers.
    EXPECT_EQ(ended, 2);
}

} // namespace

}  // namespace ErrandVoiceTests
