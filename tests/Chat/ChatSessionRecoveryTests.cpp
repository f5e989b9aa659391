// Stopping turns, the dropped-stream check that picks up what was left in
// flight, the 48-hour limit, and re-asking an answer.
#include "ChatSessionFixture.h"

#include "oru/Chat/ChatIndexing.h"
#include "oru/Client/AIDataConsent.h"

namespace ChatSessionRecoveryTests {

namespace {

using namespace ChatSessionTest;
using namespace std::chrono_literals;

// Records the finished answers the chat index is told about.
class RecordingIndex : public ChatIndex
{
public:
    // Ids are kept instead of messages, so a test can ask about an answer whose row has since been
    // removed. The list would show an answer reported twice, while the forgotten ids merge into a
    // set and repeats collapse.
    void indexFinishedMessage(const Message &answer) override { indexed.append(answer.id()); }
    void forgetMessages(const QSet<QUuid> &ids) override { forgotten += ids; }
    QList<QUuid> indexed;
    QSet<QUuid> forgotten;
};

// Tests here write rows straight into the store and then build a session over them, because
// opening a session is what runs the check of leftover answers. Rows must therefore be stored and
// saved before makeSession is called.
class ChatSessionRecoveryTest : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        index = std::make_shared<RecordingIndex>();
        // The index is installed through a static call, not handed to the session, so it has to be
        // in place before a test makes one.
        ChatIndex::install(index);
    }
    void TearDown() override
    {
        // The base fixture goes first, while the recorder is still installed, so whatever it winds
        // down can still report to an index.
        Fixture::TearDown();
        ChatIndex::install(nullptr);
    }

    // A stored message of the conversation.
    std::shared_ptr<Message> storeMessage(const QString &role, const QString &content, MessageStatus status,
                                          const QDateTime &createdAt, std::optional<QString> serverId = {},
                                          std::optional<QString> clientTurnId = {}, qint64 cursor = 0)
    {
        auto message = Message::create(role, content, status);
        message->setCreatedAt(createdAt);
        message->setServerId(serverId);
        message->setClientTurnId(clientTurnId);
        message->setCursor(cursor);
        // The message joins the context before it is tied to the conversation, and the save comes
        // last, so a session made afterwards finds the row complete with its ids and cursor.
        context().insert(message);
        message->setConversation(conversation);
        context().save();
        return message;
    }

    // A finished turn: "Question" and its answer "Answer" with server id m1.
    std::pair<std::shared_ptr<Message>, std::shared_ptr<Message>> finishedTurn()
    {
        // Both times come from one reading of the clock, which puts the question exactly one
        // second before its answer. The shared turn id T1 pairs them.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        auto q = storeMessage(QStringLiteral("user"), QStringLiteral("Question"), MessageStatus::Done, now.addSecs(-60),
                              {}, QStringLiteral("T1"));
        auto a = storeMessage(QStringLiteral("assistant"), QStringLiteral("Answer"), MessageStatus::Done,
                              now.addSecs(-59), QStringLiteral("m1"), QStringLiteral("T1"), 3);
        // Set after storeMessage has already saved, hence the second save. The regenerate test
        // relies on this flag being passed on to the new answer.
        a->setDeepResearch(true);
        context().save();
        return {q, a};
    }

    std::shared_ptr<RecordingIndex> index;
};

