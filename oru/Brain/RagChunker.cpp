/*
 * Cuts documents and transcripts into overlapping excerpts and picks those that best match a
 * question. All cutting goes through chunk, which gathers paragraphs in a buffer and hands full
 * buffers to a ChunkBuilder; chunkDocument calls it once per page and chunkTranscript once per
 * batch of lines. bestChunks then scores excerpts by shared words and, where vectors exist, by
 * cosine. Lengths are counted in characters as RagChunkerText counts them, not in QString units,
 * so positions must go through the table of character starts before they index a string.
 */
#include "oru/Brain/RagChunker.h"
#include "oru/Brain/BrainIndexHelpers.h"

#include "oru/Brain/EmbeddingMath.h"
#include "oru/Brain/RagChunkerText.h"

#include <QStringList>

#include <algorithm>
#include <numeric>

namespace RagChunker {

namespace {

const QString kParagraphSeparator = QStringLiteral("\n\n");

// Gathers the excerpts of one text under a breadcrumb that changes at each
// heading.
class ChunkBuilder
{
public:
    // The one page given becomes both the first and the last page of each excerpt.
    ChunkBuilder(const QString &source, const QString &breadcrumb, std::optional<qint64> page,
                 std::optional<double> timeStart, std::optional<double> timeEnd)
        : m_source(source), m_breadcrumb(breadcrumb), m_page(page), m_timeStart(timeStart), m_timeEnd(timeEnd)
    {
    }

    // Touches only later offers, so text gathered under the old heading must be offered first.
    void setBreadcrumb(const QString &breadcrumb) { m_breadcrumb = breadcrumb; }

    // A piece too short after trimming to be found on its own is dropped.
    void offer(const QString &piece)
    {
        const QString text = piece.trimmed();
        if (RagChunkerText::characterCount(text) < kSmallestChunk)
            return;
        // The values follow the field order of RagChunk. The two empty ones, relation and
        // localSource, are left for retrieval to set.
        m_chunks.append(RagChunk{m_source, m_breadcrumb, text, std::nullopt, m_page, m_page, m_timeStart, m_timeEnd,
                                 std::nullopt});
    }

