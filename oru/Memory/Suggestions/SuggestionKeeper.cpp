/*
 * Carries an answer's memory suggestion from offer to decision, to note, to undo. A decision to
 * keep is first saved in the message's record as an open step; keepSuggestion then carries that
 * step out and stores its outcome, so a keep that stopped early can be resumed by calling it
 * again. Deciding, keeping and undoing each claim the message in InFlight first and give up if the
 * claim fails. Because every wait may let the message, the notes or the settings change, records
 * are read again after a wait, and wash generations tell whether a record still belongs to the
 * present notes.
 */
#include "oru/Memory/Suggestions/SuggestionKeeper.h"

#include "oru/Chat/Message.h"
#include "oru/Memory/Store/MemoryApplySupport.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryMarkers.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/NoteTitles.h"
#include "oru/Memory/Turns/AutoKeepGate.h"
#include "oru/Memory/Turns/MemoryApplyAnswer.h"
#include "oru/Memory/Turns/MemoryApplyBlock.h"
#include "oru/Memory/Turns/MemoryShrinkCheck.h"
#include "oru/Memory/Turns/MemoryUndo.h"
#include "oru/Memory/Turns/MemoryWriter.h"
#include "oru/Memory/Turns/SuggestionDismissals.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"

#include <QCoroFuture>

namespace {

using Action = MemoryWrite::Action;
using InFlight = MemoryApply::InFlight;

const QLoggingCategory &keeperLog()
{
    return ORU_LOG_APP("memory.suggest");
}

using MemoryApply::isGone;
using MemoryApply::memoryOn;

UserDefaults *orStandard(UserDefaults *settings)
{
    return MemoryApply::settingsOrStandard(settings);
}

// The other actions set in this code, washed and failed, put no text into a note, so there would
// be nothing for an undo to take back.
bool writesNote(Action action)
{
    return action == Action::created || action == Action::replaced || action == Action::appended;
}

qint64 suggestionGeneration(UserDefaults *settings)
{
    return SuggestionDismissals::generation(*orStandard(settings));
}

// The kept suggestion of the answer whose step still has work to do.
std::optional<MemoryTurnRecord> keepableRecord(const Message &message, UserDefaults *settings)
{
    // keepSuggestion asks this twice: once before claiming the message, and again after waiting
    // for recovery, when the answer may be gone or Memory switched off.
    if (isGone(message) || !memoryOn(settings))
        return std::nullopt;
    std::optional<MemoryTurnRecord> record = memoryTurnRecord(message);
    // A step already done is turned away here, so a second keep of the same suggestion finds no
    // work and writes nothing twice.
    if (!record || !record->suggestion || record->suggestion->answer != SuggestionRecord::Answer::kept
        || !record->suggestion->step || record->suggestion->step->done)
        return std::nullopt;
    return record;
}

// The record with the suggestion's step finished as given.
MemoryTurnRecord withStepDone(MemoryTurnRecord record, std::optional<MemoryWrite> outcome)
{
    // The record must hold a suggestion with a step; neither is checked here. The record is a
    // copy, so the caller's own stays unchanged until the result is stored. An empty outcome means
    // the step ended with no write to report.
    PlannedBlock &step = *record.suggestion->step;
    step.outcome = std::move(outcome);
    step.done = true;
    return record;
}

// Used for steps that end without touching a note (washed, failed): the title and action are
// enough to report what happened.
MemoryWrite bareWrite(const QString &title, Action action)
{
    MemoryWrite write;
    write.title = title;
    write.action = action;
    return write;
}

// The kept write of the record's suggestion, when it put text into a note
// under the current wash.
std::optional<MemoryWrite> undoableWrite(const std::optional<MemoryTurnRecord> &record, qint64 washGeneration)
{
    // A record without a generation cannot be tied to the present notes and is refused. A record
    // of generation 2 is likewise refused once the store stands at 3.
    if (!record || !record->suggestion || !record->generation || *record->generation != washGeneration)
        return std::nullopt;
    const std::optional<MemoryWrite> write = record->suggestion->write();
    if (!write || !writesNote(write->action))
        return std::nullopt;
    return write;
}

} // namespace

// ---------------------------------------------------------------- the object

SuggestionKeeper::SuggestionKeeper(QObject *parent) : QObject(parent) {}

SuggestionKeeper::~SuggestionKeeper() = default;

