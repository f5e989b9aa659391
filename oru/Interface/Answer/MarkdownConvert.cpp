/*
 * Turns a Markdown answer into an HTML fragment and into plain readable text with link ranges, and
 * puts both on the clipboard. blocks() cuts the text into block values line by line and hands
 * their prose to runs(), which calls itself for nested spans and looks up citation numbers in the
 * map built by sourceMap(). html() and attributed() each parse the text afresh and walk the result
 * with their own visitor, so a change to a parsing rule shows in both outputs. Nothing is kept
 * between calls except the compiled patterns and one digit table, held as function statics.
 */
#include "oru/Interface/Answer/MarkdownConvert.h"

#include "oru/Interface/Answer/AnswerPlatform.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace MarkdownConvert {
namespace {

// "." must not cross any line-break character and "$" must mean the very end,
// so a stray carriage return inside a line does not count as its end.
const QRegularExpression &headingPattern()
{
    // Group 1 holds the hashes, whose count becomes the heading level, and group 2 the text. The
    // required blank keeps "#tag" an ordinary paragraph, and so does a seventh hash.
    static const QRegularExpression re(QStringLiteral("(*ANY)\\A(#{1,6})\\s+(.*)\\z"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
const QRegularExpression &headingStartPattern()
{
    // Looser than headingPattern(): it looks only at the start of the line, so it also accepts a
    // heading whose text holds a line-break character.
    static const QRegularExpression re(QStringLiteral("(*ANY)\\A#{1,6}\\s"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
const QRegularExpression &orderedPattern()
{
    // Only the item text is captured. The number written in the source is not kept, since both
    // outputs number the items by position.
    static const QRegularExpression re(QStringLiteral("(*ANY)\\A\\d+[.)]\\s+(.*)\\z"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
const QRegularExpression &orderedStartPattern()
{
    static const QRegularExpression re(QStringLiteral("(*ANY)\\A\\d+[.)]\\s"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
const QRegularExpression &separatorPattern()
{
    // Pipes at either end are optional and one dash per column is enough, so "---", ":-:|--" and
    // "| - | - |" all match.
    static const QRegularExpression re(
        QStringLiteral("(*ANY)\\A\\|?\\s*:?-{1,}:?\\s*(\\|\\s*:?-{1,}:?\\s*)*\\|?\\z"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// A tab has to be named because Unicode files it under control characters, not space separators. A
// carriage return is neither, so trimming leaves it in place.
bool isBlank(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Blanks are space separators and tabs, never line breaks.
QString trimmedLine(const QString &line)
{
    qsizetype from = 0;
    qsizetype to = line.size();
    while (from < to && isBlank(line.at(from)))
        ++from;
    while (to > from && isBlank(line.at(to - 1)))
        --to;
    return line.mid(from, to - from);
}

// Exactly three characters are needed. "----" is no rule and ends up as paragraph text.
bool isRuleLine(const QString &t)
{
    return t == QLatin1String("---") || t == QLatin1String("***") || t == QLatin1String("___");
}

// A prefix test, so an opening line with a language name after the marker counts too.
bool isFence(const QString &t)
{
    return t.startsWith(QLatin1String("```")) || t.startsWith(QLatin1String("~~~"));
}

// The space is part of the marker, which keeps a line starting with "**bold**" from being read as
// a list item. The argument must already be trimmed.
bool isBulletLine(const QString &t)
{
    return t.startsWith(QLatin1String("- ")) || t.startsWith(QLatin1String("* ")) || t.startsWith(QLatin1String("+ "));
}

bool isSeparatorLine(const QString &line)
{
    const QString t = trimmedLine(line);
    if (!t.contains(QLatin1Char('-')))
        return false;
    // Without a pipe the line can only be a one-column separator, which starts with a colon or a
    // dash. Other prose containing a hyphen is turned away here before the regular expression
    // runs.
    if (!t.contains(QLatin1Char('|')) && !t.startsWith(QLatin1Char(':')) && !t.startsWith(QLatin1Char('-')))
        return false;
    return separatorPattern().match(t).hasMatch();
}

// Decides where a paragraph must stop. It has to accept every line that the heading, fence, quote,
// list and rule branches of blocks() accept, or the paragraph loop would swallow the start of such
// a block. Table rows are not among the starts, so a row right below paragraph text joins that
// paragraph.
bool isBlockStart(const QString &t)
{
    if (t.startsWith(QLatin1Char('#')) && headingStartPattern().match(t).hasMatch())
        return true;
    if (isFence(t) || t.startsWith(QLatin1Char('>')) || isBulletLine(t))
        return true;
    return orderedStartPattern().match(t).hasMatch() || isRuleLine(t);
}

QList<Runs> cellsOf(const QString &line, const SourceMap &sources)
{
    QString t = trimmedLine(line);
    // One outer pipe is dropped on each side so that it does not produce an empty cell: "| a | b
    // |" becomes " a | b " and splits into "a" and "b". An inner empty cell, as in "a||b", is
    // kept.
    if (t.startsWith(QLatin1Char('|')))
        t.remove(0, 1);
    if (t.endsWith(QLatin1Char('|')))
        t.chop(1);
    QList<Runs> cells;
    for (const QString &piece : t.split(QLatin1Char('|')))
        cells.append(runs(trimmedLine(piece), sources));
    return cells;
}

struct LinkSpan
{
    qsizetype closeBracket = -1; // the "]"
    qsizetype end = -1;          // the ")" that ends the URL
};

// A "[" at p opens a link when its first "]" is followed by "(" and the URL
// has a matching ")", nested parentheses counted.
std::optional<LinkSpan> linkAt(const QString &s, qsizetype p)
{
    const qsizetype rb = s.indexOf(QLatin1Char(']'), p + 1);
    if (rb < 0 || rb + 1 >= s.size() || s.at(rb + 1) != QLatin1Char('('))
        return std::nullopt;
    int depth = 0;
    // For "[a](b(c))" the bracket closes at 2 and the scan starts at 4. The "(" at 5 raises the
    // depth, the ")" at 7 lowers it again, and the ")" at 8 meets depth 0 and ends the link,
    // giving the URL "b(c)".
    for (qsizetype i = rb + 2; i < s.size(); ++i) {
        if (s.at(i) == QLatin1Char('('))
            ++depth;
        else if (s.at(i) == QLatin1Char(')')) {
            if (depth == 0)
                return LinkSpan{rb, i};
            --depth;
        }
    }
    return std::nullopt;
}

// Where a scan for an emphasis marker goes next from i: past a whole code
// span or link, otherwise one character on.
qsizetype skipSpan(const QString &s, qsizetype i)
{
    const QChar c = s.at(i);
    if (c == QLatin1Char('`')) {
        const qsizetype partner = s.indexOf(QLatin1Char('`'), i + 1);
        if (partner >= 0)
            return partner + 1;
    } else if (c == QLatin1Char('[')) {
        if (const auto link = linkAt(s, i))
            return link->end + 1;
    }
    return i + 1;
}

// Returns the index of the first of the two closing characters, or -1. The caller therefore has to
// step two past the result.
qsizetype closingPair(const QString &s, qsizetype from, QChar c)
{
    for (qsizetype i = from; i < s.size();) {
        if (s.at(i) == c && i + 1 < s.size() && s.at(i + 1) == c)
            return i;
        i = skipSpan(s, i);
    }
    return -1;
}

// In "*a**b*", searched from 1, the pair at 2 and 3 is passed over and the star at 5 is returned.
// A marker at the very end of the text has no neighbour to compare and closes at once.
qsizetype closingSingle(const QString &s, qsizetype from, QChar c)
{
    for (qsizetype i = from; i < s.size();) {
        if (s.at(i) == c) {
            if (i + 1 == s.size())
                return i;
            if (s.at(i + 1) == c) {
                i += 2; // a doubled marker never closes a single one
                continue;
            }
            return i;
        }
        i = skipSpan(s, i);
    }
    return -1;
}

// The numbers of a citation such as "1, 2"; empty when the text is not one.
QList<int> citationNumbers(const QString &inner)
{
    const QString t = inner.trimmed();
    if (t.isEmpty())
        return {};
    // One letter or other foreign character rejects the whole text, so "[see 1]" stays ordinary
    // text with its brackets.
    for (QChar c : t) {
        if (!c.isNumber() && c != QLatin1Char(',') && !c.isSpace())
            return {};
    }
    QList<int> numbers;
    qsizetype i = 0;
    while (i < t.size()) {
        if (!t.at(i).isNumber()) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < t.size() && t.at(j).isNumber())
            ++j;
        bool ok = false;
        const int n = t.mid(i, j - i).toInt(&ok, 10);
        // A number too large for int is left out while the others stay. If none remains the list
        // is empty, and the caller treats the text as no citation.
        if (ok)
            numbers.append(n);
        i = j;
    }
    return numbers;
}

Run plainRun(const QString &text)
{
    Run run;
    run.text = text;
    return run;
}

// Only the given flag is set, so marks from inner levels survive: in "**a *b* c**" the run "b"
// arrives italic and leaves both italic and bold. The runs are taken by value so that they can be
// moved into the output.
void appendMarked(Runs &out, Runs inner, bool Run::*flag)
{
    for (Run &r : inner) {
        r.*flag = true;
        out.append(std::move(r));
    }
}

// ---------------------------------------------------------------- HTML

const char *const kInlineCodeStyle = "font-family:Menlo,Consolas,monospace;font-size:90%;background:#eef3f2;"
                                     "padding:1px 4px;border-radius:4px";
const char *const kPreStyle = "font-family:Menlo,Consolas,monospace;font-size:90%;background:#f2f5f4;padding:12px;"
                              "border-radius:8px;white-space:pre-wrap";
const char *const kQuoteStyle = "margin:0.6em 0;padding:2px 0 2px 12px;"
                                "border-left:3px solid #9fabaa;color:#555";
const char *const kTableStyle = "border-collapse:collapse";
const char *const kThStyle = "border:1px solid #b6bdbc;padding:5px 10px;text-align:left;background:#eef3f2";
const char *const kTdStyle = "border:1px solid #b6bdbc;padding:5px 10px;text-align:left";

QString escapeText(const QString &text)
{
    QString out = text;
    // The ampersand has to go first. Done last, it would turn the "&lt;" made from "<" into
    // "&amp;lt;".
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return out;
}

// Meant for values in double quotes, as runHtml() writes them; single quotes are left as they are.
QString escapeAttribute(const QString &text)
{
    QString out = escapeText(text);
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return out;
}

// The style goes into a double-quoted attribute unescaped, so the style constants must not contain
// a double quote. Both values are filled in by one arg() call, which does not search an inserted
// value for further place markers.
QString styled(const char *element, const char *style)
{
    return QStringLiteral("<%1 style=\"%2\">").arg(QLatin1String(element), QLatin1String(style));
}

// A pasted fragment may end up in a mail or a web page, where a
// "javascript:" or "file:" anchor would be a trap; only targets that plainly
// start with a web or mail scheme become anchors.
bool isExportableTarget(const QString &url)
{
    for (const char *scheme : {"http:", "https:", "mailto:"}) {
        if (url.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Wraps from the inside out, so the tags nest properly and the anchor is outermost. A bold linked
// citation becomes a, sup, strong, then the number. When the target is not exportable only the
// anchor is omitted and the text stays.
QString runHtml(const Run &run)
{
    QString out = escapeText(run.text);
    if (run.code)
        out = styled("code", kInlineCodeStyle) + out + QStringLiteral("</code>");
    if (run.bold)
        out = QStringLiteral("<strong>") + out + QStringLiteral("</strong>");
    if (run.italic)
        out = QStringLiteral("<em>") + out + QStringLiteral("</em>");
    if (run.superscript)
        out = QStringLiteral("<sup>") + out + QStringLiteral("</sup>");
    if (run.link && isExportableTarget(*run.link))
        out = QStringLiteral("<a href=\"") + escapeAttribute(*run.link) + QStringLiteral("\">") + out
              + QStringLiteral("</a>");
    return out;
}

QString runsHtml(const Runs &runs)
{
    QString out;
    for (const Run &r : runs)
        out += runHtml(r);
    return out;
}

// std::visit needs a matching call for each alternative of Block, so a new block type needs an
// overload here and in ReadableBlock.
struct HtmlBlock
{
    QString operator()(const Heading &b) const
    {
        // The heading pattern limits the level to 1 to 6, so the tag name is a valid HTML heading.
        const QString level = QString::number(b.level);
        return QStringLiteral("<h") + level + QLatin1Char('>') + runsHtml(b.runs) + QStringLiteral("</h") + level
               + QLatin1Char('>');
    }
    QString operator()(const Paragraph &b) const { return QStringLiteral("<p>") + runsHtml(b.runs) + QStringLiteral("</p>"); }
    QString operator()(const Bullet &b) const { return list(QStringLiteral("ul"), b.items); }
    QString operator()(const Ordered &b) const { return list(QStringLiteral("ol"), b.items); }
    QString operator()(const Quote &b) const
    {
        return styled("blockquote", kQuoteStyle) + runsHtml(b.runs) + QStringLiteral("</blockquote>");
    }
    QString operator()(const Code &b) const
    {
        // Code text is escaped but not parsed for inline marks, so its stars and brackets come out
        // as typed.
        return styled("pre", kPreStyle) + QStringLiteral("<code>") + escapeText(b.text) + QStringLiteral("</code></pre>");
    }
    QString operator()(const Table &b) const
    {
        QString out = styled("table", kTableStyle) + QStringLiteral("<thead><tr>");
        for (const Runs &cell : b.header)
            out += styled("th", kThStyle) + runsHtml(cell) + QStringLiteral("</th>");
        out += QStringLiteral("</tr></thead><tbody>");
        // Rows are written with the cells they have; a row shorter than the header is not filled
        // up.
        for (const auto &row : b.rows) {
            out += QStringLiteral("<tr>");
            for (const Runs &cell : row)
                out += styled("td", kTdStyle) + runsHtml(cell) + QStringLiteral("</td>");
            out += QStringLiteral("</tr>");
        }
        return out + QStringLiteral("</tbody></table>");
    }
    QString operator()(const Rule &) const { return QStringLiteral("<hr>"); }

    static QString list(const QString &tag, const QList<Runs> &items)
    {
        QString out = QLatin1Char('<') + tag + QLatin1Char('>');
        for (const Runs &item : items)
            out += QStringLiteral("<li>") + runsHtml(item) + QStringLiteral("</li>");
        return out + QStringLiteral("</") + tag + QLatin1Char('>');
    }
};

// ---------------------------------------------------------------- readable text

QString superscriptDigits(const QString &text)
{
    // The position in the table is the digit itself, so "12" becomes "¹²". A table is needed
    // because superscript 1, 2 and 3 lie apart from the others in Unicode, and a fixed offset
    // would miss them.
    static const QString table = QStringLiteral("\u2070\u00B9\u00B2\u00B3\u2074\u2075\u2076\u2077\u2078\u2079");
    QString out = text;
    for (QChar &c : out) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            c = table.at(c.unicode() - '0');
    }
    return out;
}

// Narrower than isExportableTarget(): a "mailto:" target gets an anchor in the HTML but no link
// range in the readable text.
std::optional<QUrl> webLink(const std::optional<QString> &link)
{
    if (!link)
        return std::nullopt;
    const QUrl url(*link);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return url;
    return std::nullopt;
}

void appendText(ReadableText &out, const QString &text, const std::optional<QUrl> &url = std::nullopt)
{
    const qsizetype start = out.text.size();
    out.text += text;
    // The early return also keeps an empty run from adding a link range of length zero.
    if (!url || text.isEmpty())
        return;
    // A link with mixed styling arrives as several runs. If the last range has the same URL and
    // ends exactly where this text starts, it is extended, so runs of 2 and 1 characters from one
    // link give a single range of length 3.
    if (!out.links.isEmpty() && out.links.last().url == *url && out.links.last().start + out.links.last().length == start)
        out.links.last().length += text.size();
    else
        out.links.append({start, text.size(), *url});
}

// Bold, italic and code marks are not carried over. Superscripts are expressed through the
// characters themselves, one for one, so link positions still fit.
void appendRuns(ReadableText &out, const Runs &runs)
{
    for (const Run &r : runs)
        appendText(out, r.superscript ? superscriptDigits(r.text) : r.text, webLink(r.link));
}

// Table cells carry only text: link targets are dropped and citation numbers keep their ordinary
// digits.
QString plainCell(const Runs &runs)
{
    QString out;
    for (const Run &r : runs)
        out += r.text;
    return out;
}

QString plainRow(const QList<Runs> &cells)
{
    QStringList parts;
    for (const Runs &c : cells)
        parts << plainCell(c);
    return parts.join(QLatin1Char('\t'));
}

struct ReadableBlock
{
    // A reference, so the visitor appends to the caller's text and must not outlive it.
    ReadableText &out;
    void operator()(const Heading &b) const { appendRuns(out, b.runs); }
    void operator()(const Paragraph &b) const { appendRuns(out, b.runs); }
    void operator()(const Quote &b) const { appendRuns(out, b.runs); }
    void operator()(const Bullet &b) const
    {
        for (qsizetype i = 0; i < b.items.size(); ++i) {
            // The line break comes before each item except the first, so the list ends without one
            // and attributed() alone sets the gap between blocks. The marker is appended without a
            // URL and stays outside a link that opens the item.
            appendText(out, (i ? QStringLiteral("\n") : QString()) + QStringLiteral("\u2022  "));
            appendRuns(out, b.items[i]);
        }
    }
    void operator()(const Ordered &b) const
    {
        for (qsizetype i = 0; i < b.items.size(); ++i) {
            // Numbering starts at 1 whatever the source said, matching an HTML list without a
            // start value.
            appendText(out, (i ? QStringLiteral("\n") : QString()) + QString::number(i + 1) + QStringLiteral(". "));
            appendRuns(out, b.items[i]);
        }
    }
    void operator()(const Code &b) const { appendText(out, b.text); }
    void operator()(const Table &b) const
    {
        // Cells are parted by tabs and rows by line breaks, with the header as the first row.
        QStringList lines{plainRow(b.header)};
        for (const auto &row : b.rows)
            lines << plainRow(row);
        appendText(out, lines.join(QLatin1Char('\n')));
    }
    void operator()(const Rule &) const { appendText(out, QStringLiteral("\u2E3B")); }
};

} // namespace

SourceMap sourceMap(const QList<CitationSource> &sources)
{
    SourceMap map;
    for (const CitationSource &s : sources) {
        // When a citation number occurs more than once, the first source keeps it.
        if (!map.contains(s.n))
            map.insert(s.n, s.url);
    }
    return map;
}

// Scans once from left to right, collecting plain characters in a buffer until a span with a
// proper end is found. The inside of emphasis and link text goes through runs() again; each such
// piece is shorter than s, so the recursion ends. A marker without a partner falls through to the
// buffer and stays visible, apart from the doubled one described below.
Runs runs(const QString &s, const SourceMap &sources)
{
    Runs out;
    QString buffer;
    // Must run before a span is appended; otherwise the text collected ahead of it would come out
    // after it.
    auto flush = [&] {
        if (!buffer.isEmpty())
            out.append(plainRun(buffer));
        buffer.clear();
    };
    const qsizetype n = s.size();
    qsizetype p = 0;
    while (p < n) {
        const QChar c = s.at(p);
        if (c == QLatin1Char('`')) {
            const qsizetype partner = s.indexOf(QLatin1Char('`'), p + 1);
            if (partner >= 0) {
                flush();
                // The content is taken as it stands, without another pass through runs(), so
                // markers between backticks stay literal.
                Run code = plainRun(s.mid(p + 1, partner - p - 1));
                code.code = true;
                out.append(code);
                p = partner + 1;
                continue;
            }
        } else if ((c == QLatin1Char('*') || c == QLatin1Char('_')) && p + 1 < n) {
            if (s.at(p + 1) == c) {
                // For "**b**" the search starts at 2 and finds the pair at 3, so the inner text is
                // the one character at 2 and the scan goes on at 5.
                const qsizetype close = closingPair(s, p + 2, c);
                if (close >= 0) {
                    flush();
                    appendMarked(out, runs(s.mid(p + 2, close - p - 2), sources), &Run::bold);
                    p = close + 2;
                    continue;
                }
            }
            // A doubled marker with no partner lands here too: its own second
            // character closes it, so both markers simply vanish.
            const qsizetype close = closingSingle(s, p + 1, c);
            if (close >= 0) {
                flush();
                appendMarked(out, runs(s.mid(p + 1, close - p - 1), sources), &Run::italic);
                p = close + 1;
                continue;
            }
        } else if (c == QLatin1Char('[')) {
            // Links are tried before citations, so "[1](target)" is a link reading "1" and not a
            // citation.
            if (const auto link = linkAt(s, p)) {
                flush();
                const QString url = s.mid(link->closeBracket + 2, link->end - link->closeBracket - 2);
                // The text ends at the first "]", so it can hold neither a finished link nor a
                // citation, and setting the URL replaces no other target.
                for (Run r : runs(s.mid(p + 1, link->closeBracket - p - 1), sources)) {
                    r.link = url;
                    out.append(std::move(r));
                }
                p = link->end + 1;
                continue;
            }
            const qsizetype rb = s.indexOf(QLatin1Char(']'), p + 1);
            if (rb >= 0) {
                const QList<int> numbers = citationNumbers(s.mid(p + 1, rb - p - 1));
                if (!numbers.isEmpty()) {
                    flush();
                    for (qsizetype i = 0; i < numbers.size(); ++i) {
                        // The thin space carries neither the superscript flag nor a link. It also
                        // keeps neighbouring citations of the same URL as separate ranges in the
                        // readable text.
                        if (i > 0)
                            out.append(plainRun(QStringLiteral("\u2009")));
                        Run number = plainRun(QString::number(numbers[i]));
                        number.superscript = true;
                        // A number without a known source is still raised, only without a link.
                        if (const auto it = sources.constFind(numbers[i]); it != sources.constEnd())
                            number.link = *it;
                        out.append(number);
                    }
                    p = rb + 1;
                    continue;
                }
            }
        }
        buffer += c;
        ++p;
    }
    flush();
    return out;
}

// The order of the tests decides what a line becomes: "# a | b" is a heading even above a
// separator line, while "- a | b" above one is a table header. Each branch moves i past at least
// one line, which the outer loop needs to finish.
QList<Block> blocks(const QString &markdown, const SourceMap &sources)
{
    QList<Block> out;
    if (markdown.isEmpty())
        return out;
    const QStringList lines = markdown.split(QLatin1Char('\n'));
    const qsizetype count = lines.size();
    qsizetype i = 0;
    while (i < count) {
        const QString &line = lines.at(i);
        const QString t = trimmedLine(line);
        if (t.isEmpty()) {
            ++i;
            continue;
        }
        if (isFence(t)) {
            const QString fence = t.left(3);
            QStringList code;
            ++i;
            // Only a line starting with the same three characters closes the block, so "~~~"
            // inside a backtick fence is code. Lines are added untrimmed to keep their
            // indentation. Without a closing fence, the rest of the text becomes code.
            while (i < count && !trimmedLine(lines.at(i)).startsWith(fence))
                code << lines.at(i++);
            if (i < count)
                ++i; // the closing fence
            out.append(Code{code.join(QLatin1Char('\n'))});
            continue;
        }
        if (const auto m = headingPattern().match(t); m.hasMatch()) {
            out.append(Heading{int(m.capturedLength(1)), runs(m.captured(2), sources)});
            ++i;
            continue;
        }
        if (isRuleLine(t)) {
            out.append(Rule{});
            ++i;
            continue;
        }
        // A pipe alone does not make a table; the next line must be a separator. That line may be
        // a bare "---", which is then used up here and does not become a rule.
        if (line.contains(QLatin1Char('|')) && i + 1 < count && isSeparatorLine(lines.at(i + 1))) {
            Table table;
            table.header = cellsOf(line, sources);
            i += 2;
            while (i < count && lines.at(i).contains(QLatin1Char('|')) && !trimmedLine(lines.at(i)).isEmpty())
                table.rows.append(cellsOf(lines.at(i++), sources));
            out.append(std::move(table));
            continue;
        }
        if (t.startsWith(QLatin1Char('>'))) {
            QStringList parts;
            while (i < count) {
                const QString q = trimmedLine(lines.at(i));
                if (!q.startsWith(QLatin1Char('>')))
                    break;
                // One ">" is removed per line, so ">> a" leaves "> a" as text. The lines are
                // joined before parsing, which lets emphasis run across a line break.
                parts << trimmedLine(q.mid(1));
                ++i;
            }
            out.append(Quote{runs(parts.join(QLatin1Char(' ')), sources)});
            continue;
        }
        if (isBulletLine(t)) {
            Bullet list;
            while (i < count) {
                // Trimming removes the indentation, so indented items join the same flat list. A
                // blank line or any other kind of line ends it.
                const QString b = trimmedLine(lines.at(i));
                if (!isBulletLine(b))
                    break;
                list.items.append(runs(b.mid(2), sources));
                ++i;
            }
            out.append(std::move(list));
            continue;
        }
        if (orderedPattern().match(t).hasMatch()) {
            Ordered list;
            while (i < count) {
                // The first pass tests the line that led here, so it matches and the list has at
                // least one item.
                const auto m = orderedPattern().match(trimmedLine(lines.at(i)));
                if (!m.hasMatch())
                    break;
                list.items.append(runs(m.captured(1), sources));
                ++i;
            }
            out.append(std::move(list));
            continue;
        }
        if (isBlockStart(t)) {
            // A line that looks like a block start but matched none above
            // (a line-break character inside it): left out.
            ++i;
            continue;
        }
        QStringList parts{t};
        ++i;
        while (i < count) {
            const QString next = trimmedLine(lines.at(i));
            // Stops without using up the line, so the outer loop can read it as a block of its
            // own.
            if (next.isEmpty() || isBlockStart(next))
                break;
            parts << next;
            ++i;
        }
        out.append(Paragraph{runs(parts.join(QLatin1Char(' ')), sources)});
    }
    return out;
}

QString html(const QString &markdown, const QList<CitationSource> &sources)
{
    QString out;
    // The temporary source map may be gone once the loop body runs, so the blocks have to own
    // their link strings, as runs() ensures by copying them.
    for (const Block &b : blocks(markdown, sourceMap(sources)))
        out += std::visit(HtmlBlock{}, b);
    return out;
}

ReadableText attributed(const QString &markdown, const QList<CitationSource> &sources)
{
    ReadableText out;
    bool first = true;
    for (const Block &b : blocks(markdown, sourceMap(sources))) {
        // The gap goes in before each block but the first, so the text neither starts nor ends
        // with one. It has to be in place before the block is visited, because link positions are
        // taken from the current length.
        if (!first)
            appendText(out, QStringLiteral("\n\n"));
        first = false;
        std::visit(ReadableBlock{out}, b);
    }
    return out;
}

// Only the first four characters of kMemoryMarker are searched for, so a marker cut short after
// them also sends the text through memoryProse(). Both forms are built from that same result. The
// plain form passes on only the text of attributed(), so link targets travel in the HTML alone.
void copyToPasteboard(const QString &markdown, const QList<CitationSource> &sources)
{
    const QString text = markdown.contains(QLatin1String(kMemoryMarker).left(4))
                             ? OpenedAnswerServices::memoryProse(markdown)
                             : markdown;
    AnswerPlatform::shared().copyRichText(html(text, sources), attributed(text, sources).text);
}

} // namespace MarkdownConvert
