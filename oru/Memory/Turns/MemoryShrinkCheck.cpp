/*
 * Counts the lines of an old text that a new text lacks. Both texts take the same path through
 * comparableLines, which evens out line ends, trailing blanks and task boxes, so only the
 * remaining differences count. The lines are then matched by number of occurrences, which makes
 * their order irrelevant but not their repeats.
 */
#include "oru/Memory/Turns/MemoryShrinkCheck.h"

#include <QHash>

namespace {

bool isBlank(char32_t c)
{
    return c == U' ' || c == U'\t';
}

// The line as Unicode scalars, so positions never split a surrogate pair.
QList<char32_t> scalarsOf(const QString &text)
{
    QList<char32_t> out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4())
        out.append(c);
    return out;
}

QString textOf(const QList<char32_t> &scalars, qsizetype from, qsizetype to)
{
    return QString::fromUcs4(scalars.constData() + from, to - from);
}

// The position after a list marker ("-", "*", "+", or digits then "." or ")")
// that starts at `at` and is followed by at least one space or tab; `at`
// itself when there is no such marker.
qsizetype afterMarker(const QList<char32_t> &line, qsizetype at)
{
    const qsizetype n = line.size();
    qsizetype end = at;
    if (at < n && (line[at] == U'-' || line[at] == U'*' || line[at] == U'+')) {
        end = at + 1;
    } else {
        qsizetype digits = at;
        while (digits < n && line[digits] >= U'0' && line[digits] <= U'9')
            ++digits;
        // For "12) milk" digits stops at 2 on the bracket and end becomes 3. Digits without a
        // closing "." or ")" are plain text.
        if (digits == at || digits >= n || (line[digits] != U'.' && line[digits] != U')'))
            return at;
        end = digits + 1;
    }
    // Without a blank after it the sign belongs to the text, as in "-5 degrees".
    if (end >= n || !isBlank(line[end]))
        return at;
    return end;
}

} // namespace

namespace MemoryShrinkCheck {

QString normalizedTaskLine(const QString &text)
{
    const QList<char32_t> line = scalarsOf(text);
    const qsizetype n = line.size();
    qsizetype indent = 0;
    while (indent < n && isBlank(line[indent]))
        ++indent;
    const qsizetype markerEnd = afterMarker(line, indent);
    qsizetype box = markerEnd;
    // Without a marker box stays at the indent, so a bare "[x] milk" is handled as a box too.
    if (markerEnd != indent)
        while (box < n && isBlank(line[box]))
            ++box;
    // The length test comes first because it covers the reads up to box + 2.
    if (n - box < 3 || line[box] != U'[' || line[box + 2] != U']')
        return text;
    const char32_t tick = line[box + 1];
    if (tick != U' ' && tick != U'x' && tick != U'X')
        return text;
    qsizetype rest = box + 3;
    while (rest < n && isBlank(line[rest]))
        ++rest;
    // The spacing around the box is rebuilt as well: "-   [X]  milk" has markerEnd 1 and gives "-
    // [ ] milk", so a change of spacing there is not a dropped line.
    return textOf(line, 0, markerEnd) + QStringLiteral(" [ ] ") + textOf(line, rest, n);
}

QStringList comparableLines(const QString &text)
{
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(u'\r', u'\n');
    QStringList out;
    for (const QString &piece : unified.split(u'\n')) {
        qsizetype end = piece.size();
        while (end > 0 && (piece[end - 1] == u' ' || piece[end - 1] == u'\t' || piece[end - 1] == u'\r'))
            --end;
        if (end == 0)
            continue;
        out.append(normalizedTaskLine(piece.left(end)));
    }
    return out;
}

qint64 droppedLineCount(const QString &oldText, const QString &newText)
{
    QHash<QByteArray, qint64> available;
    for (const QString &line : comparableLines(newText))
        ++available[line.toUtf8()];
    qint64 dropped = 0;
    for (const QString &line : comparableLines(oldText)) {
        auto found = available.find(line.toUtf8());
        // Each match uses up one occurrence: for old lines "a", "a" and a single new "a", the
        // first lowers the count from 1 to 0 and the second is counted as dropped.
        if (found != available.end() && *found > 0)
            --*found;
        else
            ++dropped;
    }
    return dropped;
}

} // namespace MemoryShrinkCheck
