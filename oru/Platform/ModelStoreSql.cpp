#include "oru/Platform/ModelStoreSql.h"

#include "oru/Platform/ModelStore.h"

#include <QLoggingCategory>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>

#include <sqlite3.h>

// ---------------------------------------------------------------- statements

SqlStatement::SqlStatement(sqlite3 *db, sqlite3_stmt *stmt) : m_db(db), m_stmt(stmt) {}

SqlStatement::~SqlStatement()
{
    // Finalized before m_bound goes, so SQLite never sees a freed parameter.
    sqlite3_finalize(m_stmt);
}

void SqlStatement::bindInt64(int index, qint64 value)
{
    const int rc = sqlite3_bind_int64(m_stmt, index, value);
    if (rc != SQLITE_OK)
        SqlConnection::raise(m_db, rc, "bind");
}

void SqlStatement::bindBytes(int index, const QByteArray &bytes, bool text)
{
    // Keeping a (shared, not copied) QByteArray alive lets SQLite use the
    // bytes in place until the statement is reset.
    m_bound.push_back(bytes);
    const QByteArray &kept = m_bound.back();
    const int rc = text ? sqlite3_bind_text64(m_stmt, index, kept.constData(), sqlite3_uint64(kept.size()),
                                              SQLITE_STATIC, SQLITE_UTF8)
                        : sqlite3_bind_blob64(m_stmt, index, kept.constData(), sqlite3_uint64(kept.size()),
                                              SQLITE_STATIC);
    if (rc != SQLITE_OK)
        SqlConnection::raise(m_db, rc, "bind");
}

void SqlStatement::bindText(int index, const QByteArray &utf8)
{
    bindBytes(index, utf8, true);
}

void SqlStatement::bind(int index, ModelAttributeType type, const QVariant &value)
{
    int rc = SQLITE_OK;
    if (!value.isValid()) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else {
        switch (type) {
        case ModelAttributeType::String:
            bindText(index, value.toString().toUtf8());
            return;
        case ModelAttributeType::Uuid:
            bindText(index, value.toUuid().toByteArray(QUuid::WithoutBraces));
            return;
        case ModelAttributeType::Int64:
        case ModelAttributeType::ToOne:
            rc = sqlite3_bind_int64(m_stmt, index, value.toLongLong());
            break;
        case ModelAttributeType::Bool:
            rc = sqlite3_bind_int(m_stmt, index, value.toBool() ? 1 : 0);
            break;
        case ModelAttributeType::Double:
            rc = sqlite3_bind_double(m_stmt, index, value.toDouble());
            break;
        case ModelAttributeType::Date: {
            const QDateTime d = value.toDateTime();
            rc = d.isValid() ? sqlite3_bind_int64(m_stmt, index, d.toMSecsSinceEpoch()) : sqlite3_bind_null(m_stmt, index);
            break;
        }
        case ModelAttributeType::Data:
        case ModelAttributeType::DataList: {
            const QByteArray bytes = type == ModelAttributeType::Data
                                         ? value.toByteArray()
                                         : ModelValues::encodeDataList(value.value<QList<QByteArray>>());
            if (!bytes.isEmpty()) {
                bindBytes(index, bytes, false);
                return;
            }
            rc = sqlite3_bind_zeroblob(m_stmt, index, 0);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        SqlConnection::raise(m_db, rc, "bind");
}

void SqlStatement::bindAll(const SqlArgs &args, int first)
{
    for (int i = 0; i < args.size(); ++i)
        bind(first + i, args[i].first, args[i].second);
}

bool SqlStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    SqlConnection::raise(m_db, rc, "step");
}

void SqlStatement::reset()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_bound.clear();
}

bool SqlStatement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

qint64 SqlStatement::int64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

QString SqlStatement::text(int column) const
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? QString::fromUtf8(p, n) : QString();
}

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The id in the one form the store writes ("6ba7b810-9dad-11d1-80b4-
// 00c04fd430c8"), read straight from its digits: every row read carries one
// or more, and the general parser takes several times as long. Nothing for
// any other text (the general parser then decides).
std::optional<QUuid> canonicalUuid(const char *text, int size)
{
    if (size != 36)
        return std::nullopt;
    uchar bytes[16];
    int b = 0;
    for (int i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[b++] = uchar(high << 4 | low);
        i += 2;
    }
    return QUuid::fromRfc4122(QByteArrayView(bytes, 16));
}

} // namespace

