/*
 * Takes back the notes an answer wrote, and ends that possibility when a wash overtakes it.
 * undoAnswerWrites claims the message id, picks the writes with undoableWrites, runs undoStep
 * through the store and then records the result on the message. The wash generation is read before
 * and after the step, so a wash at either point retires the undo instead of recording a result.
 * The earlier texts come from an in-memory registry entry under the message's id, which is cleared
 * as the undo succeeds or is retired.
 */
#include "oru/Memory/Turns/MemoryUndo.h"

#include "oru/Chat/Message.h"
#include "oru/Memory/Store/MemoryApplySupport.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Turns/MemoryWriter.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"

namespace {

using A = MemoryWrite::Action;

const QLoggingCategory &memoryUndoLog()
{
    return ORU_LOG_APP("memory.undo");
}

// Picks both the writes to take back and, after success, the writes to flag as undone, so the two
// sets follow one rule.
bool isNoteWrite(A action)
{
    return action == A::created || action == A::replaced || action == A::appended;
}

} // namespace

namespace MemoryApply {

qint64 currentWashGeneration(const MemoryStore &store)
{
    const UserDefaults *defaults = store.location().defaults;
    // A store without settings reads as generation 0, the same as settings in which the key was
    // never written.
    return defaults ? defaults->int64Or(QString::fromLatin1(MemoryLocation::kWashGenerationKey), 0) : 0;
}

QList<MemoryWrite> undoableWrites(const MemoryTurnRecord &record)
{
    QList<MemoryWrite> undoable;
    // A write's own flag wins over the record's: with the record undone, a write flagged false is
    // still offered, while one without a flag is skipped.
    for (const MemoryWrite &write : record.writes.value_or(QList<MemoryWrite>()))
        if (isNoteWrite(write.action) && !write.undone.value_or(record.undone))
            undoable.append(write);
    return undoable;
}

std::optional<bool> undoStep(const QList<MemoryWrite> &writes, const QHash<QString, QString> &held,
                             qint64 generation, MemoryStore &store)
{
    // The check covers the whole list before the first note is touched, so one blocked note
    // refuses the entire undo. None therefore means nothing was tried, while false means that some
    // note could not be put back.
    if (MemoryWriter::undoBlocker(writes, held, store))
        return std::nullopt;
    return MemoryWriter::undo(writes, held, store, generation, false);
}

QCoro::Task<bool> undoAnswerWrites(std::shared_ptr<Message> message, std::shared_ptr<MemoryStore> store)
{
    const QUuid id = message->id();
    // A refused claim ends the undo before the record is read, so two actions do not work on one
    // answer's notes at once.
    if (!InFlight::claim(id, InFlight::Holder::action))
        co_return false;
    const InFlightHold hold(store, id);

    std::optional<MemoryTurnRecord> record = memoryTurnRecord(*message);
    if (!record)
        co_return false;
    const QList<MemoryWrite> undoable = undoableWrites(*record);
    if (undoable.isEmpty() || record->undoRetired.value_or(false))
        co_return false;

    const qint64 generation = currentWashGeneration(*store);
    // A record of generation 3 met by a current 4 is retired here. A record that carries no
    // generation passes and goes on with the current one.
    if (record->generation && *record->generation != generation) {
        qCInfo(memoryUndoLog()) << "the notes were washed since the answer - its undo is retired";
        MessageMemory::retireMemoryUndo(*message);
        co_return false;
    }
    const QHash<QString, QString> held = MemoryTurn::registryEntry(id);

    std::optional<bool> answer;
    bool failed = false;
    // Everything is captured by value, the shared store included, because the step runs on a
    // worker thread while this coroutine is suspended.
    auto step = [undoable, held, generation, store] { return undoStep(undoable, held, generation, *store); };
    try {
        answer = co_await store->runAfterRecovery(std::move(step));
    } catch (const std::exception &) {
        qCWarning(memoryUndoLog()) << "the undo of an answer's writes failed:" << failureForLog(std::current_exception())
                         << "- nothing is recorded";
        // Only noted, not returned at once: the wash check below must also run after a failure, or
        // an undo that a wash has ended would still be offered.
        failed = true;
    }
    // A wash while the notes were being put back makes whatever happened
    // meaningless for this answer: its undo is over.
    if (currentWashGeneration(*store) != generation) {
        qCInfo(memoryUndoLog()) << "the notes were washed during the undo - the answer's undo is retired";
        MessageMemory::retireMemoryUndo(*message);
        co_return false;
    }
    // A failed or refused undo leaves the record untouched, so the undo stays on offer.
    if (failed || !answer)
        co_return false;

    // Read again because the record may have changed during the suspension; storing the copy from
    // before it would overwrite such changes.
    record = memoryTurnRecord(*message);
    if (!record)
        co_return false;
    // False is stored too, when at least one note was not put back; the writes then get no flag of
    // their own.
    record->undone = *answer;
    if (*answer && record->writes)
        for (MemoryWrite &write : *record->writes)
            if (isNoteWrite(write.action))
                write.undone = true;
    message->setMemoryTurnRecord(record);
    // A failed save does not alter the result, since the notes themselves have already been put
    // back.
    if (ModelContext *context = message->modelContext(); context && !context->trySave())
        qCWarning(memoryUndoLog()) << "the undone writes could not be saved - the answer keeps them in memory until the next save";

    // The earlier texts are let go only after a full undo.
    if (*answer)
        for (const MemoryWrite &write : undoable)
            MemoryTurn::forgetReplaced(id, write.title);
    co_return *answer;
}

} // namespace MemoryApply

namespace MessageMemory {

void retireMemoryUndo(Message &message)
{
    if (std::optional<MemoryTurnRecord> record = memoryTurnRecord(message)) {
        record->undoRetired = true;
        message.setMemoryTurnRecord(record);
    }
    // Runs even when the message has no record, so the held texts do not outlive the undo.
    MemoryTurn::removeRegistryEntry(message.id());
}

} // namespace MessageMemory
