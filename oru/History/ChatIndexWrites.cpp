// The writes of the chat index: inserts of settled answers, forgetting,
// retitling, the reconcile with the live messages, the wash and the small
// flag operations of the catch-up jobs. Every one absorbs its failures.
#include "oru/History/ChatIndexService.h"

#include "oru/Platform/Log.h"

namespace {

const QLoggingCategory &writesLog()
{
    return ChatIndexFiles::log();
}

constexpr const char *kBackfilled = ChatIndexDatabase::kBackfilledKey;
constexpr const char *kStoreIdentity = ChatIndexDatabase::kStoreKey;

void deleteConversation(ChatIndexStore &store, const QUuid &conversation)
{
    store.deleteRows(ChatIndexStore::Column::Conversation, conversation);
    store.prepare("DELETE FROM conversations WHERE conversation = ?", {ChatIndexDatabase::idText(conversation)}).run();
}

} // namespace

// --- Inserts ----------------------------------------------------------------------

void ChatIndexService::setRowBuilder(RowBuilder builder)
{
    std::lock_guard lock(m_callbackMutex);
    m_rowBuilder = std::move(builder);
}

void ChatIndexService::indexFinishedMessage(const Message &answer)
{
    RowBuilder builder;
    {
        std::lock_guard lock(m_callbackMutex);
        builder = m_rowBuilder;
    }
    if (!builder)
        return;
    const QList<Row> rows = builder(answer);
    if (rows.isEmpty())
        return;
    qint64 epoch = 0;
    {
        std::lock_guard lock(m_stateMutex);
        epoch = m_state.epoch;
    }
    submitInsert(rows, epoch);
}

void ChatIndexService::submitInsert(const QList<Row> &rows, qint64 epoch)
{
    enqueue([this, rows, epoch] {
        perform("insert", [&](ChatIndexStore &db) { writeRows(db, epoch, rows, true); });
    });
}

bool ChatIndexService::writeRows(ChatIndexStore &db, qint64 epoch, const QList<Row> &rows, bool titles)
{
    QList<Row> kept;
    {
        std::lock_guard lock(m_stateMutex);
        // Rows built before a wash, a discard or an overflow of the forgotten
        // lists may hold text that must be gone: they are dropped whole.
        if (epoch != m_state.epoch)
            return false;
        for (const Row &row : rows) {
            if (!m_state.forgottenConversations.contains(row.conversation)
                && !m_state.forgottenMessages.contains(row.message))
                kept.append(row);
        }
    }
    db.transaction([&] {
        for (const Row &row : kept) {
            db.insertRow(row);
            if (titles)
                db.upsertTitle(row.conversation, row.title);
        }
    });
    return true;
}

// --- Retitle ----------------------------------------------------------------------

void ChatIndexService::retitle(const QUuid &conversationId, const QString &title)
{
    if (isInert())
        return;
    enqueue([this, conversationId, title] {
        perform("retitle", [&](ChatIndexStore &db) { db.upsertTitle(conversationId, title); });
    });
}

// --- Forgetting -------------------------------------------------------------------

void ChatIndexService::forgetConversations(const QSet<QUuid> &conversationIds)
{
    forget(conversationIds, true);
}

void ChatIndexService::forgetMessages(const QSet<QUuid> &messageIds)
{
    forget(messageIds, false);
}

void ChatIndexService::forget(const QSet<QUuid> &ids, bool conversations)
{
    if (ids.isEmpty())
        return;
    bool overflowed = false;
    {
        std::lock_guard lock(m_stateMutex);
        // From here on every read and write of this process drops these ids,
        // whatever happens to the rows later.
        overflowed = conversations ? m_state.forgottenConversations.add(ids) : m_state.forgottenMessages.add(ids);
        if (isInert())
            return;
        ++m_state.recallEpoch;
        if (overflowed)
            ++m_state.epoch;
    }
    const QSet<QUuid> conversationIds = conversations ? ids : QSet<QUuid>();
    const QSet<QUuid> messageIds = conversations ? QSet<QUuid>() : ids;
    beginForget(conversationIds, messageIds);

    enqueue([this, conversations, overflowed, conversationIds, messageIds] {
        bool synced = true;
        {
            std::lock_guard lock(m_stateMutex);
            synced = syncOrFail(true);
        }
        if (!synced)
            discardStore();
        const char *operation = conversations ? "remove conversations" : "remove messages";
        const bool done = performInTransaction(operation, [&](ChatIndexStore &db) {
            for (const QUuid &id : conversationIds)
                deleteConversation(db, id);
            for (const QUuid &id : messageIds)
                db.deleteRows(ChatIndexStore::Column::Message, id);
            // Evicted ids are no longer filtered: the next catch-up must refill
            // from the conversation store rather than trust what is here.
            if (overflowed)
                db.deleteMeta(kBackfilled);
        });
        endForget(conversationIds, messageIds, done);
    });
}

void ChatIndexService::endPending(bool done, const std::function<void()> &settled, const char *failure)
{
    bool synced = true;
    {
        std::lock_guard lock(m_stateMutex);
        --m_state.pending;
        if (done)
            settled();
        else
            m_state.failed = true;
        synced = syncOrFail(true);
    }
    if (!synced)
        discardStore();
    if (!done) {
        qCWarning(writesLog()) << failure;
        runReconciler();
    }
}

