#include "oru/Speech/Voice/SpokenText.h"

#include "oru/Speech/Voice/SpokenCite.h"
#include "oru/Speech/Voice/SpokenQuietCode.h"
#include "oru/Speech/Voice/SpokenUnits.h"
#include "oru/Platform/AsciiChars.h"

#include <array>
#include <optional>
#include <utility>

namespace Voice {

bool hasSpeakableContent(QStringView units)
{
    // Reading goes by scalar, not by unit, so a letter outside the basic plane is recognised from
    // its surrogate pair; the search ends at the first hit.
    for (qsizetype i = 0; i < units.size();) {
        qsizetype length = 1;
        const char32_t s = scalarAt(units, i, &length);
        if (isWordScalar(s))
            return true;
        i += length;
    }
    return false;
}

namespace {

// CR is not among them: the passes trim only text whose line ends were already unified.
constexpr bool isTrimUnit(char16_t u)
{
    return u == u'\t' || u == u'\n' || u == u' ';
}

QStringView trimmedStart(QStringView s)
{
    qsizetype i = 0;
    while (i < s.size() && isTrimUnit(s[i].unicode()))
        ++i;
    return s.mid(i);
}

QStringView trimmedEnd(QStringView s)
{
    qsizetype n = s.size();
    while (n > 0 && isTrimUnit(s[n - 1].unicode()))
        --n;
    return s.left(n);
}

qsizetype firstNonBlank(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && isBlank(line[i].unicode()))
        ++i;
    return i;
}

} // namespace

// ---------------------------------------------------------------- parts

