// Not built yet: approved shrinks land with their own change.
#include "OruMac/Memory/Turns/MemoryShrinks.h"

namespace MessageMemory {
QCoro::Task<bool> keepShrink(std::shared_ptr<Message>, QString, std::shared_ptr<MemoryStore>, UserDefaults *)
{
    co_return false;
}
bool declineShrink(Message &, const QString &, const std::shared_ptr<MemoryStore> &) { return false; }
QCoro::Task<void> finishApprovedShrink(std::shared_ptr<Message>, std::shared_ptr<MemoryStore>, UserDefaults *)
{
    co_return;
}
} // namespace MessageMemory
