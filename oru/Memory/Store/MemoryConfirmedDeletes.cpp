/*
 * Takes a delete that an answer asked for from the person's decision to a settled outcome, keeping
 * the answer's record, the retained confirmation and the note file in step. confirmDeletion reads
 * the note and passes it to applyConfirmation, which binds the text's hash, saves the record and
 * calls carryOutConfirmedDelete; retryMessageBlocks enters at that last step for writes left in
 * `deleteConfirmed`. A successful removal puts the text aside in memory, where keepDeletedNote can
 * fetch it to write the note back. The message can go while a flow is suspended, so the flows look
 * at it again after store work, and record changes name the action they move from.
 */
#include "oru/Memory/Store/MemoryConfirmedDeletes.h"

#include "oru/Chat/Message.h"
#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"

#include <mutex>

namespace {

using A = MemoryWrite::Action;
using Case = MemoryStoreError::Case;

const QLoggingCategory &memoryConfirmedDeletesLog()
{
    return ORU_LOG_APP("memory.confirmed");
}

// The folder the notes live in now and the wash generation, read together
// off the interface thread (both are guarded by the location lock).
struct Standing
{
    QString identity;
    qint64 generation = 0;
};
QCoro::Task<Standing> readStanding(std::shared_ptr<MemoryStore> store)
{
    auto read = [store] {
        std::lock_guard guard(*store->location().lock);
        return Standing{store->location().storeIdentity(), store->washGeneration()};
    };
    co_return co_await store->runAfterRecovery(std::move(read));
}

// The record is already on the message; a failed save only means it is
// written with the next save.
void saveQuietly(Message &message)
{
    // A message without a model context has nowhere to be saved and passes without a warning.
    if (ModelContext *context = message.modelContext(); context && !context->trySave())
        qCWarning(memoryConfirmedDeletesLog()) << "the answer's record could not be saved after a delete decision - it is saved later";
}

// Asked again after a wait: the shared pointer keeps the object alive, but the answer itself may
// have been deleted or discarded meanwhile.
bool messageGone(const Message &message)
{
    return message.isDeleted() || MemoryApply::isDiscarded(message.id());
}

// Compares title keys rather than spellings and returns the first match among the record's current
// writes. The result is a copy, so it stays usable after the record changes across a co_await. A
// missing record gives none, just like a missing write.
std::optional<MemoryWrite> firstWrite(const Message &message, const QString &title, A action)
{
    const auto record = memoryTurnRecord(message);
    if (!record)
        return std::nullopt;
    const QString key = memoryTitleKey(title);
    for (const MemoryWrite &write : record->currentWrites())
        if (write.action == action && memoryTitleKey(write.title) == key)
            return write;
    return std::nullopt;
}

// These kinds are all settled as `notANote`, an oversized file included: asking again would not
// help while the file is what it is.
bool isNotANote(Case kind)
{
    return kind == Case::notANote || kind == Case::tooLarge || kind == Case::notAFile;
}

bool isSameName(Case kind)
{
    return kind == Case::sameName || kind == Case::sameNameNote;
}

// Moves a `deleteConfirmed` write to `action` and lets go of its retained
// confirmation (the key is read before the write moves).
QCoro::Task<void> settleConfirmedDelete(QString title, A action, std::shared_ptr<MemoryStore> store,
                                        std::shared_ptr<Message> message)
{
    const auto key = MemoryApply::confirmationKeyIfConfirmed(title, *message);
    recordWriteOutcome(*message, action, title, {A::deleteConfirmed}, std::nullopt, std::nullopt);
    refreshMemoryPending(*message);
    saveQuietly(*message);
    // Released after the record has moved: a quit in between leaves a spare confirmation, while
    // the other order could leave a `deleteConfirmed` write whose confirmation is already dropped.
    if (key)
        co_await MemoryApply::releaseRetainedConfirmation(store, *key);
}

// Goes on only while a confirmation key is found for the title and the write can still move from
// `deleteConfirmed`. If either fails, the write was settled elsewhere, and neither the
// confirmation nor the renamed note's follow-up is touched.
QCoro::Task<void> markConfirmedDeleteDone(QString title, std::shared_ptr<MemoryStore> store,
                                          std::shared_ptr<Message> message)
{
    const auto key = MemoryApply::confirmationKeyIfConfirmed(title, *message);
    if (!key)
        co_return;
    if (!recordWriteOutcome(*message, A::deleted, title, {A::deleteConfirmed}, std::nullopt, std::nullopt))
        co_return;
    refreshMemoryPending(*message);
    co_await MemoryApply::releaseRetainedConfirmation(store, *key);
    co_await MemoryApply::followNoteRename(store, message);
}

// A delete confirmation read that failed: a file that is no note, or two
// notes of one name, is an outcome of its own; anything else goes to the person.
bool settleConfirmationFailure(const MemoryStoreError &error, const QString &title, Message &message)
{
    std::optional<A> outcome;
    if (isNotANote(error.kind()))
        outcome = A::notANote;
    else if (isSameName(error.kind()))
        outcome = A::sameName;
    // Nothing is recorded for other errors, so the write stays `deletePending` and the person can
    // decide again.
    if (!outcome)
        throw error;
    recordWriteOutcome(message, *outcome, title, {A::deletePending}, std::nullopt, std::nullopt);
    saveQuietly(message);
    return false;
}

// Turns the confirmation read into a record state, testing in this order: answer gone, folder
// away, note absent, note present. The retained confirmation is released on each path here that
// does not leave the write `deleteConfirmed`. True means the note is gone.
QCoro::Task<bool> applyConfirmation(MemoryStore::Confirming confirming, QString title, MemoryWrite pending,
                                    QString key, qint64 generation, std::shared_ptr<MemoryStore> store,
                                    std::shared_ptr<Message> message)
{
    if (messageGone(*message)) {
        co_await MemoryApply::releaseRetainedConfirmation(store, key);
        co_return false;
    }
    if (confirming.away) {
        // A hash bound earlier still says which text the person confirmed:
        // the delete waits for the folder with its confirmation retained.
        if (pending.confirmedHash
            && recordWriteOutcome(*message, A::deleteConfirmed, pending.title, {A::deletePending}, confirming.folder,
                                  pending.confirmedHash)) {
            refreshMemoryPending(*message);
            saveQuietly(*message);
            // False because the note still exists; retryMessageBlocks picks the write up once it
            // can.
            co_return false;
        }
        // Reached without an earlier hash, or when the write could not move from `deletePending`.
        // With no text bound there is nothing a later removal could be held to, so the
        // confirmation is not kept waiting.
        co_await MemoryApply::releaseRetainedConfirmation(store, key);
        throw MemoryStoreError(Case::unavailable);
    }
    if (!confirming.note) {
        // An absent note fulfils the person's wish, hence true below, but `alreadyGone` keeps it
        // apart from a note this delete removed: no text is held for it to bring back.
        recordWriteOutcome(*message, A::alreadyGone, title, {A::deletePending}, std::nullopt, std::nullopt);
        saveQuietly(*message);
        co_await MemoryApply::releaseRetainedConfirmation(store, key);
        co_return true;
    }
    // Binds the decision to the text just read. If the note goes from "a" to "ab" before the
    // removal, the hashes differ and the store reports `changed` instead of deleting.
    const QString hash = MemoryFiles::contentHash(confirming.note->text);
    const auto updated =
        recordWriteOutcome(*message, A::deleteConfirmed, title, {A::deletePending}, confirming.folder, hash);
    // The write left `deletePending` while the note was being read, so there is no request left to
    // confirm.
    if (!updated) {
        co_await MemoryApply::releaseRetainedConfirmation(store, key);
        co_return false;
    }
    refreshMemoryPending(*message);
    // The confirmation must be on disk before anything is removed, so a
    // relaunch finds the delete to finish; a failed save stops here with the
    // confirmation still retained.
    if (ModelContext *context = message->modelContext())
        context->save();
    // Passes the updated write, which carries the folder and hash just bound; `pending` may have
    // no hash, and carryOutConfirmedDelete would then send the write back to `deletePending`.
    co_return co_await MemoryApply::carryOutConfirmedDelete(*updated, generation, store, true, message);
}

} // namespace

