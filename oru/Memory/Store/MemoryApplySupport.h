#pragma once
// The upkeep an answer's memory work, the confirmed deletes and the cards
// share: the keys that tie an answer's note to process-wide and persistent
// bookkeeping, the in-flight hold of a message, the texts of notes confirmed
// deletes removed (so the person can still keep them), forgetting all of that
// for a deleted message, and following a note rename with the conversations
// titled after the note. The record itself and what Message needs
// (recordWriteOutcome, refreshMemoryPending) live with the chat's data in
// oru/Chat/MemoryTurnRecord.h.
#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Memory/Store/MemoryStore.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class Message;
class ModelContext;

namespace MemoryApply {

// The message id as upper-case UUID text, "#", the title key: ties a confirmed
// delete to its retained confirmation.
QString confirmationKey(const QString &title, const QUuid &messageId);
// The same with "|": ties a removed note's text to its answer.
QString deletedTextKey(const QUuid &messageId, const QString &title);
// The confirmation key when the message's current writes hold a
// `deleteConfirmed` write of that title; nothing otherwise.
std::optional<QString> confirmationKeyIfConfirmed(const QString &title, const Message &message);

// ---- messages whose memory state was forgotten (any thread, own lock)
void discard(const QUuid &messageId);
bool isDiscarded(const QUuid &messageId);
// Forgotten answers whose release has taken the location lock: no store
// operation that began before the forgetting is still running for them.
void markWithdrawn(const QUuid &messageId);
bool isWithdrawn(const QUuid &messageId);

// ---- the in-flight hold of a message (main thread)
class InFlight
{
public:
    enum class Holder { apply, action };

    // Holds the message for `holder`; false when it is already held (the
    // caller leaves the answer alone and does not wait). An apply refused
    // while an action holds the message is remembered, and the release then
    // wakes the store at once so the pending sweep comes back for it.
    static bool claim(const QUuid &messageId, Holder holder);
    static bool contains(const QUuid &messageId);
    // Ends the hold; wakes the store for the remembered apply, once.
    static void release(const std::shared_ptr<MemoryStore> &store, const QUuid &messageId);
};

// Ends a claim taken with InFlight::claim however the work ends, failures
// and early returns included. Main thread.
class InFlightHold
{
public:
    InFlightHold(std::shared_ptr<MemoryStore> store, const QUuid &messageId) : m_store(std::move(store)), m_id(messageId) {}
    InFlightHold(const InFlightHold &) = delete;
    InFlightHold &operator=(const InFlightHold &) = delete;
    ~InFlightHold() { InFlight::release(m_store, m_id); }

private:
    std::shared_ptr<MemoryStore> m_store;
    QUuid m_id;
};

// ---- the retry clock (main thread)
// Blocks left open after a transient failure come back when the store's
// revision rises (the revision watch then sweeps the pending answers). One
// wake-up is pending at a time: an earlier date replaces a later one, a later
// one waits behind a pending earlier one, and a date already past wakes the
// store at once. The wait runs on the continuous clock, so it keeps counting
// while the computer sleeps. The clock lives with the block apply.
//
// Makes sure the store is woken (its revision bumped) no later than `when`.
void scheduleRetry(const QDateTime &when, const std::shared_ptr<MemoryStore> &store);
// The pending wake-up, if any.
std::optional<QDateTime> nextRetry();
// Forgets the pending wake-up; its timer then ends without waking anything.
// For tests that start from a quiet clock.
void dropPendingRetry();

// ---- texts of notes confirmed deletes removed (any thread, own lock)
// Keeps `text` under `key` unless the key's message was forgotten, the key
// does not start with a message id, or `generation` is older than the last wash.
void keepDeletedText(const QString &text, const QString &key, qint64 generation);
// Removes and gives back the text kept under `key`.
std::optional<QString> takeDeletedText(const QString &key);
// Whether a text is kept under `key` (the saved-memory card offers to bring
// the note back only then); takes nothing.
bool holdsDeletedText(const QString &key);
// Empties the kept texts and raises their floor to `generation` when higher.
void washDeletedTexts(qint64 generation);

// Registers with the store's wash what the apply keeps in memory: the kept
// texts and the registry of replaced notes empty themselves and raise their floors.
void installWashSteps(MemoryStore &store);

// Before the chat session deletes or forgets an answer message: the message
// joins the forgotten ones, its confirmed-but-unfinished deletes leave the
// retained confirmations (in the background), its registry entry and its kept
// texts go. Gives back the background task. Main thread.
QFuture<void> forgetDeletedMessage(const std::shared_ptr<MemoryStore> &store, const Message &message);

// Gives conversations titled after a note the note's new title: every
// conversation whose memory title has `oldTitle`'s key gets `newTitle` as memory
// title and its first 60 characters as title; then the context is saved (a
// failed fetch or save is logged and dropped). Main thread.
void retitleNoteConversations(const QString &oldTitle, const QString &newTitle, ModelContext &context);

// When the answer's writes read as one note renamed and the new note can be
// read, retitles the old note's conversations; otherwise saves the message's
// context. Asynchronous; resumes on the main thread.
QCoro::Task<void> followNoteRename(std::shared_ptr<MemoryStore> store, std::shared_ptr<Message> message);

} // namespace MemoryApply

namespace MemoryTurn {
// Forgets a message's memory state: it joins the forgotten messages (and the
// answers being withdrawn) at once, then a background task takes the location
// lock, marks it withdrawn, removes each key from the retained confirmations
// and, when there were keys, prunes the stored folder identities.
QFuture<void> discardMessage(const QUuid &messageId, const std::shared_ptr<MemoryStore> &store, const QStringList &keys);
} // namespace MemoryTurn
