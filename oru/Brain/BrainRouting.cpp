// The reads that route a question to documents and sections before single
// chunks are looked at. Only finished documents take part, so a document
// half-way through a write never surfaces.
#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainIndexHelpers.h"

#include <algorithm>

namespace {

// " AND <column> IN (?,?,...)" for the given ids, nothing without ids. Only
// placeholders are joined into the text; the ids are bound.
QByteArray idFilter(const char *column, const QList<qint64> &ids)
{
    // An empty list means no restriction, not "match nothing". Three ids for column id give "AND
    // id IN (?,?,?)"; the callers put the space in front.
    if (ids.isEmpty())
        return QByteArray();
    QByteArray filter = QByteArray("AND ") + column + " IN (";
    for (qsizetype i = 0; i < ids.size(); ++i)
        filter += i == 0 ? "?" : ",?";
    return filter + ")";
}

void bindIDs(BrainDatabase::Statement &statement, const QList<qint64> &ids)
{
    // SQLite numbers parameters from 1, hence i + 1. This fits only a statement whose sole
    // placeholders come from idFilter with the same list; another placeholder placed before them
    // would shift every id.
    for (qsizetype i = 0; i < ids.size(); ++i)
        statement.bindInteger(int(i + 1), ids[i]);
}

} // namespace

std::optional<std::vector<float>> BrainDatabase::meanSectionVector(qint64 documentID)
{
    // The order matters because the first usable vector decides which dimension counts. With
    // dimensions 3, 3 and 2 the mean is taken over the first two sections, and the third is
    // skipped.
    Statement rows = prepare("SELECT vector FROM sections WHERE doc_id = ? ORDER BY ordinal");
    rows.bindInteger(1, documentID);
    std::vector<float> sum;
    qint64 count = 0;
    while (rows.step()) {
        const QByteArrayView bytes = rows.blob(0);
        if (!BrainVectors::isUsable(bytes))
            continue;
        // The first usable vector fixes the dimension.
        if (count == 0)
            sum.assign(BrainVectors::dimensionOf(bytes), 0.0f);
        else if (BrainVectors::dimensionOf(bytes) != sum.size())
            continue;
        // No length is passed along, so the dimension check above is what keeps the addition
        // within both vectors.
        BrainVectors::accumulate(sum, bytes.data());
        ++count;
    }
    if (count == 0)
        return std::nullopt;
    // The count is at least 1 here, and it leaves out the skipped sections, so they do not pull
    // the mean towards zero.
    const float divisor = float(count);
    for (float &value : sum)
        value /= divisor;
    return sum;
}

QHash<qint64, double> BrainDatabase::documentRoutes(const std::vector<float> &question, const QList<qint64> &documentIDs,
                                                    bool includeTranscripts, double questionNorm)
{
    // A document without a route vector gets no entry at all rather than a score of 0. An empty
    // documentIDs searches all finished documents.
    QByteArray sql = "SELECT id, route_vector, route_norm\n"
                     "FROM documents\n"
                     "WHERE route_vector IS NOT NULL AND index_complete = 1\n"
                     "    ";
    if (!includeTranscripts)
        sql += "AND metadata != 'transcript'";
    sql += " " + idFilter("id", documentIDs);
    Statement rows = prepare(sql);
    bindIDs(rows, documentIDs);
    QHash<qint64, double> scores;
    while (rows.step())
        scores.insert(rows.integer(0), BrainVectors::cosine(question, questionNorm, rows.blob(1), rows.real(2)));
    return scores;
}

QList<BrainDatabase::SectionRoute> BrainDatabase::sectionRoutes(const std::vector<float> &question,
                                                                const QHash<qint64, double> &documentScores,
                                                                const QList<qint64> &documentIDs,
                                                                bool includeTranscripts, int limit, double questionNorm)
{
    QByteArray sql = "SELECT s.id, s.doc_id, s.vector, s.vector_norm\n"
                     "FROM sections s JOIN documents d ON d.id = s.doc_id\n"
                     "WHERE d.index_complete = 1\n"
                     "    ";
    if (!includeTranscripts)
        sql += "AND d.metadata != 'transcript'";
    sql += " " + idFilter("s.doc_id", documentIDs);
    Statement rows = prepare(sql);
    bindIDs(rows, documentIDs);
    QList<SectionRoute> routes;
    while (rows.step()) {
        // The section's own match carries most of the score and its document's match a small
        // share: 0.8 and 0.6 give 0.68 + 0.09 = 0.77. A document missing from documentScores adds
        // 0. BrainRoutingTable::sectionRoutes uses the same weights on its kept vectors, so change
        // both together.
        const double section = 0.85 * BrainVectors::cosine(question, questionNorm, rows.blob(2), rows.real(3));
        const double document = 0.15 * documentScores.value(rows.integer(1), 0.0);
        routes.append(SectionRoute{rows.integer(0), section + document});
    }
    // Best first; sections with equal scores keep the order in which the rows were read.
    std::stable_sort(routes.begin(), routes.end(),
                     [](const SectionRoute &a, const SectionRoute &b) { return a.score > b.score; });
    // A negative limit keeps every section, and 0 gives an empty list. The cut has to follow the
    // sort, or good sections late in the table would be lost.
    if (limit >= 0 && routes.size() > limit)
        routes.resize(limit);
    return routes;
}

QList<BrainDatabase::GraphDocument> BrainDatabase::graphDocuments()
{
    // There is no index_complete condition here, so unfinished documents are listed too, and the
    // row order is not fixed.
    Statement rows = prepare("SELECT id, relpath FROM documents");
    QList<GraphDocument> documents;
    while (rows.step())
        documents.append(GraphDocument{rows.integer(0), rows.text(1)});
    return documents;
}
