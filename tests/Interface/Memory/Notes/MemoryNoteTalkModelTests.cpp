// Asking about a note: the consent notice, the first question making the
// note's conversation, the thread following the answer, a send while an
// answer streams, dictation into the draft and opening the conversation.
#include "oru/Interface/Kit/KitComposer.h"
#include "oru/Interface/Memory/Notes/MemoryNoteTalkModel.h"
#include "oru/Interface/Memory/Notes/NoteConversations.h"
#include "oru/Client/AIDataConsent.h"
#include "tests/Chat/ChatSessionFixture.h"

namespace MemoryNoteTalkModelTests {

namespace {

using ChatSessionTest::spinUntil;

// A dictation that hands out what the test says.
class ScriptedDictation final : public KitDictationEngine
{
public:
    State state() const override { return m_state; }
    // Keeps both handlers and goes straight to recording without delivering any words. Text
    // reaches the model when the test calls partial or finish, so start must have come first.
    void start(TextHandler running, TextHandler final) override
    {
        m_running = std::move(running);
        m_final = std::move(final);
        m_state = State::recording;
        emit stateChanged();
    }
    // Moves to transcribing and stays there until finish is called, which lets a test look at the
    // state between the stop and the last words.
    void stop() override
    {
        m_state = State::transcribing;
        emit stateChanged();
    }
    // Goes back to idle without calling either handler, so a cancelled dictation hands over no
    // text. The count lets a test tell a cancel from a stop.
    void cancel() override
    {
        m_state = State::idle;
        ++cancels;
        emit stateChanged();
    }
    void partial(const QString &text) { m_running(text); }
    // The final text is handed over before the state turns idle, so the model receives it while
    // the engine still counts as busy.
    void finish(const QString &text)
    {
        m_final(text);
        m_state = State::idle;
        emit stateChanged();
    }
    int cancels = 0;

private:
    State m_state = State::idle;
    TextHandler m_running;
    TextHandler m_final;
};

class NoteTalk : public ChatSessionTest::Fixture
{
protected:
    // Unwinds in a fixed order: stop the answer, wait for the answer tasks to drain, drop the
    // model, deliver the deletions it left queued, and then let the base fixture take down what
    // they all used.
    void TearDown() override
    {
        if (talk && talk->session())
            talk->session()->stopAnswering();
        // Allows up to five seconds for the tasks; the result is not checked, so teardown goes on
        // either way.
        spinUntil([] { return ChatSession::answerTasks().isEmpty(); }, 5000);
        talk.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ChatSessionTest::Fixture::TearDown();
    }
    // Builds the model under test with its scripted dictation and its two callbacks in place
    // before loadSession runs. The reference stays good until TearDown or the next make.
    MemoryNoteTalkModel &make(const QString &title = QStringLiteral("Trip plan"))
    {
        talk = std::make_unique<MemoryNoteTalkModel>(title, &context(), UserDefaults::standard());
        auto engine = std::make_unique<ScriptedDictation>();
        // The plain pointer is taken before the move, which leaves `engine` empty. The model owns
        // the dictation from then on, so this pointer must not be used after `talk` is reset.
        dictation = engine.get();
        talk->setDictationEngine(std::move(engine));
        talk->onConversation = [this](const QUuid &id) { reported.append(id); };
        talk->onOpenConversation = [this](const QUuid &id) { opened = id; };
        talk->loadSession();
        return *talk;
    }
    std::unique_ptr<MemoryNoteTalkModel> talk;
    ScriptedDictation *dictation = nullptr;
    QList<QUuid> reported;
    std::optional<QUuid> opened;
};

} // namespace

TEST_F(NoteTalk, WithoutConsentTheNoticeShowsAndNoConversationIsMade)
{
    AIDataConsentStore::set(AIDataConsent::declined);
    auto &model = make();
    model.setDraft(QStringLiteral("What is in it?"));
    model.send();
    EXPECT_EQ(model.notice(), MemoryNoteTalkModel::kConsentNotice);
    EXPECT_EQ(model.draft(), QStringLiteral("What is in it?"));
    EXPECT_EQ(NoteConversations::find(QStringLiteral("Trip plan"), context()), nullptr);
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_FALSE(model.showsThread());

    model.openConversation();
    EXPECT_FALSE(opened.has_value()) << "no conversation yet: nothing to open";
}

TEST_F(NoteTalk, ABlankDraftSendsNothingButEndsADictation)
{
    auto &model = make();
    // Spaces and a line break count as blank. No partial is sent after the dictation starts, so
    // the draft is still blank when send is called.
    model.setDraft(QStringLiteral("  \n "));
    model.toggleDictation();
    ASSERT_TRUE(model.dictating());
    model.send();
    EXPECT_FALSE(model.dictating());
    EXPECT_EQ(dictation->cancels, 1);
    EXPECT_EQ(NoteConversations::find(QStringLiteral("Trip plan"), context()), nullptr);
    EXPECT_EQ(model.notice(), QString());
}

TEST_F(NoteTalk, TheFirstQuestionMakesTheNotesConversationAndTheThreadFollowsTheAnswer)
{
    // The reply and its stream are scripted before the model sends, because the request goes out
    // as a result of send.
    startReply();
    fake.on("GET", ChatSessionTest::kStreamPath,
            stream(FakeService::StreamScript()
                       .event("delta", nlohmann::json{{"i", 0}, {"text", "It holds the flights. And the hotel."}})
                       .event("complete", nlohmann::json{{"costMicro", 1}})
                       .end()));
    auto &model = make();
    // Attached before the question is sent, so an early announcement is counted too.
    QSignalSpy announced(model.answer(), &MemoryNoteAnswerModel::announce);
    model.setDraft(QStringLiteral("What is in it?"));
    model.send();
    EXPECT_EQ(model.draft(), QString());
    const auto conversation = NoteConversations::find(QStringLiteral("Trip plan"), context());
    ASSERT_NE(conversation, nullptr);
    EXPECT_EQ(conversation->memoryTitle(), QStringLiteral("Trip plan"));
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported.first(), conversation->id());
    EXPECT_TRUE(model.showsThread());
    EXPECT_EQ(model.question(), QStringLiteral("What is in it?"));

