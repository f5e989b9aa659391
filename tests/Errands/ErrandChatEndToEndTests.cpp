// A conversation's errand end to end: questions typed into a chat session go
// through the errand side, the service client and the fake service on
// loopback, and the real registry runs the errand they become.
//
// The first question becomes an errand that ends with an answer; a follow-up
// continues it until it asks the person a question; the next message answers
// that question and the errand goes on to an approval card; a message written
// while the card waits is refused; and in another conversation an agent turn
// ends as a plain answer without any errand. At each step the application's
// errand presence shows the errand in the phase and with the capsule line the
// person would see.
#include "oru/Errands/Presence/ErrandPresence.h"

#include "tests/Errands/ErrandChatFixture.h"

namespace ErrandChatEndToEndTests {

using namespace ErrandChatTest;

namespace {

class ErrandChatEndToEnd : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        presence = ErrandPresence::over(*registry, {}, &clock);
        presence->refresh();
    }

    void TearDown() override
    {
        presence.reset();
        Fixture::TearDown();
    }

    // The presence shows this conversation's errand in `phase` with `mark`
    // and `line` (it refreshes on its own from the errand's changes).
    void expectShown(ErrandCapsule::Phase phase, ErrandCapsule::Mark mark, const QString &line)
    {
        const bool shown = spinUntil([&] {
            const auto &current = presence->current();
            return current && current->phase == phase && current->state.shown.mark == mark &&
                   current->state.shown.line == line;
        });
        ASSERT_TRUE(shown) << "presence shows "
                           << (presence->current() ? ErrandCapsule::toRaw(presence->current()->phase).toStdString()
                                                   : std::string("nothing"));
        const ErrandActivityState &state = presence->current()->state;
        const auto task = chat->latestTask(conversation->id());
        ASSERT_TRUE(task);
        EXPECT_EQ(state.taskId, task->id);
        EXPECT_EQ(state.conversationId, conversation->id());
        EXPECT_EQ(state.shown.title, task->title);
        EXPECT_EQ(state.shown.stop, ErrandCapsule::isLive(phase));
        EXPECT_EQ(state.shown.close, !ErrandCapsule::isLive(phase));
        EXPECT_EQ(state.more, 0);
    }

    std::unique_ptr<ErrandPresence> presence;

    std::shared_ptr<TaskRunner> latestRunner()
    {
        const auto task = chat->latestTask(conversation->id());
        return task ? runnerOf(task->id) : nullptr;
    }

    bool errandIs(TaskStatus status)
    {
        const auto runner = latestRunner();
        return runner && !runner->isWorking() && runner->task().status == status;
    }
};

