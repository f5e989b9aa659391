#include "oru/Brain/BrainRetrievalRanking.h"

#include "oru/Brain/BrainRetrievalSearch.h"
#include "oru/Brain/BrainRetrievalSql.h"

#include <QSet>

#include <algorithm>
#include <limits>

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
    , m_match(BrainRetrievalSearch::matchExpression(terms))
{
}

QList<qint64> BrainRetrievalRanking::best(qint64 rowLimit, const QList<qint64> &documentIDs)
{
    if (!documentIDs.isEmpty()) {
        if (std::optional<QList<qint64>> direct = bestByChunkIDs(rowLimit, documentIDs))
            return *direct;
    }
    return bestOfAll(rowLimit, documentIDs);
}

bool BrainRetrievalRanking::readMore(qint64)
{
    if (m_complete)
        return false;
    // The whole ranking at once, from the one pass over every match that a
    // note's own ranking reads too: bm25 first, equal figures by row id,
    // which is the order "ORDER BY bm25(...)" gives (full-text rows come in
    // row id order, and the sort keeps the order of rows that tie). Paging
    // the ordered query instead ranks every match again for each page and
    // once more for the notes.
    const QHash<qint64, double> &scores = allScores();
    QList<std::pair<double, qint64>> order;
    order.reserve(scores.size());
    for (auto score = scores.cbegin(); score != scores.cend(); ++score)
        order.append({score.value(), score.key()});
    std::sort(order.begin(), order.end());
    m_rowids.reserve(order.size());
    for (const auto &[bm25, rowid] : std::as_const(order))
        m_rowids.append(rowid);
    m_complete = true;
    return !order.isEmpty();
}

QList<qint64> BrainRetrievalRanking::bestOfAll(qint64 rowLimit, const QList<qint64> &documentIDs)
{
    const QSet<qint64> wanted(documentIDs.cbegin(), documentIDs.cend());
    QList<qint64> chosen;
    for (qsizetype at = 0; chosen.size() < rowLimit; ++at) {
        if (at >= m_rowids.size()) {
            // A filtered search takes any share of the ranking: it reads all of it.
            const qint64 more = wanted.isEmpty() ? rowLimit - chosen.size() : std::numeric_limits<int>::max() / 4;
            if (!readMore(more))
                break;
        }
        if (at >= m_resolvedUpTo)
            resolve(at, std::min(m_rowids.size(), at + kLookupBatch));
        const std::optional<Row> &row = m_rows.value(m_rowids[at]);
        if (row && (wanted.isEmpty() || wanted.contains(row->documentID)))
            chosen.append(row->chunkID);
    }
    return chosen;
}

std::optional<QList<BrainRetrievalRanking::Ranked>> BrainRetrievalRanking::rankedChunks(const QList<qint64> &documentIDs)
{
    QByteArray sql = "SELECT c.id, c.doc_id FROM chunks c JOIN documents d ON d.id = c.doc_id\n"
                     "WHERE d.index_complete = 1";
    sql += audioClause(m_includeAudio);
    sql += " AND c.doc_id IN (" + placeholders(documentIDs.size()) + ")";
    BrainDatabase::Statement chunks = m_db.prepare(sql);
    BrainRetrievalSql::bindIDs(chunks, 1, documentIDs);
    QList<qint64> chunkIDs;
    QHash<qint64, qint64> documentOf;
    while (chunks.step()) {
        chunkIDs.append(chunks.integer(0));
        documentOf.insert(chunks.integer(0), chunks.integer(1));
    }
    if (chunkIDs.isEmpty())
        return QList<Ranked>();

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

    // The matching rows among them with their bm25, which is the figure the
    // whole ranking sorts by: lower is better. Its figures are the whole
    // table's, whichever rows are asked for.
    const QHash<qint64, double> &scores = allScores();
    QList<Ranked> order;
    for (const qint64 chunkID : std::as_const(chunkIDs)) {
        const auto score = scores.constFind(chunkID);
        if (score != scores.cend())
            order.append(Ranked{*score, chunkID, documentOf.value(chunkID)});
    }
    std::sort(order.begin(), order.end(), [](const Ranked &a, const Ranked &b) {
        return std::pair(a.bm25, a.chunkID) < std::pair(b.bm25, b.chunkID);
    });
    return order;
}

const QHash<qint64, double> &BrainRetrievalRanking::allScores()
{
    // One pass over every match: asking for the rows of a few notes by id
    // instead runs the full-text query again for each id, several times the
    // cost of reading every match once.
    if (!m_scores) {
        BrainDatabase::Statement ranked = m_db.prepare("SELECT rowid, bm25(chunks_fts, 1.0, 1.8, 2.4, 0.0)\n"
                                                       "FROM chunks_fts\n"
                                                       "WHERE chunks_fts MATCH ?");
        ranked.bindText(1, m_match);
        QHash<qint64, double> scores;
        while (ranked.step())
            scores.insert(ranked.integer(0), ranked.real(1));
        m_scores = std::move(scores);
    }
    return *m_scores;
}

std::optional<QList<qint64>> BrainRetrievalRanking::bestByChunkIDs(qint64 rowLimit, const QList<qint64> &documentIDs)
{
    const std::optional<QList<Ranked>> order = rankedChunks(documentIDs);
    if (!order)
        return std::nullopt;
    QList<qint64> chosen;
    for (qsizetype i = 0; i < order->size() && i < rowLimit; ++i)
        chosen.append(order->at(i).chunkID);
    return chosen;
}

QHash<qint64, QList<qint64>> BrainRetrievalRanking::bestOfEach(qint64 rowLimit, const QList<qint64> &documentIDs)
{
    QHash<qint64, QList<qint64>> chosen;
    if (documentIDs.isEmpty())
        return chosen;
    if (const std::optional<QList<Ranked>> order = rankedChunks(documentIDs)) {
        for (const qint64 id : documentIDs)
            chosen.insert(id, {});
        for (const Ranked &row : *order) {
            QList<qint64> &own = chosen[row.documentID];
            if (own.size() < rowLimit)
                own.append(row.chunkID);
        }
        return chosen;
    }
    for (const qint64 id : documentIDs)
        chosen.insert(id, best(rowLimit, {id}));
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
