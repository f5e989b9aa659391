// Reading a folder's link graph for retrieval: neighbours of found notes and
// the short relation text of an excerpt.
#include "BrainRetrievalTestIndex.h"

#include "oru/Brain/BrainGraphReads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace BrainRetrievalGraphTests {

namespace {

// Builds a small link graph in a fresh index on disk for each test, then checks what
// BrainGraphReads makes of it. Tests add notes first, because edges refer to the ids that come
// back, then links, tags and folders, and read the graph through neighbors() or relation(). Most
// compare with results written out by hand. The randomised test compares with neighborsByJoin, a
// plain reference that must keep the same rules on row limits, ties and exclusion as the code
// under test, so a change to those rules has to be made in both.
class BrainRetrievalGraphTest : public ::testing::Test
{
protected:
    QTemporaryDir m_folder; // before the index that lives in it
    // Members are built in order and destroyed in reverse, so the folder exists before its path is
    // used here and the index is gone before the folder is removed.
    TestIndex index{m_folder.filePath(QStringLiteral("index"))};

    qint64 note(const QString &path) { return index.document({path}); }

    // Runs the code under test on the fixture's index. Nothing is excluded by default, not even
    // the seeds, so a test that wants them left out has to pass them in both lists.
    QList<GraphNeighbor> neighbors(const QList<qint64> &seeds, const QSet<qint64> &excluded = {}, int limit = 12)
    {
        return BrainGraphReads::neighbors(index.db(), seeds, excluded, limit);
    }

};

// The neighbours as one SQL join of every tag and folder edge finds them,
// with links first, a document's first heaviest row kept, then heaviest
// first and equal weights by path.
QList<GraphNeighbor> neighborsByJoin(BrainDatabase &db, const QList<qint64> &seedList, const QSet<qint64> &excluded,
                                     int limit)
{
    // Works on a sorted copy without repeats, so [5, 3, 5] becomes [3, 5] and the number of
    // placeholders below matches the number of ids bound.
    QList<qint64> seeds(seedList);
    std::sort(seeds.begin(), seeds.end());
    seeds.erase(std::unique(seeds.begin(), seeds.end()), seeds.end());
    QHash<qint64, QString> paths;
    {
        // Reads the paths of all documents up front, so that naming a seed needs no further query.
        // The block ends the statement before the edge queries start.
        BrainDatabase::Statement rows = db.prepare("SELECT id, relpath FROM documents");
        while (rows.step())
            paths.insert(rows.integer(0), rows.text(1));
    }
    const auto pathOf = [&](qint64 id) { return paths.value(id, QStringLiteral("another note")); };
    QList<GraphNeighbor> kept;
    QHash<qint64, qsizetype> at;
    // Keeps one row per document. Only a strictly heavier row replaces the one held, so with equal
    // weights the row offered first decides the relation text, and the order of the queries below
    // matters.
    const auto offer = [&](const GraphNeighbor &neighbor) {
        if (excluded.contains(neighbor.documentID))
            return;
        if (!at.contains(neighbor.documentID)) {
            at.insert(neighbor.documentID, kept.size());
            kept.append(neighbor);
        } else if (neighbor.weight > kept[at.value(neighbor.documentID)].weight) {
            kept[at.value(neighbor.documentID)] = neighbor;
        }
    };
    QStringList marks;
    for (qsizetype i = 0; i < seeds.size(); ++i)
        marks.append(QStringLiteral("?"));
    const QByteArray in = marks.join(u',').toUtf8();
    // Each of the three queries gets this limit for itself, before exclusion and merging: a limit
    // of 3 still reads 64 rows, 12 reads 96 and 16 reads 128.
    const qint64 rowLimit = std::max<qint64>(64, 8 * qint64(limit));
    // Seeds fill the first placeholders and the row limit the one after them, so a query that uses
    // this must have its LIMIT as the last placeholder.
    const auto bind = [&](BrainDatabase::Statement &statement) {
        int p = 1;
        for (const qint64 seed : std::as_const(seeds))
            statement.bindInteger(p++, seed);
        statement.bindInteger(p, rowLimit);
    };
    // Both queries put the seed in column 0 and the neighbour in column 1, so one loop reads
    // either direction. Outgoing links run first and so win a tie against a backlink of the same
    // weight.
    for (const auto &[sql, relation] :
         {std::pair{QByteArray("SELECT e.from_doc, e.to_doc, e.kind, e.weight, d.relpath FROM edges e JOIN documents d "
                               "ON d.id = e.to_doc WHERE e.from_doc IN (") + in + ") AND e.to_doc IS NOT NULL "
                               "ORDER BY e.weight DESC LIMIT ?",
                    QStringLiteral("linked from ")},
          std::pair{QByteArray("SELECT e.to_doc, e.from_doc, e.kind, e.weight, d.relpath FROM edges e JOIN documents d "
                               "ON d.id = e.from_doc WHERE e.to_doc IN (") + in + ") ORDER BY e.weight DESC LIMIT ?",
                    QStringLiteral("links to ")}}) {
        BrainDatabase::Statement links = db.prepare(sql);
        bind(links);
        while (links.step())
            offer(GraphNeighbor{links.integer(1), links.text(4), links.text(2), links.real(3),
                                relation + pathOf(links.integer(0))});
    }
    // Pairs a seed's tag or folder edge with other notes' edges of the same kind and target. A
    // pair weighs as much as its lighter edge: 0.7 and 0.3 give 0.3. The inner LIMIT cuts before
    // the join with documents, so a pair whose other note has no row still uses up a place and is
    // dropped afterwards.
    BrainDatabase::Statement shared = db.prepare(
        "SELECT s.seed, s.other, s.kind, s.label, s.weight, d.relpath FROM (SELECT e.from_doc AS seed, "
        "e2.from_doc AS other, e.kind AS kind, e.label AS label, MIN(e.weight, e2.weight) AS weight FROM edges e "
        "CROSS JOIN edges e2 ON e2.kind = e.kind AND e2.target = e.target WHERE e.from_doc IN (" + in + ") "
        "AND e.kind IN ('tag', 'folder') AND e2.kind IN ('tag', 'folder') AND e2.from_doc != e.from_doc "
        "ORDER BY MIN(e.weight, e2.weight) DESC LIMIT ?) s JOIN documents d ON d.id = s.other ORDER BY s.weight DESC");
    bind(shared);
    while (shared.step()) {
        // The kind picks the wording: a tag is named by the label on the seed's edge, while a
        // folder is only called the same folder.
        const QString kind = shared.text(2);
        const QString seedPath = pathOf(shared.integer(0));
        offer(GraphNeighbor{shared.integer(1), shared.text(5), kind, shared.real(4),
                            kind == QLatin1String("tag") ? QStringLiteral("shares ") + shared.text(3)
                                                               + QStringLiteral(" with ") + seedPath
                                                         : QStringLiteral("near ") + seedPath
                                                               + QStringLiteral(" in the same folder")});
    }
    // Sorting has to come before the cut, or the limit would keep whatever was offered first
    // instead of the heaviest neighbours.
    std::stable_sort(kept.begin(), kept.end(), [](const GraphNeighbor &a, const GraphNeighbor &b) {
        return a.weight != b.weight ? a.weight > b.weight : a.path < b.path;
    });
    if (kept.size() > limit)
        kept.resize(std::max(0, limit));
    return kept;
}

// Popular tags shared by most notes, folders, tags of several weights and
// many equal weights, so that the heaviest rows of the join are a small
// part of it and ties decide which rows count.
TEST_F(BrainRetrievalGraphTest, SharedTagsAndFoldersFindWhatOneJoinOfEveryEdgeFinds)
{
    // A fixed seed makes the random graph repeatable, so the round named in a failure can be run
    // again.
    std::mt19937 rng(17);
    QList<qint64> notes;
    for (int n = 0; n < 90; ++n)
        notes.append(note(QStringLiteral("area%1/note %2.md").arg(n % 4).arg(n, 2, 10, QLatin1Char('0'))));
    // Three of the five entries are 0.5, so equal weights are common and the path order and the
    // row limit's edge are put to the test.
    const QList<double> weights{0.5, 0.5, 0.5, 0.3, 0.7};
    for (const qint64 id : std::as_const(notes)) {
        // Each note takes each of the six tags about two times in three, so a tag joins roughly 60
        // of the 90 notes and yields far more pairs than the row limit lets through.
        for (int t = 0; t < 6; ++t) {
            if (rng() % 3 == 0)
                continue;
            index.edge(id, std::nullopt, QStringLiteral("tag"), QStringLiteral("tag:t%1").arg(t),
                       QStringLiteral("#T%1").arg(t), weights.at(int(rng() % weights.size())));
        }
        index.edge(id, std::nullopt, QStringLiteral("folder"), QStringLiteral("folder:area%1").arg(id % 4),
                   QStringLiteral("area%1").arg(id % 4), rng() % 4 == 0 ? 0.5 : 0.2);
        // About half the notes link to a random one, which can be the note itself. That does no
        // harm, as the rounds below exclude all their seeds.
        if (rng() % 2 == 0)
            index.link(id, notes.at(int(rng() % notes.size())), weights.at(int(rng() % weights.size())));
    }
    // A tag edge whose document row is gone, and a seed without a row.
    index.db().execute("PRAGMA foreign_keys=OFF");
    // Its 0.9 is above the weights drawn for the notes, so a pair with it weighs what the seed's
    // own tag edge weighs. It can therefore hold a place within the row limit although no document
    // is left to return.
    index.edge(99999, std::nullopt, QStringLiteral("tag"), QStringLiteral("tag:t1"), QStringLiteral("#T1"), 0.9);
    index.db().execute("PRAGMA foreign_keys=ON");
    for (int round = 0; round < 40; ++round) {
        QList<qint64> seeds;
        // Draws 1 to 13 seeds, and the same note can be drawn twice. Every seventh round, starting
        // with the first, also gets an id that has neither a row nor edges.
        for (int s = 1 + int(rng() % 13); s > 0; --s)
            seeds.append(notes.at(int(rng() % notes.size())));
        if (round % 7 == 0)
            seeds.append(88888);
        QSet<qint64> excluded(seeds.cbegin(), seeds.cend());
        // Up to four more notes are excluded on top of the seeds, so rows read within the limit
        // are thrown away and fewer neighbours may remain than were asked for.
        for (int x = int(rng() % 5); x > 0; --x)
            excluded.insert(notes.at(int(rng() % notes.size())));
        for (const int limit : {1, 3, 12, 16}) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", limit " << limit);
            EXPECT_EQ(neighbors(seeds, excluded, limit), neighborsByJoin(index.db(), seeds, excluded, limit));
        }
    }
}