TEST_F(ErrandChatEndToEnd, AQuestionBecomesAnErrandThatTakesAFollowUpAnAnswerAndRefusesWhileBusy)
{
    fake.on("POST", kCompletions,
            QList<FakeService::Reply>{
                // The agent turn: the model calls a tool, so the turn becomes an errand.
                callStep("w1", kWrite, {{"path", "menu.txt"}, {"text", "Soup"}}, "I will note the menu."),
                textStep("The menu is noted."),
                // The follow-up asks the person.
                callStep("q1", kAskUser, {{"question", "Which day?"}}),
                // The answer leads to a card.
                callStep("w2", kWrite, {{"path", "day.txt"}, {"text", "Friday"}}),
                textStep("Friday is booked."),
            });
    ChatSession &session = routedSession();

    // A question the route sends to a new errand.
    ASSERT_FALSE(chat->chatSessionHasErrand(session));
    session.send(QStringLiteral("Note the dinner menu"));
    ASSERT_TRUE(spinUntil([&] { return latestRunner() && latestRunner()->approver().hasPending(); }));
    ASSERT_TRUE(waitForTurnsToEnd());
    auto runner = latestRunner();
    const QUuid errandId = runner->task().id;
    const auto answer = lastAnswer();
    EXPECT_EQ(answer->taskId(), taskIdText(errandId));
    EXPECT_EQ(answer->status(), MessageStatus::Done);
    EXPECT_EQ(answer->content(), QStringLiteral("I will note the menu."));
    EXPECT_FALSE(answer->agentRequest());
    EXPECT_EQ(runner->task().turnId, answer->id());
    EXPECT_EQ(runner->task().lastStepKey, answer->clientTurnId());
    ASSERT_FALSE(runner->task().transcript.isEmpty());
    EXPECT_EQ(runner->task().transcript.first().role, QStringLiteral("user"));
    for (const TaskMessage &message : runner->task().transcript)
        EXPECT_NE(message.role, QStringLiteral("system"));
    EXPECT_EQ(runner->task().status, TaskStatus::approving);
    EXPECT_TRUE(chat->errandRouteIsActive(conversation->id()));
    EXPECT_EQ(chat->errandTurnRefusal(session, QStringLiteral("hello")),
              QString::fromUtf16(ErrandChat::kStillWorkingText));
    ASSERT_NO_FATAL_FAILURE(expectShown(ErrandCapsule::Phase::approving, ErrandCapsule::Mark::needs,
                                        QStringLiteral("Needs your OK")));

    runner->approver().resolve(TaskApprovalAnswer::allow);
    ASSERT_TRUE(spinUntil([&] { return errandIs(TaskStatus::done); }));
    EXPECT_EQ(runner->task().result, QStringLiteral("The menu is noted."));
    ASSERT_NO_FATAL_FAILURE(expectShown(ErrandCapsule::Phase::done, ErrandCapsule::Mark::done, QStringLiteral("Done")));
    EXPECT_EQ(written, QStringList{QStringLiteral("menu.txt")});
    // The second model step sends one fresh system prompt only.
    ASSERT_EQ(steps().size(), 2);
    const json second = bodyOf(steps().at(1));
    int systems = 0;
    for (const json &message : second["messages"])
        systems += message["role"] == "system" ? 1 : 0;
    EXPECT_EQ(systems, 1);
    EXPECT_FALSE(chat->errandRouteIsActive(conversation->id()));

    // A follow-up that continues it: no new chat messages, the errand runs on.
    const qsizetype messagesBefore = stored().size();
    session.send(QStringLiteral("Also ask which day"));
    ASSERT_TRUE(spinUntil([&] { return errandIs(TaskStatus::waiting); }));
    EXPECT_EQ(stored().size(), messagesBefore);
    EXPECT_EQ(runner->task().openQuestion(), QStringLiteral("Which day?"));
    EXPECT_EQ(latestRunner()->task().id, errandId);
    EXPECT_TRUE(chat->errandAwaitsPerson(conversation->id()));
    EXPECT_FALSE(chat->errandRouteIsActive(conversation->id()));
    ASSERT_NO_FATAL_FAILURE(expectShown(ErrandCapsule::Phase::waiting, ErrandCapsule::Mark::needs,
                                        QStringLiteral("Needs your answer")));

    // An answer to its open question.
    session.send(QStringLiteral("Friday"));
    ASSERT_TRUE(spinUntil([&] { return runner->approver().hasPending(); }));
    EXPECT_EQ(stored().size(), messagesBefore);
    EXPECT_TRUE(runner->task().transcript.contains(
        TaskMessage{QStringLiteral("user"), QStringLiteral("Friday"), std::nullopt, std::nullopt}));

    // A busy refusal: a typed message while the card waits reaches nothing.
    EXPECT_EQ(chat->errandTurnRefusal(session, QStringLiteral("Hurry")),
              QString::fromUtf16(ErrandChat::kStillWorkingText));
    const qsizetype stepsBefore = steps().size();
    session.send(QStringLiteral("Hurry"));
    EXPECT_EQ(stored().size(), messagesBefore);
    EXPECT_EQ(steps().size(), stepsBefore);
    EXPECT_FALSE(runner->task().transcript.contains(
        TaskMessage{QStringLiteral("user"), QStringLiteral("Hurry"), std::nullopt, std::nullopt}));
    ASSERT_NO_FATAL_FAILURE(expectShown(ErrandCapsule::Phase::approving, ErrandCapsule::Mark::needs,
                                        QStringLiteral("Needs your OK")));

    runner->approver().resolve(TaskApprovalAnswer::allow);
    ASSERT_TRUE(spinUntil([&] { return errandIs(TaskStatus::done); }));
    EXPECT_EQ(runner->task().result, QStringLiteral("Friday is booked."));
    EXPECT_EQ(written, (QStringList{QStringLiteral("menu.txt"), QStringLiteral("day.txt")}));
    EXPECT_EQ(int(store->tasks().size()), 1);
    ASSERT_NO_FATAL_FAILURE(expectShown(ErrandCapsule::Phase::done, ErrandCapsule::Mark::done, QStringLiteral("Done")));
}

TEST_F(ErrandChatEndToEnd, AnAgentTurnWithoutToolCallsEndsAsAPlainAnswer)
{
    fake.on("POST", kCompletions, textStep("  Four.  "));
    ChatSession &session = routedSession();
    session.send(QStringLiteral("What is two and two?"));
    ASSERT_TRUE(spinUntil([&] { return steps().size() == 1; }));
    ASSERT_TRUE(waitForTurnsToEnd());
    const auto answer = lastAnswer();
    EXPECT_EQ(answer->content(), QStringLiteral("Four."));
    EXPECT_EQ(answer->status(), MessageStatus::Done);
    EXPECT_EQ(answer->costMicro(), kStepCost);
    EXPECT_TRUE(answer->agentTurn());
    EXPECT_FALSE(answer->taskId());
    EXPECT_TRUE(store->tasks().isEmpty());
    EXPECT_FALSE(chat->chatSessionHasErrand(session));
    EXPECT_EQ(stored().size(), 2);
    // A plain answer puts nothing in the capsule.
    presence->refresh();
    EXPECT_FALSE(presence->hasCurrent());
}

} // namespace

}  // namespace ErrandChatEndToEndTests
