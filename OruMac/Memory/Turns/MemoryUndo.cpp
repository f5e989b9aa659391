// Not built yet: the undo lands with its own change.
#include "OruMac/Memory/Turns/MemoryUndo.h"

namespace MemoryApply {
QCoro::Task<bool> undoAnswerWrites(std::shared_ptr<Message>, std::shared_ptr<MemoryStore>) { co_return false; }
} // namespace MemoryApply

namespace MessageMemory {
void retireMemoryUndo(Message &) {}
} // namespace MessageMemory
