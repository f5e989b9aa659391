/*
 * Works out what an answer's card can offer: whether undo is blocked, and which deleted notes can
 * be brought back. A check first tries to finish confirmed deletes that are still open, then reads
 * the record afresh and runs the two tests one after the other on a worker, each on its own
 * copies. When a test fails the card offers less rather than more.
 */
#include "oru/Memory/Store/MemoryCardCheck.h"

#include "oru/Chat/Message.h"
#include "oru/Memory/Store/MemoryConfirmedDeletes.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Json.h"
#include "oru/Platform/Log.h"

#include <QHashFunctions>

#include <mutex>

namespace {

const QLoggingCategory &memoryCardCheckLog()
{
    return ORU_LOG_APP("memory.cardcheck");
}

// Answers whose confirmed deletes a check is carrying out; interface thread.
QSet<QUuid> &settling()
{
    static QSet<QUuid> ids;
    return ids;
}

} // namespace

namespace MemoryCardCheck {

size_t qHash(const Key &key, size_t seed)
{
    // The record is hashed through its JSON form, so a change that toJson writes out feeds into
    // the hash. A missing record contributes empty bytes and is told apart by the has_value flag.
    const QByteArray record = key.record ? Json::write(key.record->toJson()) : QByteArray();
    return qHashMulti(seed, key.revision, key.record.has_value(), record);
}

bool isSettling(const QUuid &messageId)
{
    return settling().contains(messageId);
}

QCoro::Task<std::optional<Result>> evaluate(std::shared_ptr<Message> message, std::shared_ptr<MemoryStore> store,
                                            Retry retry)
{
    const QUuid id = message->id();
    if (const auto first = memoryTurnRecord(*message)) {
        bool confirmedLeft = false;
        for (const MemoryWrite &write : first->currentWrites())
            confirmedLeft = confirmedLeft || write.action == MemoryWrite::Action::deleteConfirmed;
        // A second check meanwhile goes on without waiting, so the deletes
        // are carried out once.
        if (confirmedLeft && !settling().contains(id)) {
            // Nothing suspends between the test above and this insert, so two checks on the
            // interface thread cannot both start the deletes.
            settling().insert(id);
            try {
                if (retry)
                    co_await retry(store, message);
                else
                    co_await MemoryApply::retryMessageBlocks(store, message);
            } catch (const std::exception &error) {
                qCWarning(memoryCardCheckLog()) << "an answer's confirmed deletes could not be finished:" << error.what()
                                 << "- checking the card as it stands";
            }
            // Reached after success and after a caught failure alike. An id left in the set would
            // make later checks skip the deletes.
            settling().remove(id);
        }
    }

    // Read again because the retry may have changed the record while this coroutine was suspended.
    const auto record = memoryTurnRecord(*message);
    if (!record)
        co_return std::nullopt;
    const QList<MemoryWrite> writes = record->currentWrites();
    QList<MemoryWrite> open;
    QList<MemoryWrite> deleted;
    for (const MemoryWrite &write : writes) {
        // A write's own flag outranks the record's: with the record undone, a write marked false
        // is still open, while one with no flag counts as undone.
        if (!write.undone.value_or(record->undone))
            open.append(write);
        if (write.action == MemoryWrite::Action::deleted)
            deleted.append(write);
    }

    Result result;
    const QHash<QString, QString> entry = MemoryTurn::registryEntry(id);
    auto test = [store, open, entry]() -> std::optional<MemoryWriter::UndoBlocker> {
        try {
            return MemoryWriter::undoBlocker(open, entry, *store);
        } catch (const std::exception &error) {
            qCInfo(memoryCardCheckLog()) << "the undo test failed:" << error.what() << "- the card does not offer undo";
            // A test that could not be completed is reported as a blocker, so undo is not offered
            // on unknown ground.
            return MemoryWriter::UndoBlocker::changed;
        }
    };
    result.blocker = co_await onWorker(std::move(test));

    auto listing = [store, deleted] {
        QSet<QString> titles;
        try {
            for (const MemoryWrite &write : deleted) {
                // One hold per write, so a change of folder cannot slip
                // between its identity check and its listing.
                std::lock_guard guard(*store->location().lock);
                if (store->canRestoreDeletedNote(write.folder, write.title))
                    titles.insert(write.title);
            }
        } catch (const std::exception &error) {
            qCInfo(memoryCardCheckLog()) << "the restorable notes could not be listed:" << error.what() << "- offering none";
            // Titles found before the failure are dropped too, so a partial list is not shown.
            titles.clear();
        }
        return titles;
    };
    result.restorable = co_await onWorker(std::move(listing));

    // Comes last so that a retired undo overrides whatever the test found, even no blocker. The
    // restorable titles are unaffected.
    if (record->undoRetired.value_or(false))
        result.blocker = MemoryWriter::UndoBlocker::changed;
    co_return result;
}

} // namespace MemoryCardCheck
