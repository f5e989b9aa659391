/*
 * Checks the SQLite-backed chat index at two levels: the store itself, and the file handling that
 * opens, rebuilds and deletes its database. Store tests start from memoryStore(), which opens
 * without a path and resets the schema before any row goes in, then look at the outcome with
 * count(), allRows() and matches(). File tests work in a temporary folder or hand openStore() an
 * opener that throws, while LogLines catches what gets logged. LogLines and the message handler
 * share gLines, so one LogLines should be alive at a time.
 */
#include "oru/History/ChatIndexDatabase.h"
#include "oru/History/ChatIndexStore.h"
#include "oru/Platform/OnceFlag.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace ChatIndexStoreTests {

namespace {

const QUuid kConversation = QUuid::fromString(QStringLiteral("6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f"));
const QUuid kOtherConversation = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));

// Gives each row a fresh message id, so two rows count as one message just when a test copies the
// row. The shared time ends in 250 milliseconds, so a store that kept whole seconds would hand
// back a different date.
ChatIndexRow row(const QUuid &conversation, const QString &text, const QString &title = QStringLiteral("Trip"))
{
    return ChatIndexRow{conversation, QUuid::createUuid(), QStringLiteral("assistant"), title,
                        QDateTime::fromMSecsSinceEpoch(1'780'000'000'250, Qt::UTC), text};
}

std::unique_ptr<ChatIndexStore> memoryStore()
{
    auto store = ChatIndexStore::open(std::nullopt);
    store->resetIfSchemaChanged();
    return store;
}

// A missing row is reported as a test failure but does not stop the test.
qint64 count(ChatIndexStore &store, const char *sql, const QList<ChatIndexStore::Value> &values = {})
{
    ChatIndexStore::Statement statement = store.prepare(sql, values);
    EXPECT_TRUE(statement.step());
    return statement.integer(0);
}

// The inner join drops a message whose conversation has no row in conversations, and a row that
// readRow() cannot turn into a value is left out too. Rows from row() share one date, so their
// random message ids decide the order; the tests therefore compare lists of one row.
QList<ChatIndexRow> allRows(ChatIndexStore &store)
{
    const QByteArray sql = QByteArray(ChatIndexStore::kRowColumns)
                           + " JOIN conversations ON conversations.conversation = messages.conversation"
                             " ORDER BY messages.date, messages.message";
    ChatIndexStore::Statement statement = store.prepare(sql.constData());
    QList<ChatIndexRow> rows;
    while (statement.step())
        if (auto read = ChatIndexStore::readRow(statement))
            rows.append(*read);
    return rows;
}

// The word is bound as a value but SQLite still reads it as a match expression, so pass plain
// words.
qint64 matches(ChatIndexStore &store, const QString &word)
{
    return count(store, "SELECT count(*) FROM chat WHERE chat MATCH ?", {word});
}

// Log lines of the chat index's category, while alive.
QStringList *gLines = nullptr;
// Guards gLines and the list behind it, because Qt calls the message handler on whichever thread
// logs.
std::mutex gLinesMutex;
// Keeps the lines of one category and drops the rest; nothing is passed on to the previous
// handler. The category pointer may be null, so it is tested before it is compared.
void captureLine(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    std::lock_guard lock(gLinesMutex);
    if (gLines && context.category && QLatin1String(context.category) == QLatin1String("ai.quoril.oru.chat-index"))
        gLines->append(message);
}
// The pointer is set before the handler is installed, and the handler is put back before the
// pointer is cleared. A line logged at either end therefore finds a live list or null.
struct LogLines
{
    QStringList lines;
    QtMessageHandler previous;
    LogLines()
    {
        std::lock_guard lock(gLinesMutex);
        gLines = &lines;
        previous = qInstallMessageHandler(captureLine);
    }
    ~LogLines()
    {
        qInstallMessageHandler(previous);
        std::lock_guard lock(gLinesMutex);
        gLines = nullptr;
    }
    qsizetype counting(const QString &start) const
    {
        return std::count_if(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(start); });
    }
};

} // namespace

TEST(ChatIndexStoreTests, InsertedRowReadsBackWithItsTokens)
{
    auto store = memoryStore();
    const ChatIndexRow written = row(kConversation, QStringLiteral("Café au LAIT, Straße 42!"));
    store->insertRow(written);

    EXPECT_EQ(allRows(*store), QList<ChatIndexRow>{written});
    ChatIndexStore::Statement tokens = store->prepare("SELECT tokens FROM chat");
    ASSERT_TRUE(tokens.step());
    // Tokens are the words in lower case joined by single spaces, without the punctuation. The é
    // and ß stay: Straße becomes straße, not strasse.
    EXPECT_EQ(tokens.text(0), QStringLiteral("café au lait straße 42"));
    // Diacritics stay significant in the search.
    EXPECT_EQ(matches(*store, QStringLiteral("café")), 1);
    EXPECT_EQ(matches(*store, QStringLiteral("cafe")), 0);
    EXPECT_FALSE(store->isEmpty());
}

