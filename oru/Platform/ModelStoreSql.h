#pragma once
// Internal to the persistent model store: a thin layer over one SQLite
// connection (prepared-statement cache, typed binding and reading, errors as
// ModelStoreError), the shared state of a container's contexts, and the
// compilation of predicates to SQL. Not for use outside ModelStore*.cpp.
#include "oru/Platform/ModelStorePredicate.h"
#include "oru/Platform/ModelStoreSchema.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QSet>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class ModelContainer;
class PersistentModel;
struct ModelChangeSet;
struct ModelStoreCore;

using SqlArgs = QList<std::pair<ModelAttributeType, QVariant>>;

class SqlStatement
{
public:
    SqlStatement(sqlite3 *db, sqlite3_stmt *stmt);
    ~SqlStatement();
    SqlStatement(const SqlStatement &) = delete;
    SqlStatement &operator=(const SqlStatement &) = delete;

    // Text and bytes are bound without SQLite copying them: the statement
    // holds a reference to the bytes until reset() (or its end), so a large
    // value is neither copied nor converted twice.
    void bind(int index, ModelAttributeType type, const QVariant &value); // 1-based
    void bindInt64(int index, qint64 value);
    void bindText(int index, const QByteArray &utf8);
    void bindAll(const SqlArgs &args, int first = 1);
    // True while a row is available; false when done. Throws ModelStoreError.
    bool step();
    // Ends a run of the statement, clears its parameters and lets go of the
    // bytes they referred to.
    void reset();

    bool isNull(int column) const;
    qint64 int64(int column) const;
    QString text(int column) const;
    // The stored form of a column of the given type; null (invalid) for NULL.
    QVariant value(int column, ModelAttributeType type) const;

private:
    void bindBytes(int index, const QByteArray &bytes, bool text);

    sqlite3 *m_db;
    sqlite3_stmt *m_stmt;
    // The bytes bound parameters point at; released only after SQLite has let
    // go of them (reset or finalize).
    std::vector<QByteArray> m_bound;
};

// Resets a cached statement when the scope ends, so no read stays open; a
// statement the connection did not keep ends with the scope.
class SqlStatementUse
{
public:
    explicit SqlStatementUse(std::shared_ptr<SqlStatement> s) : m_s(std::move(s)) {}
    ~SqlStatementUse() { m_s->reset(); }
    SqlStatementUse(const SqlStatementUse &) = delete;
    SqlStatementUse &operator=(const SqlStatementUse &) = delete;
    SqlStatement *operator->() { return m_s.get(); }
    SqlStatement &operator*() { return *m_s; }

private:
    std::shared_ptr<SqlStatement> m_s;
};

class SqlConnection
{
public:
    // Opens `name` (a file path, or a URI when `uri`), sets the busy timeout and
    // turns foreign keys on. Throws ModelStoreError. A read-only connection
    // never creates, changes or removes a file (not even the journal files).
    SqlConnection(const QByteArray &name, bool uri, int busyTimeoutMs, bool readOnly = false);
    ~SqlConnection();
    SqlConnection(const SqlConnection &) = delete;
    SqlConnection &operator=(const SqlConnection &) = delete;

    sqlite3 *handle() const { return m_db; }
    // A prepared statement for `sql`, freshly reset. It is kept for reuse from
    // its second preparation on: a statement over every column of a wide
    // table holds tens of kilobytes, and many run once (opening the store,
    // the launch's clean-up), so keeping each at its first run would hold
    // them all for the process's life.
    std::shared_ptr<SqlStatement> prepare(const QByteArray &sql);
    // How many statements are kept for reuse.
    int keptStatements() const { return int(m_cache.size()); }
    // Frees the cached pages no statement holds (the store's own pages stay
    // as they are; they are read again when next wanted).
    void releaseMemory();
    // Runs statements without results. Throws ModelStoreError.
    void exec(const QByteArray &sql);
    // One text result of a statement (e.g. a PRAGMA), empty when no row.
    QString queryText(const QByteArray &sql);
    qint64 lastInsertRowId() const;
    int changes() const;
    bool inTransaction() const;

