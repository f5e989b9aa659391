// The chat index reads recall makes: the statements and their inputs, the
// decoding of result rows against a real FTS5 table, and the guard against
// a doubtful index and forgets that land during a read.
#include "OruMac/History/ChatIndexSearch.h"

#include <QTimeZone>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>

namespace {

using namespace ChatIndexSearch;

QUuid uuid(int n)
{
    return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// An in-memory index with the table layout the store creates.
class IndexDatabase
{
public:
    IndexDatabase()
    {
        sqlite3_open(":memory:", &m_db);
        exec("CREATE VIRTUAL TABLE chat USING fts5(tokens, tokenize='unicode61 remove_diacritics 0')");
        exec("CREATE TABLE messages(message TEXT PRIMARY KEY, docid INTEGER NOT NULL UNIQUE,\n"
             "    conversation TEXT NOT NULL, role TEXT NOT NULL, date REAL NOT NULL, text TEXT NOT NULL)");
        exec("CREATE TABLE conversations(conversation TEXT PRIMARY KEY, title TEXT)");
    }
    ~IndexDatabase() { sqlite3_close(m_db); }
    IndexDatabase(const IndexDatabase &) = delete;
    IndexDatabase &operator=(const IndexDatabase &) = delete;

    sqlite3 *db() const { return m_db; }

    void exec(const QString &sql)
    {
        char *error = nullptr;
        const int status = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
        ASSERT_EQ(status, SQLITE_OK) << (error ? error : "") << " in " << sql.toStdString();
    }

    void add(const QString &conversation, const QString &message, const QString &text, double date,
             const QString &title = QStringLiteral("Title"))
    {
        exec(QStringLiteral("INSERT INTO chat(tokens) VALUES('%1')").arg(text));
        const qint64 docid = sqlite3_last_insert_rowid(m_db);
        exec(QStringLiteral("INSERT INTO messages VALUES('%1', %2, '%3', 'user', %4, '%5')")
                 .arg(message)
                 .arg(docid)
                 .arg(conversation)
                 .arg(date, 0, 'f', 3)
                 .arg(text));
        exec(QStringLiteral("INSERT OR IGNORE INTO conversations VALUES('%1', '%2')").arg(conversation, title));
    }
    void add(const QUuid &conversation, const QUuid &message, const QString &text, double date)
    {
        add(idText(conversation), idText(message), text, date);
    }

private:
    sqlite3 *m_db = nullptr;
};

TEST(ChatIndexSearchExpression, QuotesSortsAndJoinsWords)
{
    const struct
    {
        QSet<QString> words;
        QString expected;
    } cases[] = {
        {{}, QString()},
        {{QStringLiteral("tea")}, QStringLiteral("\"tea\"")},
        {{QStringLiteral("tea"), QStringLiteral("green")}, QStringLiteral("\"green\" OR \"tea\"")},
        {{QStringLiteral("b2"), QStringLiteral("a"), QStringLiteral("ä")}, QStringLiteral("\"a\" OR \"b2\" OR \"ä\"")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(matchExpression(c.words), c.expected);
}

TEST(ChatIndexSearchStatements, AreFixedTexts)
{
    const QString columns = QStringLiteral(
        "SELECT messages.text, conversations.title, messages.conversation, messages.message, messages.role, "
        "messages.date FROM chat JOIN messages ON messages.docid = chat.rowid\n"
        "JOIN conversations ON conversations.conversation = messages.conversation");
    EXPECT_EQ(matchStatement(), columns + QStringLiteral(" WHERE chat MATCH ? AND messages.conversation != ?"
                                                         " ORDER BY chat.rank, messages.date DESC LIMIT 400"));
    EXPECT_EQ(recentStatement(3),
              columns + QStringLiteral(" WHERE messages.conversation IN (?, ?, ?) ORDER BY messages.date DESC LIMIT 400"));
    EXPECT_EQ(titlesStatement(), QStringLiteral("SELECT conversation, title FROM conversations WHERE conversation != ?"));
}

TEST(ChatIndexSearchChunks, SplitsSortedIdsIntoFiveHundreds)
{
    const struct
    {
        int ids;
        QList<qsizetype> sizes;
    } cases[] = {{0, {}}, {1, {1}}, {500, {500}}, {1200, {500, 500, 200}}};
    for (const auto &c : cases) {
        QSet<QUuid> ids;
        for (int n = 0; n < c.ids; ++n)
            ids.insert(uuid(n));
        const QList<QStringList> parts = chunks(ids);
        QList<qsizetype> sizes;
        QStringList all;
        for (const QStringList &part : parts) {
            sizes.append(part.size());
            all += part;
        }
        EXPECT_EQ(sizes, c.sizes) << c.ids;
        EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
        if (!all.isEmpty()) {
            EXPECT_EQ(all.first(), idText(uuid(0)));
        }
    }
}

TEST(ChatIndexSearchStore, MatchesAnyWordBestFirstNewestAmongEquals)
{
    IndexDatabase index;
    index.add(uuid(1), uuid(11), QStringLiteral("green tea"), 100);
    index.add(uuid(2), uuid(21), QStringLiteral("green tea"), 300);
    index.add(uuid(3), uuid(31), QStringLiteral("coffee"), 200);
    index.add(uuid(4), uuid(41), QStringLiteral("tea"), 400);

    const auto result = matchMessages(index.db(), matchExpression({QStringLiteral("tea"), QStringLiteral("green")}),
                                      std::nullopt);
    ASSERT_TRUE(std::holds_alternative<QList<ChatIndexRow>>(result));
    const auto rows = std::get<QList<ChatIndexRow>>(result);
    ASSERT_EQ(rows.size(), 3);
    // Equal relevance: the newer of the two "green tea" rows first.
    EXPECT_EQ(rows.at(0).message, uuid(21));
    EXPECT_EQ(rows.at(1).message, uuid(11));
    EXPECT_EQ(rows.at(2).message, uuid(41));
    EXPECT_EQ(rows.at(0).text, QStringLiteral("green tea"));
    EXPECT_EQ(rows.at(0).role, QStringLiteral("user"));
    EXPECT_EQ(rows.at(0).title, QStringLiteral("Title"));
    EXPECT_EQ(rows.at(0).date, QDateTime::fromSecsSinceEpoch(300, Qt::UTC));

    const auto leftOut = std::get<QList<ChatIndexRow>>(
        matchMessages(index.db(), matchExpression({QStringLiteral("tea")}), uuid(2)));
    ASSERT_EQ(leftOut.size(), 2);
    for (const ChatIndexRow &row : leftOut)
        EXPECT_NE(row.conversation, uuid(2));
}

TEST(ChatIndexSearchStore, SkipsRowsWithoutUuidTextAndReadsMissingTitleAsEmpty)
{
    IndexDatabase index;
    index.add(QStringLiteral("not-a-uuid"), idText(uuid(11)), QStringLiteral("tea"), 1);
    index.add(idText(uuid(2)), QStringLiteral("nope"), QStringLiteral("tea"), 2);
    index.add(uuid(3), uuid(31), QStringLiteral("tea"), 3);
    index.exec(QStringLiteral("INSERT INTO conversations VALUES('%1', NULL)").arg(idText(uuid(9))));

    const auto rows = std::get<QList<ChatIndexRow>>(matchMessages(index.db(), QStringLiteral("\"tea\""), std::nullopt));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().message, uuid(31));

    const auto titles = std::get<QList<ChatIndexTitle>>(otherConversationTitles(index.db(), uuid(3)));
    QList<ChatIndexTitle> expected{{uuid(2), QStringLiteral("Title")}, {uuid(9), QString()}};
    auto sorted = titles;
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.conversation < b.conversation; });
    EXPECT_EQ(sorted, expected);
}

TEST(ChatIndexSearchStore, FailingStatementGivesCodeAndMessage)
{
    IndexDatabase index;
    index.exec(QStringLiteral("DROP TABLE conversations"));
    const auto result = matchMessages(index.db(), QStringLiteral("\"tea\""), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<Failure>(result));
    EXPECT_EQ(std::get<Failure>(result).code, SQLITE_ERROR);
    EXPECT_TRUE(std::get<Failure>(result).message.contains(QStringLiteral("conversations")));
    const auto closed = recentMessages(nullptr, {idText(uuid(1))});
    EXPECT_EQ(std::get<Failure>(closed), (Failure{14, QStringLiteral("closed")}));
}

// A guarded reader over a real table whose state the test moves.
struct Guarded
{
    IndexDatabase index;
    ReadView before{true, 1, {}, {}};
    ReadView after{true, 1, {}, {}};
    int views = 0;
    int performed = 0;