SuggestionKeeper *SuggestionKeeper::installed()
{
    // Null when nothing is installed or when the shared object is of another type, so callers must
    // check the result.
    return dynamic_cast<SuggestionKeeper *>(SuggestionKeeping::shared().get());
}

QCoro::Task<void> SuggestionKeeper::keep(std::shared_ptr<MemoryStore> store, UserDefaults *settings,
                                         std::shared_ptr<Message> answer)
{
    // The public entry uses the app's shared lock; keepSuggestion takes the lock as an argument so
    // that another one can be given.
    co_await keepSuggestion(std::move(store), settings, &MemoryLock::shared(), std::move(answer));
}

QCoro::Task<bool> SuggestionKeeper::keepOnItsOwn(std::shared_ptr<MemoryStore> store, UserDefaults *settings,
                                                 std::shared_ptr<Message> answer)
{
    co_return co_await keepSuggestionOnItsOwn(std::move(store), settings, &MemoryLock::shared(), std::move(answer));
}

bool SuggestionKeeper::startSettling(const QUuid &messageId)
{
    // False means the message is already settling, so a caller that gets false has started nothing
    // and has nothing to stop.
    if (m_settling.contains(messageId))
        return false;
    // The change is made on a copy because setSettling compares the new set with the old one;
    // editing m_settling directly would make them equal and no signal would go out.
    QSet<QUuid> next = m_settling;
    next.insert(messageId);
    setSettling(std::move(next));
    return true;
}

void SuggestionKeeper::stopSettling(const QUuid &messageId)
{
    if (!m_settling.contains(messageId))
        return;
    QSet<QUuid> next = m_settling;
    next.remove(messageId);
    setSettling(std::move(next));
}

void SuggestionKeeper::setSettling(QSet<QUuid> settling)
{
    if (settling == m_settling)
        return;
    // The member is replaced before the signal, so a listener that reads the set at once sees the
    // new one.
    m_settling = std::move(settling);
    emit settlingChanged();
}

// ---------------------------------------------------------------- records

bool SuggestionKeeper::isLive(const MemoryTurnRecord &record, qint64 washGeneration, qint64 suggestionGeneration)
{
    // A record without a wash generation is not live, while a missing suggestion generation counts
    // as 0: such a record is live while the counter stands at 0 and stops being live at 1.
    return record.suggest.value_or(false) && record.generation && *record.generation == washGeneration
        && record.suggestGeneration.value_or(0) == suggestionGeneration;
}

// Puts the record on the message and saves it, or leaves the message as it was. False tells the
// caller that the change did not take hold.
bool SuggestionKeeper::storeRecord(const MemoryTurnRecord &record, Message &message)
{
    // Both values must be read before the record is set, since they are what a failed save puts
    // back.
    const bool earlierPending = message.memoryPending();
    const std::optional<QByteArray> earlier = message.memoryTurnData();
    message.setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
    refreshMemoryPending(message);
    ModelContext *context = message.modelContext();
    // A message that belongs to no model context has nothing to save to, so setting the record on
    // the object is already success.
    if (!context)
        return true;
    try {
        context->save();
        return true;
    } catch (const std::exception &) {
        qCWarning(keeperLog()) << "an answer's suggestion record could not be saved:"
                               << failureForLog(std::current_exception()) << "- the earlier record is put back";
        message.setMemoryTurnData(earlier);
        message.setMemoryPending(earlierPending);
        return false;
    }
}

// Passed to applyBlock as its way to persist a step, and called once more at the end of a keep. It
// reports trouble by throwing Cancelled, which stops the keep before it goes on from a state that
// was not stored.
void SuggestionKeeper::recordOutcome(const MemoryTurnRecord &stepRecord, const AutoKeepGate *gate, Message &message)
{
    if ((gate && gate->refused()) || isGone(message))
        throw Cancelled();
    // Only the step is carried over from stepRecord; everything else comes from the message's
    // present record, so changes made to it during the write are not overwritten.
    std::optional<MemoryTurnRecord> record = memoryTurnRecord(message);
    if (!record)
        throw Cancelled();
    if (record->suggestion) {
        const QList<PlannedBlock> plan = stepRecord.plan.value_or(QList<PlannedBlock>());
        // The suggestion has a single step, so the first block of the plan is that step. An empty
        // plan clears it.
        record->suggestion->step = plan.isEmpty() ? std::nullopt : std::optional<PlannedBlock>(plan.first());
    }
    if (!storeRecord(*record, message))
        throw Cancelled();
}

