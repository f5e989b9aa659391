#pragma once
// The full-text ranking of one folder for one question: every matching
// full-text row, best bm25 first, read once and shared by every search of
// the question in that folder. Only row ids go through the sort; which chunk
// and document a row stands for, and whether its document is finished (and
// not a recording left out), is looked up for the few rows a search takes.
//
// A folder's own notes ask for their part of the ranking. The document
// writer gives each full-text row the id of its chunk, so a note's chunks
// find their places directly; where a row does not carry its chunk's id the
// whole ranking is looked up once instead, with the same result.
#include "oru/Brain/BrainDatabase.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <optional>

class BrainRetrievalRanking
{
public:
    // Reads the ranking; throws the database's BrainError.
    BrainRetrievalRanking(BrainDatabase &db, const QStringList &terms, bool includeAudio);

    // The first rowLimit eligible chunk ids, best first, of all documents or
    // (with documentIDs not empty) of those documents only.
    QList<qint64> best(qint64 rowLimit, const QList<qint64> &documentIDs);

private:
    struct Row
    {
        qint64 chunkID = 0;
        qint64 documentID = 0;
    };

    QList<qint64> bestOfAll(qint64 rowLimit, const QList<qint64> &documentIDs);
    std::optional<QList<qint64>> bestByChunkIDs(qint64 rowLimit, const QList<qint64> &documentIDs);
    // Looks up the rows of ranking positions [from, to) not looked up yet.
    void resolve(qsizetype from, qsizetype to);

    BrainDatabase &m_db;
    const bool m_includeAudio;
    QList<qint64> m_rowids;                  // full-text row ids, best first
    QHash<qint64, qsizetype> m_position;     // row id to its place in m_rowids
    QHash<qint64, std::optional<Row>> m_rows; // looked-up rows; nothing when not eligible
    qsizetype m_resolvedUpTo = 0;            // positions before this are all looked up
};
