#include "oru/History/HistoryMessageIndex.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Message.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <sqlite3.h>

#include <vector>

namespace MessageIndexSql {

[[noreturn]] void fail(sqlite3 *db, int code, const char *what)
{
    throw HistoryMessageIndex::Error(
        code, QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(db ? sqlite3_errmsg(db) : "")));
}

// One prepared statement, finalized when the scope ends.
class Statement
{
public:
    Statement(sqlite3 *db, const QByteArray &sql)
        : m_db(db)
    {
        const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &m_stmt, nullptr);
        if (rc != SQLITE_OK)
            fail(db, rc, "the message index could not prepare a statement");
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    void bindInt(int index, qint64 value) { check(sqlite3_bind_int64(m_stmt, index, value)); }
    // The bytes must outlive the statement's run.
    void bindText(int index, const QByteArray &bytes)
    {
        check(sqlite3_bind_text(m_stmt, index, bytes.constData(), int(bytes.size()), SQLITE_STATIC));
    }
    void bindNull(int index) { check(sqlite3_bind_null(m_stmt, index)); }
    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail(m_db, rc, "the message index could not run a statement");
    }
    void reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    bool isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    qint64 integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    // Read as the model store reads text, so a message compares as it would
    // after being loaded.
    QString text(int column) const
    {
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        const int size = sqlite3_column_bytes(m_stmt, column);
        return bytes ? QString::fromUtf8(bytes, size) : QString();
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            fail(m_db, rc, "the message index could not bind a value");
    }
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

void exec(sqlite3 *db, const QByteArray &sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString text = QString::fromUtf8(message ? message : "");
        sqlite3_free(message);
        throw HistoryMessageIndex::Error(rc, QStringLiteral("the message index could not change the store: %1").arg(text));
    }
}

QByteArray quoted(const char *name)
{
    return QByteArray("\"") + name + "\"";
}

// A write transaction that is rolled back unless committed.
class WriteTransaction
{
public:
    explicit WriteTransaction(sqlite3 *db)
        : m_db(db)
    {
        exec(db, "BEGIN IMMEDIATE");
    }
    ~WriteTransaction()
    {
        if (!m_done)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        exec(m_db, "COMMIT");
        m_done = true;
    }

private:
    sqlite3 *m_db;
    bool m_done = false;
};

// A read of one consistent state of the store (the index and the messages
// as of the same save).
class ReadTransaction
{
public:
    explicit ReadTransaction(sqlite3 *db)
        : m_db(db)
    {
        exec(db, "BEGIN");
    }
    ~ReadTransaction() { sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr); }

private:
    sqlite3 *m_db;
};

// The index's triggers, by name.
constexpr const char *kInserted = "_message_search_inserted";
constexpr const char *kChanged = "_message_search_changed";
constexpr const char *kDeleted = "_message_search_deleted";

// The FTS5 query that finds every text holding `needle` (and some that do
// not: the trigrams are looked up one by one, the order is checked after):
// each distinct run of three characters, quoted. Empty for a needle shorter
// than three characters.
QByteArray trigramQuery(const QString &needle)
{
    QStringList characters;
    for (qsizetype i = 0; i < needle.size(); ++i) {
        if (needle.at(i).isHighSurrogate() && i + 1 < needle.size() && needle.at(i + 1).isLowSurrogate()) {
            characters.append(needle.mid(i, 2));
            ++i;
        } else {
            characters.append(needle.mid(i, 1));
        }
    }
    // More terms narrow the candidates less and less; the check after is exact.
    constexpr int kMostTerms = 48;
    QSet<QString> seen;
    QByteArray query;
    for (qsizetype i = 0; i + 2 < characters.size() && seen.size() < kMostTerms; ++i) {
        QString trigram = characters.at(i) + characters.at(i + 1) + characters.at(i + 2);
        if (seen.contains(trigram))
            continue;
        seen.insert(trigram);
        if (!query.isEmpty())
            query += " AND ";
        query += '"' + trigram.replace(QLatin1Char('"'), QLatin1String("\"\"")).toUtf8() + '"';
    }
    return query;
}

} // namespace MessageIndexSql