QVariant SqlStatement::value(int column, ModelAttributeType type) const
{
    if (isNull(column))
        return QVariant();
    switch (type) {
    case ModelAttributeType::String: {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        const int n = sqlite3_column_bytes(m_stmt, column);
        return QVariant(p ? QString::fromUtf8(p, n) : QString(QLatin1String("")));
    }
    case ModelAttributeType::Uuid: {
        // Parsed from the stored bytes as they are: an id is plain ASCII,
        // and anything else reads as no id, as it did through a QString.
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        const int n = sqlite3_column_bytes(m_stmt, column);
        if (!p)
            return QVariant(QUuid());
        if (const std::optional<QUuid> id = canonicalUuid(p, n))
            return QVariant(*id);
        return QVariant(QUuid::fromString(QLatin1StringView(p, n)));
    }
    case ModelAttributeType::Int64:
    case ModelAttributeType::ToOne:
        return QVariant::fromValue<qint64>(sqlite3_column_int64(m_stmt, column));
    case ModelAttributeType::Bool:
        return QVariant(sqlite3_column_int64(m_stmt, column) != 0);
    case ModelAttributeType::Double:
        return QVariant(sqlite3_column_double(m_stmt, column));
    case ModelAttributeType::Date:
        return QVariant(QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(m_stmt, column), Qt::UTC));
    case ModelAttributeType::Data:
    case ModelAttributeType::DataList: {
        const void *p = sqlite3_column_blob(m_stmt, column);
        const int n = sqlite3_column_bytes(m_stmt, column);
        QByteArray bytes = p ? QByteArray(static_cast<const char *>(p), n) : QByteArray("");
        if (type == ModelAttributeType::Data)
            return QVariant(bytes);
        return QVariant::fromValue(ModelValues::decodeDataList(bytes));
    }
    }
    return QVariant();
}

// ---------------------------------------------------------------- connection

namespace {
std::atomic<quint64> s_damageReports{0};
}

SqlConnection::SqlConnection(const QByteArray &name, bool uri, int busyTimeoutMs, bool readOnly)
{
    int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
    if (uri)
        flags |= SQLITE_OPEN_URI;
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        const QString msg = QStringLiteral("cannot open the store: %1")
                                .arg(QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
        sqlite3_close(db);
        throw ModelStoreError(ModelStoreError::kindForSqliteCode(code), msg, code);
    }
    m_db = db;
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
    try {
        exec("PRAGMA foreign_keys = ON");
    } catch (...) {
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

SqlConnection::~SqlConnection()
{
    m_cache.clear(); // finalizes the statements first
    if (m_db)
        sqlite3_close(m_db);
}

void SqlConnection::releaseMemory()
{
    sqlite3_db_release_memory(m_db);
}

void SqlConnection::raise(sqlite3 *db, int code, const char *what)
{
    const int extended = db ? sqlite3_extended_errcode(db) : code;
    const int use = (extended & 0xff) == (code & 0xff) ? extended : code;
    const QString message = QStringLiteral("%1: %2").arg(QLatin1String(what),
                                                         QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(code)));
    const ModelStoreError::Kind kind = ModelStoreError::kindForSqliteCode(use);
    if (kind == ModelStoreError::Kind::Corrupt)
        s_damageReports.fetch_add(1, std::memory_order_relaxed);
    throw ModelStoreError(kind, message, use);
}

quint64 ModelSql::damageReports()
{
    return s_damageReports.load(std::memory_order_relaxed);
}

void SqlConnection::raise(int code, const char *what) const
{
    raise(m_db, code, what);
}

std::shared_ptr<SqlStatement> SqlConnection::prepare(const QByteArray &sql)
{
    auto it = m_cache.constFind(sql);
    if (it != m_cache.constEnd()) {
        it.value()->reset();
        return it.value();
    }
    const size_t key = qHash(sql);
    const bool keep = m_preparedOnce.contains(key);
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql.constData(), int(sql.size()), keep ? SQLITE_PREPARE_PERSISTENT : 0,
                                      &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        raise(rc, "prepare");
    }
    auto s = std::make_shared<SqlStatement>(m_db, stmt);
    if (!keep) {
        // A hash that two texts share only makes the second kept a run early.
        if (m_preparedOnce.size() >= 4096)
            m_preparedOnce.clear();
        m_preparedOnce.insert(key);
        return s;
    }
    m_preparedOnce.remove(key);
    // Statements built from predicates vary; keep the cache bounded. Statements
    // are reset after every use, so dropping unused ones is safe.
    if (m_cache.size() >= 256) {
        for (auto i = m_cache.begin(); i != m_cache.end();) {
            if (i.value().use_count() == 1)
                i = m_cache.erase(i);
            else
                ++i;
        }
    }
    m_cache.insert(sql, s);
    return s;
}

void SqlConnection::exec(const QByteArray &sql)
{
    char *err = nullptr;
    const int rc = sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc != SQLITE_OK)
        raise(rc, "exec");
}

