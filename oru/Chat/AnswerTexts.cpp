#include "oru/Chat/AnswerTexts.h"

#include "oru/Chat/MarkdownParse.h"

#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Chat/Message.h"
#include "oru/Platform/Log.h"

#include <QRegularExpression>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace AnswerTexts {

QString failureText(const OruAPI::StreamStop &stop)
{
    using Kind = OruAPI::StreamStop::Kind;
    switch (stop.kind) {
    case Kind::server:
        if (stop.code == QLatin1String("generation_interrupted"))
            return QString::fromUtf16(kGenerationInterruptedText);
        if (stop.code == QLatin1String("unauthorized"))
            return QString::fromUtf16(kUnauthorizedText);
        if (stop.code == QLatin1String("forbidden"))
            return QString::fromUtf16(kForbiddenText);
        if (stop.code == QLatin1String("bad_request"))
            return QString::fromUtf16(kBadRequestText);
        return QString::fromUtf16(kCouldNotFinishText);
    case Kind::transport:
        return QString::fromUtf16(kCouldNotFinishText);
    case Kind::notFound:
        return QString::fromUtf16(kNoLongerHeldText);
    case Kind::bufferLost:
        return QString::fromUtf16(kCouldNotFinishText);
    }
    return QString::fromUtf16(kCouldNotFinishText);
}

// ---------------------------------------------------------------- code ranges

namespace {

using MarkdownParse::isFenced;
using MarkdownParse::typeIs;

// The last line the parser reports; a block it reports ending at column 0
// ended on the line before.
int reportedLastLine(cmark_node *node)
{
    const int last = cmark_node_get_end_line(node);
    return cmark_node_get_end_column(node) == 0 ? last - 1 : last;
}

int lineBreaks(cmark_node *node)
{
    int n = 0;
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        const cmark_node_type type = cmark_node_get_type(child);
        n += type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK ? 1 : 0;
    }
    return n;
}

int lineCount(const char *literal)
{
    if (!literal || !*literal)
        return 0;
    int n = 0;
    const char *c = literal;
    for (; *c; ++c)
        n += *c == '\n' ? 1 : 0;
    return c[-1] == '\n' ? n : n + 1;
}

int bodyRowCount(cmark_node *table)
{
    int n = 0;
    for (cmark_node *row = cmark_node_first_child(table); row; row = cmark_node_next(row))
        n += cmark_gfm_extensions_get_table_row_is_header(row) ? 0 : 1;
    return n;
}

// The first line of a table: its header row, the line above the delimiter
// row (the parser reports the start of the paragraph it was split from).
int tableFirstLine(cmark_node *table)
{
    return cmark_node_get_end_line(table) - bodyRowCount(table) - 1;
}

// A paragraph that a table was split from keeps the lines above the table,
// but the parser gives it no position of its own.
bool isSplitOffParagraph(cmark_node *node)
{
    cmark_node *next = cmark_node_next(node);
    return cmark_node_get_type(node) == CMARK_NODE_PARAGRAPH && cmark_node_get_start_line(node) <= 0 && next
           && typeIs(next, "table");
}

// Offsets of the first character of every line, the way the parser counts
// lines ("\n", "\r\n" and a lone "\r" each end one), plus the text's size.
QList<qsizetype> lineStartsOf(const QString &text)
{
    QList<qsizetype> starts{0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\r')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            starts.append(i + 1);
        } else if (text[i] == QLatin1Char('\n')) {
            starts.append(i + 1);
        }
    }
    return starts;
}

// The text of a paragraph, heading or table row: the source lines it covers.
struct LineMap
{
    const QString &text;
    QList<qsizetype> starts = lineStartsOf(text);

    int lineCount() const { return int(starts.size()); }
    // Start of a 1-based line (the text's end past the last line).
    qsizetype begin(int line) const { return line >= 1 && line <= lineCount() ? starts[line - 1] : text.size(); }
    // End of a 1-based line with its line end.
    qsizetype endWithBreak(int line) const { return line >= lineCount() ? text.size() : starts[line]; }
    // End of a 1-based line without its line end.
    qsizetype end(int line) const
    {
        qsizetype e = endWithBreak(line);
        while (e > begin(line) && (text[e - 1] == QLatin1Char('\n') || text[e - 1] == QLatin1Char('\r')))
            --e;
        return e;
    }
    int lineOf(qsizetype offset) const
    {
        const auto it = std::upper_bound(starts.begin(), starts.end(), offset);
        return int(it - starts.begin());
    }
};