// The stream is left hanging in both cases, so nothing but the stop can end the turn. What differs
// is whether the answer had text to keep.
TEST_F(ChatSessionRecoveryTest, StopSettlesTheStreamingAnswer)
{
    struct Case
    {
        const char *name;
        bool textArrived;
    };
    for (const Case c : {Case{"after part of the answer", true}, Case{"before any text", false}}) {
        SCOPED_TRACE(c.name);
        // Routes from the previous case are dropped, so the start reply and the stream have to be
        // registered again. Stored rows are not cleared, which is why the checks below count from
        // the end of the store.
        fake.clearRoutes();
        startReply();
        FakeService::StreamScript script;
        script.event("status", json{{"text", "Reading"}}).event("preview", json{{"text", "An excerpt"}, {"url", "https://p.example"}});
        if (c.textArrived)
            script.event("delta", json{{"i", 0}, {"text", "Partial"}});
        // No complete event and no end follow, so the answer stays in flight until it is stopped.
        script.hang();
        fake.on("GET", kStreamPath, stream(script));

        ChatSession &session = makeSession();
        session.send(QStringLiteral("Question"));
        const auto streaming = stored().last();
        ASSERT_TRUE(streaming->isAssistant());
        // Stopping earlier could hit a turn whose stream had not been read yet. The preview shows
        // that the stream has arrived even in the case without text, where the content stays
        // empty.
        ASSERT_TRUE(spinUntil([&] {
            return streaming->previewData().has_value() && (!c.textArrived || !streaming->content().isEmpty());
        }));
        EXPECT_EQ(activity.activeCount(), 1);

        session.stopAnswering();
        // These two are checked before events run again, so the stop must clear the waiting flag
        // and the task list before it returns. The released activity is checked after the turn has
        // wound down.
        EXPECT_FALSE(session.awaitingStart());
        EXPECT_TRUE(session.streamTasks().isEmpty());
        ASSERT_TRUE(waitForTurnsToEnd());
        EXPECT_FALSE(session.isStreaming());
        EXPECT_EQ(activity.activeCount(), 0);
        // Text that arrived makes a stopped answer count as finished: it becomes done, loses its
        // progress line, preview and first take, and is reported to the index. Without text there
        // is nothing to keep and the row goes.
        if (c.textArrived) {
            EXPECT_EQ(streaming->statusRaw(), QStringLiteral("done"));
            EXPECT_EQ(streaming->content(), QStringLiteral("Partial"));
            EXPECT_TRUE(streaming->researchStatus().isEmpty());
            EXPECT_FALSE(streaming->previewData().has_value());
            EXPECT_FALSE(streaming->firstTake().has_value());
            EXPECT_FALSE(streaming->stopNote().has_value()) << "no stop note is added";
            EXPECT_TRUE(index->indexed.contains(streaming->id()));
        } else {
            // The test still holds a pointer to the removed row, so either sign of removal is
            // accepted: marked as deleted, or no longer in a context.
            EXPECT_TRUE(streaming->isDeleted() || streaming->hasNoContext());
        }
        const auto left = stored();
        ASSERT_FALSE(left.isEmpty());
        // With text the answer is last and the question is one before it; without, the question
        // itself is last. The first case leaves 2 rows and looks at index 0, the second leaves 3
        // and looks at index 2.
        EXPECT_EQ(left.at(c.textArrived ? left.size() - 2 : left.size() - 1)->statusRaw(), QStringLiteral("done"))
            << "the question stays";
        EXPECT_TRUE(fake.requests("POST", FakeService::PathMatch::regex("/v1/messages/([^/]+)/ack")).isEmpty());
    }
}

TEST_F(ChatSessionRecoveryTest, StopWithNothingRunningChangesNothing)
{
    finishedTurn();
    ChatSession &session = makeSession();
    // Read after the session has opened, so changes made by opening do not count. An idle stop
    // must not raise the revision.
    const int revision = session.revision();
    session.stopAnswering();
    EXPECT_FALSE(session.awaitingStart());
    EXPECT_EQ(session.revision(), revision);
    EXPECT_EQ(stored().size(), 2);
}

