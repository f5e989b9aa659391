// One errand end to end: the real registry makes the real runner over the real
// store on a temporary folder, and every model step goes through the service
// client to the fake service on loopback. Only the tools are stand-ins,
// installed through the files family: a write that needs the person's approval
// and a read that always fails.
//
// The errand takes an approval card allowed and one declined, a failing tool,
// a question and its answer, then a follow-up and its answer, and the program
// goes away while the question waits: a new store and registry over the same
// folder pick the errand up where it was. A second errand loses the program
// while a step is out, and the next program sends that step again under its
// own key; a third loses it while a card is up, and the card is asked again
// without a new step.
#include "oru/Errands/Runtime/TaskRunner.h"
#include "tests/Errands/ErrandRecordFixture.h"
#include "tests/Errands/ErrandWriteTool.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskScreenErrands.h"
#include "oru/Errands/Runtime/TaskStore.h"

#include "Client/TaskTestSupport.h"

#include <QSet>
#include <QTemporaryDir>

namespace ErrandEndToEndTests {

using namespace TaskTest;

namespace {

const QString kWrite = QStringLiteral("file_write");
const QString kRead = QStringLiteral("file_read");
const QString kAskUser = QString::fromUtf8(TaskRunner::kAskUserTool);
constexpr qint64 kStepCost = 10;

std::string line(const nlohmann::json &delta)
{
    return nlohmann::json{{"choices", nlohmann::json::array({{{"delta", delta}}})},
                          {"oru", {{"cost_micro", kStepCost}}}}
        .dump();
}

// A streamed step that asks for one tool call.
FakeService::Reply callStep(const char *id, const QString &name, const nlohmann::json &arguments)
{
    const nlohmann::json call{{"index", 0},
                              {"id", id},
                              {"type", "function"},
                              {"function", {{"name", name.toStdString()}, {"arguments", arguments.dump()}}}};
    return FakeService::Reply::stream(
        FakeService::StreamScript().data(line({{"tool_calls", nlohmann::json::array({call})}})).done().end());
}

// A streamed step that ends the errand with a text.
FakeService::Reply textStep(const std::string &text)
{
    return FakeService::Reply::stream(FakeService::StreamScript().data(line({{"content", text}})).done().end());
}

class ErrandEndToEnd : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        ASSERT_TRUE(folder.isValid());
        root = folder.path() + QStringLiteral("/Tasks");
        open();
    }

    void TearDown() override
    {
        runner.reset();
        registry.reset();
        if (store)
            store->waitForDisk();
        store.reset();
        Fixture::TearDown();
    }

    // A store and a registry over the errand folder, as a fresh program makes them.
    void open()
    {
        store = std::make_unique<TaskStore>(root);
        OruTest::run(store->whenLoaded());
        TaskRunnersServices services;
        services.store = store.get();
        services.screens = &screens;
        services.families.files = [this](const TaskErrandToolSources &) { return tools(); };
        services.families.level = [](const QString &name) -> std::optional<TaskPermissionLevel> {
            if (name == kWrite)
                return TaskPermissionLevel::ask;
            return TaskPermissionLevel::always;
        };
        services.prompt = []() -> QCoro::Task<TaskPromptContext> {
            co_return TaskPromptContext{QStringLiteral("Tuesday 2026-12-15"), QStringLiteral("UTC"),
                                        QStringLiteral("en"), QString()};
        };
        TaskRunner::Parts base; // the live backend
        base.clock = &clock;
        services.makeRunner = TaskRunner::maker(base);
        registry = std::make_unique<TaskRunners>(std::move(services));
    }

    // The program goes away (nothing is stopped or discarded first: an idle
    // runner simply ends) and a new one starts over the same folder.
    void restart(bool midStep = false)
    {
        const QUuid id = runner->task().id;
        ASSERT_EQ(runner->isWorking(), midStep);
        // A step cut off by the program's end: its work is cancelled and
        // nothing more is written, as when the process goes.
        if (midStep)
            registry->stopAll();
        runner.reset();
        registry.reset();
        store->waitForDisk();
        store.reset();
        open();
        runner = std::dynamic_pointer_cast<TaskRunner>(registry->runner(id));
        ASSERT_TRUE(runner);
    }

    TaskToolFamily tools()
    {
        TaskToolFamily family;
        family.insert(kWrite, ErrandWriteTool::recording(written));
        TaskTool read;
        read.run = [this](TaskArguments) -> QCoro::Task<TaskToolOutcome> {
            ++readRuns;
            throw TaskToolError(QStringLiteral("No such file."));
            co_return TaskToolOutcome{};
        };
        family.insert(kRead, read);
        return family;
    }

