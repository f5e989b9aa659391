/*
 * Reads the chat index through SQLite: messages matching words, titles of conversations, and
 * recent messages of chosen conversations. Each GuardedReads method hands a query body to a
 * perform function, which runs it on the database and yields rows or nothing. The guard compares
 * the read view from before and after that run and filters the answer with the later view. Inside
 * the bodies, runQuery does the preparing, binding and stepping, and its failures travel back as
 * values. To the caller, a failed or outdated read looks the same as an empty one.
 */
#include "OruMac/History/ChatIndexSearch.h"

#include "OruMac/Platform/Log.h"

#include <sqlite3.h>

#include <algorithm>

namespace ChatIndexSearch {

namespace {

const QLoggingCategory &indexLog()
{
    return ORU_LOG_MAC("chat-index");
}

// readRow fetches these columns by position, from text at 0 to date at 5, so a change of order
// here must be made there too. The joins are inner ones: a hit without its message or conversation
// row is left out.
const char kRowColumns[] =
    "SELECT messages.text, conversations.title, messages.conversation, messages.message, messages.role, "
    "messages.date FROM chat JOIN messages ON messages.docid = chat.rowid\n"
    "JOIN conversations ON conversations.conversation = messages.conversation";

Failure failureOf(sqlite3 *db)
{
    // Without a handle there is no error state to ask for, so a fixed failure is given.
    if (!db)
        return Failure{14, QStringLiteral("closed")};
    return Failure{sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db))};
}

// A column as text: no value reads as empty, invalid UTF-8 is repaired.
QString columnText(sqlite3_stmt *statement, int column)
{
    // The text is fetched before its byte count, so the count belongs to the UTF-8 form that was
    // just produced.
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    if (!bytes)
        return {};
    return QString::fromUtf8(bytes, sqlite3_column_bytes(statement, column));
}