void SuggestionKeeper::withdraw(const MemoryTurnRecord &record, bool dismissed, Message &message)
{
    const auto reason = dismissed ? AutoKeepGate::Refusal::dismissed : AutoKeepGate::Refusal::withdrawn;
    // If this save fails, storeRecord restores the earlier record and the keep simply stays open.
    storeRecord(SuggestionRecords::withdrawnKeep(record, reason), message);
}

// Ends a keep that the gate refused. What happens depends on whether the note was already written:
// not written, the keep is withdrawn; written, it is recorded as done; impossible to tell, the
// record is left alone for a later try.
QCoro::Task<void> SuggestionKeeper::settleRefusal(MemoryTurnRecord record, bool dismissed,
                                                  std::shared_ptr<MemoryStore> store,
                                                  std::shared_ptr<Message> message)
{
    // Without a recorded intent no write was begun, so the notes need not be examined.
    if (!record.suggestion || !record.suggestion->step || !record.suggestion->step->intent) {
        withdraw(record, dismissed, *message);
        co_return;
    }
    // A write was started before the refusal: it may have landed.
    const PlannedBlock step = *record.suggestion->step;
    auto check = [store, step] { return MemoryApply::intentLanded(step, *store); };
    // Starting from undecided means that a failed look at the notes neither withdraws a keep that
    // may have landed nor reports one that may not have.
    MemoryApply::Landing landing = MemoryApply::Landing::undecided;
    try {
        landing = co_await store->runAfterRecovery(std::move(check));
    } catch (const std::exception &) {
        qCInfo(keeperLog()) << "whether a refused keep's write landed could not be told:"
                            << failureForLog(std::current_exception()) << "- the keep stays open";
    }
    if (landing == MemoryApply::Landing::undecided || isGone(*message))
        co_return;
    // The wait may have let the record change. The result applies only if the record still holds
    // the suggestion with the same fingerprint; otherwise it belongs to another decision.
    std::optional<MemoryTurnRecord> current = memoryTurnRecord(*message);
    if (!current)
        co_return;
    const auto fingerprintOf = [](const MemoryTurnRecord &r) {
        return r.suggestion ? std::optional<QString>(r.suggestion->fingerprint) : std::nullopt;
    };
    if (!current->suggestion || fingerprintOf(*current) != fingerprintOf(record))
        co_return;
    if (landing == MemoryApply::Landing::notLanded) {
        withdraw(*current, dismissed, *message);
        co_return;
    }
    // The note was written before the refusal: the suggestion stays kept.
    if (!current->suggestion->step)
        co_return;
    // The intent describes the write as it was planned; the folder is kept on the step and has to
    // be added to make a full outcome.
    MemoryWrite landed = *step.intent;
    landed.folder = step.folder;
    storeRecord(withStepDone(*current, landed), *message);
}

// ---------------------------------------------------------------- offers and decisions

