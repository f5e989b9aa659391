#include "oru/Brain/BrainDatabase.h"

#include "oru/Brain/BrainLog.h"
#include "oru/Brain/BrainRoutingTable.h"
#include "oru/Platform/PrivateFiles.h"

#include <QDir>
#include <QSet>
#include <QFile>
#include <QLocale>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>
#include <thread>

namespace {

// After each commit of any handle: routing tables kept from before it are
// stale. The journal is then checkpointed as SQLite's own automatic
// checkpoint would (a hook of our own replaces that one), though less often:
// an index run commits every document, and each checkpoint syncs the
// journal and the file and copies back pages that the next documents change
// again (the link and full-text pages of a run are touched by nearly every
// document). At 4,000 frames (64 MB of 16 KB pages) a run of a few
// thousand notes checkpoints a quarter as often and writes a tenth less,
// and takes a sixth less time; what a crash can lose stays the same, since
// every commit is in the journal.
constexpr int kCheckpointFrames = 4000;

int walCommitted(void *, sqlite3 *db, const char *name, int frames)
{
    BrainRoutingTable::noteCommit();
    if (frames >= kCheckpointFrames)
        sqlite3_wal_checkpoint(db, name);
    return SQLITE_OK;
}

QString messageOf(sqlite3 *db, const char *fallback)
{
    if (!db)
        return QString::fromUtf8(fallback);
    return QString::fromUtf8(sqlite3_errmsg(db));
}

// The documents table as first written; later columns come through the
// upgrade so that every file, old or new, ends with the same columns in the
// same order.
constexpr const char *kCreateDocuments = R"(CREATE TABLE IF NOT EXISTS documents(
    id INTEGER PRIMARY KEY,
    relpath TEXT NOT NULL UNIQUE,
    mtime REAL NOT NULL,
    file_size INTEGER NOT NULL,
    content_hash TEXT NOT NULL,
    title TEXT NOT NULL,
    metadata TEXT NOT NULL DEFAULT '',
    vector_provider TEXT NOT NULL DEFAULT '',
    graph_version TEXT NOT NULL DEFAULT '',
    indexed_at REAL NOT NULL
))";

constexpr const char *kCreateChunks = R"(CREATE TABLE IF NOT EXISTS chunks(
    id INTEGER PRIMARY KEY,
    doc_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    ordinal INTEGER NOT NULL,
    breadcrumb TEXT NOT NULL,
    text TEXT NOT NULL,
    page_start INTEGER,
    page_end INTEGER,
    vector BLOB,
    vector_norm REAL NOT NULL DEFAULT 0
))";

constexpr const char *kCreateSections = R"(CREATE TABLE IF NOT EXISTS sections(
    id INTEGER PRIMARY KEY,
    doc_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    ordinal INTEGER NOT NULL,
    chunk_start INTEGER NOT NULL,
    chunk_end INTEGER NOT NULL,
    vector BLOB NOT NULL,
    vector_norm REAL NOT NULL,
    UNIQUE(doc_id, ordinal)
))";

constexpr const char *kCreateEdges = R"(CREATE TABLE IF NOT EXISTS edges(
    id INTEGER PRIMARY KEY,
    from_doc INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    to_doc INTEGER REFERENCES documents(id) ON DELETE SET NULL,
    kind TEXT NOT NULL,
    target TEXT NOT NULL,
    label TEXT NOT NULL,
    weight REAL NOT NULL,
    UNIQUE(from_doc, kind, target)
))";

// The tag and folder edges, covering what the search for notes that share a
// tag or a folder with the best hits reads of them, so that search needs no
// look-up of each edge's row. An index added later: files without it read
// the same, only slower, and the next index run adds it.
constexpr const char *kCreateSharedEdges = "CREATE INDEX IF NOT EXISTS edges_shared\n"
                                           "ON edges(kind, target, from_doc, weight)\n"
                                           "WHERE kind IN ('tag', 'folder')";

constexpr const char *kCreateFts = "CREATE VIRTUAL TABLE IF NOT EXISTS chunks_fts USING fts5(\n"
                                   "    text, breadcrumb, source, chunk_id UNINDEXED,\n"
                                   "    tokenize='unicode61 remove_diacritics 2'\n"
                                   ")";

