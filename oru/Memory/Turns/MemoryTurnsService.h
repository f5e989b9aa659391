#pragma once
// The memory turns as the chat session reaches them: the object installed
// behind the chat's memory interface at start. It only routes each operation
// to the part of the memory turns that does it, with the shared notes store
// and the application's settings.
#include "oru/Chat/ChatMemoryTurns.h"

#include <memory>

class MemoryStore;
class UserDefaults;

class MemoryTurnsService : public MemoryTurnServices
{
public:
    // `settings` outlives the service.
    MemoryTurnsService(std::shared_ptr<MemoryStore> store, UserDefaults *settings);

    QCoro::Task<MemoryTurn::Plan> plan(QString question, QUuid conversationId, std::optional<QString> memoryTitle,
                                       bool deepResearch, std::shared_ptr<ChatIndex> index,
                                       std::shared_ptr<ChatMemoryStore> store, bool keeps) override;
    MemoryTurn::Plan attach(const MemoryTurn::Plan &plan, const CarriedMemory &carried) const override;
    std::optional<MemoryTurnRecord> completeRecord(const std::optional<MemoryTurnRecord> &planRecord,
                                                   std::optional<qint64> excerpts,
                                                   const CarriedMemory &carried) const override;
    CarriedMemory fromPreviousAnswer(const std::optional<QString> &clientTurnId,
                                     const std::shared_ptr<Message> &earlier) const override;
    QCoro::Task<void> finishPendingMessages(ModelContext &context, std::shared_ptr<ChatMemoryStore> store) override;
    QCoro::Task<void> awaitCardSettled(std::chrono::milliseconds limit, std::shared_ptr<ChatMemoryStore> store,
                                       UserDefaults *defaults, std::shared_ptr<Message> answer) override;
    QCoro::Task<QString> applySpokenDecision(std::shared_ptr<Message> answer, QString headline, SpokenReply reply,
                                             QString heard) override;
    void settleUnfinishedMemoryPlan(Message &answer) override;
    void holdMemoryBlocksWhileMemoryOff(UserDefaults &defaults, Message &answer) override;
    QCoro::Task<void> applyAnswer(std::shared_ptr<ChatMemoryStore> store, UserDefaults *defaults, bool flag,
                                  std::shared_ptr<Message> answer) override;

private:
    std::shared_ptr<MemoryStore> m_store;
    UserDefaults *m_settings;
};
