/*
 * Turns Markdown prose into text ready for display, and decides which links and images an answer
 * may open. Citation marks such as "[2]" become superscript links, except in code, link
 * destinations and escaped brackets; in compact mode wide tables are reflowed first. prepare()
 * handles a whole text in one go, while Preparer keeps restart points at blank lines, so that
 * growing text is redone only from the last point before the change. routeAnswerLink() later maps
 * a citation link back to the address of its source.
 */
#include "OruMac/Interface/Answer/MarkdownAnswer.h"

#include "OruMac/Interface/Answer/MarkdownAnswerBlocks.h"
#include "OruMac/Interface/Answer/ReflowWideTables.h"

#include <QSet>

namespace MarkdownAnswerText {

namespace {

struct Range
{
    qsizetype begin;
    qsizetype end; // exclusive
};

bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QStringView stripped(QStringView s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isSpaceOrTab(s[b]))
        ++b;
    while (e > b && isSpaceOrTab(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

qsizetype runLength(const QString &line, qsizetype at, QChar c)
{
    qsizetype n = 0;
    while (at + n < line.size() && line[at + n] == c)
        ++n;
    return n;
}

// End (exclusive) of a link destination whose "(" is at `open`: the matching
// ")" with nested parentheses and backslash escapes; the line end when open.
qsizetype destinationEnd(const QString &line, qsizetype open)
{
    // The scan starts on the "(" itself, so depth is 1 at once. In "[a](b(c)d)" with open at 3,
    // depth runs 1, 2, 1, 0 and the result is 10, one past the last ")".
    int depth = 0;
    for (qsizetype i = open; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('<') && i == open + 1) {
            // <destination>: up to the closing ">", then on to the ")".
            const qsizetype close = line.indexOf(QLatin1Char('>'), i + 1);
            if (close < 0)
                return line.size();
            i = close;
            continue;
        }
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')') && --depth == 0)
            return i + 1;
    }
    return line.size();
}

// End (exclusive) of an autolink "<scheme:...>" starting at `at`, or -1.
qsizetype autolinkEnd(const QString &line, qsizetype at)
{
    // The scheme needs an ASCII letter first and 2 to 32 characters, so "<a:b>" is refused, as is
    // whitespace or another "<" before the closing ">". For "<mailto:me>" at 0 the result is 11.
    qsizetype i = at + 1;
    if (i >= line.size() || !line[i].isLetter() || line[i].unicode() > 127)
        return -1;
    qsizetype schemeLength = 0;
    while (i < line.size()) {
        const QChar c = line[i];
        const bool ok = c.unicode() < 128
                        && (c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('.') || c == QLatin1Char('-'));
        if (!ok)
            break;
        ++schemeLength;
        ++i;
    }
    if (schemeLength < 2 || schemeLength > 32 || i >= line.size() || line[i] != QLatin1Char(':'))
        return -1;
    for (++i; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == QLatin1Char('>'))
            return i + 1;
        if (c.isSpace() || c == QLatin1Char('<'))
            return -1;
    }
    return -1;
}

// The parts of a line that citation linking must not touch.
QList<Range> protectedRanges(const QString &line)
{
    QList<Range> ranges;
    // The destination of a reference definition "[label]: destination".
    static const QRegularExpression definition(QStringLiteral("^ {0,3}\\[[^\\]]+\\]:"));
    if (const QRegularExpressionMatch m = definition.match(line); m.hasMatch())
        ranges.append({m.capturedEnd(), line.size()});

    // The scan jumps past each range it adds, so a backtick inside a link destination opens no
    // code span, and a bracket inside a code span starts no link.
    for (qsizetype i = 0; i < line.size();) {
        const QChar c = line[i];
        if (c == QLatin1Char('\\')) {
            i += 2;
            continue;
        }
        if (c == QLatin1Char('`')) {
            // A code span closes at the next run of exactly as many backticks;
            // an unclosed run keeps the rest of the line as written.
            const qsizetype n = runLength(line, i, c);
            qsizetype j = i + n;
            qsizetype close = -1;
            while (j < line.size()) {
                if (line[j] == c) {
                    const qsizetype m = runLength(line, j, c);
                    if (m == n) {
                        close = j;
                        break;
                    }
                    // A run of another length is skipped as a whole; going on by one character
                    // would let the tail of three backticks pass for a closing pair.
                    j += m;
                } else {
                    ++j;
                }
            }
            if (close < 0) {
                ranges.append({i, line.size()});
                break;
            }
            ranges.append({i, close + n});
            i = close + n;
            continue;
        }
        if (c == QLatin1Char(']') && i + 1 < line.size() && line[i + 1] == QLatin1Char('(')) {
            const qsizetype end = destinationEnd(line, i + 1);
            ranges.append({i + 1, end});
            i = end;
            continue;
        }
        if (c == QLatin1Char('<')) {
            const qsizetype end = autolinkEnd(line, i);
            if (end > 0) {
                ranges.append({i, end});
                i = end;
                continue;
            }
        }
        ++i;
    }
    return ranges;
}

