/*
 * Turns the memory blocks of an answer into written notes and closes plans that were cut off
 * midway. State travels in the message's MemoryTurnRecord: a plan is stored first, each block is
 * then applied and marked done, and the presence of `writes`, even an empty list, means the answer
 * is settled. applyAnswer drives the normal path and then the suggested note, while the
 * MessageMemory functions settle interrupted answers or those finished with Memory off. Work that
 * waits claims the answer through InFlight first and checks again after the wait, because the
 * answer, the switches or the notes' generation may have changed meanwhile.
 */
#include "oru/Memory/Turns/MemoryApplyAnswer.h"

#include "oru/Chat/Message.h"
#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryApplySupport.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Turns/MemoryApplyBlock.h"
#include "oru/Memory/Turns/MemoryShrinks.h"
#include "oru/Memory/Turns/MemoryUndo.h"
#include "oru/Memory/Turns/SuggestionKeeping.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"

#include <QHash>

#include <algorithm>

namespace {

using Action = MemoryWrite::Action;

const QLoggingCategory &memoryApplyAnswerLog()
{
    return ORU_LOG_APP("memory.settle");
}

// Saves the message's context where a failed save only delays what is
// already set in memory.
void saveQuietly(Message &message, const char *what)
{
    if (ModelContext *context = message.modelContext(); context && !context->trySave())
        qCWarning(memoryApplyAnswerLog()) << "the answer's context could not be saved after" << what
                         << "- the change stays in memory and is saved with the next save";
}

// Changes the message in memory only; refreshing the pending flag and saving the context are left
// to the caller.
void storeRecord(Message &message, const MemoryTurnRecord &record)
{
    message.setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
}

// The outcomes of the plan's blocks that have one, in plan order.
QList<MemoryWrite> planOutcomes(const QList<PlannedBlock> &plan)
{
    // Blocks that closed without an outcome drop out, so the list can be shorter than the plan or
    // empty. An empty list still settles the answer, since callers test whether `writes` is there
    // and not what it holds.
    QList<MemoryWrite> writes;
    for (const PlannedBlock &block : plan)
        if (block.outcome)
            writes.append(*block.outcome);
    return writes;
}

void clearStaleMemoryPending(Message &message)
{
    if (!message.memoryPending() || memoryTurnRecord(message))
        return;
    message.setMemoryPending(false);
    saveQuietly(message, "clearing a stale pending flag");
}

// The answer's blocks belonged to notes a wash removed: none is written.
void settleWashedAnswer(Message &message, MemoryTurnRecord record)
{
    // An empty list rather than none: a later applyAnswer then sees a settled record and does not
    // walk the blocks again.
    record.writes = QList<MemoryWrite>();
    storeRecord(message, record);
    refreshMemoryPending(message);
    saveQuietly(message, "settling a washed answer");
}

// ---------------------------------------------------------------- unfinished plans

bool isOpenWrite(const PlannedBlock &block)
{
    return !block.done && block.op == PlannedBlock::Op::write && block.title;
}

// The intents whose landing decides a block's outcome: open titled writes
// that recorded one.
QHash<qsizetype, PlannedBlock> blocksToCheck(const QList<PlannedBlock> &plan)
{
    // Keyed by plan index, so that what is found out about a note can be matched to its block
    // again in closeOpenBlocks.
    QHash<qsizetype, PlannedBlock> blocks;
    for (qsizetype i = 0; i < plan.size(); ++i)
        if (isOpenWrite(plan.at(i)) && plan.at(i).intent)
            blocks.insert(i, plan.at(i));
    return blocks;
}

// Closes every open block: a write that landed keeps its intent as outcome;
// a titled write that got as far as an intent or an outcome otherwise
// failed; everything else closes without an outcome.
void closeOpenBlocks(QList<PlannedBlock> &plan, const QHash<qsizetype, bool> &landed)
{
    // For example, take three open titled writes: the first has an intent that landed, the second
    // an intent that did not, the third has neither intent nor outcome. They close with the
    // intent, with `failed` and with nothing, so planOutcomes then gives two writes.
    for (qsizetype i = 0; i < plan.size(); ++i) {
        PlannedBlock &block = plan[i];
        if (block.done)
            continue;
        // Must be worked out before `done` is set: isOpenWrite is false for a done block, so in
        // the other order no interrupted write would ever be reported as failed.
        const bool started = isOpenWrite(block) && (block.intent || block.outcome);
        block.done = true;
        // An index missing from `landed` counts as not landed. Indexes in it come from
        // blocksToCheck, which takes only blocks with an intent, so the intent can be read here.
        if (landed.value(i, false)) {
            MemoryWrite outcome = *block.intent;
            // The folder comes from the outcome itself, else from the recorded intent folder, else
            // from the plan; the block then takes over the same folder so the two agree.
            if (!outcome.folder)
                outcome.folder = block.intentFolder ? block.intentFolder : block.folder;
            block.folder = outcome.folder;
            block.outcome = outcome;
        } else if (started) {
            block.outcome = MemoryWrite{*block.title, Action::failed};
        } else {
            block.outcome = std::nullopt;
        }
    }
}

// `settled` means the record got its writes in memory, not that it was saved. `leftAlone` covers
// answers that are busy, already settled or not ready to be closed; a stale pending flag may still
// have been cleared.
enum class Unfinished { settled, leftAlone, needsCheck };

// The part of closing an unfinished plan that needs no note read. Gives
// `needsCheck` (nothing changed) when some write recorded an intent.
Unfinished settleWithoutReads(Message &message)
{
    if (MemoryApply::InFlight::contains(message.id()))
        return Unfinished::leftAlone; // the running work settles the answer itself
    auto record = memoryTurnRecord(message);
    if (!record) {
        clearStaleMemoryPending(message);
        return Unfinished::leftAlone;
    }
    if (record->writes)
        return Unfinished::leftAlone;
    // The walk stores its plan before it applies the first block, so a record without a plan has
    // no note write behind it and can settle as empty.
    if (!record->plan) {
        record->writes = QList<MemoryWrite>();
        storeRecord(message, *record);
        refreshMemoryPending(message);
        return Unfinished::settled;
    }
    const auto status = message.status();
    // A finished answer keeps its open blocks: applyAnswer can resume the stored plan, skipping
    // the blocks already done. Only an answer with another status has its plan closed here.
    if (!status || *status == MessageStatus::Done)
        return Unfinished::leftAlone;
    if (!blocksToCheck(*record->plan).isEmpty())
        return Unfinished::needsCheck;
    // No open titled write has an intent at this point, so there is no landing to pass on.
    closeOpenBlocks(*record->plan, {});
    record->writes = planOutcomes(*record->plan);
    storeRecord(message, *record);
    refreshMemoryPending(message);
    return Unfinished::settled;
}

} // namespace

