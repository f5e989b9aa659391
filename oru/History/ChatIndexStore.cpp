/*
 * Wraps one SQLite connection to the chat index, and opens, checks and deletes its files.
 * prepare() hands out statements that own their handle and throw a Failure when a bind or step
 * goes wrong; transaction() turns such a throw into a rollback and passes it on. A message is
 * spread over two tables joined by docid: chat holds its search tokens, messages its ids, role,
 * date and text, while titles sit in conversations. Failures stop at openStore(), which retries
 * once on a damaged file and otherwise returns null.
 */
#include "oru/History/ChatIndexStore.h"

#include "oru/History/ChatIndexDatabase.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/OnceFlag.h"
#include "oru/Platform/PrivateFiles.h"
#include "oru/Platform/SearchWords.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <sqlite3.h>

#include <cmath>
#include <utility>

namespace {

// How long SQLite keeps retrying, here two seconds, when another connection holds the lock, before
// it reports the database as busy.
constexpr int kBusyTimeoutMs = 2000;
// Used when there is no connection, statement or store that could supply a code of its own.
constexpr int kClosedCode = 14;

// Reads the connection's latest error, so it must be called before any further call on that
// connection replaces it.
ChatIndexStore::Failure failureOf(sqlite3 *db)
{
    if (!db)
        return {kClosedCode, QStringLiteral("closed")};
    return {sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db))};
}

// The chat table has no message or conversation id, so its rows are found through messages. This
// must run before deleteMessagesSql() for the same id; otherwise the subquery finds nothing and
// the tokens stay searchable.
const char *deleteChatSql(ChatIndexStore::Column column)
{
    return column == ChatIndexStore::Column::Message
               ? "DELETE FROM chat WHERE rowid IN (SELECT docid FROM messages WHERE message = ?)"
               : "DELETE FROM chat WHERE rowid IN (SELECT docid FROM messages WHERE conversation = ?)";
}

const char *deleteMessagesSql(ChatIndexStore::Column column)
{
    return column == ChatIndexStore::Column::Message ? "DELETE FROM messages WHERE message = ?"
                                                     : "DELETE FROM messages WHERE conversation = ?";
}

double secondsOf(const QDateTime &date)
{
    // Seconds since 1970 with the milliseconds as a fraction: 1500 ms becomes 1.5. An invalid date
    // becomes 0.0, which readRow() gives back as the start of 1970.
    return date.isValid() ? double(date.toMSecsSinceEpoch()) / 1000.0 : 0.0;
}

} // namespace

// Failure

ChatIndexStore::Failure::Failure(int code, QString message)
    : m_code(code)
    , m_message(std::move(message))
    , m_what(description().toStdString())
{
}

QString ChatIndexStore::Failure::description() const
{
    // The constructor builds m_what from this, so m_code and m_message must be initialised before
    // it. The message is filled in last, so a "%1" inside it stays as it is.
    return QStringLiteral("sqlite(code: %1, message: %2)").arg(m_code).arg(m_message);
}

// Statement

ChatIndexStore::Statement::~Statement()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

// The source is left without a handle, so just one of the two objects finalizes the statement.
ChatIndexStore::Statement::Statement(Statement &&other) noexcept
    : m_db(other.m_db)
    , m_stmt(std::exchange(other.m_stmt, nullptr))
{
}

bool ChatIndexStore::Statement::step()
{
    if (!m_stmt)
        throw failureOf(nullptr);
    // True means a row is ready to read, false that the statement has finished. After a failure
    // the handle is gone, so a further step() or rebind() throws the closed failure.
    const int result = sqlite3_step(m_stmt);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    // The message belongs to the connection; take it before the statement goes.
    const Failure failure = failureOf(m_db);
    // The handle is cleared as it is finalized, so the destructor does not finalize it a second
    // time.
    sqlite3_finalize(std::exchange(m_stmt, nullptr));
    throw failure;
}

void ChatIndexStore::Statement::rebind(const QList<Value> &values)
{
    if (!m_stmt)
        throw failureOf(nullptr);
    // The last step's failure was thrown when it happened; what reset says
    // again about it is not news.
    sqlite3_reset(m_stmt);
    // A reset keeps the old bindings. Clearing them means that a shorter list leaves the remaining
    // parameters NULL instead of holding values from the previous run.
    sqlite3_clear_bindings(m_stmt);
    bindAll(values);
}

