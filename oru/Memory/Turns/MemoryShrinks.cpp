/*
 * Takes a replace that waits because it would drop lines to its end. keepShrink reopens the
 * waiting block with an approval and hands the answer to applyAnswer, while declineShrink closes
 * the block without writing the note. finishApprovedShrink picks up an approved block, checks the
 * switch, the answer and the wash generation, and lets runApprovedBlock write it through a
 * one-block copy of the record. Outcomes come back through putBlock, which places them in the
 * message's current record. declineShrink and finishApprovedShrink claim the message id in
 * InFlight before they change anything.
 */
#include "oru/Memory/Turns/MemoryShrinks.h"

#include "oru/Chat/Message.h"
#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryApplySupport.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Turns/MemoryApplyAnswer.h"
#include "oru/Memory/Turns/MemoryApplyBlock.h"
#include "oru/Memory/Turns/MemoryUndo.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"

namespace {

using A = MemoryWrite::Action;

const QLoggingCategory &memoryShrinksLog()
{
    return ORU_LOG_APP("memory.shrinks");
}

bool sameTitle(const QString &one, const QString &other)
{
    return memoryTitleKey(one) == memoryTitleKey(other);
}

bool waitsUnder(const std::optional<MemoryWrite> &outcome, const QString &title)
{
    return outcome && outcome->action == A::shrinkPending && sameTitle(outcome->title, title);
}

bool isNoteWrite(A action)
{
    // The outcomes that changed a note. settleUndone marks only these, and putBlock calls it only
    // when one of them lands.
    return action == A::created || action == A::replaced || action == A::appended;
}

bool memorySwitchOn(const UserDefaults *settings)
{
    return MemorySettings{settings}.memoryOn();
}

bool answerGone(const Message &message)
{
    // An answer being withdrawn counts as gone even while its object is not yet deleted.
    return message.isDeleted() || MemoryApply::isWithdrawing(message.id());
}

// Keep and Not now change the record the person sees at once; a failed save
// only means the change is written with the next save.
void saveRecordQuietly(Message &message)
{
    if (ModelContext *context = message.modelContext(); context && !context->trySave())
        qCWarning(memoryShrinksLog()) << "the answer's record could not be saved after a shrink decision - it is saved later";
}

void storeRecordAndPending(Message &message, const MemoryTurnRecord &record)
{
    // The record has to be set first, because refreshMemoryPending is given nothing but the
    // message.
    message.setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
    refreshMemoryPending(message);
}

} // namespace

std::optional<qsizetype> approvedShrinkIndex(const MemoryTurnRecord &record)
{
    return record.firstShrinkWaitingBlock();
}

bool hasShrinkPending(const QList<MemoryWrite> &writes, const QString &title)
{
    for (const MemoryWrite &write : writes)
        if (write.action == A::shrinkPending && sameTitle(write.title, title))
            return true;
    return false;
}

// Works on its own copy of the record and returns it changed, or nothing when no shrink under this
// title can be declined; the caller's record stays as it was.
std::optional<MemoryTurnRecord> decliningShrink(MemoryTurnRecord record, const QString &title)
{
    std::optional<qsizetype> writeAt;
    if (record.writes) {
        for (qsizetype i = 0; i < record.writes->size() && !writeAt; ++i)
            if (waitsUnder(record.writes->at(i), title))
                writeAt = i;
        // When the record has a list of writes, that list decides: without a waiting write under
        // the title there is nothing to decline, whatever the plan says. Only a record without the
        // list is judged by its plan alone.
        if (!writeAt)
            return std::nullopt;
    }

    // The block either still waits (done with the waiting outcome) or was
    // reopened by Keep and not landed yet (open with the approval).
    std::optional<qsizetype> blockAt;
    if (record.plan) {
        for (qsizetype i = 0; i < record.plan->size() && !blockAt; ++i) {
            const PlannedBlock &block = record.plan->at(i);
            const bool approved = block.approval && !block.done && sameTitle(block.title.value_or(QString()), title);
            if (approved || (block.done && waitsUnder(block.outcome, title)))
                blockAt = i;
        }
    }

    MemoryWrite declined;
    // The waiting write is the base, so its other fields survive and only the action changes.
    if (writeAt) {
        declined = record.writes->at(*writeAt);
        declined.action = A::shrinkDeclined;
        (*record.writes)[*writeAt] = declined;
    } else {
        if (!blockAt)
            return std::nullopt;
        const std::optional<MemoryWrite> &outcome = record.plan->at(*blockAt).outcome;
        // A block reopened by keepShrink still carries its waiting outcome, since only the
        // approval and done are changed there. A bare write with just the title is made when no
        // such outcome exists.
        if (waitsUnder(outcome, title)) {
            declined = *outcome;
        } else {
            declined = MemoryWrite{};
            declined.title = title;
        }
        declined.action = A::shrinkDeclined;
    }
    if (blockAt) {
        PlannedBlock &block = (*record.plan)[*blockAt];
        // With the approval gone, done set and the outcome declined, the block fits neither test
        // above, so it cannot be declined again or taken for an approved one.
        block.approval = std::nullopt;
        block.done = true;
        block.outcome = declined;
    }
    return record;
}

