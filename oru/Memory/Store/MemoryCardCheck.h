#pragma once
// What the saved-memory card under an answer asks before it offers undo:
// whether the answer's note writes can still be undone, and which notes the
// answer deleted can still be brought back. The card keeps the last answer
// and asks again whenever its Key changes (the store's revision or the
// answer's record).
#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Memory/Store/MemoryStore.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class Message;

namespace MemoryWriter {

// Why an answer's writes can no longer be undone: a note changed since the
// answer wrote it, or the app no longer holds what the undo would put back.
enum class UndoBlocker { changed, notHeld };

// The undo's own test: given the answer's open writes, the texts the answer
// replaced (folded title -> previous text) and the store, what blocks the
// undo; none when it can run. Runs on a worker; may throw.
using UndoTest = std::function<std::optional<UndoBlocker>(const QList<MemoryWrite> &openWrites,
                                                         const QHash<QString, QString> &replaced,
                                                         MemoryStore &store)>;
// Installs a test in place of the writer's own check (tests); an empty
// test puts the writer's check back. Defined with the writer
// (oru/Memory/Turns/MemoryWriter.cpp).
void setUndoTest(UndoTest test);
std::optional<UndoBlocker> undoBlocker(const QList<MemoryWrite> &openWrites, const QHash<QString, QString> &replaced,
                                       MemoryStore &store);

} // namespace MemoryWriter

namespace MemoryCardCheck {

// Equal keys: nothing the check depends on changed.
struct Key
{
    qint64 revision = 0;
    std::optional<MemoryTurnRecord> record;
    bool operator==(const Key &) const = default;
};
size_t qHash(const Key &key, size_t seed = 0);

struct Result
{
    std::optional<MemoryWriter::UndoBlocker> blocker;
    QSet<QString> restorable; // titles as the writes store them
    bool operator==(const Result &) const = default;
};

// Finishes the answer's confirmed deletes (MemoryApply::retryMessageBlocks
// unless a test puts its own).
using Retry = std::function<QCoro::Task<bool>(std::shared_ptr<MemoryStore>, std::shared_ptr<Message>)>;

// None for an answer without a memory record. Starts and ends on the
// interface thread; the undo test and the restore listing run on workers.
// Neither failing reaches the person: a failing undo test blocks with
// `changed`, a failing listing offers nothing to restore.
QCoro::Task<std::optional<Result>> evaluate(std::shared_ptr<Message> message, std::shared_ptr<MemoryStore> store,
                                            Retry retry = {});

// Whether a check is carrying out that answer's confirmed deletes now.
// Interface thread.
bool isSettling(const QUuid &messageId);

} // namespace MemoryCardCheck
