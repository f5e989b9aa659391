#pragma once
// Carrying the person's decision on an answer's delete request through to the
// notes folder and back into the answer's record. An answer never removes a
// note on its own: its delete stays `deletePending` until the person says
// Delete or Keep on the saved-memory card (by button or by voice). Delete
// reads the note, binds the text's hash to the write and retains the
// confirmation across launches, then removes the note only while it is that
// very text in that folder under that wash generation. A delete that could
// not be finished at once stays `deleteConfirmed` and is finished (or
// abandoned when the folder or the generation moved on) by a later retry.
//
// Everything here runs on the interface thread; the store steps run on
// workers through MemoryStore::runAfterRecovery and the flows resume here.
// Each flow but keepNoteDecliningDeletion holds the message's in-flight claim
// from start to end, so two actions on one answer never interleave.
#include "oru/Memory/Store/MemoryApplySupport.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace MemoryApply {

// The person chose Delete. True when the note is gone. Throws `finishing`
// while the answer is held by other memory work, `unavailable` when the
// folder is away and nothing was confirmed before, `changed` when the note
// changed between the read and the removal, any other store error the read
// or removal met, or the record save's error.
QCoro::Task<bool> confirmDeletion(QString title, std::shared_ptr<MemoryStore> store, std::shared_ptr<Message> message);

// Removes the confirmed note of `write` (a `deleteConfirmed` write) and
// records the outcome. `fromConfirmation`: right after the person confirmed
// (an absent note then reads as `alreadyGone` rather than `deleted`). True
// when the note is gone.
QCoro::Task<bool> carryOutConfirmedDelete(MemoryWrite write, qint64 generation, std::shared_ptr<MemoryStore> store,
                                          bool fromConfirmation, std::shared_ptr<Message> message);

// Finishes the answer's confirmed deletes that were not carried out yet (the
// folder was away, the app quit). A delete whose folder or wash generation is
// no longer current is abandoned. False when the answer was held, or a delete
// failed for a reason that is not settled (it stays for a later retry).
QCoro::Task<bool> retryMessageBlocks(std::shared_ptr<MemoryStore> store, std::shared_ptr<Message> message);

// The person chose Keep before anything was removed. True when the write
// became `kept`; false while other memory work holds the answer.
bool keepNoteDecliningDeletion(const QString &title, Message &message);

// The person keeps a note a confirmed delete removed in this launch: the text
// held since the removal is written back as a new note, never over another.
// True when the note was written back; otherwise the text is held again
// (unless Memory was washed or the answer went).
QCoro::Task<bool> keepDeletedNote(QString title, std::shared_ptr<MemoryStore> store, std::shared_ptr<Message> message);

// The folder of the answer's `deleted` write of that title; none when there
// is no such write or it names no folder.
std::optional<QString> deletedWriteFolder(const QString &title, const Message &message);

// Drops a retained confirmation under the location lock, on a worker; ends
// once it is dropped (a failure is logged: the key stays retained).
QCoro::Task<void> releaseRetainedConfirmation(std::shared_ptr<MemoryStore> store, QString key);

} // namespace MemoryApply
