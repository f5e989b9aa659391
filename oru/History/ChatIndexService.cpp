/*
 * Runs work on one lazily opened store and turns its failures into state changes and recovery
 * jobs. Store access goes through perform(), which runs a body under the store lock; on damage it
 * deletes the files, moves both epochs and asks for a rebuild. The record under m_stateMutex
 * decides whether reads get an answer, and files beside the database carry that doubt over a
 * restart. Where both locks are held, the store lock comes first and the state lock second; taking
 * them the other way round could deadlock.
 */
#include "oru/History/ChatIndexService.h"

#include "oru/History/ChatIndexSearch.h"
#include "oru/History/RecallPlan.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {

const QLoggingCategory &indexLog()
{
    return ChatIndexFiles::log();
}

} // namespace

// --- Forgotten ids ------------------------------------------------------------

bool ChatIndexService::Forgotten::add(const QSet<QUuid> &ids)
{
    for (const QUuid &id : ids) {
        // A repeated id is skipped, so order and members hold the same ids, and forgetting an id
        // again does not renew its age.
        if (members.contains(id))
            continue;
        order.append(id);
        members.insert(id);
    }
    if (order.size() <= kCap)
        return false;
    // With 4090 ids held and 10 new ones, order grows to 4100 and drop is 4. Those four oldest
    // must leave members before order is cut, because order is what names them.
    const qsizetype drop = order.size() - kCap;
    for (qsizetype i = 0; i < drop; ++i)
        members.remove(order.at(i));
    order.remove(0, drop);
    return true;
}

// --- Creation -------------------------------------------------------------------

ChatIndexService::ChatIndexService(std::optional<QString> path, bool inert, Opener opener)
    : m_path(std::move(path))
    , m_opener(std::move(opener))
{
    // One worker each: queued writes run one at a time in submission order,
    // and the catch-up jobs never compete with each other.
    m_queue.setMaxThreadCount(1);
    m_queue.setObjectName(QStringLiteral("ai.quoril.oru.chat-index"));
    m_jobs.setMaxThreadCount(1);
    m_jobs.setObjectName(QStringLiteral("ai.quoril.oru.chat-index.jobs"));
    if (inert) {
        // A link-background launch reads no file until it is promoted.
        beginInert();
        return;
    }
    // An inert service skips this load; promoting() does it later. No lock is needed while the
    // object is still being constructed.
    if (m_path) {
        if (const auto left = Tombstones::load(*m_path)) {
            qCWarning(indexLog()) << "the chat index was left mid-change by an earlier run;"
                                  << "recall waits for the next reconcile";
            // Setting failed makes isReadable() refuse, and it also makes syncStateFiles() treat
            // the state as dirty, so the marker stays until failed is cleared.
            m_state.failed = true;
            m_state.tombstones = *left;
        }
    }
}

ChatIndexService::~ChatIndexService()
{
    {
        // The callbacks go first: a write that fails during shutdown then finds none to start.
        // Jobs that have not begun are dropped by clear(), while queued writes are still run to
        // their end.
        std::lock_guard lock(m_callbackMutex);
        m_reconciler = nullptr;
        m_rebuilder = nullptr;
    }
    m_jobs.clear();
    m_queue.waitForDone();
    m_jobs.waitForDone();
}

void ChatIndexService::promoting()
{
    // The file is read before the state lock is taken, so nobody waits on the disk for it. Reads
    // stay refused afterwards until awaitingBind is cleared, even when nothing was left over.
    std::optional<Tombstones> left;
    if (m_path)
        left = Tombstones::load(*m_path);
    std::lock_guard lock(m_stateMutex);
    m_state.awaitingBind = true;
    if (left) {
        m_state.failed = true;
        m_state.tombstones = *left;
    }
}

// --- State --------------------------------------------------------------------

ChatIndexService::State ChatIndexService::fullState() const
{
    std::lock_guard lock(m_stateMutex);
    State copy = m_state;
    // The stored inert field is not kept up to date; the real answer comes from isInert() and is
    // filled in on each copy.
    copy.inert = isInert();
    return copy;
}

