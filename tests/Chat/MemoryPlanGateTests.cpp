// When a question's memory is planned at all: never with Memory switched off
// and never in the picture lens's conversation; otherwise the plan's object
// rides under "memory" in the chat request.
#include "tests/Chat/ChatSessionFixture.h"

#include "oru/Chat/ChatMemoryTurns.h"

namespace MemoryPlanGateTests {

namespace {

using namespace ChatSessionTest;

class PlanningMemoryTurns : public MemoryTurnServices
{
public:
    QCoro::Task<MemoryTurn::Plan> plan(QString question, QUuid, std::optional<QString>, bool deepResearch,
                                       std::shared_ptr<ChatIndex>, std::shared_ptr<ChatMemoryStore>, bool) override
    {
        // Recording the question lets a test tell "not planned" from "planned but not sent", which
        // the request body alone could not show.
        questions.append(question);
        MemoryTurn::Plan plan;
        plan.payload = MemoryPayload{};
        // The expected "writable":true therefore also shows that deepResearch arrived as false for
        // a plain send.
        plan.payload->writable = !deepResearch;
        plan.payload->today = QStringLiteral("2026-12-05");
        co_return plan;
    }
    QStringList questions;
};

class MemoryPlanGateTest : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        MemoryTurnServices::install(memory);
        startReply();
        fake.on("GET", kStreamPath,
                stream(FakeService::StreamScript().event("delta", json{{"i", 0}, {"text", "ok"}}).event("complete", json{{"costMicro", 1}}).end()));
    }
    void TearDown() override
    {
        // The fixture is torn down while the planner is still installed; only then is the
        // process-wide slot emptied, so the next test does not inherit it.
        Fixture::TearDown();
        MemoryTurnServices::install(nullptr);
    }

    // The test keeps its own share of the planner, so it can read and clear questions after
    // handing it to install.
    std::shared_ptr<PlanningMemoryTurns> memory = std::make_shared<PlanningMemoryTurns>();
};

TEST_F(MemoryPlanGateTest, MemoryRidesOnlyWhenOnAndOutsideThePictureLens)
{
    struct Case
    {
        const char *name;
        bool memoryOn;
        bool lens;
        bool planned;
    };
    const Case cases[] = {
        {"memory on", true, false, true},
        {"memory off", false, false, false},
        {"the picture lens", true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One planner serves all the cases, so questions from the case before have to go first.
        memory->questions.clear();
        defaults.set(QString::fromLatin1(ChatSession::kMemoryOnKey), c.memoryOn);
        if (c.lens) {
            // This replaces the fixture's conversation for the rest of the loop. The lens case is
            // last for that reason: a case placed after it would run in the lens conversation too.
            conversation = Conversation::create(QStringLiteral("Lens"), Conversation::lensID());
            context().insert(conversation);
            context().save();
        }
        ChatSession &session = makeSession();
        // Requests add up over the cases, so the check is for one more than before. It also guards
        // the posts.last() call against an empty list.
        const int before = int(fake.requests("POST", "/v1/chat").size());
        ChatSession::SendRequest request;
        request.text = QStringLiteral("What should I pack?");
        session.send(request);
        ASSERT_TRUE(waitForTurnsToEnd());
        const auto posts = fake.requests("POST", "/v1/chat");
        ASSERT_EQ(int(posts.size()), before + 1);
        const json body = posts.last().json();
        if (c.planned) {
            EXPECT_EQ(memory->questions, QStringList{QStringLiteral("What should I pack?")});
            EXPECT_EQ(body["memory"], json({{"writable", true}, {"today", "2026-12-05"}}));
        } else {
            // Both halves matter: the planner was not asked, and the key is absent rather than
            // null or an empty object.
            EXPECT_TRUE(memory->questions.isEmpty());
            EXPECT_FALSE(body.contains("memory"));
        }
    }
}

} // namespace

}  // namespace MemoryPlanGateTests
