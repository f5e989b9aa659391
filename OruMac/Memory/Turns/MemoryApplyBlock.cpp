// Not built yet: the block apply lands with its own change.
#include "OruMac/Memory/Turns/MemoryApplyBlock.h"

#include <stdexcept>

namespace MemoryApply {
QCoro::Task<QList<PlannedBlock>> planBlocks(QList<MemoryMarkers::MemoryBlock>, std::shared_ptr<MemoryStore>)
{
    throw std::logic_error("block apply not built");
    // Never reached, yet its presence makes the function a coroutine: the exception above is kept
    // in the Task and rethrown at co_await instead of leaving the call itself.
    co_return {};
}
QList<PlannedBlock> planBlocks(const QList<MemoryMarkers::MemoryBlock> &, const std::optional<QSet<QString>> &)
{
    // This overload is a plain function, so the exception leaves the call directly.
    throw std::logic_error("block apply not built");
}
QCoro::Task<void> applyBlock(MemoryTurnRecord &, qsizetype, QList<MemoryMarkers::MemoryBlock>,
                             std::shared_ptr<MemoryStore>, Guards, NoteWritten, PersistRecord)
{
    throw std::logic_error("block apply not built");
    // Keeps this a coroutine, so the error surfaces when the Task is awaited; the turn record is
    // unchanged by then.
    co_return;
}
QCoro::Task<void> writeBlock(PlannedBlock &, qsizetype, MemoryTurnRecord &, WriteContext, NoteWritten, PersistRecord)
{
    throw std::logic_error("block apply not built");
    co_return;
}
void scheduleRetry(const QDateTime &, const std::shared_ptr<MemoryStore> &) { throw std::logic_error("block apply not built"); }
std::optional<QDateTime> nextRetry() { return std::nullopt; }
bool joinBusyCards(const QUuid &) { throw std::logic_error("block apply not built"); }
void leaveBusyCards(const QUuid &) {}
// False holds for every id, since joinBusyCards throws before it could mark a card busy.
bool isCardBusy(const QUuid &) { return false; }
} // namespace MemoryApply