TEST_F(BrainRetrievalGraphTest, NeighboursComeFromLinksBacklinksTagsAndFolders)
{
    const qint64 seed = note(QStringLiteral("projects/seed.md"));
    const qint64 target = note(QStringLiteral("target.md"));
    const qint64 source = note(QStringLiteral("source.md"));
    const qint64 tagged = note(QStringLiteral("tagged.md"));
    const qint64 sibling = note(QStringLiteral("projects/sibling.md"));
    index.link(seed, target, 1.0);
    index.edge(source, seed, QStringLiteral("mdlink"), QStringLiteral("path:projects/seed.md"),
               QStringLiteral("seed.md"), 0.9);
    index.tag(seed, QStringLiteral("Garden"));
    index.tag(tagged, QStringLiteral("Garden"));
    index.folder(seed, QStringLiteral("projects"));
    index.folder(sibling, QStringLiteral("projects"));

    // The four ways to be a neighbour have four different weights, 1.0, 0.9, 0.5 and 0.2, so
    // weight alone settles the order expected here.
    const QList<GraphNeighbor> found = neighbors({seed}, {seed});
    const QList<GraphNeighbor> expected = {
        {target, QStringLiteral("target.md"), QStringLiteral("wikilink"), 1.0,
         QStringLiteral("linked from projects/seed.md")},
        {source, QStringLiteral("source.md"), QStringLiteral("mdlink"), 0.9,
         QStringLiteral("links to projects/seed.md")},
        {tagged, QStringLiteral("tagged.md"), QStringLiteral("tag"), 0.5,
         QStringLiteral("shares #Garden with projects/seed.md")},
        {sibling, QStringLiteral("projects/sibling.md"), QStringLiteral("folder"), 0.2,
         QStringLiteral("near projects/seed.md in the same folder")},
    };
    EXPECT_EQ(found, expected);
}