QCoro::Task<std::optional<SuggestionOffer>> SuggestionKeeper::offer(std::shared_ptr<Message> message,
                                                                    std::shared_ptr<MemoryStore> store,
                                                                    UserDefaults *settings)
{
    if (!message || !store)
        co_return std::nullopt;
    settings = orStandard(settings);
    // Only a finished answer offers; a status this build does not know reads as finished.
    if (const std::optional<MessageStatus> status = message->status(); status && *status != MessageStatus::Done)
        co_return std::nullopt;
    if (isGone(*message))
        co_return std::nullopt;
    const std::optional<MemoryTurnRecord> record = memoryTurnRecord(*message);
    if (!record)
        co_return std::nullopt;
    // Content, switch and record are read here and copied into the computation, which the store
    // runs later, so it does not touch the message itself.
    const QString content = message->content();
    const bool on = memoryOn(settings);

    auto compute = [store, settings, content, on, record = *record]() -> std::optional<SuggestionOffer> {
        const qint64 suggestGeneration = suggestionGeneration(settings);
        if (!on)
            return std::nullopt;
        const std::optional<MemoryMarkers::MemorySuggestion> pending = SuggestionOffer::pendingSuggestion(content, record);
        if (!pending)
            return std::nullopt;
        // The dismissal hash is made from title and text, not from the message, so the same
        // suggestion in another answer is held back too.
        if (SuggestionDismissals::contains(SuggestionRecords::dismissalHash(pending->title, pending->text)))
            return std::nullopt;
        // Held from the generation check until the offer is made, so the note that is read and the
        // generation that was checked belong together for everyone who takes this lock.
        std::lock_guard guard(*store->location().lock);
        if (!isLive(record, store->washGeneration(), suggestGeneration))
            return std::nullopt;
        std::optional<MemoryNote> note;
        try {
            note = store->withNotes(pending->title);
        } catch (const std::exception &) {
            qCInfo(keeperLog()) << "the note of a suggestion could not be read:"
                                << failureForLog(std::current_exception()) << "- nothing is offered";
            return std::nullopt;
        }
        return SuggestionOffer::make(pending->title, pending->text, record, note, store->location().storeIdentity());
    };
    // An offer that cannot be worked out becomes no offer; decide and keepSuggestionOnItsOwn both
    // then refuse to go on.
    try {
        co_return co_await store->runAfterRecovery(std::move(compute));
    } catch (const std::exception &) {
        qCInfo(keeperLog()) << "a suggestion's offer could not be worked out:" << failureForLog(std::current_exception());
        co_return std::nullopt;
    }
}

bool SuggestionKeeper::mayKeepOnItsOwn(const SuggestionOffer &offer, MemorySettings settings, const MemoryLock *lock)
{
    if (!settings.memoryOn() || !settings.keeps())
        return false;
    // Nothing is kept behind the person's back while Memory stands locked:
    // not even a new note, which would be read back into the next questions
    // without the owner having opened Memory.
    const bool locked = settings.lock() && !(lock && lock->unlockedThisLaunch());
    // With the lock setting on, a null lock pointer counts as locked: without a lock to ask,
    // nothing shows that the owner opened Memory.
    if (locked)
        return false;
    if (offer.change != SuggestionOffer::Change::replaces)
        return true;
    // A replacement may go through unasked only if it drops no line of the present note. If
    // droppedLineCount gives 1, the person has to decide; with no present text there is nothing to
    // lose.
    return !offer.current || MemoryShrinkCheck::droppedLineCount(*offer.current, offer.suggestion.text) == 0;
}

// Stores a decision only if it still fits what it was made about. `shown` is the offer the
// decision rests on; without one, the note's state is not compared. False means nothing was
// stored.
QCoro::Task<bool> SuggestionKeeper::decide(SuggestionRecord decision, std::optional<SuggestionOffer> shown,
                                           std::shared_ptr<MemoryStore> store, UserDefaults *settings,
                                           const MemoryLock *lock, std::shared_ptr<Message> message)
{
    if (!message || !store)
        co_return false;
    settings = orStandard(settings);
    if (!memoryOn(settings) || isGone(*message))
        co_return false;
    const QUuid id = message->id();
    if (!InFlight::claim(id, InFlight::Holder::action))
        co_return false;
    // Made only after the claim succeeded, and kept until the coroutine ends, so each return path
    // below is covered by it.
    const MemoryApply::InFlightHold hold(store, id);
    MemoryApply::fetchMessage(*message);

    if (shown) {
        const std::optional<SuggestionOffer> fresh = co_await offer(message, store, settings);
        // The offer is worked out afresh and must equal the one shown. If the note changed in
        // between, the person would otherwise agree to a change they did not see.
        if (!fresh || *fresh != *shown)
            co_return false;
        // The caller's earlier check may be out of date after the wait, so an automatic keep is
        // tested again on the fresh offer.
        if (decision.onItsOwn.value_or(false) && !mayKeepOnItsOwn(*fresh, MemorySettings{settings}, lock))
            co_return false;
    }
    std::optional<MemoryTurnRecord> record = memoryTurnRecord(*message);
    if (!record || isGone(*message)
        || !isLive(*record, MemoryApply::currentWashGeneration(*store), suggestionGeneration(settings)))
        co_return false;
    const std::optional<MemoryMarkers::MemorySuggestion> pending = SuggestionOffer::pendingSuggestion(message->content(), *record);
    // The decision names its suggestion by the fingerprint of the text; a decision made for other
    // text is not attached to this answer.
    if (!pending || SuggestionRecords::fingerprint(pending->text) != decision.fingerprint)
        co_return false;
    record->suggestion = std::move(decision);
    co_return storeRecord(*record, *message);
}

