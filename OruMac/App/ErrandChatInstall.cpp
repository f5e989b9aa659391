#include "OruMac/App/ErrandChatInstall.h"

#include "OruMac/Chat/ChatErrandRoute.h"
#include "OruMac/Chat/ChatSession.h"
#include "OruMac/Errands/Chat/ErrandChat.h"
#include "OruMac/Errands/ErrandsLog.h"
#include "OruMac/Errands/Presence/ErrandVoice.h"
#include "OruMac/Errands/Runtime/TaskRunner.h"
#include "OruMac/Errands/Runtime/TaskRunners.h"
#include "OruMac/Errands/Runtime/TaskStore.h"
#include "OruMac/Interface/ChatWindow/ChatErrands.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QSet>

namespace {

// The chat window's view of a conversation's errands, read through the
// chat's errand side.
class RunnerChatErrands : public ChatErrands, public std::enable_shared_from_this<RunnerChatErrands>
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

    // Only an errand at work is stopped: one that waits for the person's
    // answer, or has ended, is not the Stop control's to end.
    void stopLatestErrand(const QUuid &conversationId) override
    {
        if (m_chat->errandRouteIsActive(conversationId))
            m_chat->stopErrand(conversationId);
    }

    // The held follow-up reaches the window only once the record that no
    // longer holds it is saved: the first call starts taking it, and the
    // window is told (and asks again) when it is ready.
    std::optional<QString> takeUnsentFollowUp(const QUuid &conversationId) override
    {
        if (const auto ready = m_ready.take(conversationId); !ready.isNull())
            return ready;
        const auto task = m_chat->latestTask(conversationId);
        if (!task || !task->unsentFollowUp || m_taking.contains(conversationId) || !m_chat->services().runners)
            return std::nullopt;
        const auto runner = std::dynamic_pointer_cast<TaskRunner>(m_chat->services().runners->runner(task->id));
        if (!runner)
            return std::nullopt;
        m_taking.insert(conversationId);
        [[maybe_unused]] auto taking = take(weak_from_this(), runner, conversationId);
        return std::nullopt;
    }

private:
    static QCoro::Task<void> take(std::weak_ptr<RunnerChatErrands> weak, std::shared_ptr<TaskRunner> runner,
                                  QUuid conversationId)
    {
        auto taking = runner->takeUnsentFollowUp();
        const std::optional<QString> text = co_await std::move(taking);
        const auto self = weak.lock();
        if (!self) {
            if (text)
                qCWarning(ErrandsLog::log()) << "an unsent follow-up was taken after the chat's errands went"
                                             << "- it is not shown";
            co_return;
        }
        self->m_taking.remove(conversationId);
        if (text && !text->isEmpty())
            self->m_ready.insert(conversationId, *text);
        ChatErrandsNotice::shared().announce();
    }

    std::shared_ptr<ErrandChat> m_chat;
    QSet<QUuid> m_taking;
    QHash<QUuid, QString> m_ready;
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
