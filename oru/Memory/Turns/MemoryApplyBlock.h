#pragma once
// Carrying one planned memory block of an answer to its end: planning the
// blocks, checking each still matches the answer text, titling untitled
// writes, writing a block in two passes (intent first, then the write while
// the intent still holds), preparing deletes, settling every block with an
// outcome and pacing the retries of transient failures. After every change
// of a block the whole record goes to the caller's persist routine, so the
// record on the answer is always the truth and a crash leaves a record the
// next launch continues from.
//
// Also here: the set of answers whose memory card has an action running. The
// retry clock that wakes the store once the earliest retry is due is declared
// beside the in-flight hold (MemoryApplySupport.h, included here), whose
// release needs it, and built with this apply. Everything runs on the
// interface thread; store steps run on workers and are awaited here.
#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Memory/Store/MemoryApplySupport.h"
#include "oru/Memory/Store/MemoryMarkers.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class MemoryStore;

namespace MemoryApply {

// What every write of an apply carries: the wash generation the work belongs
// to and whether the work is still wanted. Without a generation the apply
// takes the store's current one when it starts: an answer's write is never
// made past a wash, whatever the caller knew.
struct Guards
{
    std::optional<qint64> generation;
    std::function<bool()> alive; // empty: always alive
};

// The block stays open (waiting, transient, or not decidable yet). Not a
// failure: the caller stops on that block and leaves the answer pending.
struct Deferred : std::exception
{
    const char *what() const noexcept override { return "the memory block stays open"; }
};

// The inputs of one block write.
struct WriteContext
{
    QString text;
    QString title;
    QList<RodeNote> rode;
    std::optional<QString> rodeFolder;
    std::optional<QStringList> read;
    std::shared_ptr<MemoryStore> store;
    Guards guards;
    std::optional<SuggestionApproval> approval;
    bool asksFirst = false;
};

// Stores the record (throws a cancellation when the answer is gone, or the
// save's error). Interface thread.
using PersistRecord = std::function<void(const MemoryTurnRecord &)>;
// Called after a write that changed an existing note: its title and the text it had before.
using NoteWritten = std::function<void(const QString &title, const QString &previous)>;

// One planned block per parsed block, in order. Reads the taken "Note N"
// titles (on a worker) only when some write has no title.
QCoro::Task<QList<PlannedBlock>> planBlocks(QList<MemoryMarkers::MemoryBlock> blocks,
                                            std::shared_ptr<MemoryStore> store);
// The same given the taken title keys already read (none: the read failed). Pure.
QList<PlannedBlock> planBlocks(const QList<MemoryMarkers::MemoryBlock> &blocks,
                               const std::optional<QSet<QString>> &taken);

// Carries the block at `index` of `record.plan` as far as it goes now.
// Returns when the block is done or there was nothing to do; throws Deferred
// when it stays open; rethrows the persist routine's errors.
QCoro::Task<void> applyBlock(MemoryTurnRecord &record, qsizetype index, QList<MemoryMarkers::MemoryBlock> blocks,
                             std::shared_ptr<MemoryStore> store, Guards guards, NoteWritten noteWritten,
                             PersistRecord persist);

// Makes the write of one titled write block; leaves the outcome in `block`.
// The intent is recorded in the block and persisted before the note is
// touched; a note that changes between intent and write revises the intent,
// and the third revision gives up as `keptChanging`.
QCoro::Task<void> writeBlock(PlannedBlock &block, qsizetype index, MemoryTurnRecord &record, WriteContext context,
                             NoteWritten noteWritten, PersistRecord persist);

// Whether a block's recorded intent reached its note, for a block whose
// outcome cannot be trusted (five transient failures, or an answer settled
// after a crash). Replays an unfinished journal first; undecided while the
// journal still holds work of the current folder, while the folder is
// another than the one the intent was made for, or when the note cannot be
// read. Takes the location lock. Worker thread.
enum class Landing { landed, notLanded, undecided };
Landing intentLanded(const PlannedBlock &block, MemoryStore &store);

// ---- the retry clock: scheduleRetry / nextRetry in MemoryApplySupport.h

// ---- answers whose memory card has an action running (interface thread)
// Adds the id; false when it was there already (the caller must not act).
bool joinBusyCards(const QUuid &messageId);
void leaveBusyCards(const QUuid &messageId);
bool isCardBusy(const QUuid &messageId);

} // namespace MemoryApply
