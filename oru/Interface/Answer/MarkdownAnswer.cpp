#include "oru/Interface/Answer/MarkdownAnswer.h"
#include "oru/Interface/Answer/MarkdownAnswerBlocks.h"

#include "oru/Chat/AnswerTexts.h"
#include "oru/Platform/AsciiChars.h"
#include "oru/Interface/Answer/ReflowWideTables.h"

#include <algorithm>

namespace MarkdownAnswerText {

namespace {

struct Range
{
    qsizetype begin;
    qsizetype end; // exclusive
};

// End (exclusive) of a link destination whose "(" is at `open`: the matching
// ")" with nested parentheses and backslash escapes; the line end when open.
qsizetype destinationEnd(const QString &line, qsizetype open)
{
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

// Where the label of a reference definition ("[label]:" after at most three
// spaces) ends, or -1 when the line is no definition.
qsizetype definitionLabelEnd(const QString &line)
{
    qsizetype i = 0;
    while (i < 3 && i < line.size() && line[i] == QLatin1Char(' '))
        ++i;
    if (i >= line.size() || line[i] != QLatin1Char('['))
        return -1;
    const qsizetype close = line.indexOf(QLatin1Char(']'), i + 1);
    if (close <= i + 1 || close + 1 >= line.size() || line[close + 1] != QLatin1Char(':'))
        return -1;
    return close + 2;
}

// The parts of a line that citation linking must not touch: its code (given,
// as the Markdown parser sees it), link destinations, autolinks and the
// destination of a reference definition.
QList<Range> protectedRanges(const QString &line, const QList<Range> &code)
{
    QList<Range> ranges = code;
    if (const qsizetype label = definitionLabelEnd(line); label > 0)
        ranges.append({label, line.size()});

    qsizetype nextCode = 0;
    for (qsizetype i = 0; i < line.size();) {
        while (nextCode < code.size() && code[nextCode].end <= i)
            ++nextCode;
        if (nextCode < code.size() && code[nextCode].begin <= i) {
            i = code[nextCode].end;
            continue;
        }
        const QChar c = line[i];
        if (c == QLatin1Char('\\')) {
            i += 2;
            continue;
        }
        if (c == QLatin1Char('`')) {
            // A backtick that opens no code span (yet: while an answer
            // streams its closer may still come) keeps the rest of the line
            // as written, so a citation never turns into a link and back.
            ranges.append({i, line.size()});
            break;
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
        if (begin < r.end && r.begin < end)
            return true;
    }
    return false;
}

bool escaped(const QString &line, qsizetype at)
{
    qsizetype n = 0;
    while (at - 1 - n >= 0 && line[at - 1 - n] == QLatin1Char('\\'))
        ++n;
    return n % 2 == 1;
}

// Links one line given the code in it (ranges relative to the line, in order).
QString linkLine(const QString &line, const QList<Range> &code)
{
    if (!line.contains(QLatin1Char('[')))
        return line;
    for (const Range &r : code) {
        if (r.begin <= 0 && r.end >= line.size())
            return line;
    }
    const QList<Range> keep = protectedRanges(line, code);
    QString out;
    qsizetype copied = 0;
    for (qsizetype from = 0;;) {
        const std::optional<CitationSpan> found = nextCitation(line, from);
        if (!found)
            break;
        const auto [begin, end] = *found;
        from = end;
        if (overlaps(keep, begin, end) || escaped(line, begin))
            continue;
        out += QStringView(line).mid(copied, begin - copied);
        out += citationLinks(QStringView(line).mid(begin, end - begin));
        copied = end;
    }
    if (copied == 0)
        return line;
    out += QStringView(line).mid(copied);
    return out;
}

QList<Range> asRanges(const QList<AnswerTexts::CodeRange> &code)
{
    QList<Range> out;
    out.reserve(code.size());
    for (const auto &[begin, end] : code)
        out.append({begin, end});
    return out;
}

} // namespace

QString superscriptDigits(QStringView digits)
{
    static const char16_t map[10] = {0x2070, 0x00B9, 0x00B2, 0x00B3, 0x2074, 0x2075, 0x2076, 0x2077, 0x2078, 0x2079};
    QString out;
    out.reserve(digits.size());
    for (QChar c : digits) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out += QChar(map[c.unicode() - u'0']);
    }
    return out;
}

namespace {

// The pattern's classes are ASCII ones (no Unicode properties were asked for).
// The end of up to two digits from `at` (`at` itself when none).
qsizetype digitsEnd(QStringView text, qsizetype at)
{
    qsizetype i = at;
    while (i < text.size() && i - at < 2 && Ascii::isDigit(text[i]))
        ++i;
    return i;
}

qsizetype spacesEnd(QStringView text, qsizetype at)
{
    while (at < text.size() && Ascii::isSpace(text[at]))
        ++at;
    return at;
}

// The end of the citation whose "[" is at `open`, or -1 when none starts there.
qsizetype citationEnd(QStringView text, qsizetype open)
{
    qsizetype end = digitsEnd(text, open + 1);
    if (end == open + 1)
        return -1;
    for (;;) {
        const qsizetype comma = spacesEnd(text, end);
        if (comma >= text.size() || text[comma] != QLatin1Char(','))
            break;
        const qsizetype digits = spacesEnd(text, comma + 1);
        const qsizetype after = digitsEnd(text, digits);
        if (after == digits)
            break;
        end = after;
    }
    if (end >= text.size() || text[end] != QLatin1Char(']'))
        return -1;
    if (end + 1 < text.size() && text[end + 1] == QLatin1Char('('))
        return -1;
    return end + 1;
}

} // namespace

std::optional<CitationSpan> nextCitation(QStringView text, qsizetype from)
{
    for (qsizetype open = text.indexOf(QLatin1Char('['), from); open >= 0;
         open = text.indexOf(QLatin1Char('['), open + 1)) {
        if (const qsizetype end = citationEnd(text, open); end > 0)
            return CitationSpan{open, end};
    }
    return std::nullopt;
}

const QRegularExpression &citationPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\[\\d{1,2}(?:\\s*,\\s*\\d{1,2})*\\](?!\\()"));
    return pattern;
}

QString citationLinks(QStringView match)
{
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
    return linkLine(line, asRanges(AnswerTexts::codeRanges(line)));
}

namespace {

constexpr qsizetype kReflowedCutsKept = 8;

// Links the citations of a text given its code, line by line. Linking never
// adds or removes a line end, so every line of the text is one line of the
// result; `marks` (ascending line starts of the text) receive the offsets
// where their lines start in the result.
QString linkWithCode(const QString &text, const QList<Range> &code, const QList<qsizetype> &marks = {},
                     QList<qsizetype> *markedAt = nullptr)
{
    if (!text.contains(QLatin1Char('['))) {
        if (markedAt)
            *markedAt = marks;
        return text;
    }
    QString out;
    out.reserve(text.size() + text.size() / 8);
    qsizetype next = 0; // first code range that may reach the current line
    qsizetype nextMark = 0;
    qsizetype lineStart = 0;
    while (true) {
        while (markedAt && nextMark < marks.size() && marks[nextMark] <= lineStart) {
            if (marks[nextMark] == lineStart)
                markedAt->append(out.size());
            ++nextMark;
        }
        const qsizetype nl = text.indexOf(QLatin1Char('\n'), lineStart);
        const qsizetype lineEnd = nl < 0 ? text.size() : nl;
        while (next < code.size() && code[next].end <= lineStart)
            ++next;
        QList<Range> inLine;
        for (qsizetype k = next; k < code.size() && code[k].begin < lineEnd; ++k)
            inLine.append({qMax(code[k].begin, lineStart) - lineStart, qMin(code[k].end, lineEnd) - lineStart});
        out += linkLine(text.mid(lineStart, lineEnd - lineStart), inLine);
        if (nl < 0)
            break;
        out += QLatin1Char('\n');
        lineStart = nl + 1;
    }
    return out;
}

// Line ends as the answer view reads them: "\r\n" and a lone "\r" become "\n".
QString normalisedLineEnds(const QString &prose)
{
    if (!prose.contains(QLatin1Char('\r')))
        return prose;
    QString text = prose;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// A reference definition ("[label]: destination") may be used by any link
// above or below it, so a text that may hold one is only prepared whole.
// Reflowed tables never make one: their lines begin with "**" or "- **".
bool mayHoldDefinitions(QStringView text)
{
    return text.contains(u"]:");
}

} // namespace

// Code is whatever the Markdown parser shows as code, found over the whole
// text: whether a line is code can depend on any line above it.
QString linkCitations(const QString &text)
{
    if (!text.contains(QLatin1Char('[')))
        return text;
    return linkWithCode(text, asRanges(AnswerTexts::codeRanges(text)));
}

QString prepare(const QString &prose, bool compact)
{
    QString text = normalisedLineEnds(prose);
    if (compact)
        text = reflowWideTables(text, kCompactColumnLimit);
    return linkCitations(text);
}

// ---------------------------------------------------------------- preparer
//
// Beside its last result the preparer keeps the cuts it found in the text:
// starts of top-level blocks after a blank line (AnswerTexts::codeRangesAndCuts),
// each with where it falls in the prepared text. When the text changes it
// resumes at the last cut whose line (with its line end) and everything
// above are unchanged: the parser reads up to and including that line
// exactly as before, every block above is closed by then, and the rest read
// alone reads as within the whole. So the prepared text above the cut stays
// and only the rest is prepared again, which gives what preparing the whole
// text gives. On compact width a cut must hold in the reflowed text too: its
// line holds no "|" (no table reflow touches it) and it is a cut of the
// reflowed text as well.

MarkdownParse::NodePtr Preparer::takeParsedTail(qsizetype *from)
{
    if (from)
        *from = m_parsedTailFrom;
    return std::move(m_parsedTail);
}

void Preparer::clear()
{
    m_parsedTail.reset();
    m_prose.clear();
    m_prepared.clear();
    m_cuts.clear();
    m_valid = false;
    m_proseAsGiven = false;
    m_reused = 0;
    m_preparedChars = 0;
}

QString Preparer::update(const QString &prose, bool compact, qsizetype kept)
{
    m_parsedTail.reset();
    // What is known kept of the prose is kept of the text when the last
    // prose was the text itself; only the rest is searched for carriage
    // returns then.
    kept = m_valid && m_proseAsGiven ? qMin(kept, qMin(prose.size(), m_prose.size())) : -1;
    const bool asGiven = !QStringView(prose).mid(qMax(kept, qsizetype(0))).contains(QLatin1Char('\r'));
    QString text = asGiven ? prose : normalisedLineEnds(prose);
    if (!asGiven)
        kept = -1;
    const bool same = m_valid && compact == m_compact;
    if (same && ((kept == text.size() && kept == m_prose.size()) || text == m_prose)) {
        m_proseAsGiven = asGiven;
        m_reused = m_prepared.size();
        m_preparedChars = 0;
        return m_prepared;
    }
    // A streamed text only grows: what it shares with the last one was
    // already searched for definitions, so only the rest is (never the whole
    // answer on every refresh).
    bool defines = true;
    // What the new text shares with the last one from the start: known, or
    // compared once.
    const qsizetype shared = !m_valid                                                ? 0
                             : kept >= 0                                             ? kept
                             : QStringView(text).startsWith(QStringView(m_prose)) ? m_prose.size()
                                                                                    : markdownCommonPrefix(text, m_prose);
    if (m_valid && !m_heldDefinitions)
        defines = mayHoldDefinitions(QStringView(text).mid(qMax(qsizetype(0), shared - 1)));
    else
        defines = mayHoldDefinitions(text);
    const qsizetype resume = same && !defines ? resumeAt(shared) : -1;
    const Cut from = resume >= 0 ? m_cuts[resume] : Cut{};
    m_cuts.resize(resume + 1);

    const QString tail = from.prose == 0 ? text : text.mid(from.prose);
    const QString preparedTail = prepareTail(tail, compact, from);
    m_preparedChars = tail.size();

    // The leading characters left as they were: all above the cut, then
    // as far as the old and new rest agree.
    qsizetype common = from.prepared;
    if (m_valid) {
        const qsizetype limit = qMin(m_prepared.size(), from.prepared + preparedTail.size());
        while (common < limit && m_prepared[common] == preparedTail[common - from.prepared])
            ++common;
    }
    m_prepared.truncate(from.prepared);
    m_prepared += preparedTail;
    m_prose = std::move(text);
    m_proseAsGiven = asGiven;
    m_heldDefinitions = defines;
    m_compact = compact;
    m_valid = true;
    m_reused = common;
    return m_prepared;
}

qsizetype Preparer::resumeAt(qsizetype shared) const
{
    for (qsizetype k = m_cuts.size() - 1; k >= 0; --k) {
        // A cut past the shared part cannot be resumed at; its line end is
        // not looked for.
        if (m_cuts[k].prose >= shared)
            continue;
        const qsizetype lineEnd = m_prose.indexOf(QLatin1Char('\n'), m_cuts[k].prose);
        if (lineEnd >= 0 && lineEnd < shared)
            return k;
    }
    return -1;
}

QString Preparer::prepareTail(const QString &tail, bool compact, const Cut &from)
{
    QString reflowed = tail;
    QList<qsizetype> cuts;  // offsets in the tail
    QList<qsizetype> marks; // the same cuts in the reflowed tail
    const bool reflows = compact && tail.contains(QLatin1Char('|'));
    if (reflows) {
        reflowed = reflowWideTables(tail, kCompactColumnLimit);
        // Each cut costs a reflow of the text below it; a stream only ever
        // resumes near its end, so only the last few cuts are kept.
        const QList<qsizetype> found = AnswerTexts::codeRangesAndCuts(tail).cuts;
        for (qsizetype cut : found.mid(qMax(qsizetype(0), found.size() - kReflowedCutsKept))) {
            const qsizetype lineEnd = tail.indexOf(QLatin1Char('\n'), cut);
            const qsizetype length = (lineEnd < 0 ? tail.size() : lineEnd) - cut;
            if (QStringView(tail).mid(cut, length).contains(QLatin1Char('|')))
                continue;
            // Reflowing from a cut on reflows that part as within the whole,
            // so the part above the cut is what is left in front of it.
            cuts.append(cut);
            marks.append(reflowed.size() - reflowWideTables(tail.mid(cut), kCompactColumnLimit).size());
        }
    }
    MarkdownParse::NodePtr document;
    const AnswerTexts::MarkdownCuts parsed = AnswerTexts::codeRangesAndCuts(reflowed, document);
    if (!reflows) {
        cuts = parsed.cuts;
        marks = parsed.cuts;
    } else {
        QList<qsizetype> keptCuts;
        QList<qsizetype> keptMarks;
        for (qsizetype i = 0; i < cuts.size(); ++i) {
            if (std::binary_search(parsed.cuts.begin(), parsed.cuts.end(), marks[i])) {
                keptCuts.append(cuts[i]);
                keptMarks.append(marks[i]);
            }
        }
        cuts = std::move(keptCuts);
        marks = std::move(keptMarks);
    }
    QList<qsizetype> preparedAt;
    QString prepared = linkWithCode(reflowed, asRanges(parsed.code), marks, &preparedAt);
    for (qsizetype i = 0; i < cuts.size() && i < preparedAt.size(); ++i)
        m_cuts.append({from.prose + cuts[i], from.prepared + preparedAt[i]});
    // The document read is that of the prepared part when preparing
    // changed nothing in it.
    if (document && !reflows && prepared == tail) {
        m_parsedTail = std::move(document);
        m_parsedTailFrom = from.prepared;
    }
    return prepared;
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
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return scheme == QLatin1String("mailto");
}

std::optional<QUrl> routeAnswerLink(const QString &href, const QList<CitationSource> &sources)
{
    if (const std::optional<int> n = MarkdownAnswerText::citationNumber(href)) {
        for (const CitationSource &source : sources) {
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
    const QUrl url(source, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty())
        return QUrl();
    return url;
}

QUrl OfflineMarkdownImages::Inline::inlineImage(const QString &) const
{
    throw Refused();
}