    QList<RagChunk> take() { return std::move(m_chunks); }

private:
    QString m_source;
    QString m_breadcrumb;
    std::optional<qint64> m_page;
    std::optional<double> m_timeStart;
    std::optional<double> m_timeEnd;
    QList<RagChunk> m_chunks;
};

// A heading's breadcrumb: its first line without the leading "#" marks and
// spaces; a line of nothing else gives an empty breadcrumb.
QString headingBreadcrumb(const QString &paragraph)
{
    // "## Setup" followed by more lines gives "Setup". No space is needed after the marks, so
    // "#tag" gives "tag".
    const qsizetype lineEnd = paragraph.indexOf(u'\n');
    const QStringView line = QStringView(paragraph).first(lineEnd < 0 ? paragraph.size() : lineEnd);
    qsizetype at = 0;
    while (at < line.size() && (line[at] == u'#' || line[at] == u' '))
        ++at;
    return line.mid(at).toString();
}

// A paragraph longer than an excerpt, cut into windows of the chunk size,
// each reaching back by the overlap into the one before; the last ends at the
// paragraph's end.
void offerWindows(ChunkBuilder &builder, const QString &paragraph, const std::vector<qsizetype> &starts)
{
    // The table holds one entry more than there are characters; the last marks the end of the
    // paragraph, which makes starts[last] valid for the final window.
    const qsizetype characters = qsizetype(starts.size()) - 1;
    for (qsizetype first = 0;;) {
        const qsizetype last = std::min(first + kChunkSize, characters);
        builder.offer(paragraph.mid(starts[first], starts[last] - starts[first]));
        if (last == characters)
            return;
        // Moves forward only while kOverlap is smaller than kChunkSize. Were the size 10 and the
        // overlap 3, 20 characters would give the windows 0 to 10, 7 to 17 and 14 to 20.
        first = last - kOverlap;
    }
}

// A transcript's last few words, too short to stand alone, joined to the
// excerpt before them, which now ends where they end.
RagChunk joinedWithLast(const RagChunk &last, const QString &batchText, std::optional<double> batchEnd)
{
    // Page and relation stay empty, as transcript excerpts have neither. The joined text can grow
    // past kChunkSize.
    RagChunk merged;
    merged.source = last.source;
    merged.breadcrumb = last.breadcrumb;
    merged.text = last.text + u'\n' + batchText;
    merged.timeStart = last.timeStart;
    merged.timeEnd = batchEnd;
    return merged;
}

// Hands each run of letters, marks and digits of any script in `lower` (a
// lower-cased text) to `take`, as a view into it.
template <typename Take>
void forEachTerm(const QString &lower, Take &&take)
{
    // -1 means that no word is open.
    qsizetype wordStart = -1;
    const auto close = [&](qsizetype end) {
        if (wordStart >= 0)
            take(QStringView(lower).mid(wordStart, end - wordStart));
        wordStart = -1;
    };
    for (qsizetype at = 0; at < lower.size();) {
        const qsizetype scalarStart = at;
        char32_t scalar = lower[at].unicode();
        // Joins a surrogate pair into one scalar, so letters beyond the 16-bit range are judged
        // whole. A lone surrogate is judged by itself.
        if (QChar::isHighSurrogate(scalar) && at + 1 < lower.size() && lower[at + 1].isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(lower[at], lower[at + 1]);
            ++at;
        }
        ++at;
        if (BrainTerms::isTermCharacter(scalar)) {
            if (wordStart < 0)
                wordStart = scalarStart;
        } else {
            close(scalarStart);
        }
    }
    // Hands over a word that runs up to the end of the text.
    close(lower.size());
}

// The share of the question's terms found among the words of an excerpt's
// text, breadcrumb and source. The excerpt's words are only compared, never
// collected: ranking reads every word of every excerpt.
double textScore(const QStringList &questionWords, const RagChunk &chunk)
{
    if (questionWords.isEmpty())
        return 0;
    // The spaces keep the last word of one field from fusing with the first of the next.
    const QString lower = (chunk.text + u' ' + chunk.breadcrumb + u' ' + chunk.source).toLower();
    // One flag per question word, so a word repeated in the excerpt counts once: three of four
    // words found give 0.75, however often they occur.
    std::vector<bool> found(static_cast<std::size_t>(questionWords.size()), false);
    qsizetype foundCount = 0;
    forEachTerm(lower, [&](QStringView word) {
        for (qsizetype i = 0; i < questionWords.size(); ++i) {
            if (!found[std::size_t(i)] && word == questionWords[i]) {
                found[std::size_t(i)] = true;
                ++foundCount;
            }
        }
    });
    return double(foundCount) / double(questionWords.size());
}

} // namespace

QList<RagChunk> chunk(const QString &source, const QString &text, const QString &breadcrumb,
                      std::optional<qint64> page, std::optional<double> timeStart, std::optional<double> timeEnd)
{
    ChunkBuilder builder(source, breadcrumb, page, timeStart, timeEnd);
    QString buffer;
    qsizetype bufferCharacters = 0;
    // Text and count are always replaced together, since the size test below trusts the count.
    const auto startBuffer = [&](const QString &start) {
        buffer = start;
        bufferCharacters = RagChunkerText::characterCount(start);
    };
    const auto append = [&](const QString &paragraph, qsizetype characters) {
        if (!buffer.isEmpty()) {
            buffer += kParagraphSeparator;
            bufferCharacters += kParagraphSeparator.size();
        }
        buffer += paragraph;
        bufferCharacters += characters;
    };

    for (const QStringView rawParagraph : QStringView(text).tokenize(kParagraphSeparator)) {
        const QString paragraph = rawParagraph.trimmed().toString();
        if (paragraph.isEmpty())
            continue;
        // A heading closes the excerpt before it, with no overlap carried across. The buffer is
        // offered before the breadcrumb changes, so it keeps its own heading. The heading
        // paragraph itself then goes on into the new buffer and stays part of the excerpt's text.
        if (paragraph.startsWith(u'#')) {
            builder.offer(buffer);
            startBuffer({});
            builder.setBreadcrumb(headingBreadcrumb(paragraph));
        }
        const std::vector<qsizetype> starts = RagChunkerText::characterStarts(paragraph);
        const qsizetype characters = qsizetype(starts.size()) - 1;
        if (characters <= kChunkSize) {
            // The separator is counted because append will add it. After a restart the buffer
            // already holds the tail, so an excerpt can exceed kChunkSize by up to the overlap and
            // one separator.
            if (bufferCharacters + characters + kParagraphSeparator.size() > kChunkSize) {
                // The tail goes on even when the buffer was too short to keep,
                // so nothing said just before the border is lost to the next.
                builder.offer(buffer);
                startBuffer(overlapTail(buffer.trimmed()));
            }
            append(paragraph, characters);
        } else {
            // A paragraph too long for one excerpt stands alone: the buffer is closed first, and
            // nothing is carried into the windows or out of them.
            builder.offer(buffer);
            startBuffer({});
            offerWindows(builder, paragraph, starts);
        }
    }
    builder.offer(buffer);
    return builder.take();
}

// Pages are cut one by one, so no excerpt or overlap crosses a page border and each page number is
// exact. A heading within a page replaces the "Page N" breadcrumb, but the number remains in
// pageStart.
QList<RagChunk> chunkDocument(const QString &source, const DocumentText::Doc &document)
{
    if (document.pages.isEmpty())
        return chunk(source, document.body);
    QList<DocumentText::Page> pages = document.pages;
    // Sorts a copy, and stably, so pages sharing a number keep their given order.
    std::stable_sort(pages.begin(), pages.end(),
                     [](const DocumentText::Page &a, const DocumentText::Page &b) { return a.number < b.number; });
    QList<RagChunk> chunks;
    for (const DocumentText::Page &page : pages)
        chunks += chunk(source, page.text, QStringLiteral("Page %1").arg(page.number), page.number);
    return chunks;
}

// Gathers time-stamped lines into batches of about kChunkSize characters and cuts each batch with
// chunk. Batches do not overlap.
QList<RagChunk> chunkTranscript(const QString &source, const QList<BrainAudioSegment> &segments)
{
    QList<RagChunk> chunks;
    QStringList lines;
    qsizetype batchCharacters = 0;
    double batchStart = 0;
    double batchEnd = 0;

    const auto closeBatch = [&] {
        if (lines.isEmpty())
            return;
        const QString batchText = lines.join(u'\n');
        // Should a batch yield several excerpts, each carries the time range of the whole batch.
        const QList<RagChunk> made = chunk(source, batchText, {}, std::nullopt, batchStart, batchEnd);
        // Nothing made means that each piece was below the smallest size. The words are kept all
        // the same, either as the first excerpt or joined to the one before.
        if (!made.isEmpty()) {
            chunks += made;
        } else if (chunks.isEmpty()) {
            // A recording of a few words still has to be findable.
            RagChunk only;
            only.source = source;
            only.text = batchText;
            only.timeStart = batchStart;
            only.timeEnd = batchEnd;
            chunks.append(only);
        } else {
            chunks.append(joinedWithLast(chunks.takeLast(), batchText, batchEnd));
        }
        lines.clear();
        batchCharacters = 0;
    };

    for (const BrainAudioSegment &segment : segments) {
        // The leading bracket also keeps a segment that opens with "#" from being read as a
        // heading at the start of a batch.
        const QString line = u'[' + brainAudioTimeLabel(segment.start) + QStringLiteral("] ") + segment.text;
        // The added 1 stands for the line break that join puts between lines.
        const qsizetype lineCharacters = RagChunkerText::characterCount(line) + 1;
        // The test for an empty batch lets a single line longer than kChunkSize form a batch of
        // its own, which chunk then cuts into windows.
        if (!lines.isEmpty() && batchCharacters + lineCharacters > kChunkSize)
            closeBatch();
        if (lines.isEmpty())
            batchStart = segment.start;
        lines.append(line);
        batchCharacters += lineCharacters;
        batchEnd = segment.end;
    }
    closeBatch();
    return chunks;
}

// Gives the last kOverlap characters, less the word the cut may have split. With an overlap of 12,
// "the quick brown fox" is cut to "ck brown fox" and returned as "brown fox". A tail without any
// space is kept whole, and a text no longer than the overlap comes back unchanged.
QString overlapTail(const QString &text)
{
    const std::vector<qsizetype> starts = RagChunkerText::characterStarts(text);
    const qsizetype characters = qsizetype(starts.size()) - 1;
    if (characters <= kOverlap)
        return text;
    QString tail = text.mid(starts[characters - kOverlap]);
    const auto space = std::find_if(tail.cbegin(), tail.cend(), [](QChar unit) { return unit.isSpace(); });
    if (space != tail.cend())
        tail.remove(0, (space - tail.cbegin()) + 1);
    return tail.trimmed();
}

QSet<QString> questionTerms(const QString &text)
{
    QSet<QString> terms;
    // The lower-cased temporary lives until this call returns, so the views into it are valid, but
    // each kept term must be copied out. The set counts a repeated question word once.
    forEachTerm(text.toLower(), [&](QStringView word) {
        if (BrainTerms::isLongEnough(word, RagChunkerText::characterCount(word)) && !BrainTerms::isStopWord(word))
            terms.insert(word.toString());
    });
    return terms;
}

QList<RagChunk> bestChunks(const QString &question, const QList<RagChunk> &chunks, qsizetype limit,
                           const EmbeddingProvider &provider, const std::function<bool()> &cancelled,
                           RagChunkerVectorCache &cache)
{
    // With nothing to leave out, the excerpts come back in their given order, unscored and without
    // asking for a vector.
    if (limit >= chunks.size())
        return chunks;
    if (limit <= 0)
        return {};

    const QStringList questionWords = questionTerms(question).values();
    const std::optional<QList<double>> questionVector = provider.vector(question);

    QList<double> scores;
    scores.reserve(chunks.size());
    for (const RagChunk &chunk : chunks) {
        // Asked before each excerpt, since making its vector may be the slow part. A cancelled
        // ranking returns nothing rather than a partial choice.
        if (cancelled && cancelled())
            return {};
        const double words = textScore(questionWords, chunk);
        double score = words;
        if (questionVector) {
            // Without a vector for the question or for this excerpt, the score stays the plain
            // word share. With weights of 0.4 and 0.6, a word share of 0.5 and a cosine of 0.8
            // would give 0.2 + 0.48 = 0.68.
            if (const std::optional<QList<double>> chunkVector = cache.vectorFor(chunk.text, provider)) {
                const double meaning = std::max(0.0, EmbeddingMath::cosine(*questionVector, *chunkVector));
                score = kTextWeight * words + kMeaningWeight * meaning;
            }
        }
        scores.append(score);
    }

    std::vector<qsizetype> order(static_cast<std::size_t>(chunks.size()));
    std::iota(order.begin(), order.end(), 0);
    // Sorts positions rather than excerpts, best first. Being stable, it leaves equal scores in
    // their given order.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return scores[a] > scores[b]; });
    QList<RagChunk> best;
    best.reserve(limit);
    // The early return above ensures that limit is smaller than the number of excerpts, so the
    // index stays in range.
    for (qsizetype i = 0; i < limit; ++i)
        best.append(chunks[order[static_cast<std::size_t>(i)]]);
    return best;
}

} // namespace RagChunker

std::optional<QString> RagChunk::timeRangeText() const
{
    if (!timeStart)
        return std::nullopt;
    const QString start = brainAudioTimeLabel(*timeStart);
    if (!timeEnd)
        return start;
    const QString end = brainAudioTimeLabel(*timeEnd);
    // Compares the labels, not the numbers, so a span too short to change the label shows a single
    // time.
    return end == start ? start : start + QStringLiteral(" to ") + end;
}

// An excerpt with every part reads like "talk.mp3 (1:05) (backlink) › Intro"; a part that is
// missing leaves no empty brackets behind.
QString RagChunk::sourceLabel() const
{
    QString label = source;
    if (const auto range = timeRangeText())
        label += QStringLiteral(" (") + *range + QLatin1Char(')');
    if (relation)
        label += QStringLiteral(" (") + *relation + QLatin1Char(')');
    if (!breadcrumb.isEmpty())
        label += QStringLiteral(" \u203A ") + breadcrumb;
    return label;
}