QString SqlConnection::queryText(const QByteArray &sql)
{
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql.constData(), int(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        raise(rc, "prepare");
    }
    QString out;
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        out = p ? QString::fromUtf8(p) : QString();
    } else if (rc != SQLITE_DONE) {
        sqlite3_finalize(stmt);
        raise(rc, "step");
    }
    sqlite3_finalize(stmt);
    return out;
}

qint64 SqlConnection::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int SqlConnection::changes() const
{
    return sqlite3_changes(m_db);
}

bool SqlConnection::inTransaction() const
{
    return sqlite3_get_autocommit(m_db) == 0;
}

// ---------------------------------------------------------------- checkpointer

namespace {
Q_LOGGING_CATEGORY(lcModelStoreCheckpoint, "ai.quoril.oru.store.checkpoint")

// Waits for another connection's lock in short steps, so a save held off
// by a checkpoint goes on as soon as the lock is free (SQLite's own waiting
// sleeps in steps growing to 100 ms, which turns a hold of a few
// milliseconds into a stall of 20).
int waitInShortSteps(void *timeoutMs, int attempt)
{
    // One wait at a time per thread: a connection is used on one thread.
    thread_local std::chrono::steady_clock::time_point started;
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0)
        started = now;
    if (now - started >= std::chrono::milliseconds(reinterpret_cast<quintptr>(timeoutMs)))
        return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return 1;
}

int walCommitHook(void *checkpointer, sqlite3 *db, const char *name, int pages)
{
    // The checkpoint thread fell far behind (a busy machine left it no
    // processor): this save copies the journal itself, as SQLite would by
    // default, so the journal cannot grow without bound.
    auto *self = static_cast<WalCheckpointer *>(checkpointer);
    if (self->committed(pages))
        self->copyJournalNow(db, name);
    return SQLITE_OK;
}

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Records the journal's page count after a commit of the checkpointer's own.
int recordPages(void *pages, sqlite3 *, const char *, int count)
{
    *static_cast<int *>(pages) = count;
    return SQLITE_OK;
}
} // namespace

WalCheckpointer::WalCheckpointer(QByteArray openName, int busyTimeoutMs, int pages, int limitPages)
    : m_openName(std::move(openName))
    , m_busyTimeoutMs(busyTimeoutMs)
    , m_duePages(pages > 0 ? pages : kPages)
    , m_limitPages(limitPages > 0 ? std::max(limitPages, m_duePages) : std::max(kLimitPages, m_duePages))
    , m_thread([this] { run(); })
{
}

WalCheckpointer::~WalCheckpointer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

bool WalCheckpointer::committed(int pages)
{
    m_lastCommitNs.store(steadyNs(), std::memory_order_relaxed);
    m_pages.store(pages, std::memory_order_relaxed);
    if (pages < m_duePages)
        return false;
    // Only a change of state wakes the thread: a stream's saves each commit,
    // and waking it for every one would cost them a processor's time.
    const bool becameDue = !m_due.exchange(true);
    const bool becameUrgent = pages >= m_limitPages && !m_urgent.exchange(true);
    if (becameDue || becameUrgent) {
        {
            // Taken so the wake-up cannot fall between the thread's check and its wait.
            std::lock_guard lock(m_mutex);
        }
        m_wake.notify_one();
    }
    return pages >= kBackstopFactor * m_limitPages;
}

void WalCheckpointer::attach(SqlConnection &connection)
{
    sqlite3_wal_hook(connection.handle(), &walCommitHook, this);
}