    ASSERT_TRUE(spinUntil([&] { return model.answer()->status() == QStringLiteral("done") && !model.working(); }));
    EXPECT_EQ(model.answer()->prose(), QStringLiteral("It holds the flights. And the hotel."));
    ASSERT_TRUE(spinUntil([&] { return announced.count() == 1; }));
    // Both sentences arrive in one delta, yet the announcement checked here carries the first
    // sentence alone, while prose holds the two.
    EXPECT_EQ(announced.first().first().toString(), QStringLiteral("It holds the flights."));

    model.openConversation();
    EXPECT_EQ(opened, conversation->id());

    // Another talk on the same note finds the conversation and its thread.
    MemoryNoteTalkModel again(QStringLiteral("TRIP PLAN"), &context(), UserDefaults::standard());
    // The title differs in case from "Trip plan", so this also checks that the lookup ignores
    // case.
    again.loadSession();
    EXPECT_TRUE(again.showsThread());
    EXPECT_EQ(again.question(), QStringLiteral("What is in it?"));
}

TEST_F(NoteTalk, ASendWhileAnAnswerStreamsIsIgnoredAndStopEndsTheAnswer)
{
    startReply();
    // One delta and then silence: with no complete event the answer stays in flight until the test
    // stops it.
    fake.on("GET", ChatSessionTest::kStreamPath,
            stream(FakeService::StreamScript().event("delta", nlohmann::json{{"i", 0}, {"text", "Thinking"}}).hang()));
    auto &model = make();
    model.setDraft(QStringLiteral("First?"));
    model.send();
    ASSERT_TRUE(spinUntil([&] { return model.working(); }));
    EXPECT_EQ(model.sendLabel(), QStringLiteral("Stop the answer"));
    EXPECT_EQ(model.sendSymbol(), QStringLiteral("stop.fill"));
    model.setDraft(QStringLiteral("Second?"));
    model.send();
    EXPECT_EQ(model.draft(), QStringLiteral("Second?")) << "the draft stays while an answer is in flight";
    // The draft holds "Second?" at this point, so this shows that stopping wins over sending while
    // an answer is in flight.
    model.sendOrStop();
    ASSERT_TRUE(spinUntil([&] { return !model.working(); }));
    EXPECT_EQ(model.sendLabel(), QStringLiteral("Send"));
}

TEST_F(NoteTalk, DictationKeepsTheDraftAndASpaceBeforeTheWords)
{
    // An empty draft gets no leading space, while "Hi" and "words" are joined by one.
    EXPECT_EQ(MemoryNoteTalkModel::appendDictation(QStringLiteral("words"), QString()), QStringLiteral("words"));
    EXPECT_EQ(MemoryNoteTalkModel::appendDictation(QStringLiteral("words"), QStringLiteral("Hi")), QStringLiteral("Hi words"));

    auto &model = make();
    model.setDraft(QStringLiteral("Also"));
    model.toggleDictation();
    EXPECT_EQ(model.dictationLabel(), QStringLiteral("Stop dictation"));
    EXPECT_EQ(model.dictationSymbol(), QStringLiteral("stop.circle.fill"));
    dictation->partial(QStringLiteral("the"));
    dictation->partial(QStringLiteral("the hotel"));
    // The words are added to the draft as it stood when dictation began: "Also" gives "Also the",
    // then "Also the hotel", and not "Also the the hotel".
    EXPECT_EQ(model.draft(), QStringLiteral("Also the hotel")) << "each partial replaces the last";
    model.toggleDictation();  // stop: transcribing
    EXPECT_TRUE(model.dictating()) << "still shown as dictating while transcribing";
    model.toggleDictation();  // a press while transcribing does nothing
    // The final text replaces the last partial in the same way, so "the hotel" becomes "the hotel
    // booking" after the untouched "Also".
    dictation->finish(QStringLiteral("the hotel booking"));
    EXPECT_EQ(model.draft(), QStringLiteral("Also the hotel booking"));
    EXPECT_EQ(model.dictationLabel(), QStringLiteral("Dictate"));
}

} // namespace MemoryNoteTalkModelTests
