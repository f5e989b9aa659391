/*
 * Cleans caption text in two independent passes that share one step: the string is first cut into
 * grapheme clusters, and all pattern tests then run on that list. The link pass finds matches by
 * list index but reports them as UTF-16 offsets, which the replacement uses to copy the stretches
 * between links. The underscore pass rebuilds the text cluster by cluster, looking at both
 * neighbours.
 */
#include "oru/History/CaptionText.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

namespace CaptionText {

namespace {

struct Character
{
    // UTF-16 offset in the source text, not to be mixed up with the character's index in the list.
    qsizetype start;
    QString text;
};

QList<Character> characters(const QString &text)
{
    QList<Character> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // The finder returns -1 past the end, so empty text gives an empty list.
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        out.append({start, text.mid(start, next - start)});
        start = next;
    }
    return out;
}

bool is(const Character &c, char ascii)
{
    // The size test rejects a base character carrying a combining mark.
    return c.text.size() == 1 && c.text.at(0) == QLatin1Char(ascii);
}

char32_t firstScalar(const QString &text)
{
    const QList<uint> scalars = text.toUcs4();
    return scalars.isEmpty() ? 0 : char32_t(scalars.first());
}

bool isLetterOrNumber(const Character &c)
{
    // Only the first code point decides, so "e" with a combining accent still counts as a letter.
    const UChar32 scalar = UChar32(firstScalar(c.text));
    return u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC)
           || u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// The index of the first character at or after `from` equal to `ascii`; -1 when none.
qsizetype find(const QList<Character> &chars, qsizetype from, char ascii)
{
    for (qsizetype i = from; i < chars.size(); ++i)
        if (is(chars.at(i), ascii))
            return i;
    return -1;
}

} // namespace

QList<MarkdownLinkMatch> markdownLinkMatches(const QString &text)
{
    QList<MarkdownLinkMatch> matches;
    const QList<Character> chars = characters(text);
    qsizetype i = 0;
    while (i < chars.size()) {
        if (!is(chars.at(i), '[')) {
            ++i;
            continue;
        }
        const qsizetype close = find(chars, i + 1, ']');
        const bool opensTarget = close >= 0 && close + 1 < chars.size() && is(chars.at(close + 1), '(');
        const qsizetype end = opensTarget ? find(chars, close + 2, ')') : -1;
        if (end < 0) {
            // Moves on by one character only, so in "[a] [b](c)" the second bracket still gets its
            // turn.
            ++i;
            continue;
        }
        // For "[a](b)", i is 0, close 2 and end 5, giving start 0, length 6 and text "a".
        const qsizetype textStart = chars.at(i).start + 1;
        const qsizetype stop = chars.at(end).start + 1;
        matches.append({chars.at(i).start, stop - chars.at(i).start,
                        text.mid(textStart, chars.at(close).start - textStart)});
        i = end + 1;
    }
    return matches;
}

QString markdownLinkText(const MarkdownLinkMatch &match)
{
    return match.linkText;
}

QString replacingMarkdownLinks(const QString &text)
{
    QString out;
    qsizetype kept = 0;
    for (const MarkdownLinkMatch &match : markdownLinkMatches(text)) {
        out += QStringView(text).mid(kept, match.start - kept);
        out += markdownLinkText(match);
        kept = match.start + match.length;
    }
    // Copies the tail after the last link, or the whole text when nothing matched.
    out += QStringView(text).mid(kept);
    return out;
}

QString removeStrayUnderscores(const QString &text)
{
    const QList<Character> chars = characters(text);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const Character &c = chars.at(i);
        if (!is(c, '_')) {
            out += c.text;
            continue;
        }
        // An underscore at either end of the text lacks a neighbour and is dropped: "_a_b_"
        // becomes "a_b".
        const bool joins = i > 0 && i + 1 < chars.size() && isLetterOrNumber(chars.at(i - 1))
                           && isLetterOrNumber(chars.at(i + 1));
        if (joins)
            out += c.text;
    }
    return out;
}

} // namespace CaptionText