constexpr const char *kCreateTranscripts = R"(CREATE TABLE IF NOT EXISTS transcripts(
    content_hash TEXT NOT NULL,
    engine TEXT NOT NULL,
    window_index INTEGER NOT NULL,
    window_start REAL NOT NULL,
    window_end REAL NOT NULL,
    text TEXT NOT NULL,
    segments_json TEXT NOT NULL,
    completed_at REAL NOT NULL,
    PRIMARY KEY(content_hash, engine, window_index)
))";

constexpr const char *kCreateMeta = "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)";

struct AddedColumn
{
    const char *name;
    const char *declaration;
};

constexpr AddedColumn kDocumentColumns[] = {
    {"metadata", "TEXT NOT NULL DEFAULT ''"},
    {"vector_provider", "TEXT NOT NULL DEFAULT ''"},
    {"graph_version", "TEXT NOT NULL DEFAULT ''"},
    {"route_vector", "BLOB"},
    {"route_norm", "REAL NOT NULL DEFAULT 0"},
    {"chunk_count", "INTEGER NOT NULL DEFAULT 0"},
    {"section_count", "INTEGER NOT NULL DEFAULT 0"},
    // Rows written before the checkpoint existed are finished documents.
    {"index_complete", "INTEGER NOT NULL DEFAULT 1"},
    {"chunks_completed", "INTEGER NOT NULL DEFAULT 0"},
};

constexpr AddedColumn kChunkColumns[] = {
    {"page_start", "INTEGER"},
    {"page_end", "INTEGER"},
    {"vector_norm", "REAL NOT NULL DEFAULT 0"},
    {"time_start", "REAL"},
    {"time_end", "REAL"},
};

