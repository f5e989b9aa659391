#include "oru/Brain/BrainGraphReads.h"

#include "oru/Brain/BrainRetrievalSql.h"
#include "oru/Brain/BrainRoutingTable.h"

#include <QHash>

#include <algorithm>
#include <map>
#include <set>

namespace {

using BrainRetrievalSql::placeholders;

// A seed whose row is gone still gets a readable label.
const QString &unknownSeedPath()
{
    static const QString path = QStringLiteral("another note");
    return path;
}

// The seeds bound from the first parameter, the row limit after them.
void bindSeeds(BrainDatabase::Statement &statement, const QList<qint64> &seeds, qint64 rowLimit)
{
    statement.bindInteger(BrainRetrievalSql::bindIDs(statement, 1, seeds), rowLimit);
}

QHash<qint64, QString> documentPaths(BrainDatabase &db, const QList<qint64> &seeds)
{
    BrainDatabase::Statement rows =
        db.prepare("SELECT id, relpath FROM documents WHERE id IN (" + placeholders(seeds.size()) + ")");
    BrainRetrievalSql::bindIDs(rows, 1, seeds);
    QHash<qint64, QString> paths;
    while (rows.step())
        paths.insert(rows.integer(0), rows.text(1));
    return paths;
}

// Keeps one neighbour per document: a later row wins only with a strictly
// heavier edge, so the earlier query decides ties.
class NeighborSet
{
public:
    explicit NeighborSet(const QSet<qint64> &excluded) : m_excluded(excluded) {}

    void offer(GraphNeighbor neighbor)
    {
        if (m_excluded.contains(neighbor.documentID))
            return;
        const auto found = m_byDocument.find(neighbor.documentID);
        if (found == m_byDocument.end()) {
            m_byDocument.emplace(neighbor.documentID, m_kept.size());
            m_kept.append(std::move(neighbor));
        } else if (neighbor.weight > m_kept[found->second].weight) {
            m_kept[found->second] = std::move(neighbor);
        }
    }

    QList<GraphNeighbor> heaviest(int limit)
    {
        std::stable_sort(m_kept.begin(), m_kept.end(), [](const GraphNeighbor &a, const GraphNeighbor &b) {
            if (a.weight != b.weight)
                return a.weight > b.weight;
            return a.path < b.path;
        });
        if (m_kept.size() > limit)
            m_kept.resize(limit);
        return m_kept;
    }

private:
    const QSet<qint64> &m_excluded;
    std::map<qint64, qsizetype> m_byDocument;
    QList<GraphNeighbor> m_kept;
};

} // namespace

