#pragma once
// The one connection to the chat index database and the only code that
// speaks SQL to it: a thin layer over SQLite (open, run, prepare with bound
// values, failures carrying SQLite's extended result code) and the fixed
// statements the index service, its search and its backfill need.
//
// Every value from outside reaches SQL as a bound parameter; the only SQL
// put together here joins fixed texts (a column chosen from an enum).
//
// Not thread-safe by itself: the service holds its store lock around every
// call, transactions included. The connection runs in SQLite's serialized
// mode. Statements are prepared, stepped and finalized per call.
#include <QByteArrayView>
#include <QDateTime>
#include <QLoggingCategory>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;
class OnceFlag;

// One indexed message. `date` is the message's creation time; the database
// keeps it as seconds since 1970 with fractions.
struct ChatIndexRow
{
    QUuid conversation;
    QUuid message;
    QString role; // "user" or "assistant"
    QString title; // the conversation's title when the row was built
    QDateTime date;
    QString text;

    bool operator==(const ChatIndexRow &) const = default;
};

class ChatIndexStore
{
public:
    // A failing SQLite call: the connection's extended result code and
    // message right after it (code 14 and "closed" without a connection).
    class Failure : public std::exception
    {
    public:
        Failure(int code, QString message);
        int code() const { return m_code; }
        QString message() const { return m_message; }
        // SQLite's primary result code (the low byte).
        int primaryCode() const { return m_code & 0xff; }
        // The database is damaged or not a database at all (11 or 26).
        bool isDamage() const { return primaryCode() == 11 || primaryCode() == 26; }
        // "sqlite(code: 1, message: ...)", for log lines.
        QString description() const;
        const char *what() const noexcept override { return m_what.c_str(); }

    private:
        int m_code;
        QString m_message;
        std::string m_what;
    };

    // A bound value: text, real or 64-bit integer.
    using Value = std::variant<QString, double, qint64>;

    // A prepared statement; finalized when it goes, on every path.
    class Statement
    {
    public:
        Statement(sqlite3 *db, sqlite3_stmt *stmt) : m_db(db), m_stmt(stmt) {}
        ~Statement();
        Statement(Statement &&other) noexcept;
        Statement &operator=(Statement &&) = delete;
        Statement(const Statement &) = delete;
        Statement &operator=(const Statement &) = delete;

        // True while a row is there; false when done. Throws Failure.
        bool step();
        // Ready to run again with `values` bound to parameters 1, 2, ... in
        // order, so a read that asks the same question for many rows prepares
        // it once. Throws Failure.
        void rebind(const QList<Value> &values);
        // Steps until done. Throws Failure.
        void run();
        // UTF-8 with invalid bytes replaced; NULL reads as empty.
        QString text(int column) const;
        double real(int column) const;
        qint64 integer(int column) const;
        bool isNull(int column) const;
        // SQLite's storage class of the value (SQLITE_INTEGER ... SQLITE_NULL).
        int type(int column) const;
        // The value's bytes as stored (text as UTF-8), valid until the next step.
        QByteArrayView bytes(int column) const;

    private:
        friend class ChatIndexStore;
        void bindAll(const QList<Value> &values);

        sqlite3 *m_db;
        sqlite3_stmt *m_stmt;
    };

    // The columns rows may be deleted by.
    enum class Column { Message, Conversation };

    // A private in-memory database without a path; otherwise the file,
    // created when missing, in write-ahead mode with synchronous NORMAL.
    // Busy time-out 2000 ms. Throws Failure; leaves nothing open on failure.
    static std::unique_ptr<ChatIndexStore> open(const std::optional<QString> &path);

    ~ChatIndexStore();
    ChatIndexStore(const ChatIndexStore &) = delete;
    ChatIndexStore &operator=(const ChatIndexStore &) = delete;

    // Runs fixed SQL without results (schema, PRAGMAs, BEGIN/COMMIT/ROLLBACK).
    void execute(const char *sql);
    // Prepares `sql` and binds `values` to parameters 1, 2, ... in order.
    Statement prepare(const char *sql, const QList<Value> &values = {});
    // "BEGIN IMMEDIATE", `work`, "COMMIT"; on a failure "ROLLBACK" (its own
    // failure ignored) and the first failure is thrown again.
    void transaction(const std::function<void()> &work);

    // Schema (the statements are ChatIndexDatabase's).
    void createSchema();
    void dropTables();
    // True when it replaced the tables (no "schema" row, or another version).
    bool resetIfSchemaChanged();

    // Replaces the message's rows; the conversation's title is added only
    // when it has none yet.
    void insertRow(const ChatIndexRow &row);
    void deleteRows(Column column, const QUuid &id);
    void upsertTitle(const QUuid &conversation, const QString &title);
    // Deletes the rows of every message not in `live` (rows whose id does not
    // parse stay), then every title left without messages.
    void reconcileMessages(const QSet<QUuid> &live);
    void applyTombstones(const QSet<QUuid> &conversations, const QSet<QUuid> &messages);
    std::optional<QString> metaValue(const char *key);
    void setMeta(const char *key, const QString &value);
    void deleteMeta(const char *key);
    // True when no message is indexed.
    bool isEmpty();

    // The column list every recall query starts with; its rows read back
    // through readRow.
    static constexpr const char *kRowColumns =
        "SELECT messages.text, conversations.title, messages.conversation, messages.message, messages.role, "
        "messages.date FROM chat JOIN messages ON messages.docid = chat.rowid";
    // The row the statement is on; none when its ids do not parse.
    static std::optional<ChatIndexRow> readRow(const Statement &statement);

    // The tokens stored for a text: its search words joined by single spaces.
    static QString tokens(const QString &text);

    sqlite3 *handle() const { return m_db; }

private:
    explicit ChatIndexStore(sqlite3 *db) : m_db(db) {}
    [[noreturn]] void fail() const;

    sqlite3 *m_db = nullptr;
};

// Opening with recovery and deleting the database files, called by the
// service while it holds its store lock.
namespace ChatIndexFiles {

using Opener = std::function<std::unique_ptr<ChatIndexStore>(const std::optional<QString> &path)>;

// An open store that passed the schema check, or none. A damaged file (or
// one that is no database) is deleted with its journal files and opened once
// more; a second failure logs "chat index rebuild failed: …" every time.
// Any other failure logs "chat index unavailable: …" once per process (the
// flag given, by default the process's own).
std::unique_ptr<ChatIndexStore> openStore(const std::optional<QString> &path, const Opener &opener);
std::unique_ptr<ChatIndexStore> openStore(const std::optional<QString> &path, const Opener &opener,
                                          OnceFlag &unavailableLogged);

// Removes the database, "-wal" and "-shm" files, ignoring errors; true when
// the database file is gone (always true without a path).
bool deleteDatabaseFiles(const std::optional<QString> &path);

// The chat index's logger (subsystem "ai.quoril.oru", category "chat-index").
const QLoggingCategory &log();

} // namespace ChatIndexFiles
