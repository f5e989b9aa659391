#pragma once
// The search of one open index for one question: full-text hits ranked by
// bm25 and, when the embedder gives the question a vector, chunks of the
// sections routed closest to it, blended with how well the question's words
// meet the document's title, metadata and path. Only documents whose write
// finished take part.
#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainRecords.h"
#include "oru/Brain/EmbeddingProvider.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace BrainRetrievalSearch {

// Up to limit excerpts, best first, scores above 0 only; a document whose
// content is the same as one already taken (a copy elsewhere in the folder)
// gives nothing. With documents given, only those are searched (an empty set
// finds nothing). Chunks of recordings (those with a start time) and, in
// routing, transcript documents take part only with includeAudio. Throws
// the database's BrainError.
QList<ScoredBrainChunk> search(BrainDatabase &db, const QString &question, const EmbeddingProvider &provider,
                               int limit, const std::optional<QSet<qint64>> &documents, bool includeAudio);

// The full-text query for the terms: each term quoted, a quote inside a term
// doubled, joined by " OR ". Whatever the person typed, the result is only
// ever a list of quoted words, never query syntax. Empty for no terms.
QString matchExpression(const QStringList &terms);

} // namespace BrainRetrievalSearch

// Several searches of one index for one question, as a retrieval makes them
// (the whole folder, then each linked note on its own). What they share is
// worked out once: the question's vector and terms, the full-text ranking of
// the folder's finished chunks (a note's own ranking is its part of it, in
// the same order), and each document's title score. Each search gives what
// BrainRetrievalSearch::search gives. Holds the database; use it on one
// thread, and not after the database goes.
class BrainQuestionSearch
{
public:
    BrainQuestionSearch(BrainDatabase &db, const QString &question, const EmbeddingProvider &provider,
                        bool includeAudio);
    ~BrainQuestionSearch();
    BrainQuestionSearch(const BrainQuestionSearch &) = delete;
    BrainQuestionSearch &operator=(const BrainQuestionSearch &) = delete;

    QList<ScoredBrainChunk> search(int limit, const std::optional<QSet<qint64>> &documents = std::nullopt);
    // search(limit, {id}) for each of the documents, with the rows of all of
    // them read together; keyed by document.
    QHash<qint64, QList<ScoredBrainChunk>> searchEach(int limit, const QList<qint64> &documents);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