    void settle()
    {
        ASSERT_TRUE(spinUntil([&] { return !runner->isWorking(); }));
    }

    void answerCard(TaskApprovalAnswer answer)
    {
        ASSERT_TRUE(spinUntil([&] { return runner->approver().hasPending(); }));
        EXPECT_EQ(runner->task().status, TaskStatus::approving);
        runner->approver().resolve(answer);
        ASSERT_TRUE(spinUntil([&] { return !runner->approver().hasPending(); }));
    }

    // Saves a new errand through the registry and starts its runner.
    void start(const QString &ask)
    {
        runner = std::dynamic_pointer_cast<TaskRunner>(OruTest::run(registry->start(newErrand(ask))));
        ASSERT_TRUE(runner);
        runner->resume();
    }

    static OruTask newErrand(const QString &ask)
    {
        return ErrandRecordFixture::fresh(ask, QDateTime::currentDateTimeUtc());
    }

    QList<FakeService::Request> steps() const { return fake.requests("POST", "/v1/chat/completions"); }

    QTemporaryDir folder;
    QString root;
    TaskScreenErrands screens;
    std::unique_ptr<TaskStore> store;
    std::unique_ptr<TaskRunners> registry;
    std::shared_ptr<TaskRunner> runner;
    QStringList written;
    int readRuns = 0;
};

TEST_F(ErrandEndToEnd, AnErrandRunsThroughCardsAFailureAQuestionARestartAndAFollowUp)
{
    fake.on("POST", "/v1/chat/completions",
            QList<FakeService::Reply>{
                callStep("w1", kWrite, {{"path", "plan.txt"}, {"text", "Dinner"}}),
                callStep("w2", kWrite, {{"path", "secret.txt"}, {"text", "Not this"}}),
                callStep("r1", kRead, {{"path", "menu.txt"}}),
                callStep("q1", kAskUser, {{"question", "Which day?"}}),
                textStep("Booked for Friday."),
                textStep("At eight."),
            });

    ASSERT_NO_FATAL_FAILURE(start(QStringLiteral("Book dinner")));

    answerCard(TaskApprovalAnswer::allow);
    answerCard(TaskApprovalAnswer::skip);
    ASSERT_TRUE(spinUntil([&] { return !runner->isWorking() && runner->task().status == TaskStatus::waiting; }));
    EXPECT_EQ(runner->task().openQuestion(), QStringLiteral("Which day?"));
    EXPECT_EQ(written, QStringList{QStringLiteral("plan.txt")});
    EXPECT_EQ(readRuns, 1);
    ASSERT_EQ(steps().size(), 4);

    // The program goes away while the question waits.
    const OruTask before = runner->task();
    ASSERT_NO_FATAL_FAILURE(restart());
    // Records keep whole seconds on disk, so they are compared as stored.
    EXPECT_EQ(runner->task().toJson(), before.toJson());
    runner->resume(); // waits for the person: nothing is sent
    settle();
    EXPECT_EQ(steps().size(), 4);

    ASSERT_TRUE(OruTest::run(runner->answerQuestion(QStringLiteral("Friday"))));
    runner->resume();
    settle();
    EXPECT_EQ(runner->task().status, TaskStatus::done);
    EXPECT_EQ(runner->task().result, QStringLiteral("Booked for Friday."));

    ASSERT_TRUE(runner->canFollowUp());
    ASSERT_TRUE(OruTest::run(runner->answerFollowUp(QStringLiteral("At what time?"))));
    runner->resume();
    settle();
    EXPECT_EQ(runner->task().status, TaskStatus::done);
    EXPECT_EQ(runner->task().result, QStringLiteral("At eight."));

    // Every step went out once, each under its own key, each carrying more
    // of the errand than the one before.
    const QList<FakeService::Request> sent = steps();
    ASSERT_EQ(sent.size(), 6);
    EXPECT_EQ(fake.requests().size(), sent.size()); // nothing else went out
    QSet<QByteArray> keys;
    for (const FakeService::Request &request : sent) {
        EXPECT_FALSE(request.header("Idempotency-Key").isEmpty());
        keys.insert(request.header("Idempotency-Key"));
    }
    EXPECT_EQ(keys.size(), 6);
    for (qsizetype i = 1; i < sent.size(); ++i)
        EXPECT_GT(sent[i].json()["messages"].size(), sent[i - 1].json()["messages"].size()) << "step " << i;
    EXPECT_EQ(QString::fromUtf8(sent.last().header("Idempotency-Key")), runner->task().lastStepKey);

    // The step after the restart carried everything from before it: the
    // written file, the declined card, the failure and the answer.
    const nlohmann::json afterRestart = sent[4].json()["messages"];
    std::map<std::string, std::string> results;
    for (const nlohmann::json &message : afterRestart) {
        if (message.value("role", "") == "tool")
            results[message.value("tool_call_id", "")] = message.value("content", "");
    }
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results["w1"], "written");
    EXPECT_EQ(results["w2"], TaskToolOutcome::declined().content.toStdString());
    EXPECT_EQ(results["r1"], "Error: No such file.");
    EXPECT_EQ(results["q1"], TaskRunner::kAnsweredText);
    EXPECT_EQ(afterRestart.back()["role"], "user");
    EXPECT_EQ(afterRestart.back()["content"], "Friday");

    QList<TaskStepOutcome> outcomes;
    for (const TaskStep &step : runner->task().steps) {
        if (step.kind == TaskStep::Kind::tool)
            outcomes.append(step.outcome.value_or(TaskStepOutcome::unknown));
    }
    EXPECT_EQ(outcomes,
              (QList<TaskStepOutcome>{TaskStepOutcome::done, TaskStepOutcome::skipped, TaskStepOutcome::failed}));
    EXPECT_EQ(written, QStringList{QStringLiteral("plan.txt")});
    EXPECT_EQ(readRuns, 1);
    EXPECT_EQ(runner->task().modelSteps, 6);
    EXPECT_EQ(runner->task().spentMicro, 6 * kStepCost);

    // What the errand ended as is what a later program reads from disk.
    const OruTask finished = runner->task();
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(runner->task().toJson(), finished.toJson());
    ASSERT_TRUE(store->task(finished.id));
    EXPECT_EQ(store->task(finished.id)->toJson(), finished.toJson());
}

