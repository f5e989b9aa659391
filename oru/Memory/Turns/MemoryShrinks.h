#pragma once
// A replacement that would drop lines of a note waits for the person: Keep
// records their approval and runs the answer's memory again; "Not now"
// leaves the note as it was. Interface thread.
//
// A waiting write shows in the record twice: its `writes` entry holds
// `shrinkPending`, and its planned block is done with that same outcome.
// Keep reopens the block with the approval (the block is then open, approved,
// and keeps the answer pending); the finishing run writes it through the
// ordinary block apply and puts the block and its write back in the answer's
// record. Titles match by their key (canonical composition, lower case); an
// absent block title counts as empty.
#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Memory/Store/MemoryMarkers.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

class Message;
class MemoryStore;
class UserDefaults;

// ---- the record's side (pure, any thread)

// The position in `plan` of the first approved shrink: an open block with an
// approval whose title still has a `shrinkPending` write. None without
// `writes` or a plan.
std::optional<qsizetype> approvedShrinkIndex(const MemoryTurnRecord &record);
// Whether some write waits for the person under `title`.
bool hasShrinkPending(const QList<MemoryWrite> &writes, const QString &title);
// The record with the waiting write of `title` declined for good (its write
// and its block, approved or not); none when nothing waits under that title.
std::optional<MemoryTurnRecord> decliningShrink(MemoryTurnRecord record, const QString &title);
// Moves the answer's undo flag onto its note writes, then clears it: a
// replace that lands after the rest of the answer was undone is not undone
// itself, while the earlier writes stay undone.
void settleUndone(MemoryTurnRecord &record);

namespace MessageMemory {

// True when the approval was recorded and the answer's memory ran again.
// False, changing nothing, with Memory off, while other memory work holds the
// answer, or when no write waits under `title`.
QCoro::Task<bool> keepShrink(std::shared_ptr<Message> message, QString title, std::shared_ptr<MemoryStore> store,
                             UserDefaults *settings);
// True when the record changed.
bool declineShrink(Message &message, const QString &title, const std::shared_ptr<MemoryStore> &store);
// Runs the approved shrinks of an answer whose writes are already settled.
QCoro::Task<void> finishApprovedShrink(std::shared_ptr<Message> message, std::shared_ptr<MemoryStore> store,
                                       UserDefaults *settings);

// Writes the approved block at `position` of the answer's plan through the
// block apply, on a record of that block alone, and puts the result back.
// The stored record, or none when the run stopped (Memory off, the block
// stays open, or the answer went). Callers hold the answer as an apply.
QCoro::Task<std::optional<MemoryTurnRecord>> runApprovedBlock(std::shared_ptr<Message> message, qsizetype position,
                                                              MemoryTurnRecord record,
                                                              MemoryMarkers::MemoryBlock block,
                                                              std::shared_ptr<MemoryStore> store,
                                                              UserDefaults *settings,
                                                              std::optional<qint64> generation);
// Closes the block at `position` with `outcome` without running it. Never throws.
void settleBlock(Message &message, qsizetype position, const MemoryWrite &outcome);
// The persist routine of an approved block: puts the one-block record's
// block back at `position`. Throws Cancelled when the answer is gone or
// being withdrawn, or the block cannot be put back.
void storeBlockOutcome(Message &message, const MemoryTurnRecord &oneBlock, qsizetype position);
// Puts `block` at `position` of the answer's plan; once it is done, its
// outcome replaces the title's waiting write. Stores, refreshes the pending
// flag and saves; throws Cancelled when the record, plan or titled block is
// gone, or the save's error.
void putBlock(Message &message, const PlannedBlock &block, qsizetype position);

} // namespace MessageMemory
