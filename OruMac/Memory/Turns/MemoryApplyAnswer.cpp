// Not built yet: settling an answer's memory lands with its own change.
#include "OruMac/Memory/Turns/MemoryApplyAnswer.h"

#include <stdexcept>

namespace MemoryApply {
QCoro::Task<void> applyAnswer(std::shared_ptr<Message>, std::shared_ptr<MemoryStore>, UserDefaults *,
                              std::optional<qint64>)
{
    // The co_return makes this a coroutine; without it the body would end with no Task to return.
    // An awaiting caller resumes normally, with the message and the store unchanged.
    co_return;
}
void persistRecord(Message &, const MemoryTurnRecord &) { throw std::logic_error("answer settling not built"); }
void fetchMessage(Message &) {}
// Answers true for every id and reads no shared state, so it needs no lock on any thread.
bool isMessageLive(const QUuid &) { return true; }
QCoro::Task<void> finishPendingMessages(ModelContext &, std::shared_ptr<MemoryStore>) { co_return; }
void requestFinishPending(ModelContext &, std::shared_ptr<MemoryStore>) {}
} // namespace MemoryApply

namespace MessageMemory {
void settleUnfinishedMemoryPlan(Message &) {}
void holdMemoryBlocksWhileMemoryOff(Message &, UserDefaults &) {}
} // namespace MessageMemory