TEST_F(BrainRetrievalGraphTest, EachDocumentComesOnceWithItsHeaviestEdgeAndExcludedOnesNever)
{
    const qint64 seed = note(QStringLiteral("seed.md"));
    const qint64 both = note(QStringLiteral("both.md"));
    const qint64 shown = note(QStringLiteral("shown.md"));
    // Linked both ways with equal weight: the outgoing link is read first and keeps its place.
    index.link(seed, both, 0.9);
    index.link(both, seed, 0.9);
    // A tag first, then a heavier backlink: the heavier edge wins.
    index.tag(seed, QStringLiteral("x"));
    index.tag(shown, QStringLiteral("x"));
    index.link(shown, seed, 1.0);
    const qint64 hidden = note(QStringLiteral("hidden.md"));
    index.link(seed, hidden, 1.0);

    // The seed is given twice and must count once. The hidden note has a link of weight 1.0 and
    // would come near the top if exclusion did not remove it.
    const QList<GraphNeighbor> found = neighbors({seed, seed}, {seed, hidden});
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].documentID, shown);
    EXPECT_EQ(found[0].relation, QStringLiteral("links to seed.md"));
    EXPECT_EQ(found[1].documentID, both);
    EXPECT_EQ(found[1].relation, QStringLiteral("linked from seed.md"));
}

