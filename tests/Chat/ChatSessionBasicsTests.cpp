// The session record itself: its message cache and save, the streaming
// tests, announcing and the speech language, redating a question, and the
// spoken handling of an answer's memory card.
#include "ChatSessionFixture.h"

#include "oru/Chat/ChatMemoryTurns.h"
#include "oru/Chat/ChatVoice.h"

#include <QSignalSpy>

namespace ChatSessionBasicsTests {

namespace {

using namespace ChatSessionTest;

class ChatSessionBasicsTest : public Fixture
{
protected:
    // The base teardown goes first: it stops the sessions and waits for their turns, which may
    // still call the installed services. Removing the fakes afterwards keeps them from reaching
    // the next test, since they are installed process-wide.
    void TearDown() override
    {
        Fixture::TearDown();
        VoiceServices::install(nullptr);
        MemoryTurnServices::install(nullptr);
    }

    // Writes a message straight to the store, past any session. A session that has already read
    // its messages doesn't see the new one until its next saveChanges. Without an owner the
    // message joins the fixture's conversation.
    std::shared_ptr<Message> storeMessage(const QString &role, MessageStatus status, const QString &researchStatus = {},
                                          const std::shared_ptr<Conversation> &owner = {})
    {
        auto message = Message::create(role, QStringLiteral("text"), status);
        // The count is taken before the insert, so the first message gets srv-0. It covers the
        // fixture's conversation alone: a message given to another owner takes a number but
        // doesn't raise the next one.
        message->setServerId(QStringLiteral("srv-%1").arg(stored().size()));
        message->setResearchStatus(researchStatus);
        context().insert(message);
        message->setConversation(owner ? owner : conversation);
        context().save();
        return message;
    }
};

TEST_F(ChatSessionBasicsTest, NewSessionOfAnEmptyConversation)
{
    ChatSession &session = makeSession();
    EXPECT_TRUE(session.messages().isEmpty());
    EXPECT_FALSE(session.isStreaming());
    EXPECT_FALSE(session.isOnlyReconnecting());
    EXPECT_EQ(session.revision(), 0);
    EXPECT_EQ(session.detectedLanguage(), QStringLiteral("en"));
    // A session can be found by its conversation's id from construction on, without having sent
    // anything.
    EXPECT_EQ(ChatSession::liveSessions(conversation->id()), QList<ChatSession *>{&session});
    session.announce(QStringLiteral("nobody listens")); // no callback set: nothing happens
}

TEST_F(ChatSessionBasicsTest, AnnounceGoesToTheOutcomeCallbackFirst)
{
    ChatSession &session = makeSession();
    QStringList outcomes;
    QList<std::pair<QString, QString>> sentences;
    // With just this callback set, "one" arrives here together with the speech language. Once
    // onOutcome is set it takes the line instead, so "two" reaches a single callback and isn't
    // spoken twice.
    session.onSentence = [&](const QString &s, const QString &lang) { sentences.append({s, lang}); };
    session.announce(QStringLiteral("one"));
    session.onOutcome = [&](const QString &line) { outcomes.append(line); };
    session.announce(QStringLiteral("two"));
    EXPECT_EQ(sentences, (QList<std::pair<QString, QString>>{{QStringLiteral("one"), QStringLiteral("en")}}));
    EXPECT_EQ(outcomes, QStringList{QStringLiteral("two")});
}

TEST_F(ChatSessionBasicsTest, SpeechLanguageOfAnInterpretedTurnIsTheOtherOne)
{
    ChatSession &session = makeSession();
    session.setDetectedLanguage(QStringLiteral("de"));
    EXPECT_EQ(session.speechLanguage(), QStringLiteral("de"));
    // From here on the spoken language is the one opposite to what was heard.
    session.setInterpreter(InterpreterLanguages{{QStringLiteral("English"), QStringLiteral("en")},
                                                {QStringLiteral("Spanish"), QStringLiteral("es")}});
    // "en-US" counts as English despite its region and gives Spanish. "es" gives English. "fr"
    // belongs to neither side and falls back to the first language of the pair, English.
    const std::pair<const char *, const char *> cases[] = {{"en-US", "es"}, {"fr", "en"}, {"es", "en"}};
    for (const auto &[detected, spoken] : cases) {
        session.setDetectedLanguage(QString::fromLatin1(detected));
        EXPECT_EQ(session.speechLanguage(), QString::fromLatin1(spoken)) << detected;
    }
}

TEST_F(ChatSessionBasicsTest, OnlyReconnectingWhenEveryStreamingAnswerReconnectsOffline)
{
    // Set before the session exists, so that it starts out offline with two answers already
    // waiting to reconnect.
    ContinuityHub::shared().setOnline(false);
    storeMessage(QStringLiteral("assistant"), MessageStatus::Streaming, QStringLiteral("Reconnecting…"));
    auto second = storeMessage(QStringLiteral("assistant"), MessageStatus::Streaming, QStringLiteral("Reconnecting…"));
    ChatSession &session = makeSession();
    QSignalSpy changes(&session, &ChatSession::streamingStateChanged);
    EXPECT_TRUE(session.isStreaming());
    EXPECT_TRUE(session.isOnlyReconnecting());

    // No message changes here, yet isOnlyReconnecting gives a different result, so the session has
    // to pass the hub's change on through its own signal.
    ContinuityHub::shared().setOnline(true);
    EXPECT_GE(changes.count(), 1) << "views learn that the online state changed";
    EXPECT_FALSE(session.isOnlyReconnecting());
    ContinuityHub::shared().setOnline(false);
    EXPECT_TRUE(session.isOnlyReconnecting());

    // One streaming answer with another status is enough to end the state, even though the first
    // still says it is reconnecting.
    second->setResearchStatus(QStringLiteral("Reading"));
    EXPECT_FALSE(session.isOnlyReconnecting());
    session.setAwaitingStart(true);
    EXPECT_FALSE(session.isOnlyReconnecting());
    session.setAwaitingStart(false);
    ContinuityHub::shared().setOnline(true);
}

TEST_F(ChatSessionBasicsTest, SaveChangesRefetchesAndBumpsTheRevisionEvenWhenTheSaveFails)
{
    ChatSession &session = makeSession();
    QSignalSpy revisions(&session, &ChatSession::revisionChanged);
    // This read fills the cache with an empty list. Without it the next check would fetch for the
    // first time and find the stored message.
    EXPECT_TRUE(session.messages().isEmpty());
    storeMessage(QStringLiteral("user"), MessageStatus::Done);
    EXPECT_TRUE(session.messages().isEmpty()) << "cached until the next save";
    session.saveChanges();
    EXPECT_EQ(session.revision(), 1);
    EXPECT_EQ(session.messages().size(), 1);

    // Inserted but not saved, so the saveChanges below is the call that has to commit it.
    auto unsaved = Message::create(QStringLiteral("user"), QStringLiteral("later"), MessageStatus::Done);
    context().insert(unsaved);
    unsaved->setConversation(conversation);
    // Makes the commit throw. saveChanges has to keep the exception to itself and still refetch
    // and raise the revision, so views go on showing what the context holds.
    context().setBeforeCommitHook([] { throw std::runtime_error("disk full"); });
    session.saveChanges();
    // Removed at once, or later commits on this context would fail too.
    context().setBeforeCommitHook({});
    EXPECT_EQ(session.revision(), 2);
    EXPECT_EQ(revisions.count(), 2);
    EXPECT_EQ(session.messages().size(), 2) << "the context still holds the unsaved message";
}

TEST_F(ChatSessionBasicsTest, RedateQuestionOnlyMovesQuestionsOfThisConversation)
{
    auto other = Conversation::create(QStringLiteral("Other"), QUuid::createUuid());
    context().insert(other);
    const auto question = storeMessage(QStringLiteral("user"), MessageStatus::Done);
    const auto answer = storeMessage(QStringLiteral("assistant"), MessageStatus::Done);
    const auto elsewhere = storeMessage(QStringLiteral("user"), MessageStatus::Done, {}, other);
    ChatSession &session = makeSession();
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1'900'000'000, Qt::UTC);
    // The answer fails on its role and the other message on its conversation; both must keep their
    // date.
    for (const auto &m : {answer, elsewhere}) {
        const QDateTime before = m->createdAt();
        session.redateQuestion(m, when);
        EXPECT_EQ(m->createdAt(), before);
    }
    session.redateQuestion(question, when);
    EXPECT_EQ(question->createdAt(), when);
    // A revision of 1 after three calls shows that the two refused ones didn't save or announce
    // anything.
    EXPECT_EQ(session.revision(), 1);
}

// A voice with one pending confirmation ("Delete Groceries?") that reads "yes" as delete.
class FakeVoice : public VoiceServices
{
public:
    // Any text other than "yes" is no decision, whatever the list of pending writes holds.
    std::optional<SpokenAnswer> interpretReply(const QString &heard, const QList<MemoryWrite> &) const override
    {
        if (heard != QStringLiteral("yes"))
            return std::nullopt;
        return SpokenAnswer{SpokenReply::deleteNote, MemoryWrite{.title = QStringLiteral("Groceries"),
                                                                 .action = MemoryWrite::Action::deletePending}};
    }
    std::optional<QString> spokenMemoryHeadline(const MemoryWrite &) const override
    {
        return QStringLiteral("Delete Groceries?");
    }
    // The card counts as heard for one answer only. A test has to set pendingAnswer first; until
    // then it is a null id, which matches no created message.
    bool wasHeard(const QUuid &answer, const QString &headline) const override
    {
        return answer == pendingAnswer && headline == QStringLiteral("Delete Groceries?");
    }
    // Depends on the memory setting, so a test can tell from the announced line whether the
    // session passed memory as on.
    QStringList turnLines(const std::optional<MemoryTurnRecord> &, bool memoryOn) const override
    {
        return memoryOn ? QStringList{QStringLiteral("Groceries will be deleted.")} : QStringList{};
    }
    QStringList blockLines(const std::optional<MemoryTurnRecord> &) const override
    {
        return {QStringLiteral("Delete Groceries? Say yes, or tap Delete.")};
    }
    void chunked(const QUuid &answer, const QStringList &lines) override { chunkedLines[answer] = lines; }
    QUuid pendingAnswer;
    mutable QHash<QUuid, QStringList> chunkedLines;
};

class FakeMemoryTurns : public MemoryTurnServices
{
public:
    // Records the headline instead of changing any memory. The returned text is what the session
    // should announce as the outcome.
    QCoro::Task<QString> applySpokenDecision(std::shared_ptr<Message>, QString headline, SpokenReply, QString) override
    {
        applied.append(headline);
        co_return QStringLiteral("Deleted.");
    }
    QStringList applied;
};

TEST_F(ChatSessionBasicsTest, HeardReplyToAPendingCardIsAppliedNotSent)
{
    auto voice = std::make_shared<FakeVoice>();
    auto memory = std::make_shared<FakeMemoryTurns>();
    VoiceServices::install(voice);
    MemoryTurnServices::install(memory);
    storeMessage(QStringLiteral("user"), MessageStatus::Done);
    const auto answer = storeMessage(QStringLiteral("assistant"), MessageStatus::Done);
    // Ties the pending card to this stored answer, so that a "yes" can be taken as a reply to it.
    voice->pendingAnswer = answer->id();
    startReply();
    // Used by the two cases that send a real question: the stream completes at once, so their
    // turns can end.
    fake.on("GET", kStreamPath, stream(FakeService::StreamScript().event("complete", json{{"costMicro", 1}}).end()));

    struct Case
    {
        const char *name;
        bool memoryOn;
        bool interpreter;
        bool applied;
    };
    // A reply is applied only with memory on and no interpreter; each of the other rows breaks one
    // of these. The cases share one store, one fake memory and one request log, which is why the
    // loop clears, counts and removes things between them.
    for (const Case c : {Case{"memory on", true, false, true}, Case{"memory off", false, false, false},
                         Case{"interpreter mode", true, true, false}}) {
        SCOPED_TRACE(c.name);
        memory->applied.clear();
        defaults.set(QString::fromLatin1(ChatSession::kMemoryOnKey), c.memoryOn);
        ChatSession &session = makeSession();
        if (c.interpreter)
            session.setInterpreter(InterpreterLanguages{{QStringLiteral("English"), QStringLiteral("en")},
                                                        {QStringLiteral("Spanish"), QStringLiteral("es")}});
        QStringList said;
        int ended = 0;
        session.onOutcome = [&](const QString &line) { said.append(line); };
        session.onAnswerEnded = [&] { ++ended; };
        // The log keeps the requests of earlier cases, so each case checks the difference: 0 more
        // when the reply is applied, 1 more when it is sent.
        const int postsBefore = int(fake.requests("POST", "/v1/chat").size());
        session.sendSpokenTurn(QStringLiteral("yes"));
        // An applied reply starts no chat request, so its coroutine gets a chance to run here; the
        // wait below is for turns that were sent.
        drainEvents();
        ASSERT_TRUE(waitForTurnsToEnd());
        if (c.applied) {
            EXPECT_EQ(memory->applied, QStringList{QStringLiteral("Delete Groceries?")});
            EXPECT_EQ(said, QStringList{QStringLiteral("Deleted.")});
            // Applying the reply also ends the turn, exactly once, so a voice loop waiting for the
            // end of an answer can go on.
            EXPECT_EQ(ended, 1);
            EXPECT_EQ(int(fake.requests("POST", "/v1/chat").size()), postsBefore);
        } else {
            EXPECT_TRUE(memory->applied.isEmpty());
            EXPECT_EQ(int(fake.requests("POST", "/v1/chat").size()), postsBefore + 1) << "sent as a spoken question";
            EXPECT_EQ(fake.requests("POST", "/v1/chat").last().json()["voice"], true);
        }
        // The last answer is now the newest one; keep the card's answer the latest.
        for (const auto &m : stored())
            if (m->id() != answer->id() && m->createdAt() > answer->createdAt())
                context().remove(m.get());
        // Commits the removals before the next case makes its own session over the same
        // conversation.
        context().save();
    }
}

TEST_F(ChatSessionBasicsTest, SpokenMemoryOutcomeKeepsPromptsAndAnnouncesTheTurn)
{
    auto voice = std::make_shared<FakeVoice>();
    VoiceServices::install(voice);
    const auto answer = storeMessage(QStringLiteral("assistant"), MessageStatus::Done);
    ChatSession &session = makeSession();
    QStringList said;
    session.onOutcome = [&](const QString &line) { said.append(line); };
    // Runs the coroutine to its end, so both results can be read straight after. The card's prompt
    // is handed to the voice under the answer's id, while the line about the turn is announced.
    // This test writes no memory setting, and FakeVoice gives that line only with memory on, so it
    // relies on memory being on without one.
    ClientTest::run(session.speakMemoryOutcome(answer, *ChatMemoryStore::shared()));
    EXPECT_EQ(voice->chunkedLines.value(answer->id()), QStringList{QStringLiteral("Delete Groceries? Say yes, or tap Delete.")});
    EXPECT_EQ(said, QStringList{QStringLiteral("Groceries will be deleted.")});
}

} // namespace

}  // namespace ChatSessionBasicsTests