void ChatIndexStore::Statement::bindAll(const QList<Value> &values)
{
    // SQLite counts parameters from 1, while the column readers below count from 0.
    int index = 1;
    for (const Value &value : values) {
        int result = SQLITE_OK;
        if (const auto *text = std::get_if<QString>(&value)) {
            const QByteArray utf8 = text->toUtf8();
            // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because utf8 is
            // destroyed at the end of this block, before the statement is stepped.
            result = sqlite3_bind_text64(m_stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (const auto *real = std::get_if<double>(&value)) {
            result = sqlite3_bind_double(m_stmt, index, *real);
        } else {
            result = sqlite3_bind_int64(m_stmt, index, std::get<qint64>(value));
        }
        if (result != SQLITE_OK)
            throw failureOf(m_db);
        ++index;
    }
}

void ChatIndexStore::Statement::run()
{
    // Steps to the end and ignores any rows. A write has not been carried out until it is stepped,
    // and that is also where its failure is thrown.
    while (step()) {
    }
}

QString ChatIndexStore::Statement::text(int column) const
{
    // The text is fetched before its size, because fetching may convert the value to UTF-8 and
    // change the byte count. NULL gives a null string, and the result is a copy that outlives the
    // next step.
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!bytes)
        return QString();
    return QString::fromUtf8(bytes, sqlite3_column_bytes(m_stmt, column));
}

double ChatIndexStore::Statement::real(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

qint64 ChatIndexStore::Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

bool ChatIndexStore::Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

int ChatIndexStore::Statement::type(int column) const
{
    return sqlite3_column_type(m_stmt, column);
}

QByteArrayView ChatIndexStore::Statement::bytes(int column) const
{
    // Blob or text as they are stored; the pointer comes before its size.
    const void *data = sqlite3_column_type(m_stmt, column) == SQLITE_BLOB ? sqlite3_column_blob(m_stmt, column)
                                                                          : sqlite3_column_text(m_stmt, column);
    const int size = sqlite3_column_bytes(m_stmt, column);
    // This is a view into SQLite's own memory: it ends with the next step, reset or finalize, so a
    // caller that keeps the bytes must copy them.
    return data ? QByteArrayView(static_cast<const char *>(data), size) : QByteArrayView();
}

// Store

namespace {

// The index holds the words of every conversation: the database, the files
// SQLite keeps beside it (made with the database's mode) and the index's own
// marker files are the person's alone, including ones an older version made
// readable to others.
void keepIndexFilesPrivate(const QString &path)
{
    FileOps::Result kept = PrivateFiles::prepareDatabase(path);
    for (const QString &marker : {ChatIndexDatabase::tombstonesPath(path), ChatIndexDatabase::dirtyPath(path)}) {
        // Each marker is still narrowed after an earlier failure, but the first error is the one
        // kept for the log. A failure here does not stop the open.
        if (const FileOps::Result narrowed = PrivateFiles::narrow(marker); !narrowed && kept)
            kept = narrowed;
    }
    if (!kept)
        qCInfo(ChatIndexFiles::log()) << "could not keep the chat index files private; they stay as they are:"
                                      << qt_error_string(kept.error);
}

} // namespace

std::unique_ptr<ChatIndexStore> ChatIndexStore::open(const std::optional<QString> &path)
{
    if (path)
        keepIndexFilesPrivate(*path);
    const QByteArray name = path ? QFile::encodeName(*path) : QByteArray(":memory:");
    sqlite3 *db = nullptr;
    const int result =
        sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (result != SQLITE_OK) {
        // SQLite can hand back a connection even when opening failed. Its message is copied first,
        // and then the handle has to be closed here, since no store owns it yet.
        const Failure failure = db ? Failure(sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)))
                                   : failureOf(nullptr);
        sqlite3_close(db);
        throw failure;
    }
    std::unique_ptr<ChatIndexStore> store(new ChatIndexStore(db));
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (path) {
        // A failure here releases the half-set-up store with the unwinding.
        store->execute("PRAGMA journal_mode=WAL");
        // WAL mode is remembered in the database file, but this setting belongs to the connection
        // and has to be made on each open. With WAL, a power cut may lose the latest commits
        // without corrupting the file.
        store->execute("PRAGMA synchronous=NORMAL");
    }
    return store;
}

ChatIndexStore::~ChatIndexStore()
{
    // sqlite3_close() refuses while statements are unfinalized, so each Statement must be gone
    // before its store.
    if (m_db)
        sqlite3_close(m_db);
}

void ChatIndexStore::fail() const
{
    throw failureOf(m_db);
}

void ChatIndexStore::execute(const char *sql)
{
    if (!m_db)
        fail();
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail();
}

ChatIndexStore::Statement ChatIndexStore::prepare(const char *sql, const QList<Value> &values)
{
    if (!m_db)
        fail();
    sqlite3_stmt *raw = nullptr;
    // SQL that is blank or just a comment prepares without error but yields no statement, hence
    // the second test.
    if (sqlite3_prepare_v2(m_db, sql, -1, &raw, nullptr) != SQLITE_OK || !raw) {
        const Failure failure = failureOf(m_db);
        sqlite3_finalize(raw);
        throw failure;
    }
    Statement statement(m_db, raw);
    statement.bindAll(values); // a failure finalizes the statement as it goes out of scope
    return statement;
}

