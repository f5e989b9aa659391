/*
 * Keeps the process-wide bookkeeping behind an answer's memory work: forgotten and withdrawn
 * message ids, the texts of deleted notes, and the in-flight holds. The ids and the texts each
 * have their own mutex, while the holds have none and rely on staying on one thread. Forgetting an
 * answer marks its id first, then clears its kept texts, and leaves the release of its
 * confirmations to a pool task under the store's location lock. Following a rename probes for the
 * new note, retitles the matching conversations and saves the context.
 */
#include "oru/Memory/Store/MemoryApplySupport.h"

#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"

#include <QHash>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>
#include <mutex>

namespace {

const QLoggingCategory &memoryApplySupportLog()
{
    return ORU_LOG_APP("memory.apply");
}

// The key builders and the prefix search in forgetDeletedMessage share this spelling of the id.
// That search is case-sensitive, so an id spelled differently in one place would leave kept texts
// behind.
QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Messages whose memory state was forgotten; empty at launch.
struct Discarded
{
    std::mutex lock;
    QSet<QUuid> ids;
    // discardMessage adds an id to `ids` at once but to this set only from its pool task, so for a
    // while an id can be in the first set alone.
    QSet<QUuid> withdrawn;
};
Discarded &discarded()
{
    static Discarded state;
    return state;
}

// Texts of removed notes by deleted-text key; the floor and the map share the
// lock so that a text captured before a wash is never stored after it.
struct DeletedTexts
{
    std::mutex lock;
    QHash<QString, QString> texts;
    // The lowest value there is, so texts of every generation are accepted until the first wash
    // raises it.
    qint64 floor = std::numeric_limits<qint64>::min();
};
DeletedTexts &deletedTexts()
{
    static DeletedTexts state;
    return state;
}

// Main thread only.
struct Holds
{
    QHash<QUuid, MemoryApply::InFlight::Holder> held;
    QSet<QUuid> rerun;
};
Holds &holds()
{
    static Holds state;
    return state;
}

} // namespace