namespace SpokenParts {

namespace {

// The space that ends each opening mark belongs to it. Without it the first mark would also match
// at the start of the third.
struct MarkerPair
{
    QStringView open;
    QStringView close;
};

constexpr std::array<MarkerPair, 3> kMarkerPairs{{
    {u"<<<ORUMEMORY ", u"<<<RUDUZEREDIZO>>>"},
    {u"<<<ORUSUGGEST ", u"<<<ORUENDSUGGEST>>>"},
    {u"<<<ORUMEMORYDELETE ", u">>>"},
}};

// Code ranges the chat draws that cover whole lines: code blocks, fenced or
// indented, with their container marks.
QList<CodeSpan> wholeLineCode(QStringView units, bool midLine)
{
    QList<CodeSpan> out;
    for (const CodeSpan &span : chatCode(units, midLine)) {
        // A span may end just past its LF or just before it, and both count as reaching the line's
        // end. The checks against 0 and the size come first because they keep the index beside
        // them in range.
        const bool startsLine = span.start == 0 || units[span.start - 1] == u'\n';
        const bool endsLine = span.end >= units.size() || units[span.end - 1] == u'\n' || units[span.end] == u'\n';
        if (startsLine && endsLine)
            out.append(span);
    }
    return out;
}

} // namespace

// Unkept and kept parts alternate, and the last one is always unkept, if need be empty:
// "a<<<ORUSUGGEST x" gives "a", the open block up to the end, and "". Together the parts cover
// every unit, so each start is a true position of the text.
QList<SpokenPart> markerBlocks(QStringView units)
{
    QList<SpokenPart> parts;
    std::array<qsizetype, kMarkerPairs.size()> next;
    next.fill(-2); // not searched yet
    qsizetype f = 0;
    while (true) {
        qsizetype best = -1;
        std::size_t bestPair = 0;
        for (std::size_t k = 0; k < kMarkerPairs.size(); ++k) {
            // A mark is searched again only when its last hit lies before f, that is, inside a
            // block already passed. A hit further on stays valid, and -1 is final, so a mark that
            // does not occur costs one search of the text.
            if (next[k] != -1 && next[k] < f)
                next[k] = units.indexOf(kMarkerPairs[k].open, f);
            if (next[k] >= 0 && (best < 0 || next[k] < best)) {
                best = next[k];
                bestPair = k;
            }
        }
        if (best < 0) {
            parts.append(SpokenPart{units.mid(f).toString(), f, false});
            return parts;
        }
        parts.append(SpokenPart{units.mid(f, best - f).toString(), f, false});
        const MarkerPair &pair = kMarkerPairs[bestPair];
        const qsizetype close = units.indexOf(pair.close, best + pair.open.size());
        // A block whose closing mark has not come takes everything up to the end, so none of a
        // half-arrived note is treated as prose.
        const qsizetype end = close < 0 ? units.size() : close + pair.close.size();
        parts.append(SpokenPart{units.mid(best, end - best).toString(), best, true});
        f = end;
    }
}

// Gives 0 for a line without a fence, 1 for one that opens or closes a block, and 2 for one that
// holds a second fence and so begins and ends on itself: "```x```" is 2, "```cpp" is 1. The second
// fence may not overlap the first, hence the search from unit 3.
int fenceKind(QStringView line)
{
    const QStringView rest = line.mid(firstNonBlank(line));
    QStringView fence;
    if (rest.startsWith(u"```"))
        fence = u"```";
    else if (rest.startsWith(u"~~~"))
        fence = u"~~~";
    else
        return 0;
    return (rest.size() >= 6 && rest.indexOf(fence, 3) >= 3) ? 2 : 1;
}

// Splits the text by whole lines into runs of code and prose. Neighbouring lines of the same kind
// are joined, so the parts alternate, and each start counts from `offset`. With `skipFirstLine`
// the first line is prose whatever it looks like, because its real beginning lies outside these
// units.
QList<SpokenPart> fencedParts(QStringView units, qsizetype offset, bool skipFirstLine)
{
    // An empty text still gives one part, so that callers find a first and a last one.
    if (units.isEmpty())
        return {SpokenPart{QString(), offset, false}};
    const QList<CodeSpan> chatBlocks = wholeLineCode(units, skipFirstLine);
    qsizetype blockIndex = 0;
    QList<SpokenPart> parts;
    bool inside = false;
    qsizetype lineStart = 0;
    for (qsizetype index = 0; lineStart < units.size(); ++index) {
        const qsizetype lf = units.indexOf(u'\n', lineStart);
        const qsizetype lineEnd = lf < 0 ? units.size() : lf + 1;
        const QStringView line = units.mid(lineStart, lineEnd - lineStart);
        bool code = false;
        const bool firstSkipped = index == 0 && skipFirstLine;
        if (!firstSkipped) {
            // A line inside a code block the chat draws is code whatever its
            // fences say, and the block ends where the chat ends it.
            const qsizetype textEnd = lf < 0 ? lineEnd : lf;
            // The blocks are walked along with the lines and never revisited, which needs them in
            // ascending order. The line is compared without its LF, as a block may end on either
            // side of it.
            while (blockIndex < chatBlocks.size() && chatBlocks[blockIndex].end < textEnd)
                ++blockIndex;
            if (blockIndex < chatBlocks.size() && chatBlocks[blockIndex].start <= lineStart) {
                code = true;
                // The drawn block overrules the fence count. Were `inside` left set, a fence open
                // before it would turn the prose after it into code.
                inside = false;
            } else {
                const int kind = fenceKind(line);
                if (!inside) {
                    code = kind != 0;
                    inside = kind == 1;
                } else {
                    code = true;
                    // Only a plain fence line closes the block; a line that holds two fences is
                    // content here and leaves it open.
                    inside = kind != 1;
                }
            }
        }
        if (!parts.isEmpty() && parts.last().kept == code)
            parts.last().text.append(line);
        else
            parts.append(SpokenPart{line.toString(), offset + lineStart, code});
        lineStart = lineEnd;
    }
    return parts;
}

} // namespace SpokenParts

// ---------------------------------------------------------------- lines