void ChatIndexService::beginForget(const QSet<QUuid> &conversations, const QSet<QUuid> &messages)
{
    bool synced = true;
    {
        std::lock_guard lock(m_stateMutex);
        ++m_state.pending;
        m_state.tombstones.conversations.unite(conversations);
        m_state.tombstones.messages.unite(messages);
        // The marker goes down now, on the caller's thread, so a crash before
        // the queue runs still leaves the index unreadable.
        synced = syncOrFail(false);
    }
    if (!synced)
        discardStore();
}

void ChatIndexService::endForget(const QSet<QUuid> &conversations, const QSet<QUuid> &messages, bool done)
{
    endPending(done, [&] {
        m_state.tombstones.conversations.subtract(conversations);
        m_state.tombstones.messages.subtract(messages);
    }, "a chat index removal did not finish; the ids stay tombstoned for the next reconcile");
}

// --- Reconcile --------------------------------------------------------------------

bool ChatIndexService::reconcile(const QSet<QUuid> &live)
{
    Tombstones applied;
    {
        std::lock_guard lock(m_stateMutex);
        applied = m_state.tombstones;
    }
    if (m_path) {
        if (const auto onDisk = Tombstones::load(*m_path)) {
            applied.conversations.unite(onDisk->conversations);
            applied.messages.unite(onDisk->messages);
        }
    }
    bool recreated = false;
    const bool done = perform("reconcile", [&](ChatIndexStore &db) {
        recreated = db.resetIfSchemaChanged();
        db.transaction([&] {
            db.applyTombstones(applied.conversations, applied.messages);
            db.reconcileMessages(live);
        });
    });
    if (!done)
        return false;
    if (recreated)
        noteRecoveryFailure();
    bool synced = true;
    {
        std::lock_guard lock(m_stateMutex);
        m_state.tombstones.conversations.subtract(applied.conversations);
        m_state.tombstones.messages.subtract(applied.messages);
        m_state.failed = false;
        m_state.awaitingBind = false;
        synced = syncOrFail(true);
    }
    if (!synced)
        discardStore();
    return true;
}

// --- Flags of the catch-up jobs ---------------------------------------------------

std::pair<bool, qint64> ChatIndexService::readBackfilledFlag()
{
    // A doubtful index calls itself backfilled, so no backfill starts on it.
    std::pair<bool, qint64> result{true, 0};
    {
        std::lock_guard lock(m_stateMutex);
        result.second = m_state.epoch;
    }
    perform("read flag", [&](ChatIndexStore &db) {
        const bool flag = db.metaValue(kBackfilled).has_value();
        std::lock_guard lock(m_stateMutex);
        result = {flag, m_state.epoch};
    });
    return result;
}

bool ChatIndexService::clearBackfilledFlag()
{
    return perform("clear flag", [](ChatIndexStore &db) { db.deleteMeta(kBackfilled); });
}

bool ChatIndexService::markBackfilled(qint64 epoch)
{
    return perform("mark backfilled", [&](ChatIndexStore &db) {
        {
            std::lock_guard lock(m_stateMutex);
            if (epoch != m_state.epoch)
                return;
        }
        db.setMeta(kBackfilled, QStringLiteral("1"));
    });
}

std::pair<bool, bool> ChatIndexService::bindStore(const QString &identity)
{
    bool reset = false;
    const bool done = perform("bind", [&](ChatIndexStore &db) {
        const std::optional<QString> stored = db.metaValue(kStoreIdentity);
        if (stored && *stored != identity) {
            // Rows of another conversation store must not be recalled here.
            reset = true;
            db.dropTables();
            db.createSchema();
        }
        // Written only when it changes: binding the same store again at
        // every launch must leave the index's file as it is.
        if (reset || !stored)
            db.setMeta(kStoreIdentity, identity);
    });
    if (reset) {
        std::lock_guard lock(m_stateMutex);
        ++m_state.epoch;
        ++m_state.recallEpoch;
    }
    return {done, reset};
}

bool ChatIndexService::isStoreEmpty()
{
    bool empty = false;
    perform("count", [&](ChatIndexStore &db) { empty = db.isEmpty(); });
    return empty;
}

// --- The wash ---------------------------------------------------------------------

void ChatIndexService::forgetAll()
{
    std::lock_guard lock(m_stateMutex);
    ++m_state.epoch;
    ++m_state.recallEpoch;
    m_state.forgottenConversations = Forgotten();
    m_state.forgottenMessages = Forgotten();
}

void ChatIndexService::wash()
{
    if (isInert())
        return;
    beginForget({}, {});
    bool bodyRan = false;
    const bool done = perform("wash", [&](ChatIndexStore &db) {
        bodyRan = true;
        forgetAll();
        db.dropTables();
        db.createSchema();
        // Nothing is left to fill: the conversation store was emptied first.
        db.setMeta(kBackfilled, QStringLiteral("1"));
    });
    if (!bodyRan)
        forgetAll();

    endPending(done, [&] {
        m_state.tombstones = Tombstones();
        m_state.failed = false;
    }, "the chat index could not be emptied by the wash; it is reconciled instead");
}
