/*
 * Weighs the evidence for a candidate chunk and packs chosen matches into a retrieval, keeping
 * their order.
 */
#include "oru/Brain/BrainRecords.h"


#include <QSet>

#include <algorithm>
#include <utility>

namespace BrainRecords {

double Candidate::lexicalWeight(qint64 position, qint64 limit)
{
    if (limit <= 0)
        return 0.2;
    // With a limit of 10, position 3 gives 0.7, while position 9 gives 0.2 instead of 0.1.
    return std::max(1.0 - double(position) / double(limit), 0.2);
}

void Candidate::noteSemantic(double score)
{
    semantic = std::max(semantic, std::max(score, 0.0));
}

void Candidate::noteLexical(double weight)
{
    lexical = std::max(lexical, weight);
}

double Candidate::combinedScore(bool questionHasVector) const
{
    // Semantic 0.8, lexical 0.6 and metadata 0.2 give 0.4 + 0.21 + 0.03 = 0.64.
    if (questionHasVector)
        return 0.5 * semantic + 0.35 * lexical + 0.15 * metadata;
    return 0.75 * lexical + 0.25 * metadata;
}

} // namespace BrainRecords

BrainRetrieval BrainRetrieval::of(const QList<BrainMatch> &chosen)
{
    BrainRetrieval retrieval;
    QSet<QString> names;
    for (const BrainMatch &match : chosen) {
        retrieval.chunks.append(match.result.chunk);
        names.insert(match.connection.name);
    }
    retrieval.connectionNames = QStringList(names.cbegin(), names.cend());
    // The set yields names in no fixed order, so they are sorted here.
    std::sort(retrieval.connectionNames.begin(), retrieval.connectionNames.end());
    return retrieval;
}
