// The runner's model steps through the real service client against the fake
// service: what goes over the wire under which key, and a dropped connection
// replayed under the same key once its delay has passed on the continuous clock.
#include "oru/Errands/Runtime/TaskRunner.h"

#include "Client/TaskTestSupport.h"

namespace TaskRunnerServiceTests {

using namespace TaskTest;

namespace {

// Builds one streamed chunk with the text under the first choice's delta and the cost beside the
// choices. For "Booked." and 10 it gives
// {"choices":[{"delta":{"content":"Booked."}}],"oru":{"cost_micro":10}}.
nlohmann::json contentChunk(const std::string &content, qint64 cost)
{
    return {{"choices", nlohmann::json::array({{{"delta", {{"content", content}}}}})},
            {"oru", {{"cost_micro", cost}}}};
}

// Only the prompt and the store are replaced here; backend, clock and dispatcher keep their
// defaults, so a step travels through the real client to the fake service. The store appends to a
// member of the fixture, so a runner must not save after the fixture is gone.
class TaskRunnerService : public Fixture
{
protected:
    std::shared_ptr<TaskRunner> make()
    {
        OruTask task;
        task.id = QUuid::createUuid();
        task.ask = QStringLiteral("Find a table for two");
        task.title = task.ask;
        task.createdAt = QDateTime::currentDateTimeUtc();
        task.updatedAt = task.createdAt;
        // The ask is the single stored message. The system prompt is added when a step is sent,
        // which is why the request below carries two messages.
        task.transcript = {TaskMessage{QStringLiteral("user"), task.ask, std::nullopt, std::nullopt}};
        TaskRunner::Parts parts; // the live backend, the installed manual clock
        parts.prompt = []() -> QCoro::Task<TaskPromptContext> {
            co_return TaskPromptContext{QStringLiteral("Tuesday 2026-12-15"), QStringLiteral("UTC"),
                                        QStringLiteral("en"), QString()};
        };
        parts.persist = [this](OruTask saved) -> QCoro::Task<bool> {
            saves.append(saved);
            // Reporting success matters even where saves are not inspected: a step whose save
            // fails is not sent.
            co_return true;
        };
        return TaskRunner::make(task, parts);
    }

    QList<OruTask> saves;
};

TEST_F(TaskRunnerService, AStepGoesOutStreamedUnderItsKeyWithTheSystemPromptFirst)
{
    fake.on("POST", "/v1/chat/completions",
            FakeService::Reply::stream(
                FakeService::StreamScript().data(contentChunk("A table at eight.", 40)).done().end()));
    const std::shared_ptr<TaskRunner> runner = make();
    runner->resume();
    ASSERT_TRUE(spinUntil([&] { return !runner->isWorking(); }));

    EXPECT_EQ(runner->task().status, TaskStatus::done);
    EXPECT_EQ(runner->task().result, QStringLiteral("A table at eight."));
    // The amount is the cost_micro of the one chunk, read from the stream.
    EXPECT_EQ(runner->task().spentMicro, 40);
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1);
    // The key stays on the record as lastStepKey after the step has ended, so it can be compared
    // with the header that went out.
    EXPECT_EQ(QString::fromUtf8(sent[0].header("Idempotency-Key")), runner->task().lastStepKey);
    const nlohmann::json body = sent[0].json();
    EXPECT_EQ(body["stream"], true);
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][1]["content"], "Find a table for two");
    EXPECT_TRUE(body["tools"].is_array());
}

TEST_F(TaskRunnerService, ADroppedConnectionIsReplayedUnderTheSameKey)
{
    // The replies are used up in order: the first 502 meets the original request, the second meets
    // the client's own repeat, and the stream meets the replay after the pause.
    fake.on("POST", "/v1/chat/completions",
            QList<FakeService::Reply>{
                FakeService::Reply::text(502, "bad gateway"), FakeService::Reply::text(502, "bad gateway"),
                FakeService::Reply::stream(
                    FakeService::StreamScript().data(contentChunk("Booked.", 10)).done().end())});
    const std::shared_ptr<TaskRunner> runner = make();
    runner->resume();
    // The client repeats once after three seconds by itself, then the errand pauses.
    ASSERT_TRUE(fake.waitForRequests(1));
    // The first request must have arrived before the clock moves; a delay that has not begun yet
    // would not be passed by moving it early.
    passRepeatDelay();
    ASSERT_TRUE(spinUntil([&] { return runner->task().status == TaskStatus::paused && !runner->isWorking(); }));
    EXPECT_EQ(runner->task().steps.last().text, QString::fromUtf8(TaskRunner::kConnectionDroppedNote));

    // Nothing calls resume here. The paused runner wakes by itself once the clock has moved on,
    // and sends the third request.
    clock.advance(std::chrono::seconds(15));
    ASSERT_TRUE(spinUntil([&] { return runner->task().status == TaskStatus::done; }));
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 3);
    for (const auto &request : sent)
        EXPECT_EQ(request.header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
    EXPECT_EQ(runner->task().result, QStringLiteral("Booked."));
    // Three requests under one key count as a single model step, so repeats do not use up the
    // errand's steps.
    EXPECT_EQ(runner->task().modelSteps, 1);
}

} // namespace

}  // namespace TaskRunnerServiceTests
