#pragma once
// The chat index the app installs behind ChatIndex: one database connection
// guarded by a store lock, a small state record guarded by a state lock, and
// one worker thread that runs every queued write in submission order.
//
// Three promises hold it together. A conversation or message the person
// removed never comes back through recall, even when a removal races an
// insert or the app stops half-way (forgotten ids take effect in memory at
// once; a ".dirty" marker and a ".tombstones" file beside the database keep
// the index unreadable across a crash until the rows are gone). A damaged or
// doubtful index answers nothing rather than something wrong. And nothing
// here blocks the interface thread: it only changes the state, touches the
// marker and queues work.
//
// Every failure is logged ("chat index <operation> failed: <why>") and
// absorbed; callers never learn of it.
#include "oru/Chat/ChatIndexing.h"
#include "oru/History/ChatIndexDatabase.h"
#include "oru/History/ChatIndexSearch.h"
#include "oru/History/ChatIndexStore.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ChatIndexService : public ChatIndex
{
public:
    using Row = ChatIndexRow;
    using Failure = ChatIndexStore::Failure;
    using Tombstones = ChatIndexTombstones;
    // Makes a connection for the path (none: a private in-memory database);
    // the app's opens a ChatIndexStore there.
    using Opener = ChatIndexFiles::Opener;

    // Ids the person removed in this process, oldest first, at most kCap.
    struct Forgotten
    {
        static constexpr int kCap = 4096;
        QList<QUuid> order;
        QSet<QUuid> members;

        // Appends the new ids; true when the list overflowed and dropped its oldest.
        bool add(const QSet<QUuid> &ids);
        bool contains(const QUuid &id) const { return members.contains(id); }
    };

    // The whole state record; copied as one under the state lock.
    struct State
    {
        qint64 epoch = 0;
        Forgotten forgottenConversations;
        Forgotten forgottenMessages;
        bool failed = false;
        qint64 pending = 0;
        Tombstones tombstones;
        qint64 recallEpoch = 0;
        bool untrusted = false;
        bool inert = false;
        qint64 recoveries = 0;
        bool awaitingBind = false;
    };

    // `path` none: no files at all (no marker, no tombstones). When not inert
    // and a path is given, a marker or tombstones left by an earlier run make
    // the index start failed with those tombstones.
    ChatIndexService(std::optional<QString> path, bool inert, Opener opener);
    // Waits for queued work and running jobs.
    ~ChatIndexService() override;

    // --- ChatIndex ---
    qint64 recallEpoch() const override;
    ChatIndexState state() const override;
    std::optional<QString> databasePath() const override { return m_path; }
    void indexFinishedMessage(const Message &answer) override;
    void retitle(const QUuid &conversationId, const QString &title) override;
    void forgetConversations(const QSet<QUuid> &conversationIds) override;
    void forgetMessages(const QSet<QUuid> &messageIds) override;
    // The recall of earlier conversations for a question, read through the
    // guarded reads (an index that cannot be trusted right now answers nothing).
    std::shared_ptr<const RecallPlan::Made> makeRecall(const QString &question,
                                                       const std::optional<QUuid> &exclude) const override;
    // The guarded reads makeRecall makes its candidates with, lending this
    // index's store (the benchmark times the match read through them).
    std::unique_ptr<ChatIndexReads> recallReads() const;

    // The full state record (tests, the reads and the jobs).
    State fullState() const;
    // Whether reads may use the index whose state this is (also checks the marker on disk).
    bool isReadable(const State &state) const;

    // Queues the rows built under `epoch` for insertion with fresh titles.
    void submitInsert(const QList<Row> &rows, qint64 epoch);
    // The rows of a settled answer (its question's, then its own); set by
    // the app. Without it a settled answer adds nothing.
    using RowBuilder = std::function<QList<Row>(const Message &answer)>;
    void setRowBuilder(RowBuilder builder);

    // --- The guarded store operation ---
    // Runs `body` on the open store under the store lock; false (not done)
    // when inert, when no store opens, or on an ordinary failure. Damage
    // discards the database files, moves both generations, requests a
    // recovery and counts as done.
    bool perform(const char *operation, const std::function<void(ChatIndexStore &)> &body);
    // `perform` inside "BEGIN IMMEDIATE" ... "COMMIT", rolled back on failure.
    bool performInTransaction(const char *operation, const std::function<void(ChatIndexStore &)> &body);

    // --- Writes used by the jobs (synchronous, on the caller's thread) ---
    // Inserts the rows unless the epoch moved; forgotten ids are left out.
    // False when the epoch had moved. Runs inside an operation.
    bool writeRows(ChatIndexStore &store, qint64 epoch, const QList<Row> &rows, bool titles);
    // Applies all tombstones and removes rows of messages not in `live`;
    // clears failed and awaitingBind. False when it did not run.
    bool reconcile(const QSet<QUuid> &live);
    // (backfilled, epoch); a doubtful index reports itself as backfilled.
    std::pair<bool, qint64> readBackfilledFlag();
    bool clearBackfilledFlag();
    bool markBackfilled(qint64 epoch);
    // (done, reset): a changed identity empties the index and moves both generations.
    std::pair<bool, bool> bindStore(const QString &identity);
    // True only when the index holds no rows (false when it could not tell).
    bool isStoreEmpty();
    // Empties the index after the wash of local data.
    void wash() override;

    // --- Trust and recovery ---
    void markFailed();
    void discardStore();
    void noteRecoveryFailure();

    // --- Life cycle ---
    // Binds the index to the conversation store: reads answer nothing until
    // the first reconcile succeeds; `sync` runs now and on every recovery,
    // `reconcile` after a failed removal. Both run on the job thread.
    void bind(std::function<void()> sync, std::function<void()> reconcile);
    // The first reconcile after binding succeeded: reads may begin, and the
    // rebuild budget starts afresh.
    void finishBind();

    // Runs `job` on the index's job thread (background work of the jobs).
    void startJob(std::function<void()> job);

    // Tests: blocks until the queue and the jobs are idle.
    void waitForIdle();
    // Tests: the next store operation fails with this instead of running.
    void injectFailure(Failure failure);

protected:
    void promoting() override;

private:
    bool syncStateFiles(const State &state, bool writeTombstones) const;
    // Brings the files in line under the state lock (held by the caller);
    // on failure sets failed and returns false so the caller discards the store.
    bool syncOrFail(bool writeTombstones);
    // Ends a pending removal or wash: `settled` changes the state when it was
    // done (under the state lock); otherwise the index is failed, `failure` is
    // logged and the reconciler runs. The state files follow either way.
    void endPending(bool done, const std::function<void()> &settled, const char *failure);
    void enqueue(std::function<void()> work);
    void beginForget(const QSet<QUuid> &conversations, const QSet<QUuid> &messages);
    void endForget(const QSet<QUuid> &conversations, const QSet<QUuid> &messages, bool done);
    void forget(const QSet<QUuid> &ids, bool conversations);
    void forgetAll();
    bool openStoreLocked();
    void runReconciler();

    const std::optional<QString> m_path;
    const Opener m_opener;

    mutable std::mutex m_storeMutex;
    std::unique_ptr<ChatIndexStore> m_store;
    std::optional<Failure> m_injectedFailure;

    mutable std::mutex m_stateMutex;
    State m_state;

    mutable std::mutex m_callbackMutex;
    RowBuilder m_rowBuilder;
    std::function<void()> m_reconciler;
    std::function<void()> m_rebuilder;

    QThreadPool m_queue;
    QThreadPool m_jobs;
};