void WalCheckpointer::copyJournalNow(sqlite3 *db, const char *name)
{
    // Busy means another connection (most often the checkpoint thread,
    // slowed down) is copying the journal. SQLite does not wait for it, and
    // giving up left the journal to grow by every save made while that copy
    // went on: each found it busy in turn. Once it is done, this copy takes
    // what came since, so the journal is all copied and the next write
    // starts it over.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_busyTimeoutMs);
    while (sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_BUSY
           && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool WalCheckpointer::awaitTurn(std::unique_lock<std::mutex> &lock)
{
    for (;;) {
        const auto asked = [this] { return m_due.load() || m_stop; };
        if (m_retryMs > 0) {
            // The last checkpoint could not finish: it tries again once the
            // wait is over, or sooner when a save asks for it.
            if (m_wake.wait_for(lock, std::chrono::milliseconds(m_retryMs), asked))
                m_retries = 0;
            m_retryMs = 0;
        } else {
            m_wake.wait(lock, asked);
            m_retries = 0;
        }
        for (;;) {
            if (m_stop)
                return false;
            if (m_urgent.load() || m_pages.load(std::memory_order_relaxed) >= m_limitPages)
                break;
            const qint64 quietNs = qint64(kQuietMs) * 1000000;
            const qint64 since = steadyNs() - m_lastCommitNs.load(std::memory_order_relaxed);
            if (since >= quietNs)
                break;
            m_wake.wait_for(lock, std::chrono::nanoseconds(quietNs - since));
        }
        // Commits from here on make it due again.
        m_due.store(false);
        m_urgent.store(false);
        // Asked for before the last checkpoint started the journal over.
        if (m_pages.load(std::memory_order_relaxed) >= m_duePages)
            return true;
    }
}

bool WalCheckpointer::startJournalOver(SqlConnection &db, int waitMs)
{
    waitAtMost(db, waitMs);
    int pages = -1;
    sqlite3_wal_hook(db.handle(), &recordPages, &pages);
    struct Restore
    {
        WalCheckpointer *self;
        SqlConnection &db;
        ~Restore()
        {
            sqlite3_wal_hook(db.handle(), nullptr, nullptr);
            self->waitAtMost(db, self->m_busyTimeoutMs);
        }
    } restore{this, db};
    try {
        db.exec("BEGIN IMMEDIATE");
    } catch (const ModelStoreError &e) {
        if (e.kind() == ModelStoreError::Kind::Busy)
            return false;
        throw;
    }
    try {
        // Writes the first page back as it is: the write that a fully copied
        // journal needs to start over, changing nothing stored.
        const QByteArray version = db.queryText("PRAGMA user_version").toLatin1();
        db.exec("PRAGMA user_version = " + (version.isEmpty() ? QByteArray("0") : version));
        db.exec("COMMIT");
    } catch (...) {
        ModelSql::rollBackAfterFailure(db, lcModelStoreCheckpoint);
        throw;
    }
    // One page in the journal: it started over with this write (otherwise a
    // reader kept it, or a save came first).
    return pages == 1;
}

void WalCheckpointer::waitAtMost(SqlConnection &db, int waitMs)
{
    if (waitMs <= 0)
        sqlite3_busy_timeout(db.handle(), 0);
    else
        sqlite3_busy_handler(db.handle(), &waitInShortSteps, reinterpret_cast<void *>(quintptr(waitMs)));
}

void WalCheckpointer::run()
{
    std::unique_ptr<SqlConnection> db;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (!awaitTurn(lock))
                return;
        }
        try {
            if (!db) {
                db = std::make_unique<SqlConnection>(m_openName, false, m_busyTimeoutMs);
                waitAtMost(*db, m_busyTimeoutMs);
            }
            // Busy, pages in the journal, pages copied (the PRAGMA, unlike the
            // C call, also reads the store first on a new connection).
            auto checkpoint = [&db](const QByteArray &sql) {
                SqlStatementUse s(db->prepare(sql));
                if (!s->step())
                    throw ModelStoreError(ModelStoreError::Kind::Io, QStringLiteral("checkpoint gave no result"));
                return std::array<qint64, 3>{s->int64(0), s->int64(1), s->int64(2)};
            };
            auto copiedAll = [](const std::array<qint64, 3> &state) {
                return state[0] == 0 && state[1] > 0 && state[1] == state[2];
            };
            // Saves that came in during a pass are copied by the next one,
            // until a pass finds nothing new. At the limit one pass copies
            // the bulk and the writer's turn the rest: more passes would only
            // let the saves add to the journal meanwhile.
            auto state = checkpoint("PRAGMA wal_checkpoint(PASSIVE)");
            const int passes = state[1] >= m_limitPages ? 1 : kCatchUpPasses;
            for (int pass = 1; pass < passes && !copiedAll(state); ++pass) {
                const qint64 seen = state[1];
                state = checkpoint("PRAGMA wal_checkpoint(PASSIVE)");
                if (state[1] == seen)
                    break;
            }
            // Without waiting: a save under way has the journal again.
            bool restarted = copiedAll(state) && startJournalOver(*db, 0);
            // The saves never pause and the journal is at its limit: the rest
            // is copied in the writer's turn (holding saves off while it
            // copies, and waiting for readers to leave the journal), waited
            // for in short steps, and the journal starts over with the next
            // write, this one's or a save's. Busy: a save or a reader kept
            // it; the next commit asks again.
            if (!restarted && state[1] >= m_limitPages) {
                waitAtMost(*db, kTurnWaitMs);
                state = checkpoint("PRAGMA wal_checkpoint(RESTART)");
                waitAtMost(*db, m_busyTimeoutMs);
                restarted = copiedAll(state) && startJournalOver(*db, kTurnWaitMs);
            }
            if (restarted) {
                ++m_restarts;
                // The journal holds this write's page; a save that came
                // since corrects the count with its next commit.
                m_pages.store(1);
                m_retries = 0;
            } else if (m_retries < kRetries) {
                m_retryMs = kQuietMs << m_retries;
                ++m_retries;
            }
            qCDebug(lcModelStoreCheckpoint) << "checkpoint: busy" << state[0] << "journal pages" << state[1]
                                            << "copied" << state[2] << (restarted ? "started over" : "not started over");
            ++m_completed;
        } catch (const ModelStoreError &e) {
            qCWarning(lcModelStoreCheckpoint) << "checkpoint failed, trying again at the next request:" << e.what();
            // The journal keeps every commit meanwhile; a fresh connection is made then.
            db.reset();
        }
    }
}

