#pragma once
// The scheduled runs' conversations in the chat store, their chat sessions
// and the errand runners. Interface thread only.
#include "oru/Schedules/ScheduleConversations.h"

#include <QHash>
#include <QPointer>

#include <memory>

class ChatSession;
class ModelContainer;
class ModelContext;
class TaskRunners;

class ScheduleConversationsLive final : public ScheduleConversations
{
public:
    // `runners` may be null (no errands in this build) or go away first.
    ScheduleConversationsLive(std::shared_ptr<ModelContainer> container, TaskRunners *runners);
    ~ScheduleConversationsLive() override;

    void insert(const QUuid &conversationId, const QString &title) override;
    Sent send(const QUuid &conversationId, const QString &ask) override;
    QList<ScheduleMessageFacts> recentMessages(const QUuid &conversationId) override;
    bool isLiveAnswer(const QUuid &messageId) override;
    bool resume(const QUuid &conversationId) override;
    bool holds(const QUuid &conversationId) const override;
    QList<QUuid> held() const override;
    void release(const QUuid &conversationId) override;
    std::optional<TaskStatus> latestErrandStatus(const QUuid &conversationId) override;
    void refreshScheduledRunFlags() override;

private:
    bool hold(const QUuid &conversationId);

    std::shared_ptr<ModelContainer> m_container;
    ModelContext &m_context;
    QPointer<TaskRunners> m_runners;
    QHash<QUuid, QPointer<ChatSession>> m_held;
};
