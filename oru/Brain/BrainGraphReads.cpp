#include "oru/Brain/BrainGraphReads.h"

#include "oru/Brain/BrainRetrievalSql.h"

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

QHash<qint64, QString> seedPaths(BrainDatabase &db, const QList<qint64> &seeds)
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

    const QHash<qint64, QString> paths = seedPaths(db, seeds);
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

    // The seeds' own tag and folder rows drive the join (the planner would
    // otherwise walk every tag of the folder), and paths are read only for
    // the rows that survive the limit. Every edge's document exists: edges
    // go with their document. The second kind test repeats what the join
    // implies, so the covering index of tag and folder edges serves e2.
    BrainDatabase::Statement shared = db.prepare("SELECT s.seed, s.other, s.kind, s.label, s.weight, d.relpath\n"
                                                 "FROM (SELECT e.from_doc AS seed, e2.from_doc AS other, e.kind AS kind,\n"
                                                 "             e.label AS label, MIN(e.weight, e2.weight) AS weight\n"
                                                 "      FROM edges e\n"
                                                 "      CROSS JOIN edges e2 ON e2.kind = e.kind AND e2.target = e.target\n"
                                                 "      WHERE e.from_doc IN (" + marks + ")\n"
                                                 "        AND e.kind IN ('tag', 'folder')\n"
                                                 "        AND e2.kind IN ('tag', 'folder')\n"
                                                 "        AND e2.from_doc != e.from_doc\n"
                                                 "      ORDER BY MIN(e.weight, e2.weight) DESC LIMIT ?) s\n"
                                                 "JOIN documents d ON d.id = s.other\n"
                                                 "ORDER BY s.weight DESC");
    bindSeeds(shared, seeds, rowLimit);
    while (shared.step()) {
        const QString kind = shared.text(2);
        const QString seedPath = pathOf(shared.integer(0));
        const QString relation = kind == QLatin1String("tag")
                                     ? QStringLiteral("shares ") + shared.text(3) + QStringLiteral(" with ") + seedPath
                                     : QStringLiteral("near ") + seedPath + QStringLiteral(" in the same folder");
        found.offer(GraphNeighbor{shared.integer(1), shared.text(5), kind, shared.real(4), relation});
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