namespace SpokenScan {

// CR LF and a lone CR each become one LF, so the result may be shorter than the input and its
// positions are not the caller's.
QString unifyLineEnds(QStringView units)
{
    if (!units.contains(u'\r'))
        return units.toString();
    QString out;
    out.reserve(units.size());
    for (qsizetype i = 0; i < units.size(); ++i) {
        const QChar u = units[i];
        if (u == u'\r') {
            out.append(u'\n');
            if (i + 1 < units.size() && units[i + 1] == u'\n')
                ++i;
        } else {
            out.append(u);
        }
    }
    return out;
}

// There is always at least one line, and a text that ends in LF has an empty last one: "a\n" gives
// "a" and "". The views point into `units`, which must outlive them.
QList<QStringView> lines(QStringView units)
{
    QList<QStringView> out;
    qsizetype start = 0;
    while (true) {
        const qsizetype lf = units.indexOf(u'\n', start);
        if (lf < 0) {
            out.append(units.mid(start));
            return out;
        }
        out.append(units.mid(start, lf - start));
        start = lf + 1;
    }
}

bool isBlankLine(QStringView line)
{
    return firstNonBlank(line) == line.size();
}

// Gives the place where the line's content begins: in "  12. x" the marker ends at 5 and the
// result is 6. Without a marker it is the first non-blank, and the line's size means that no
// content follows. At most three digits count, so "2024. " at the start of a line is no marker.
qsizetype listMarkerEnd(QStringView line)
{
    const qsizetype i = firstNonBlank(line);
    if (i == line.size())
        return line.size();
    qsizetype marker = -1;
    const char16_t u = line[i].unicode();
    if (u == u'-' || u == u'*' || u == u'+') {
        marker = i + 1;
    } else {
        qsizetype j = i;
        while (j < line.size() && Ascii::isDigit(line[j].unicode()))
            ++j;
        const qsizetype digits = j - i;
        if (digits >= 1 && digits <= 3 && j < line.size() && (line[j] == u'.' || line[j] == u')'))
            marker = j + 1;
    }
    // A marker needs a blank after it, so a lone "-" gives 0 here rather than the line's size;
    // isBareListMarker covers that case.
    if (marker < 0 || marker >= line.size() || !isBlank(line[marker].unicode()))
        return i;
    qsizetype after = marker;
    while (after < line.size() && isBlank(line[after].unicode()))
        ++after;
    return after;
}

// A line that is nothing but a marker with no blank after it yet, such as "-", "12" or "12.".
// Digits alone count because the dot may still be on its way.
bool isBareListMarker(QStringView line)
{
    const QStringView rest = line.mid(firstNonBlank(line));
    if (rest.isEmpty())
        return false;
    if (rest.size() == 1 && (rest[0] == u'-' || rest[0] == u'*' || rest[0] == u'+'))
        return true;
    qsizetype digits = 0;
    while (digits < rest.size() && Ascii::isDigit(rest[digits].unicode()))
        ++digits;
    if (digits < 1 || digits > 3)
        return false;
    if (digits == rest.size())
        return true;
    return digits + 1 == rest.size() && (rest[digits] == u'.' || rest[digits] == u')');
}

bool isCitationDefinition(QStringView line)
{
    const qsizetype end = Cite::end(line, firstNonBlank(line));
    // Besides the ASCII colon the fullwidth one (U+FF1A) makes a definition. An undecided citation
    // has a negative end and is none.
    return end >= 0 && end < line.size() && (line[end] == u':' || line[end].unicode() == 0xFF1A);
}

namespace {

bool emphasisRun(QStringView line, qsizetype from, qsizetype count)
{
    if (from + count > line.size())
        return false;
    for (qsizetype i = from; i < from + count; ++i) {
        if (line[i] != u'*' && line[i] != u'_')
            return false;
    }
    return true;
}

// After the heading word: up to two emphasis marks, an optional colon, up
// to two more, then blanks only.
bool headingTailFits(QStringView line, qsizetype from)
{
    // Each split of the marks around the colon is tried: for "**:" it is two marks, the colon and
    // no more. A count that fails ends its loop, since a longer run would include the same failing
    // unit.
    for (qsizetype a = 0; a <= 2; ++a) {
        if (!emphasisRun(line, from, a))
            break;
        const qsizetype q = from + a;
        for (int colon = 0; colon <= 1; ++colon) {
            if (colon == 1 && (q >= line.size() || line[q] != u':'))
                continue;
            const qsizetype r = q + colon;
            for (qsizetype b = 0; b <= 2; ++b) {
                if (!emphasisRun(line, r, b))
                    break;
                if (isBlankLine(line.mid(r + b)))
                    return true;
            }
        }
    }
    return false;
}

bool beginsWithCitation(QStringView line)
{
    return Cite::end(line, listMarkerEnd(line)) >= 0;
}

bool referenceLike(QStringView line)
{
    return isBlankLine(line) || isSourcesHeading(line) || isCitationDefinition(line) || beginsWithCitation(line);
}

} // namespace

// Accepts the word with up to six hashes before it and emphasis around it, as in "## sources" or
// "**sources:**", but nothing else on the line. Hashes with no blank after them are not skipped,
// so "#sources" does not fit.
bool isSourcesHeading(QStringView line)
{
    const qsizetype i = firstNonBlank(line);
    qsizetype hashes = 0;
    while (i + hashes < line.size() && line[i + hashes] == u'#')
        ++hashes;
    qsizetype from = i;
    if (hashes >= 1 && hashes <= 6 && i + hashes < line.size() && isBlank(line[i + hashes].unicode())) {
        from = i + hashes;
        while (from < line.size() && isBlank(line[from].unicode()))
            ++from;
    }
    static constexpr QStringView kWord = u"sources";
    for (qsizetype a = 0; a <= 2; ++a) {
        if (!emphasisRun(line, from, a))
            break;
        if (startsWithFolded(line, from + a, kWord) && headingTailFits(line, from + a + kWord.size()))
            return true;
    }
    return false;
}

// Whether the last, still growing line belongs to a sources section or may yet turn into a line of
// one. That is wider than referenceLike: an undecided citation, a bare list marker and a beginning
// of the heading word such as "so" count too.
bool isSourcesTail(QStringView line)
{
    if (isBlankLine(line) || isSourcesHeading(line) || isCitationDefinition(line))
        return true;
    const qsizetype h = listMarkerEnd(line);
    if (h < line.size()) {
        const qsizetype end = Cite::end(line, h);
        if (end >= 0 || end == Cite::kUndecided)
            return true;
    }
    if (isBareListMarker(line) || h == line.size())
        return true;
    const QStringView rest = line.mid(firstNonBlank(line));
    static constexpr QStringView kWord = u"sources";
    return !rest.isEmpty() && rest.size() <= kWord.size() && startsWithFolded(rest, 0, kWord.left(rest.size()));
}

// Gives the index of the heading that opens the trailing sources section, or -1. The search goes
// back from the end over lines that look like references and then takes the first heading among
// them; lines before `firstLine` are never part of it.
qsizetype sourcesStart(const QList<QStringView> &lines, bool growing, qsizetype firstLine)
{
    const qsizetype count = lines.size();
    qsizetype c = count;
    if (growing && firstLine < count && isSourcesTail(lines.last()))
        c = count - 1;
    while (c > firstLine && referenceLike(lines[c - 1]))
        --c;
    qsizetype d = -1;
    for (qsizetype k = count - 1; k >= c; --k) {
        const QStringView line = lines[k];
        if (Cite::end(line, firstNonBlank(line)) >= 0 || beginsWithCitation(line)) {
            d = k;
            break;
        }
    }
    // In a finished text a heading counts only when a citation follows it, so a last line that
    // merely says "sources" is kept. While the text grows the heading is enough, as its citations
    // may still come.
    const qsizetype limit = growing ? count : d;
    for (qsizetype j = c; j < limit; ++j) {
        if (isSourcesHeading(lines[j]))
            return j;
    }
    return -1;
}

// ---------------------------------------------------------------- the pass

namespace {

// Cuts the sources section off and then drops single source lines further up. The text counts as
// finished here, so a heading with no citation after it stays. The first line of a continuation is
// never dropped.
QString dropSourceLines(QStringView units, bool skipFirstLine)
{
    QList<QStringView> all = lines(units);
    const qsizetype s = sourcesStart(all, false, skipFirstLine ? 1 : 0);
    if (s >= 0)
        all.resize(s);
    QString out;
    out.reserve(units.size());
    bool first = true;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QStringView line = all[i];
        const bool protectedLine = i == 0 && skipFirstLine;
        if (!protectedLine) {
            if (isCitationDefinition(line))
                continue;
            // A citation at the start of a line is not enough to drop it, as a sentence may
            // follow; a web address in the same line marks it as a source.
            if (beginsWithCitation(line)
                && (line.contains(u"http://", Qt::CaseInsensitive) || line.contains(u"https://", Qt::CaseInsensitive)))
                continue;
        }
        // A flag rather than the index decides on the LF, because the lines before the first kept
        // one may have been dropped.
        if (!first)
            out.append(u'\n');
        out.append(line);
        first = false;
    }
    return out;
}

QList<SpokenPiece> speakablePieces(QStringView units, bool isLast, bool skipFirstLine)
{
    // The end is trimmed before the split, so that blank lines after the last code block do not
    // become a prose part of their own.
    if (isLast)
        units = trimmedEnd(units);
    const QList<SpokenPart> parts = SpokenParts::fencedParts(units, 0, skipFirstLine);
    QList<SpokenPiece> out;
    for (qsizetype j = 0; j < parts.size(); ++j) {
        const SpokenPart &part = parts[j];
        if (part.kept) {
            out.append(SpokenPiece{part.text, true});
            continue;
        }
        const QString prose = dropSourceLines(part.text, skipFirstLine && j == 0);
        const RunResult scanned = run(prose, isLast && j == parts.size() - 1, skipFirstLine && j == 0);
        // Code and kept pieces go through unit for unit; only the remaining prose has its blanks
        // and punctuation tidied.
        for (const SpokenPiece &piece : scanned.pieces)
            out.append(piece.kept ? piece : SpokenPiece{cleanPiece(piece.text), false});
    }
    return out;
}

} // namespace

