// What rides with a new agent turn (the person's notes, the question's
// context), the earlier unconfirmed charges it settles first, and a
// follow-up that no runner can take.
#include "oru/Errands/Chat/AgentTurnTask.h"

#include "oru/Chat/ChatMemoryTurns.h"
#include "oru/Platform/UserDefaults.h"

#include "tests/Errands/ErrandChatFixture.h"

namespace AgentTurnTaskTests {

using namespace ErrandChatTest;

namespace {

// Memory that always offers one note.
class OneNoteMemory : public MemoryTurnServices
{
public:
    // Records the question and returns the same plan whatever the other arguments are. A test can
    // therefore tell from asked whether memory was consulted, and from the request whether the
    // note was sent.
    QCoro::Task<MemoryTurn::Plan> plan(QString question, QUuid, std::optional<QString>, bool,
                                       std::shared_ptr<ChatIndex>, std::shared_ptr<ChatMemoryStore>, bool) override
    {
        asked.append(question);
        MemoryTurn::Plan plan;
        MemoryPayload payload;
        payload.notes = QList<MemoryPayload::Note>{{QStringLiteral("Dentist"), QStringLiteral("Dr Berg, Tuesdays"),
                                                    std::nullopt}};
        plan.payload = payload;
        co_return plan;
    }
    QStringList asked;
};

class AgentTurnTaskTest : public Fixture
{
protected:
    // The base fixture is set up first and the memory is installed on top of it; TearDown undoes
    // the two in reverse order. Installing nullptr there keeps this test's memory from serving the
    // next one.
    void SetUp() override
    {
        Fixture::SetUp();
        MemoryTurnServices::install(memory);
    }
    void TearDown() override
    {
        MemoryTurnServices::install(nullptr);
        Fixture::TearDown();
    }

    // The content of the last message of the one step sent.
    QString sentQuestion()
    {
        // A fatal ASSERT cannot be used in a function that returns a value, so the expectation
        // only records the failure. The check after it returns early, because first() on an empty
        // list is not allowed.
        EXPECT_EQ(steps().size(), 1);
        if (steps().isEmpty())
            return {};
        const json messages = bodyOf(steps().first())["messages"];
        return QString::fromStdString(messages.back()["content"].get<std::string>());
    }