QCoro::Task<bool> SuggestionKeeper::dismiss(std::shared_ptr<MemoryStore> store, UserDefaults *settings,
                                            std::shared_ptr<Message> message)
{
    if (!message || !store)
        co_return false;
    const std::optional<MemoryTurnRecord> record = memoryTurnRecord(*message);
    if (!record)
        co_return false;
    const std::optional<MemoryMarkers::MemorySuggestion> pending = SuggestionOffer::pendingSuggestion(message->content(), *record);
    if (!pending)
        co_return false;
    SuggestionRecord decision;
    decision.answer = SuggestionRecord::Answer::dismissed;
    decision.fingerprint = SuggestionRecords::fingerprint(pending->text);
    // No offer is passed: turning a suggestion down does not depend on what the note holds now.
    if (!co_await decide(decision, std::nullopt, store, settings, &MemoryLock::shared(), message))
        co_return false;
    // Comes after the decision is stored, so a dismissal that could not be saved on the message is
    // not remembered either.
    co_await AutoKeepGate::startRememberingDismissal(store,
                                                     SuggestionRecords::dismissalHash(pending->title, pending->text));
    co_return true;
}

QCoro::Task<bool> SuggestionKeeper::keepSuggestionOnItsOwn(std::shared_ptr<MemoryStore> store, UserDefaults *settings,
                                                           const MemoryLock *lock, std::shared_ptr<Message> message)
{
    if (!message || !store)
        co_return false;
    settings = orStandard(settings);
    const MemorySettings switches{settings};
    if (!switches.memoryOn() || !switches.keeps())
        co_return false;
    const std::optional<MemoryTurnRecord> record = memoryTurnRecord(*message);
    // An answer that already carries a decision is left alone, so the automatic keep cannot
    // overrule a person's choice or repeat an earlier one.
    if (!record || !record->keeps.value_or(false) || record->suggestion)
        co_return false;
    const std::optional<SuggestionOffer> current = co_await offer(message, store, settings);
    if (!current || !mayKeepOnItsOwn(*current, switches, lock))
        co_return false;
    // The second argument marks the decision as made on its own. That makes decide repeat the
    // automatic rules and keepSuggestion put a gate around the write.
    if (!co_await decide(SuggestionRecords::keeping(*current, true), current, store, settings, lock, message))
        co_return false;
    co_await keepSuggestion(store, settings, lock, message);
    // True means the decision to keep was stored. The write itself may still have been refused or
    // left open, which the record shows.
    co_return true;
}

// ---------------------------------------------------------------- keeping

