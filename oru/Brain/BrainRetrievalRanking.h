#pragma once
// The full-text ranking of one folder for one question, best bm25 first,
// shared by every search of the question in that folder. Every match's bm25
// is read in one pass and ranked here; which chunk and document a row
// stands for, and whether its document is finished (and not a recording
// left out), is looked up only for the rows the searches take.
//
// A folder's own notes ask for their part of the ranking. The document
// writer gives each full-text row the id of its chunk, so a note's chunks
// are ranked on their own by the same bm25 (its figures are the whole
// table's, so the order is the order they have in the whole ranking); where
// a row does not carry its chunk's id the whole ranking is read instead,
// with the same result.
#include "oru/Brain/BrainDatabase.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <optional>

class BrainRetrievalRanking
{
public:
    // Prepares the ranking; nothing is read yet. Throws the database's
    // BrainError.
    BrainRetrievalRanking(BrainDatabase &db, const QStringList &terms, bool includeAudio);

    // The first rowLimit eligible chunk ids, best first, of all documents or
    // (with documentIDs not empty) of those documents only.
    QList<qint64> best(qint64 rowLimit, const QList<qint64> &documentIDs);
    // best(rowLimit, {id}) for each of the documents, read together.
    QHash<qint64, QList<qint64>> bestOfEach(qint64 rowLimit, const QList<qint64> &documentIDs);

private:
    struct Row
    {
        qint64 chunkID = 0;
        qint64 documentID = 0;
    };

    // A matching chunk of the documents with its bm25 (lower is better).
    struct Ranked
    {
        double bm25 = 0;
        qint64 chunkID = 0;
        qint64 documentID = 0;
    };

    QList<qint64> bestOfAll(qint64 rowLimit, const QList<qint64> &documentIDs);
    // The documents' matching chunks, best first; nothing when a full-text
    // row does not carry its chunk's id.
    std::optional<QList<Ranked>> rankedChunks(const QList<qint64> &documentIDs);
    std::optional<QList<qint64>> bestByChunkIDs(qint64 rowLimit, const QList<qint64> &documentIDs);
    // Every matching row's bm25, by row id; read once, on first use.
    const QHash<qint64, double> &allScores();
    // Reads the rest of the ranking; false when it has no more rows.
    bool readMore(qint64 wanted);
    // Looks up the rows of ranking positions [from, to) not looked up yet.
    void resolve(qsizetype from, qsizetype to);

    BrainDatabase &m_db;
    const bool m_includeAudio;
    const QString m_match;
    QList<qint64> m_rowids;                  // full-text row ids read so far, best first
    bool m_complete = false;                 // every matching row is in m_rowids
    QHash<qint64, std::optional<Row>> m_rows; // looked-up rows; nothing when not eligible
    qsizetype m_resolvedUpTo = 0;            // positions before this are all looked up
    std::optional<QHash<qint64, double>> m_scores; // every match's bm25, once read
};
