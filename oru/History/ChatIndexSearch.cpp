#include "oru/History/ChatIndexSearch.h"

#include "oru/History/ChatIndexDatabase.h"

#include <sqlite3.h>

#include <algorithm>

namespace ChatIndexSearch {

namespace {

// The join every row query adds to the store's column list.
const char kConversationJoin[] = "\nJOIN conversations ON conversations.conversation = messages.conversation";

QString rowColumns()
{
    return QString::fromLatin1(ChatIndexStore::kRowColumns) + QString::fromLatin1(kConversationJoin);
}

QList<ChatIndexStore::Value> textValues(const QStringList &texts)
{
    QList<ChatIndexStore::Value> values;
    values.reserve(texts.size());
    for (const QString &text : texts)
        values.append(text);
    return values;
}

// Prepares `sql` with `texts` bound in order and hands every result row to
// `read`. The store throws at the first step that is neither a row nor done.
template <typename T, typename Read>
QList<T> runQuery(ChatIndexStore &store, const QString &sql, const QStringList &texts, Read &&read)
{
    const QByteArray utf8 = sql.toUtf8();
    ChatIndexStore::Statement statement = store.prepare(utf8.constData(), textValues(texts));
    QList<T> out;
    while (statement.step()) {
        if (std::optional<T> item = read(statement))
            out.append(std::move(*item));
    }
    return out;
}

} // namespace

QString excludedText(const std::optional<QUuid> &exclude)
{
    return exclude ? ChatIndexDatabase::idText(*exclude) : QString();
}

QString matchExpression(const QSet<QString> &words)
{
    QStringList sorted(words.begin(), words.end());
    std::sort(sorted.begin(), sorted.end());
    // Tokenizer words never hold a quote; one from elsewhere is doubled, the
    // full-text syntax's own escape, so it stays one quoted word.
    for (QString &word : sorted)
        word = QLatin1Char('"') + QString(word).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return sorted.join(QStringLiteral(" OR "));
}

QString matchStatement()
{
    return rowColumns()
           + QStringLiteral(" WHERE chat MATCH ? AND messages.conversation != ? ORDER BY chat.rank, messages.date DESC LIMIT ")
           + QString::number(kRowLimit);
}

QString titlesStatement()
{
    return QStringLiteral("SELECT conversation, title FROM conversations WHERE conversation != ?");
}

QString recentStatement(qsizetype ids)
{
    QStringList marks;
    for (qsizetype at = 0; at < ids; ++at)
        marks.append(QStringLiteral("?"));
    return rowColumns() + QStringLiteral(" WHERE messages.conversation IN (")
           + marks.join(QStringLiteral(", ")) + QStringLiteral(") ORDER BY messages.date DESC LIMIT ")
           + QString::number(kRowLimit);
}

QList<QStringList> chunks(const QSet<QUuid> &ids, qsizetype size)
{
    QStringList texts;
    texts.reserve(ids.size());
    for (const QUuid &id : ids)
        texts.append(ChatIndexDatabase::idText(id));
    std::sort(texts.begin(), texts.end());
    QList<QStringList> out;
    for (qsizetype at = 0; at < texts.size(); at += size)
        out.append(texts.mid(at, size));
    return out;
}

QList<ChatIndexRow> newestFirst(QList<ChatIndexRow> rows)
{
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ChatIndexRow &left, const ChatIndexRow &right) { return left.date > right.date; });
    if (rows.size() > kRowLimit)
        rows.resize(kRowLimit);
    return rows;
}

QList<ChatIndexRow> withoutForgotten(const QList<ChatIndexRow> &rows, const QSet<QUuid> &conversations,
                                     const QSet<QUuid> &messages)
{
    if (conversations.isEmpty() && messages.isEmpty())
        return rows;
    QList<ChatIndexRow> out;
    out.reserve(rows.size());
    for (const ChatIndexRow &row : rows) {
        if (!conversations.contains(row.conversation) && !messages.contains(row.message))
            out.append(row);
    }
    return out;
}

QList<ChatIndexTitle> withoutForgotten(const QList<ChatIndexTitle> &titles, const QSet<QUuid> &conversations)
{
    if (conversations.isEmpty())
        return titles;
    QList<ChatIndexTitle> out;
    out.reserve(titles.size());
    for (const ChatIndexTitle &entry : titles) {
        if (!conversations.contains(entry.conversation))
            out.append(entry);
    }
    return out;
}