// ---------------------------------------------------------------- background writer

namespace {
Q_LOGGING_CATEGORY(lcModelStoreWriter, "ai.quoril.oru.store.writer")
} // namespace

ModelStoreWriter::ModelStoreWriter(ModelStoreCore &core) : m_core(core), m_thread([this] { run(); }) {}

ModelStoreWriter::~ModelStoreWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void ModelStoreWriter::recount()
{
    m_work.store(int(m_queue.size()) + (m_running ? 1 : 0) + int(m_failures.size()));
}

void ModelStoreWriter::enqueue(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_queue.empty() && m_queue.back().source == job.source) {
            // Not started yet: the newer values go into it.
            Job &waiting = m_queue.back();
            for (Row &row : job.rows) {
                auto same = std::find_if(waiting.rows.begin(), waiting.rows.end(), [&](const Row &r) {
                    return r.entity == row.entity && r.rowId == row.rowId;
                });
                if (same == waiting.rows.end()) {
                    waiting.rows.append(std::move(row));
                    continue;
                }
                for (auto it = row.values.cbegin(); it != row.values.cend(); ++it) {
                    same->values.insert(it.key(), it.value());
                    // What the store held is what it held before the first of the two.
                    if (!same->previous.contains(it.key()) && row.previous.contains(it.key()))
                        same->previous.insert(it.key(), row.previous.value(it.key()));
                }
            }
        } else {
            m_queue.push_back(std::move(job));
        }
        recount();
    }
    m_wake.notify_one();
}

void ModelStoreWriter::waitIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_running; });
}

std::optional<QList<ModelStoreWriter::Row>> ModelStoreWriter::rowsUnderWay(quintptr source)
{
    std::lock_guard lock(m_mutex);
    QList<Row> rows;
    const auto take = [&](const Job &job) {
        if (job.source != source)
            return false;
        rows += job.rows;
        return true;
    };
    if (m_running && !take(m_writing))
        return std::nullopt;
    for (const Job &job : m_queue)
        if (!take(job))
            return std::nullopt;
    return rows;
}

QList<ModelStoreWriter::Row> ModelStoreWriter::takeFailures(quintptr source)
{
    std::lock_guard lock(m_mutex);
    QList<Row> out;
    for (qsizetype i = m_failures.size() - 1; i >= 0; --i) {
        // An object that is gone has no one left to take its failure back.
        if (m_failures.at(i).second.object.expired()) {
            m_failures.removeAt(i);
            continue;
        }
        if (m_failures.at(i).first != source)
            continue;
        out.prepend(m_failures.at(i).second);
        m_failures.removeAt(i);
    }
    recount();
    return out;
}

void ModelStoreWriter::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_stop; });
            if (m_queue.empty()) {
                m_db.reset();
                return;
            }
            job = std::move(m_queue.front());
            m_queue.pop_front();
            m_running = true;
            m_writing = job;
            recount();
        }
        try {
            write(job);
        } catch (const std::exception &e) {
            qCWarning(lcModelStoreWriter) << "a save written in the background failed; its changes are saved again later:" << e.what();
            fail(job);
            // A fresh connection for the next job.
            m_db.reset();
        }
        {
            std::lock_guard lock(m_mutex);
            m_running = false;
            m_writing = {};
            recount();
        }
        m_idle.notify_all();
    }
}

void ModelStoreWriter::write(const Job &job)
{
    if (!m_db)
        m_db = m_core.connect();
    ModelChangeSet changes;
    m_db->exec("BEGIN IMMEDIATE");
    try {
        for (const Row &row : job.rows) {
            const EntityDescription &e = *row.entity;
            const QList<int> columns = row.values.keys();
            SqlStatementUse s(m_db->prepare(ModelSql::updateRow(e, columns)));
            for (int k = 0; k < columns.size(); ++k)
                s->bind(k + 1, e.attribute(columns[k]).type, row.values.value(columns[k]));
            s->bindInt64(int(columns.size()) + 1, row.rowId);
            s->step();
            // A row another context deleted meanwhile stays deleted; that
            // context's own save tells the others.
            if (m_db->changes() > 0)
                changes.updated[e.name()].insert(row.rowId);
        }
        m_db->exec("COMMIT");
    } catch (...) {
        ModelSql::rollBackAfterFailure(*m_db, lcModelStoreWriter);
        throw;
    }
    forgetFailuresOf(job);
    if (!changes.isEmpty())
        m_core.announce(job.source, changes);
}

