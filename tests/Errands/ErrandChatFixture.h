#pragma once
// The chat's errand side over real parts: a chat session on an in-memory chat
// store, the real errand store on a temporary folder, the real registry and
// runners, every model step and agent turn through the service client to the
// fake service on loopback. Only the tools are stand-ins: a file write that
// asks the person first.
#include "oru/Chat/ChatErrandRoute.h"
#include "oru/Errands/Chat/ErrandChat.h"
#include "oru/Errands/Contract/TaskCatalogue.h"
#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskScreenErrands.h"
#include "oru/Errands/Runtime/TaskStore.h"

#include "tests/Chat/ChatSessionFixture.h"
#include "tests/Errands/ErrandRecordFixture.h"
#include "tests/Errands/ErrandWriteTool.h"

#include <QTemporaryDir>

namespace ErrandChatTest {

using nlohmann::json;
using OruTest::spinUntil;

inline const QString kWrite = QStringLiteral("file_write");
inline const QString kAskUser = QString::fromUtf8(TaskRunner::kAskUserTool);
inline constexpr qint64 kStepCost = 10;
inline const char *kCompletions = "/v1/chat/completions";

inline std::string streamLine(const json &delta)
{
    return json{{"choices", json::array({{{"delta", delta}}})}, {"oru", {{"cost_micro", kStepCost}}}}.dump();
}

// A streamed step that says `text` and then asks for one tool call.
inline FakeService::Reply callStep(const char *id, const QString &name, const json &arguments,
                                   const std::string &text = {})
{
    const json call{{"index", 0},
                    {"id", id},
                    {"type", "function"},
                    {"function", {{"name", name.toStdString()}, {"arguments", arguments.dump()}}}};
    FakeService::StreamScript script;
    if (!text.empty())
        script.data(streamLine({{"content", text}}));
    return FakeService::Reply::stream(script.data(streamLine({{"tool_calls", json::array({call})}})).done().end());
}

// A streamed step that answers with a text and no tool call.
inline FakeService::Reply textStep(const std::string &text)
{
    return FakeService::Reply::stream(
        FakeService::StreamScript().data(streamLine({{"content", text}})).done().end());
}

class Fixture : public ChatSessionTest::Fixture
{
protected:
    void SetUp() override
    {
        ChatSessionTest::Fixture::SetUp();
        ASSERT_TRUE(folder.isValid());
        store = std::make_unique<TaskStore>(folder.path() + QStringLiteral("/Tasks"));
        OruTest::run(store->whenLoaded());
        TaskRunnersServices services;
        services.store = store.get();
        services.screens = &screens;
        services.families.files = [this](const TaskErrandToolSources &) { return tools(); };
        services.families.level = [](const QString &name) -> std::optional<TaskPermissionLevel> {
            return name == kWrite ? TaskPermissionLevel::ask : TaskPermissionLevel::always;
        };
        services.prompt = []() -> QCoro::Task<TaskPromptContext> { co_return promptContext(); };
        TaskRunner::Parts base;
        base.clock = &clock;
        services.makeRunner = TaskRunner::maker(base);
        registry = std::make_unique<TaskRunners>(std::move(services));

        ErrandChatServices chatServices;
        chatServices.runners = registry.get();
        chatServices.store = store.get();
        chatServices.prompt = []() -> QCoro::Task<TaskPromptContext> { co_return promptContext(); };
        chatServices.voiceErrand = [this](ChatSession &, std::shared_ptr<TaskRunner> runner) {
            voiced.append(runner->task().id);
        };
        chat = std::make_shared<ErrandChat>(std::move(chatServices));
        ErrandRoute::install(chat);
    }

    void TearDown() override
    {
        for (auto &session : sessions)
            if (session)
                session->stopAnswering();
        waitForTurnsToEnd();
        registry->stopAll();
        ErrandRoute::install(nullptr);
        chat.reset();
        registry.reset();
        store->waitForDisk();
        store.reset();
        ChatSessionTest::Fixture::TearDown();
    }

    static TaskPromptContext promptContext()
    {
        return TaskPromptContext{QStringLiteral("Tuesday 2026-12-15"), QStringLiteral("UTC"), QStringLiteral("en"),
                                 QString()};
    }

    // A session whose window keeps nothing on the ordinary chat.
    ChatSession &routedSession()
    {
        ChatSession &session = makeSession();
        session.prefersRoutedTurns = [] { return false; };
        return session;
    }

    TaskToolFamily tools()
    {
        TaskToolFamily family;
        family.insert(kWrite, ErrandWriteTool::recording(written));
        return family;
    }

    // Stores an errand of the conversation as it stands, without a runner.
    OruTask storeErrand(TaskStatus status, std::optional<qint64> version = OruTask::kCurrentVersion)
    {
        OruTask task = ErrandRecordFixture::fresh(QStringLiteral("Plan the trip"), QDateTime::currentDateTimeUtc());
        task.status = status;
        task.conversationId = conversation->id();
        task.version = version;
        EXPECT_TRUE(OruTest::run(store->save(task)));
        return task;
    }

    std::shared_ptr<TaskRunner> runnerOf(const QUuid &id)
    {
        return std::dynamic_pointer_cast<TaskRunner>(registry->runner(id));
    }

    QList<FakeService::Request> steps() const { return fake.requests("POST", kCompletions); }

    static json bodyOf(const FakeService::Request &request) { return json::parse(request.body.toStdString()); }

    QTemporaryDir folder;
    TaskScreenErrands screens;
    std::unique_ptr<TaskStore> store;
    std::unique_ptr<TaskRunners> registry;
    std::shared_ptr<ErrandChat> chat;
    QStringList written;
    QList<QUuid> voiced;
};

} // namespace ErrandChatTest

namespace ErrandChatTest {

// A question and its streaming agent-turn answer, stored as a turn leaves
// them before its task has sent anything.
struct StoredTurn
{
    std::shared_ptr<Message> question;
    std::shared_ptr<Message> answer;
    QString key;
};

inline StoredTurn storeTurn(ModelContext &context, const std::shared_ptr<Conversation> &conversation,
                            const QString &text, const QDateTime &created = QDateTime::currentDateTimeUtc())
{
    StoredTurn turn;
    turn.key = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    turn.question = Message::create(QStringLiteral("user"), text, MessageStatus::Done);
    turn.question->setClientTurnId(turn.key);
    turn.question->setCreatedAt(created);
    turn.answer = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Streaming);
    turn.answer->setClientTurnId(turn.key);
    turn.answer->setAgentTurn(true);
    turn.answer->setCreatedAt(created.addMSecs(1));
    context.insert(turn.question);
    turn.question->setConversation(conversation);
    context.insert(turn.answer);
    turn.answer->setConversation(conversation);
    context.save();
    return turn;
}

} // namespace ErrandChatTest
