// The chat index reads recall makes: the statements and their inputs, the
// decoding of result rows against a real FTS5 table, and the guard against
// a doubtful index and forgets that land during a read.
#include "oru/History/ChatIndexDatabase.h"
#include "oru/History/ChatIndexSearch.h"

#include <QTimeZone>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>

namespace ChatIndexSearchTests {

namespace {

using namespace ChatIndexSearch;

// Puts n in decimal, padded to twelve digits, at the end of a valid UUID: uuid(21) ends in
// 000000000021. The padding makes text order follow number order, which the chunk tests depend on.
QUuid uuid(int n)
{
    return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

using ChatIndexDatabase::idText;

// An in-memory index store with its schema, filled through its own writes.
class IndexDatabase
{
public:
    IndexDatabase()
        : m_store(ChatIndexStore::open(std::nullopt))
    {
        m_store->createSchema();
    }

    ChatIndexStore &store() const { return *m_store; }
    // The pointer form is what performOn takes. Ownership stays here, so this object must outlive
    // the reads built on it.
    ChatIndexStore *get() const { return m_store.get(); }

    void exec(const QString &sql) { m_store->execute(sql.toUtf8().constData()); }

    void add(const QUuid &conversation, const QUuid &message, const QString &text, double seconds,
             const QString &title = QStringLiteral("Title"))
    {
        // The multiplication comes before the cast, so fractions of a second survive: 1.5 becomes
        // 1500 milliseconds.
        m_store->insertRow(ChatIndexRow{conversation, message, QStringLiteral("user"), title,
                                        QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000), Qt::UTC), text});
    }
    // A row whose id columns hold whatever text is given.
    void addRaw(const QString &conversation, const QString &message, const QString &text)
    {
        // The full-text row goes in first because its row id becomes the docid that joins the
        // message to it. That id has to be fetched before another insert replaces it.
        m_store->prepare("INSERT INTO chat(tokens) VALUES (?)", {text}).run();
        const qint64 docid = sqlite3_last_insert_rowid(m_store->handle());
        m_store->prepare("INSERT INTO messages VALUES (?, ?, ?, 'user', 1, ?)", {message, docid, conversation, text}).run();
        // The match statement joins conversations, so without a title row the message would drop
        // out in SQL and its ids would never reach the decoding. OR IGNORE lets the same
        // conversation be added twice.
        m_store->prepare("INSERT OR IGNORE INTO conversations VALUES (?, 'Title')", {conversation}).run();
    }

private:
    std::unique_ptr<ChatIndexStore> m_store;
};

// A QSet has no fixed order, so these texts hold only because the words are sorted. A quote inside
// a word is doubled, which is how FTS5 escapes it: x" OR "y stays one quoted string and its OR is
// no operator.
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
        {{QStringLiteral("x\" OR \"y")}, QStringLiteral("\"x\"\" OR \"\"y\"")},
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
    // FTS5 gives better matches a lower rank, so the ascending order puts the best first, and the
    // date decides only between equal ranks.
    EXPECT_EQ(matchStatement(), columns + QStringLiteral(" WHERE chat MATCH ? AND messages.conversation != ?"
                                                         " ORDER BY chat.rank, messages.date DESC LIMIT 400"));
    // There is one placeholder for each conversation, so the count passed in must equal the number
    // of ids bound later.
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
        // Collects the chunks end to end, since the ids must be sorted across chunk borders and
        // not just within a chunk.
        QStringList all;
        for (const QStringList &part : parts) {
            sizes.append(part.size());
            all += part;
        }
        EXPECT_EQ(sizes, c.sizes) << c.ids;
        EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
        // No ids give no chunks at all, and first() may not be called on an empty list.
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
    // The newest row of all, but it holds only one of the two words asked for, so it must come
    // last: relevance goes before date.
    index.add(uuid(4), uuid(41), QStringLiteral("tea"), 400);

