#include "oru/History/ChatIndexSearch.h"

#include "oru/History/ChatIndexDatabase.h"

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
    QList<ChatIndexTitle> out;
    out.reserve(titles.size());
    for (const ChatIndexTitle &entry : titles) {
        if (!conversations.contains(entry.conversation))
            out.append(entry);
    }
    return out;
}

QList<ChatIndexRow> matchMessages(ChatIndexStore &store, const QString &expression, const std::optional<QUuid> &exclude)
{
    return runQuery<ChatIndexRow>(store, matchStatement(), {expression, excludedText(exclude)}, ChatIndexStore::readRow);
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
    return runQuery<ChatIndexRow>(store, recentStatement(idTexts.size()), idTexts, ChatIndexStore::readRow);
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