    [[noreturn]] void raise(int code, const char *what) const;
    [[noreturn]] static void raise(sqlite3 *db, int code, const char *what);

private:
    sqlite3 *m_db = nullptr;
    QHash<QByteArray, std::shared_ptr<SqlStatement>> m_cache;
    // The statements prepared once and not kept (by the hash of their text).
    QSet<size_t> m_preparedOnce;
};

// Moves the write-ahead journal into the store file on a thread of its own,
// so a save never pays for a checkpoint (the connections' automatic
// checkpoints are off). The connections' commit hook tells it of every
// commit; a checkpoint is due once the journal holds kPages pages.
//
// A due checkpoint waits for a pause in the saves (kQuietMs without a
// commit): an answer streaming in saves in bursts, and copying pages and
// syncing files meanwhile would take the disk and a processor from the
// saves. It then runs passive passes, which never hold off readers or
// writers, until a pass finds nothing new, and once everything is copied it
// starts the journal over itself with a small write of its own (the user
// version written back unchanged). Starting over syncs the journal's new
// header, and SQLite does that in whichever write comes first after the
// journal was all copied: done here, the sync is this thread's, not a save's.
//
// A checkpoint that could not start the journal over (another connection was
// copying it, a save came first, a reader kept it) tries again after a
// while even when no save follows, a few times with growing waits: the pause
// after the last save of a burst is when it should happen, and no commit may
// come to ask for it again.
//
// When the saves never pause, the journal would only grow: a save is always
// under way when a pass has caught up, so the journal is never all copied
// when the next one begins. At kLimitPages the checkpoint runs without
// waiting for a pause, and when it cannot start the journal over, it takes
// the writer's turn for one restarting checkpoint (waiting at most
// kTurnWaitMs for it and for readers) and writes right after it, waiting as
// long: the journal starts over with that write or with the save that came
// first. A save then waits for that copy and that sync, once per kLimitPages
// pages, and the journal file stays near kLimitPages pages.
//
// The journal file keeps its size when it starts over (no size limit is set):
// trimming it would happen on the saving thread, and freeing tens of
// megabytes there costs milliseconds of kernel time.
//
// Durability: the store runs with synchronous = NORMAL. A committed save is
// in the journal file when the commit returns, so it survives a crash of the
// app. A power loss or system crash can lose the saves committed since the
// journal was last synced (by the last checkpoint pass or start-over): those
// of the last burst of saves, about kLimitPages pages at most; the store
// itself stays whole.
class WalCheckpointer
{
public:
    static constexpr int kPages = 1000;
    static constexpr int kQuietMs = 50;
    static constexpr int kCatchUpPasses = 4;
    static constexpr int kLimitPages = 4 * kPages;
    static constexpr int kTurnWaitMs = 100;
    // Tries after one that could not start the journal over, the first
    // kQuietMs later, each wait twice the one before.
    static constexpr int kRetries = 6;
    // At this many times the limit a save copies the journal itself.
    static constexpr int kBackstopFactor = 2;

    // `pages` and `limitPages` replace kPages and kLimitPages when positive
    // (tests use small ones).
    WalCheckpointer(QByteArray openName, int busyTimeoutMs, int pages = 0, int limitPages = 0);
    ~WalCheckpointer(); // finishes a running checkpoint, then stops
    WalCheckpointer(const WalCheckpointer &) = delete;
    WalCheckpointer &operator=(const WalCheckpointer &) = delete;