void ModelStoreWriter::fail(const Job &job)
{
    std::lock_guard lock(m_mutex);
    for (const Row &row : job.rows)
        m_failures.append({job.source, row});
    recount();
}

void ModelStoreWriter::forgetFailuresOf(const Job &job)
{
    std::lock_guard lock(m_mutex);
    if (m_failures.isEmpty())
        return;
    // A later write of the same attributes made the failed one moot.
    for (const Row &row : job.rows) {
        for (qsizetype i = m_failures.size() - 1; i >= 0; --i) {
            auto &[source, failed] = m_failures[i];
            if (source != job.source || failed.entity != row.entity || failed.rowId != row.rowId)
                continue;
            for (auto it = row.values.cbegin(); it != row.values.cend(); ++it) {
                failed.values.remove(it.key());
                failed.previous.remove(it.key());
            }
            if (failed.values.isEmpty())
                m_failures.removeAt(i);
        }
    }
    recount();
}

// ---------------------------------------------------------------- core

ModelStoreWriter &ModelStoreCore::backgroundWriter()
{
    std::lock_guard lock(writerMutex);
    if (!writer) {
        writer = std::make_unique<ModelStoreWriter>(*this);
        writerMade.store(true);
    }
    return *writer;
}

bool ModelStoreCore::contains(const EntityDescription *entity) const
{
    return entity && byName.value(entity->name()) == entity;
}

std::unique_ptr<SqlConnection> ModelStoreCore::connect() const
{
    auto c = std::make_unique<SqlConnection>(openName, uri, busyTimeoutMs);
    if (!inMemory) {
        c->exec("PRAGMA synchronous = NORMAL");
        sqlite3_busy_handler(c->handle(), &waitInShortSteps,
                             reinterpret_cast<void *>(quintptr(std::max(0, busyTimeoutMs))));
    }
    if (checkpointer)
        checkpointer->attach(*c);
    return c;
}

void ModelStoreCore::announce(quintptr source, const ModelChangeSet &changes)
{
    std::lock_guard lock(ownerMutex);
    if (owner)
        emit owner->didSave(source, changes);
}

const ModelToManyDescription *ModelStoreCore::owningToMany(const ModelAttributeDescription &toOne) const
{
    if (toOne.inverse.isEmpty())
        return nullptr;
    const EntityDescription *target = byName.value(toOne.targetEntity);
    if (!target)
        return nullptr;
    const int r = target->toManyIndexOf(toOne.inverse);
    return r < 0 ? nullptr : &target->toMany().at(r);
}

// ---------------------------------------------------------------- SQL text

namespace ModelSql {

QByteArray updateRow(const EntityDescription &entity, const QList<int> &attributes)
{
    QByteArray sql = "UPDATE " + entity.quotedName() + " SET ";
    for (int k = 0; k < attributes.size(); ++k)
        sql += (k ? ", " : "") + entity.attribute(attributes[k]).quotedName + " = ?";
    sql += " WHERE \"_pk\" = ?";
    return sql;
}

void rollBackAfterFailure(SqlConnection &db, QMessageLogger::CategoryFunction log)
{
    if (!db.inTransaction())
        return;
    try {
        db.exec("ROLLBACK");
    } catch (const ModelStoreError &e) {
        qCWarning(log) << "rollback after a failed save failed:" << e.what();
    }
}

QByteArray columnList(const EntityDescription &entity)
{
    QByteArray out;
    for (const auto &a : entity.attributes()) {
        if (!out.isEmpty())
            out += ", ";
        out += a.quotedName;
    }
    return out;
}

QByteArray columnType(ModelAttributeType type)
{
    switch (type) {
    case ModelAttributeType::String:
    case ModelAttributeType::Uuid:
        return "TEXT";
    case ModelAttributeType::Int64:
    case ModelAttributeType::Bool:
    case ModelAttributeType::Date:
    case ModelAttributeType::ToOne:
        return "INTEGER";
    case ModelAttributeType::Double:
        return "REAL";
    case ModelAttributeType::Data:
    case ModelAttributeType::DataList:
        return "BLOB";
    }
    return "BLOB";
}

QByteArray columnDefinition(const ModelStoreCore &core, const ModelAttributeDescription &a, bool forAlter)
{
    QByteArray out = a.quotedName + ' ' + columnType(a.type);
    if (a.type == ModelAttributeType::ToOne) {
        const EntityDescription *target = core.byName.value(a.targetEntity);
        const ModelToManyDescription *owner = core.owningToMany(a);
        out += " REFERENCES " + target->quotedName() + "(\"_pk\") ON DELETE ";
        out += owner && owner->deleteRule == ModelDeleteRule::Cascade ? "CASCADE" : "SET NULL";
        return out;
    }
    // A column added to an existing table cannot be NOT NULL without a SQL
    // default; such columns are filled with the declared default instead.
    if (!a.optional && !forAlter)
        out += " NOT NULL";
    if (a.unique && !forAlter)
        out += " UNIQUE";
    return out;
}

QByteArray createTable(const ModelStoreCore &core, const EntityDescription &entity)
{
    QByteArray sql = "CREATE TABLE " + entity.quotedName() + " (\"_pk\" INTEGER PRIMARY KEY";
    for (const auto &a : entity.attributes())
        sql += ", " + columnDefinition(core, a, false);
    sql += ")";
    return sql;
}

namespace {

[[noreturn]] void misuse(const QString &what)
{
    throw ModelStoreError(ModelStoreError::Kind::Misuse, what);
}

const ModelAttributeDescription &attributeOf(const ModelPredicateNode &node, const EntityDescription &entity)
{
    if (node.attribute < 0 || node.attribute >= entity.attributes().size())
        misuse(QStringLiteral("predicate attribute out of range for %1").arg(entity.name()));
    return entity.attribute(node.attribute);
}

QByteArray twoValue(const QByteArray &expr, bool twoValued)
{
    return twoValued ? "COALESCE(" + expr + ", 0)" : "(" + expr + ")";
}

void appendInList(QByteArray &sql, const QByteArray &column, int count, bool twoValued)
{
    // Chunks keep the number of parameters per IN list modest.
    constexpr int kChunk = 500;
    QByteArray expr;
    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        if (!expr.isEmpty())
            expr += " OR ";
        expr += column + " IN (";
        for (int i = 0; i < n; ++i)
            expr += i ? ", ?" : "?";
        expr += ")";
    }
    sql += twoValue(expr, twoValued);
}

} // namespace