    const auto rows = matchMessages(index.store(), matchExpression({QStringLiteral("tea"), QStringLiteral("green")}),
                                    std::nullopt);
    ASSERT_EQ(rows.size(), 3);
    // Equal relevance: the newer of the two "green tea" rows first.
    EXPECT_EQ(rows.at(0).message, uuid(21));
    EXPECT_EQ(rows.at(1).message, uuid(11));
    EXPECT_EQ(rows.at(2).message, uuid(41));
    EXPECT_EQ(rows.at(0).text, QStringLiteral("green tea"));
    EXPECT_EQ(rows.at(0).role, QStringLiteral("user"));
    EXPECT_EQ(rows.at(0).title, QStringLiteral("Title"));
    EXPECT_EQ(rows.at(0).date, QDateTime::fromSecsSinceEpoch(300, Qt::UTC));

    // A word with quotes in it stays one phrase: no syntax error, no match.
    EXPECT_TRUE(matchMessages(index.store(), matchExpression({QStringLiteral("tea\" OR \"green")}), std::nullopt).isEmpty());

    // Three rows contain "tea"; leaving out conversation 2 removes message 21 and keeps messages
    // 11 and 41.
    const auto leftOut = matchMessages(index.store(), matchExpression({QStringLiteral("tea")}), uuid(2));
    ASSERT_EQ(leftOut.size(), 2);
    for (const ChatIndexRow &row : leftOut)
        EXPECT_NE(row.conversation, uuid(2));
}

TEST(ChatIndexSearchStore, SkipsRowsWithoutUuidText)
{
    IndexDatabase index;
    // Both raw rows match and survive the joins, so SQL returns three rows. Decoding then drops
    // one for its conversation id and the other for its message id.
    index.addRaw(QStringLiteral("not-a-uuid"), idText(uuid(11)), QStringLiteral("tea"));
    index.addRaw(idText(uuid(2)), QStringLiteral("nope"), QStringLiteral("tea"));
    index.add(uuid(3), uuid(31), QStringLiteral("tea"), 3);
    // A conversation without messages and with an empty title still has to appear among the
    // titles.
    index.exec(QStringLiteral("INSERT INTO conversations VALUES('%1', '')").arg(idText(uuid(9))));

    const auto rows = matchMessages(index.store(), QStringLiteral("\"tea\""), std::nullopt);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().message, uuid(31));

    auto titles = otherConversationTitles(index.store(), uuid(3));
    // The titles statement has no ORDER BY, so the list is sorted before it is compared.
    // Conversation 2 is in it although its only message was skipped, because titles do not depend
    // on messages.
    std::sort(titles.begin(), titles.end(), [](const auto &a, const auto &b) { return a.conversation < b.conversation; });
    EXPECT_EQ(titles, (QList<ChatIndexTitle>{{uuid(2), QStringLiteral("Title")}, {uuid(9), QString()}}));
}

TEST(ChatIndexSearchStore, FailingStatementThrowsAndTheReadLogsAndAnswersNothing)
{
    IndexDatabase index;
    index.exec(QStringLiteral("DROP TABLE conversations"));
    try {
        matchMessages(index.store(), QStringLiteral("\"tea\""), std::nullopt);
        // Reached only if nothing was thrown; without it a read that wrongly succeeds would pass
        // unnoticed.
        ADD_FAILURE() << "no failure";
    } catch (const ChatIndexStore::Failure &failure) {
        EXPECT_EQ(failure.code(), SQLITE_ERROR);
        EXPECT_TRUE(failure.message().contains(QStringLiteral("conversations")));
    }
    // performOn turns the thrown failure into std::nullopt, which keeps a failed read apart from
    // one that found no rows.
    const auto perform = performOn<ChatIndexRow>(index.get());
    EXPECT_EQ(perform(QStringLiteral("match"),
                      [](ChatIndexStore &store) { return matchMessages(store, QStringLiteral("\"tea\""), std::nullopt); }),
              std::nullopt);
    // The body would return an empty list, so std::nullopt shows that having no store is treated
    // as a failed read.
    EXPECT_EQ(performOn<ChatIndexRow>(nullptr)(QStringLiteral("rows"), [](ChatIndexStore &) { return QList<ChatIndexRow>(); }),
              std::nullopt);
}