bool overlaps(const QList<Range> &ranges, qsizetype begin, qsizetype end)
{
    for (const Range &r : ranges) {
        // Both ranges exclude their end, so two that only touch do not overlap.
        if (begin < r.end && r.begin < end)
            return true;
    }
    return false;
}

bool escaped(const QString &line, qsizetype at)
{
    // Backslashes pair up: one before the bracket escapes it, while two stand for a written
    // backslash and leave the bracket live. Only an odd count escapes.
    qsizetype n = 0;
    while (at - 1 - n >= 0 && line[at - 1 - n] == QLatin1Char('\\'))
        ++n;
    return n % 2 == 1;
}

bool mayBeIndentedCode(QStringView line)
{
    // Without "[" linking cannot change the line, so it does not matter whether it is code, and
    // the whole-text path is spared.
    if (!line.contains(QLatin1Char('[')))
        return false;
    if (line.startsWith(QLatin1Char('\t')) || line.startsWith(QLatin1String("    ")))
        return true;
    // Indentation mixing spaces and a tab can reach four columns as well.
    const qsizetype tab = line.indexOf(QLatin1Char('\t'));
    // A tab at index 1 to 3 after nothing but spaces still reaches column four, as in two spaces,
    // a tab and "[1]".
    return tab > 0 && tab < 4 && stripped(line.left(tab)).isEmpty();
}

bool mayHoldIndentedCode(const QStringList &lines)
{
    for (const QString &line : lines) {
        if (mayBeIndentedCode(line))
            return true;
    }
    return false;
}

bool isFenceLine(QStringView line)
{
    const QStringView test = stripped(line);
    return test.startsWith(QLatin1String("```")) || test.startsWith(QLatin1String("~~~"));
}

// One line of the line-by-line pass: a fence line flips the fence state and
// stays; other lines are linked outside fences.
QString linkFencedLine(const QString &line, bool &inFence)
{
    // The caller carries inFence from line to line, so lines have to be passed in text order.
    if (isFenceLine(line)) {
        inFence = !inFence;
        return line;
    }
    return inFence ? line : linkCitationsLine(line);
}

bool isBlankLine(QStringView line)
{
    return stripped(line).isEmpty();
}

} // namespace

QString superscriptDigits(QStringView digits)
{
    // The superscripts of 1, 2 and 3 lie apart from the others in Unicode, hence a table and not
    // an offset: "12" becomes U+00B9 U+00B2. Characters other than 0 to 9 are dropped.
    static const char16_t map[10] = {0x2070, 0x00B9, 0x00B2, 0x00B3, 0x2074, 0x2075, 0x2076, 0x2077, 0x2078, 0x2079};
    QString out;
    out.reserve(digits.size());
    for (QChar c : digits) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out += QChar(map[c.unicode() - u'0']);
    }
    return out;
}

const QRegularExpression &citationPattern()
{
    // Matches numbers of one or two digits, as in "[3]" or "[1, 12]", but not "[123]". The
    // lookahead leaves out brackets followed by "(", which are links already.
    static const QRegularExpression pattern(QStringLiteral("\\[\\d{1,2}(?:\\s*,\\s*\\d{1,2})*\\](?!\\()"));
    return pattern;
}

QString citationLinks(QStringView match)
{
    // Each number becomes a link of its own: "[1, 12]" gives "[¹](scheme:1) [¹²](scheme:12)", with
    // kCitationScheme as the scheme.
    QStringList links;
    QString piece;
    auto flush = [&] {
        if (piece.isEmpty())
            return;
        links << QLatin1Char('[') + superscriptDigits(piece) + QStringLiteral("](") + QLatin1String(kCitationScheme)
                     + QLatin1Char(':') + piece + QLatin1Char(')');
        piece.clear();
    };
    for (QChar c : match) {
        if (c.isDigit())
            piece += c;
        else
            flush();
    }
    flush();
    return links.join(QLatin1Char(' '));
}