void compile(const ModelPredicateNode &node, const EntityDescription &entity, QByteArray &sql, SqlArgs &args,
             bool twoValued)
{
    using K = ModelPredicateNode::Kind;
    switch (node.kind) {
    case K::True:
        sql += "1";
        return;
    case K::False:
        sql += "0";
        return;
    case K::And:
    case K::Or:
        if (!node.left || !node.right)
            misuse(QStringLiteral("incomplete predicate"));
        sql += "(";
        compile(*node.left, entity, sql, args, twoValued);
        sql += node.kind == K::And ? " AND " : " OR ";
        compile(*node.right, entity, sql, args, twoValued);
        sql += ")";
        return;
    case K::Not:
        if (!node.left)
            misuse(QStringLiteral("incomplete predicate"));
        sql += "(NOT ";
        compile(*node.left, entity, sql, args, true);
        sql += ")";
        return;
    case K::Compare: {
        const auto &a = attributeOf(node, entity);
        if (a.type == ModelAttributeType::ToOne)
            misuse(QStringLiteral("compare a reference with == on its key"));
        // The value of a value index is asked for in the index's own words:
        // SQLite reads such an index only for a query that states its
        // condition, not for a value bound later. What is written is the
        // schema's declared value, never the caller's, so no value from
        // outside becomes SQL text; the attribute is never absent, so `=`
        // and `IS` agree.
        if (node.op == ModelPredicateNode::Op::Eq && !a.optional)
            for (const auto &[attribute, declared] : entity.valueIndexes())
                if (attribute == node.attribute && ModelValues::equal(a.type, node.value, declared)) {
                    sql += valueCondition(a, declared);
                    return;
                }
        static const char *const ops[] = {" IS ", " IS NOT ", " < ", " <= ", " > ", " >= "};
        const QByteArray expr = a.quotedName + ops[int(node.op)] + "?";
        if (node.op == ModelPredicateNode::Op::Eq || node.op == ModelPredicateNode::Op::Ne)
            sql += "(" + expr + ")"; // IS / IS NOT never give NULL
        else
            sql += twoValue(expr, twoValued);
        args.append({a.type, node.value});
        return;
    }
    case K::In: {
        const auto &a = attributeOf(node, entity);
        if (a.type == ModelAttributeType::ToOne)
            misuse(QStringLiteral("use the reference key's in()"));
        if (node.values.isEmpty()) {
            sql += "0";
            return;
        }
        appendInList(sql, a.quotedName, int(node.values.size()), twoValued);
        for (const QVariant &v : node.values)
            args.append({a.type, v});
        return;
    }
    case K::IsNull: {
        const auto &a = attributeOf(node, entity);
        sql += "(" + a.quotedName + (node.value.toBool() ? " IS NOT NULL)" : " IS NULL)");
        return;
    }
    case K::Contains:
    case K::BeginsWith: {
        const auto &a = attributeOf(node, entity);
        if (a.type != ModelAttributeType::String)
            misuse(QStringLiteral("text match on a non-text attribute"));
        if (node.kind == K::Contains) {
            sql += twoValue("instr(" + a.quotedName + ", ?) > 0", twoValued);
            args.append({a.type, node.value});
        } else {
            sql += twoValue("substr(" + a.quotedName + ", 1, length(?)) = ?", twoValued);
            args.append({a.type, node.value});
            args.append({a.type, node.value});
        }
        return;
    }
    case K::ToOneIs:
    case K::ToOneIn: {
        const auto &a = attributeOf(node, entity);
        if (a.type != ModelAttributeType::ToOne)
            misuse(QStringLiteral("reference match on an attribute"));
        if (node.kind == K::ToOneIs && node.targets.isEmpty()) {
            sql += "(" + a.quotedName + " IS NULL)";
            return;
        }
        QList<qint64> rows;
        for (const auto &t : node.targets) {
            if (t && t->entity().name() != a.targetEntity)
                misuse(QStringLiteral("reference to an object of another entity"));
            // An unsaved target has no stored row that could refer to it.
            if (t && t->persistentId() != 0)
                rows.append(t->persistentId());
        }
        if (rows.isEmpty()) {
            sql += "0";
            return;
        }
        appendInList(sql, a.quotedName, int(rows.size()), twoValued);
        for (qint64 r : rows)
            args.append({ModelAttributeType::ToOne, QVariant::fromValue<qint64>(r)});
        return;
    }
    }
    misuse(QStringLiteral("unknown predicate"));
}

