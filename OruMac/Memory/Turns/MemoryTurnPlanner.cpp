// Not built yet: the planner lands with its own change. Until then memory
// never rides, as with nothing installed.
#include "OruMac/Memory/Turns/MemoryTurnPlanner.h"

namespace MemoryTurnPlanner {
QCoro::Task<MemoryTurn::Plan> plan(QString, QUuid, std::optional<QString>, bool, std::shared_ptr<ChatIndex>, bool)
{
    co_return MemoryTurn::Plan::empty();
}
MemoryTurn::Plan attach(const MemoryTurn::Plan &plan, const CarriedMemory &) { return plan; }
std::optional<MemoryTurnRecord> completeRecord(const std::optional<MemoryTurnRecord> &planRecord, std::optional<qint64>,
                                               const CarriedMemory &)
{
    return planRecord;
}
CarriedMemory fromPreviousAnswer(const std::optional<QString> &, const std::shared_ptr<Message> &) { return {}; }
} // namespace MemoryTurnPlanner