QString linkCitationsLine(const QString &line)
{
    if (!line.contains(QLatin1Char('[')))
        return line;
    const QList<Range> keep = protectedRanges(line);
    QString out;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator it = citationPattern().globalMatch(line);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype begin = m.capturedStart();
        const qsizetype end = m.capturedEnd();
        if (overlaps(keep, begin, end) || escaped(line, begin))
            continue;
        out += QStringView(line).mid(copied, begin - copied);
        out += citationLinks(m.capturedView());
        copied = end;
    }
    if (copied == 0)
        return line;
    out += QStringView(line).mid(copied);
    return out;
}

QString linkCitations(const QString &text)
{
    if (!text.contains(QLatin1Char('[')))
        return text;
    QStringList lines = text.split(QLatin1Char('\n'));

    // Indented code blocks are found by the Markdown parser itself (they
    // depend on what comes before them); only looked for when a line could be one.
    QSet<qsizetype> indentedCode;
    if (mayHoldIndentedCode(lines)) {
        for (const auto &[first, last] : indentedCodeLineRanges(text)) {
            // The ranges count lines from 1 and include the last one; the set holds indexes from
            // 0.
            for (int l = first; l <= last; ++l)
                indentedCode.insert(l - 1);
        }
    }

    bool inFence = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // A fence line is passed on even inside indented code, so it still flips inFence for the
        // lines after it.
        if (indentedCode.contains(i) && !isFenceLine(lines[i]))
            continue;
        lines[i] = linkFencedLine(lines[i], inFence);
    }
    return lines.join(QLatin1Char('\n'));
}

void Preparer::clear()
{
    m_prose.clear();
    m_prepared.clear();
    m_valid = false;
    m_incremental = false;
    m_restarts.clear();
    m_reused = 0;
}

// Wide tables and code fences never reach across a blank line, so the text
// after a blank line is prepared the same way whatever came before it, given
// the fence state at that point. Lines that could be indented code need the
// whole text (the parser decides), so such texts take the whole-text path.
QString Preparer::update(const QString &prose, bool compact)
{
    if (m_valid && compact == m_compact && prose == m_prose)
        return m_prepared;

    Restart from;
    // Restart points hold only if the previous pass was incremental and used the same compact
    // setting, because m_prepared is otherwise not built from the same pieces.
    if (m_valid && m_incremental && compact == m_compact && !m_restarts.isEmpty()) {
        qsizetype common = 0;
        const qsizetype limit = qMin(prose.size(), m_prose.size());
        const QChar *a = prose.constData();
        const QChar *b = m_prose.constData();
        while (common < limit && a[common] == b[common])
            ++common;
        for (qsizetype i = m_restarts.size() - 1; i >= 0; --i) {
            // Points are stored in rising order, so the first hit from the end is the last one
            // before the change. Those after it describe text that is no longer there and are cut
            // off.
            if (m_restarts[i].prose <= common) {
                from = m_restarts[i];
                m_restarts.resize(i + 1);
                break;
            }
        }
    }
    m_compact = compact;
    m_valid = true;

    // Testing the tail is enough, since the text before the restart point passed the same test in
    // an earlier incremental pass.
    const QStringView tail = QStringView(prose).mid(from.prose);
    bool wholeText = tail.contains(QLatin1Char('\r'));
    if (!wholeText) {
        for (QStringView line : tail.split(QLatin1Char('\n'))) {
            if (mayBeIndentedCode(line)) {
                wholeText = true;
                break;
            }
        }
    }
    if (wholeText) {
        m_prose = prose;
        m_prepared = prepare(prose, compact);
        // Turns the restart search off, so the next changed text is prepared from its start.
        m_incremental = false;
        m_restarts = {Restart{}};
        m_reused = 0;
        return m_prepared;
    }
    m_incremental = true;
    m_reused = from.prepared;
    prepareFrom(prose, from);
    return m_prepared;
}