TEST_F(BrainRetrievalGraphTest, EqualWeightsSortByPathAndTheLimitCuts)
{
    const qint64 seed = note(QStringLiteral("seed.md"));
    const qint64 c = note(QStringLiteral("c.md"));
    const qint64 a = note(QStringLiteral("a.md"));
    const qint64 b = note(QStringLiteral("b.md"));
    for (const qint64 target : {c, a, b})
        index.link(seed, target, 1.0);

    // The links were added in the order c, a, b, so getting a and b shows that the cut comes after
    // the sort by path.
    const QList<GraphNeighbor> two = neighbors({seed}, {}, 2);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0].path, QStringLiteral("a.md"));
    EXPECT_EQ(two[1].path, QStringLiteral("b.md"));
    EXPECT_TRUE(neighbors({}, {}, 2).isEmpty());
    EXPECT_TRUE(neighbors({seed}, {}, 0).isEmpty());
}

TEST_F(BrainRetrievalGraphTest, ASeedWithoutARowIsCalledAnotherNote)
{
    const qint64 target = note(QStringLiteral("target.md"));
    const qint64 gone = note(QStringLiteral("gone.md"));
    index.link(gone, target);
    // The seed's row went while its edges stayed (foreign keys off for the
    // moment, as an older index might have them).
    index.db().execute("PRAGMA foreign_keys=OFF");
    BrainDatabase::Statement remove = index.db().prepare("DELETE FROM documents WHERE id = ?");
    remove.bindInteger(1, gone);
    // No step() is called on this statement, so the delete has to have run once finish() returns.
    // The edge from the deleted note stays and still leads to the target.
    remove.finish();

    const QList<GraphNeighbor> found = neighbors({gone});
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].relation, QStringLiteral("linked from another note"));
}

TEST_F(BrainRetrievalGraphTest, TheRelationNamesLinksFirstThenTagsThenNothing)
{
    const qint64 hub = note(QStringLiteral("hub.md"));
    const qint64 d = note(QStringLiteral("d.md"));
    const qint64 b = note(QStringLiteral("b.md"));
    const qint64 a = note(QStringLiteral("a.md"));
    const qint64 c = note(QStringLiteral("c.md"));
    index.link(hub, a, 0.9);
    index.link(hub, b, 1.0);
    index.link(c, hub, 0.9);
    index.link(d, hub, 0.5);
    index.link(hub, d, 0.2);
    // Three names at most, heaviest first: b at 1.0, then a and c at 0.9. The note d has edges of
    // 0.5 and 0.2, and even the heavier one leaves it fourth.
    EXPECT_EQ(BrainGraphReads::relation(index.db(), hub), QStringLiteral("links: b.md, a.md, c.md"));

    const qint64 tagged = note(QStringLiteral("tagged.md"));
    for (const char *tag : {"zeta", "alpha", "mid", "beta"})
        index.tag(tagged, QString::fromLatin1(tag));
    index.folder(tagged, QStringLiteral("."));
    // Without links the tags are named, in alphabetical order and again three at most, so zeta
    // falls off. The folder edge adds nothing to the text.
    EXPECT_EQ(BrainGraphReads::relation(index.db(), tagged), QStringLiteral("tags: #alpha, #beta, #mid"));

    const qint64 alone = note(QStringLiteral("alone.md"));
    index.folder(alone, QStringLiteral("."));
    // A folder edge alone gives no relation at all, which is nullopt and not an empty text.
    EXPECT_EQ(BrainGraphReads::relation(index.db(), alone), std::nullopt);
}

TEST_F(BrainRetrievalGraphTest, ALinkFoundInBothDirectionsIsNamedOnce)
{
    const qint64 one = note(QStringLiteral("one.md"));
    const qint64 two = note(QStringLiteral("two.md"));
    index.link(one, two, 1.0);
    index.link(two, one, 1.0);
    EXPECT_EQ(BrainGraphReads::relation(index.db(), one), QStringLiteral("links: two.md"));
}

} // namespace

}  // namespace BrainRetrievalGraphTests