// One pass over the whole text. `midLine` concerns only the first part and the end of the text
// only the last, so inner parts are treated as complete. When no letter or number is left the
// result is empty, even if punctuation remains.
QString speakablePass(QStringView input, bool midLine)
{
    const QString units = unifyLineEnds(input);
    const QList<SpokenPart> parts = SpokenParts::markerBlocks(units);
    QList<SpokenPiece> result;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const SpokenPart &part = parts[i];
        if (part.kept)
            result.append(SpokenPiece{part.text, true});
        else
            result.append(speakablePieces(part.text, i == parts.size() - 1, i == 0 && midLine));
    }
    // The ends are trimmed only where they are prose; a code or marker block at either end keeps
    // its blanks.
    if (!result.isEmpty() && !result.first().kept)
        result.first().text = trimmedStart(result.first().text).toString();
    if (!result.isEmpty() && !result.last().kept)
        result.last().text = trimmedEnd(result.last().text).toString();
    QString joined;
    for (const SpokenPiece &piece : result)
        joined.append(piece.text);
    return hasSpeakableContent(joined) ? joined : QString();
}

QString speakableTextAsWritten(const QString &text, bool midLine)
{
    // A removal can join what was apart (a bracket left empty, a comma
    // between two removed markers, a source line whose marker now stands
    // bare), so the pass runs again until nothing changes, four times at most.
    QString units = text;
    for (int pass = 0; pass < 4; ++pass) {
        QString next = speakablePass(units, midLine);
        // A text that a pass leaves alone costs one pass; one that changes needs another to show
        // that it has settled.
        const bool settled = next == units;
        units = std::move(next);
        if (settled)
            break;
    }
    return repairedUtf16(units);
}