TEST_F(ChatSessionRecoveryTest, DroppedStreamCheckPicksUpWhatWasLeft)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // These sentences set a dropped stream apart from other failures: the last case has the error
    // status and a server id too, but another text, and is left alone. The tail starts with two
    // line breaks, which have to go along with it.
    const QString droppedWhole = QStringLiteral("The connection dropped before the answer arrived.");
    const QString droppedTail = QStringLiteral("\n\n[The connection dropped here — regenerate for the rest.]");
    struct Case
    {
        const char *name;
        QString content;
        qint64 ageSeconds;
        qint64 cursor;
        bool resumed;
        QString contentAfter;
    };
    // At 47 hours, 169200 s, the answer is resumed; at 48 hours, 172800 s, it is refused, so an
    // age that has reached the limit is already too old. A resumed answer loses the dropped
    // sentence: the whole one leaves empty content, the tail leaves "Half an answer".
    const Case cases[] = {
        {"whole answer dropped, 47 hours old", droppedWhole, 47 * 3600, 0, true, QString()},
        {"whole answer dropped, 48 hours old", droppedWhole, 48 * 3600, 0, false, droppedWhole},
        {"tail dropped", QStringLiteral("Half an answer") + droppedTail, 3600, 3, true, QStringLiteral("Half an answer")},
        {"other error text", QStringLiteral("Couldn’t reach O.ru. Try again."), 3600, 0, false,
         QStringLiteral("Couldn’t reach O.ru. Try again.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier requests are dropped so that the one at index 0 below belongs to this case.
        fake.clearRequests();
        fake.on("GET", kStreamPath, stream(FakeService::StreamScript().hang()));
        const auto answer = storeMessage(QStringLiteral("assistant"), c.content, MessageStatus::Error,
                                         now.addSecs(-c.ageSeconds), QStringLiteral("srv"), QStringLiteral("T"), c.cursor);
        // Opening the session is enough to run the check; the explicit recheck further down is
        // there to prove that a repeat does no harm.
        ChatSession &session = makeSession();
        EXPECT_EQ(answer->content(), c.contentAfter);
        EXPECT_EQ(answer->statusRaw(), c.resumed ? QStringLiteral("streaming") : QStringLiteral("error"));
        // The task table is reached through the class, not the session, and is keyed by the
        // answer's id, so it shows whether a task was started for this very answer.
        EXPECT_EQ(ChatSession::answerTasks().contains(answer->id()), c.resumed);
        if (c.resumed) {
            ASSERT_TRUE(fake.waitForRequests("GET", kStreamPath, 1));
            const auto request = fake.requests("GET", kStreamPath).at(0);
            EXPECT_EQ(request.path, QStringLiteral("/v1/messages/srv/stream"));
            // The stream resumes from the stored cursor, 0 for the whole drop and 3 for the tail,
            // and carries the re-attach flag even at 0.
            EXPECT_EQ(request.query.queryItemValue(QStringLiteral("cursor")), QString::number(c.cursor));
            EXPECT_EQ(request.query.queryItemValue(QStringLiteral("reattached")), QStringLiteral("1"));
            // A second check starts no second task.
            session.recheckDroppedStreams();
            // Gives a second task, had one been started, the chance to show up before the count.
            drainEvents();
            EXPECT_EQ(session.streamTasks().size(), 1);
            session.stopAnswering();
            ASSERT_TRUE(waitForTurnsToEnd());
        }
        // The cases share one server id and turn id, so a row left behind would be judged again by
        // the next session. The guard is needed because a stop removes an answer without text, as
        // after the first case.
        if (!answer->isDeleted() && !answer->hasNoContext())
            context().remove(answer.get());
        context().save();
    }
}

TEST_F(ChatSessionRecoveryTest, OpeningASessionLeavesTheTextsOfSettledMessagesInTheStore)
{
    // A long conversation opens with its rows; the check of what was left in
    // flight judges them without their texts, which wait for whoever shows them.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int turn = 0; turn < 3; ++turn) {
        // Offsets keep the turns in order: questions at -600, -590 and -580 s, answers at -595,
        // -585 and -575 s, so each answer falls between its question and the next one.
        storeMessage(QStringLiteral("user"), QStringLiteral("question %1").arg(turn), MessageStatus::Done,
                     now.addSecs(-600 + turn * 10), {}, QStringLiteral("T%1").arg(turn));
        storeMessage(QStringLiteral("assistant"), QStringLiteral("answer %1").arg(turn), MessageStatus::Done,
                     now.addSecs(-595 + turn * 10), QStringLiteral("m%1").arg(turn), QStringLiteral("T%1").arg(turn), 1);
    }
    // With merging on, the rewritten texts could reach this context through the other one's save,
    // and the test would pass even if opening had loaded every text.
    context().setAutomaticallyMergesChanges(false);
    ChatSession &session = makeSession();
    // The rows are counted but their contents are not touched here, since reading one now would
    // take in the old words and spoil the check.
    const auto opened = session.messages();
    ASSERT_EQ(opened.size(), 6);

    // Rewritten through another context: this one is not told, so only a
    // text it had not taken in yet reads the new words.
    auto other = container->makeContext();
    for (const auto &message : other->fetch(FetchDescriptor<Message>()))
        message->setContent(QStringLiteral("rewritten ") + message->content());
    other->save();
    // A text loaded while the session opened would still read "answer 0" here instead of
    // "rewritten answer 0".
    for (const auto &message : opened)
        EXPECT_TRUE(message->content().startsWith(QStringLiteral("rewritten "))) << message->content().toStdString();
    EXPECT_FALSE(session.isStreaming());
}