qint64 ChatIndexService::recallEpoch() const
{
    std::lock_guard lock(m_stateMutex);
    return m_state.recallEpoch;
}

ChatIndexState ChatIndexService::state() const
{
    // Works from a single copy, so the fields agree with each other. The forgotten ids, tombstones
    // and recovery count are left out of the result.
    const State full = fullState();
    ChatIndexState copy;
    copy.epoch = full.epoch;
    copy.recallEpoch = full.recallEpoch;
    copy.failed = full.failed;
    copy.untrusted = full.untrusted;
    copy.inert = full.inert;
    copy.awaitingBind = full.awaitingBind;
    copy.pending = full.pending;
    return copy;
}

bool ChatIndexService::isReadable(const State &state) const
{
    if (state.inert || state.failed || state.untrusted || state.pending != 0 || state.awaitingBind)
        return false;
    // The marker on disk is checked as well as the state, so a leftover marker blocks reads even
    // when the record looks settled. Without a path there is no marker to ask about.
    return !m_path || !QFileInfo::exists(ChatIndexDatabase::dirtyPath(*m_path));
}

// --- State files ----------------------------------------------------------------

bool ChatIndexService::syncStateFiles(const State &state, bool writeTombstones) const
{
    if (!m_path)
        return true;
    // Any one of these keeps the marker: a pending count of 1 is enough, even with no failure and
    // no tombstones. With writeTombstones false the marker is still made but the tombstones file
    // is left as it was.
    const bool dirty = state.pending > 0 || state.failed || !state.tombstones.isEmpty();
    if (dirty) {
        const QString marker = ChatIndexDatabase::dirtyPath(*m_path);
        if (!QFileInfo::exists(marker)) {
            // EEXIST counts as success, because the marker may appear between the check and the
            // creation, and its presence is all that is needed.
            const FileOps::Result made = PrivateFiles::createFile(marker);
            if (!made && made.error != EEXIST)
                return false;
        }
        return writeTombstones ? Tombstones::save(ChatIndexDatabase::tombstonesPath(*m_path), state.tombstones) : true;
    }
    QFile::remove(ChatIndexDatabase::dirtyPath(*m_path));
    QFile::remove(ChatIndexDatabase::tombstonesPath(*m_path));
    // Success is judged by the files being gone, not by what remove() returned, since remove()
    // also reports false for a file that was never there.
    return !QFileInfo::exists(ChatIndexDatabase::dirtyPath(*m_path)) && !QFileInfo::exists(ChatIndexDatabase::tombstonesPath(*m_path));
}

bool ChatIndexService::syncOrFail(bool writeTombstones)
{
    // Reads m_state directly, so the caller must already hold m_stateMutex, and must let go of it
    // before calling discardStore(), which locks it again.
    if (syncStateFiles(m_state, writeTombstones))
        return true;
    qCWarning(indexLog()) << "the chat index marker files could not be brought in line;"
                          << "the index is discarded and rebuilt";
    m_state.failed = true;
    return false;
}

// --- The guarded store operation ------------------------------------------------

bool ChatIndexService::openStoreLocked()
{
    // A failed open leaves m_store null, so the next operation tries again.
    if (!m_store && m_opener)
        m_store = ChatIndexFiles::openStore(m_path, m_opener);
    return m_store != nullptr;
}