qsizetype backtickRun(const QString &text, qsizetype i, qsizetype end)
{
    qsizetype n = 0;
    while (i + n < end && text[i + n] == QLatin1Char('`'))
        ++n;
    return n;
}

// Code spans in [start, end) of one inline container: a run of n backticks
// opens a span that the next run of exactly n closes; without a closer the
// run is plain text. A backslash outside a span escapes the next character.
QList<CodeRange> scanSpans(const QString &text, qsizetype start, qsizetype end)
{
    QList<CodeRange> out;
    qsizetype i = start;
    while (i < end) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\')) {
            i += 2;
            continue;
        }
        if (c != QLatin1Char('`')) {
            ++i;
            continue;
        }
        const qsizetype n = backtickRun(text, i, end);
        qsizetype j = i + n;
        qsizetype close = -1;
        while (j < end) {
            if (text[j] != QLatin1Char('`')) {
                ++j;
                continue;
            }
            const qsizetype m = backtickRun(text, j, end);
            if (m == n) {
                close = j + m;
                break;
            }
            j += m;
        }
        if (close < 0) {
            i += n;
            continue;
        }
        out.append({i, close});
        i = close;
    }
    return out;
}

// The cells of one table row line, split at "|" not escaped by a backslash
// (the table extension splits before it looks for code spans).
QList<CodeRange> scanRowSpans(const QString &text, qsizetype start, qsizetype end)
{
    QList<CodeRange> out;
    qsizetype cell = start;
    for (qsizetype i = start; i <= end; ++i) {
        if (i < end && text[i] == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        if (i == end || text[i] == QLatin1Char('|')) {
            out.append(scanSpans(text, cell, i));
            cell = i + 1;
        }
    }
    return out;
}

// Start lines of the code spans the parser found under a node (0 where it
// gave no position).
QList<int> parsedSpanLines(cmark_node *node)
{
    QList<int> lines;
    MarkdownParse::IterPtr iter(cmark_iter_new(node));
    cmark_event_type ev;
    while ((ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
        cmark_node *cur = cmark_iter_get_node(iter.get());
        if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(cur) == CMARK_NODE_CODE)
            lines.append(cmark_node_get_start_line(cur));
    }
    return lines;
}

// Whether the spans found by scanning are the ones the parser found: the same
// number, starting on the same lines where the parser says.
bool agree(const QList<CodeRange> &scanned, const QList<int> &parsedLines, const LineMap &map, bool compareLines)
{
    if (scanned.size() != parsedLines.size())
        return false;
    if (!compareLines)
        return true;
    for (qsizetype k = 0; k < scanned.size(); ++k) {
        if (parsedLines[k] > 0 && map.lineOf(scanned[k].first) != parsedLines[k])
            return false;
    }
    return true;
}

struct CodeFinder
{
    const LineMap &map;
    QList<CodeRange> ranges;

    void wholeLines(int first, int last)
    {
        first = qMax(first, 1);
        if (last < first)
            last = first;
        ranges.append({map.begin(first), map.endWithBreak(last)});
    }

    // Spans of an inline container over lines [first, last]; when the scan
    // and the parser disagree, the whole container is kept as written.
    void spans(cmark_node *node, int first, int last, bool compareLines)
    {
        if (first < 1 || last < first)
            return;
        const QList<int> parsed = parsedSpanLines(node);
        const QList<CodeRange> scanned = scanSpans(map.text, map.begin(first), map.end(last));
        if (agree(scanned, parsed, map, compareLines))
            ranges.append(scanned);
        else if (!parsed.isEmpty())
            wholeLines(first, last);
    }

    // A table: its header row is the line above its delimiter row, every
    // other row one line; lines above the header belong to the paragraph the
    // table was split from (its `before`, whose own positions are missing).
    void table(cmark_node *node, cmark_node *before)
    {
        const auto [header, last] = markdownBlockLines(node);
        const int reported = cmark_node_get_start_line(node);
        if (before && reported < header)
            spans(before, reported, header - 1, false);
        QList<CodeRange> scanned;
        for (int line = header; line <= last; ++line) {
            if (line != header + 1)
                scanned.append(scanRowSpans(map.text, map.begin(line), map.end(line)));
        }
        if (agree(scanned, parsedSpanLines(node), map, false))
            ranges.append(scanned);
        else
            wholeLines(header, last);
    }

    void run(cmark_node *document)
    {
        MarkdownParse::IterPtr iter(cmark_iter_new(document));
        cmark_event_type ev;
        while ((ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
            if (ev != CMARK_EVENT_ENTER)
                continue;
            cmark_node *cur = cmark_iter_get_node(iter.get());
            const auto [first, last] = markdownBlockLines(cur);
            switch (cmark_node_get_type(cur)) {
            case CMARK_NODE_CODE_BLOCK:
                wholeLines(first, last);
                break;
            case CMARK_NODE_PARAGRAPH:
            case CMARK_NODE_HEADING: {
                // The lines of a paragraph split off above a table are
                // looked at with the table.
                if (!isSplitOffParagraph(cur))
                    spans(cur, first, last, true);
                cmark_iter_reset(iter.get(), cur, CMARK_EVENT_EXIT);
                break;
            }
            default:
                if (typeIs(cur, "table")) {
                    cmark_node *prev = cmark_node_previous(cur);
                    const bool splitOff = prev && cmark_node_get_type(prev) == CMARK_NODE_PARAGRAPH
                                          && cmark_node_get_start_line(prev) <= 0;
                    table(cur, splitOff ? prev : nullptr);
                    cmark_iter_reset(iter.get(), cur, CMARK_EVENT_EXIT);
                }
                break;
            }
        }
    }
};

} // namespace

std::pair<int, int> markdownBlockLines(cmark_node *node)
{
    if (isSplitOffParagraph(node)) {
        cmark_node *table = cmark_node_next(node);
        const int first = cmark_node_get_start_line(table);
        return {first, qMax(first, tableFirstLine(table) - 1)};
    }
    const int first = cmark_node_get_start_line(node);
    int last = reportedLastLine(node);
    // A block ends with the container it sits in.
    cmark_node *parent = cmark_node_parent(node);
    if (parent && cmark_node_get_type(parent) != CMARK_NODE_DOCUMENT)
        last = qMin(last, reportedLastLine(parent));
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_HTML_BLOCK:
        last = first + lineCount(cmark_node_get_literal(node)) - 1;
        break;
    case CMARK_NODE_CODE_BLOCK:
        if (!isFenced(node))
            last = first + lineCount(cmark_node_get_literal(node)) - 1;
        else // the opening fence, the code, and a closing fence if there is one
            last = qMin(last, first + lineCount(cmark_node_get_literal(node)) + 1);
        break;
    case CMARK_NODE_HEADING:
        // An underlined heading: its text lines, then the underline.
        if (last > first)
            last = first + lineBreaks(node) + 1;
        break;
    default:
        if (typeIs(node, "table"))
            return {tableFirstLine(node), last};
        break;
    }
    return {first, qMax(first, last)};
}

