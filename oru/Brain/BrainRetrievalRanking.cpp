#include "oru/Brain/BrainRetrievalRanking.h"

#include "oru/Brain/BrainRetrievalSearch.h"
#include "oru/Brain/BrainRetrievalSql.h"

#include <QSet>

#include <algorithm>

namespace {

using BrainRetrievalSql::audioClause;
using BrainRetrievalSql::placeholders;

// Rows looked up per statement; small enough that a search taking the first
// hundred rows reads little more than it needs.
constexpr qsizetype kLookupBatch = 256;

} // namespace

BrainRetrievalRanking::BrainRetrievalRanking(BrainDatabase &db, const QStringList &terms, bool includeAudio)
    : m_db(db)
    , m_includeAudio(includeAudio)
{
    BrainDatabase::Statement rows = m_db.prepare("SELECT rowid FROM chunks_fts\n"
                                                 "WHERE chunks_fts MATCH ?\n"
                                                 "ORDER BY bm25(chunks_fts, 1.0, 1.8, 2.4, 0.0)");
    rows.bindText(1, BrainRetrievalSearch::matchExpression(terms));
    while (rows.step()) {
        m_position.insert(rows.integer(0), m_rowids.size());
        m_rowids.append(rows.integer(0));
    }
}

QList<qint64> BrainRetrievalRanking::best(qint64 rowLimit, const QList<qint64> &documentIDs)
{
    if (!documentIDs.isEmpty()) {
        if (std::optional<QList<qint64>> direct = bestByChunkIDs(rowLimit, documentIDs))
            return *direct;
    }
    return bestOfAll(rowLimit, documentIDs);
}

QList<qint64> BrainRetrievalRanking::bestOfAll(qint64 rowLimit, const QList<qint64> &documentIDs)
{
    const QSet<qint64> wanted(documentIDs.cbegin(), documentIDs.cend());
    QList<qint64> chosen;
    for (qsizetype at = 0; at < m_rowids.size() && chosen.size() < rowLimit; ++at) {
        if (at >= m_resolvedUpTo)
            resolve(at, std::min(m_rowids.size(), at + kLookupBatch));
        const std::optional<Row> &row = m_rows.value(m_rowids[at]);
        if (row && (wanted.isEmpty() || wanted.contains(row->documentID)))
            chosen.append(row->chunkID);
    }
    return chosen;
}

std::optional<QList<qint64>> BrainRetrievalRanking::bestByChunkIDs(qint64 rowLimit, const QList<qint64> &documentIDs)
{
    QByteArray sql = "SELECT c.id FROM chunks c JOIN documents d ON d.id = c.doc_id\n"
                     "WHERE d.index_complete = 1";
    sql += audioClause(m_includeAudio);
    sql += " AND c.doc_id IN (" + placeholders(documentIDs.size()) + ")";
    BrainDatabase::Statement chunks = m_db.prepare(sql);
    BrainRetrievalSql::bindIDs(chunks, 1, documentIDs);
    QList<qint64> chunkIDs;
    while (chunks.step())
        chunkIDs.append(chunks.integer(0));
    if (chunkIDs.isEmpty())
        return QList<qint64>();

    // Each chunk's full-text row must carry the chunk's own id as its row id.
    BrainDatabase::Statement rows =
        m_db.prepare("SELECT rowid, chunk_id FROM chunks_fts WHERE rowid IN (" + placeholders(chunkIDs.size()) + ")");
    BrainRetrievalSql::bindIDs(rows, 1, chunkIDs);
    qsizetype aligned = 0;
    while (rows.step()) {
        if (rows.integer(0) != rows.integer(1))
            return std::nullopt;
        ++aligned;
    }
    if (aligned != chunkIDs.size())
        return std::nullopt;

    QList<std::pair<qsizetype, qint64>> ranked;
    for (const qint64 chunkID : std::as_const(chunkIDs)) {
        const auto position = m_position.constFind(chunkID);
        if (position != m_position.cend())
            ranked.append({*position, chunkID});
    }
    std::sort(ranked.begin(), ranked.end());
    QList<qint64> chosen;
    for (qsizetype i = 0; i < ranked.size() && i < rowLimit; ++i)
        chosen.append(ranked[i].second);
    return chosen;
}

void BrainRetrievalRanking::resolve(qsizetype from, qsizetype to)
{
    const QList<qint64> batch = m_rowids.mid(from, to - from);
    QByteArray sql = "SELECT f.rowid, f.chunk_id, c.doc_id\n"
                     "FROM chunks_fts f\n"
                     "JOIN chunks c ON c.id = f.chunk_id\n"
                     "JOIN documents d ON d.id = c.doc_id\n"
                     "WHERE d.index_complete = 1";
    sql += audioClause(m_includeAudio);
    sql += " AND f.rowid IN (" + placeholders(batch.size()) + ")";
    BrainDatabase::Statement rows = m_db.prepare(sql);
    BrainRetrievalSql::bindIDs(rows, 1, batch);
    for (const qint64 rowid : batch)
        m_rows.insert(rowid, std::nullopt);
    while (rows.step())
        m_rows.insert(rows.integer(0), Row{rows.integer(1), rows.integer(2)});
    m_resolvedUpTo = std::max(m_resolvedUpTo, to);
}