namespace MemoryApply {

QString confirmationKey(const QString &title, const QUuid &messageId)
{
    return idText(messageId) + u'#' + memoryTitleKey(title);
}

QString deletedTextKey(const QUuid &messageId, const QString &title)
{
    return idText(messageId) + u'|' + memoryTitleKey(title);
}

std::optional<QString> confirmationKeyIfConfirmed(const QString &title, const Message &message)
{
    const auto record = memoryTurnRecord(message);
    if (!record)
        return std::nullopt;
    // Titles are matched by key, so another spelling of the title with the same key still finds
    // the write.
    const QString key = memoryTitleKey(title);
    for (const MemoryWrite &write : record->currentWrites())
        if (write.action == MemoryWrite::Action::deleteConfirmed && memoryTitleKey(write.title) == key)
            return confirmationKey(title, message.id());
    return std::nullopt;
}

void discard(const QUuid &messageId)
{
    std::lock_guard guard(discarded().lock);
    discarded().ids.insert(messageId);
}

bool isDiscarded(const QUuid &messageId)
{
    std::lock_guard guard(discarded().lock);
    return discarded().ids.contains(messageId);
}

void markWithdrawn(const QUuid &messageId)
{
    std::lock_guard guard(discarded().lock);
    discarded().withdrawn.insert(messageId);
}

bool isWithdrawn(const QUuid &messageId)
{
    std::lock_guard guard(discarded().lock);
    return discarded().withdrawn.contains(messageId);
}

// ---------------------------------------------------------------- in flight

bool InFlight::claim(const QUuid &messageId, Holder holder)
{
    Holds &state = holds();
    const auto it = state.held.constFind(messageId);
    if (it == state.held.constEnd()) {
        state.held.insert(messageId, holder);
        return true;
    }
    // Only an apply refused by an action is remembered. An apply refused by another apply, or an
    // action refused by either, leaves no trace and brings no retry.
    if (holder == Holder::apply && *it == Holder::action)
        state.rerun.insert(messageId);
    return false;
}

bool InFlight::contains(const QUuid &messageId)
{
    return holds().held.contains(messageId);
}

// Call this only after a claim that returned true: the holder is not checked, so a refused caller
// would end somebody else's hold.
void InFlight::release(const std::shared_ptr<MemoryStore> &store, const QUuid &messageId)
{
    Holds &state = holds();
    // The hold ends before the retry is scheduled, so the apply it wakes finds the message free to
    // claim.
    state.held.remove(messageId);
    if (state.rerun.remove(messageId))
        scheduleRetry(QDateTime::currentDateTimeUtc(), store);
}

// ---------------------------------------------------------------- kept texts

void keepDeletedText(const QString &text, const QString &key, qint64 generation)
{
    const QUuid messageId(QStringView(key).left(key.indexOf(u'|')));
    // Without a "|" indexOf gives -1 and left() then returns the whole key, so a bare UUID would
    // pass as a message id. The separate test for the separator rules that out.
    if (!key.contains(u'|') || messageId.isNull())
        return;
    // The discarded set's lock is released before the texts' lock is taken.
    if (isDiscarded(messageId))
        return;
    DeletedTexts &state = deletedTexts();
    std::lock_guard guard(state.lock);
    // After a wash with generation 5, a text of generation 4 is dropped and one of generation 5 is
    // kept. A second text under the same key replaces the first.
    if (generation >= state.floor)
        state.texts.insert(key, text);
}

std::optional<QString> takeDeletedText(const QString &key)
{
    DeletedTexts &state = deletedTexts();
    std::lock_guard guard(state.lock);
    const auto it = state.texts.find(key);
    if (it == state.texts.end())
        return std::nullopt;
    // Copied out first, because erase invalidates the iterator.
    QString text = *it;
    state.texts.erase(it);
    return text;
}

bool holdsDeletedText(const QString &key)
{
    DeletedTexts &state = deletedTexts();
    std::lock_guard guard(state.lock);
    return state.texts.contains(key);
}

void washDeletedTexts(qint64 generation)
{
    DeletedTexts &state = deletedTexts();
    std::lock_guard guard(state.lock);
    state.texts.clear();
    // The floor only rises: a wash with 7 followed by one with 5 leaves it at 7, although both
    // empty the map.
    state.floor = std::max(state.floor, generation);
}

void installWashSteps(MemoryStore &store)
{
    store.addWashStep([](qint64 generation) {
        washDeletedTexts(generation);
        MemoryTurn::washRegistry(generation);
        return true;
    });
}

QFuture<void> forgetDeletedMessage(const std::shared_ptr<MemoryStore> &store, const Message &message)
{
    // Collected here because the background task is given only the id and these keys, not the
    // message.
    QStringList keys;
    const QUuid id = message.id();
    if (const auto record = memoryTurnRecord(message))
        for (const MemoryWrite &write : record->currentWrites())
            if (write.action == MemoryWrite::Action::deleteConfirmed)
                keys.append(confirmationKey(write.title, id));
    // Has to come before the kept texts are removed: the id is marked as discarded by the time
    // this returns, so a keepDeletedText call that starts afterwards is refused.
    QFuture<void> task = MemoryTurn::discardMessage(id, store, keys);
    MemoryTurn::removeRegistryEntry(id);
    const QString prefix = idText(id) + u'|';
    DeletedTexts &state = deletedTexts();
    std::lock_guard guard(state.lock);
    state.texts.removeIf([&](const auto &entry) { return entry.key().startsWith(prefix); });
    return task;
}

// ---------------------------------------------------------------- renames

void retitleNoteConversations(const QString &oldTitle, const QString &newTitle, ModelContext &context)
{
    QList<std::shared_ptr<Conversation>> conversations;
    try {
        conversations = context.fetch<Conversation>();
    } catch (const std::exception &failure) {
        qCWarning(memoryApplySupportLog()) << "the conversations of a renamed note could not be read:" << failure.what()
                         << "- none is retitled";
        return;
    }
    const QString oldKey = memoryTitleKey(oldTitle);
    for (const auto &conversation : std::as_const(conversations)) {
        const auto memoryTitle = conversation->memoryTitle();
        if (!memoryTitle || memoryTitleKey(*memoryTitle) != oldKey)
            continue;
        conversation->setMemoryTitle(newTitle);
        // The cut counts UTF-16 units: a title of 75 units is shown by its first 60, while the
        // memory title keeps all 75 and so still matches by key.
        conversation->setTitle(newTitle.left(60));
    }
    // Runs even when no conversation matched, which lets followNoteRename leave the saving of its
    // message's context to this call.
    if (!context.trySave())
        qCWarning(memoryApplySupportLog()) << "the retitled conversations were not saved - they keep their titles until the next save";
}

QCoro::Task<void> followNoteRename(std::shared_ptr<MemoryStore> store, std::shared_ptr<Message> message)
{
    // The captured reference stays valid across the co_await, since a coroutine's parameters live
    // in its frame.
    const auto saveContext = [&message] {
        if (ModelContext *context = message->modelContext(); context && !context->trySave())
            qCWarning(memoryApplySupportLog()) << "the answer's context could not be saved after its memory work - it is saved later";
    };
    const auto record = memoryTurnRecord(*message);
    // An undone record counts as no rename, so its conversations keep their titles.
    const auto rename = record && !record->undone ? record->noteRename() : std::nullopt;
    if (!rename) {
        saveContext();
        co_return;
    }
    bool exists = false;
    try {
        // A named body: a lambda temporary inside the awaited expression is
        // destroyed twice by this compiler's coroutines.
        auto probe = [store, newTitle = rename->second] { return store->withNotes(newTitle).has_value(); };
        exists = co_await store->runAfterRecovery(std::move(probe));
    } catch (const std::exception &failure) {
        qCInfo(memoryApplySupportLog()) << "the renamed note could not be read:" << failure.what() << "- no conversation is retitled";
    }
    // Tested after the wait, because the message may have been deleted or have lost its context
    // while the coroutine was suspended.
    if (exists && !message->isDeleted() && message->modelContext()) {
        retitleNoteConversations(rename->first, rename->second, *message->modelContext());
        co_return;
    }
    saveContext();
}

} // namespace MemoryApply

namespace MemoryTurn {

QFuture<void> discardMessage(const QUuid &messageId, const std::shared_ptr<MemoryStore> &store, const QStringList &keys)
{
    MemoryApply::beginWithdrawing(messageId);
    MemoryApply::discard(messageId);
    // The task owns copies of the id and keys, and its shared pointer keeps the store alive until
    // it ends.
    return QtConcurrent::run(QThreadPool::globalInstance(), [store, keys, messageId] {
        try {
            const MemoryLocation &location = store->location();
            // Taken first: a store operation still running for the answer
            // ends before the answer counts as withdrawn.
            std::lock_guard guard(*location.lock);
            // This takes the discarded set's lock inside the location lock. Code holding the
            // former must not ask for the latter, or the two could deadlock.
            MemoryApply::markWithdrawn(messageId);
            // One try block covers the whole loop, so a release that throws also skips the
            // remaining keys and the pruning.
            for (const QString &key : keys)
                location.releaseConfirmation(key);
            if (!keys.isEmpty())
                location.pruneFolderIdentities();
        } catch (const std::exception &failure) {
            qCWarning(memoryApplySupportLog()) << "a forgotten answer's confirmations could not all be released:" << failure.what()
                             << "- those keys stay retained";
        }
    });
}

} // namespace MemoryTurn