    // A commit left `pages` pages in the journal. Thread-safe and cheap: it
    // wakes the checkpointer only when a checkpoint becomes due or urgent.
    // True when the thread has fallen so far behind that the committing
    // connection should copy the journal itself.
    bool committed(int pages);
    // Installs the commit hook on a connection (which then checkpoints no more by itself).
    void attach(SqlConnection &connection);
    // Copies the whole journal on the committing connection `db`, first
    // waiting for a checkpoint under way on another connection (at most the
    // busy time-out): the copy that keeps the journal bounded when this
    // thread has fallen behind.
    void copyJournalNow(sqlite3 *db, const char *name);
    // Checkpoints run so far, and how many of them started the journal over.
    quint64 completed() const { return m_completed.load(); }
    quint64 journalRestarts() const { return m_restarts.load(); }
    // Pages in the journal after the last commit or start-over.
    int journalPages() const { return m_pages.load(); }

private:
    void run();
    // Waits (with the lock held by `lock`) until a due checkpoint may run;
    // false when stopping.
    bool awaitTurn(std::unique_lock<std::mutex> &lock);
    // The small write that starts a fully copied journal over, waiting at
    // most `waitMs` for a save under way; true when it started it over.
    bool startJournalOver(SqlConnection &db, int waitMs);
    // How long `db` waits for another connection's lock, in short steps.
    void waitAtMost(SqlConnection &db, int waitMs);

    const QByteArray m_openName;
    const int m_busyTimeoutMs;
    const int m_duePages;
    const int m_limitPages;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_due{false};
    std::atomic<bool> m_urgent{false};
    std::atomic<int> m_pages{0};
    std::atomic<qint64> m_lastCommitNs{0};
    std::atomic<quint64> m_completed{0};
    std::atomic<quint64> m_restarts{0};
    // The checkpoint thread's own: the wait before trying again (0: none
    // pending) and the tries made since a save last asked.
    int m_retryMs = 0;
    int m_retries = 0;
    std::thread m_thread;
};

// Writes saves handed off by ModelContext::trySaveInBackground on a thread
// of its own, with its own connection, in the order they were handed over.
// A save handed over while an earlier one of the same context still waits
// is merged into it: the newer values replace the older ones, so a writer
// that falls behind writes each row once with its latest values. A write
// that fails is kept until its context takes it back (takeFailures), unless
// a later write of the same values succeeded meanwhile.
class ModelStoreWriter
{
public:
    // One stored row's attribute values, and the values the store held for
    // them before (the context's saved values when the write was handed over).
    struct Row
    {
        const EntityDescription *entity = nullptr;
        qint64 rowId = 0;
        std::weak_ptr<PersistentModel> object;
        QMap<int, QVariant> values;
        QMap<int, QVariant> previous;
    };
    struct Job
    {
        quintptr source = 0; // the context, as announced in didSave
        QList<Row> rows;
    };

    explicit ModelStoreWriter(ModelStoreCore &core);
    ~ModelStoreWriter(); // writes what is queued, then stops
    ModelStoreWriter(const ModelStoreWriter &) = delete;
    ModelStoreWriter &operator=(const ModelStoreWriter &) = delete;

    // Thread-safe; returns at once.
    void enqueue(Job job);
    // Whether anything is queued or being written, or a failure waits.
    bool hasWork() const { return m_work.load() > 0; }
    // Returns once everything queued so far is written or has failed.
    void waitIdle();
    // The rows of `source` that are queued or being written; none when
    // nothing is. Nullopt when a save of another source is queued or being
    // written too (its rows are not known to `source`'s objects).
    std::optional<QList<Row>> rowsUnderWay(quintptr source);
    // The rows of `source` whose write failed, for their context to take back.
    QList<Row> takeFailures(quintptr source);

private:
    void run();
    void write(const Job &job);
    void fail(const Job &job);
    void forgetFailuresOf(const Job &job);
    void recount();

    ModelStoreCore &m_core;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_queue;
    bool m_running = false;
    Job m_writing; // the job being written while m_running
    bool m_stop = false;
    QList<std::pair<quintptr, Row>> m_failures;
    // Queued jobs + the running one + kept failures, read without the lock.
    std::atomic<int> m_work{0};
    std::unique_ptr<SqlConnection> m_db; // used on the writer's thread only
    std::thread m_thread;
};

