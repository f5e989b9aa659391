#pragma once
// Settling an answer's memory however the answer ended: applying its blocks
// once it is complete, holding them while Memory is off, closing the plan of
// an answer that ended otherwise, and finishing every answer whose memory
// work is still pending (at launch and after every change of the store's
// revision, never two runs at once). Interface thread unless said otherwise.
#include "oru/Chat/MemoryTurnRecord.h"

#include <QUuid>

#include <QCoroTask>

#include <functional>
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
// `settings` holds the Memory switches (none: the standard settings).
// Never throws.
QCoro::Task<void> applyAnswer(std::shared_ptr<Message> message, std::shared_ptr<MemoryStore> store,
                              UserDefaults *settings, std::optional<qint64> generation);

// Stores `record` on the message and saves its context; throws Cancelled
// when the answer is gone or its memory is being withdrawn, and the save's
// error (with the earlier record and pending flag put back) when it fails.
void persistRecord(Message &message, const MemoryTurnRecord &record);
// What a write that changed an existing note leaves for the undo: the text
// the note had before, registered for the answer under `generation`.
std::function<void(const QString &, const QString &)> noteWrittenCallback(std::shared_ptr<MemoryStore> store,
                                                                          qint64 generation,
                                                                          std::shared_ptr<Message> message);
// Brings what the persistent store holds of the message back into the
// in-memory message (attributes without unsaved changes are re-read).
void fetchMessage(Message &message);
// False once the answer is being withdrawn or was withdrawn. Any thread.
bool isMessageLive(const QUuid &messageId);
// The answer was deleted or its memory is being withdrawn: nothing more may
// be written on its behalf.
bool isGone(const Message &message);
// `settings`, or the standard settings when none is given.
UserDefaults *settingsOrStandard(UserDefaults *settings);
// The Memory switch as `settings` (none: the standard settings) hold it.
bool memoryOn(UserDefaults *settings);

// Over every answer whose memory work is pending: confirmed deletes that did
// not finish, finished answers settled again, errored answers closed.
// `context` outlives the call; `settings` none: the standard settings.
QCoro::Task<void> finishPendingMessages(ModelContext &context, std::shared_ptr<MemoryStore> store,
                                        UserDefaults *settings = nullptr);
// Asks for a pending sweep; returns at once (a sweep under way runs once
// more after it). Shares its bookkeeping with the revision watch.
void requestFinishPending(ModelContext &context, std::shared_ptr<MemoryStore> store,
                          UserDefaults *settings = nullptr);

} // namespace MemoryApply

namespace MessageMemory {
// Closes the plan of an answer that will not stream any further. Blocks
// without a write intent close at once; a write whose intent was recorded is
// first checked against the note on a worker (a write that landed before the
// answer was cut off keeps its outcome rather than reading as failed), and
// the plan closes once that check is back. Never fails.
void settleUnfinishedMemoryPlan(Message &message, const std::shared_ptr<MemoryStore> &store);
// The same, awaited to its end (the landed check included).
QCoro::Task<void> settleUnfinishedMemoryPlanChecked(std::shared_ptr<Message> message,
                                                    std::shared_ptr<MemoryStore> store);
// With Memory off, an answer that was never planned settles with nothing
// written; a planned one keeps its blocks for when Memory is on again.
void holdMemoryBlocksWhileMemoryOff(Message &message, UserDefaults &settings);
} // namespace MessageMemory