QCoro::Task<void> SuggestionKeeper::keepSuggestion(std::shared_ptr<MemoryStore> store, UserDefaults *settings,
                                                   const MemoryLock *lock, std::shared_ptr<Message> message)
{
    if (!message || !store)
        co_return;
    settings = orStandard(settings);
    if (!keepableRecord(*message, settings))
        co_return;
    const QUuid id = message->id();
    // If something else holds the message, the step stays open in the record and a later keep can
    // take it up.
    if (!InFlight::claim(id, InFlight::Holder::apply))
        co_return;
    const MemoryApply::InFlightHold hold(store, id);
    MemoryApply::fetchMessage(*message);
    // Recovery must be over before the record and the wash generation are read, since the checks
    // below rest on both.
    co_await store->launchRecovered();

    std::optional<MemoryTurnRecord> record = keepableRecord(*message, settings);
    if (!record)
        co_return;
    const PlannedBlock step = *record->suggestion->step;

    // A record made before answers carried their wash generation belongs to
    // the notes as they are: nothing says a wash happened, so it takes the
    // present generation (as the answer's own blocks do) rather than being
    // reported washed.
    const qint64 washGeneration = MemoryApply::currentWashGeneration(*store);
    if (!record->generation) {
        record->generation = washGeneration;
        if (!storeRecord(*record, *message))
            co_return;
    } else if (*record->generation != washGeneration) {
        // The notes were washed after the answer was made, for example a record of generation 2
        // against a store at 3. The step is closed as washed, so the old text is not written into
        // the new notes.
        storeRecord(withStepDone(*record, bareWrite(step.title.value_or(QString()), Action::washed)), *message);
        co_return;
    }

    const std::optional<MemoryMarkers::MemorySuggestion> suggestion = MemoryMarkers::MemoryBlock::parse(message->content()).suggestion;
    // The text to write is taken from the answer's content. If it no longer matches what was kept,
    // the step is closed with no outcome, and later keeps do not try it again.
    if (!suggestion || SuggestionRecords::fingerprint(suggestion->text) != record->suggestion->fingerprint) {
        storeRecord(withStepDone(*record, std::nullopt), *message);
        co_return;
    }
    // The title becomes a file name: one that the notes store would not take
    // as a note's name, or that is not the title the answer suggests, is
    // refused before anything is written or even intended.
    if (!step.title || MemoryTitle::problem(*step.title) || *step.title != step.title->trimmed()
        || memoryTitleKey(*step.title) != memoryTitleKey(suggestion->title)) {
        qCInfo(keeperLog()) << "a kept suggestion's title is not a note title - nothing is written";
        storeRecord(withStepDone(*record, bareWrite(step.title.value_or(QString()), Action::failed)), *message);
        co_return;
    }

    // Gives the suggestion the form of an ordinary complete write block, so applyBlock can treat
    // it like a block from the answer. The list's one block matches the one step of the plan.
    MemoryMarkers::MemoryBlock block;
    block.title = suggestion->title;
    block.text = suggestion->text;
    block.complete = true;
    block.op = MemoryMarkers::MemoryBlock::Op::write;
    QList<MemoryMarkers::MemoryBlock> blocks;
    blocks.append(block);

    // Stays null when the person chose to keep; the checks on a null gate below let such a keep
    // pass without the automatic rules.
    std::shared_ptr<AutoKeepGate> gate;
    if (record->suggestion->onItsOwn.value_or(false)) {
        gate = std::make_shared<AutoKeepGate>(MemorySettings{settings}, lock,
                                              AutoKeepGate::changesExistingNote(*record->suggestion),
                                              SuggestionRecords::dismissalHash(suggestion->title, suggestion->text));
        // Refused before this run writes anything, yet an earlier run may have left an intent
        // behind. That is why settleRefusal is used and not a plain withdrawal.
        if (const std::optional<AutoKeepGate::Refusal> refusal = gate->refusal()) {
            co_await settleRefusal(*record, *refusal == AutoKeepGate::Refusal::dismissed, store, message);
            co_return;
        }
    }

    MemoryTurnRecord stepRecord = record->suggestion->stepTurnRecord(*record);
    const qint64 generation = *record->generation;
    // The guard is a function, so the message and the gate are asked at the time applyBlock calls
    // it, not just once here.
    MemoryApply::Guards guards{generation, [id, gate] { return MemoryApply::isMessageLive(id) && (!gate || gate->admits()); }};
    MemoryApply::NoteWritten noteWritten = MemoryApply::noteWrittenCallback(store, generation, message);
    MemoryApply::PersistRecord persist = [message, gate](const MemoryTurnRecord &changed) {
        recordOutcome(changed, gate.get(), *message);
    };
    bool finished = true;
    for (qsizetype index = 0; index < stepRecord.plan->size(); ++index) {
        if (stepRecord.plan->at(index).done)
            continue;
        // Memory switched off meanwhile: the step waits as it is for the next keep.
        if (!memoryOn(settings)) {
            // Clearing this skips the final recording below, so the step is not stored as
            // finished.
            finished = false;
            break;
        }
        try {
            co_await MemoryApply::applyBlock(stepRecord, index, blocks, store, guards, noteWritten, persist);
        } catch (const std::exception &) {
            // Covers a Cancelled from recordOutcome as well as a failed write. The step keeps
            // whatever was last persisted, and an intent among it lets a later look tell whether
            // the write landed.
            finished = false;
            break;
        }
    }
    if (finished) {
        QList<MemoryWrite> writes;
        // A step can be done without an outcome, so only the outcomes that exist are gathered as
        // writes.
        for (const PlannedBlock &planned : *stepRecord.plan)
            if (planned.outcome)
                writes.append(*planned.outcome);
        stepRecord.writes = writes;
        try {
            recordOutcome(stepRecord, gate.get(), *message);
        } catch (const std::exception &) {
            qCInfo(keeperLog()) << "a kept suggestion's outcome was not stored - the keep stopped";
        }
    }
    if (gate) {
        // The gate may have refused while the write was under way. The record is read again
        // because persisting may have added an intent, which decides between withdrawing and
        // looking at the note.
        if (const std::optional<AutoKeepGate::Refusal> refused = gate->refused())
            if (const std::optional<MemoryTurnRecord> current = memoryTurnRecord(*message))
                co_await settleRefusal(*current, *refused == AutoKeepGate::Refusal::dismissed, store, message);
    }
}