void Preparer::prepareFrom(const QString &prose, const Restart &from)
{
    if (from.prose == 0)
        m_restarts = {Restart{}};
    // The kept text ends with the line end of the blank line; the next line
    // adds it back.
    m_prepared.truncate(from.prepared > 0 ? from.prepared - 1 : 0);
    m_prose = prose;

    bool inFence = from.inFence;
    bool firstOut = from.prepared == 0;
    qsizetype proseAt = from.prose;
    QStringList segment;
    qsizetype segmentEnd = proseAt;

    auto flush = [&](bool endsWithBlank) {
        if (segment.isEmpty())
            return;
        QStringList out = segment;
        if (m_compact) {
            const QString joined = segment.join(QLatin1Char('\n'));
            if (joined.contains(QLatin1Char('|')))
                out = reflowWideTables(joined, kCompactColumnLimit).split(QLatin1Char('\n'));
        }
        for (const QString &line : out) {
            if (!firstOut)
                m_prepared += QLatin1Char('\n');
            firstOut = false;
            // A line with neither "[" nor a fence marker would come back unchanged from linking,
            // so it is copied as it is.
            m_prepared += line.contains(QLatin1Char('[')) || isFenceLine(line) ? linkFencedLine(line, inFence) : line;
        }
        segment.clear();
        // The prepared offset counts a line end not yet written, hence the + 1. For "a\n\nb" the
        // point is prose 3, prepared 3, while m_prepared is "a\n", 2 long. When the text grows to
        // "a\n\nbc", the output is cut back to 2 characters, then "\n" and "bc" follow.
        if (endsWithBlank)
            m_restarts.append(Restart{segmentEnd, m_prepared.size() + 1, inFence});
    };

    const QStringView rest = QStringView(prose).mid(from.prose);
    qsizetype start = 0;
    while (true) {
        const qsizetype nl = rest.indexOf(QLatin1Char('\n'), start);
        const QStringView line = nl < 0 ? rest.mid(start) : rest.mid(start, nl - start);
        segment.append(line.toString());
        if (nl < 0)
            break;
        segmentEnd = from.prose + nl + 1;
        if (isBlankLine(line))
            flush(true);
        start = nl + 1;
    }
    flush(false);
}

QString prepare(const QString &prose, bool compact)
{
    QString text = prose;
    if (text.contains(QLatin1Char('\r'))) {
        // The pair has to go first; the other way round, each "\r\n" would become two line breaks.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    // The reflow comes before linking, so link markup does not count towards the column limit.
    // prepareFrom() keeps the same order.
    if (compact)
        text = reflowWideTables(text, kCompactColumnLimit);
    return linkCitations(text);
}

std::optional<int> citationNumber(const QString &href)
{
    const qsizetype colon = href.indexOf(QLatin1Char(':'));
    if (colon < 0 || QStringView(href).left(colon) != QLatin1String(kCitationScheme))
        return std::nullopt;
    QString digits;
    for (QChar c : href) {
        if (c.isDigit())
            digits += c;
    }
    // Without digits, or with a number too large for int, the link is no citation, and
    // routeAnswerLink() goes on to test it as a plain address.
    if (digits.isEmpty())
        return std::nullopt;
    bool ok = false;
    const int n = digits.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return n;
}

} // namespace MarkdownAnswerText

bool isOpenableAnswerUrl(const QUrl &url)
{
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    // A web address needs a host, which a mailto address does not have. Other schemes, such as
    // file, are refused.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return scheme == QLatin1String("mailto");
}

std::optional<QUrl> routeAnswerLink(const QString &href, const QList<CitationSource> &sources)
{
    if (const std::optional<int> n = MarkdownAnswerText::citationNumber(href)) {
        for (const CitationSource &source : sources) {
            // The first source with this number decides, even if its address cannot be opened; an
            // unknown number opens nothing.
            if (source.n != *n)
                continue;
            const QUrl url(source.url, QUrl::StrictMode);
            if (isOpenableAnswerUrl(url))
                return url;
            return std::nullopt;
        }
        return std::nullopt;
    }
    const QUrl url(href, QUrl::StrictMode);
    if (isOpenableAnswerUrl(url))
        return url;
    return std::nullopt;
}

QUrl answerViewImageAddress(const QString &source)
{
    // Stricter than for links: only an absolute https address with a host passes, and the rest
    // give an empty QUrl.
    const QUrl url(source, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty())
        return QUrl();
    return url;
}

QUrl OfflineMarkdownImages::Inline::inlineImage(const QString &) const
{
    // Refuses every image whatever its name, so code that asks for one has to be ready to catch
    // Refused.
    throw Refused();
}