namespace {

MarkdownParse::NodePtr parseForCode(const QString &text)
{
    return MarkdownParse::parse(text.toUtf8(), CMARK_OPT_DEFAULT | CMARK_OPT_SOURCEPOS);
}

QList<CodeRange> codeOf(cmark_node *document, const LineMap &map)
{
    CodeFinder finder{map, {}};
    finder.run(document);
    std::sort(finder.ranges.begin(), finder.ranges.end());
    // Merge overlapping ranges so callers can walk them in order.
    QList<CodeRange> merged;
    for (const CodeRange &r : finder.ranges) {
        if (r.second <= r.first)
            continue;
        if (!merged.isEmpty() && r.first <= merged.last().second)
            merged.last().second = qMax(merged.last().second, r.second);
        else
            merged.append(r);
    }
    return merged;
}

bool isBlank(const QString &text, qsizetype begin, qsizetype end)
{
    for (qsizetype i = begin; i < end; ++i) {
        if (text[i] != QLatin1Char(' ') && text[i] != QLatin1Char('\t'))
            return false;
    }
    return true;
}

// Starts of the top-level blocks that follow a blank line. A line that begins
// with a byte order mark is left out: at the very start of a text the parser
// skips the mark, so the rest read alone could read differently.
QList<qsizetype> cutsOf(cmark_node *document, const LineMap &map)
{
    QList<qsizetype> cuts;
    for (cmark_node *child = cmark_node_first_child(document); child; child = cmark_node_next(child)) {
        const int line = markdownBlockLines(child).first;
        if (line < 2 || line > map.lineCount())
            continue;
        const qsizetype begin = map.begin(line);
        if (!isBlank(map.text, map.begin(line - 1), map.end(line - 1)))
            continue;
        if (begin < map.text.size() && map.text[begin] == QChar(0xFEFF))
            continue;
        if (cuts.isEmpty() || cuts.last() < begin)
            cuts.append(begin);
    }
    return cuts;
}

void warnUnparsed()
{
    // Without a parse nothing can be told apart from code: keep it all.
    qCWarning(oruLog(Log::kAppSubsystem, "chat"))
        << "answer text could not be parsed for code; all of it is kept as written";
}

} // namespace