namespace {

// One row the stepped reads found, with what the plain statement would have
// sorted it by. `row` is empty when its ids do not parse: such a row still
// takes its place in the 400, as it does in the plain statement's LIMIT,
// and is left out of the answer afterwards.
struct Found
{
    double rank = 0;
    int dateClass = 0;
    double dateNumber = 0;
    QByteArray dateBytes;
    std::optional<ChatIndexRow> row;
};

// SQLite's order of two values of the date column, as ORDER BY sorts them:
// NULL, then numbers by value, then text and blobs by their bytes.
int dateClassOf(int type)
{
    switch (type) {
    case SQLITE_NULL:
        return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        return 1;
    case SQLITE_TEXT:
        return 2;
    default:
        return 3;
    }
}

// True when `left` comes before `right` in "messages.date DESC".
bool newerDate(const Found &left, const Found &right)
{
    if (left.dateClass != right.dateClass)
        return left.dateClass > right.dateClass;
    if (left.dateClass == 1)
        return left.dateNumber > right.dateNumber;
    return left.dateBytes > right.dateBytes;
}

// The row columns read by the message's full-text row id, joined as the plain
// statements join them: nothing when the message or its conversation's title
// row is missing.
constexpr const char kRowByDocid[] =
    "SELECT messages.text, conversations.title, messages.conversation, messages.message, messages.role, "
    "messages.date FROM messages JOIN conversations ON conversations.conversation = messages.conversation\n"
    "WHERE messages.docid = ?";

// How many candidates the stepped reads ask for first: enough for the 400
// and as many again that the plain statements would have left out (the
// conversation left out, rows without a title row or full-text row) or that
// tie with the 400th. When the limit still cuts them short, they ask again
// for four times as many.
constexpr qint64 kFirstLimit = 2 * kRowLimit;

Found foundAt(const ChatIndexStore::Statement &statement, double rank)
{
    Found found;
    found.rank = rank;
    found.dateClass = dateClassOf(statement.type(5));
    if (found.dateClass == 1)
        found.dateNumber = statement.real(5);
    else if (found.dateClass > 1)
        found.dateBytes = statement.bytes(5).toByteArray();
    found.row = ChatIndexStore::readRow(statement);
    return found;
}

QList<ChatIndexRow> answerOf(QList<Found> &found)
{
    QList<ChatIndexRow> out;
    out.reserve(std::min(found.size(), kRowLimit));
    for (qsizetype at = 0; at < found.size() && at < kRowLimit; ++at) {
        if (found[at].row)
            out.append(std::move(*found[at].row));
    }
    return out;
}

} // namespace

QList<ChatIndexRow> matchMessages(ChatIndexStore &store, const QString &expression, const std::optional<QUuid> &exclude)
{
    // The plain statement (matchStatement) joins and sorts every message that
    // matches, thousands for a common word, to keep 400. This read takes the
    // full-text hits best first and looks up the rows of only as many as can
    // still reach the 400: it stops at the first hit ranked below the 400th
    // row kept, since only a newer row of equal rank could still displace one.
    // "+rank" keeps the ordering out of the full-text table's own sorted
    // mode, which ranks every hit twice and sorts them all; SQLite's sorter
    // ranks each once and keeps only as many as the limit asks. The hits
    // statement stays open while the rows are looked up, so every lookup
    // reads its snapshot.
    ChatIndexStore::Statement lookup =
        store.prepare((QByteArray(kRowByDocid) + " AND messages.conversation != ?").constData());
    const QString excluded = excludedText(exclude);
    for (qint64 limit = kFirstLimit;; limit *= 4) {
        ChatIndexStore::Statement hits = store.prepare(
            "SELECT rowid, rank FROM chat WHERE chat MATCH ? ORDER BY +rank LIMIT ?", {expression, limit});
        QList<Found> found;
        qint64 stepped = 0;
        bool settled = false;
        while (!settled) {
            if (!hits.step()) {
                // Fewer hits than the limit: these were all of them.
                settled = stepped < limit;
                break;
            }
            ++stepped;
            const double rank = hits.real(1);
            if (found.size() >= kRowLimit && rank > found.at(kRowLimit - 1).rank) {
                settled = true;
                break;
            }
            lookup.rebind({hits.integer(0), excluded});
            while (lookup.step())
                found.append(foundAt(lookup, rank));
        }
        if (!settled)
            continue; // the limit cut hits that may still belong: ask for more
        // Ranks arrive in order; equal ranks go newest first, as the statement sorts them.
        std::stable_sort(found.begin(), found.end(), [](const Found &left, const Found &right) {
            if (left.rank != right.rank)
                return left.rank < right.rank;
            return newerDate(left, right);
        });
        return answerOf(found);
    }
}

QList<ChatIndexTitle> otherConversationTitles(ChatIndexStore &store, const std::optional<QUuid> &exclude)
{
    return runQuery<ChatIndexTitle>(store, titlesStatement(), {excludedText(exclude)},
                                    [](const ChatIndexStore::Statement &statement) -> std::optional<ChatIndexTitle> {
                                        const auto id = ChatIndexDatabase::parseId(statement.text(0));
                                        if (!id)
                                            return std::nullopt;
                                        return ChatIndexTitle{*id, statement.text(1)};
                                    });
}

