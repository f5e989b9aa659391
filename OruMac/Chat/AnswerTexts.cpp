/*
 * Holds the text rules for answers: the message for a stopped stream, where code sits in a text,
 * how citation numbers are taken out, and how notes are matched. removeCitations depends on
 * codeRanges, which walks the text line by line for fences and scans the prose between them for
 * inline spans. The ranges come out in ascending order without overlap, so code can be copied
 * untouched and only the prose between is rewritten. Nothing here keeps state apart from the
 * compiled citation pattern.
 */
#include "OruMac/Chat/AnswerTexts.h"

#include "OruMac/Chat/MemoryTurnRecord.h"
#include "OruMac/Chat/Message.h"

#include <QRegularExpression>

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
        // A server code not listed above, an empty one included, gets the same general text as a
        // transport failure.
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

bool isIndent(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The length of the run of `c` starting at i.
qsizetype runLength(const QString &text, qsizetype i, qsizetype end, QChar c)
{
    qsizetype n = 0;
    while (i + n < end && text[i + n] == c)
        ++n;
    return n;
}

struct Fence
{
    QChar marker;
    qsizetype length = 0;
};

// A fence opener on the line [start, end): optional indentation, then three
// or more backticks or tildes; a backtick fence's info string has no backtick.
std::optional<Fence> fenceOpener(const QString &text, qsizetype start, qsizetype end)
{
    qsizetype i = start;
    while (i < end && isIndent(text[i]))
        ++i;
    if (i >= end || (text[i] != QLatin1Char('`') && text[i] != QLatin1Char('~')))
        return std::nullopt;
    const QChar marker = text[i];
    const qsizetype n = runLength(text, i, end, marker);
    if (n < 3)
        return std::nullopt;
    // So ```a`b opens nothing, while ~~~a`b does open a fence.
    if (marker == QLatin1Char('`')) {
        for (qsizetype k = i + n; k < end; ++k)
            if (text[k] == QLatin1Char('`'))
                return std::nullopt;
    }
    return Fence{marker, n};
}

// Whether the line [start, end) closes `fence`: indentation, a run of the
// same marker at least as long, then only white space.
bool closesFence(const QString &text, qsizetype start, qsizetype end, const Fence &fence)
{
    qsizetype i = start;
    while (i < end && isIndent(text[i]))
        ++i;
    const qsizetype n = runLength(text, i, end, fence.marker);
    // After an opener of four, a run of three is still content and a run of five closes.
    if (n < fence.length)
        return false;
    // isSpace takes in a carriage return, so fences in text with CRLF line ends close too.
    for (qsizetype k = i + n; k < end; ++k)
        if (!text[k].isSpace())
            return false;
    return true;
}

// Inline code spans in [start, end): a run of n backticks opens a span that
// the next run of exactly n backticks closes; without a closer the backticks
// are plain text. A backslash-escaped backtick opens nothing.
void addInlineSpans(const QString &text, qsizetype start, qsizetype end, QList<std::pair<qsizetype, qsizetype>> &out)
{
    qsizetype i = start;
    while (i < end) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\')) {
            // Skips the escaped character as well; a backslash at the very end takes i one past
            // end, which just ends the loop.
            i += 2;
            continue;
        }
        if (c != QLatin1Char('`')) {
            ++i;
            continue;
        }
        const qsizetype n = runLength(text, i, end, QLatin1Char('`'));
        qsizetype j = i + n;
        qsizetype close = -1;
        // Runs of another length are stepped over whole. In ``a`b`` the opener has n = 2, the
        // single backtick at 3 is passed, and the run at 5 closes the span as {0, 7}. Backslashes
        // have no meaning in this search.
        while (j < end) {
            if (text[j] != QLatin1Char('`')) {
                ++j;
                continue;
            }
            const qsizetype m = runLength(text, j, end, QLatin1Char('`'));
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
}

} // namespace

// Ranges are half-open, and a closed fence includes the newline after its closing line. For the
// five lines a, ```, x, ```, b the opener starts at 2, the closing line at 8 and the b at 12, so
// the result is {2, 12}.
QList<std::pair<qsizetype, qsizetype>> codeRanges(const QString &text)
{
    QList<std::pair<qsizetype, qsizetype>> out;
    const qsizetype size = text.size();
    qsizetype proseStart = 0;
    std::optional<Fence> open;
    qsizetype fenceStart = 0;
    qsizetype lineStart = 0;
    while (lineStart < size) {
        qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
        const qsizetype next = lineEnd < 0 ? size : lineEnd + 1;
        if (lineEnd < 0)
            lineEnd = size;
        if (open) {
            if (closesFence(text, lineStart, lineEnd, *open)) {
                out.append({fenceStart, next});
                open.reset();
                proseStart = next;
            }
        } else if (const auto fence = fenceOpener(text, lineStart, lineEnd)) {
            // The prose is scanned only up to the fence, so an unpaired backtick before it cannot
            // pair with one inside or after it. Inline spans may still cross lines.
            addInlineSpans(text, proseStart, lineStart, out);
            open = fence;
            fenceStart = lineStart;
        }
        lineStart = next;
    }
    if (open)
        out.append({fenceStart, size}); // an unclosed fence runs to the end
    else
        addInlineSpans(text, proseStart, size, out);
    return out;
}

// ---------------------------------------------------------------- citations

namespace {

const QRegularExpression &citationPattern()
{
    static const QRegularExpression pattern(QString::fromLatin1(kCitationPattern));
    return pattern;
}

// Rewrites each citation from the numbers that stay: with 2 dropped, a captured list 1,2,3 comes
// out as [1, 3]. When none stay, the whole match disappears.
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
            // Pieces that are no number, or too large for an int, are lost from the citation as
            // well.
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
    // Returning early also keeps the text exactly as it was; past this point even citations that
    // lose nothing are written again with a comma and a space.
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
    // No value and an empty list are different results: no value when no summary is wanted or the
    // earlier message never went out, an empty list when there is no usable earlier message or a
    // sent one has no record.
    if (!summaryWanted)
        return std::nullopt;
    if (!earlier)
        return QStringList();
    if (earlier->isDeleted() || earlier->hasNoContext())
        return QStringList();
    if (const auto record = memoryTurnRecord(*earlier))
        return record->rode;
    // Asked after the record, so a stored record wins even on a message marked as never sent.
    if (earlier->neverSent())
        return std::nullopt;
    return QStringList();
}

// Composes first, so an é stored as one character and one stored as e plus accent compare equal;
// case is ignored too.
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
            // Titles match loosely, texts exactly; the break keeps a note from being added twice
            // when among holds it twice.
            if (otherTitle == title && otherText == note.second) {
                out.append(note);
                break;
            }
        }
    }
    return out;
}

} // namespace AnswerTexts