QList<CodeRange> codeRanges(const QString &text)
{
    if (!text.contains(QLatin1Char('`')) && !text.contains(QLatin1Char('~')) && !text.contains(QLatin1Char('\t'))
        && !text.contains(QLatin1String("    ")))
        return {};
    const auto document = parseForCode(text);
    if (!document) {
        warnUnparsed();
        return {{0, text.size()}};
    }
    return codeOf(document.get(), LineMap{text});
}

MarkdownCuts codeRangesAndCuts(const QString &text)
{
    MarkdownParse::NodePtr document;
    return codeRangesAndCuts(text, document);
}

MarkdownCuts codeRangesAndCuts(const QString &text, MarkdownParse::NodePtr &document)
{
    document = parseForCode(text);
    if (!document) {
        // No cuts either: the text is only ever taken whole.
        warnUnparsed();
        return {{{0, text.size()}}, {}};
    }
    const LineMap map{text};
    return {codeOf(document.get(), map), cutsOf(document.get(), map)};
}

// ---------------------------------------------------------------- citations

namespace {

const QRegularExpression &citationPattern()
{
    static const QRegularExpression pattern(QString::fromLatin1(kCitationPattern));
    return pattern;
}

void appendWithoutDropped(QString &out, const QString &text, qsizetype start, qsizetype end,
                          const QSet<int> &dropped)
{
    const QString segment = text.mid(start, end - start);
    qsizetype copied = 0;
    auto matches = citationPattern().globalMatch(segment);
    while (matches.hasNext()) {
        const auto match = matches.next();
        out += QStringView(segment).mid(copied, match.capturedStart() - copied);
        QStringList kept;
        const QStringList pieces = match.captured(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &piece : pieces) {
            bool ok = false;
            const int number = piece.trimmed().toInt(&ok, 10);
            if (!ok)
                continue;
            if (!dropped.contains(number))
                kept.append(QString::number(number));
        }
        if (!kept.isEmpty())
            out += QLatin1Char('[') + kept.join(QStringLiteral(", ")) + QLatin1Char(']');
        copied = match.capturedEnd();
    }
    out += QStringView(segment).mid(copied);
}

} // namespace

QString removeCitations(const QString &text, const QSet<int> &droppedNumbers)
{
    if (droppedNumbers.isEmpty())
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype position = 0;
    for (const auto &[start, end] : codeRanges(text)) {
        appendWithoutDropped(out, text, position, start, droppedNumbers);
        out += QStringView(text).mid(start, end - start);
        position = end;
    }
    appendWithoutDropped(out, text, position, text.size(), droppedNumbers);
    return out;
}

// ---------------------------------------------------------------- memory helpers

std::optional<QStringList> ridingTitles(bool summaryWanted, const Message *earlier)
{
    if (!summaryWanted)
        return std::nullopt;
    if (!earlier)
        return QStringList();
    if (earlier->isDeleted() || earlier->hasNoContext())
        return QStringList();
    if (const auto record = memoryTurnRecord(*earlier))
        return record->rodeTitles();
    if (earlier->neverSent())
        return std::nullopt;
    return QStringList();
}

QString foldedTitle(const QString &title)
{
    return title.normalized(QString::NormalizationForm_C).toLower();
}

QList<NotePair> matchingNotes(const QList<NotePair> &notes, const QList<NotePair> &among)
{
    QList<std::pair<QString, QString>> folded;
    folded.reserve(among.size());
    for (const auto &[title, text] : among)
        folded.append({foldedTitle(title), text});
    QList<NotePair> out;
    for (const auto &note : notes) {
        const QString title = foldedTitle(note.first);
        for (const auto &[otherTitle, otherText] : folded) {
            if (otherTitle == title && otherText == note.second) {
                out.append(note);
                break;
            }
        }
    }
    return out;
}

} // namespace AnswerTexts