QList<ChatIndexRow> recentMessages(ChatIndexStore &store, const QStringList &idTexts)
{
    // The plain statement (recentStatement) joins every message of the
    // conversations with the full-text table and sorts them whole. This read
    // sorts only their row ids by date and looks up rows, newest first, until
    // 400 are found that the plain statement would have kept (their
    // conversation has its title row and their full-text row is there).
    QStringList marks;
    marks.reserve(idTexts.size());
    for (qsizetype at = 0; at < idTexts.size(); ++at)
        marks.append(QStringLiteral("?"));
    const QByteArray newest = "SELECT docid FROM messages WHERE conversation IN ("
                              + marks.join(QStringLiteral(", ")).toLatin1() + ") ORDER BY date DESC LIMIT ?";
    ChatIndexStore::Statement lookup = store.prepare(
        (QByteArray(kRowByDocid) + " AND EXISTS (SELECT 1 FROM chat WHERE chat.rowid = messages.docid)").constData());
    QList<ChatIndexStore::Value> values = textValues(idTexts);
    values.append(qint64(0));
    for (qint64 limit = kFirstLimit;; limit *= 4) {
        values.last() = limit;
        ChatIndexStore::Statement order = store.prepare(newest.constData(), values);
        QList<Found> found;
        qint64 stepped = 0;
        bool settled = false;
        while (!settled) {
            if (found.size() >= kRowLimit) {
                settled = true;
            } else if (!order.step()) {
                // Fewer messages than the limit: these were all of them.
                settled = stepped < limit;
                break;
            } else {
                ++stepped;
                lookup.rebind({order.integer(0)});
                while (lookup.step())
                    found.append(foundAt(lookup, 0));
            }
        }
        if (settled)
            return answerOf(found);
    }
}

GuardedReads::GuardedReads(std::function<ReadView()> view, Perform<ChatIndexRow> performRows,
                           Perform<ChatIndexTitle> performTitles)
    : m_view(std::move(view))
    , m_performRows(std::move(performRows))
    , m_performTitles(std::move(performTitles))
{
}

namespace {

// The one rule of every read: readable before, readable after with the same
// epoch, and nothing forgotten meanwhile in the answer.
template <typename T, typename Filter>
QList<T> guarded(const std::function<ReadView()> &view, const Perform<T> &perform, const QString &operation,
                 const Body<T> &body, Filter &&filter)
{
    const ReadView before = view();
    if (!before.readable)
        return {};
    std::optional<QList<T>> answer = perform(operation, body);
    const ReadView after = view();
    if (!answer || !after.readable || after.epoch != before.epoch)
        return {};
    return filter(*answer, after);
}

} // namespace

QList<ChatIndexRow> GuardedReads::search(const QSet<QString> &words, const std::optional<QUuid> &exclude) const
{
    if (words.isEmpty())
        return {};
    const QString expression = matchExpression(words);
    return guarded<ChatIndexRow>(
        m_view, m_performRows, QStringLiteral("match"),
        [&](ChatIndexStore &store) { return matchMessages(store, expression, exclude); },
        [](const QList<ChatIndexRow> &rows, const ReadView &view) {
            return withoutForgotten(rows, view.forgottenConversations, view.forgottenMessages);
        });
}

QList<ChatIndexTitle> GuardedReads::titles(const std::optional<QUuid> &exclude) const
{
    return guarded<ChatIndexTitle>(
        m_view, m_performTitles, QStringLiteral("titles"),
        [&](ChatIndexStore &store) { return otherConversationTitles(store, exclude); },
        [](const QList<ChatIndexTitle> &entries, const ReadView &view) {
            return withoutForgotten(entries, view.forgottenConversations);
        });
}

QList<ChatIndexRow> GuardedReads::recentRows(const QSet<QUuid> &conversations) const
{
    if (conversations.isEmpty())
        return {};
    const QList<QStringList> parts = chunks(conversations);
    const QList<ChatIndexRow> rows = guarded<ChatIndexRow>(
        m_view, m_performRows, QStringLiteral("rows"),
        [&](ChatIndexStore &store) {
            // The first failing chunk fails the whole read (it throws).
            QList<ChatIndexRow> all;
            for (const QStringList &part : parts)
                all.append(recentMessages(store, part));
            return all;
        },
        [](const QList<ChatIndexRow> &found, const ReadView &view) {
            return withoutForgotten(found, view.forgottenConversations, view.forgottenMessages);
        });
    return newestFirst(rows);
}

template <typename T>
Perform<T> performOn(ChatIndexStore *store)
{
    return [store](const QString &operation, const Body<T> &body) -> std::optional<QList<T>> {
        if (!store)
            return std::nullopt;
        try {
            return body(*store);
        } catch (const ChatIndexStore::Failure &failure) {
            qCCritical(ChatIndexFiles::log()).noquote()
                << QStringLiteral("chat index %1 failed: %2").arg(operation, failure.description())
                << "; the read answers nothing";
            return std::nullopt;
        }
    };
}

template Perform<ChatIndexRow> performOn<ChatIndexRow>(ChatIndexStore *store);
template Perform<ChatIndexTitle> performOn<ChatIndexTitle>(ChatIndexStore *store);

} // namespace ChatIndexSearch