// A guarded reader over a real table whose state the test moves.
struct Guarded
{
    IndexDatabase index;
    ReadView before{true, 1, {}, {}};
    ReadView after{true, 1, {}, {}};
    // Decides which state the view hands out: the first call gets before and later calls get
    // after, as if the index had changed while the read was running. A test that makes a second
    // read sets it back to 0.
    int views = 0;
    int performed = 0;

    // The lambdas keep a pointer to this object, so it must stay in place while the reads are
    // used. In return, before and after can still be changed once the reads exist.
    std::unique_ptr<GuardedReads> reads()
    {
        auto view = [this] { return views++ == 0 ? before : after; };
        auto rows = performOn<ChatIndexRow>(index.get());
        auto titles = performOn<ChatIndexTitle>(index.get());
        return std::make_unique<GuardedReads>(
            view,
            [this, rows](const QString &op, const auto &body) {
                // Counted before the body runs, so a read that fails is counted too.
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
    // Both calls return before they ask for the view, so neither counter moves.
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
        // Shows how far the read got: an index unreadable at the start stops it before the store,
        // while the other two cases are noticed only once the body has run.
        int performs;
    } cases[] = {
        {"unreadable before (pending removal or dirty marker)", false, true, 1, 0},
        {"unreadable after", true, false, 1, 1},
        {"epoch moved during the read", true, true, 2, 1},
    };
    for (const auto &c : cases) {
        Guarded g;
        // This row matches the search, so an empty answer can come only from the guard.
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
    // Set in the later view only, so the filter has to use the state taken after the read.
    // Conversation 1 loses its whole content, while conversation 3 loses message 32 and keeps 31.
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
    // Forgetting a single message does not hide the title of its conversation, so conversation 3
    // is still listed.
    EXPECT_EQ(titled, (QSet<QUuid>{uuid(2), uuid(3)}));
}

TEST(ChatIndexSearchGuard, FailedReadAnswersNothing)
{
    Guarded g;
    g.index.add(uuid(1), uuid(11), QStringLiteral("tea"), 1);
    // Makes the statement itself fail while both views stay readable, so the empty answer comes
    // from the failure and not from the view checks.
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
        // Each conversation gets one message, dated a second after the one before, so the newest
        // 400 are conversations 1199 down to 800. In sorted chunks of 500 they lie half in the
        // second and half in the third, so the answer needs the merge.
        g.index.add(uuid(n), uuid(100000 + n), QStringLiteral("word"), 1000 + n);
    }
    // Newer than every chosen row, so it would come first if the filter on conversations let it
    // through.
    g.index.add(uuid(5000), uuid(5001), QStringLiteral("word"), 999999); // not chosen
    g.index.exec(QStringLiteral("COMMIT"));

    const QList<ChatIndexRow> rows = g.reads()->recentRows(chosen);
    ASSERT_EQ(rows.size(), 400);
    // All three chunks are read within one perform, so one pair of view checks covers the whole
    // answer.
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
    // Given last but newest, so it must move to the front, while the three rows of equal date keep
    // the order they came in. That takes a stable sort.
    rows.append(ChatIndexRow{uuid(9), uuid(19), QStringLiteral("user"), {}, day.addSecs(5), {}});
    const auto merged = newestFirst(rows);
    QList<QUuid> order;
    for (const auto &row : merged)
        order.append(row.message);
    EXPECT_EQ(order, (QList<QUuid>{uuid(19), uuid(10), uuid(11), uuid(12)}));
}

} // namespace

}  // namespace ChatIndexSearchTests
