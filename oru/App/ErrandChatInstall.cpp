#include "oru/App/ErrandChatInstall.h"

#include "oru/Chat/ChatErrandRoute.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Errands/Chat/ErrandChat.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Presence/ErrandVoice.h"
#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Interface/ChatWindow/ChatErrands.h"

#include <QMetaObject>

namespace {

// The chat window's view of a conversation's errands, read through the
// chat's errand side.
class RunnerChatErrands : public ChatErrands
{
public:
    explicit RunnerChatErrands(std::shared_ptr<ErrandChat> chat) : m_chat(std::move(chat)) {}

    std::optional<OruTask> latestTask(const QUuid &conversationId) const override
    {
        return m_chat->latestTask(conversationId);
    }

    bool errandRouteIsActive(const QUuid &conversationId) const override
    {
        return m_chat->errandRouteIsActive(conversationId);
    }

    // The refusal follows the errand test of the conversation's open session;
    // without one there is nothing the composer could send.
    std::optional<QString> composerErrandRefusal(const QUuid &conversationId, const QString &text) const override
    {
        const QList<ChatSession *> sessions = ChatSession::liveSessions(conversationId);
        if (sessions.isEmpty() || !sessions.constFirst())
            return std::nullopt;
        return m_chat->errandTurnRefusal(*sessions.constFirst(), text);
    }

    void stopLatestErrand(const QUuid &conversationId) override { m_chat->stopErrand(conversationId); }

    // The held follow-up goes into the composer at once while the record
    // without it is saved behind; a save that fails keeps the text held in
    // the errand, so it is offered again rather than lost.
    std::optional<QString> takeUnsentFollowUp(const QUuid &conversationId) override
    {
        const auto task = m_chat->latestTask(conversationId);
        if (!task || !task->unsentFollowUp || task->unsentFollowUp->isEmpty() || !m_chat->services().runners)
            return std::nullopt;
        const auto runner = std::dynamic_pointer_cast<TaskRunner>(m_chat->services().runners->runner(task->id));
        if (!runner || !runner->task().unsentFollowUp)
            return std::nullopt;
        const QString text = *runner->task().unsentFollowUp;
        [[maybe_unused]] auto taking = runner->takeUnsentFollowUp();
        return text;
    }

private:
    std::shared_ptr<ErrandChat> m_chat;
};

QMetaObject::Connection &storeWatch()
{
    static QMetaObject::Connection connection;
    return connection;
}

} // namespace

namespace ErrandChatInstall {

std::shared_ptr<ErrandChat> install(ErrandChatServices services)
{
    QObject::disconnect(storeWatch());
    // Open chat views read the errand values again whenever a record changes.
    if (services.store)
        storeWatch() = QObject::connect(services.store.data(), &TaskStore::tasksChanged, services.store.data(),
                                        [] { ChatErrandsNotice::shared().announce(); });
    // A spoken question that reaches an errand hands the voice turn to the
    // errand's voice until the errand stops working.
    if (!services.voiceErrand)
        services.voiceErrand = [](ChatSession &session, std::shared_ptr<TaskRunner> runner) {
            ErrandVoice::voiceErrand(session, std::move(runner));
        };
    auto chat = std::make_shared<ErrandChat>(std::move(services));
    ErrandRoute::install(chat);
    ChatErrands::install(std::make_shared<RunnerChatErrands>(chat));
    return chat;
}

void uninstall()
{
    QObject::disconnect(storeWatch());
    ChatErrands::install(nullptr);
    ErrandRoute::install(nullptr);
}

} // namespace ErrandChatInstall
