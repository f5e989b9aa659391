#pragma once
// The texts of a finished or failed answer: the one sentence the person reads
// when an answer stream stops badly, the removal of citation numbers whose
// sources the service dropped, and two small list helpers of the memory turns
// of a chat. The chat session exposes them as its own statics
// (ChatSession::failureText, ::removeCitations, ::ridingTitles, ::matchingNotes).
#include "oru/Chat/MarkdownParse.h"
#include "oru/Client/AnswerStream.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class Message;
struct cmark_node;

namespace AnswerTexts {

// The failure sentences (typographic apostrophes and dash included).
inline constexpr const char16_t *kGenerationInterruptedText =
    u"O.ru restarted while this answer was being written. Regenerate to try again.";
inline constexpr const char16_t *kUnauthorizedText =
    u"This device’s account key wasn’t accepted, so this answer couldn’t be collected. Check your account key in "
    u"Settings, then regenerate.";
inline constexpr const char16_t *kForbiddenText = u"O.ru wouldn’t return this answer for this account. Regenerate to try again.";
inline constexpr const char16_t *kBadRequestText = u"O.ru couldn’t read this request. Regenerate to try again.";
inline constexpr const char16_t *kCouldNotFinishText = u"O.ru couldn’t finish this answer. Regenerate to try again.";
inline constexpr const char16_t *kNoLongerHeldText =
    u"O.ru no longer has this answer — an unfinished answer is held for 48 hours. Regenerate to ask again.";

// The citation pattern: a bracket holding one or more one- or two-digit
// numbers separated by commas, such as [3] or [1, 4].
inline constexpr const char *kCitationPattern = R"(\[(\d{1,2}(?:\s*,\s*\d{1,2})*)\])";

// The sentence for a stopped stream. Server codes compare exactly (case matters).
QString failureText(const OruAPI::StreamStop &stop);

// The text with the dropped numbers taken out of every citation outside code:
// a citation keeps its other numbers (rewritten as "[a, b]") or disappears
// whole when none is left. Code is what the answer view shows as code
// (codeRanges below), and is copied untouched, so code such as a[1] keeps its
// index. With no dropped numbers the text comes back unchanged.
QString removeCitations(const QString &text, const QSet<int> &droppedNumbers);

// A range [first, second) of a text, in UTF-16 units.
using CodeRange = std::pair<qsizetype, qsizetype>;

// The parts of a text that the answer view draws as code, in order and not
// overlapping: fenced and indented code blocks (whole lines, fences and
// container markers included) and inline code spans (backticks included),
// as the GitHub-flavoured Markdown parser of the view reads the text. Where
// the span positions cannot be told exactly, the whole paragraph holding
// them counts as code, so code is never taken for prose.
QList<CodeRange> codeRanges(const QString &text);

// What one parse of a text tells about it: its code (as codeRanges) and the
// offsets where the text may be cut so that the parser reads the rest alone
// exactly as it reads it within the whole. Those are the starts of top-level
// blocks that follow a blank line: every block above has been closed by
// then, and nothing can hold the line or reach across it. Reference
// definitions are the exception (they apply to the whole text): a caller
// that cuts a text holding any must not trust the cut.
struct MarkdownCuts
{
    QList<CodeRange> code;
    QList<qsizetype> cuts; // ascending; never 0
};
MarkdownCuts codeRangesAndCuts(const QString &text);
// The same, handing over the parsed document (none when the text could not
// be parsed), for a reader of the same text that would parse it again.
MarkdownCuts codeRangesAndCuts(const QString &text, MarkdownParse::NodePtr &document);

// The first and last source line (1-based) of a block of a parse made with
// source positions, corrected where the parser's own are off (tables and the
// paragraph split off above them, raw HTML, underlined headings, code blocks
// left open inside a list item or quote). Shared with the answer view's
// block parse, so both agree on where each block is.
std::pair<int, int> markdownBlockLines(cmark_node *node);

// The titles of the notes that rode with an earlier answer's request:
// nothing when no memory summary is wanted; an empty list when there is no
// earlier message or it was deleted or left its store; the record's `rode`
// titles when the message holds a memory record; otherwise nothing when the
// message was never sent, else an empty list.
std::optional<QStringList> ridingTitles(bool summaryWanted, const Message *earlier);

// A note as the memory turns pass it: (title, text).
using NotePair = std::pair<QString, QString>;
// The pairs of `notes` (in order, each at most once) for which `among` holds
// a pair with the same folded title (canonical composition, then lower case)
// and exactly the same text.
QList<NotePair> matchingNotes(const QList<NotePair> &notes, const QList<NotePair> &among);

// The title folding used by matchingNotes.
QString foldedTitle(const QString &title);

} // namespace AnswerTexts