bool ChatIndexService::perform(const char *operation, const std::function<void(ChatIndexStore &)> &body)
{
    std::unique_lock storeLock(m_storeMutex);
    if (isInert())
        return false;
    if (!openStoreLocked())
        return false;
    std::optional<Failure> failure;
    // An injected failure is used once and takes the place of the body. It is reached after the
    // inert and open checks, so an operation turned away by those leaves it waiting.
    if (m_injectedFailure) {
        failure = m_injectedFailure;
        m_injectedFailure.reset();
    } else {
        try {
            body(*m_store);
            return true;
        } catch (const Failure &thrown) {
            failure = thrown;
        } catch (const std::exception &error) {
            // Not the database's own failure (a bug in a body): absorbed all the same.
            failure = Failure(0, QString::fromUtf8(error.what()));
        }
    }
    qCCritical(indexLog()).noquote()
        << QStringLiteral("chat index %1 failed: %2").arg(QString::fromUtf8(operation), failure->description());
    // An ordinary failure keeps the connection open for the next operation; just damage goes on to
    // the deletion below.
    if (!failure->isDamage())
        return false;

    qCWarning(indexLog()) << "the chat index database is damaged; it is deleted and rebuilt";
    // The connection is closed before its files are deleted; otherwise SQLite would go on using
    // files that are no longer at the path.
    m_store.reset();
    const bool deleted = ChatIndexFiles::deleteDatabaseFiles(m_path);
    {
        std::lock_guard stateLock(m_stateMutex);
        // Moving the epoch makes rows that were built for the deleted database recognisable as
        // stale.
        ++m_state.epoch;
        ++m_state.recallEpoch;
        if (!deleted)
            m_state.untrusted = true;
    }
    // noteRecoveryFailure() locks the state again, and std::mutex is not recursive, so the state
    // lock has ended with its scope. Releasing the store lock here lets other operations continue
    // meanwhile.
    storeLock.unlock();
    noteRecoveryFailure();
    return true;
}

bool ChatIndexService::performInTransaction(const char *operation, const std::function<void(ChatIndexStore &)> &body)
{
    // The transaction sits inside perform(), so a throwing body has been rolled back before
    // perform() judges the failure and perhaps closes the store.
    return perform(operation, [&body](ChatIndexStore &store) { store.transaction([&] { body(store); }); });
}

void ChatIndexService::injectFailure(Failure failure)
{
    std::lock_guard lock(m_storeMutex);
    m_injectedFailure = std::move(failure);
}

// --- Trust and recovery ---------------------------------------------------------

void ChatIndexService::discardStore()
{
    bool deleted = false;
    {
        // Waits for a running operation to end. It must not be called from inside a perform() body
        // or with the state lock held, as both locks are taken here.
        std::lock_guard storeLock(m_storeMutex);
        m_store.reset();
        deleted = ChatIndexFiles::deleteDatabaseFiles(m_path);
        std::lock_guard stateLock(m_stateMutex);
        ++m_state.epoch;
        ++m_state.recallEpoch;
        if (!deleted)
            m_state.untrusted = true;
    }
    if (!deleted)
        qCWarning(indexLog()) << "the chat index files could not be deleted; recall is off until the app restarts";
    noteRecoveryFailure();
}

void ChatIndexService::noteRecoveryFailure()
{
    qint64 recoveries = 0;
    {
        std::lock_guard lock(m_stateMutex);
        recoveries = ++m_state.recoveries;
        // Recoveries 1, 2 and 3 each start the rebuilder. The fourth sets untrusted and logs the
        // stop, and later ones do neither a rebuild nor a log. finishBind() resets the count but
        // leaves untrusted set.
        if (recoveries >= 4)
            m_state.untrusted = true;
    }
    if (recoveries < 4) {
        std::function<void()> rebuilder;
        {
            // The callback is copied out so that m_callbackMutex is not held while the job is
            // started. It is empty before bind() and during destruction.
            std::lock_guard lock(m_callbackMutex);
            rebuilder = m_rebuilder;
        }
        if (rebuilder)
            startJob(rebuilder);
        return;
    }
    if (recoveries == 4)
        qCCritical(indexLog()).noquote() << QStringLiteral("chat index recovery stopped after %1 attempts; recall is off").arg(3);
}

void ChatIndexService::markFailed()
{
    bool synced = true;
    {
        std::lock_guard lock(m_stateMutex);
        m_state.failed = true;
        synced = syncOrFail(true);
    }
    if (!synced)
        discardStore();
    // If the files could not be synced, discardStore() may already have queued the rebuilder; with
    // one job thread the reconciler then runs after it.
    runReconciler();
}