namespace {

// The conversion of a text that opens with a long quiet code body, run over
// its stand-in; nothing when the stand-in did not come out at the head as
// it went in (then the text is converted as it is).
std::optional<Counted> speakableAroundBody(const QString &text, bool midLine, const QuietCode::Body &body,
                                          QString *kept = nullptr)
{
    // The repeated passes run over a text with one short line for the body, so their cost does not
    // grow with it.
    const QString spoken = speakableTextAsWritten(QuietCode::standIn(text, body), midLine);
    if (spoken.isEmpty())
        return Counted{}; // nothing speakable with the stand-in: nothing with the body either
    const QStringView line = body.standInLine();
    const QStringView head = QStringView(spoken).left(body.from);
    if (spoken.size() < body.from + line.size() || QStringView(spoken).mid(body.from, line.size()) != line
        || head != repairedUtf16(QStringView(text).left(body.from)))
        return std::nullopt;
    // One new string: the body is copied once and repaired where it lies.
    const QStringView after = QStringView(spoken).mid(body.from + line.size());
    Counted out;
    // `kept` must begin with the text's own units up to body.to, since only its length is checked
    // here. It is emptied when it is taken and left alone otherwise, and reusing it spares the
    // copy of the body.
    if (kept && kept->size() >= body.to && !body.loneSurrogate && head == QStringView(text).left(body.from)) {
        // What was kept already holds the head and the body as they come out.
        out.text = std::exchange(*kept, QString());
        out.text.truncate(body.to);
    } else {
        out.text.reserve(spoken.size() - line.size() + body.length());
        out.text.append(head);
        out.text.append(QStringView(text).mid(body.from, body.length()));
        if (body.loneSurrogate)
            repairUtf16InPlace(out.text, body.from, body.to);
    }
    out.text.append(after);
    // Counting in three stretches gives the count of the whole: the body is made of whole lines,
    // so no surrogate pair lies across its borders.
    out.marks = speakableMarks(head) + body.marks + speakableMarks(after);
    return out;
}

} // namespace

