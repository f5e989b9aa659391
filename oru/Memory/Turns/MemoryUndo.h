#pragma once
// Undoing what an answer wrote to Memory from its saved-memory card, and
// retiring that undo for good once a wash made it meaningless. Interface
// thread unless said otherwise.
//
// An answer's notes are put back only while nothing moved under them: the
// writes must belong to the current wash generation, each note must still
// hold what the answer wrote, and a replaced or appended note's earlier text
// must still be held in memory (it is not kept across a restart). Anything
// else refuses the undo and leaves the record as it was; a wash retires it.
#include "oru/Chat/MemoryTurnRecord.h"

#include <QHash>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

class Message;
class MemoryStore;

namespace MemoryApply {

// True when the answer's writes were undone.
QCoro::Task<bool> undoAnswerWrites(std::shared_ptr<Message> message, std::shared_ptr<MemoryStore> store);

// The writes an undo would put back: created, replaced or appended ones not
// undone yet (a write without its own flag takes the record's), in order,
// from `writes` only.
QList<MemoryWrite> undoableWrites(const MemoryTurnRecord &record);

// The undo itself: none when something blocks it, else whether the notes
// were put back. `held` is the answer's entry of the registry of replaced
// notes. Worker thread; may throw.
std::optional<bool> undoStep(const QList<MemoryWrite> &writes, const QHash<QString, QString> &held,
                             qint64 generation, MemoryStore &store);

// The wash generation as the store's settings hold it now; read without the
// notes lock, so the interface thread never waits on a store step. Any thread.
qint64 currentWashGeneration(const MemoryStore &store);

} // namespace MemoryApply

namespace MessageMemory {
// The answer's undo can never happen any more: the record says so (stored,
// not saved) and the texts held for it are dropped.
void retireMemoryUndo(Message &message);
} // namespace MessageMemory