TEST_F(ErrandEndToEnd, AStepCutOffByARestartIsSentAgainUnderItsOwnKey)
{
    fake.on("POST", "/v1/chat/completions",
            QList<FakeService::Reply>{
                callStep("r1", kRead, {{"path", "menu.txt"}}),
                FakeService::Reply::hang(),
                textStep("The menu could not be read."),
            });
    ASSERT_NO_FATAL_FAILURE(start(QStringLiteral("Read the menu")));
    ASSERT_TRUE(fake.waitForRequests("POST", "/v1/chat/completions", 2));

    // The program goes while the second step is out; the next one resumes
    // the errand at launch.
    ASSERT_NO_FATAL_FAILURE(restart(true));
    ASSERT_TRUE(runner->task().pendingKey);
    registry->resumeAll();
    settle();

    EXPECT_EQ(runner->task().status, TaskStatus::done);
    EXPECT_EQ(runner->task().result, QStringLiteral("The menu could not be read."));
    EXPECT_EQ(readRuns, 1);
    const QList<FakeService::Request> sent = steps();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(fake.requests().size(), sent.size()); // nothing else went out
    EXPECT_NE(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
    EXPECT_EQ(sent[2].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
    EXPECT_EQ(sent[2].json()["messages"], sent[1].json()["messages"]);
    EXPECT_EQ(runner->task().modelSteps, 2);
    EXPECT_FALSE(runner->task().pendingKey);
}

TEST_F(ErrandEndToEnd, ACardUpWhenTheProgramGoesIsAskedAgainWithoutANewStep)
{
    fake.on("POST", "/v1/chat/completions",
            QList<FakeService::Reply>{
                callStep("w1", kWrite, {{"path", "plan.txt"}, {"text", "Dinner"}}),
                textStep("Written."),
            });
    ASSERT_NO_FATAL_FAILURE(start(QStringLiteral("Write the plan")));
    ASSERT_TRUE(spinUntil([&] { return runner->approver().hasPending(); }));

    ASSERT_NO_FATAL_FAILURE(restart(true));
    EXPECT_EQ(runner->task().status, TaskStatus::approving);
    registry->resumeAll();
    answerCard(TaskApprovalAnswer::allow);
    settle();

    EXPECT_EQ(runner->task().status, TaskStatus::done);
    EXPECT_EQ(runner->task().result, QStringLiteral("Written."));
    EXPECT_EQ(written, QStringList{QStringLiteral("plan.txt")});
    const QList<FakeService::Request> sent = steps();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(fake.requests().size(), sent.size());
    EXPECT_NE(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
    int toolSteps = 0;
    for (const TaskStep &step : runner->task().steps)
        toolSteps += step.kind == TaskStep::Kind::tool ? 1 : 0;
    EXPECT_EQ(toolSteps, 1);
}

} // namespace

}  // namespace ErrandEndToEndTests