qint64 speakableMarks(QStringView text)
{
    qint64 count = 0;
    for (qsizetype i = 0; i < text.size();) {
        qsizetype length = 1;
        if (isWordScalar(scalarAt(text, i, &length)))
            ++count;
        i += length;
    }
    return count;
}

Counted speakableTextAroundCounted(const QString &text, bool midLine, const QuietCode::Body &body, QString *kept)
{
    if (!midLine && body.to <= text.size()) {
        if (std::optional<Counted> spoken = speakableAroundBody(text, midLine, body, kept))
            return *std::move(spoken);
    }
    Counted out{speakableTextAsWritten(text, midLine), 0};
    out.marks = speakableMarks(out.text);
    return out;
}

QString speakableTextAround(const QString &text, bool midLine, const QuietCode::Body &body)
{
    if (!midLine && body.to <= text.size()) {
        if (std::optional<Counted> spoken = speakableAroundBody(text, midLine, body))
            return std::move(spoken->text);
    }
    return speakableTextAsWritten(text, midLine);
}

// Without a body worth standing in for, which includes each text that begins mid-line, the
// conversion reads every unit.
QString speakableText(const QString &text, bool midLine)
{
    if (const std::optional<QuietCode::Body> body = QuietCode::find(text, midLine))
        return speakableTextAround(text, midLine, *body);
    return speakableTextAsWritten(text, midLine);
}

// ---------------------------------------------------------------- cleaning