// None of these answers has a server id, so there is no stream to go back to. What can be done
// depends on whether the question of the same turn is still stored.
TEST_F(ChatSessionRecoveryTest, AnswersThatNeverReachedTheServiceAreQueuedAgain)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case
    {
        const char *name;
        MessageStatus answerStatus;
        bool questionExists;
    };
    for (const Case c : {Case{"unsent error answer", MessageStatus::Error, true},
                         Case{"orphaned streaming answer", MessageStatus::Streaming, true},
                         Case{"orphaned without its question", MessageStatus::Streaming, false}}) {
        SCOPED_TRACE(c.name);
        // Every case uses turn id T9, so rows from the case before must be gone or they could be
        // taken for this turn's.
        for (const auto &m : stored())
            context().remove(m.get());
        context().save();
        std::shared_ptr<Message> question;
        if (c.questionExists)
            question = storeMessage(QStringLiteral("user"), QStringLiteral("Q"), MessageStatus::Done, now.addSecs(-10),
                                    {}, QStringLiteral("T9"));
        const auto answer = storeMessage(QStringLiteral("assistant"), QString(), c.answerStatus, now.addSecs(-9), {},
                                         QStringLiteral("T9"));
        // The flags are put on the answer and expected on the question, because the answer is
        // removed and the resend needs the choices it held.
        answer->setDeepResearch(true);
        answer->setWasSpoken(true);
        context().save();

        makeSession();
        if (c.questionExists) {
            EXPECT_TRUE(answer->isDeleted() || answer->hasNoContext());
            EXPECT_EQ(question->statusRaw(), QStringLiteral("queued"));
            EXPECT_TRUE(question->deepResearch());
            EXPECT_TRUE(question->wasSpoken());
        } else {
            // Without a question there is nothing to queue, so the answer stays, explains itself
            // and gives up its turn id.
            EXPECT_EQ(answer->statusRaw(), QStringLiteral("error"));
            EXPECT_EQ(answer->content(), QStringLiteral("This answer was interrupted before it began. Regenerate to try again."));
            EXPECT_FALSE(answer->clientTurnId().has_value());
        }
        // Checked without waiting: queueing or failing these rows must not start a turn by itself.
        EXPECT_TRUE(turnsEnded());
    }
}

TEST_F(ChatSessionRecoveryTest, AnswersPastFortyEightHoursExpire)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case
    {
        const char *name;
        QString content;
        QString statusAfter;
        QString contentAfter;
    };
    // Expiry depends on text: an empty answer turns into an error that holds the explanation,
    // while one with text is settled as done and keeps its words unchanged.
    const Case cases[] = {
        {"no text", QString(), QStringLiteral("error"),
         QStringLiteral("O.ru holds an unfinished answer for 48 hours, and that has passed. Regenerate to ask again.")},
        {"with text", QStringLiteral("Some text"), QStringLiteral("done"), QStringLiteral("Some text")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The age is 172801 s, one second past the limit. Status and server id are those of an
        // answer that would otherwise be re-attached.
        const auto answer = storeMessage(QStringLiteral("assistant"), c.content, MessageStatus::Streaming,
                                         now.addSecs(-(48 * 3600 + 1)), QStringLiteral("old"));
        makeSession();
        ASSERT_TRUE(waitForTurnsToEnd());
        EXPECT_EQ(answer->statusRaw(), c.statusAfter);
        EXPECT_EQ(answer->content(), c.contentAfter);
        EXPECT_TRUE(fake.requests("GET", kStreamPath).isEmpty()) << "no pass is made";
    }
}