TEST(ChatIndexStoreTests, InsertingAMessageAgainReplacesBothRows)
{
    auto store = memoryStore();
    ChatIndexRow first = row(kConversation, QStringLiteral("first words"));
    store->insertRow(first);
    // The copy keeps the message id, which makes the second insert a replacement.
    ChatIndexRow second = first;
    second.text = QStringLiteral("second text");
    store->insertRow(second);

    EXPECT_EQ(allRows(*store), QList<ChatIndexRow>{second});
    EXPECT_EQ(count(*store, "SELECT count(*) FROM chat"), 1);
    EXPECT_EQ(count(*store, "SELECT count(*) FROM messages"), 1);
    EXPECT_EQ(matches(*store, QStringLiteral("second")), 1);
    EXPECT_EQ(matches(*store, QStringLiteral("first")), 0);
}

TEST(ChatIndexStoreTests, TextWithoutWordsIsIndexedWithEmptyTokens)
{
    auto store = memoryStore();
    const ChatIndexRow written = row(kConversation, QStringLiteral("?! …"));
    store->insertRow(written);
    EXPECT_EQ(allRows(*store), QList<ChatIndexRow>{written});
}

TEST(ChatIndexStoreTests, TitleIsKeptUntilUpserted)
{
    auto store = memoryStore();
    store->insertRow(row(kConversation, QStringLiteral("one"), QStringLiteral("Old")));
    // The title belongs to the conversation, not to the message. This insert brings New, but the
    // conversation already has Old, so both messages read back with Old.
    store->insertRow(row(kConversation, QStringLiteral("two"), QStringLiteral("New")));
    for (const ChatIndexRow &read : allRows(*store))
        EXPECT_EQ(read.title, QStringLiteral("Old"));

    store->upsertTitle(kConversation, QStringLiteral("New"));
    for (const ChatIndexRow &read : allRows(*store))
        EXPECT_EQ(read.title, QStringLiteral("New"));
    // A title for a conversation without messages is kept too (until reconcile).
    store->upsertTitle(kOtherConversation, QString());
    EXPECT_EQ(count(*store, "SELECT count(*) FROM conversations"), 2);
}

TEST(ChatIndexStoreTests, DeleteRowsByMessageOrConversation)
{
    auto store = memoryStore();
    const ChatIndexRow a = row(kConversation, QStringLiteral("alpha"));
    const ChatIndexRow b = row(kConversation, QStringLiteral("beta"));
    const ChatIndexRow c = row(kOtherConversation, QStringLiteral("gamma"));
    for (const auto &r : {a, b, c})
        store->insertRow(r);

    store->deleteRows(ChatIndexStore::Column::Message, QUuid::createUuid()); // unknown: nothing changes
    EXPECT_EQ(count(*store, "SELECT count(*) FROM chat"), 3);

    store->deleteRows(ChatIndexStore::Column::Message, a.message);
    EXPECT_EQ(matches(*store, QStringLiteral("alpha")), 0);
    store->deleteRows(ChatIndexStore::Column::Conversation, kOtherConversation);
    EXPECT_EQ(allRows(*store), QList<ChatIndexRow>{b});
    EXPECT_EQ(count(*store, "SELECT count(*) FROM chat"), 1);
}

TEST(ChatIndexStoreTests, ReconcileKeepsLiveRowsAndUnreadableIds)
{
    auto store = memoryStore();
    const ChatIndexRow live = row(kConversation, QStringLiteral("live"));
    const ChatIndexRow gone = row(kOtherConversation, QStringLiteral("gone"));
    store->insertRow(live);
    store->insertRow(gone);
    // Raw SQL is used because insertRow() takes a QUuid and cannot write such an id.
    // last_insert_rowid() points to the chat row just added, so no other insert may come between
    // the two statements.
    store->prepare("INSERT INTO chat(tokens) VALUES ('odd')").run();
    store->prepare("INSERT INTO messages(message, docid, conversation, role, date, text) "
                   "VALUES ('not-an-id', last_insert_rowid(), 'x', 'user', 0, 'odd')")
        .run();

    store->reconcileMessages({live.message});
    // The odd row is still in messages but not in this list: its conversation x has no row in
    // conversations, so the join leaves it out.
    EXPECT_EQ(allRows(*store), QList<ChatIndexRow>{live});
    EXPECT_EQ(count(*store, "SELECT count(*) FROM messages WHERE message = 'not-an-id'"), 1);
    EXPECT_EQ(count(*store, "SELECT count(*) FROM conversations"), 1);

    // An empty set means that no message is live, not that there is nothing to do, so the last
    // readable message goes as well.
    store->reconcileMessages({});
    EXPECT_EQ(count(*store, "SELECT count(*) FROM messages"), 1); // only the unreadable one
    EXPECT_EQ(count(*store, "SELECT count(*) FROM conversations"), 0);
}

