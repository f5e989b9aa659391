/*
 * Reads a text's front matter into decoded values and a body, and can also cut one entry out of
 * the raw text. Parsing runs in stages: line ends are unified, the two delimiter lines found, the
 * lines between them grouped by key, and each group joined and unquoted. A failure in any stage
 * travels up as an empty optional. The removal has its own line splitter because parsing discards
 * the original line ends, which the rewrite must put back.
 */
#include "oru/Skills/SkillFormat.h"

#include "oru/Platform/AsciiChars.h"

#include <QList>
#include <QStringList>

namespace SkillFrontMatter {
namespace {

const QString kDelimiter = QStringLiteral("---");

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Spaces and tabs only: a front matter's indentation and padding. Unicode
// white space is not trimmed here on purpose.
QString trimmed(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QString trailingTrimmed(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && isBlank(text.at(end - 1)))
        --end;
    return text.left(end);
}

// One key and the lines that belong to it.
struct Entry
{
    QString key;
    QString head;
    QStringList more;
};

// A "#" at the start or after a blank begins a comment; "tag#1" stays text.
QString withoutComment(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('#') && (i == 0 || isBlank(text.at(i - 1))))
            return trimmed(text.left(i));
    }
    return text;
}

bool isKeyCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'
        || u == u'-';
}

// The key line's key and head, or nothing when the line is not a key line.
std::optional<Entry> keyLine(const QString &line)
{
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    // Covers both a missing colon (-1) and a colon in front (0), which would leave an empty key.
    if (colon <= 0)
        return std::nullopt;
    for (qsizetype i = 0; i < colon; ++i) {
        if (!isKeyCharacter(line.at(i)))
            return std::nullopt;
    }
    // The colon must end the line or be followed by a blank: `a:` and `a: b` are key lines, while
    // `a:b` is not and makes the whole text fail.
    if (colon + 1 < line.size() && !isBlank(line.at(colon + 1)))
        return std::nullopt;
    return Entry{line.left(colon), trimmed(line.mid(colon + 1)), {}};
}

// The lines between the delimiters as entries, or nothing when a line is
// neither a comment, an empty line, a continuation nor a key line.
std::optional<QList<Entry>> readEntries(const QList<QString> &lines)
{
    QList<Entry> entries;
    for (const QString &line : lines) {
        if (line.isEmpty()) {
            if (!entries.isEmpty())
                entries.last().more.append(QString());
            continue;
        }
        // Indentation alone makes a line a continuation, so an indented `b: 2` is text of the
        // entry above, not a key. Indented text with no entry above it is malformed.
        if (isBlank(line.front())) {
            const QString text = trimmed(line);
            if (entries.isEmpty()) {
                if (text.isEmpty())
                    continue;
                return std::nullopt;
            }
            entries.last().more.append(text);
            continue;
        }
        if (line.front() == QLatin1Char('#'))
            continue;
        std::optional<Entry> entry = keyLine(line);
        if (!entry)
            return std::nullopt;
        entries.append(std::move(*entry));
    }
    return entries;
}

// After a closing quote only blanks and a comment may follow.
bool restIsComment(const QString &text, qsizetype from)
{
    const QString rest = trimmed(text.mid(from));
    return rest.isEmpty() || rest.front() == QLatin1Char('#');
}

// Decodes a text that starts with a single quote. Two quotes in a row stand for one and nothing
// else is an escape: `'it''s' # x` gives `it's`. A missing closing quote gives no value.
std::optional<QString> singleQuoted(const QString &text)
{
    QString value;
    qsizetype i = 1;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\'')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\'')) {
                value.append(c);
                i += 2;
                continue;
            }
            if (!restIsComment(text, i + 1))
                return std::nullopt;
            return value;
        }
        value.append(c);
        ++i;
    }
    return std::nullopt;
}

// Decodes a text that starts with a double quote. An escape not listed below, such as `\x`, fails
// the value instead of being kept as typed, and so does a missing closing quote.
std::optional<QString> doubleQuoted(const QString &text)
{
    QString value;
    qsizetype i = 1;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"')) {
            if (!restIsComment(text, i + 1))
                return std::nullopt;
            return value;
        }
        if (c != QLatin1Char('\\')) {
            value.append(c);
            ++i;
            continue;
        }
        if (i + 1 >= text.size())
            return std::nullopt;
        const QChar escape = text.at(i + 1);
        switch (escape.unicode()) {
        case u' ':
        case u'"':
        case u'/':
        case u'\\':
            value.append(escape);
            break;
        case u'n':
            value.append(QLatin1Char('\n'));
            break;
        case u'r':
            value.append(QLatin1Char('\r'));
            break;
        case u't':
            value.append(QLatin1Char('\t'));
            break;
        case u'u': {
            if (i + 6 > text.size())
                return std::nullopt;
            const QString hex = text.mid(i + 2, 4);
            for (QChar h : hex) {
                if (!Ascii::isHexDigit(h))
                    return std::nullopt;
            }
            const char32_t scalar = char32_t(hex.toUInt(nullptr, 16));
            // Four digits never reach U+110000; a lone surrogate is no text.
            if (scalar >= 0xD800 && scalar <= 0xDFFF)
                return std::nullopt;
            // One UTF-16 unit is enough: since both halves of a surrogate pair are refused, a
            // character above U+FFFF has to be written directly, not escaped.
            value.append(QChar(char16_t(scalar)));
            i += 6;
            continue;
        }
        default:
            return std::nullopt;
        }
        i += 2;
    }
    return std::nullopt;
}