// Schema names are joined into SQL text, so only plain identifiers pass.
bool isPlainIdentifier(const char *name)
{
    if (!name || !*name)
        return false;
    for (const char *c = name; *c; ++c) {
        const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || *c == '_' || (c != name && *c >= '0' && *c <= '9');
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// Statement

BrainDatabase::Statement::Statement(sqlite3 *db, sqlite3_stmt *stmt)
    : m_db(db)
    , m_stmt(stmt)
{
}

BrainDatabase::Statement::~Statement()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

BrainDatabase::Statement::Statement(Statement &&other) noexcept
    : m_db(other.m_db)
    , m_stmt(std::exchange(other.m_stmt, nullptr))
{
}

BrainDatabase::Statement &BrainDatabase::Statement::operator=(Statement &&other) noexcept
{
    if (this != &other) {
        if (m_stmt)
            sqlite3_finalize(m_stmt);
        m_db = other.m_db;
        m_stmt = std::exchange(other.m_stmt, nullptr);
    }
    return *this;
}

void BrainDatabase::Statement::bindText(int index, const QString &text)
{
    BrainDatabase::bindText(text, m_stmt, index);
}

void BrainDatabase::Statement::bindVector(int index, QByteArrayView bytes)
{
    BrainDatabase::bindVector(bytes, m_stmt, index);
}

void BrainDatabase::Statement::bindInteger(int index, qint64 value)
{
    if (!m_stmt || sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
        throw BrainError::sqlite(messageOf(m_db, BrainError::kClosed));
}

void BrainDatabase::Statement::bindReal(int index, double value)
{
    if (!m_stmt || sqlite3_bind_double(m_stmt, index, value) != SQLITE_OK)
        throw BrainError::sqlite(messageOf(m_db, BrainError::kClosed));
}

void BrainDatabase::Statement::bindNull(int index)
{
    if (!m_stmt || sqlite3_bind_null(m_stmt, index) != SQLITE_OK)
        throw BrainError::sqlite(messageOf(m_db, BrainError::kClosed));
}

bool BrainDatabase::Statement::step()
{
    if (!m_stmt)
        throw BrainError::sqlite(QString::fromUtf8(BrainError::kClosed));
    const int result = sqlite3_step(m_stmt);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    throw BrainError::sqlite(messageOf(m_db, BrainError::kCouldNotWriteRow));
}

void BrainDatabase::Statement::finish()
{
    while (step()) {
    }
}

void BrainDatabase::Statement::reset()
{
    if (!m_stmt)
        return;
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

QString BrainDatabase::Statement::text(int column) const
{
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!bytes)
        return QString();
    return QString::fromUtf8(bytes, sqlite3_column_bytes(m_stmt, column));
}

qint64 BrainDatabase::Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double BrainDatabase::Statement::real(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

bool BrainDatabase::Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

QByteArrayView BrainDatabase::Statement::blob(int column) const
{
    const void *bytes = sqlite3_column_blob(m_stmt, column);
    const int size = sqlite3_column_bytes(m_stmt, column);
    if (!bytes || size <= 0)
        return QByteArrayView();
    return QByteArrayView(static_cast<const char *>(bytes), size);
}

// Opening

BrainDatabase::BrainDatabase(QString directoryPath, sqlite3 *db)
    : m_directoryPath(std::move(directoryPath))
    , m_db(db)
{
}

BrainDatabase::~BrainDatabase()
{
    close();
}

void BrainDatabase::close()
{
    // Statements first: a connection with live statements does not close.
    m_cache.clear();
    if (m_db) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

QString BrainDatabase::filePath() const
{
    return QDir(m_directoryPath).filePath(QString::fromLatin1(kFileName));
}

std::unique_ptr<BrainDatabase> BrainDatabase::open(const QString &directoryPath)
{
    // An index holds the text of the person's files: its folder is theirs
    // alone, and the database is made private before SQLite makes its
    // journal files beside it with the database's mode.
    if (const FileOps::Result made = PrivateFiles::makeFolder(directoryPath); !made)
        throw std::filesystem::filesystem_error(made.message.toStdString(),
                                                std::filesystem::path(QFile::encodeName(directoryPath).toStdString()),
                                                std::error_code(made.error, std::generic_category()));
    const QString filePath = QDir(directoryPath).filePath(QString::fromLatin1(kFileName));
    if (const FileOps::Result kept = PrivateFiles::prepareDatabase(filePath); !kept)
        qCInfo(BrainLog::log()) << "could not keep the index files private; they stay as they are:"
                                << qt_error_string(kept.error);

    std::unique_ptr<BrainDatabase> brain = openFile(directoryPath, filePath, SQLITE_OPEN_CREATE);
    brain->addSharedEdgeIndex();
    return brain;
}

void BrainDatabase::addSharedEdgeIndex()
{
    // Only openers that write come here; readers never wait for the lock.
    {
        Statement probe = prepare("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'edges_shared'");
        if (probe.step())
            return;
    }
    execute(kCreateSharedEdges);
}

std::unique_ptr<BrainDatabase> BrainDatabase::openExisting(const QString &directoryPath)
{
    return openFile(directoryPath, QDir(directoryPath).filePath(QString::fromLatin1(kFileName)), 0);
}

std::unique_ptr<BrainDatabase> BrainDatabase::openFile(const QString &directoryPath, const QString &filePath,
                                                       int createFlag)
{
    const QByteArray file = QFile::encodeName(filePath);
    sqlite3 *db = nullptr;
    const int result =
        sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | createFlag | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (result != SQLITE_OK) {
        const QString message = messageOf(db, BrainError::kCouldNotOpen);
        sqlite3_close(db);
        throw BrainError::sqlite(message);
    }
    // From here a failure unwinds through the instance, which closes the handle.
    std::unique_ptr<BrainDatabase> brain(new BrainDatabase(directoryPath, db));
    sqlite3_wal_hook(db, &walCommitted, nullptr);
    // Readers (status, retrieval) read no version column, and a question
    // must not pay for a pass over every document: the rows are brought up
    // to date by the openers that write.
    brain->m_upgradeRows = createFlag != 0;
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    brain->setUp();
    return brain;
}

void BrainDatabase::setUp()
{
    // A file another opener is still turning to WAL answers "busy" at once,
    // without SQLite's own waiting (a change of journal mode needs the file
    // alone), so the set-up is tried again for as long as that waiting would
    // have lasted.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        try {
            // A new file takes larger pages (a file that exists keeps its
            // own): a chunk row holds up to 1,400 characters and a vector,
            // which on the 4 KB default leaves most pages a third empty and
            // spills wide text onto overflow pages.
            execute("PRAGMA page_size=16384");
            execute("PRAGMA journal_mode=WAL");
            execute("PRAGMA synchronous=NORMAL");
            execute("PRAGMA foreign_keys=ON");
            // An index run comes back to the same pages with every document
            // (the link indexes, the full-text table's structure); on the
            // 2 MB default they fall out between documents and are read
            // again from the file. Readers keep the default.
            if (m_upgradeRows)
                execute("PRAGMA cache_size=-32768");
            // Reads go through SQLite's page cache, not a mapping of the
            // file: a short-lived handle touches each page once, and a
            // fault per mapped page costs more than the read that copies it
            // (measured: about half the processor time of a question). The
            // handles retrieval keeps between questions map the file
            // themselves (BrainRetrievalHandles), since they read it again.
            createSchema();
            return;
        } catch (const BrainError &) {
            if ((sqlite3_extended_errcode(m_db) & 0xff) != SQLITE_BUSY
                || std::chrono::steady_clock::now() >= deadline)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

BrainError BrainDatabase::failure() const
{
    return BrainError::sqlite(messageOf(m_db, BrainError::kClosed));
}

BrainError BrainDatabase::writeFailure() const
{
    return BrainError::sqlite(messageOf(m_db, BrainError::kCouldNotWriteRow));
}

// Statements

void BrainDatabase::execute(const char *sql)
{
    if (!m_db)
        throw BrainError::sqlite(QString::fromUtf8(BrainError::kClosed));
    char *error = nullptr;
    const int result = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
    if (result != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : messageOf(m_db, BrainError::kClosed);
        sqlite3_free(error);
        throw BrainError::sqlite(message);
    }
}

BrainDatabase::Statement BrainDatabase::prepare(const char *sql)
{
    if (!m_db)
        throw BrainError::sqlite(QString::fromUtf8(BrainError::kClosed));
    sqlite3_stmt *stmt = nullptr;
    const int result = sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr);
    if (result != SQLITE_OK || !stmt) {
        sqlite3_finalize(stmt);
        throw failure();
    }
    return Statement(m_db, stmt);
}

BrainDatabase::Statement BrainDatabase::prepare(const QByteArray &sql)
{
    return prepare(sql.constData());
}

BrainDatabase::Statement &BrainDatabase::cached(const char *sql)
{
    const std::string key(sql);
    auto found = m_cache.find(key);
    if (found != m_cache.end()) {
        found->second.reset();
        return found->second;
    }
    return m_cache.emplace(key, prepare(sql)).first->second;
}

// Binding

void BrainDatabase::bindText(const QString &text, sqlite3_stmt *statement, int index)
{
    // The byte length goes with the text, so a NUL inside it is kept.
    const QByteArray utf8 = text.toUtf8();
    if (!statement || sqlite3_bind_text64(statement, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                          SQLITE_TRANSIENT, SQLITE_UTF8)
                          != SQLITE_OK)
        throw BrainError::sqlite(QString::fromUtf8(BrainError::kCouldNotBindText));
}

void BrainDatabase::bindVector(QByteArrayView bytes, sqlite3_stmt *statement, int index)
{
    if (!statement || bytes.size() > std::numeric_limits<int>::max()
        || sqlite3_bind_blob(statement, index, bytes.isEmpty() ? "" : bytes.data(), int(bytes.size()), SQLITE_TRANSIENT)
               != SQLITE_OK)
        throw BrainError::sqlite(QString::fromUtf8(BrainError::kCouldNotBindVector));
}

// Meta

void BrainDatabase::setMeta(const QString &key, const QString &value)
{
    Statement statement = prepare("INSERT INTO meta(key, value) VALUES (?, ?)\n"
                                  "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    statement.bindText(1, key);
    statement.bindText(2, value);
    if (sqlite3_step(statement.handle()) != SQLITE_DONE)
        throw writeFailure();
}

std::optional<QString> BrainDatabase::metaValue(const QString &key)
{
    Statement statement = prepare("SELECT value FROM meta WHERE key = ?");
    statement.bindText(1, key);
    // A step that fails reads as no row: a meta read never decides alone
    // that an index is broken.
    if (sqlite3_step(statement.handle()) != SQLITE_ROW)
        return std::nullopt;
    return statement.text(0);
}

QString BrainDatabase::metaNumber(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Schema

bool BrainDatabase::schemaIsCurrent()
{
    static constexpr const char *kNames[] = {"documents",   "chunks",   "sections",       "edges",
                                             "chunks_fts",  "transcripts", "meta",        "chunks_doc",
                                             "chunks_doc_ordinal", "sections_doc", "edges_from", "edges_to",
                                             "edges_target"};
    QSet<QString> present;
    {
        Statement statement = prepare("SELECT name FROM sqlite_master");
        while (statement.step())
            present.insert(statement.text(0));
    }
    for (const char *name : kNames) {
        if (!present.contains(QLatin1StringView(name)))
            return false;
    }
    const auto hasColumns = [this](const char *table, const auto &columns) {
        QSet<QString> names;
        Statement statement = prepare(QByteArray("PRAGMA table_info(") + table + ")");
        while (statement.step())
            names.insert(statement.text(1));
        for (const AddedColumn &column : columns) {
            if (!names.contains(QLatin1StringView(column.name)))
                return false;
        }
        return true;
    };
    return hasColumns("documents", kDocumentColumns) && hasColumns("chunks", kChunkColumns);
}

void BrainDatabase::createSchema()
{
    // The brain queue and the readers beside it (status, retrieval) may open
    // a new or older index at the same moment: the schema is made under the
    // write lock, so two openers never both add the same column, and a
    // reader never sees half a schema. An index that is already current is
    // only read, so readers never wait behind a long index run.
    if (!schemaIsCurrent()) {
        execute("BEGIN IMMEDIATE");
        try {
            createSchemaObjects();
            execute("COMMIT");
        } catch (...) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    if (m_upgradeRows)
        backfillVersions();
}

void BrainDatabase::createSchemaObjects()
{
    execute(kCreateDocuments);
    for (const AddedColumn &column : kDocumentColumns)
        addColumnIfMissing("documents", column.name, column.declaration);
    execute(kCreateChunks);
    for (const AddedColumn &column : kChunkColumns)
        addColumnIfMissing("chunks", column.name, column.declaration);
    execute("CREATE INDEX IF NOT EXISTS chunks_doc ON chunks(doc_id)");
    execute("CREATE UNIQUE INDEX IF NOT EXISTS chunks_doc_ordinal ON chunks(doc_id, ordinal)");
    execute(kCreateSections);
    execute("CREATE INDEX IF NOT EXISTS sections_doc ON sections(doc_id)");
    execute(kCreateEdges);
    execute("CREATE INDEX IF NOT EXISTS edges_from ON edges(from_doc)");
    execute("CREATE INDEX IF NOT EXISTS edges_to ON edges(to_doc)");
    execute("CREATE INDEX IF NOT EXISTS edges_target ON edges(kind, target)");
    execute(kCreateFts);
    execute(kCreateTranscripts);
    execute(kCreateMeta);
    execute(kCreateSharedEdges);
}

void BrainDatabase::addColumnIfMissing(const char *table, const char *column, const char *declaration)
{
    if (!isPlainIdentifier(table) || !isPlainIdentifier(column))
        throw BrainError::sqlite(QStringLiteral("The brain index schema names an impossible column."));
    const QByteArray info = QByteArray("PRAGMA table_info(") + table + ")";
    {
        Statement statement = prepare(info);
        while (statement.step()) {
            if (statement.text(1) == QLatin1StringView(column))
                return;
        }
    }
    const QByteArray alter = QByteArray("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + declaration;
    execute(alter.constData());
}

void BrainDatabase::backfillVersions()
{
    // The probes end before any write, and the writes take the write lock
    // first: a read turned into a write would fail at once, without waiting,
    // when another opener has written in between.
    const std::optional<QString> provider = metaValue(QStringLiteral("embedding_provider"));
    // One pass over the documents answers both: every open of an index for
    // a question makes it, and a current file has no such row.
    bool anyProviderEmpty = false;
    bool graphMissing = false;
    {
        Statement probe = prepare("SELECT IFNULL(MAX(vector_provider = ''), 0), IFNULL(MAX(graph_version = ''), 0)\n"
                                  "FROM documents");
        if (probe.step()) {
            anyProviderEmpty = probe.integer(0) != 0;
            graphMissing = probe.integer(1) != 0;
        }
    }
    const bool providerMissing = provider && !provider->isEmpty() && anyProviderEmpty;
    if (!providerMissing && !graphMissing)
        return;
    execute("BEGIN IMMEDIATE");
    try {
        if (providerMissing) {
            Statement update = prepare("UPDATE documents SET vector_provider = ? WHERE vector_provider = ''");
            update.bindText(1, *provider);
            if (sqlite3_step(update.handle()) != SQLITE_DONE)
                throw writeFailure();
        }
        if (graphMissing) {
            const QByteArray update = QByteArray("UPDATE documents SET graph_version = '")
                + BrainRecords::kGraphVersion + "'\nWHERE graph_version = ''";
            execute(update.constData());
        }
        execute("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}