void ChatIndexStore::transaction(const std::function<void()> &work)
{
    // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
    // halfway through the work. Calls cannot be nested: a second BEGIN fails, and that failure
    // rolls back the outer one.
    execute("BEGIN IMMEDIATE");
    try {
        work();
        // COMMIT is inside the try because it can fail and leave the transaction open, which then
        // needs the rollback as well.
        execute("COMMIT");
    } catch (...) {
        try {
            // The rollback may fail because SQLite has already rolled back by itself after certain
            // errors; that must not hide the failure that led here.
            execute("ROLLBACK");
        } catch (const Failure &rollback) {
            qCWarning(ChatIndexFiles::log()) << "chat index rollback failed:" << rollback.description()
                                             << "; the first failure is reported instead";
        }
        throw;
    }
}

void ChatIndexStore::insertRow(const ChatIndexRow &row)
{
    const QString message = ChatIndexDatabase::idText(row.message);
    const QString conversation = ChatIndexDatabase::idText(row.conversation);
    // Removing the earlier row first makes a second insert of the same message a replacement.
    // These steps open no transaction themselves, so the caller needs one; a stop halfway could
    // leave tokens without their message.
    deleteRows(Column::Message, row.message);
    prepare("INSERT INTO chat(tokens) VALUES (?)", {tokens(row.text)}).run();
    // Read at once: nothing else inserts on this connection in between.
    const qint64 docid = sqlite3_last_insert_rowid(m_db);
    prepare("INSERT INTO messages(message, docid, conversation, role, date, text) VALUES (?, ?, ?, ?, ?, ?)",
            {message, docid, conversation, row.role, secondsOf(row.date), row.text})
        .run();
    // An existing title is kept, since IGNORE skips a conversation that already has a row;
    // upsertTitle() is the way to change it.
    prepare("INSERT OR IGNORE INTO conversations(conversation, title) VALUES (?, ?)", {conversation, row.title})
        .run();
}

void ChatIndexStore::deleteRows(Column column, const QUuid &id)
{
    const QString text = ChatIndexDatabase::idText(id);
    // Tokens go before messages, as the first delete looks up its rowids in messages. The
    // conversation's title row is not touched, and an id without rows is no error.
    prepare(deleteChatSql(column), {text}).run();
    prepare(deleteMessagesSql(column), {text}).run();
}

void ChatIndexStore::upsertTitle(const QUuid &conversation, const QString &title)
{
    // This also creates a title for a conversation with no indexed messages; the next
    // reconcileMessages() removes it if there are still none.
    prepare("INSERT INTO conversations(conversation, title) VALUES (?, ?)\n"
            "ON CONFLICT(conversation) DO UPDATE SET title = excluded.title",
            {ChatIndexDatabase::idText(conversation), title})
        .run();
}

void ChatIndexStore::reconcileMessages(const QSet<QUuid> &live)
{
    // The ids are gathered first and the SELECT is finalized before any delete, because changing a
    // table while stepping through it can skip or repeat rows.
    QList<std::optional<QUuid>> indexed;
    {
        Statement all = prepare("SELECT message FROM messages");
        while (all.step())
            indexed.append(ChatIndexDatabase::parseId(all.text(0)));
    }
    for (const std::optional<QUuid> &id : std::as_const(indexed)) {
        // With A and B indexed and only A live, B is deleted; an empty live set removes each
        // message whose id parses. Ids that do not parse are passed over, and readRow() returns
        // nothing for them.
        if (!id || live.contains(*id))
            continue;
        deleteRows(Column::Message, *id);
    }
    // Runs after the deletes, so a conversation that has just lost its last message loses its
    // title too.
    execute("DELETE FROM conversations WHERE conversation NOT IN (SELECT conversation FROM messages)");
}

void ChatIndexStore::applyTombstones(const QSet<QUuid> &conversations, const QSet<QUuid> &messages)
{
    for (const QUuid &conversation : conversations) {
        deleteRows(Column::Conversation, conversation);
        // deleteRows() leaves titles alone, so a removed conversation's title needs its own
        // delete. Applying the same tombstones again matches no rows and does no harm.
        prepare("DELETE FROM conversations WHERE conversation = ?", {ChatIndexDatabase::idText(conversation)}).run();
    }
    for (const QUuid &message : messages)
        deleteRows(Column::Message, message);
}

std::optional<QString> ChatIndexStore::metaValue(const char *key)
{
    Statement select = prepare("SELECT value FROM meta WHERE key = ?", {QString::fromUtf8(key)});
    std::optional<QString> first;
    while (select.step()) {
        if (!first)
            first = select.text(0);
    }
    // No value means that the key is absent; a stored NULL comes back as a present but null
    // string.
    return first;
}

