#include "oru/Speech/Voice/SpokenSentences.h"

#include "oru/Speech/Voice/SpokenCite.h"
#include "oru/Speech/Voice/SpokenQuietCode.h"
#include "oru/Speech/Voice/SpokenText.h"

#include <algorithm>
#include <optional>

namespace Voice::SpokenSentences {

namespace {

// The first backtick run of the line that no code span of the line pairs,
// or -1.
qsizetype unmatchedBacktick(QStringView line)
{
    const QList<SpokenParts::CodeSpan> spans = SpokenParts::codeSpans(line);
    for (const SpokenParts::Run &run : SpokenParts::backtickRuns(line)) {
        const bool inside = std::any_of(spans.cbegin(), spans.cend(), [&](const SpokenParts::CodeSpan &span) {
            return span.start <= run.start && run.start < span.end;
        });
        if (!inside)
            return run.start;
    }
    return -1;
}

QList<Hold> merged(QList<Hold> all)
{
    // The sources hold is appended last although it may begin before the holds of single lines, so
    // the joining below needs the list sorted first.
    std::stable_sort(all.begin(), all.end(), [](const Hold &a, const Hold &b) { return a.from < b.from; });
    QList<Hold> out;
    for (const Hold &hold : all) {
        // Holds of neighbouring lines stay apart, because the LF between them belongs to neither:
        // 0 to 5 and 6 to 9 are not joined, and a break at 6, just past the LF, stays free.
        if (!out.isEmpty() && hold.from <= out.last().to)
            out.last().to = std::max(out.last().to, hold.to);
        else
            out.append(hold);
    }
    return out;
}

} // namespace

QList<Hold> holds(QStringView units, qsizetype offset, bool isLast, bool skipFirstLine)
{
    const QList<QStringView> lines = SpokenScan::lines(units);
    QList<Hold> all;
    qsizetype lineStart = 0;
    QList<qsizetype> starts;
    starts.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringView line = lines[i];
        starts.append(lineStart);
        const qsizetype d = offset + lineStart;
        const qsizetype e = d + line.size();
        lineStart += line.size() + 1;
        const bool growing = isLast && i == lines.size() - 1;
        // Only in the line still growing can a later backtick pair an open one; in a complete line
        // an unpaired run holds nothing back.
        const qsizetype g = growing ? unmatchedBacktick(line) : -1;
        if (skipFirstLine && i == 0) {
            // The rest of a line begun earlier cannot start with a list marker or a source, so
            // only an open code span can hold it.
            if (g >= 0)
                all.append(Hold{d + g, e});
            continue;
        }
        bool whole = growing && SpokenScan::isBareListMarker(line);
        if (!whole) {
            const qsizetype h = SpokenScan::listMarkerEnd(line);
            if (h == line.size()) {
                whole = growing;
            } else {
                const qsizetype cited = Cite::end(line, h);
                // A settled citation at the line's start holds even a complete line, while an
                // undecided one holds only as long as more text may decide it.
                whole = cited >= 0 || (cited == Cite::kUndecided && growing);
            }
        }
        if (whole)
            all.append(Hold{d, e});
        else if (g >= 0)
            all.append(Hold{d + g, e});
    }
    const qsizetype s = SpokenScan::sourcesStart(lines, isLast, skipFirstLine ? 1 : 0);
    // From the heading on everything is held up to the end of the part, since the whole section
    // goes unspoken.
    if (s >= 0)
        all.append(Hold{offset + starts[s], offset + units.size()});
    return merged(all);
}

QList<qsizetype> endsAsWritten(QStringView units, bool midLine, LineProbe *probe)
{
    if (probe)
        probe->prose = false;
    const auto holdsProbe = [&](const SpokenPart &part) {
        return probe && part.start <= probe->at && probe->at < part.start + part.text.size();
    };
    // Unify line ends, remembering for each unified unit the position in
    // the caller's text just after what it came from.
    QString unified;
    unified.reserve(units.size());
    QList<qsizetype> after;
    after.reserve(units.size());
    for (qsizetype i = 0; i < units.size(); ++i) {
        if (units[i] == u'\r') {
            if (i + 1 < units.size() && units[i + 1] == u'\n')
                ++i;
            unified.append(u'\n');
        } else {
            unified.append(units[i]);
        }
        // For "a.\r\nb" the list is 1, 2, 4, 5: a break after the unified LF, at 3, reads entry 2
        // and gives 4, past both CR and LF.
        after.append(i + 1);
    }

    QList<qsizetype> out;
    for (const SpokenPart &block : SpokenParts::markerBlocks(unified)) {
        if (block.kept)
            continue;
        const bool probeHere = holdsProbe(block);
        const QList<SpokenPart> parts = SpokenParts::fencedParts(block.text, block.start, block.start == 0 && midLine);
        for (const SpokenPart &part : parts) {
            if (probeHere && holdsProbe(part))
                probe->prose = !part.kept;
            if (part.kept)
                continue;
            const qsizetype t = part.start;
            const bool isLast = t + part.text.size() == unified.size();
            const QList<Hold> held = holds(part.text, t, isLast, t == 0 && midLine);
            const SpokenScan::RunResult scanned = SpokenScan::run(part.text, false, t == 0 && midLine);
            qsizetype h = 0;
            for (const qsizetype b : scanned.breaks) {
                const qsizetype x = t + b;
                // The index h only moves forward, which relies on the breaks coming in ascending
                // order like the merged holds.
                while (h < held.size() && held[h].to < x)
                    ++h;
                if (h < held.size() && held[h].from < x && x <= held[h].to)
                    continue;
                out.append(after[x - 1]);
            }
        }
    }
    return out;
}

QList<qsizetype> endsAround(QStringView units, bool midLine, const QuietCode::Body &body, LineProbe *probe)
{
    // A quiet code body at the head gives no ends and changes none after it:
    // the ends are found over its stand-in and moved back by the length it
    // saved.
    if (!midLine && body.to <= units.size()) {
        const QString standIn = QuietCode::standIn(units, body);
        const qsizetype bodyEnd = body.from + body.standInLine().size();
        const qsizetype shift = body.length() - body.standInLine().size();
        // A probe inside the body is in code; one after it moves with the text.
        LineProbe moved;
        if (probe)
            moved.at = probe->at >= body.to ? probe->at - shift : -1;
        QList<qsizetype> out = endsAsWritten(standIn, midLine, probe ? &moved : nullptr);
        bool after = true;
        for (qsizetype &end : out) {
            after = after && end > bodyEnd;
            end += shift;
        }
        if (after) {
            if (probe)
                probe->prose = moved.prose;
            return out;
        }
    }
    return endsAsWritten(units, midLine, probe);
}

QList<qsizetype> ends(QStringView units, bool midLine)
{
    if (const std::optional<QuietCode::Body> body = QuietCode::find(units, midLine))
        return endsAround(units, midLine, *body);
    return endsAsWritten(units, midLine);
}

} // namespace Voice::SpokenSentences