QByteArray valueLiteral(ModelAttributeType type, const QVariant &value)
{
    switch (type) {
    case ModelAttributeType::Bool:
        return value.toBool() ? "1" : "0";
    case ModelAttributeType::Int64:
        return QByteArray::number(value.toLongLong());
    case ModelAttributeType::String:
        return '\'' + value.toString().toUtf8().replace('\'', "''") + '\'';
    default:
        misuse(QStringLiteral("a value index holds a flag, a count or a text"));
    }
}

QByteArray valueCondition(const ModelAttributeDescription &a, const QVariant &value)
{
    return "(" + a.quotedName + " = " + valueLiteral(a.type, value) + ")";
}

bool evaluate(const ModelPredicateNode &node, const PersistentModel &object)
{
    using K = ModelPredicateNode::Kind;
    using Op = ModelPredicateNode::Op;
    switch (node.kind) {
    case K::True:
        return true;
    case K::False:
        return false;
    case K::And:
        return evaluate(*node.left, object) && evaluate(*node.right, object);
    case K::Or:
        return evaluate(*node.left, object) || evaluate(*node.right, object);
    case K::Not:
        return !evaluate(*node.left, object);
    case K::Compare: {
        const auto &a = attributeOf(node, object.entity());
        const QVariant v = object.value(node.attribute);
        switch (node.op) {
        case Op::Eq:
            return ModelValues::equal(a.type, v, node.value);
        case Op::Ne:
            return !ModelValues::equal(a.type, v, node.value);
        default:
            break;
        }
        if (!v.isValid() || !node.value.isValid())
            return false;
        const int c = ModelValues::compare(a.type, v, node.value);
        switch (node.op) {
        case Op::Lt:
            return c < 0;
        case Op::Le:
            return c <= 0;
        case Op::Gt:
            return c > 0;
        case Op::Ge:
            return c >= 0;
        default:
            return false;
        }
    }
    case K::In: {
        const auto &a = attributeOf(node, object.entity());
        const QVariant v = object.value(node.attribute);
        if (!v.isValid())
            return false;
        for (const QVariant &x : node.values)
            if (ModelValues::equal(a.type, v, x))
                return true;
        return false;
    }
    case K::IsNull: {
        const auto &a = attributeOf(node, object.entity());
        const bool absent = a.type == ModelAttributeType::ToOne ? object.refersTo(node.attribute, nullptr)
                                                                : !object.value(node.attribute).isValid();
        return node.value.toBool() ? !absent : absent;
    }
    case K::Contains:
    case K::BeginsWith: {
        const QVariant v = object.value(node.attribute);
        if (!v.isValid())
            return false;
        const QString s = v.toString();
        const QString t = node.value.toString();
        return node.kind == K::Contains ? s.contains(t) : s.startsWith(t);
    }
    case K::ToOneIs:
        if (node.targets.isEmpty())
            return object.refersTo(node.attribute, nullptr);
        [[fallthrough]];
    case K::ToOneIn:
        for (const auto &t : node.targets)
            if (t && object.refersTo(node.attribute, t.get()))
                return true;
        return false;
    }
    return false;
}

} // namespace ModelSql