TEST_F(ChatSessionRecoveryTest, RegenerateAsksTheSameQuestionAgain)
{
    struct Case
    {
        const char *name;
        bool thinkHarder;
    };
    for (const Case c : {Case{"regenerate", false}, Case{"think harder", true}}) {
        SCOPED_TRACE(c.name);
        for (const auto &m : stored())
            context().remove(m.get());
        context().save();
        fake.clearRequests();
        // The new answer gets m2 while the stored one has m1, so the feedback check below can tell
        // which of the two was rated.
        startReply(QStringLiteral("m2"));
        fake.on("GET", kStreamPath,
                stream(FakeService::StreamScript().event("delta", json{{"i", 0}, {"text", "Again"}}).event("complete", json{{"costMicro", 3}}).end()));
        auto [question, answer] = finishedTurn();
        ChatSession &session = makeSession();
        if (c.thinkHarder)
            session.regenerateThinkingHarder(answer);
        else
            session.regenerate(answer);
        ASSERT_TRUE(waitForTurnsToEnd());

        // The old question goes together with its answer, since asking again stores a fresh pair.
        // That is why two rows remain below, not three.
        EXPECT_TRUE(question->isDeleted() || question->hasNoContext());
        EXPECT_TRUE(answer->isDeleted() || answer->hasNoContext());
        EXPECT_TRUE(index->forgotten.contains(question->id()) && index->forgotten.contains(answer->id()));
        const auto all = stored();
        ASSERT_EQ(all.size(), 2);
        EXPECT_EQ(all.at(0)->content(), QStringLiteral("Question"));
        EXPECT_EQ(all.at(1)->content(), QStringLiteral("Again"));
        EXPECT_EQ(all.at(1)->statusRaw(), QStringLiteral("done"));
        EXPECT_TRUE(all.at(1)->deepResearch()) << "the answer's deep-research choice is inherited";

        // Feedback is a request of its own beside the turn, so it is waited for separately.
        ASSERT_TRUE(fake.waitForRequests("POST", "/v1/feedback", 1));
        const json feedback = fake.requests("POST", "/v1/feedback").at(0).json();
        EXPECT_EQ(feedback, (json{{"messageId", "m1"}, {"rating", "retry"}}));
        const json body = fake.requests("POST", "/v1/chat").at(0).json();
        // The key is left out of the body for a plain regenerate, not sent as false.
        EXPECT_EQ(body.contains("thinkHarder"), c.thinkHarder);
        EXPECT_EQ(body["deepResearch"], true);
        // Lets replies still under way come in before the next case clears the requests and the
        // rows.
        drainEvents(50);
    }
}

TEST_F(ChatSessionRecoveryTest, RegenerateIsRefusedWithoutConsentOrWhileStreaming)
{
    auto [question, answer] = finishedTurn();
    ChatSession &session = makeSession();
    int asked = 0;
    // Counts how often the session asks for consent, so a refusal that stays silent would fail the
    // check.
    session.onAIDataConsentRequired = [&] { ++asked; };

    AIDataConsentStore::set(AIDataConsent::declined);
    session.regenerate(answer);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(stored().size(), 2);

    // Consent is given back first, so the next two refusals must come from the message's role and
    // from the busy session.
    allowConsent();
    session.regenerate(question); // not an answer
    EXPECT_EQ(stored().size(), 2);

    // Awaiting a start is enough to make the session busy, which tests the refusal without a real
    // turn running.
    session.setAwaitingStart(true);
    session.regenerate(answer);
    EXPECT_EQ(stored().size(), 2);
    session.setAwaitingStart(false);
    EXPECT_TRUE(turnsEnded());
    EXPECT_TRUE(fake.requests("POST", "/v1/feedback").isEmpty());
}

} // namespace

}  // namespace ChatSessionRecoveryTests