namespace MemoryApply {

QCoro::Task<void> releaseRetainedConfirmation(std::shared_ptr<MemoryStore> store, QString key)
{
    // The catch sits inside the worker step, so a failed release cannot turn an outcome the caller
    // has already recorded into an error.
    auto release = [store, key] {
        try {
            std::lock_guard guard(*store->location().lock);
            store->location().releaseConfirmation(key);
        } catch (const std::exception &failure) {
            qCWarning(memoryConfirmedDeletesLog()) << "a retained delete confirmation could not be released:" << failure.what()
                             << "- it stays retained until the answer is forgotten or Memory is washed";
        }
    };
    co_await onWorker(std::move(release));
}

std::optional<QString> deletedWriteFolder(const QString &title, const Message &message)
{
    const auto write = firstWrite(message, title, A::deleted);
    return write ? write->folder : std::nullopt;
}

QCoro::Task<bool> confirmDeletion(QString title, std::shared_ptr<MemoryStore> store, std::shared_ptr<Message> message)
{
    // Claimed before the first co_await, so a second press while this one is suspended gets
    // `finishing` instead of starting a second delete.
    if (!InFlight::claim(message->id(), InFlight::Holder::action))
        throw MemoryStoreError(Case::finishing);
    // Lives in the coroutine frame, so it lasts across each suspension and ends on every way out,
    // exceptions included.
    const InFlightHold hold(store, message->id());

    // A repeated Delete on a write that has already moved on finds nothing pending and ends here,
    // before the store is asked.
    const auto pending = firstWrite(*message, title, A::deletePending);
    if (!pending)
        co_return false;
    const QString key = confirmationKey(title, message->id());
    const Standing now = co_await readStanding(store);
    const auto record = memoryTurnRecord(*message);
    // A record without a generation is taken to belong to the current one. With 3 in the record
    // and 4 in the store, the request is abandoned below; with none in the record, the delete goes
    // on under 4.
    const qint64 generation = record && record->generation ? *record->generation : now.generation;
    if (generation != now.generation) {
        // Memory was washed since the answer: its request is no longer the
        // person's notes to act on.
        recordWriteOutcome(*message, A::deleteAbandoned, title, {A::deletePending}, std::nullopt, std::nullopt);
        saveQuietly(*message);
        co_return false;
    }

    std::optional<MemoryStore::Confirming> confirming;
    // Only a MemoryStoreError is settled below; any other exception leaves the flow at once with
    // the write still `deletePending`.
    std::optional<MemoryStoreError> failure;
    try {
        auto read = [store, title, key] { return store->readForDeletion(title, key); };
        confirming = co_await store->runAfterRecovery(std::move(read));
    } catch (const MemoryStoreError &error) {
        qCInfo(memoryConfirmedDeletesLog()) << "the note to delete could not be read:" << error.what() << "- settling the answer's write";
        failure = error;
    }
    if (failure)
        co_return settleConfirmationFailure(*failure, title, *message);
    co_return co_await applyConfirmation(*confirming, title, *pending, key, generation, store, message);
}

// Takes no in-flight claim of its own: confirmDeletion and retryMessageBlocks already hold it when
// they get here, and any new caller must too. Outcomes that settle the write return, while
// `changed` and failures worth a retry are thrown.
QCoro::Task<bool> carryOutConfirmedDelete(MemoryWrite write, qint64 generation, std::shared_ptr<MemoryStore> store,
                                          bool fromConfirmation, std::shared_ptr<Message> message)
{
    if (!write.confirmedHash) {
        // Without the confirmed text nothing may be removed: ask again.
        co_await settleConfirmedDelete(write.title, A::deletePending, store, message);
        co_return false;
    }
    std::optional<QString> removed;
    // The error is carried out of the catch block because settling it needs co_await, which C++
    // does not allow inside a handler.
    std::optional<MemoryStoreError> failure;
    try {
        const MemoryStore::ConfirmedDelete confirmed{write.title, write.folder, write.confirmedHash};
        auto remove = [store, confirmed, generation] { return store->removeConfirmedNote(confirmed, generation); };
        removed = co_await store->runAfterRecovery(std::move(remove));
    } catch (const MemoryStoreError &error) {
        qCInfo(memoryConfirmedDeletesLog()) << "a confirmed delete was not carried out:" << error.what() << "- recording the outcome";
        failure = error;
    }
    if (removed) {
        // The answer may have gone during the removal. The note is deleted either way, so the
        // result is still true, but with no card left to offer Keep, the text is not held and only
        // the confirmation is dropped.
        if (!messageGone(*message)) {
            // Held in memory only, so the person can still keep the note in
            // this launch; a wash since refuses it.
            keepDeletedText(*removed, deletedTextKey(message->id(), write.title), generation);
            co_await markConfirmedDeleteDone(write.title, store, message);
        } else {
            co_await releaseRetainedConfirmation(store, confirmationKey(write.title, message->id()));
        }
        co_return true;
    }
    const Case kind = failure->kind();
    if (kind == Case::notFound) {
        // Right after confirming, an absent note was removed by someone else. On a retry, an
        // earlier attempt may have removed it and ended before the record was written, so it
        // counts as `deleted`.
        if (fromConfirmation)
            co_await settleConfirmedDelete(write.title, A::alreadyGone, store, message);
        else
            co_await markConfirmedDeleteDone(write.title, store, message);
        co_return true;
    }
    // The new text was never confirmed, so the write goes back to `deletePending` for a fresh
    // decision, and the error is still thrown to let the caller tell the person.
    if (kind == Case::changed) {
        co_await settleConfirmedDelete(write.title, A::deletePending, store, message);
        throw *failure;
    }
    if (kind == Case::washed) {
        co_await settleConfirmedDelete(write.title, A::deleteAbandoned, store, message);
        co_return false;
    }
    if (isNotANote(kind) || isSameName(kind)) {
        co_await settleConfirmedDelete(write.title, isNotANote(kind) ? A::notANote : A::sameName, store, message);
        co_return false;
    }
    // The folder away, an unreadable file: the write stays confirmed and
    // retained for a later retry.
    throw *failure;
}

QCoro::Task<bool> retryMessageBlocks(std::shared_ptr<MemoryStore> store, std::shared_ptr<Message> message)
{
    // A held answer is no error here, unlike in confirmDeletion: the confirmed deletes simply wait
    // for another retry.
    if (!InFlight::claim(message->id(), InFlight::Holder::action))
        co_return false;
    const InFlightHold hold(store, message->id());

    const auto record = memoryTurnRecord(*message);
    // Copied out before the loop, because each outcome changes the record these writes come from.
    QList<MemoryWrite> confirmed;
    if (record)
        for (const MemoryWrite &write : record->currentWrites())
            if (write.action == A::deleteConfirmed)
                confirmed.append(write);
    // Nothing to finish counts as success, also for an answer without a record. Past this point
    // `record` is known to be set, which the next read depends on.
    if (confirmed.isEmpty())
        co_return true;
    const std::optional<qint64> recordGeneration = record->generation;

    std::optional<Standing> now;
    try {
        now = co_await readStanding(store);
    } catch (const std::exception &error) {
        qCWarning(memoryConfirmedDeletesLog()) << "the notes folder's standing could not be read for a retry:" << error.what()
                         << "- the confirmed deletes wait for the next retry";
    }
    if (!now)
        co_return false;

    bool result = true;
    for (const MemoryWrite &write : std::as_const(confirmed)) {
        // Only a known mismatch abandons a write. Generation 2 in the record against 3 now does; a
        // write without a folder, or a record without a generation, passes its test.
        const bool otherFolder = write.folder && *write.folder != now->identity;
        const bool washedSince = recordGeneration && *recordGeneration != now->generation;
        if (otherFolder || washedSince) {
            // Confirmed for notes that are no longer these: nothing is removed.
            qCInfo(memoryConfirmedDeletesLog()) << "a confirmed delete belongs to another folder or an earlier wash - abandoning it";
            const auto key = confirmationKeyIfConfirmed(write.title, *message);
            recordWriteOutcome(*message, A::deleteAbandoned, write.title, {A::deleteConfirmed}, std::nullopt,
                               std::nullopt);
            refreshMemoryPending(*message);
            saveQuietly(*message);
            if (key)
                co_await releaseRetainedConfirmation(store, *key);
            // An abandoned delete is settled, so `result` stays true.
            continue;
        }
        try {
            // The returned bool is not needed: false means the write was settled without a
            // removal, and whatever has to wait for a retry arrives as an exception.
            co_await carryOutConfirmedDelete(write, now->generation, store, false, message);
        } catch (const MemoryStoreError &error) {
            const Case kind = error.kind();
            // A `changed` write is already back at `deletePending` and waits for the person, not
            // for a retry. Kinds such as `unavailable` make the result false, yet the loop goes on
            // so one stuck delete does not hold back the rest.
            if (!(isNotANote(kind) || isSameName(kind) || kind == Case::changed)) {
                qCInfo(memoryConfirmedDeletesLog()) << "a confirmed delete stays for a later retry:" << error.what();
                result = false;
            }
        } catch (const std::exception &error) {
            qCWarning(memoryConfirmedDeletesLog()) << "a confirmed delete failed:" << error.what() << "- it stays for a later retry";
            result = false;
        }
    }
    co_return result;
}

bool keepNoteDecliningDeletion(const QString &title, Message &message)
{
    // Checking without claiming is enough: nothing here suspends, so no other flow on the
    // interface thread can start between this check and the record change.
    if (InFlight::contains(message.id()))
        return false;
    // Moves only from `deletePending`; a delete already confirmed can no longer be declined this
    // way.
    if (!recordWriteOutcome(message, A::kept, title, {A::deletePending}, std::nullopt, std::nullopt))
        return false;
    saveQuietly(message);
    return true;
}

QCoro::Task<bool> keepDeletedNote(QString title, std::shared_ptr<MemoryStore> store, std::shared_ptr<Message> message)
{
    if (!InFlight::claim(message->id(), InFlight::Holder::action))
        co_return false;
    const InFlightHold hold(store, message->id());

    const QString key = deletedTextKey(message->id(), title);
    std::optional<Standing> now;
    try {
        now = co_await readStanding(store);
    } catch (const std::exception &error) {
        qCWarning(memoryConfirmedDeletesLog()) << "the wash generation could not be read for a keep:" << error.what()
                         << "- the removed text stays held";
    }
    if (!now)
        co_return false;
    // Taken only once the standing is known, so a failed read above leaves the text held. From
    // here on this flow has the text and must hold it again if the restore fails.
    const auto text = takeDeletedText(key);
    if (!text)
        co_return false;
    const auto folder = deletedWriteFolder(title, *message);

    bool restored = false;
    try {
        // The text is copied into the worker's step, which leaves the original here to be held
        // again.
        auto restore = [store, title, folder, text = *text, generation = now->generation] {
            return store->restoreDeletedNote(title, folder, text, generation);
        };
        restored = co_await store->runAfterRecovery(std::move(restore));
    } catch (const std::exception &error) {
        qCInfo(memoryConfirmedDeletesLog()) << "a removed note could not be written back:" << error.what() << "- holding its text again";
    }
    if (restored) {
        // The note is back on disk, so the result is true whether or not the record still had a
        // `deleted` write to move.
        recordWriteOutcome(*message, A::kept, title, {A::deleted}, std::nullopt, std::nullopt);
        saveQuietly(*message);
        co_return true;
    }
    // Held again for a later try, unless the answer went; a wash since
    // refuses the text by its generation.
    if (!messageGone(*message))
        keepDeletedText(*text, key, now->generation);
    co_return false;
}

} // namespace MemoryApply