// ---------------------------------------------------------------- the answer's memory

namespace MemoryApply {

bool isGone(const Message &message)
{
    return message.isDeleted() || !isMessageLive(message.id());
}

UserDefaults *settingsOrStandard(UserDefaults *settings)
{
    return settings ? settings : &UserDefaults::standard();
}

bool memoryOn(UserDefaults *settings)
{
    return MemorySettings{settingsOrStandard(settings)}.memoryOn();
}

// Needs only the id, so a guard can ask it without holding the message. Deletion of the message
// object is not covered; isGone adds that.
bool isMessageLive(const QUuid &messageId)
{
    return !isWithdrawing(messageId) && !isDiscarded(messageId) && !isWithdrawn(messageId);
}

NoteWritten noteWrittenCallback(std::shared_ptr<MemoryStore> store, qint64 generation,
                                std::shared_ptr<Message> message)
{
    return [store = std::move(store), generation, message = std::move(message)](const QString &title,
                                                                                const QString &previous) {
        // The text a write replaced stays for the undo only while the notes
        // are those the write happened in and the answer is still there.
        if (currentWashGeneration(*store) != generation || message->isDeleted() || isWithdrawing(message->id()))
            return;
        MemoryTurn::recordReplaced(message->id(), title, previous, generation, false);
    };
}

// Stores the record and saves it, or throws with the message as it was: Cancelled when the answer
// is gone, the save's own exception after the rollback otherwise. The walk relies on the throw to
// stop before it goes further than what is stored. Without a context the record stays in memory
// and the call succeeds.
void persistRecord(Message &message, const MemoryTurnRecord &record)
{
    if (isGone(message))
        throw Cancelled();
    // Both values are taken before storeRecord, because refreshing can change the pending flag too
    // and a failed save has to put back the pair.
    const auto earlier = message.memoryTurnData();
    const bool earlierPending = message.memoryPending();
    storeRecord(message, record);
    refreshMemoryPending(message);
    ModelContext *context = message.modelContext();
    if (!context)
        return;
    try {
        context->save();
    } catch (const std::exception &failure) {
        qCWarning(memoryApplyAnswerLog()) << "an answer's memory record could not be saved:" << failure.what()
                         << "- the earlier record is put back and the work stops here";
        message.setMemoryTurnData(earlier);
        message.setMemoryPending(earlierPending);
        throw;
    }
}

void fetchMessage(Message &message)
{
    ModelContext *context = message.modelContext();
    if (!context || message.isDeleted() || message.persistentId() == 0)
        return;
    try {
        context->refresh(&message);
    } catch (const std::exception &failure) {
        qCInfo(memoryApplyAnswerLog()) << "the answer's stored record could not be read:" << failure.what()
                      << "- the record in memory is used";
    }
}

namespace {

// The walk over the plan's open blocks; the record, or nothing when it stopped.
QCoro::Task<std::optional<MemoryTurnRecord>> writePlannedBlocks(std::shared_ptr<Message> message,
                                                                MemoryTurnRecord record,
                                                                std::shared_ptr<MemoryStore> store,
                                                                UserDefaults *settings, qint64 expected)
{
    QList<MemoryMarkers::MemoryBlock> complete;
    for (const MemoryMarkers::MemoryBlock &block : MemoryMarkers::MemoryBlock::parse(message->content()).blocks)
        if (block.complete)
            complete.append(block);

    const QUuid id = message->id();
    Guards guards{expected, [id] { return isMessageLive(id); }};
    NoteWritten noteWritten = noteWrittenCallback(store, expected, message);
    PersistRecord persist = [message](const MemoryTurnRecord &changed) { persistRecord(*message, changed); };

    // A plan left by an earlier walk is reused, so the walk continues where that one stopped. A
    // new plan is persisted before any block is applied; otherwise an interruption would leave
    // written notes that no record mentions.
    if (!record.plan) {
        QList<PlannedBlock> plan = co_await planBlocks(complete, store);
        record.plan = std::move(plan);
        try {
            persist(record);
        } catch (const std::exception &failure) {
            qCInfo(memoryApplyAnswerLog()) << "the answer's plan was not stored:" << failure.what() << "- nothing is written";
            co_return std::nullopt;
        }
    }
    for (qsizetype index = 0; index < record.plan->size(); ++index) {
        if (record.plan->at(index).done)
            continue;
        // Asked again for each block, since the person can switch Memory off while an earlier
        // block is being awaited.
        if (!memoryOn(settings))
            co_return std::nullopt; // the rest waits until Memory is on again
        // Either way out leaves `writes` unset, so the answer is not settled and a later
        // applyAnswer can take up the remaining blocks. Deferred is caught first and ends the walk
        // without a log line.
        try {
            co_await applyBlock(record, index, complete, store, guards, noteWritten, persist);
        } catch (const Deferred &) {
            co_return std::nullopt;
        } catch (const std::exception &failure) {
            qCInfo(memoryApplyAnswerLog()) << "an answer's memory block stopped:" << failure.what() << "- the answer stays pending";
            co_return std::nullopt;
        }
    }
    // Reached only when every block was passed, which is what lets the presence of `writes` stand
    // for a fully walked plan.
    record.writes = planOutcomes(*record.plan);
    try {
        persist(record);
    } catch (const std::exception &failure) {
        qCInfo(memoryApplyAnswerLog()) << "the answer's settled writes were not stored:" << failure.what()
                      << "- the answer stays pending";
        co_return std::nullopt;
    }
    co_return record;
}

QCoro::Task<void> adoptAppliedRecord(std::shared_ptr<Message> message, std::shared_ptr<MemoryStore> store,
                                     std::optional<MemoryTurnRecord> applied)
{
    if (!applied)
        co_return;
    // The walk has normally persisted this same record already, so this stores it again only when
    // the message holds something different.
    if (!isGone(*message) && memoryTurnRecord(*message) != applied) {
        const auto earlier = message->memoryTurnData();
        storeRecord(*message, *applied);
        if (ModelContext *context = message->modelContext(); context && !context->trySave()) {
            qCWarning(memoryApplyAnswerLog()) << "the applied record could not be saved - the earlier record is put back";
            message->setMemoryTurnData(earlier);
        }
    }
    // `writes` can be read without a check: writePlannedBlocks gives a record back only after
    // setting it.
    const bool deletedSome = std::any_of(applied->writes->cbegin(), applied->writes->cend(),
                                         [](const MemoryWrite &write) { return write.action == Action::deleted; });
    if (deletedSome)
        co_await followNoteRename(store, message);
}

// Whether the record now holds writes.
QCoro::Task<bool> applyBlocks(std::shared_ptr<Message> message, std::shared_ptr<MemoryStore> store,
                              UserDefaults *settings, std::optional<qint64> generation)
{
    if (!memoryOn(settings))
        co_return false;
    const QUuid id = message->id();
    // A failed claim means other work holds this answer. Returning false also keeps applyAnswer
    // from starting the automatic keep.
    if (!InFlight::claim(id, InFlight::Holder::apply))
        co_return false;
    // Every way out of the claim lets go of it.
    const InFlightHold hold(store, id);

    // Read again under the claim: the record applyAnswer looked at may be out of date, and another
    // holder may have settled the answer in between.
    fetchMessage(*message);
    auto record = memoryTurnRecord(*message);
    if (!record || record->writes)
        co_return false;
    // Raised and saved before the first wait, so a walk cut off by a quit
    // is still found pending at the next launch.
    message->setMemoryPending(true);
    saveQuietly(*message, "marking its memory pending");

    co_await store->launchRecovered();
    // The wait may have been long, so the earlier checks are repeated. Leaving here keeps the
    // pending flag raised.
    if (isGone(*message) || !memoryOn(settings))
        co_return false;
    const qint64 current = store->washGeneration();
    // The record's own generation wins, then the caller's, then the store's current one. A record
    // made under generation 4 while the store is at 5 is settled as washed; with neither value
    // given, the two are equal and the walk goes ahead.
    const qint64 expected = record->generation ? *record->generation : generation.value_or(current);
    if (expected != current) {
        settleWashedAnswer(*message, *record);
        co_return false;
    }
    // Goes out with the walk's first persist, so a resumed walk is measured against the generation
    // this one began in.
    record->generation = expected;
    std::optional<MemoryTurnRecord> walked = co_await writePlannedBlocks(message, *record, store, settings, expected);
    co_await adoptAppliedRecord(message, store, std::move(walked));
    // Read from the message and not from the walk's result, since adopting the record may have
    // been skipped or rolled back.
    const auto stored = memoryTurnRecord(*message);
    co_return stored && stored->writes;
}

} // namespace

QCoro::Task<void> applyAnswer(std::shared_ptr<Message> message, std::shared_ptr<MemoryStore> store,
                              UserDefaults *settings, std::optional<qint64> generation)
{
    if (!message || !store || message->isDeleted() || isWithdrawing(message->id()) || isDiscarded(message->id()))
        co_return;
    settings = MemoryApply::settingsOrStandard(settings);
    const auto record = memoryTurnRecord(*message);
    if (!record) {
        clearStaleMemoryPending(*message);
        co_return;
    }
    const std::shared_ptr<SuggestionKeeping> keeping = SuggestionKeeping::shared();
    if (record->writes) {
        // Settled earlier: only a kept suggestion and an approved shrink may be left.
        co_await keeping->keep(store, settings, message);
        co_await MessageMemory::finishApprovedShrink(message, store, settings);
        co_return;
    }
    // Decided once: a settings change later in this call does not change it.
    const MemorySettings switches{settings};
    const bool mayKeep = record->keeps.value_or(false) && switches.memoryOn() && switches.keeps();
    // Marked before the first wait of this path. Only the call that got true clears the mark at
    // the end, so a mark set by someone else is left standing.
    const bool ownsSettling = mayKeep && keeping->startSettling(message->id());
    bool applied = false;
    // Failures end here so that stopSettling below is still reached; otherwise the answer would
    // stay marked as settling.
    try {
        applied = co_await applyBlocks(message, store, settings, generation);
        // Runs once applyBlocks has returned and its claim is released, as a keep has to hold the
        // answer itself before changing the record.
        if (mayKeep && applied)
            co_await keeping->keepOnItsOwn(store, settings, message);
    } catch (const std::exception &failure) {
        qCWarning(memoryApplyAnswerLog()) << "settling an answer's memory stopped:" << failure.what() << "- the answer stays pending";
    }
    if (ownsSettling)
        keeping->stopSettling(message->id());
}

} // namespace MemoryApply

