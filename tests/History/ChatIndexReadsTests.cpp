// The stepped recall reads against the plain statements they stand in for:
// on one index file on disk, every case of a table asks both and expects the
// same rows in the same order (or the same failure), through the store
// bodies, the guarded reads with forgotten ids, and recall's candidates and
// pick. The index holds more equally ranked rows than the reads first ask
// for, so the cut at 400, the order of equal ranks by date and the second
// ask are all in play, and rows the plain statements drop or skip (no title
// row, no full-text row, ids that are not UUIDs), again more than the first
// ask.
#include "oru/History/ChatIndexDatabase.h"
#include "oru/History/ChatIndexSearch.h"
#include "oru/History/RecallPlan.h"
#include "oru/Platform/TextSearch.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <variant>

namespace ChatIndexReadsTests {

namespace {

using namespace ChatIndexSearch;
using ChatIndexDatabase::idText;

QUuid uuid(int n)
{
    return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

constexpr int kConversations = 30;

// What a read gave: its rows, or the failure's code and message.
struct Outcome
{
    std::variant<QList<ChatIndexRow>, std::pair<int, QString>> value;

    bool operator==(const Outcome &) const = default;
};

template <typename Read>
Outcome outcomeOf(Read &&read)
{
    try {
        return {read()};
    } catch (const ChatIndexStore::Failure &failure) {
        return {std::pair<int, QString>(failure.code(), failure.message())};
    }
}

QString describe(const Outcome &outcome)
{
    if (const auto *failure = std::get_if<std::pair<int, QString>>(&outcome.value))
        return QStringLiteral("failure %1: %2").arg(failure->first).arg(failure->second);
    QStringList messages;
    for (const ChatIndexRow &row : std::get<QList<ChatIndexRow>>(outcome.value))
        messages.append(idText(row.message).right(6));
    return QStringLiteral("%1 rows: %2").arg(messages.size()).arg(messages.join(u' '));
}

// The plain statement run whole, its rows decoded as the reads decode them.
QList<ChatIndexRow> plainRows(ChatIndexStore &store, const QString &sql, const QStringList &texts)
{
    QList<ChatIndexStore::Value> values;
    for (const QString &text : texts)
        values.append(text);
    const QByteArray utf8 = sql.toUtf8();
    ChatIndexStore::Statement statement = store.prepare(utf8.constData(), values);
    QList<ChatIndexRow> rows;
    while (statement.step()) {
        if (const auto row = ChatIndexStore::readRow(statement))
            rows.append(*row);
    }
    return rows;
}

// One index file on disk, filled through the store's own inserts, with a
// few rows put in by hand that the plain statements drop or skip.
class IndexFile
{
public:
    IndexFile()
    {
        EXPECT_TRUE(m_folder.isValid());
        m_store = ChatIndexStore::open(m_folder.filePath(QStringLiteral("chat-index.sqlite3")));
        m_store->createSchema();
        m_store->transaction([this] { fill(); });
    }

    ChatIndexStore &store() const { return *m_store; }
    ChatIndexStore *get() const { return m_store.get(); }

private:
    void add(int conversation, int message, const QString &text)
    {
        // Every date differs: rows of equal rank and equal date have no order.
        m_seconds += 7;
        m_store->insertRow(ChatIndexRow{uuid(conversation), uuid(message),
                                        message % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                                        title(conversation),
                                        QDateTime::fromMSecsSinceEpoch(m_seconds * 1000 + message % 1000, Qt::UTC),
                                        text});
    }

    static QString title(int conversation)
    {
        static const QStringList titles{QStringLiteral("Tea notes"),        QStringLiteral("Café in Zürich"),
                                        QStringLiteral("He said \"hi\""),   QStringLiteral(""),
                                        QStringLiteral("Green tea garden"), QStringLiteral("Coffee (again)")};
        return titles.at(conversation % titles.size());
    }

    void raw(const QString &conversation, const QString &message, const QString &text, double date)
    {
        m_store->prepare("INSERT INTO chat(tokens) VALUES (?)", {ChatIndexStore::tokens(text)}).run();
        const qint64 docid = sqlite3_last_insert_rowid(m_store->handle());
        m_store->prepare("INSERT INTO messages VALUES (?, ?, ?, 'user', ?, ?)", {message, docid, conversation, date, text})
            .run();
    }

    void fill()
    {
        int message = 1000;
        // 900 rows of one word, all ranked alike: the newest 400 are the
        // answer, and more tie than the reads first ask for.
        for (int c = 1; c <= kConversations; ++c) {
            for (int m = 0; m < 30; ++m)
                add(c, message++, QStringLiteral("tea"));
        }
        const QStringList texts{
            QStringLiteral("tea tea green"),
            QStringLiteral("green tea with lemon and honey"),
            QStringLiteral("coffee, black; no sugar"),
            QStringLiteral("café au lait"),
            QStringLiteral("cafe"),
            QStringLiteral("cafe\u0301 decomposed"),
            QStringLiteral("Zürich hotel budget"),
            QStringLiteral("ZÜRICH"),
            QStringLiteral("naïve question about tea"),
            QStringLiteral("\"quoted\" (paren) tea* NEAR AND OR NOT"),
            QStringLiteral("x\" OR \"y"),
            QStringLiteral("a hotel in the garden"),
        };
        for (int round = 0; round < 3; ++round) {
            for (qsizetype at = 0; at < texts.size(); ++at)
                add(1 + int(at + round * 7) % kConversations, message++, texts.at(at));
        }
        // Matching rows of a conversation without a title row: the plain join
        // drops them, more than the reads first ask for.
        raw(idText(uuid(500)), idText(uuid(501)), QStringLiteral("tea green"), 1'800'000'000.5);
        for (int n = 0; n < 850; ++n)
            raw(idText(uuid(500)), idText(uuid(10'000 + n)), QStringLiteral("green tea"), 1'750'000'000 + n);
        // Matching rows whose ids are not UUIDs: skipped after the cut.
        raw(QStringLiteral("not-a-uuid"), idText(uuid(502)), QStringLiteral("green"), 1'800'000'001);
        raw(idText(uuid(2)), QStringLiteral("nope"), QStringLiteral("green tea"), 1'800'000'002);
        m_store->prepare("INSERT OR IGNORE INTO conversations VALUES ('not-a-uuid', 'Odd')").run();
        // A text date sorts after every number in the plain statement's order.
        raw(idText(uuid(4)), idText(uuid(503)), QStringLiteral("green"), 0);
        m_store->prepare("UPDATE messages SET date = 'soon' WHERE message = ?", {idText(uuid(503))}).run();
        // A message of a conversation whose full-text row is gone: the plain
        // join drops it. Last, so no later row takes the free row id.
        add(3, message++, QStringLiteral("green orphan"));
        m_store->prepare("DELETE FROM chat WHERE rowid = (SELECT docid FROM messages WHERE message = ?)",
                         {idText(uuid(message - 1))})
            .run();
    }

    QTemporaryDir m_folder;
    std::unique_ptr<ChatIndexStore> m_store;
    qint64 m_seconds = 1'700'000'000;
};

IndexFile &index()
{
    static IndexFile file;
    return file;
}

const QList<QSet<QString>> &wordSets()
{
    static const QList<QSet<QString>> sets{
        {QStringLiteral("tea")},
        {QStringLiteral("tea"), QStringLiteral("green")},
        {QStringLiteral("green")},
        {QStringLiteral("coffee")},
        {QStringLiteral("café")},
        {QStringLiteral("cafe")},
        {QStringLiteral("zürich")},
        {QStringLiteral("naïve"), QStringLiteral("hotel")},
        {QStringLiteral("nothing")},
        {QStringLiteral("x\" OR \"y")},
        {QStringLiteral("tea*")},
        {QStringLiteral("(tea")},
        {QStringLiteral("NEAR"), QStringLiteral("AND")},
        {QStringLiteral("-tea")},
        {QStringLiteral("tea:green")},
        {QString()},
        TextSearch::terms(u"What \"tea\" (green) OR coffee* -- NEAR(tea, coffee)?"),
        TextSearch::terms(u"'; DROP TABLE chat; --"),
        TextSearch::terms(u"café in Zürich"),
    };
    return sets;
}

const QList<std::optional<QUuid>> &excludes()
{
    static const QList<std::optional<QUuid>> list{std::nullopt, uuid(1), uuid(2), uuid(999)};
    return list;
}

TEST(ChatIndexReadsMatch, SameRowsAsThePlainStatement)
{
    ChatIndexStore &store = index().store();
    int rowsSeen = 0;
    for (const QSet<QString> &words : wordSets()) {
        for (const std::optional<QUuid> &exclude : excludes()) {
            const QString expression = matchExpression(words);
            const Outcome plain = outcomeOf(
                [&] { return plainRows(store, matchStatement(), {expression, excludedText(exclude)}); });
            const Outcome stepped = outcomeOf([&] { return matchMessages(store, expression, exclude); });
            EXPECT_EQ(stepped, plain) << expression.toStdString() << " leaving out "
                                      << (exclude ? idText(*exclude) : QStringLiteral("none")).toStdString()
                                      << "\nplain: " << describe(plain).toStdString()
                                      << "\nstepped: " << describe(stepped).toStdString();
            if (const auto *rows = std::get_if<QList<ChatIndexRow>>(&plain.value))
                rowsSeen = std::max(rowsSeen, int(rows->size()));
        }
    }
    // The table reaches the cut at 400.
    EXPECT_EQ(rowsSeen, kRowLimit);
}

TEST(ChatIndexReadsMatch, EmptyExpressionFailsAlike)
{
    ChatIndexStore &store = index().store();
    const Outcome plain = outcomeOf([&] { return plainRows(store, matchStatement(), {QString(), QString()}); });
    const Outcome stepped = outcomeOf([&] { return matchMessages(store, QString(), std::nullopt); });
    EXPECT_EQ(stepped, plain) << describe(stepped).toStdString();
}

QSet<QUuid> conversations(int from, int to)
{
    QSet<QUuid> ids;
    for (int n = from; n <= to; ++n)
        ids.insert(uuid(n));
    return ids;
}

const QList<QSet<QUuid>> &conversationSets()
{
    static const QList<QSet<QUuid>> sets{
        {uuid(1)},
        {uuid(3)},
        {uuid(4), uuid(5)},
        {uuid(500)},
        {uuid(999)},
        conversations(1, kConversations),
        // Three chunks, the real conversations spread over them.
        conversations(1, 1200),
    };
    return sets;
}

TEST(ChatIndexReadsRecent, SameRowsAsThePlainStatementPerChunk)
{
    ChatIndexStore &store = index().store();
    int rowsSeen = 0;
    for (const QSet<QUuid> &ids : conversationSets()) {
        for (const QStringList &part : chunks(ids)) {
            const Outcome plain = outcomeOf([&] { return plainRows(store, recentStatement(part.size()), part); });
            const Outcome stepped = outcomeOf([&] { return recentMessages(store, part); });
            EXPECT_EQ(stepped, plain) << part.size() << " conversations from " << part.first().toStdString()
                                      << "\nplain: " << describe(plain).toStdString()
                                      << "\nstepped: " << describe(stepped).toStdString();
            if (const auto *rows = std::get_if<QList<ChatIndexRow>>(&plain.value))
                rowsSeen = std::max(rowsSeen, int(rows->size()));
        }
    }
    // The table reaches the cut at 400: of the newest 400 rows of every
    // conversation one is the row whose message id is not a UUID.
    EXPECT_EQ(rowsSeen, kRowLimit - 1);
}

// The reads as they were: the plain statements, the forgotten filter and the
// merge of chunks, over the same store.
class PlainReads : public ChatIndexReads
{
public:
    PlainReads(ChatIndexStore &store, ReadView view)
        : m_store(store)
        , m_view(std::move(view))
    {
    }

    // A failing statement answers nothing, as a guarded read does.
    QList<ChatIndexRow> search(const QSet<QString> &words, const std::optional<QUuid> &exclude) const override
    {
        if (words.isEmpty())
            return {};
        try {
            return withoutForgotten(
                plainRows(m_store, matchStatement(), {matchExpression(words), excludedText(exclude)}),
                m_view.forgottenConversations, m_view.forgottenMessages);
        } catch (const ChatIndexStore::Failure &) {
            return {};
        }
    }
    QList<ChatIndexTitle> titles(const std::optional<QUuid> &exclude) const override
    {
        return withoutForgotten(otherConversationTitles(m_store, exclude), m_view.forgottenConversations);
    }
    QList<ChatIndexRow> recentRows(const QSet<QUuid> &ids) const override
    {
        if (ids.isEmpty())
            return {};
        QList<ChatIndexRow> all;
        try {
            for (const QStringList &part : chunks(ids))
                all.append(plainRows(m_store, recentStatement(part.size()), part));
        } catch (const ChatIndexStore::Failure &) {
            return {};
        }
        return newestFirst(withoutForgotten(all, m_view.forgottenConversations, m_view.forgottenMessages));
    }

private:
    ChatIndexStore &m_store;
    ReadView m_view;
};

struct Forgetting
{
    const char *name;
    QSet<QUuid> conversations;
    QSet<QUuid> messages;
};

const QList<Forgetting> &forgettings()
{
    static const QList<Forgetting> list{
        {"nothing forgotten", {}, {}},
        {"two conversations forgotten", {uuid(1), uuid(7)}, {}},
        {"single messages forgotten", {}, {uuid(1500), uuid(1659), uuid(1001)}},
        {"both", {uuid(2), uuid(30)}, {uuid(1300), uuid(501)}},
    };
    return list;
}

std::unique_ptr<GuardedReads> steppedReads(const ReadView &view)
{
    return std::make_unique<GuardedReads>([view] { return view; }, performOn<ChatIndexRow>(index().get()),
                                          performOn<ChatIndexTitle>(index().get()));
}

TEST(ChatIndexReadsGuarded, SameAnswersAsThePlainReadsWithForgottenIds)
{
    for (const Forgetting &forgetting : forgettings()) {
        const ReadView view{true, 1, forgetting.conversations, forgetting.messages};
        const PlainReads plain(index().store(), view);
        const auto stepped = steppedReads(view);
        for (const QSet<QString> &words : wordSets()) {
            for (const std::optional<QUuid> &exclude : {std::optional<QUuid>(), std::optional<QUuid>(uuid(2))}) {
                EXPECT_EQ(stepped->search(words, exclude), plain.search(words, exclude))
                    << forgetting.name << ": " << matchExpression(words).toStdString();
            }
        }
        EXPECT_EQ(stepped->titles(uuid(1)), plain.titles(uuid(1))) << forgetting.name;
        for (const QSet<QUuid> &ids : conversationSets())
            EXPECT_EQ(stepped->recentRows(ids), plain.recentRows(ids)) << forgetting.name << ", " << ids.size();
    }
}

TEST(ChatIndexReadsRecall, SameCandidatesAndPicksAsThePlainReads)
{
    const QStringList questions{
        QStringLiteral("tea"),
        QStringLiteral("green tea with lemon"),
        QStringLiteral("what about the café in Zürich?"),
        QStringLiteral("Cafe\u0301 au lait"),
        QStringLiteral("he said \"hi\""),
        QStringLiteral("coffee (again)"),
        QStringLiteral("tea* OR \"green\" NEAR(x)"),
        QStringLiteral("'; DROP TABLE chat; --"),
        QStringLiteral(""),
        QStringLiteral("   "),
        QStringLiteral("the and for"),
        QStringLiteral("green tea garden notes"),
    };
    const QTimeZone zone("Europe/Zurich");
    for (const Forgetting &forgetting : forgettings()) {
        const ReadView view{true, 1, forgetting.conversations, forgetting.messages};
        const PlainReads plain(index().store(), view);
        const auto stepped = steppedReads(view);
        for (const QString &question : questions) {
            for (const std::optional<QUuid> &exclude : {std::optional<QUuid>(), std::optional<QUuid>(uuid(2))}) {
                const QList<ChatIndexRow> expected = RecallPlan::candidates(question, exclude, plain);
                const QList<ChatIndexRow> got = RecallPlan::candidates(question, exclude, *stepped);
                EXPECT_EQ(got, expected) << forgetting.name << ": " << question.toStdString();
                EXPECT_EQ(RecallPlan::pickRows(question, got, exclude, zone),
                          RecallPlan::pickRows(question, expected, exclude, zone))
                    << forgetting.name << ": " << question.toStdString();
            }
        }
    }
}

} // namespace

} // namespace ChatIndexReadsTests
