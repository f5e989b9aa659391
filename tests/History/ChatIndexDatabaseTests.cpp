/*
 * Exercises the chat index database from the outside: how its schema is built and reset, which
 * connection settings it runs with, and how the tombstone file and dirty marker beside it are
 * written and read. The schema tests let resetIfSchemaChanged act on a store, then look at
 * sqlite_master and the meta values through that same store. The tombstone tests open no store at
 * all; they work on paths derived from the database path, so the database file itself need not
 * exist.
 */
#include "oru/History/ChatIndexDatabase.h"
#include "oru/History/ChatIndexStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace ChatIndexDatabaseTests {

namespace {

const QUuid kConversation = QUuid::fromString(QStringLiteral("6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f"));
// The hex letters in this id matter: the letter-case checks below could not tell upper from lower
// in an id made of digits alone.
const QUuid kMessage = QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d"));

ChatIndexRow rowOf(const QUuid &message, const QString &text)
{
    return ChatIndexRow{kConversation, message, QStringLiteral("user"), QStringLiteral("Trip"),
                        QDateTime::fromSecsSinceEpoch(1'780'000'000, Qt::UTC), text};
}

// Asks sqlite_master, which holds tables and indexes alike. The IN list keeps out the extra tables
// FTS5 creates for its own use, and the ordering lets the result be compared with a fixed list.
QStringList objectNames(ChatIndexStore &store)
{
    QStringList names;
    ChatIndexStore::Statement all = store.prepare(
        "SELECT name FROM sqlite_master WHERE name IN ('chat', 'messages', 'messages_conversation', "
        "'conversations', 'meta') ORDER BY name");
    while (all.step())
        names.append(all.text(0));
    return names;
}

qint64 count(ChatIndexStore &store, const char *sql)
{
    ChatIndexStore::Statement statement = store.prepare(sql);
    EXPECT_TRUE(statement.step());
    return statement.integer(0);
}

// googletest builds a new fixture object for each test, so no files carry over from one test to
// the next.
class ChatIndexDatabaseTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    QString databasePath() const { return folder.filePath(QStringLiteral("chat-index.sqlite3")); }
    // WriteOnly truncates, so writing to the same path again replaces the earlier bytes. The table
    // of tombstone files below relies on that.
    void write(const QString &path, const QByteArray &bytes) const
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

} // namespace

TEST_F(ChatIndexDatabaseTest, NewDatabaseGetsTheSchemaOnce)
{
    auto store = ChatIndexStore::open(databasePath());
    EXPECT_TRUE(store->resetIfSchemaChanged());
    EXPECT_EQ(objectNames(*store), (QStringList{"chat", "conversations", "messages", "messages_conversation", "meta"}));
    EXPECT_EQ(store->metaValue("schema"), QStringLiteral("3"));
    // The first call stored version 3, so the second has nothing to do. If it returned true here,
    // reopening an unchanged index would empty it.
    EXPECT_FALSE(store->resetIfSchemaChanged());

    // The full-text table keeps diacritics significant.
    ChatIndexStore::Statement sql =
        store->prepare("SELECT sql FROM sqlite_master WHERE name = 'chat'");
    ASSERT_TRUE(sql.step());
    EXPECT_TRUE(sql.text(0).contains(QLatin1String("tokenize='unicode61 remove_diacritics 0'")));
}

TEST_F(ChatIndexDatabaseTest, AnotherOrMissingVersionDropsEverything)
{
    struct Case
    {
        const char *name;
        // Holds the version to store, or std::nullopt to delete the entry, so that an old version
        // and an absent one are separate cases.
        std::optional<QString> schema;
    };
    const Case cases[] = {{"older version", QStringLiteral("2")}, {"no schema row", std::nullopt}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto store = ChatIndexStore::open(std::nullopt);
        store->createSchema();
        store->insertRow(rowOf(kMessage, QStringLiteral("hello")));
        store->setMeta("backfilled", QStringLiteral("1"));
        store->setMeta("store", QStringLiteral("A"));
        if (c.schema)
            store->setMeta("schema", *c.schema);
        else
            store->deleteMeta("schema");

        EXPECT_TRUE(store->resetIfSchemaChanged());
        EXPECT_TRUE(store->isEmpty());
        // The meta values must go together with the rows: a "backfilled" entry that outlived them
        // would describe an index that is now empty.
        EXPECT_EQ(store->metaValue("backfilled"), std::nullopt);
        EXPECT_EQ(store->metaValue("store"), std::nullopt);
        EXPECT_EQ(store->metaValue("schema"), QStringLiteral("3"));
        EXPECT_EQ(count(*store, "SELECT count(*) FROM conversations"), 0);
    }
}

TEST_F(ChatIndexDatabaseTest, FileDatabaseRunsInWriteAheadModeWithNormalSync)
{
    auto store = ChatIndexStore::open(databasePath());
    // The settings are asked through the store's own connection, because synchronous and
    // busy_timeout belong to a connection and not to the file.
    ChatIndexStore::Statement mode = store->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), QStringLiteral("wal"));
    EXPECT_EQ(count(*store, "PRAGMA synchronous"), 1); // NORMAL
    // In milliseconds: a statement that meets a lock keeps trying for up to two seconds before it
    // fails as busy.
    EXPECT_EQ(count(*store, "PRAGMA busy_timeout"), 2000);
    // Serialized threading mode: the connection has a mutex of its own.
    EXPECT_NE(sqlite3_db_mutex(store->handle()), nullptr);