// ---------------------------------------------------------------- the message's own steps

namespace MessageMemory {

void settleUnfinishedMemoryPlan(Message &message, const std::shared_ptr<MemoryStore> &store)
{
    if (settleWithoutReads(message) != Unfinished::needsCheck)
        return;
    // The check outlives this call, so it needs shared ownership of the message. A message not
    // owned by a shared pointer gives none here and cannot be checked.
    const auto owner = std::static_pointer_cast<Message>(message.weak_from_this().lock());
    if (!owner || !store) {
        qCWarning(memoryApplyAnswerLog()) << "an interrupted answer's writes cannot be checked here - they wait for the next pending sweep";
        return;
    }
    // Runs on; the record settles once the note was read.
    settleUnfinishedMemoryPlanChecked(owner, store);
}

QCoro::Task<void> settleUnfinishedMemoryPlanChecked(std::shared_ptr<Message> message,
                                                    std::shared_ptr<MemoryStore> store)
{
    // Repeated because this can be called directly; it settles what needs no reading and goes on
    // only for a plan with recorded intents.
    if (!message || settleWithoutReads(*message) != Unfinished::needsCheck)
        co_return;
    const QUuid id = message->id();
    if (!MemoryApply::InFlight::claim(id, MemoryApply::InFlight::Holder::action))
        co_return;
    const MemoryApply::InFlightHold hold(store, id);

    const auto before = memoryTurnRecord(*message);
    const QHash<qsizetype, PlannedBlock> toCheck = blocksToCheck(*before->plan);
    QHash<qsizetype, bool> landed;
    try {
        // Captures copies of the blocks and shares the store, so the check never touches the
        // message while notes are read.
        auto check = [store, toCheck] {
            QHash<qsizetype, bool> found;
            // An undecided landing is left out of the result, and closeOpenBlocks then closes that
            // write as failed.
            for (auto it = toCheck.cbegin(); it != toCheck.cend(); ++it)
                if (const auto landing = MemoryApply::intentLanded(it.value(), *store);
                    landing != MemoryApply::Landing::undecided)
                    found.insert(it.key(), landing == MemoryApply::Landing::landed);
            return found;
        };
        landed = co_await store->runAfterRecovery(std::move(check));
    } catch (const std::exception &failure) {
        qCWarning(memoryApplyAnswerLog()) << "an interrupted answer's writes could not be checked:" << failure.what()
                         << "- they count as failed";
    }
    // The answer may have gone or moved on while the notes were read.
    auto record = memoryTurnRecord(*message);
    if (message->isDeleted() || !MemoryApply::isMessageLive(id) || record != before)
        co_return;
    // The record equals the one the check started from, so the indexes in `landed` still point at
    // the same blocks.
    closeOpenBlocks(*record->plan, landed);
    record->writes = planOutcomes(*record->plan);
    storeRecord(*message, *record);
    refreshMemoryPending(*message);
    saveQuietly(*message, "closing an interrupted answer's plan");
}

// Settles an answer that has no plan yet with an empty list while Memory is off. Its blocks are
// then not written when Memory is switched on later, because applyAnswer sees a settled record. A
// record with a plan is left as it is, and saving is up to the caller.
void holdMemoryBlocksWhileMemoryOff(Message &message, UserDefaults &settings)
{
    if (MemorySettings{&settings}.memoryOn())
        return;
    auto record = memoryTurnRecord(message);
    if (!record || record->plan || record->writes)
        return;
    record->writes = QList<MemoryWrite>();
    storeRecord(message, *record);
    refreshMemoryPending(message);
}

} // namespace MessageMemory