void ChatIndexStore::setMeta(const char *key, const QString &value)
{
    prepare("INSERT OR REPLACE INTO meta(key, value) VALUES (?, ?)", {QString::fromUtf8(key), value}).run();
}

void ChatIndexStore::deleteMeta(const char *key)
{
    prepare("DELETE FROM meta WHERE key = ?", {QString::fromUtf8(key)}).run();
}

bool ChatIndexStore::isEmpty()
{
    // Only messages count: titles or meta entries alone still make the index empty.
    Statement any = prepare("SELECT 1 FROM messages LIMIT 1");
    bool found = false;
    while (any.step())
        found = true;
    return !found;
}

std::optional<ChatIndexRow> ChatIndexStore::readRow(const Statement &statement)
{
    // The query must select text, title, conversation, message, role and date in that order, as
    // columns 0 to 5. A row with an unreadable id is given up as a whole.
    const std::optional<QUuid> conversation = ChatIndexDatabase::parseId(statement.text(2));
    const std::optional<QUuid> message = ChatIndexDatabase::parseId(statement.text(3));
    if (!conversation || !message)
        return std::nullopt;
    ChatIndexRow row;
    row.text = statement.text(0);
    row.title = statement.text(1);
    row.conversation = *conversation;
    row.message = *message;
    row.role = statement.text(4);
    // Rounds because seconds held as a double can fall just short: 1001 ms is stored as 1.001, and
    // cutting off the product could give 1000.
    row.date = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(statement.real(5) * 1000.0)), Qt::UTC);
    return row;
}

QString ChatIndexStore::tokens(const QString &text)
{
    // Stored tokens are not recomputed when the word splitting changes, so rows written earlier
    // keep the old form until they are inserted again.
    return SearchWords::words(text).join(QLatin1Char(' '));
}

// Opening and files

namespace ChatIndexFiles {

const QLoggingCategory &log()
{
    return ORU_LOG_CORE("chat-index");
}

namespace {

std::unique_ptr<ChatIndexStore> openChecked(const std::optional<QString> &path, const Opener &opener)
{
    std::unique_ptr<ChatIndexStore> store = opener(path);
    // A null store becomes a Failure, so openStore() has one path to handle. The schema check is
    // part of opening, so damage that it meets is caught there as well.
    if (!store)
        throw ChatIndexStore::Failure(kClosedCode, QStringLiteral("closed"));
    store->resetIfSchemaChanged();
    return store;
}

OnceFlag &processUnavailableFlag()
{
    // One flag for the whole process: the service tries to open again on each operation while it
    // has no store, and the log would otherwise repeat the message each time. The longer
    // openStore() lets a caller bring its own flag.
    static OnceFlag flag;
    return flag;
}

} // namespace

std::unique_ptr<ChatIndexStore> openStore(const std::optional<QString> &path, const Opener &opener)
{
    return openStore(path, opener, processUnavailableFlag());
}

std::unique_ptr<ChatIndexStore> openStore(const std::optional<QString> &path, const Opener &opener,
                                          OnceFlag &unavailableLogged)
{
    try {
        return openChecked(path, opener);
    } catch (const ChatIndexStore::Failure &failure) {
        if (failure.isDamage() && path) {
            // The index is derived from the conversations: a damaged file is
            // thrown away and the backfill fills a fresh one.
            qCWarning(log()) << "chat index database is damaged (" << failure.description()
                             << "); deleting it and starting a new one";
            // The failed store was released as the exception unwound, so its connection is closed
            // by now. If the file cannot be deleted, the second open below reports what is wrong.
            deleteDatabaseFiles(path);
            try {
                return openChecked(path, opener);
            } catch (const ChatIndexStore::Failure &again) {
                qCCritical(log()).noquote() << QStringLiteral("chat index rebuild failed: %1").arg(again.description());
                return nullptr;
            }
        }
        if (!unavailableLogged.testAndSet())
            qCCritical(log()).noquote() << QStringLiteral("chat index unavailable: %1").arg(failure.description());
        return nullptr;
    }
}

bool deleteDatabaseFiles(const std::optional<QString> &path)
{
    if (!path)
        return true;
    // The -wal and -shm files hold state of the old database and must not be left beside a new
    // one.
    for (const QString &file : {*path, *path + QStringLiteral("-wal"), *path + QStringLiteral("-shm")}) {
        // Errors are left to the check below: only the database file matters.
        QFile::remove(file);
    }
    // A file that never existed counts as deleted; false means that the old database is still
    // there.
    return !QFileInfo::exists(*path);
}

} // namespace ChatIndexFiles
