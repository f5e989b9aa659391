#pragma once
// The chat view tests' setting: the chat-session fixture (fake service on
// loopback, in-memory store with one conversation "Trip", consent allowed)
// plus a tray, a transcription hub and an errand registry of the test's own,
// and helpers to add messages and to open a view.
#include "oru/Chat/Message.h"
#include "oru/Interface/Answer/TranscriptionHub.h"
#include "oru/Interface/Answer/TrayDelivery.h"
#include "oru/Interface/ChatWindow/ChatErrands.h"
#include "oru/Interface/ChatWindow/ChatOpening.h"
#include "oru/Interface/ChatWindow/Composer/ComposerDraftStore.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "tests/Chat/ChatSessionFixture.h"

#include <memory>

namespace ChatViewTest {

// An errand registry holding at most one errand, for the fixture's conversation.
class FakeErrands : public ChatErrands
{
public:
    std::optional<OruTask> task;
    bool routeBusy = false;
    int stops = 0;
    int takes = 0;

    std::optional<OruTask> latestTask(const QUuid &conversationId) const override
    {
        return task && task->conversationId == conversationId ? task : std::nullopt;
    }
    bool errandRouteIsActive(const QUuid &conversationId) const override
    {
        return latestTask(conversationId) && routeBusy;
    }
    void stopLatestErrand(const QUuid &conversationId) override
    {
        if (latestTask(conversationId))
            ++stops;
    }
    std::optional<QString> takeUnsentFollowUp(const QUuid &conversationId) override
    {
        ++takes;
        if (!latestTask(conversationId))
            return std::nullopt;
        return std::exchange(task->unsentFollowUp, std::nullopt);
    }
};

class Fixture : public ChatSessionTest::Fixture
{
protected:
    void SetUp() override
    {
        ChatSessionTest::Fixture::SetUp();
        TrayDelivery::install(&tray);
        TranscriptionHub::install(&hub);
        ChatErrands::install(errands);
        // Drafts still held go to this test's settings, not the next one's.
        ComposerDraftStore::shared().flush();
        ChatViewModel::pendingFill().reset();
        ChatViewModel::pendingFocus().reset();
    }
    void TearDown() override
    {
        // Drafts still held go to this test's settings, not the next one's.
        ComposerDraftStore::shared().flush();
        ChatViewModel::pendingFill().reset();
        ChatViewModel::pendingFocus().reset();
        ChatErrands::install(nullptr);
        TranscriptionHub::install(nullptr);
        TrayDelivery::install(nullptr);
        ChatSessionTest::Fixture::TearDown();
    }

    std::shared_ptr<Message> addMessage(const QString &role, const QString &status, int secondsAgo,
                                        const QString &content = QStringLiteral("text"))
    {
        auto message = Message::create(role, content, MessageStatus::Done);
        message->setStatusRaw(status);
        message->setCreatedAt(QDateTime::currentDateTimeUtc().addSecs(-secondsAgo));
        message->setConversation(conversation);
        context().insert(message);
        context().save();
        return message;
    }

    FakeService::Route balanceReply(qint64 balanceMicro)
    {
        return fake.on("GET", "/v1/me",
                       FakeService::Reply::json(200, {{"queriesUsed", 3}, {"balanceMicro", balanceMicro},
                                                      {"lowBalance", false}}));
    }

    std::unique_ptr<ChatViewModel> makeView() { return std::make_unique<ChatViewModel>(conversation, context()); }

    // Runs the open work to its end.
    void openView(ChatViewModel &view)
    {
        view.opening()->open();
        ASSERT_TRUE(ClientTest::spinUntil([&] { return !view.opening()->isOpening(); })) << "the open work did not end";
    }

    // An errand of the fixture's conversation with the given status.
    OruTask errand(TaskStatus status)
    {
        OruTask task;
        task.id = QUuid::createUuid();
        task.title = QStringLiteral("Book the train");
        task.status = status;
        task.conversationId = conversation->id();
        return task;
    }

    TrayDelivery tray;
    TranscriptionHub hub;
    std::shared_ptr<FakeErrands> errands = std::make_shared<FakeErrands>();
};

} // namespace ChatViewTest
