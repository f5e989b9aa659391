#pragma once
// Two small text steps of the comparison card's caption cleaner: a Markdown
// link becomes its text, and low lines that do not join two letters or
// digits are dropped. Both treat text as user-perceived characters
// (extended grapheme clusters), so a mark combined with "[" or "_" makes
// another character that these rules leave alone. Pure functions, any thread.
#include <QList>
#include <QString>

namespace CaptionText {

// One match of the link pattern "[text](target)": where it stands in the
// searched text (UTF-16 offsets) and what its brackets held, line breaks
// included.
struct MarkdownLinkMatch
{
    qsizetype start = 0;
    qsizetype length = 0;
    QString linkText;

    bool operator==(const MarkdownLinkMatch &) const = default;
};

// Every match, left to right, without overlap. A "[" opens a link only when
// the first "]" after it is followed at once by "("; the target ends at the
// first ")".
QList<MarkdownLinkMatch> markdownLinkMatches(const QString &text);

// What one match is replaced with: the bracketed text as it stands.
QString markdownLinkText(const MarkdownLinkMatch &match);

// The text with every link replaced by its text.
QString replacingMarkdownLinks(const QString &text);

// The text without the low lines that do not stand between two characters
// each of which is a letter or a number (of any script); neighbours are read
// from the input, so two low lines in a row both go.
QString removeStrayUnderscores(const QString &text);

} // namespace CaptionText
