// How an agent turn ends: a plain answer, an errand made from the turn's own
// first step, or one plain sentence for each kind of failure.
#include "oru/Errands/Chat/AgentTurnOutcome.h"

#include "tests/Errands/ErrandChatFixture.h"

namespace AgentTurnOutcomeTests {

using namespace ErrandChatTest;
using namespace AgentTurnOutcome;

namespace {

// The helpers build one consistent turn: sentRequest is what was sent to the model, toolReply is
// what came back, and finished joins them with a stored turn. Each returns fresh values with fixed
// contents, so a test can call toolReply again to work out what it expects instead of keeping a
// copy.
class AgentTurnOutcomeTest : public Fixture
{
protected:
    // One accepted call (c1) and one refused call (c0), with a cost of 42, so a test can tell
    // whether the calls, the refusals and the cost each reach the errand. An errand grows from a
    // reply like this because it has calls; a reply without calls is a plain answer.
    TaskStepReply toolReply(const QString &text = QStringLiteral("Let me look."))
    {
        TaskStepReply reply;
        reply.content = text;
        reply.calls = {TaskToolCall{QStringLiteral("c1"), kWrite, QStringLiteral("{\"path\":\"a\"}")}};
        reply.costMicro = 42;
        reply.refused = {{QStringLiteral("c0"), QStringLiteral("unknown tool")}};
        return reply;
    }

    // The order matters: the system prompt comes first, so mid(1) removes exactly that message,
    // and the person's newest question comes last, matching the question text that finished
    // passes.
    static QList<TaskMessage> sentRequest()
    {
        return {TaskMessage{QStringLiteral("system"), QStringLiteral("You are Oru."), std::nullopt, std::nullopt},
                TaskMessage{QStringLiteral("user"), QStringLiteral("Earlier"), std::nullopt, std::nullopt},
                TaskMessage{QStringLiteral("assistant"), QStringLiteral("Sure"), std::nullopt, std::nullopt},
                TaskMessage{QStringLiteral("user"), QStringLiteral("Write a"), std::nullopt, std::nullopt}};
    }