namespace BrainGraphReads {

QList<GraphNeighbor> neighbors(BrainDatabase &db, const QList<qint64> &seedList, const QSet<qint64> &excluded, int limit)
{
    const std::set<qint64> distinct(seedList.cbegin(), seedList.cend());
    const QList<qint64> seeds(distinct.cbegin(), distinct.cend());
    if (seeds.isEmpty() || limit <= 0)
        return {};

    const QHash<qint64, QString> paths = documentPaths(db, seeds);
    const auto pathOf = [&paths](qint64 seed) { return paths.value(seed, unknownSeedPath()); };
    const qint64 rowLimit = std::max<qint64>(64, 8 * qint64(limit));
    const QByteArray marks = placeholders(seeds.size());
    NeighborSet found(excluded);

    // Links in either direction: each row is (seed, neighbour, kind, weight,
    // neighbour's path), and the relation names the seed.
    const auto offerLinks = [&](const QByteArray &sql, const QString &relation) {
        BrainDatabase::Statement links = db.prepare(sql);
        bindSeeds(links, seeds, rowLimit);
        while (links.step())
            found.offer(GraphNeighbor{links.integer(1), links.text(4), links.text(2), links.real(3),
                                      relation + pathOf(links.integer(0))});
    };
    offerLinks("SELECT e.from_doc, e.to_doc, e.kind, e.weight, d.relpath\n"
               "FROM edges e JOIN documents d ON d.id = e.to_doc\n"
               "WHERE e.from_doc IN (" + marks + ") AND e.to_doc IS NOT NULL\n"
               "ORDER BY e.weight DESC LIMIT ?",
               QStringLiteral("linked from "));
    offerLinks("SELECT e.to_doc, e.from_doc, e.kind, e.weight, d.relpath\n"
               "FROM edges e JOIN documents d ON d.id = e.from_doc\n"
               "WHERE e.to_doc IN (" + marks + ")\n"
               "ORDER BY e.weight DESC LIMIT ?",
               QStringLiteral("links to "));

    // Notes sharing a tag or a folder with a seed: every pair of a seed's
    // tag or folder edge and another document's edge of the same kind and
    // target, weighing the lighter of the two; the heaviest rowLimit pairs,
    // equal weights in the order of the seeds (ascending), their edges (by
    // kind, then target) and the other documents' edges (by document, then
    // weight). The holders of each tag and folder come from the index's
    // kept table, so a question does not join every edge of a popular tag.
    const std::shared_ptr<const BrainRoutingTable> table = BrainRoutingTable::of(db);
    struct SeedEdge
    {
        qint64 seed;
        QString kind;
        QString label;
        double weight;
        const std::vector<BrainRoutingTable::Holder> *holders;
    };
    QList<SeedEdge> seedEdges;
    {
        BrainDatabase::Statement own = db.prepare("SELECT from_doc, kind, target, label, weight FROM edges\n"
                                                  "WHERE from_doc IN (" + marks + ") AND kind IN ('tag', 'folder')\n"
                                                  "ORDER BY from_doc, kind, target");
        BrainRetrievalSql::bindIDs(own, 1, seeds);
        while (own.step()) {
            const QString kind = own.text(1);
            seedEdges.append(SeedEdge{own.integer(0), kind, own.text(3), own.real(4), &table->holders(kind, own.text(2))});
        }
    }
    struct Pair
    {
        double weight;
        qsizetype order;
        qsizetype edge;
        qint64 other;
    };
    std::vector<Pair> pairs;
    qsizetype order = 0;
    for (qsizetype edge = 0; edge < seedEdges.size(); ++edge) {
        const SeedEdge &own = seedEdges[edge];
        for (const BrainRoutingTable::Holder &holder : *own.holders) {
            if (holder.documentID != own.seed)
                pairs.push_back(Pair{std::min(own.weight, holder.weight), order, edge, holder.documentID});
            ++order;
        }
    }
    const auto heavier = [](const Pair &a, const Pair &b) {
        return a.weight != b.weight ? a.weight > b.weight : a.order < b.order;
    };
    const std::size_t kept = std::min<std::size_t>(pairs.size(), std::size_t(rowLimit));
    std::partial_sort(pairs.begin(), pairs.begin() + qsizetype(kept), pairs.end(), heavier);
    pairs.resize(kept);
    QList<qint64> others;
    for (const Pair &pair : pairs)
        others.append(pair.other);
    const QHash<qint64, QString> otherPaths = others.isEmpty() ? QHash<qint64, QString>() : documentPaths(db, others);
    for (const Pair &pair : pairs) {
        const auto path = otherPaths.constFind(pair.other);
        if (path == otherPaths.cend())
            continue; // a document gone, as the join with documents drops it
        const SeedEdge &own = seedEdges[pair.edge];
        const QString seedPath = pathOf(own.seed);
        const QString relation = own.kind == QLatin1String("tag")
                                     ? QStringLiteral("shares ") + own.label + QStringLiteral(" with ") + seedPath
                                     : QStringLiteral("near ") + seedPath + QStringLiteral(" in the same folder");
        found.offer(GraphNeighbor{pair.other, *path, own.kind, pair.weight, relation});
    }

    return found.heaviest(limit);
}

std::optional<QString> relation(BrainDatabase &db, qint64 documentID)
{
    BrainDatabase::Statement links = db.prepare("SELECT d.relpath AS path, e.weight AS weight\n"
                                                "FROM edges e JOIN documents d ON d.id = e.to_doc\n"
                                                "WHERE e.from_doc = ? AND e.kind IN ('wikilink', 'mdlink')\n"
                                                "UNION ALL\n"
                                                "SELECT d.relpath AS path, e.weight AS weight\n"
                                                "FROM edges e JOIN documents d ON d.id = e.from_doc\n"
                                                "WHERE e.to_doc = ? AND e.kind IN ('wikilink', 'mdlink')\n"
                                                "ORDER BY weight DESC, path LIMIT 3");
    links.bindInteger(1, documentID);
    links.bindInteger(2, documentID);
    QStringList paths;
    while (links.step()) {
        const QString path = links.text(0);
        if (!paths.contains(path))
            paths.append(path);
    }
    if (!paths.isEmpty())
        return QStringLiteral("links: ") + paths.join(QStringLiteral(", "));

    BrainDatabase::Statement tags = db.prepare("SELECT label FROM edges\n"
                                               "WHERE from_doc = ? AND kind = 'tag'\n"
                                               "ORDER BY label LIMIT 3");
    tags.bindInteger(1, documentID);
    QStringList labels;
    while (tags.step())
        labels.append(tags.text(0));
    if (!labels.isEmpty())
        return QStringLiteral("tags: ") + labels.join(QStringLiteral(", "));
    return std::nullopt;
}

} // namespace BrainGraphReads
