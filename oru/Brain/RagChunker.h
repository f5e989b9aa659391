#pragma once
// The one text chunker: documents of a linked folder, recording transcripts
// and attached documents are all cut into retrieval excerpts here, so an
// excerpt reads the same wherever it came from. And the ranking that keeps,
// of many excerpts, those that best match a question.
//
// Sizes are user-perceived characters. Chunking is pure and may run on any
// thread; ranking may run on several threads at once.
#include "oru/Brain/BrainAudioSegment.h"
#include "oru/Brain/EmbeddingProvider.h"
#include "oru/Brain/RagChunk.h"
#include "oru/Brain/RagChunkerVectorCache.h"
#include "oru/Context/DocumentText.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace RagChunker {

// Largest excerpt built from whole paragraphs, the window of a longer
// paragraph, and the largest transcript batch.
inline constexpr qsizetype kChunkSize = 1400;
// How far a window reaches back into the one before it, and the longest tail
// of an excerpt carried into the next so a thought cut at a border is found
// from either side.
inline constexpr qsizetype kOverlap = 180;
// A shorter piece says too little to be found on its own.
inline constexpr qsizetype kSmallestChunk = 40;
// Ranking blends matching words with likeness of meaning.
inline constexpr double kTextWeight = 0.4;
inline constexpr double kMeaningWeight = 0.6;

// The excerpts of one text, in text order. Paragraphs (split at blank lines)
// are gathered up to the chunk size; a paragraph starting with "#" is a
// heading and becomes the breadcrumb of what follows; a longer paragraph is
// cut into overlapping windows. Every excerpt carries `source`, `page` as its
// first and last page, and the two times.
QList<RagChunk> chunk(const QString &source, const QString &text, const QString &breadcrumb = {},
                      std::optional<qint64> page = std::nullopt, std::optional<double> timeStart = std::nullopt,
                      std::optional<double> timeEnd = std::nullopt);

// A document's excerpts: its body as one text, or, when it has pages, page by
// page in page order with the breadcrumb "Page N".
QList<RagChunk> chunkDocument(const QString &source, const DocumentText::Doc &document);

// A recording's excerpts: one line "[m:ss] text" per segment, lines gathered
// up to the chunk size, each excerpt with the start of its first segment and
// the end of its last. A recording always keeps its words: a batch too short
// to stand alone is its own excerpt when it is the first, and is added to the
// excerpt before it otherwise.
QList<RagChunk> chunkTranscript(const QString &source, const QList<BrainAudioSegment> &segments);

// The end of an excerpt carried into the next one: the whole text when it has
// at most 180 characters, else its last 180 characters starting after the
// first white space in them (so it starts at a word), trimmed.
QString overlapTail(const QString &text);

// The words a question is matched by: lower-cased runs of letters, marks and
// digits of at least 3 characters (2 in Han, Hangul and Kana, whose words
// are short), without the common English stop words.
QSet<QString> questionTerms(const QString &text);

// At most `limit` excerpts, best match for the question first; equal scores
// keep their order. When `limit` covers every excerpt they come back as they
// are without any work. An excerpt scores by the share of the question's
// words it holds and, when the provider has vectors for both, by likeness of
// meaning. `cancelled` is asked before each excerpt; once it says yes the
// ranking stops and gives nothing.
QList<RagChunk> bestChunks(const QString &question, const QList<RagChunk> &chunks, qsizetype limit,
                           const EmbeddingProvider &provider = sharedEmbeddingProvider(),
                           const std::function<bool()> &cancelled = {},
                           RagChunkerVectorCache &cache = RagChunkerVectorCache::shared());

} // namespace RagChunker