// Runs its task as it goes; see ModelStoreCore::afterLastConnection.
struct LastWord
{
    std::function<void()> run;
    LastWord() = default;
    LastWord(const LastWord &) = delete;
    LastWord &operator=(const LastWord &) = delete;
    ~LastWord()
    {
        if (run)
            run();
    }
};

// State shared by a container and its contexts (contexts may outlive the container).
struct ModelStoreCore
{
    // First, so it runs after every other member is gone: by then no
    // connection of the store is open (contexts hold the core alive), and the
    // last close of the store has folded its journal into the file.
    LastWord afterLastConnection;
    QString path;            // empty for in-memory
    QByteArray openName;     // what SqlConnection opens
    bool uri = false;
    bool inMemory = false;
    int busyTimeoutMs = 5000;
    // Set once at open: the store's files or folder cannot keep writes, so
    // every save is refused with readOnlyReason (a sentence naming the path).
    bool readOnly = false;
    QString readOnlyReason;
    ModelSchema schema;
    QHash<QString, const EntityDescription *> byName;
    std::unique_ptr<SqlConnection> anchor; // keeps an in-memory database alive
    std::unique_ptr<WalCheckpointer> checkpointer; // file stores only

    std::recursive_mutex ownerMutex;
    ModelContainer *owner = nullptr; // cleared when the container goes

    // Made as a writable file store opens (else on first use); last, so it
    // finishes its queue while the rest is still there.
    std::mutex writerMutex;
    std::unique_ptr<ModelStoreWriter> writer;
    ModelStoreWriter &backgroundWriter();
    // Null until a save was first handed to the writer (a writable file
    // store makes it as it opens).
    ModelStoreWriter *existingWriter() const { return writerMade.load() ? writer.get() : nullptr; }
    std::atomic<bool> writerMade{false};

    bool contains(const EntityDescription *entity) const;
    std::unique_ptr<SqlConnection> connect() const;
    void announce(quintptr source, const ModelChangeSet &changes);
    // The to-many relationship that owns a to-one attribute (its inverse), or nullptr.
    const ModelToManyDescription *owningToMany(const ModelAttributeDescription &toOne) const;
};

namespace ModelSql {

// How often store connections of this process were told their file is
// damaged (not a database, or a page that does not read as it should).
quint64 damageReports();

// "c1", "c2", ... in attribute order (to-one references included).
QByteArray columnList(const EntityDescription &entity);
// "UPDATE <entity> SET <a> = ?, ... WHERE "_pk" = ?" for these attributes in
// their order; the row's key binds after them.
QByteArray updateRow(const EntityDescription &entity, const QList<int> &attributes);
// Ends the transaction a failed write left open, if any. A rollback that
// fails too is only logged to `log` (the write's own error is the one that
// counts).
void rollBackAfterFailure(SqlConnection &db, QMessageLogger::CategoryFunction log);
// Appends a WHERE expression for `node` to `sql` and its values to `args`.
// Throws ModelStoreError(Misuse) when the predicate does not fit the entity.
void compile(const ModelPredicateNode &node, const EntityDescription &entity, QByteArray &sql, SqlArgs &args,
             bool twoValued = false);
// The SQL literal of a value a value index declares (see
// EntityDescription::Builder::valueIndex): a flag as 1 or 0, a count as its
// digits, a text quoted. Only the schema's own values are written so.
QByteArray valueLiteral(ModelAttributeType type, const QVariant &value);
// The condition of a value index, as both its creation and the reads it
// serves state it.
QByteArray valueCondition(const ModelAttributeDescription &a, const QVariant &value);
// Evaluates `node` over an object's current values (same meaning as the SQL).
bool evaluate(const ModelPredicateNode &node, const PersistentModel &object);
// "CREATE TABLE ..." for an entity.
QByteArray createTable(const ModelStoreCore &core, const EntityDescription &entity);
QByteArray columnDefinition(const ModelStoreCore &core, const ModelAttributeDescription &a, bool forAlter);
QByteArray columnType(ModelAttributeType type);

} // namespace ModelSql
