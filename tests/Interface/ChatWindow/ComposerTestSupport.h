#pragma once
// What the composer tests share: a chat view over the chat-session fixture
// (fake service answering every question), and stand-ins for the errand
// registry and the chat index that record what they are asked.
#include "oru/Chat/ChatIndexing.h"
#include "oru/Interface/ChatWindow/ChatErrands.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "tests/Chat/ChatSessionFixture.h"

#include <QStringList>

#include <memory>

namespace ComposerTest {

// An errand registry with one scripted latest errand.
class FakeErrands : public ChatErrands
{
public:
    std::optional<OruTask> latestTask(const QUuid &) const override { return task; }
    bool errandRouteIsActive(const QUuid &) const override { return routeActive; }
    std::optional<QString> composerErrandRefusal(const QUuid &, const QString &text) const override
    {
        refusalAskedWith.append(text);
        return refusal;
    }
    void stopLatestErrand(const QUuid &) override { ++stops; }

    void setStatus(TaskStatus status)
    {
        OruTask made;
        made.id = QUuid::createUuid();
        made.status = status;
        task = made;
    }

    std::optional<OruTask> task;
    bool routeActive = false;
    std::optional<QString> refusal;
    mutable QStringList refusalAskedWith;
    int stops = 0;
};

// A chat index that logs each retitle.
class RecordingIndex : public ChatIndex
{
public:
    void retitle(const QUuid &conversationId, const QString &title) override
    {
        retitles.append({conversationId, title});
        if (log)
            log->append(QStringLiteral("retitle"));
    }
    QList<std::pair<QUuid, QString>> retitles;
    QStringList *log = nullptr;
};

class Fixture : public ChatSessionTest::Fixture
{
protected:
    void SetUp() override
    {
        ChatSessionTest::Fixture::SetUp();
        ChatErrands::install(errands);
        ChatIndex::install(index);
        startReply();
        fake.on("GET", ChatSessionTest::kStreamPath,
                stream(FakeService::StreamScript()
                           .event("delta", nlohmann::json{{"i", 0}, {"text", "ok"}})
                           .event("complete", nlohmann::json{{"costMicro", 1}})
                           .end()));
        view = std::make_unique<ChatViewModel>(conversation, context());
    }
    void TearDown() override
    {
        if (view && view->session())
            view->session()->stopAnswering();
        waitForTurnsToEnd();
        view.reset();
        ChatIndex::install(nullptr);
        ChatErrands::install(nullptr);
        ChatSessionTest::Fixture::TearDown();
    }

    // Gives the view its session, as the open work does.
    ChatSession &openSession()
    {
        auto session = std::make_unique<ChatSession>(conversation, context());
        session->prefersRoutedTurns = [] { return true; };
        view->setSession(std::move(session));
        return *view->session();
    }

    std::shared_ptr<FakeErrands> errands = std::make_shared<FakeErrands>();
    std::shared_ptr<RecordingIndex> index = std::make_shared<RecordingIndex>();
    std::unique_ptr<ChatViewModel> view;
};

} // namespace ComposerTest