HistoryMessageIndex::Error::Error(int code, const QString &message)
    : std::runtime_error(message.toStdString())
    , m_code(code)
{
}

HistoryMessageIndex::HistoryMessageIndex(sqlite3 *db)
    : m_db(db)
{
    const EntityDescription &message = Message::entityDescription();
    m_messages = message.quotedName();
    m_role = message.attribute(Message::Key::role.index).quotedName;
    m_content = message.attribute(Message::Key::content.index).quotedName;
    m_conversation = message.attribute(Message::Key::conversation.index).quotedName;
}

HistoryMessageIndex::~HistoryMessageIndex()
{
    using namespace MessageIndexSql;
    sqlite3_close_v2(m_db);
}

std::unique_ptr<HistoryMessageIndex> HistoryMessageIndex::open(const QString &storePath, int busyTimeoutMs)
{
    using namespace MessageIndexSql;
    if (storePath.isEmpty())
        throw Error(SQLITE_CANTOPEN, QStringLiteral("the store lives in memory: it has no file for an index"));
    sqlite3 *db = nullptr;
    // Never creates the store: it is the chat store's, opened before.
    const int rc = sqlite3_open_v2(QFile::encodeName(storePath).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close_v2(db);
        throw Error(rc, QStringLiteral("the store could not be opened for its message index: %1").arg(message));
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    // As the store's own connections: a write of the index holds the store's
    // lock without waiting for the disk to sync each batch (what a crash
    // loses is marked stale again with it).
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    std::unique_ptr<HistoryMessageIndex> index(new HistoryMessageIndex(db));
    index->install();
    return index;
}

QString HistoryMessageIndex::metaValue(const char *key)
{
    using namespace MessageIndexSql;
    Statement s(m_db, "SELECT value FROM " + quoted(kMetaTable) + " WHERE key = ?");
    const QByteArray name(key);
    s.bindText(1, name);
    return s.step() ? s.text(0) : QString();
}

void HistoryMessageIndex::install()
{
    using namespace MessageIndexSql;
    const auto complete = [this] {
        QSet<QString> names;
        Statement s(m_db, "SELECT name FROM sqlite_master WHERE type IN ('table', 'trigger')");
        while (s.step())
            names.insert(s.text(0));
        if (!names.contains(Message::entityDescription().name()))
            throw Error(SQLITE_ERROR, QStringLiteral("the store has no messages to index"));
        for (const char *name : {kTable, kStaleTable, kMetaTable, kInserted, kChanged, kDeleted})
            if (!names.contains(QLatin1String(name)))
                return false;
        return metaValue("version") == QLatin1String(kVersion);
    };
    if (complete())
        return;
    WriteTransaction write(m_db);
    // Another connection may have installed it meanwhile.
    if (complete()) {
        write.commit();
        return;
    }
    // The triggers go first: while they stand, a save writes into the stale table.
    exec(m_db, "DROP TRIGGER IF EXISTS " + quoted(kInserted) + "; DROP TRIGGER IF EXISTS " + quoted(kChanged)
                   + "; DROP TRIGGER IF EXISTS " + quoted(kDeleted) + "; DROP TABLE IF EXISTS " + quoted(kTable)
                   + "; DROP TABLE IF EXISTS " + quoted(kStaleTable) + "; DROP TABLE IF EXISTS " + quoted(kMetaTable));
    // Trigrams match any run of three characters; the texts are lower-cased
    // already, so the tokenizer folds nothing. Only rowids are kept per
    // trigram (detail=none): the index stays small, and the candidates it
    // gives are checked against the text itself.
    exec(m_db, "CREATE VIRTUAL TABLE " + quoted(kTable)
                   + " USING fts5(text, conversation UNINDEXED, tokenize='trigram case_sensitive 1', detail=none)");
    exec(m_db, "CREATE TABLE " + quoted(kStaleTable) + " (message INTEGER PRIMARY KEY)");
    exec(m_db, "CREATE TABLE " + quoted(kMetaTable) + " (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    const QByteArray stale = "INSERT OR IGNORE INTO " + quoted(kStaleTable) + " (message) VALUES ";
    exec(m_db, "CREATE TRIGGER " + quoted(kInserted) + " AFTER INSERT ON " + m_messages + " BEGIN " + stale
                   + "(NEW.\"_pk\"); END");
    exec(m_db, "CREATE TRIGGER " + quoted(kChanged) + " AFTER UPDATE OF " + m_role + ", " + m_content + ", "
                   + m_conversation + " ON " + m_messages + " WHEN OLD." + m_role + " IS NOT NEW." + m_role
                   + " OR OLD." + m_content + " IS NOT NEW." + m_content + " OR OLD." + m_conversation
                   + " IS NOT NEW." + m_conversation + " BEGIN " + stale + "(NEW.\"_pk\"); END");
    exec(m_db, "CREATE TRIGGER " + quoted(kDeleted) + " AFTER DELETE ON " + m_messages + " BEGIN " + stale
                   + "(OLD.\"_pk\"); END");
    exec(m_db, "INSERT INTO " + quoted(kStaleTable) + " (message) SELECT \"_pk\" FROM " + m_messages);
    exec(m_db, "INSERT INTO " + quoted(kMetaTable) + " (key, value) VALUES ('version', '" + kVersion
                   + "'), ('rule', '')");
    write.commit();
    m_installedNow = true;
}

void HistoryMessageIndex::resetForRule(const QString &rule)
{
    using namespace MessageIndexSql;
    WriteTransaction write(m_db);
    exec(m_db, "DELETE FROM " + quoted(kTable));
    exec(m_db, "INSERT OR IGNORE INTO " + quoted(kStaleTable) + " (message) SELECT \"_pk\" FROM " + m_messages);
    Statement s(m_db, "UPDATE " + quoted(kMetaTable) + " SET value = ? WHERE key = 'rule'");
    const QByteArray name = rule.toUtf8();
    s.bindText(1, name);
    s.step();
    write.commit();
}

qint64 HistoryMessageIndex::staleCount()
{
    using namespace MessageIndexSql;
    Statement s(m_db, "SELECT count(*) FROM " + quoted(kStaleTable));
    return s.step() ? s.integer(0) : 0;
}

qint64 HistoryMessageIndex::catchUp(const QLocale &locale, int limit, int budgetMs)
{
    using namespace MessageIndexSql;
    const QString rule = ruleOf(locale);
    if (metaValue("rule") != rule)
        resetForRule(rule);
    if (staleCount() == 0)
        return 0;
    QElapsedTimer clock;
    clock.start();
    {
        WriteTransaction write(m_db);
        std::vector<qint64> ids;
        {
            Statement s(m_db, "SELECT message FROM " + quoted(kStaleTable) + " ORDER BY message LIMIT ?");
            s.bindInt(1, limit);
            while (s.step())
                ids.push_back(s.integer(0));
        }
        Statement read(m_db, "SELECT " + m_role + ", " + m_content + ", " + m_conversation + " FROM " + m_messages
                                 + " WHERE \"_pk\" = ?");
        Statement forget(m_db, "DELETE FROM " + quoted(kTable) + " WHERE rowid = ?");
        Statement add(m_db, "INSERT INTO " + quoted(kTable) + " (rowid, text, conversation) VALUES (?, ?, ?)");
        Statement done(m_db, "DELETE FROM " + quoted(kStaleTable) + " WHERE message = ?");
        for (const qint64 id : ids) {
            read.bindInt(1, id);
            const bool present = read.step();
            forget.bindInt(1, id);
            forget.step();
            forget.reset();
            // A message of no conversation is found by no search; it is
            // indexed once it joins one (the trigger marks it then).
            if (present && !read.isNull(2)) {
                const QByteArray text = storedBytes(indexedText(read.text(0), read.text(1), locale));
                add.bindInt(1, id);
                add.bindText(2, text);
                add.bindInt(3, read.integer(2));
                add.step();
                add.reset();
            }
            read.reset();
            done.bindInt(1, id);
            done.step();
            done.reset();
            if (clock.elapsed() >= budgetMs)
                break;
        }
        // Texts made while the notes store was being swapped (at start or
        // quit) may follow neither rule: they are not kept.
        if (ruleOf(locale) != rule)
            throw Error(SQLITE_ABORT, QStringLiteral("the rule of the message index changed while it was filled"));
        write.commit();
    }
    return staleCount();
}

std::optional<QSet<qint64>> HistoryMessageIndex::conversationsHolding(const QString &needle, const QLocale &locale,
                                                                      const std::function<bool()> &cancelled)
{
    using namespace MessageIndexSql;
    // Bytes compare as the UTF-16 text does only for whole text.
    if (needle.isEmpty() || !needle.isValidUtf16() || needle.contains(QChar(0)))
        return std::nullopt;
    ReadTransaction read(m_db);
    if (metaValue("rule") != ruleOf(locale))
        return std::nullopt;
    QSet<qint64> found;
    const QByteArray bytes = storedBytes(needle);
    const QByteArray trigrams = trigramQuery(needle);
    const QByteArray fresh = " AND rowid NOT IN (SELECT message FROM " + quoted(kStaleTable) + ")";
    {
        // A needle of one or two characters has no trigram: the index's
        // own texts are read (already lower-cased and without memory
        // blocks), not the messages.
        Statement s(m_db, trigrams.isEmpty()
                              ? "SELECT DISTINCT conversation FROM " + quoted(kTable) + " WHERE instr(text, ?2) > 0"
                                    + fresh
                              : "SELECT DISTINCT conversation FROM " + quoted(kTable) + " WHERE " + quoted(kTable)
                                    + " MATCH ?1 AND instr(text, ?2) > 0" + fresh);
        if (!trigrams.isEmpty())
            s.bindText(1, trigrams);
        s.bindText(2, bytes);
        while (s.step())
            found.insert(s.integer(0));
    }
    if (cancelled && cancelled())
        return std::nullopt;
    // The messages the index does not hold as they are now, the old way.
    // CROSS JOIN keeps the (short) stale list outside: the planner must
    // never walk the whole message table to meet it.
    Statement s(m_db, "SELECT m." + m_conversation + ", m." + m_role + ", m." + m_content + " FROM "
                          + quoted(kStaleTable) + " AS s CROSS JOIN " + m_messages
                          + " AS m ON m.\"_pk\" = s.message WHERE m." + m_conversation + " IS NOT NULL");
    int rows = 0;
    while (s.step()) {
        if (++rows % 256 == 0 && cancelled && cancelled())
            return std::nullopt;
        const qint64 conversation = s.integer(0);
        if (!found.contains(conversation) && indexedText(s.text(1), s.text(2), locale).contains(needle))
            found.insert(conversation);
    }
    return found;
}

QString HistoryMessageIndex::ruleOf(const QLocale &locale)
{
    // How the installed notes store cuts memory blocks out of an answer, as
    // seen on a sample of each kind of block, and the locale's name.
    static const QString sample = QStringLiteral(
        "Kept.\n<<<ORUMEMORY Sample>>>\nsample note\n<<<RUDUZEREDIZO>>>\nDropped.\n<<<ORUMEMORYDELETE Sample>>>\n"
        "Suggested.\n<<<ORUSUGGEST Sample>>>\nsample suggestion\n<<<ORUENDSUGGEST>>>\nDone.");
    return locale.name() + QLatin1Char('\n') + indexedText(QLatin1String(Message::kRoleAssistant), sample, locale);
}

QString HistoryMessageIndex::indexedText(const QString &role, const QString &content, const QLocale &locale)
{
    return locale.toLower(ChatSession::displayText(role, content));
}

QByteArray HistoryMessageIndex::storedBytes(QStringView text)
{
    QByteArray out;
    out.reserve(text.size() * 3 / 2 + 4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text.at(++i).unicode());
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // A lone surrogate is written as the code point it is.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}
