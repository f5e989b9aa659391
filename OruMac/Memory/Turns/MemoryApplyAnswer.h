#pragma once
// Settling an answer's memory however the answer ended: applying its blocks
// once it is complete, holding them while Memory is off, closing the plan of
// an answer that ended otherwise, and finishing every answer whose memory
// work is still pending (at launch and after every change of the store's
// revision, never two runs at once). Interface thread unless said otherwise.
#include "OruMac/Chat/MemoryTurnRecord.h"

#include <QUuid>

#include <QCoroTask>

#include <memory>
#include <optional>

class Message;
class MemoryStore;
class ModelContext;
class UserDefaults;

namespace MemoryApply {

// Applies the answer's memory blocks (writes, deletes, then the suggestion's
// automatic keep). `generation`: the wash generation the pending sweep read
// when it began; every other caller passes none (the current one is taken).
// Never throws.
QCoro::Task<void> applyAnswer(std::shared_ptr<Message> message, std::shared_ptr<MemoryStore> store,
                              UserDefaults *settings, std::optional<qint64> generation);

// Stores `record` on the message and saves its context; throws a cancellation
// when the answer is gone or its memory is being withdrawn.
void persistRecord(Message &message, const MemoryTurnRecord &record);
// Brings the message's stored record back into the in-memory message.
void fetchMessage(Message &message);
// False once the answer is being withdrawn or was withdrawn. Any thread.
bool isMessageLive(const QUuid &messageId);

// Over every answer whose memory work is pending. `context` outlives the call.
QCoro::Task<void> finishPendingMessages(ModelContext &context, std::shared_ptr<MemoryStore> store);
// Asks for a pending sweep; returns at once (a sweep under way runs once more after).
void requestFinishPending(ModelContext &context, std::shared_ptr<MemoryStore> store);

} // namespace MemoryApply

namespace MessageMemory {
// Closes the plan of an answer that did not complete. Never fails.
void settleUnfinishedMemoryPlan(Message &message);
// With Memory off, the answer's blocks wait (recorded, not applied).
void holdMemoryBlocksWhileMemoryOff(Message &message, UserDefaults &settings);
} // namespace MessageMemory