std::optional<QString> decodeScalar(const QString &text)
{
    if (text.isEmpty())
        return QString();
    if (text.front() == QLatin1Char('\''))
        return singleQuoted(text);
    if (text.front() == QLatin1Char('"'))
        return doubleQuoted(text);
    return withoutComment(text);
}

// Turns an entry's lines into one string. Blank lines at both ends go first, for blocks too, so
// the `-` and `+` indicators give the same result as the bare one and a block never ends in a line
// break.
std::optional<QString> valueOf(const Entry &entry)
{
    QStringList lines = entry.more;
    while (!lines.isEmpty() && lines.front().isEmpty())
        lines.removeFirst();
    while (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();

    const QString indicator = withoutComment(entry.head);
    if (indicator == u"|" || indicator == u"|-" || indicator == u"|+")
        return lines.join(QLatin1Char('\n'));
    // Inner blank lines are still empty strings here, so `a`, a blank line and `b` fold to `a  b`
    // with two spaces; the literal form above keeps the empty line.
    if (indicator == u">" || indicator == u">-" || indicator == u">+")
        return lines.join(QLatin1Char(' '));

    // An empty key line does not add a blank in front of its continuation.
    QStringList parts;
    if (!entry.head.isEmpty())
        parts.append(entry.head);
    for (const QString &line : std::as_const(lines)) {
        if (!line.isEmpty())
            parts.append(line);
    }
    // Quotes are decoded after the join, so a quoted value may span lines, each break being read
    // as one space.
    return decodeScalar(parts.join(QLatin1Char(' ')));
}

// One line of a text with its own terminator, for a rewrite that keeps
// every byte it does not drop.
struct Line
{
    QString text;
    QString end;
};

// Splits at LF, CR or CRLF so that all texts and ends put together again give the input. `a\r\nb`
// gives `a` ending in CRLF and `b` with no end. The last piece is added even when empty, so the
// list always has a first line.
QList<Line> splitKeepingEnds(const QString &text)
{
    QList<Line> lines;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            const bool crlf = c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n');
            const qsizetype endLength = crlf ? 2 : 1;
            lines.append(Line{text.mid(start, i - start), text.mid(i, endLength)});
            i += endLength;
            start = i;
            continue;
        }
        ++i;
    }
    lines.append(Line{text.mid(start), QString()});
    return lines;
}

// For comparisons only; the rewrite copies the untouched line. Byte-order marks are dropped so
// that one in front of the first delimiter does not hide it.
QString cleaned(const QString &text)
{
    QString withoutMarks = text;
    withoutMarks.remove(QChar(0xFEFF));
    return trailingTrimmed(withoutMarks);
}

bool isTryLine(const QString &cleanedText)
{
    if (!cleanedText.startsWith(QLatin1String("try:")))
        return false;
    return cleanedText.size() == 4 || isBlank(cleanedText.at(4));
}

// A line that still belongs to the entry above it.
bool continuesEntry(const Line &line)
{
    const QString text = cleaned(line.text);
    if (text.isEmpty())
        return true;
    const QChar first = text.front();
    return isBlank(first) || first == QLatin1Char('#');
}

} // namespace

std::optional<Parsed> parse(const QString &input)
{
    QString text = input;
    // Has to happen before the first-line test, which would otherwise find the mark in front of
    // the dashes.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // CRLF goes first: replacing every CR first would turn one CRLF into two line ends.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QList<QString> lines = text.split(QLatin1Char('\n'));

    if (lines.isEmpty() || trailingTrimmed(lines.front()) != kDelimiter)
        return std::nullopt;
    qsizetype closing = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (trailingTrimmed(lines.at(i)) == kDelimiter) {
            closing = i;
            break;
        }
    }
    if (closing < 0)
        return std::nullopt;

    // With `closing` at 1 there are no lines between the delimiters; the empty block is still well
    // formed and gives no values.
    const std::optional<QList<Entry>> entries = readEntries(lines.mid(1, closing - 1));
    if (!entries)
        return std::nullopt;
    Parsed parsed;
    for (const Entry &entry : *entries) {
        std::optional<QString> value = valueOf(entry);
        if (!value)
            return std::nullopt;
        parsed.values.insert(entry.key, *value);
    }

    QString body = lines.mid(closing + 1).join(QLatin1Char('\n'));
    qsizetype leading = 0;
    while (leading < body.size() && body.at(leading) == QLatin1Char('\n'))
        ++leading;
    parsed.body = body.mid(leading);
    return parsed;
}

QString removingTry(const QString &text)
{
    const QList<Line> lines = splitKeepingEnds(text);
    if (cleaned(lines.front().text) != kDelimiter)
        return text;
    qsizetype closing = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (cleaned(lines.at(i).text) == kDelimiter) {
            closing = i;
            break;
        }
    }
    if (closing < 0)
        return text;

    QString result = lines.front().text + lines.front().end;
    qsizetype i = 1;
    while (i < closing) {
        // Every match is dropped, so a repeated key goes too, along with blank lines and comments
        // directly below it. Both loops stop at `closing`, which keeps the delimiter and the body
        // out of their reach.
        if (isTryLine(cleaned(lines.at(i).text))) {
            ++i;
            while (i < closing && continuesEntry(lines.at(i)))
                ++i;
            continue;
        }
        result += lines.at(i).text + lines.at(i).end;
        ++i;
    }
    for (qsizetype j = closing; j < lines.size(); ++j)
        result += lines.at(j).text + lines.at(j).end;
    return result;
}

} // namespace SkillFrontMatter