QCoro::Task<std::optional<MemoryWriter::UndoBlocker>> SuggestionKeeper::undoBlocker(std::shared_ptr<MemoryStore> store,
                                                                                   std::shared_ptr<Message> message)
{
    using Blocker = MemoryWriter::UndoBlocker;
    // `changed` is the answer here whenever an undo cannot be shown to be possible: missing
    // arguments, no undoable write, or a failed check. An empty result is the one that means
    // nothing stands in the way.
    if (!message || !store)
        co_return Blocker::changed;
    const std::optional<MemoryWrite> write
        = undoableWrite(memoryTurnRecord(*message), MemoryApply::currentWashGeneration(*store));
    if (!write)
        co_return Blocker::changed;
    const QHash<QString, QString> held = MemoryTurn::registryEntry(message->id());
    auto check = [store, write = *write, held] { return MemoryWriter::undoBlocker(QList<MemoryWrite>{write}, held, *store); };
    try {
        co_return co_await store->runAfterRecovery(std::move(check));
    } catch (const std::exception &) {
        qCInfo(keeperLog()) << "whether a kept note can be undone could not be told:"
                            << failureForLog(std::current_exception());
        co_return Blocker::changed;
    }
}

// Three answers: nothing when the undo was not tried (missing arguments or a busy message), false
// when the note was not taken back or that could not be recorded against the present notes, true
// when it was.
QCoro::Task<std::optional<bool>> SuggestionKeeper::undo(std::shared_ptr<MemoryStore> store,
                                                        std::shared_ptr<Message> message)
{
    if (!message || !store)
        co_return std::nullopt;
    const QUuid id = message->id();
    if (!InFlight::claim(id, InFlight::Holder::action))
        co_return std::nullopt;
    const MemoryApply::InFlightHold hold(store, id);

    const qint64 generation = MemoryApply::currentWashGeneration(*store);
    const std::optional<MemoryTurnRecord> before = memoryTurnRecord(*message);
    const std::optional<MemoryWrite> write = undoableWrite(before, generation);
    // A second undo stops here, so text written to the note after the first one is not touched.
    if (!write || before->suggestion->undone.value_or(false))
        co_return false;
    const QHash<QString, QString> held = MemoryTurn::registryEntry(id);
    auto step = [store, write = *write, held, generation] {
        return MemoryApply::undoStep(QList<MemoryWrite>{write}, held, generation, *store);
    };
    std::optional<bool> result;
    try {
        result = co_await store->runAfterRecovery(std::move(step));
    } catch (const std::exception &) {
        qCWarning(keeperLog()) << "the undo of a kept note failed:" << failureForLog(std::current_exception());
        co_return false;
    }
    // A wash during the step makes its result one about notes of another generation, so it is not
    // put on the record.
    if (!result || MemoryApply::currentWashGeneration(*store) != generation)
        co_return false;
    std::optional<MemoryTurnRecord> record = memoryTurnRecord(*message);
    if (!record)
        co_return false;
    if (record->suggestion) {
        // The result is stored even when it is false, which leaves a later undo free to try again.
        record->suggestion->undone = *result;
        storeRecord(*record, *message);
    }
    if (*result) {
        // The text held for the undo is given up only after success; a failed attempt still needs
        // it for the next one.
        MemoryTurn::forgetReplaced(id, write->title);
        // An automatic keep the person took back is not kept on its own again.
        if (record->suggestion && record->suggestion->onItsOwn.value_or(false))
            if (const std::optional<MemoryMarkers::MemorySuggestion> suggestion = MemoryMarkers::MemoryBlock::parse(message->content()).suggestion)
                co_await AutoKeepGate::startRememberingDismissal(
                    store, SuggestionRecords::dismissalHash(suggestion->title, suggestion->text));
    }
    co_return *result;
}