    std::unique_ptr<GuardedReads> reads()
    {
        auto view = [this] { return views++ == 0 ? before : after; };
        auto rows = performOn<ChatIndexRow>(index.db());
        auto titles = performOn<ChatIndexTitle>(index.db());
        return std::make_unique<GuardedReads>(
            view,
            [this, rows](const QString &op, const auto &body) {
                ++performed;
                return rows(op, body);
            },
            [this, titles](const QString &op, const auto &body) {
                ++performed;
                return titles(op, body);
            });
    }
};

TEST(ChatIndexSearchGuard, EmptyInputsNeverTouchTheStore)
{
    Guarded g;
    const auto reads = g.reads();
    EXPECT_TRUE(reads->search({}, std::nullopt).isEmpty());
    EXPECT_TRUE(reads->recentRows({}).isEmpty());
    EXPECT_EQ(g.performed, 0);
    EXPECT_EQ(g.views, 0);
}

TEST(ChatIndexSearchGuard, DoubtfulIndexAnswersNothing)
{
    const struct
    {
        const char *name;
        bool readableBefore;
        bool readableAfter;
        qint64 epochAfter;
        int performs;
    } cases[] = {
        {"unreadable before (pending removal or dirty marker)", false, true, 1, 0},
        {"unreadable after", true, false, 1, 1},
        {"epoch moved during the read", true, true, 2, 1},
    };
    for (const auto &c : cases) {
        Guarded g;
        g.index.add(uuid(1), uuid(11), QStringLiteral("tea"), 1);
        g.before.readable = c.readableBefore;
        g.after.readable = c.readableAfter;
        g.after.epoch = c.epochAfter;
        EXPECT_TRUE(g.reads()->search({QStringLiteral("tea")}, std::nullopt).isEmpty()) << c.name;
        EXPECT_EQ(g.performed, c.performs) << c.name;
    }
}

TEST(ChatIndexSearchGuard, ForgetsThatLandDuringTheReadAreLeftOut)
{
    Guarded g;
    g.index.add(uuid(1), uuid(11), QStringLiteral("tea"), 1);
    g.index.add(uuid(2), uuid(21), QStringLiteral("tea"), 2);
    g.index.add(uuid(3), uuid(31), QStringLiteral("tea"), 3);
    g.index.add(uuid(3), uuid(32), QStringLiteral("tea"), 4);
    g.after.forgottenConversations = {uuid(1)};
    g.after.forgottenMessages = {uuid(32)};
    const auto reads = g.reads();
    QList<QUuid> messages;
    for (const ChatIndexRow &row : reads->search({QStringLiteral("tea")}, std::nullopt))
        messages.append(row.message);
    EXPECT_EQ(messages, (QList<QUuid>{uuid(31), uuid(21)}));

    g.views = 0;
    QSet<QUuid> titled;
    for (const ChatIndexTitle &entry : reads->titles(std::nullopt))
        titled.insert(entry.conversation);
    EXPECT_EQ(titled, (QSet<QUuid>{uuid(2), uuid(3)}));
}

TEST(ChatIndexSearchGuard, FailedReadAnswersNothing)
{
    Guarded g;
    g.index.add(uuid(1), uuid(11), QStringLiteral("tea"), 1);
    g.index.exec(QStringLiteral("DROP TABLE messages"));
    EXPECT_TRUE(g.reads()->search({QStringLiteral("tea")}, std::nullopt).isEmpty());
    EXPECT_EQ(g.performed, 1);
}

TEST(ChatIndexSearchRecent, ManyConversationsGiveTheNewest400)
{
    Guarded g;
    g.index.exec(QStringLiteral("BEGIN"));
    QSet<QUuid> chosen;
    for (int n = 0; n < 1200; ++n) {
        chosen.insert(uuid(n));
        g.index.add(uuid(n), uuid(100000 + n), QStringLiteral("word"), 1000 + n);
    }
    g.index.add(uuid(5000), uuid(5001), QStringLiteral("word"), 999999); // not chosen
    g.index.exec(QStringLiteral("COMMIT"));

    const QList<ChatIndexRow> rows = g.reads()->recentRows(chosen);
    ASSERT_EQ(rows.size(), 400);
    EXPECT_EQ(g.performed, 1);
    for (qsizetype at = 0; at < rows.size(); ++at)
        EXPECT_EQ(rows.at(at).conversation, uuid(1199 - int(at)));
}

TEST(ChatIndexSearchRecent, MergeKeepsOrderOfEqualDates)
{
    const QDateTime day = QDateTime::fromSecsSinceEpoch(10, Qt::UTC);
    QList<ChatIndexRow> rows;
    for (int n = 0; n < 3; ++n)
        rows.append(ChatIndexRow{uuid(n), uuid(10 + n), QStringLiteral("user"), {}, day, {}});
    rows.append(ChatIndexRow{uuid(9), uuid(19), QStringLiteral("user"), {}, day.addSecs(5), {}});
    const auto merged = newestFirst(rows);
    QList<QUuid> order;
    for (const auto &row : merged)
        order.append(row.message);
    EXPECT_EQ(order, (QList<QUuid>{uuid(19), uuid(10), uuid(11), uuid(12)}));
}

} // namespace
