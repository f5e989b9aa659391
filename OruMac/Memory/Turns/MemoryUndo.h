#pragma once
// Undoing what an answer wrote to Memory from its saved-memory card, and
// retiring that undo for good once a wash made it meaningless. Interface thread.
#include <QCoroTask>

#include <memory>

class Message;
class MemoryStore;

namespace MemoryApply {
// True when the answer's writes were undone.
QCoro::Task<bool> undoAnswerWrites(std::shared_ptr<Message> message, std::shared_ptr<MemoryStore> store);
} // namespace MemoryApply

namespace MessageMemory {
void retireMemoryUndo(Message &message);
} // namespace MessageMemory
