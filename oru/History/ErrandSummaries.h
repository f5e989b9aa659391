#pragma once
// The one-line texts under a history row: the preview of a conversation's
// latest message, the first sentence of an errand's result, the errand's
// subtitle (its open question, else that sentence, else a word for its
// status) and the status words themselves. Lengths count user-perceived
// characters; a cut text ends in "…". Pure functions, any thread.
#include "oru/Client/OruTask.h"

#include <QString>

#include <optional>

namespace ErrandSummaries {

// Longest text shown before the cut mark.
inline constexpr int kPreviewCharacters = 160;

// "Running", "Needs you", "Needs your OK", "Done", "Stopped", "Failed", "Paused".
QString statusWord(TaskStatus status);

// The text's lines (split at LF, VT, FF, CR, CR LF, NEL, U+2028, U+2029; empty
// ones dropped) joined with single spaces, trimmed of tabs and space
// separators at both ends.
QString fold(const QString &text);

// Whether `fold(text)` is empty (nothing but line breaks and horizontal
// space), without building it: stops at the first visible character.
bool foldsToNothing(QStringView text);

// The first `limit` characters followed by "…" when the text is longer.
QString cut(const QString &text, int limit = kPreviewCharacters);

// "No messages yet" for no text or a text that folds to nothing; otherwise
// the folded text, cut.
QString historyPreviewText(const std::optional<QString> &text);

// The fewest UTF-16 units of a text's start from which its preview can be
// told without the rest.
inline constexpr int kPreviewStartUnits = (kPreviewCharacters * 4 + 64) * 2 + 1;

// historyPreviewText of every text that begins with `start`, when `start`
// settles it (it holds at least kPreviewStartUnits units and the preview
// ends well inside it); nothing when what follows could change it.
std::optional<QString> historyPreviewFromStart(const QString &start);

// The first sentence of the first line that is neither blank nor a heading,
// without emphasis marks, a leading "- ", then "> ", and a numbered-list
// marker; nothing when that line has nothing left.
std::optional<QString> resultSummaryLine(const QString &result);

// While the errand waits for the person: the text of its latest question step
// (nothing when that step has no text or there is none). Nothing otherwise.
std::optional<QString> openQuestion(const OruTask &errand);

// The open question folded and cut (even when that leaves nothing); else the
// result's summary line; else the status word.
QString historySubtitle(const OruTask &errand);

} // namespace ErrandSummaries
