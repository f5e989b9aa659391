#pragma once
// The three reads recall makes of the chat index while it plans a question:
// the indexed messages of other conversations that hold any of the question's
// words, the titles of the other conversations, and the newest messages of a
// few chosen conversations.
//
// Split in three layers so each can be tested alone:
// - pure pieces: the match expression, the statement texts, the id chunks,
//   the merge of chunk answers and the filter of forgotten ids;
// - store bodies: the statements run on an open SQLite connection, failing
//   with the connection's extended code and message;
// - the guarded read: the one rule every read follows against a doubtful
//   index (not readable before, epoch moved or not readable after: nothing)
//   and against forgets that land while it runs (their ids are dropped).
//
// All of it runs synchronously on the caller's thread (the memory planner's)
// and never throws; a read that cannot be answered answers an empty list.
#include "oru/History/ChatIndexStore.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

// One other conversation and its title.
struct ChatIndexTitle
{
    QUuid conversation;
    QString title;

    bool operator==(const ChatIndexTitle &) const = default;
};

// What recall asks of the index. The chat index implements it with the
// guarded reads below; tests hand in fixed answers.
class ChatIndexReads
{
public:
    virtual ~ChatIndexReads() = default;
    // Rows of other conversations holding any of `words`, best match first, at most 400.
    virtual QList<ChatIndexRow> search(const QSet<QString> &words, const std::optional<QUuid> &exclude) const = 0;
    // Every other indexed conversation with its title.
    virtual QList<ChatIndexTitle> titles(const std::optional<QUuid> &exclude) const = 0;
    // The newest rows of these conversations, newest first, at most 400.
    virtual QList<ChatIndexRow> recentRows(const QSet<QUuid> &conversations) const = 0;
};

namespace ChatIndexSearch {

inline constexpr qsizetype kRowLimit = 400;
inline constexpr qsizetype kIdsPerStatement = 500;

// The bound text for "leave out this conversation": its id text, or the empty
// text (which no id equals) when there is none.
QString excludedText(const std::optional<QUuid> &exclude);

// The full-text query for a set of words: each word in double quotes, sorted,
// joined with " OR ", so a row matches when it holds any one of them. Words
// are the tokenizer's runs of letters and numbers and so hold no quote (one
// that does has it doubled, never ending the quoted word). An empty set gives
// the empty text.
QString matchExpression(const QSet<QString> &words);

// The statement texts, fixed so the same input always prepares the same text.
// matchStatement and recentStatement are the plain statements whose answers
// matchMessages and recentMessages give (the same rows in the same order);
// the reads step cheaper statements to get there, and the tests hold them to
// the plain ones.
QString matchStatement();
QString titlesStatement();
QString recentStatement(qsizetype ids);

// Sorted id texts cut into consecutive chunks of at most `size`.
QList<QStringList> chunks(const QSet<QUuid> &ids, qsizetype size = kIdsPerStatement);

// The chunk answers merged: newest first (equal dates keep their order), cut to 400.
QList<ChatIndexRow> newestFirst(QList<ChatIndexRow> rows);

// The rows and titles with every forgotten conversation and message left out,
// in their order.
QList<ChatIndexRow> withoutForgotten(const QList<ChatIndexRow> &rows, const QSet<QUuid> &conversations,
                                     const QSet<QUuid> &messages);
QList<ChatIndexTitle> withoutForgotten(const QList<ChatIndexTitle> &titles, const QSet<QUuid> &conversations);

// Store bodies on an open store; each throws ChatIndexStore::Failure when a
// statement fails. A row whose conversation or message is not UUID text is
// skipped (it still counts against the 400, as in the plain statement); a
// value that is missing reads as empty. Rows of equal rank and equal date
// have no order of their own, here as in the plain statements.
QList<ChatIndexRow> matchMessages(ChatIndexStore &store, const QString &expression, const std::optional<QUuid> &exclude);
QList<ChatIndexTitle> otherConversationTitles(ChatIndexStore &store, const std::optional<QUuid> &exclude);
QList<ChatIndexRow> recentMessages(ChatIndexStore &store, const QStringList &idTexts);

// What a guarded read needs to know of the index, copied under its state lock.
struct ReadView
{
    bool readable = false;
    qint64 epoch = 0;
    QSet<QUuid> forgottenConversations;
    QSet<QUuid> forgottenMessages;
};

// A read's work on the open store.
template <typename T>
using Body = std::function<QList<T>(ChatIndexStore &store)>;
// How the index lends a read its store: runs the body under the store lock as
// the named operation and logs its failure there (a damaged database also
// starts its recovery). Nothing when the operation did not run or failed (the
// read then answers empty).
template <typename T>
using Perform = std::function<std::optional<QList<T>>(const QString &operation, const Body<T> &body)>;

// The guarded reads: a view before (not readable: the store is not touched),
// the body through `perform`, a view after (not readable, or epoch moved:
// nothing), then the forgotten ids of the second view filtered out.
class GuardedReads : public ChatIndexReads
{
public:
    GuardedReads(std::function<ReadView()> view, Perform<ChatIndexRow> performRows,
                 Perform<ChatIndexTitle> performTitles);

    QList<ChatIndexRow> search(const QSet<QString> &words, const std::optional<QUuid> &exclude) const override;
    QList<ChatIndexTitle> titles(const std::optional<QUuid> &exclude) const override;
    QList<ChatIndexRow> recentRows(const QSet<QUuid> &conversations) const override;

private:
    std::function<ReadView()> m_view;
    Perform<ChatIndexRow> m_performRows;
    Perform<ChatIndexTitle> m_performTitles;
};

// A Perform that runs bodies directly on `store` (none: nothing runs) and logs
// failures as the index does ("chat index <operation> failed: <failure>").
// For a caller that holds the store lock itself, and for tests.
template <typename T>
Perform<T> performOn(ChatIndexStore *store);

} // namespace ChatIndexSearch
