#pragma once
// The program's two ways of cutting text into lines. They live at the bottom
// of the layers because note previews, tool output, the brain's ignore rules
// and the chat's picture captions all cut lines and must agree on what a line
// break is.
#include <QString>
#include <QStringList>

#include <limits>

namespace LineSplitting {

inline constexpr int kNoLimit = std::numeric_limits<int>::max();

// True for the characters that end a line: LF, VT, FF, CR, NEL (U+0085),
// LINE SEPARATOR (U+2028) and PARAGRAPH SEPARATOR (U+2029).
bool isLineBreak(QChar c);

// Spaces of every width and tabs: the white space inside a line, never a
// line break.
bool isHorizontalSpace(QChar c);

// The text without horizontal white space at either end (line breaks stay).
QString trimHorizontalSpace(const QString &text);

} // namespace LineSplitting

// Cuts `text` at line breaks, a CR LF pair counting as one break, at most
// `maxSplits` times from the start (the rest after the last cut is the final
// piece). With `omitEmpty`, empty pieces are left out (and do not count as
// cuts) and an empty text gives no pieces; without it every piece stays and an
// empty text gives one empty piece.
QStringList splitOnNewlines(const QString &text, int maxSplits = LineSplitting::kNoLimit, bool omitEmpty = false);

// Cuts `text` at every LF only, keeping empty pieces (n line feeds give n + 1
// lines, an empty text one empty line), and drops one trailing CR from each
// line. Nothing else is removed.
QStringList splitLinesDroppingCR(const QString &text);
