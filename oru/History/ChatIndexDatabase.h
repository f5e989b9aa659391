#pragma once
// The chat index's files on disk: the SQLite database "chat-index.sqlite3"
// (schema version "3", one FTS5 table and three plain tables) and the two
// small files beside it that outlive a crash: the tombstones file (ids the
// person deleted whose rows may still be in the database) and the empty
// dirty marker (the index may be out of step with the conversation store).
//
// The database is a cache of the conversation store. A database of another
// schema version, or one found damaged, is emptied or deleted and refilled
// from the conversations; it is never migrated or repaired row by row. The
// schema statements themselves are ChatIndexStore's (createSchema,
// dropTables, resetIfSchemaChanged in ChatIndexDatabase.cpp).
#include <QSet>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

namespace ChatIndexDatabase {

inline constexpr const char *kFileName = "chat-index.sqlite3";
inline constexpr const char *kSchemaVersion = "3";
inline constexpr const char *kTombstonesSuffix = ".tombstones";
inline constexpr const char *kDirtySuffix = ".dirty";

// Meta keys.
inline constexpr const char *kSchemaKey = "schema";
inline constexpr const char *kStoreKey = "store";
inline constexpr const char *kBackfilledKey = "backfilled";

// The tables, in the order they are dropped.
inline constexpr std::array<const char *, 4> kTables = {"chat", "messages", "conversations", "meta"};

// The statements that install the schema, in order.
inline constexpr std::array<const char *, 5> kSchemaStatements = {
    "CREATE VIRTUAL TABLE IF NOT EXISTS chat USING fts5(tokens, tokenize='unicode61 remove_diacritics 0')",
    "CREATE TABLE IF NOT EXISTS messages(message TEXT PRIMARY KEY, docid INTEGER NOT NULL UNIQUE,\n"
    "    conversation TEXT NOT NULL, role TEXT NOT NULL, date REAL NOT NULL, text TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS messages_conversation ON messages(conversation)",
    "CREATE TABLE IF NOT EXISTS conversations(conversation TEXT PRIMARY KEY, title TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
};

// The database in the application-support folder, which is created with its
// parents when missing (a failure to create it is logged and left for the
// open to report).
QString defaultPath();
// The database path with ".tombstones" / ".dirty" appended.
QString tombstonesPath(const QString &databasePath);
QString dirtyPath(const QString &databasePath);

// Ids are written as 36-character upper-case hyphenated UUIDs.
QString idText(const QUuid &id);
// Any case, with or without braces; none when the text is not a UUID.
std::optional<QUuid> parseId(const QString &text);

} // namespace ChatIndexDatabase

// Ids that must not survive in the index: conversations and single messages
// the person deleted while their rows may still be in the database.
struct ChatIndexTombstones
{
    QSet<QUuid> conversations;
    QSet<QUuid> messages;

    bool isEmpty() const { return conversations.isEmpty() && messages.isEmpty(); }
    bool operator==(const ChatIndexTombstones &) const = default;

    // Writes the body as one JSON object {"conversations": [...], "messages":
    // [...]} through a temporary file moved into place. False on any failure;
    // never throws or logs (the caller marks itself failed).
    static bool save(const QString &path, const ChatIndexTombstones &body);
    // None when no file is at `path`; the body when it reads and decodes; an
    // empty body when the file exists but cannot be read or decoded (it still
    // counts as present).
    static std::optional<ChatIndexTombstones> read(const QString &path);
    // What the files beside the database say: none only when neither the
    // tombstones file nor the dirty marker exists; an empty body when only
    // the marker does (a crash between the two writes).
    static std::optional<ChatIndexTombstones> load(const QString &databasePath);
};
