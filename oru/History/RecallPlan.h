#pragma once
// Recall: which earlier conversations ride with a new question, as short,
// titled, dated excerpts. The chat index finds candidates (its matches for the
// question's words, then one newest row of each conversation whose title the
// question names); the pick ranks them, keeps one per conversation and at
// most six, and keeps the rendered whole within its size.
//
// Also the recall text cleaner, which the index applies to every message
// before it is indexed, so recalled text never carries marker text or
// invisible control characters.
//
// Everything here is synchronous, keeps no state and never fails. Lengths
// count UTF-16 units.
#include "oru/Chat/ChatIndexing.h"
#include "oru/History/ChatIndexSearch.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

#include <memory>
#include <optional>

namespace RecallPlan {

inline constexpr qsizetype kPickLimit = 6;
inline constexpr qsizetype kExcerptLength = 600;
inline constexpr qsizetype kContextBefore = 150;
inline constexpr qsizetype kTotalSize = 4000;
inline constexpr qsizetype kSeparatorSize = 2;
inline constexpr qsizetype kTitleLength = 120;
inline constexpr qsizetype kShortestTitleRun = 3;

// The text as recall may show it: newlines made line feeds, control and
// format characters dropped (tabs, line feeds and the zero-width joiner and
// non-joiner kept: emoji sequences and Persian and Indic words need them),
// cut before the first memory marker, trimmed of spaces, line feeds and tabs.
QString cleanText(const QString &text);

// The part of `text` around the first word that meets `terms`, at most
// `longest` units, cut at word starts and ends, "..." marking each cut end.
QString excerpt(const QString &text, const QSet<QString> &terms, qsizetype longest = kExcerptLength);

// A conversation title fit to show: no control or format characters, no
// angle brackets, single spaces, at most 120 units; "Untitled" when empty.
QString displayTitle(const QString &title);

// Every run of 1 to 4 consecutive words of the question, joined with nothing.
QSet<QString> queryRuns(const QStringList &questionWords);

// Whether a question with these terms and runs names a conversation titled
// `title`: a title word is a term, or the whole title or a run of two or more
// title words, joined and at least 3 characters, is a query run.
bool titleMatches(const QString &title, const QSet<QString> &terms, const QSet<QString> &runs);

// The candidate rows for a question: the index's matches, then the newest row
// of each title-matched conversation that had no match. Rows of `exclude`
// are never asked for.
QList<ChatIndexRow> candidates(const QString &question, const std::optional<QUuid> &exclude,
                               const ChatIndexReads &index);

// The picks in recall order: best strong hit per conversation, at most six,
// stopping at the first that would take the rendered whole above 4,000.
QList<Picked> pickRows(const QString &question, const QList<ChatIndexRow> &rows,
                       const std::optional<QUuid> &conversation, const QTimeZone &zone);

// The size of a pick as the request renders it.
qsizetype renderedSize(const RecallItem &item);

// A day as recall shows it: "%04d-%02d-%02d" in `zone`.
QString dayString(const QDateTime &date, const QTimeZone &zone);

// The made recall the planner carries from the index reads to the pick.
class Candidates : public Made
{
public:
    explicit Candidates(QList<ChatIndexRow> rows);
    QList<Picked> pick(const QString &question, const std::optional<QUuid> &conversation,
                       const QTimeZone &zone) const override;
    const QList<ChatIndexRow> &rows() const { return m_rows; }

private:
    QList<ChatIndexRow> m_rows;
};

// The candidates for a question as a made recall, for ChatIndex::makeRecall.
std::shared_ptr<const Made> makeFrom(const QString &question, const std::optional<QUuid> &exclude,
                                     const ChatIndexReads &index);

} // namespace RecallPlan