    // The question is "Write a" whatever text the stored turn was given, so only the answer, the
    // reply and the voice flag vary between callers.
    Finished finished(const StoredTurn &turn, TaskStepReply reply, bool voice = false)
    {
        return Finished{std::move(reply), turn.answer, QStringLiteral("Write a"), sentRequest(), voice, false};
    }
};

// errandRecord only builds the record here; nothing is saved and no session takes part. The id and
// the time are passed in, which lets the test compare the id exactly.
TEST_F(AgentTurnOutcomeTest, TheErrandStartsWithTheTurnsStepAndNoSystemPrompt)
{
    const StoredTurn turn = storeTurn(context(), conversation, QStringLiteral("Write a"));
    const QUuid id = QUuid::createUuid();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const OruTask task = errandRecord(finished(turn, toolReply()), id, now);

    // Four messages were sent. Dropping the system prompt leaves three, and the model's reply with
    // its calls becomes the fourth. The refused call is not part of that message; it is checked
    // separately in refusedCalls.
    QList<TaskMessage> expected = sentRequest().mid(1);
    expected.append(TaskMessage{QStringLiteral("assistant"), QStringLiteral("Let me look."), toolReply().calls,
                                std::nullopt});
    EXPECT_EQ(task.transcript, expected);
    EXPECT_EQ(task.id, id);
    EXPECT_EQ(task.status, TaskStatus::running);
    // The reply that ended the turn counts as the errand's first step, so the errand begins with
    // one step and 42 already spent, not with zero. The same 42 must also stand on the single
    // entry in steps.
    EXPECT_EQ(task.modelSteps, 1);
    EXPECT_EQ(task.spentMicro, 42);
    // The errand takes over the turn's own key as the key of its last step, since that step was
    // the one sent under it.
    EXPECT_EQ(task.lastStepKey, turn.key);
    EXPECT_EQ(task.turnId, turn.answer->id());
    EXPECT_EQ(task.conversationId, conversation->id());
    EXPECT_EQ(task.ceilingMicro, OruTask::kDefaultCeilingMicro);
    EXPECT_EQ(task.version, OruTask::kCurrentVersion);
    EXPECT_EQ(task.refusedCalls, toolReply().refused);
    EXPECT_EQ(task.scheduledRun, false);
    ASSERT_EQ(task.steps.size(), 1);
    EXPECT_EQ(task.steps.first().kind, TaskStep::Kind::model);
    EXPECT_EQ(task.steps.first().costMicro, 42);
    EXPECT_EQ(task.steps.first().text, QStringLiteral("Let me look."));
    EXPECT_EQ(task.title, OruTask::makeTitle(QStringLiteral("Write a")));
}

// Nothing in Finished says that a run is scheduled. The errand learns it from the tool list stored
// on the answer, so the same turn gives true or false when only that list is swapped.
TEST_F(AgentTurnOutcomeTest, ATurnOfAScheduledRunsToolListMakesAScheduledErrand)
{
    const StoredTurn turn = storeTurn(context(), conversation, QStringLiteral("Write a"));
    TaskToolCapabilities desktop;
    turn.answer->setAgentTools(TaskContract::toolsJSON(TaskContract::toolSpecs(desktop, true)));
    EXPECT_EQ(errandRecord(finished(turn, toolReply()), QUuid::createUuid(), QDateTime::currentDateTimeUtc()).scheduledRun,
              true);
    turn.answer->setAgentTools(TaskContract::toolsJSON(TaskContract::toolSpecs(desktop, false)));
    EXPECT_EQ(errandRecord(finished(turn, toolReply()), QUuid::createUuid(), QDateTime::currentDateTimeUtc()).scheduledRun,
              false);
}

// The reply has no calls, so it ends as a plain answer. Its spaces and line break count as no
// words: the fixed sentence replaces them, yet the turn is Done, not an error, and its cost of 7
// is still recorded.
TEST_F(AgentTurnOutcomeTest, APlainReplyOfOnlyWhiteSpaceAsksAgain)
{
    ChatSession &session = routedSession();
    const StoredTurn turn = storeTurn(context(), conversation, QStringLiteral("Hi"));
    int ended = 0;
    session.onAnswerEnded = [&] { ++ended; };
    TaskStepReply reply;
    reply.content = QStringLiteral("  \n ");
    reply.costMicro = 7;
    // A stored request is put in place first, so that finding none afterwards shows that finishing
    // the answer cleared it.
    turn.answer->setAgentRequest(QByteArray("[]"));
    finishAgentAnswer(finished(turn, reply, true), session);
    EXPECT_EQ(turn.answer->content(), QString::fromUtf16(kNoWordsText));
    EXPECT_EQ(turn.answer->status(), MessageStatus::Done);
    EXPECT_EQ(turn.answer->costMicro(), 7);
    EXPECT_FALSE(turn.answer->agentRequest());
    EXPECT_EQ(ended, 1);
}

// Finishing the same turn twice must not make two errands. The existing errand is found through
// its turnId, which is why that is set to this answer's id and saved before the turn is finished.
TEST_F(AgentTurnOutcomeTest, AReplyForATurnThatAlreadyHasAnErrandLinksToItAndStartsNothingNew)
{
    ChatSession &session = routedSession();
    const StoredTurn turn = storeTurn(context(), conversation, QStringLiteral("Write a"));
    OruTask existing = storeErrand(TaskStatus::done);
    existing.turnId = turn.answer->id();
    ASSERT_TRUE(OruTest::run(store->save(existing)));
    // Counted after the existing errand is saved, so an unchanged count means that no second one
    // was added.
    const int before = int(store->tasks().size());

    OruTest::run(finishAgentTurn(finished(turn, toolReply()), &session, chat->services()));
    EXPECT_EQ(turn.answer->taskId(), taskIdText(existing.id));
    EXPECT_EQ(turn.answer->status(), MessageStatus::Done);
    EXPECT_EQ(int(store->tasks().size()), before);
}

// Default services hold no registry, so there is nowhere to keep the errand. The answer must then
// carry no taskId, because it would point to an errand that does not exist, and its clientTurnId
// is cleared as the turn is over.
TEST_F(AgentTurnOutcomeTest, WithoutARegistryTheErrandIsNotSavedAndTheTurnSaysSo)
{
    ChatSession &session = routedSession();
    const StoredTurn turn = storeTurn(context(), conversation, QStringLiteral("Write a"));
    ErrandChatServices none;
    OruTest::run(finishAgentTurn(finished(turn, toolReply()), &session, none));
    EXPECT_EQ(turn.answer->content(), QString::fromUtf16(kErrandNotSavedText));
    EXPECT_EQ(turn.answer->status(), MessageStatus::Error);
    EXPECT_FALSE(turn.answer->taskId());
    EXPECT_FALSE(turn.answer->clientTurnId());
}

TEST_F(AgentTurnOutcomeTest, EachFailureLeavesItsSentence)
{
    // The defaults describe the usual failure: no cost, no key kept and no quota call. A row
    // spells out only what differs, as "replay" does with its kept key. An exception_ptr lets
    // errors of unrelated types share one table.
    struct Case
    {
        const char *name;
        std::exception_ptr error;
        QString content;
        qint64 cost = 0;
        bool keepsUnsettledKey = false;
        bool quota = false;
    };
    // The sentence comes from different places: a fixed text for network and credits, the error's
    // own message for http, busy and replay, and the general network wording for an unknown
    // exception. "settled" wraps another error with a cost of 9, so the wrapped error gives the
    // sentence and the wrapper gives the cost.
    const Case cases[] = {
        {"network", std::make_exception_ptr(TaskAPIError::network(QStringLiteral("reset"))),
         QString::fromUtf16(kUnreachableText)},
        {"http", std::make_exception_ptr(TaskAPIError::http(400, QStringLiteral("Bad request."))),
         QStringLiteral("Bad request.")},
        {"busy", std::make_exception_ptr(TaskAPIError::busy()), TaskAPIError::busy().message()},
        {"credits", std::make_exception_ptr(TaskAPIError::outOfCredits()), QString::fromUtf16(kOutOfCreditsText), 0,
         false, true},
        {"replay", std::make_exception_ptr(TaskAPIError::replayUnavailable()),
         TaskAPIError::replayUnavailable().message(), 0, true},
        {"settled", std::make_exception_ptr(TaskSettledFailure(TaskAPIError::malformed(), 9, std::nullopt)),
         TaskAPIError::malformed().message(), 9},
        {"other", std::make_exception_ptr(std::runtime_error("boom")),
         OruAPI::networkProblemText(std::make_exception_ptr(std::runtime_error("boom")))},
    };
    ChatSession &session = routedSession();
    int quota = 0;
    session.onQuotaExhausted = [&] { ++quota; };
    for (const Case &c : cases) {
        // All rows share one session and one counter, so the count starts again for each row;
        // otherwise the call made by "credits" would show up in the rows after it.
        quota = 0;
        const StoredTurn turn = storeTurn(context(), conversation, QStringLiteral("Q"));
        failAgentTurn(turn.answer, c.error, session);
        EXPECT_EQ(turn.answer->content(), c.content) << c.name;
        EXPECT_EQ(turn.answer->status(), MessageStatus::Error) << c.name;
        EXPECT_FALSE(turn.answer->clientTurnId()) << c.name;
        EXPECT_EQ(turn.answer->costMicro(), c.cost) << c.name;
        // Only "replay" moves the turn's key to agentUnsettledKey, where a later turn can ask for
        // its receipt. clientTurnId is cleared in every row, this one included.
        EXPECT_EQ(turn.answer->agentUnsettledKey(), c.keepsUnsettledKey ? std::optional<QString>(turn.key) : std::nullopt)
            << c.name;
        EXPECT_EQ(quota, c.quota ? 1 : 0) << c.name;
    }
}

// Unlike the failures in the table above, this one leaves no sentence. The answer is removed, the
// session asks for consent once, and the end of the answer is still reported once.
TEST_F(AgentTurnOutcomeTest, MissingConsentRemovesTheAnswerAndAsks)
{
    ChatSession &session = routedSession();
    int asked = 0, ended = 0;
    session.onAIDataConsentRequired = [&] { ++asked; };
    session.onAnswerEnded = [&] { ++ended; };
    const StoredTurn turn = storeTurn(context(), conversation, QStringLiteral("Q"));
    turn.answer->setWasSpoken(true);
    failAgentTurn(turn.answer, std::make_exception_ptr(TaskAPIError::consentRequired()), session);
    EXPECT_FALSE(isLive(turn.answer));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ended, 1);
    // After the removal, no stored message may still be Streaming, or the conversation would look
    // as if an answer were under way.
    for (const auto &message : stored())
        EXPECT_NE(message->status(), MessageStatus::Streaming);
}

// A cancelled turn is not treated as an error: the text that had arrived stays, nothing is added
// to it, and the status is Done.
TEST_F(AgentTurnOutcomeTest, AStoppedTurnSettlesAsStopped)
{
    ChatSession &session = routedSession();
    const StoredTurn turn = storeTurn(context(), conversation, QStringLiteral("Q"));
    turn.answer->setContent(QStringLiteral("Half"));
    failAgentTurn(turn.answer, std::make_exception_ptr(Cancelled()), session);
    EXPECT_EQ(turn.answer->status(), MessageStatus::Done);
    EXPECT_EQ(turn.answer->content(), QStringLiteral("Half"));
}

// The limit itself is still in time: a turn sent exactly kTurnAgeLimitSeconds ago has not expired,
// and one second more makes it expire. One fixed now is used for all three checks, so the time the
// test takes cannot shift that edge.
TEST_F(AgentTurnOutcomeTest, ADayOldTurnExpiresKeepingWhatItStreamed)
{
    ChatSession &session = routedSession();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const StoredTurn turn = storeTurn(context(), conversation, QStringLiteral("Q"), now.addSecs(-2 * kTurnAgeLimitSeconds));
    EXPECT_TRUE(agentTurnExpired(*turn.answer, now));
    turn.answer->setAgentSentAt(now.addSecs(-kTurnAgeLimitSeconds));
    EXPECT_FALSE(agentTurnExpired(*turn.answer, now));
    turn.answer->setAgentSentAt(now.addSecs(-kTurnAgeLimitSeconds - 1));
    EXPECT_TRUE(agentTurnExpired(*turn.answer, now));

    turn.answer->setContent(QStringLiteral("Part of it"));
    expireAgentTurn(turn.answer, session);
    EXPECT_EQ(turn.answer->content(), QStringLiteral("Part of it"));
    EXPECT_EQ(turn.answer->status(), MessageStatus::Error);
    // Expiry keeps clientTurnId, while failAgentTurn clears it in every case of the table above.
    EXPECT_EQ(turn.answer->clientTurnId(), turn.key);

    // With nothing streamed there is no text to keep, so the fixed sentence is used.
    // expireAgentTurn is called directly here, without asking agentTurnExpired first.
    const StoredTurn empty = storeTurn(context(), conversation, QStringLiteral("Q"));
    expireAgentTurn(empty.answer, session);
    EXPECT_EQ(empty.answer->content(), QString::fromUtf16(kExpiredText));
}

} // namespace

}  // namespace AgentTurnOutcomeTests