TEST(ChatIndexStoreTests, TombstonesRemoveConversationsTitlesAndMessages)
{
    auto store = memoryStore();
    const ChatIndexRow a = row(kConversation, QStringLiteral("alpha"));
    const ChatIndexRow b = row(kOtherConversation, QStringLiteral("beta"));
    const ChatIndexRow c = row(kOtherConversation, QStringLiteral("gamma"));
    for (const auto &r : {a, b, c})
        store->insertRow(r);
    const QUuid titleOnly = QUuid::createUuid();
    store->upsertTitle(titleOnly, QStringLiteral("Only a title"));

    // Removes a conversation with its message, a conversation that had just a title, and a single
    // message. The other conversation keeps its row because gamma is still in it.
    store->applyTombstones({kConversation, titleOnly}, {b.message});
    EXPECT_EQ(allRows(*store), QList<ChatIndexRow>{c});
    EXPECT_EQ(count(*store, "SELECT count(*) FROM conversations"), 1);
    EXPECT_EQ(count(*store, "SELECT count(*) FROM chat"), 1);
}

TEST(ChatIndexStoreTests, MetaValuesAreAbsentUntilSet)
{
    auto store = memoryStore();
    EXPECT_EQ(store->metaValue("backfilled"), std::nullopt);
    // A null string is stored as a value: a key set to nothing must stay distinct from a missing
    // key, which gives std::nullopt.
    store->setMeta("backfilled", QString());
    EXPECT_EQ(store->metaValue("backfilled"), QString());
    store->setMeta("backfilled", QStringLiteral("1"));
    EXPECT_EQ(store->metaValue("backfilled"), QStringLiteral("1"));
    store->deleteMeta("backfilled");
    EXPECT_EQ(store->metaValue("backfilled"), std::nullopt);
}

TEST(ChatIndexStoreTests, ValuesAreBoundNeverSpliced)
{
    auto store = memoryStore();
    // Spliced into SQL text, the quote would end the literal and the rest would run as a statement
    // of its own. Bound, it comes back unchanged.
    const QString hostile = QStringLiteral("x'); DROP TABLE messages; --");
    ChatIndexRow r = row(kConversation, hostile, hostile);
    r.role = hostile;
    store->insertRow(r);
    store->setMeta("store", hostile);
    EXPECT_EQ(allRows(*store), QList<ChatIndexRow>{r});
    EXPECT_EQ(store->metaValue("store"), hostile);
}

TEST(ChatIndexStoreTests, PrepareFailuresCarrySqliteCodes)
{
    auto store = memoryStore();
    try {
        store->prepare("SELEKT nothing");
        FAIL() << "no failure";
    } catch (const ChatIndexStore::Failure &failure) {
        EXPECT_EQ(failure.code(), 1);
        EXPECT_FALSE(failure.message().isEmpty());
        EXPECT_TRUE(failure.description().startsWith(QLatin1String("sqlite(code: 1, message: ")));
    }
    try {
        // Two values for one question mark: the extra one must raise a failure, not be dropped
        // silently.
        store->prepare("SELECT value FROM meta WHERE key = ?", {QStringLiteral("a"), qint64(2)});
        FAIL() << "no failure";
    } catch (const ChatIndexStore::Failure &failure) {
        EXPECT_EQ(failure.code(), 25);
    }
    // The store stays usable after both.
    EXPECT_TRUE(store->isEmpty());
}

TEST(ChatIndexStoreTests, TransactionRollsBackOnFailure)
{
    auto store = memoryStore();
    EXPECT_THROW(store->transaction([&] {
        // This insert works and the next statement fails for want of the table, so the rollback
        // has something to undo.
        store->insertRow(row(kConversation, QStringLiteral("kept?")));
        store->execute("INSERT INTO nowhere VALUES (1)");
    }),
                 ChatIndexStore::Failure);
    EXPECT_TRUE(store->isEmpty());
    store->transaction([&] { store->insertRow(row(kConversation, QStringLiteral("kept"))); });
    EXPECT_FALSE(store->isEmpty());
}

TEST(ChatIndexStoreTests, OpenInMissingFolderThrowsCantOpen)
{
    QTemporaryDir folder;
    try {
        // SQLite creates a missing file but not a missing folder, so the open itself fails.
        ChatIndexStore::open(folder.filePath(QStringLiteral("missing/chat-index.sqlite3")));
        FAIL() << "opened";
    } catch (const ChatIndexStore::Failure &failure) {
        EXPECT_EQ(failure.primaryCode(), 14);
    }
}

