// Reading a folder's link graph for retrieval: neighbours of found notes and
// the short relation text of an excerpt.
#include "BrainRetrievalTestIndex.h"

#include "oru/Brain/BrainGraphReads.h"

#include <gtest/gtest.h>

namespace BrainRetrievalGraphTests {

namespace {

class BrainRetrievalGraphTest : public ::testing::Test
{
protected:
    QTemporaryDir m_folder; // before the index that lives in it
    TestIndex index{m_folder.filePath(QStringLiteral("index"))};

    qint64 note(const QString &path) { return index.document({path}); }

    QList<GraphNeighbor> neighbors(const QList<qint64> &seeds, const QSet<qint64> &excluded = {}, int limit = 12)
    {
        return BrainGraphReads::neighbors(index.db(), seeds, excluded, limit);
    }

};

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
    EXPECT_EQ(BrainGraphReads::relation(index.db(), hub), QStringLiteral("links: b.md, a.md, c.md"));

    const qint64 tagged = note(QStringLiteral("tagged.md"));
    for (const char *tag : {"zeta", "alpha", "mid", "beta"})
        index.tag(tagged, QString::fromLatin1(tag));
    index.folder(tagged, QStringLiteral("."));
    EXPECT_EQ(BrainGraphReads::relation(index.db(), tagged), QStringLiteral("tags: #alpha, #beta, #mid"));

    const qint64 alone = note(QStringLiteral("alone.md"));
    index.folder(alone, QStringLiteral("."));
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