    // SQLite cannot use write-ahead logging for an in-memory database, which reports "memory"
    // instead. The busy timeout is the same for both kinds.
    auto memory = ChatIndexStore::open(std::nullopt);
    ChatIndexStore::Statement memoryMode = memory->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(memoryMode.step());
    EXPECT_EQ(memoryMode.text(0), QStringLiteral("memory"));
    EXPECT_EQ(count(*memory, "PRAGMA busy_timeout"), 2000);
}

TEST_F(ChatIndexDatabaseTest, TombstonesRoundTripInUpperCase)
{
    const QString path = ChatIndexDatabase::tombstonesPath(databasePath());
    const ChatIndexTombstones body{{kConversation, QUuid::createUuid()}, {kMessage}};
    ASSERT_TRUE(ChatIndexTombstones::save(path, body));
    EXPECT_EQ(ChatIndexTombstones::read(path), body);

    // The round trip cannot show the letter case, since reading accepts either one, so the raw
    // bytes are checked.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains(ChatIndexDatabase::idText(kMessage).toUtf8()));
    EXPECT_FALSE(text.contains(kMessage.toString(QUuid::WithoutBraces).toUtf8())); // written upper-case only
}

// A file that exists but cannot be used must give empty tombstones and not std::nullopt, which
// stands for an absent file.
TEST_F(ChatIndexDatabaseTest, TombstonesReadAnyCaseAndTreatBadFilesAsEmpty)
{
    const QString path = ChatIndexDatabase::tombstonesPath(databasePath());
    struct Case
    {
        const char *name;
        QByteArray bytes;
        ChatIndexTombstones expected;
    };
    const QByteArray lower = kMessage.toString(QUuid::WithoutBraces).toLower().toUtf8();
    const Case cases[] = {
        {"lower-case ids", "{\"conversations\": [], \"messages\": [\"" + lower + "\"]}", {{}, {kMessage}}},
        {"empty object", "{}", {}},
        {"one key missing", "{\"messages\": []}", {}},
        {"not JSON", "not json at all", {}},
        {"not an id", "{\"conversations\": [\"x\"], \"messages\": []}", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write(path, c.bytes);
        const auto body = ChatIndexTombstones::read(path);
        ASSERT_TRUE(body.has_value());
        EXPECT_EQ(*body, c.expected);
        // load takes the path of the database, not of the tombstone file, and finds the files
        // beside it.
        EXPECT_TRUE(ChatIndexTombstones::load(databasePath()).has_value());
    }
}

TEST_F(ChatIndexDatabaseTest, LoadIsAbsentOnlyWithoutEitherFile)
{
    const QString db = databasePath();
    EXPECT_EQ(ChatIndexTombstones::read(ChatIndexDatabase::tombstonesPath(db)), std::nullopt);
    EXPECT_EQ(ChatIndexTombstones::load(db), std::nullopt);

    // The marker counts by being there, even with no bytes in it: load now gives empty tombstones
    // where it gave std::nullopt before.
    write(ChatIndexDatabase::dirtyPath(db), QByteArray());
    EXPECT_EQ(ChatIndexTombstones::load(db), ChatIndexTombstones());

    const ChatIndexTombstones body{{kConversation}, {}};
    ASSERT_TRUE(ChatIndexTombstones::save(ChatIndexDatabase::tombstonesPath(db), body));
    // With both files present the ids come from the tombstone file, and removing the marker
    // afterwards does not change the answer.
    EXPECT_EQ(ChatIndexTombstones::load(db), body);
    ASSERT_TRUE(QFile::remove(ChatIndexDatabase::dirtyPath(db)));
    EXPECT_EQ(ChatIndexTombstones::load(db), body);
}

TEST_F(ChatIndexDatabaseTest, SaveIntoMissingFolderFails)
{
    // The folder "gone" is never made, so save has to report the failure through its result.
    EXPECT_FALSE(ChatIndexTombstones::save(folder.filePath(QStringLiteral("gone/x.tombstones")), {}));
}

TEST_F(ChatIndexDatabaseTest, IdsParseInAnyCaseAndAreWrittenUpperCase)
{
    EXPECT_EQ(ChatIndexDatabase::idText(kMessage), QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D"));
    EXPECT_EQ(ChatIndexDatabase::parseId(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d")), kMessage);
    // Well-formed text for the null id is a successful parse and differs from std::nullopt.
    // QUuid's own parser returns the null id for bad text too, so the optional is what keeps the
    // two apart.
    EXPECT_EQ(ChatIndexDatabase::parseId(QStringLiteral("00000000-0000-0000-0000-000000000000")), QUuid());
    EXPECT_EQ(ChatIndexDatabase::parseId(QStringLiteral("not an id")), std::nullopt);
    EXPECT_EQ(ChatIndexDatabase::parseId(QString()), std::nullopt);
}

}  // namespace ChatIndexDatabaseTests
