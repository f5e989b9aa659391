#pragma once
// Which notes and earlier conversations ride with a question, as the
// "memory" object of the chat request and the first version of the answer's
// memory record; and what a re-sent question carries of its earlier attempt.
#include "OruMac/Chat/ChatMemoryTurns.h"

namespace MemoryTurnPlanner {

// The plan of one request. Never fails (a failing step leaves memory out).
QCoro::Task<MemoryTurn::Plan> plan(QString question, QUuid conversationId, std::optional<QString> memoryTitle,
                                   bool deepResearch, std::shared_ptr<ChatIndex> index, bool keeps);
// The plan narrowed to what a re-sent question's earlier attempt carried. Pure.
MemoryTurn::Plan attach(const MemoryTurn::Plan &plan, const CarriedMemory &carried);
// The answer's memory record: the plan's record completed with what the
// question carries and the excerpt count. Pure.
std::optional<MemoryTurnRecord> completeRecord(const std::optional<MemoryTurnRecord> &planRecord,
                                               std::optional<qint64> excerpts, const CarriedMemory &carried);
// What the earlier attempt of a re-sent question carries. Interface thread.
CarriedMemory fromPreviousAnswer(const std::optional<QString> &clientTurnId,
                                 const std::shared_ptr<Message> &earlierQuestion);

} // namespace MemoryTurnPlanner