namespace {

// Superscript digits that cite rather than raise: "Paris¹ is" loses them,
// "m²", "10²" and "E = mc²" keep them.
QString withoutSuperscriptCitations(QStringView piece)
{
    QString out;
    out.reserve(piece.size());
    qsizetype i = 0;
    while (i < piece.size()) {
        if (!isSuperscriptDigit(piece[i].unicode())) {
            out.append(piece[i]);
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < piece.size() && isSuperscriptDigit(piece[j].unicode()))
            ++j;
        // Digits joined by commas are one group, so "¹,²" is kept or dropped as a whole and leaves
        // no stray comma behind.
        while (j + 1 < piece.size() && piece[j] == u',' && isSuperscriptDigit(piece[j + 1].unicode())) {
            ++j;
            while (j < piece.size() && isSuperscriptDigit(piece[j].unicode()))
                ++j;
        }
        bool keep = i == 0;
        if (!keep) {
            const char16_t before = piece[i - 1].unicode();
            // Digits that follow a blank, a line break or a number have no word to cite for, so
            // they stay.
            keep = isBlank(before) || before == u'\n' || Ascii::isDigit(before);
        }
        if (!keep) {
            // A unit after a one- or two-letter word: "m²", "cm³".
            qsizetype letters = 0;
            qsizetype at = i;
            // Three letters are enough to tell: "mc" before "²" counts two and keeps it, while
            // "Paris" before "¹" reaches three and loses it.
            while (at > 0 && letters < 3) {
                qsizetype length = 1;
                const char32_t s = scalarBefore(piece, at, &length);
                if (!isLetterScalar(s))
                    break;
                ++letters;
                at -= length;
            }
            keep = letters >= 1 && letters <= 2 && (at == 0 || !isLetterScalar(scalarBefore(piece, at)));
        }
        if (keep) {
            // A dropped group may be all that parted two words: "one¹two" becomes "one two", while
            // before a blank or a full stop nothing is put in.
            out.append(piece.mid(i, j - i));
        } else if (j < piece.size() && isWordScalar(scalarBefore(piece, i)) && isWordScalar(scalarAt(piece, j))) {
            out.append(u' ');
        }
        i = j;
    }
    return out;
}

constexpr bool isTightPunctuation(QChar u)
{
    return u == u'.' || u == u',' || u == u';' || u == u':' || u == u'!' || u == u'?' || u == u')';
}

} // namespace

// The order of the steps matters. Blanks are single before the next step, so looking one unit
// ahead is enough there, and line breaks are counted last because removing the blanks between them
// can bring more of them together.
QString cleanPiece(QStringView piece)
{
    const QString raised = withoutSuperscriptCitations(piece);
    // Runs of blanks become one SPACE.
    QString blanks;
    blanks.reserve(raised.size());
    for (qsizetype i = 0; i < raised.size(); ++i) {
        if (isBlank(raised[i].unicode())) {
            blanks.append(u' ');
            while (i + 1 < raised.size() && isBlank(raised[i + 1].unicode()))
                ++i;
        } else {
            blanks.append(raised[i]);
        }
    }
    // No SPACE before tight punctuation or a line break, none after a line break.
    QString tight;
    tight.reserve(blanks.size());
    for (qsizetype i = 0; i < blanks.size(); ++i) {
        const QChar u = blanks[i];
        if (u == u' ') {
            const bool beforeTight = i + 1 < blanks.size() && (isTightPunctuation(blanks[i + 1]) || blanks[i + 1] == u'\n');
            // A blank at the very start of the piece stays, since it may part this piece from the
            // one before it.
            const bool afterBreak = !tight.isEmpty() && tight.back() == u'\n';
            if (beforeTight || afterBreak)
                continue;
        }
        tight.append(u);
    }
    // At most two line breaks in a row.
    QString out;
    out.reserve(tight.size());
    qsizetype run = 0;
    for (const QChar u : tight) {
        // With breaks parted by a blank, as in "\n \n\n", the step above leaves three in a row,
        // and the third is dropped here.
        run = u == u'\n' ? run + 1 : 0;
        if (run <= 2)
            out.append(u);
    }
    return out;
}

} // namespace SpokenScan

} // namespace Voice