std::optional<QUuid> columnId(sqlite3_stmt *statement, int column)
{
    const QString text = columnText(statement, column);
    const QUuid id = QUuid::fromString(text);
    // fromString returns the null id both for unreadable text and for a written-out zero id.
    // Comparing the text tells them apart, so only the unreadable one becomes "none".
    if (id.isNull() && text.compare(QStringLiteral("00000000-0000-0000-0000-000000000000"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return id;
}

std::optional<ChatIndexRow> readRow(sqlite3_stmt *statement)
{
    const auto conversation = columnId(statement, 2);
    const auto message = columnId(statement, 3);
    // A row with an unreadable id is skipped by runQuery; the rest of the answer stands.
    if (!conversation || !message)
        return std::nullopt;
    ChatIndexRow row;
    row.conversation = *conversation;
    row.message = *message;
    row.role = columnText(statement, 4);
    row.title = columnText(statement, 1);
    row.text = columnText(statement, 0);
    // The date is stored as seconds with a fraction: 1700000000.25 becomes 1700000000250
    // milliseconds.
    const double seconds = sqlite3_column_double(statement, 5);
    row.date = QDateTime::fromMSecsSinceEpoch(qRound64(seconds * 1000.0), Qt::UTC);
    return row;
}

// Prepares `sql`, binds `texts` in order, and hands every result row to
// `read`; the first step that is neither a row nor the end fails.
template <typename T, typename Read>
Result<T> runQuery(sqlite3 *db, const QString &sql, const QStringList &texts, Read &&read)
{
    if (!db)
        return Failure{14, QStringLiteral("closed")};
    sqlite3_stmt *statement = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &statement, nullptr) != SQLITE_OK) {
        // The error is read before finalizing, since later calls on the connection may overwrite
        // it. Finalizing a null statement does nothing.
        const Failure failure = failureOf(db);
        sqlite3_finalize(statement);
        return failure;
    }
    for (int at = 0; at < texts.size(); ++at) {
        const QByteArray value = texts.at(at).toUtf8();
        // SQLite counts parameters from 1 and the list counts from 0, so texts.at(0) goes to the
        // first mark. SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because
        // value dies at the end of each pass.
        if (sqlite3_bind_text(statement, at + 1, value.constData(), int(value.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
            const Failure failure = failureOf(db);
            sqlite3_finalize(statement);
            return failure;
        }
    }
    QList<T> out;
    for (;;) {
        const int status = sqlite3_step(statement);
        if (status == SQLITE_DONE)
            break;
        // Rows already read are dropped here: the result is either the whole answer or a failure,
        // never a part.
        if (status != SQLITE_ROW) {
            const Failure failure = failureOf(db);
            sqlite3_finalize(statement);
            return failure;
        }
        if (std::optional<T> item = read(statement))
            out.append(std::move(*item));
    }
    sqlite3_finalize(statement);
    return out;
}

} // namespace

// excludedText and chunks both use this form, so the ids they supply share one spelling.
QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString excludedText(const std::optional<QUuid> &exclude)
{
    // An empty text fills the parameter when nothing is excluded, so the same SQL serves both
    // cases.
    return exclude ? idText(*exclude) : QString();
}

QString matchExpression(const QSet<QString> &words)
{
    // A set has no fixed order, so sorting gives the same expression for the same words: tea and
    // cake become "cake" OR "tea". The quotes make a word such as NOT plain text, not an operator.
    QStringList sorted(words.begin(), words.end());
    std::sort(sorted.begin(), sorted.end());
    for (QString &word : sorted)
        word = QLatin1Char('"') + word + QLatin1Char('"');
    return sorted.join(QStringLiteral(" OR "));
}

QString matchStatement()
{
    // A better match has a lower rank, so ascending order puts the best first, and the newer
    // message wins a tie.
    return QString::fromLatin1(kRowColumns)
           + QStringLiteral(" WHERE chat MATCH ? AND messages.conversation != ? ORDER BY chat.rank, messages.date DESC LIMIT ")
           + QString::number(kRowLimit);
}

QString titlesStatement()
{
    return QStringLiteral("SELECT conversation, title FROM conversations WHERE conversation != ?");
}

QString recentStatement(qsizetype ids)
{
    // One mark is made per id, so three ids give "IN (?, ?, ?)"; the list bound to it must have
    // exactly that length.
    QStringList marks;
    for (qsizetype at = 0; at < ids; ++at)
        marks.append(QStringLiteral("?"));
    return QString::fromLatin1(kRowColumns) + QStringLiteral(" WHERE messages.conversation IN (")
           + marks.join(QStringLiteral(", ")) + QStringLiteral(") ORDER BY messages.date DESC LIMIT ")
           + QString::number(kRowLimit);
}

QList<QStringList> chunks(const QSet<QUuid> &ids, qsizetype size)
{
    QStringList texts;
    texts.reserve(ids.size());
    for (const QUuid &id : ids)
        texts.append(idText(id));
    std::sort(texts.begin(), texts.end());
    QList<QStringList> out;
    // With five ids and a size of 2 the parts hold 2, 2 and 1. The size must be above zero, or the
    // loop would not advance.
    for (qsizetype at = 0; at < texts.size(); at += size)
        out.append(texts.mid(at, size));
    return out;
}

QList<ChatIndexRow> newestFirst(QList<ChatIndexRow> rows)
{
    // Every part of a split read arrives with its own newest rows up to kRowLimit, so the newest
    // overall are among them. Sorting must come before the cut, or newer rows from a later part
    // would be lost.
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
        // Either reason is enough to drop a row. This runs after the SQL limit, so an answer can
        // hold fewer than kRowLimit rows even when more would match.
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

Result<ChatIndexRow> matchMessages(sqlite3 *db, const QString &expression, const std::optional<QUuid> &exclude)
{
    return runQuery<ChatIndexRow>(db, matchStatement(), {expression, excludedText(exclude)}, readRow);
}

Result<ChatIndexTitle> otherConversationTitles(sqlite3 *db, const std::optional<QUuid> &exclude)
{
    return runQuery<ChatIndexTitle>(db, titlesStatement(), {excludedText(exclude)},
                                    [](sqlite3_stmt *statement) -> std::optional<ChatIndexTitle> {
                                        const auto id = columnId(statement, 0);
                                        if (!id)
                                            return std::nullopt;
                                        return ChatIndexTitle{*id, columnText(statement, 1)};
                                    });
}

Result<ChatIndexRow> recentMessages(sqlite3 *db, const QStringList &idTexts)
{
    return runQuery<ChatIndexRow>(db, recentStatement(idTexts.size()), idTexts, readRow);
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
                 const std::function<Result<T>(sqlite3 *)> &body, Filter &&filter)
{
    const ReadView before = view();
    if (!before.readable)
        return {};
    // The callers' bodies refer to their local variables, so perform must finish with the body
    // before it returns.
    std::optional<QList<T>> answer = perform(operation, body);
    const ReadView after = view();
    // A changed epoch voids the whole answer: 7 before and 8 after gives an empty list, even if
    // the read itself succeeded.
    if (!answer || !after.readable || after.epoch != before.epoch)
        return {};
    return filter(*answer, after);
}

} // namespace

QList<ChatIndexRow> GuardedReads::search(const QSet<QString> &words, const std::optional<QUuid> &exclude) const
{
    // Without words there is nothing to match, so neither the view nor the database is asked.
    if (words.isEmpty())
        return {};
    const QString expression = matchExpression(words);
    return guarded<ChatIndexRow>(
        m_view, m_performRows, QStringLiteral("match"),
        [&](sqlite3 *db) { return matchMessages(db, expression, exclude); },
        [](const QList<ChatIndexRow> &rows, const ReadView &view) {
            return withoutForgotten(rows, view.forgottenConversations, view.forgottenMessages);
        });
}

QList<ChatIndexTitle> GuardedReads::titles(const std::optional<QUuid> &exclude) const
{
    return guarded<ChatIndexTitle>(
        m_view, m_performTitles, QStringLiteral("titles"),
        [&](sqlite3 *db) { return otherConversationTitles(db, exclude); },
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
        [&](sqlite3 *db) -> Result<ChatIndexRow> {
            // All parts are read within one perform call, so a single before-and-after check
            // covers them together. The first failing part discards the rows of the earlier ones.
            QList<ChatIndexRow> all;
            for (const QStringList &part : parts) {
                Result<ChatIndexRow> result = recentMessages(db, part);
                if (auto *failure = std::get_if<Failure>(&result))
                    return *failure;
                all.append(std::get<QList<ChatIndexRow>>(result));
            }
            return all;
        },
        [](const QList<ChatIndexRow> &found, const ReadView &view) {
            return withoutForgotten(found, view.forgottenConversations, view.forgottenMessages);
        });
    // Rows come part by part, each sorted only within itself, so they still need one common order
    // and limit.
    return newestFirst(rows);
}

template <typename T>
Perform<T> performOn(sqlite3 *db)
{
    // The closure holds the bare handle without owning it, so the connection must stay open as
    // long as the closure is used. A failure is logged here and becomes "no answer", which guarded
    // turns into an empty list.
    return [db](const QString &operation, const std::function<Result<T>(sqlite3 *)> &body) -> std::optional<QList<T>> {
        Result<T> result = body(db);
        if (auto *failure = std::get_if<Failure>(&result)) {
            qCCritical(indexLog()).noquote()
                << QStringLiteral("chat index %1 failed: %2 (%3)").arg(operation, failure->message).arg(failure->code)
                << "; answering nothing";
            return std::nullopt;
        }
        return std::get<QList<T>>(std::move(result));
    };
}

// The template's body is in a source file, so other files can link only against the types
// instantiated here; a new row type needs its own line.
template Perform<ChatIndexRow> performOn<ChatIndexRow>(sqlite3 *db);
template Perform<ChatIndexTitle> performOn<ChatIndexTitle>(sqlite3 *db);

} // namespace ChatIndexSearch
