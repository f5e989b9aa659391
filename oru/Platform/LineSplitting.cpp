/*
 * Cuts text into lines in two ways: at any Unicode line break, with a cap on cuts and optional
 * dropping of empty pieces, or at LF alone with a trailing CR removed. Only the first consults
 * isLineBreak, so U+2028 splits there but stays inside a line in the second.
 */
#include "oru/Platform/LineSplitting.h"

namespace LineSplitting {

bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimHorizontalSpace(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text.at(begin)))
        ++begin;
    while (end > begin && isHorizontalSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

} // namespace LineSplitting

QStringList splitOnNewlines(const QString &text, int maxSplits, bool omitEmpty)
{
    QStringList pieces;
    qsizetype start = 0;
    // Appends text[start, end) unless it is empty and empties are left out;
    // tells whether it appended, since only appended pieces count as cuts.
    const auto append = [&](qsizetype end) {
        if (end == start && omitEmpty)
            return false;
        pieces.append(text.mid(start, end - start));
        return true;
    };

    // A cap of zero or less means no cuts: the text comes back whole.
    if (maxSplits <= 0 || text.isEmpty()) {
        if (!(text.isEmpty() && omitEmpty))
            pieces.append(text);
        return pieces;
    }

    qsizetype i = 0;
    const qsizetype size = text.size();
    while (i < size) {
        if (!LineSplitting::isLineBreak(text.at(i))) {
            ++i;
            continue;
        }
        const bool appended = append(i);
        // CR LF is one character, hence one break.
        const qsizetype breakLength = (text.at(i) == u'\r' && i + 1 < size && text.at(i + 1) == u'\n') ? 2 : 1;
        i += breakLength;
        start = i;
        // Checked only after an appended piece: "\na\n\nb" with maxSplits 1 and omitEmpty gives
        // "a" and "\nb", the rest staying uncut.
        if (appended && pieces.size() == maxSplits)
            break;
    }
    // When a break ends the text, start equals size: "a\n" gives "a" and an empty piece, or only
    // "a" with omitEmpty.
    if (start != size || !omitEmpty)
        pieces.append(text.mid(start));
    return pieces;
}

QStringList splitLinesDroppingCR(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    for (QString &line : lines) {
        // One CR at most goes, so "a\r\r\n" leaves "a\r".
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}