    std::shared_ptr<OneNoteMemory> memory = std::make_shared<OneNoteMemory>();
};

// Memory counts as on unless the stored value is exactly false. A missing value and one that is
// not a flag, such as "yes", both leave it on.
TEST_F(AgentTurnTaskTest, TheNotesRideUnlessMemoryIsOff)
{
    struct Case
    {
        const char *name;
        std::optional<DefaultsValue> memoryOn;
        bool rides;
    };
    const Case cases[] = {
        {"memory never set", std::nullopt, true},
        {"memory on", DefaultsValue(true), true},
        {"not a flag", DefaultsValue(QStringLiteral("yes")), true},
        {"memory off", DefaultsValue(false), false},
    };
    // One reply for each of the four cases, as each sends one step.
    fake.on("POST", kCompletions,
            QList<FakeService::Reply>{textStep("Done."), textStep("Done."), textStep("Done."), textStep("Done.")});
    for (const Case &c : cases) {
        // Requests and recorded questions are cleared for each case, so the counts of one below
        // refer to this case alone.
        fake.clearRequests();
        memory->asked.clear();
        // The defaults outlive a single pass, so "never set" has to remove the key; a value left
        // from earlier would otherwise decide the result.
        if (c.memoryOn)
            UserDefaults::standard().set(QString::fromLatin1(ChatSession::kMemoryOnKey), *c.memoryOn);
        else
            UserDefaults::standard().remove(QString::fromLatin1(ChatSession::kMemoryOnKey));
        ChatSession &session = routedSession();
        session.send(QStringLiteral("When is the dentist?"));
        ASSERT_TRUE(spinUntil([&] { return steps().size() == 1; })) << c.name;
        // The step being sent is not the end of the turn. Waiting for the end keeps one case's
        // answer from running on into the next.
        ASSERT_TRUE(waitForTurnsToEnd()) << c.name;
        const QString sent = sentQuestion();
        // The note follows the question and never replaces it: the question must open the message
        // in every case, with or without notes.
        EXPECT_EQ(sent.contains(QStringLiteral("[From the person's Memory: notes they keep]\n== Dentist\nDr Berg, Tuesdays")),
                  c.rides)
            << c.name;
        EXPECT_TRUE(sent.startsWith(QStringLiteral("When is the dentist?"))) << c.name;
        // With memory off the plan is not even requested, which is stronger than leaving its notes
        // out.
        EXPECT_EQ(memory->asked.size(), c.rides ? 1 : 0) << c.name;
    }
}

TEST_F(AgentTurnTaskTest, TheQuestionsContextRidesAsAnAttachedDocument)
{
    fake.on("POST", kCompletions, textStep("Read it."));
    // Memory is turned off so that no notes are added and the whole message can be compared
    // exactly.
    UserDefaults::standard().set(QString::fromLatin1(ChatSession::kMemoryOnKey), DefaultsValue(false));
    ChatSession &session = routedSession();
    OruLocalSource source;
    source.connectionKey = QStringLiteral("k");
    source.connectionName = QStringLiteral("Papers");
    source.relativePath = QStringLiteral("a.pdf");
    // The source is captured by value, so the provider does not depend on the local variable. The
    // question is a by-value parameter, so the coroutine keeps its own copy.
    session.remoteContextProvider = [source](QString question) -> QCoro::Task<std::optional<OruRemoteContext>> {
        OruRemoteContext context;
        // Two names separated by a line break become "a.pdf, b.pdf" in the heading of the sent
        // message. The text follows on the next line, here "About Summarise", which also shows
        // that the provider was given the question. The notice and the sources go to the answer
        // instead of the message.
        context.name = QStringLiteral("a.pdf\nb.pdf");
        context.text = QStringLiteral("About ") + question;
        context.localSources = {source};
        context.notice = QStringLiteral("Used 2 files");
        co_return context;
    };
    session.send(QStringLiteral("Summarise"));
    ASSERT_TRUE(spinUntil([&] { return steps().size() == 1; }));
    ASSERT_TRUE(waitForTurnsToEnd());
    EXPECT_EQ(sentQuestion(), QStringLiteral("Summarise\n\n[Attached documents: a.pdf, b.pdf]\nAbout Summarise"));
    const auto answer = lastAnswer();
    EXPECT_EQ(answer->linkNotice(), QStringLiteral("Used 2 files"));
    EXPECT_EQ(answer->localSourcesData(), OruLocalSource::encodeList({source}));
}

// Two earlier turns each hold an unsettled key. The first receipt reply says charged with a cost
// of 77 and the second says held, so one key must be cleared and the other kept for a later
// attempt.
TEST_F(AgentTurnTaskTest, EarlierUnconfirmedChargesAreSettledBeforeTheTurnIsSent)
{
    fake.on("POST", "/v1/receipt",
            QList<FakeService::Reply>{FakeService::Reply::json(200, {{"status", "charged"}, {"cost_micro", 77}}),
                                      FakeService::Reply::json(200, {{"status", "held"}})});
    fake.on("POST", kCompletions, textStep("Fine."));
    ChatSession &session = routedSession();
    const StoredTurn charged = storeTurn(context(), conversation, QStringLiteral("Old one"));
    charged.answer->setStatus(MessageStatus::Error);
    charged.answer->setAgentUnsettledKey(QStringLiteral("KEY-1"));
    const StoredTurn held = storeTurn(context(), conversation, QStringLiteral("Old two"));
    held.answer->setStatus(MessageStatus::Error);
    held.answer->setAgentUnsettledKey(QStringLiteral("KEY-2"));
    // The keys are saved before the new turn is sent, so they are already in the store when the
    // turn looks for earlier charges.
    session.saveChanges();

    session.send(QStringLiteral("New"));
    ASSERT_TRUE(spinUntil([&] { return steps().size() == 1; }));
    ASSERT_TRUE(waitForTurnsToEnd());
    ASSERT_EQ(fake.requests("POST", "/v1/receipt").size(), 2);
    // Receipts go out before the step.
    const auto all = fake.requests();
    // Both start at -1 and end at the last matching index. With receipts at 0 and 1 and the step
    // at 2, the check is 1 < 2. A step that was never sent would stay at -1 and fail.
    qsizetype lastReceipt = -1, step = -1;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all.at(i).path == QLatin1String("/v1/receipt"))
            lastReceipt = i;
        if (all.at(i).path == QLatin1String(kCompletions))
            step = i;
    }
    EXPECT_LT(lastReceipt, step);
    // The order in which the two keys are asked about is not fixed, so the test finds out which
    // turn got which reply. chargedAnswer is the one that still has its key, and settledAnswer is
    // the other. If KEY-1 was asked first, charged.answer has lost its key and must cost 77, while
    // held.answer keeps KEY-2. If both keys were kept or both cleared, one of the checks below
    // fails.
    const auto chargedAnswer = charged.answer->agentUnsettledKey() ? charged.answer : held.answer;
    const auto settledAnswer = chargedAnswer == charged.answer ? held.answer : charged.answer;
    EXPECT_FALSE(settledAnswer->agentUnsettledKey());
    EXPECT_EQ(settledAnswer->costMicro(), 77);
    EXPECT_TRUE(chargedAnswer->agentUnsettledKey());
}

// The route still names the finished errand as the one to follow up, but no runner can be made for
// it. The message must then be sent as an ordinary new turn instead of being lost.
TEST_F(AgentTurnTaskTest, AFollowUpNoRunnerCanTakeStartsANewTurn)
{
    fake.on("POST", kCompletions, textStep("Fresh answer."));
    // A registry that cannot make runners: the finished errand stays stored only.
    TaskRunnersServices services;
    services.store = store.get();
    TaskRunners bare(std::move(services));
    // A copy of the fixture's services in which only the registry is replaced, so the rest of the
    // chat works as usual.
    ErrandChatServices chatServices = chat->services();
    chatServices.runners = &bare;
    const auto withoutRunners = std::make_shared<ErrandChat>(chatServices);
    ErrandRoute::install(withoutRunners);

    ChatSession &session = routedSession();
    storeErrand(TaskStatus::done);
    // Checked before sending: without a followUp route the message would start a new turn anyway,
    // and the test would show nothing.
    EXPECT_EQ(withoutRunners->routeOf(conversation->id()).kind, ErrandRouteChoice::Kind::followUp);
    session.send(QStringLiteral("And then?"));
    ASSERT_TRUE(spinUntil([&] { return steps().size() == 1; }));
    ASSERT_TRUE(waitForTurnsToEnd());
    EXPECT_EQ(lastAnswer()->content(), QStringLiteral("Fresh answer."));
    EXPECT_TRUE(lastAnswer()->agentTurn());
    // Puts the fixture's chat back, because the one installed above points to bare, which is
    // destroyed when the test returns.
    ErrandRoute::install(chat);
}

} // namespace

}  // namespace AgentTurnTaskTests