// Moves the undone flag of the whole record down to its single note writes and clears it, so that
// a write added later does not count as undone. A write with its own value keeps it: with
// record.undone true, a write holding false stays false and one without a value becomes true.
void settleUndone(MemoryTurnRecord &record)
{
    if (record.writes)
        for (MemoryWrite &write : *record.writes)
            if (isNoteWrite(write.action))
                write.undone = write.undone.value_or(record.undone);
    record.undone = false;
}

namespace MessageMemory {

QCoro::Task<bool> keepShrink(std::shared_ptr<Message> message, QString title, std::shared_ptr<MemoryStore> store,
                             UserDefaults *settings)
{
    // This only looks for a claim and takes none. Nothing is awaited between here and the storing
    // of the approval, so no other coroutine on this thread can step in between.
    if (!memorySwitchOn(settings) || MemoryApply::InFlight::contains(message->id()))
        co_return false;
    std::optional<MemoryTurnRecord> record = memoryTurnRecord(*message);
    if (!record)
        co_return false;
    // Declined already, or never waiting: nothing to approve.
    if (record->writes && !hasShrinkPending(*record->writes, title))
        co_return false;
    if (!record->plan)
        co_return false;

    // Points into the local copy of the record; the edits below reach the message only through
    // storeRecordAndPending, and the plan must not be resized before that.
    PlannedBlock *waiting = nullptr;
    for (PlannedBlock &block : *record->plan) {
        if (block.done && waitsUnder(block.outcome, title)) {
            waiting = &block;
            break;
        }
    }
    if (!waiting)
        co_return false;

    // The approval is bound to the text the person saw dropping and to the
    // folder it was in: the replace lands only over that very note.
    waiting->approval = SuggestionApproval{A::replaced, waiting->outcome->beforeHash.value_or(QString()),
                                           waiting->folder.value_or(QString())};
    // Opens the block again. The matching entry in the list of writes stays shrinkPending until
    // putBlock replaces it with the real outcome.
    waiting->done = false;
    storeRecordAndPending(*message, *record);
    saveRecordQuietly(*message);

    co_await MemoryApply::applyAnswer(message, store, settings, std::nullopt);
    // True says that the approval was recorded, not that the replace has landed.
    co_return true;
}

bool declineShrink(Message &message, const QString &title, const std::shared_ptr<MemoryStore> &store)
{
    // A failed claim means other work holds this answer; the record is then left untouched and the
    // caller gets false.
    if (!MemoryApply::InFlight::claim(message.id(), MemoryApply::InFlight::Holder::action))
        return false;
    const MemoryApply::InFlightHold hold(store, message.id());

    const std::optional<MemoryTurnRecord> record = memoryTurnRecord(message);
    if (!record)
        return false;
    const std::optional<MemoryTurnRecord> declined = decliningShrink(*record, title);
    if (!declined)
        return false;
    storeRecordAndPending(message, *declined);
    saveRecordQuietly(message);
    return true;
}

QCoro::Task<void> finishApprovedShrink(std::shared_ptr<Message> message, std::shared_ptr<MemoryStore> store,
                                       UserDefaults *settings)
{
    if (answerGone(*message) || !memorySwitchOn(settings))
        co_return;
    // Looked at before the claim, so an answer without an approved block never takes one.
    if (const auto record = memoryTurnRecord(*message); !record || !approvedShrinkIndex(*record))
        co_return;
    if (!MemoryApply::InFlight::claim(message->id(), MemoryApply::InFlight::Holder::apply))
        co_return;
    // Lives to the end of the coroutine, across the waits below and all the early returns.
    const MemoryApply::InFlightHold hold(store, message->id());

    MemoryApply::fetchMessage(*message);
    co_await store->launchRecovered();

    // Memory may have been switched off, or the answer deleted, while the
    // recovery ran: the approval then waits for the next run.
    if (answerGone(*message) || !memorySwitchOn(settings))
        co_return;
    // Read afresh, because the record checked before the wait may be out of date by now; the
    // position is worked out again for the same reason.
    const std::optional<MemoryTurnRecord> record = memoryTurnRecord(*message);
    if (!record)
        co_return;
    const std::optional<qsizetype> position = approvedShrinkIndex(*record);
    if (!position)
        co_return;
    const PlannedBlock approved = record->plan->at(*position);

    // The position in the plan counts complete blocks only. If the second of three blocks is
    // incomplete, position 1 means the third one, so incomplete blocks have to be left out before
    // indexing.
    QList<MemoryMarkers::MemoryBlock> complete;
    for (const MemoryMarkers::MemoryBlock &block : MemoryMarkers::MemoryBlock::parse(message->content()).blocks)
        if (block.complete)
            complete.append(block);

    MemoryWrite ended;
    ended.title = approved.title.value_or(QString());
    // A record without a generation cannot show that it belongs to the current notes, so it ends
    // as washed just like one whose number differs.
    if (!record->generation || *record->generation != MemoryApply::currentWashGeneration(*store)) {
        qCInfo(memoryShrinksLog()) << "the notes were washed since the answer - the approved replace is not written";
        ended.action = A::washed;
        settleBlock(*message, *position, ended);
    } else if (*position < complete.size()) {
        co_await runApprovedBlock(message, *position, *record, complete.at(*position), store, settings,
                                  record->generation);
    } else {
        qCInfo(memoryShrinksLog()) << "the answer no longer holds the approved block - it ends as failed";
        ended.action = A::failed;
        // Settling marks the block done; left open with its approval it would be picked up again
        // by each later run.
        settleBlock(*message, *position, ended);
    }
}

QCoro::Task<std::optional<MemoryTurnRecord>> runApprovedBlock(std::shared_ptr<Message> message, qsizetype position,
                                                              MemoryTurnRecord record,
                                                              MemoryMarkers::MemoryBlock block,
                                                              std::shared_ptr<MemoryStore> store,
                                                              UserDefaults *settings,
                                                              std::optional<qint64> generation)
{
    if (!record.plan || position < 0 || position >= record.plan->size())
        co_return std::nullopt;
    // The copy holds a single block, so applyBlock sees index 0 while the message keeps the block
    // at position. For position 2 the outcome of index 0 is stored back at 2. The writes and the
    // suggestion are emptied so that those of the other blocks stay out of this run.
    MemoryTurnRecord oneBlock = record;
    oneBlock.plan = QList<PlannedBlock>{record.plan->at(position)};
    oneBlock.writes = std::nullopt;
    oneBlock.suggestion = std::nullopt;
    const QList<MemoryMarkers::MemoryBlock> blocks{block};

    const QUuid id = message->id();
    MemoryApply::Guards guards;
    guards.generation = generation;
    guards.alive = [id] { return MemoryApply::isMessageLive(id); };
    MemoryApply::NoteWritten noteWritten = MemoryApply::noteWrittenCallback(store, generation.value_or(0), message);
    // Lets applyBlock store progress in the message while it works. It throws Cancelled when the
    // answer has gone in the meantime.
    MemoryApply::PersistRecord persist = [message, position](const MemoryTurnRecord &changed) {
        storeBlockOutcome(*message, changed, position);
    };

    for (qsizetype i = 0; i < oneBlock.plan->size(); ++i) {
        if (oneBlock.plan->at(i).done)
            continue;
        // Only a switch turned off explicitly stops here; the earlier checks
        // read an absent switch as on, and so does this one.
        if (settings && settings->boolValue(QString::fromLatin1(MemorySettings::kMemoryOnKey)) == false)
            co_return std::nullopt;
        try {
            co_await MemoryApply::applyBlock(oneBlock, i, blocks, store, guards, noteWritten, persist);
        } catch (const MemoryApply::Deferred &) {
            qCInfo(memoryShrinksLog()) << "the approved replace stays open - the answer stays pending";
            // Nothing is settled here: the block keeps its approval and stays open for a later
            // run.
            co_return std::nullopt;
        } catch (const std::exception &) {
            qCInfo(memoryShrinksLog()) << "the approved replace stopped:" << failureForLog(std::current_exception())
                          << "- the record keeps its last stored state";
            co_return std::nullopt;
        }
    }

    QList<MemoryWrite> writes;
    for (const PlannedBlock &planned : std::as_const(*oneBlock.plan))
        if (planned.outcome)
            writes.append(*planned.outcome);
    oneBlock.writes = writes;
    try {
        // Only the block of the copy is taken over; its list of writes is not, since putBlock
        // updates the message's own list.
        storeBlockOutcome(*message, oneBlock, position);
    } catch (const std::exception &) {
        qCInfo(memoryShrinksLog()) << "the approved replace's outcome could not be stored:"
                      << failureForLog(std::current_exception());
        co_return std::nullopt;
    }
    // Returns the full record as the message now holds it, not the one-block copy.
    co_return memoryTurnRecord(*message);
}

void settleBlock(Message &message, qsizetype position, const MemoryWrite &outcome)
{
    const std::optional<MemoryTurnRecord> record = memoryTurnRecord(message);
    if (!record || !record->plan || position < 0 || position >= record->plan->size())
        return;
    PlannedBlock block = record->plan->at(position);
    block.outcome = outcome;
    block.done = true;
    // A failure ends here with a log line. putBlock has by then put the earlier record back, so
    // the block is still unsettled.
    try {
        putBlock(message, block, position);
    } catch (const std::exception &) {
        qCWarning(memoryShrinksLog()) << "a settled approved block could not be stored:" << failureForLog(std::current_exception())
                         << "- the next run settles it again";
    }
}

void storeBlockOutcome(Message &message, const MemoryTurnRecord &oneBlock, qsizetype position)
{
    // Throwing instead of returning tells the running apply step that its outcome was not stored.
    if (answerGone(message) || !oneBlock.plan || oneBlock.plan->isEmpty())
        throw Cancelled();
    putBlock(message, oneBlock.plan->first(), position);
}

void putBlock(Message &message, const PlannedBlock &block, qsizetype position)
{
    // The current record is the base, not the one the run started with, so changes made to other
    // blocks during the waits are kept. It also serves as the state to go back to if the save
    // fails.
    const std::optional<MemoryTurnRecord> earlier = memoryTurnRecord(message);
    if (!earlier || !earlier->plan || position < 0 || position >= earlier->plan->size())
        throw Cancelled();
    // The waiting write is listed under the title the block had before, and the new block may
    // carry a different one, so the old title is read before the block is replaced.
    const std::optional<QString> oldTitle = earlier->plan->at(position).title;
    if (!oldTitle)
        throw Cancelled();

    MemoryTurnRecord record = *earlier;
    (*record.plan)[position] = block;
    // A block that is not done yet changes only the plan; its write goes on showing as waiting.
    if (block.done && block.outcome && record.writes) {
        for (qsizetype i = 0; i < record.writes->size(); ++i) {
            if (!waitsUnder(record.writes->at(i), *oldTitle))
                continue;
            // Has to run before the outcome goes into the list. If the record was undone and holds
            // one created note, that write is marked undone and the record's flag cleared, so the
            // replace landing now does not inherit it.
            if (isNoteWrite(block.outcome->action))
                settleUndone(record);
            (*record.writes)[i] = *block.outcome;
            break;
        }
    }

    // Read before the new record is stored, because storing it recalculates the pending flag and
    // the old value is needed if the save fails.
    const bool pendingBefore = message.memoryPending();
    storeRecordAndPending(message, record);
    if (ModelContext *context = message.modelContext()) {
        try {
            context->save();
        } catch (...) {
            // What the run goes on from must be what is stored.
            message.setMemoryTurnRecord(earlier);
            message.setMemoryPending(pendingBefore);
            throw;
        }
    }
}

} // namespace MessageMemory