TEST(ChatIndexStoreTests, OpenStoreReplacesAFileThatIsNoDatabase)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("chat-index.sqlite3"));
    // The side files are junk too: replacing just the main file would leave them beside the new
    // database.
    for (const QString &file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        QFile junk(file);
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'x'));
    }
    OnceFlag flag;
    auto store = ChatIndexFiles::openStore(path, &ChatIndexStore::open, flag);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->metaValue("schema"), QStringLiteral("3"));
    EXPECT_TRUE(store->isEmpty());
}

TEST(ChatIndexStoreTests, OpenStoreLogsARebuildThatFailsEveryTime)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("chat-index.sqlite3"));
    int opened = 0;
    const ChatIndexFiles::Opener damaged = [&](const std::optional<QString> &) -> std::unique_ptr<ChatIndexStore> {
        ++opened;
        throw ChatIndexStore::Failure(26, QStringLiteral("file is not a database"));
    };
    LogLines log;
    OnceFlag flag;
    EXPECT_EQ(ChatIndexFiles::openStore(path, damaged, flag), nullptr);
    EXPECT_EQ(ChatIndexFiles::openStore(path, damaged, flag), nullptr);
    // Two calls with two opens each: the first open fails as damaged, and the retry after the
    // rebuild fails too.
    EXPECT_EQ(opened, 4);
    // Both calls log although they share the flag, so the flag does not limit rebuild failures.
    EXPECT_EQ(log.counting(QStringLiteral("chat index rebuild failed: sqlite(code: 26")), 2);
    EXPECT_EQ(log.counting(QStringLiteral("chat index unavailable")), 0);

    // Without a path a damaged open is not retried.
    opened = 0;
    EXPECT_EQ(ChatIndexFiles::openStore(std::nullopt, damaged, flag), nullptr);
    EXPECT_EQ(opened, 1);
}

TEST(ChatIndexStoreTests, OtherOpenFailuresAreLoggedOncePerProcess)
{
    QTemporaryDir folder;
    const QString missing = folder.filePath(QStringLiteral("missing/chat-index.sqlite3"));
    // Fails with a different code than the missing folder does, to show that the first failure
    // uses up the flag for later ones of another cause.
    const ChatIndexFiles::Opener busy = [](const std::optional<QString> &) -> std::unique_ptr<ChatIndexStore> {
        throw ChatIndexStore::Failure(5, QStringLiteral("database is locked"));
    };
    LogLines log;
    OnceFlag flag;
    EXPECT_EQ(ChatIndexFiles::openStore(missing, &ChatIndexStore::open, flag), nullptr);
    EXPECT_EQ(ChatIndexFiles::openStore(missing, busy, flag), nullptr);
    EXPECT_EQ(log.counting(QStringLiteral("chat index unavailable: sqlite(code: 14")), 1);
    EXPECT_EQ(log.counting(QStringLiteral("chat index unavailable")), 1);
}

TEST(ChatIndexStoreTests, DeleteDatabaseFilesRemovesAllThree)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("chat-index.sqlite3"));
    EXPECT_TRUE(ChatIndexFiles::deleteDatabaseFiles(std::nullopt));
    EXPECT_TRUE(ChatIndexFiles::deleteDatabaseFiles(path)); // nothing there
    {
        // The store has its own scope so that it is closed before its files are deleted.
        auto store = ChatIndexStore::open(path);
        store->resetIfSchemaChanged();
        store->insertRow(row(kConversation, QStringLiteral("x")));
    }
    // Closing may already have removed the side files, so empty ones are created to have all three
    // present.
    for (const QString &file : {path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        QFile extra(file);
        ASSERT_TRUE(extra.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(ChatIndexFiles::deleteDatabaseFiles(path));
    for (const QString &file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
}

TEST(ChatIndexStoreTests, ClosedStoreFailsWithClosedCode)
{
    const ChatIndexStore::Failure failure(14, QStringLiteral("closed"));
    EXPECT_EQ(failure.description(), QStringLiteral("sqlite(code: 14, message: closed)"));
    EXPECT_FALSE(failure.isDamage());
    // 11 | (1 << 8) is 267, an extended SQLite code whose low byte, 11, is the primary code.
    // isDamage() has to go by the primary code, or this one would not count as damage.
    EXPECT_TRUE(ChatIndexStore::Failure(11 | (1 << 8), QString()).isDamage());
    EXPECT_TRUE(ChatIndexStore::Failure(26, QString()).isDamage());
}

}  // namespace ChatIndexStoreTests