void ChatIndexService::runReconciler()
{
    std::function<void()> reconciler;
    {
        std::lock_guard lock(m_callbackMutex);
        reconciler = m_reconciler;
    }
    if (reconciler)
        startJob(reconciler);
}

// --- Life cycle -----------------------------------------------------------------

void ChatIndexService::bind(std::function<void()> sync, std::function<void()> reconcile)
{
    {
        // Reads are shut off before the callbacks are set and the sync is queued, so none can slip
        // in against an index that is not yet reconciled.
        std::lock_guard lock(m_stateMutex);
        m_state.awaitingBind = true;
    }
    {
        std::lock_guard lock(m_callbackMutex);
        m_reconciler = reconcile;
        m_rebuilder = sync;
    }
    if (sync)
        startJob(sync);
}

void ChatIndexService::finishBind()
{
    std::lock_guard lock(m_stateMutex);
    m_state.awaitingBind = false;
    m_state.recoveries = 0;
}

void ChatIndexService::startJob(std::function<void()> job)
{
    // Exceptions are caught here because one that escaped a pool thread would end the program.
    m_jobs.start([job = std::move(job)] {
        try {
            job();
        } catch (const std::exception &error) {
            qCCritical(indexLog()) << "a chat index job stopped on an unexpected error:" << error.what()
                                   << "- the index waits for the next one";
        }
    });
}

void ChatIndexService::enqueue(std::function<void()> work)
{
    m_queue.start([work = std::move(work)] {
        try {
            work();
        } catch (const std::exception &error) {
            qCCritical(indexLog()) << "a queued chat index write stopped on an unexpected error:" << error.what()
                                   << "- the write is dropped";
        }
    });
}

void ChatIndexService::waitForIdle()
{
    // Jobs may queue writes and writes may start jobs: wait until both are still at once.
    do {
        // The zero timeouts below only poll. If a job queues a write during the second wait, the
        // poll finds the queue busy and the loop goes round again.
        m_queue.waitForDone();
        m_jobs.waitForDone();
    } while (!m_queue.waitForDone(0) || !m_jobs.waitForDone(0));
}

namespace {

// Lends a recall read the index's store: the body runs as one guarded
// operation (a failure is logged there, a damaged database starts its
// recovery) and nothing comes back when it did not run.
template <typename T>
ChatIndexSearch::Perform<T> lendStore(ChatIndexService &index)
{
    // The index is captured by reference, so the reads made from this must not outlive the
    // service.
    return [&index](const QString &operation, const ChatIndexSearch::Body<T> &body) -> std::optional<QList<T>> {
        // After damage perform() returns true although the body did not finish; result is then
        // still unset, so the caller gets nothing in that case too.
        std::optional<QList<T>> result;
        const QByteArray name = operation.toUtf8();
        const bool ran = index.perform(name.constData(), [&](ChatIndexStore &store) { result = body(store); });
        if (!ran)
            return std::nullopt;
        return result;
    };
}

} // namespace

std::unique_ptr<ChatIndexReads> ChatIndexService::recallReads() const
{
    // Reading may start the store's recovery, which is the index's own state
    // changing under its locks; the read itself changes nothing the caller sees.
    auto &index = const_cast<ChatIndexService &>(*this);
    // Readability, epoch and forgotten ids come from one copy of the state, so a removal arriving
    // in between cannot mix old and new values.
    auto view = [&index] {
        const State state = index.fullState();
        ChatIndexSearch::ReadView read;
        read.readable = index.isReadable(state);
        read.epoch = state.epoch;
        read.forgottenConversations = state.forgottenConversations.members;
        read.forgottenMessages = state.forgottenMessages.members;
        return read;
    };
    return std::make_unique<ChatIndexSearch::GuardedReads>(view, lendStore<ChatIndexRow>(index),
                                                           lendStore<ChatIndexTitle>(index));
}

std::shared_ptr<const RecallPlan::Made> ChatIndexService::makeRecall(const QString &question,
                                                                     const std::optional<QUuid> &exclude) const
{
    return RecallPlan::makeFrom(question, exclude, *recallReads());
}
