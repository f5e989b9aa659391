/*
 * Checks how a question vector is scored first against documents and then against their sections,
 * where the document scores feed the section scores. The first tests use small hand-made vectors
 * whose results can be worked out on paper. The later ones fill an index with random rows and
 * require BrainRoutingTable, a copy of the routing data held in memory, to answer exactly as the
 * database does. The last tests cover the life of a kept table: it is shared between handles,
 * replaced after a commit, and must agree with the snapshot of an open read transaction.
 */
#include "BrainDatabaseTests.h"

#include "oru/Brain/BrainRoutingTable.h"

#include <random>

#include <cmath>

namespace BrainRoutingTests {

namespace {

using BrainRoutingTest = BrainIndexFixture;

// A unit vector along the first axis, so a cosine is simply the first component of the other
// vector divided by that vector's length.
const std::vector<float> kQuestion{1, 0};
const double kQuestionNorm = 1.0;

TEST_F(BrainRoutingTest, TheMeanSectionVectorSkipsUnusableAndMismatchedVectors)
{
    auto db = openIndex();
    const qint64 doc = addDocument(*db, QStringLiteral("a.md"));
    // Six bytes are one and a half floats, so this row is skipped and cannot set the dimension
    // either; the next row does, with two.
    addSection(*db, doc, 0, QByteArray(6, '\x01'), 1); // not whole floats
    addSection(*db, doc, 1, std::vector<float>{1, 3});  // fixes the dimension
    addSection(*db, doc, 2, std::vector<float>{1, 2, 3});
    addSection(*db, doc, 3, std::vector<float>{3, 5});
    addSection(*db, doc, 4, QByteArray(), 0);
    // The rows {1, 3} and {3, 5} count, giving (1+3)/2 = 2 and (3+5)/2 = 4. The sum is divided by
    // the two rows used, not by the five stored.
    EXPECT_EQ(db->meanSectionVector(doc), (std::vector<float>{2, 4}));

    const qint64 bare = addDocument(*db, QStringLiteral("bare.md"));
    // Without a usable section there is no mean, which is told apart from a mean of zeros.
    EXPECT_EQ(db->meanSectionVector(bare), std::nullopt);
}

TEST_F(BrainRoutingTest, DocumentRoutesAreCosinesOfFinishedDocuments)
{
    auto db = openIndex();
    // Length 2 checks the division by the norm: the dot product is 2, and 2 / (2 · 1) = 1.
    const qint64 aligned = addDocument(*db, QStringLiteral("aligned.md"), QString(), true, std::vector<float>{2, 0});
    // The cosine is -1 but the expected score is 0, so negative cosines are clamped.
    const qint64 opposite = addDocument(*db, QStringLiteral("opposite.md"), QString(), true, std::vector<float>{-1, 0});
    const qint64 diagonal = addDocument(*db, QStringLiteral("diagonal.md"), QString(), true, std::vector<float>{1, 1});
    const qint64 otherDimension = addDocument(*db, QStringLiteral("3d.md"), QString(), true, std::vector<float>{1, 0, 0});
    const qint64 transcript = addDocument(*db, QStringLiteral("talk.m4a"), QStringLiteral("transcript"), true, std::vector<float>{1, 0});
    const qint64 unfinished = addDocument(*db, QStringLiteral("half.md"), QString(), false, std::vector<float>{1, 0});
    const qint64 unrouted = addDocument(*db, QStringLiteral("none.md"));
    // Written by SQL because the helper takes whole floats. The norm is set to 1 so that the
    // broken blob, and not a zero norm, is what brings the score to 0.
    db->execute("UPDATE documents SET route_vector = x'010203040506', route_norm = 1 WHERE relpath = 'none.md'");

    const auto scores = db->documentRoutes(kQuestion, {}, false, kQuestionNorm);
    // Seven documents less the transcript and the unfinished one. A route that cannot be compared
    // still leaves its document in the result, with score 0.
    EXPECT_EQ(scores.size(), 5);
    EXPECT_DOUBLE_EQ(scores.value(aligned), 1.0);
    EXPECT_DOUBLE_EQ(scores.value(opposite), 0.0);
    EXPECT_NEAR(scores.value(diagonal), 1.0 / std::sqrt(2.0), 1e-6);
    // A lookup gives 0.0 for a missing id too, so presence is checked apart from the score.
    EXPECT_TRUE(scores.contains(otherDimension));
    EXPECT_DOUBLE_EQ(scores.value(otherDimension), 0.0);
    EXPECT_TRUE(scores.contains(unrouted));
    EXPECT_DOUBLE_EQ(scores.value(unrouted), 0.0);
    EXPECT_FALSE(scores.contains(transcript));
    EXPECT_FALSE(scores.contains(unfinished));

    EXPECT_TRUE(db->documentRoutes(kQuestion, {}, true, kQuestionNorm).contains(transcript));
    const auto one = db->documentRoutes(kQuestion, {diagonal}, true, kQuestionNorm);
    // A filter narrows the result to its ids; an empty filter, as above, means no restriction.
    EXPECT_EQ(one.keys(), QList<qint64>{diagonal});
    const auto two = db->documentRoutes(kQuestion, {aligned, transcript}, true, kQuestionNorm);
    EXPECT_EQ(two.size(), 2);
}

TEST_F(BrainRoutingTest, AQuestionWithoutLengthScoresEverythingZero)
{
    auto db = openIndex();
    const qint64 doc = addDocument(*db, QStringLiteral("a.md"), QString(), true, std::vector<float>{1, 0});
    addSection(*db, doc, 0, std::vector<float>{1, 0});
    addSection(*db, doc, 1, std::vector<float>{0, 1});
    // An empty question and one of zeros both have norm 0. Dividing by it would give NaN, which
    // compares false with everything and would upset the sorting of the sections.
    for (const auto &question : {std::vector<float>{}, std::vector<float>{0, 0}}) {
        const double norm = BrainVectors::norm(question);
        const auto scores = db->documentRoutes(question, {}, false, norm);
        // The default of -1 tells a document scored 0 from one that is missing.
        EXPECT_DOUBLE_EQ(scores.value(doc, -1), 0.0);
        const auto routes = db->sectionRoutes(question, scores, {}, false, 64, norm);
        ASSERT_EQ(routes.size(), 2);
        EXPECT_LT(routes[0].id, routes[1].id) << "equal scores keep the order of the rows";
        EXPECT_DOUBLE_EQ(routes[0].score, 0.0);
    }
}

TEST_F(BrainRoutingTest, SectionRoutesBlendTheSectionAndItsDocument)
{
    auto db = openIndex();
    const qint64 doc = addDocument(*db, QStringLiteral("a.md"));
    const qint64 other = addDocument(*db, QStringLiteral("b.md"));
    const qint64 transcript = addDocument(*db, QStringLiteral("talk.m4a"), QStringLiteral("transcript"));
    const qint64 unfinished = addDocument(*db, QStringLiteral("half.md"), QString(), false);
    // -0.3² + 0.91 = 1, so the vector has length 1 and its first component is the cosine.
    addSection(*db, doc, 0, std::vector<float>{-0.3f, std::sqrt(1 - 0.09f)}); // cosine -0.3
    addSection(*db, doc, 1, std::vector<float>{1, 0});
    addSection(*db, other, 0, QByteArray(6, '\x01'), 1);
    addSection(*db, transcript, 0, std::vector<float>{1, 0});
    addSection(*db, unfinished, 0, std::vector<float>{1, 0});
    // Of the documents only this one has a score; the missing ones count as 0 in the blend.
    const QHash<qint64, double> documentScores{{doc, 0.5}};

    const auto routes = db->sectionRoutes(kQuestion, documentScores, {}, false, 64, kQuestionNorm);
    // Two sections of the first document and one of the second. The transcript's is left out by
    // the flag, the unfinished document's by its state.
    ASSERT_EQ(routes.size(), 3);
    // The blend is 0.85 · section + 0.15 · document. The aligned section gets 0.85 · 1 + 0.15 ·
    // 0.5 = 0.925.
    EXPECT_NEAR(routes[0].score, 0.85 + 0.075, 1e-9);
    // The section's cosine of -0.3 is clamped to 0 before blending, so the document's share of
    // 0.075 is left whole; unclamped, the sum would be -0.18.
    EXPECT_NEAR(routes[1].score, 0.075, 1e-9);
    EXPECT_DOUBLE_EQ(routes[2].score, 0.0); // the 6-byte blob scores nothing but is listed

    // Allowing transcripts adds one section. The unfinished document stays out whatever the flag
    // says.
    EXPECT_EQ(db->sectionRoutes(kQuestion, documentScores, {}, true, 64, kQuestionNorm).size(), 4);
    EXPECT_EQ(db->sectionRoutes(kQuestion, documentScores, {}, false, 1, kQuestionNorm).size(), 1);
    const auto filtered = db->sectionRoutes(kQuestion, {}, {other}, false, 64, kQuestionNorm);
    ASSERT_EQ(filtered.size(), 1);
    EXPECT_DOUBLE_EQ(filtered[0].score, 0.0);
}

TEST_F(BrainRoutingTest, GraphDocumentsListEveryDocumentInRowOrder)
{
    auto db = openIndex();
    const qint64 a = addDocument(*db, QStringLiteral("a.md"));
    const qint64 b = addDocument(*db, QStringLiteral("dir/b.md"), QString(), false);
    // Unlike routing, this list includes the unfinished document b.
    EXPECT_EQ(db->graphDocuments(), (QList<BrainDatabase::GraphDocument>{{a, QStringLiteral("a.md")},
                                                                        {b, QStringLiteral("dir/b.md")}}));
}


// An index with every kind of row routing must tell apart: finished and
// unfinished documents, transcripts, documents without a route, vectors of
// another dimension or of no whole floats, empty blobs, and many sections
// scoring the same.
class RoutingTableTest : public BrainRoutingTest
{
protected:
    void SetUp() override
    {
        BrainRoutingTest::SetUp();
        db = openIndex();
        // The fixed seed makes each run with the same standard library build the same index, so a
        // failure can be repeated.
        std::mt19937 rng(8);
        std::uniform_int_distribution<int> shape(0, 9);
        std::normal_distribution<float> value(0.0f, 1.0f);
        const auto vector = [&](std::size_t dimension) {
            std::vector<float> made(dimension);
            for (float &v : made)
                v = value(rng);
            return made;
        };
        for (int d = 0; d < 40; ++d) {
            // Of the ten kinds, 1 is a transcript, 2 has no route, 3 has a route of three
            // dimensions, 4 is unfinished and 5 has its route emptied below. The rest are plain
            // finished documents with four dimensions.
            const int kind = shape(rng);
            const QString metadata = kind == 1 ? QStringLiteral("transcript") : QString();
            std::optional<std::vector<float>> route;
            if (kind != 2)
                route = vector(kind == 3 ? 3 : 4);
            const qint64 id = addDocument(*db, QStringLiteral("d%1.md").arg(d), metadata, kind != 4, route);
            documents.append(id);
            // Finds the document just added by its highest id, so it must run before the next one
            // is inserted.
            if (kind == 5)
                db->execute("UPDATE documents SET route_vector = x'', route_norm = 0 WHERE id = (SELECT MAX(id) FROM documents)");
            // Draws the number of sections once, from 0 to 3, so some documents may have none.
            for (int s = 0, sections = shape(rng) % 4; s < sections; ++s) {
                // A new draw for each section, independent of the document's kind. Six of the ten
                // values give a usable vector of four dimensions.
                switch (shape(rng)) {
                case 0: addSection(*db, id, s, QByteArray(6, '\x01'), 1); break;
                case 1: addSection(*db, id, s, QByteArray(), 0); break;
                case 2: addSection(*db, id, s, std::vector<float>{0, 0, 0, 0}); break; // scores as a tie
                case 3: addSection(*db, id, s, vector(2)); break;
                default: addSection(*db, id, s, vector(4)); break;
                }
            }
        }
    }

    // Stays open as the writing handle while tests read through others; the last test closes it on
    // purpose.
    std::unique_ptr<BrainDatabase> db;
    QList<qint64> documents;
};

TEST_F(RoutingTableTest, RoutesAsTheIndexReadsDo)
{
    // Read once, before the loops, so one table answers each combination of question, filter, flag
    // and limit.
    const auto table = BrainRoutingTable::read(*db);
    const QList<QList<qint64>> filters{
        {},
        {documents[3]},
        {documents[20], documents[2], documents[20], 9999}, // unsorted, repeated, unknown
        documents.mid(5, 17),
    };
    // Two ordinary questions of four dimensions, one without length, one of three dimensions that
    // fits the routes of kind 3, and an empty one.
    const QList<std::vector<float>> questions{{1, 0, 0, 0}, {-0.5f, 2, 0.25f, 1}, {0, 0, 0, 0}, {1, 1, 1}, {}};
    for (const std::vector<float> &question : questions) {
        const double norm = BrainVectors::norm(question);
        for (const QList<qint64> &filter : filters) {
            for (const bool transcripts : {false, true}) {
                SCOPED_TRACE(testing::Message() << "dimension " << question.size() << ", filter of " << filter.size()
                                                << ", transcripts " << transcripts);
                // The database's scores are fed to both section reads below, so a difference there
                // comes from the section step and not from the document step.
                const auto scores = db->documentRoutes(question, filter, transcripts, norm);
                // Compared for exact equality, not nearness: the table must do the same arithmetic
                // in the same order, because a last-bit difference could reorder sections that
                // score alike.
                EXPECT_EQ(table->documentRoutes(question, filter, transcripts, norm), scores);
                for (const int limit : {64, 5, 1, 0, -1})
                    EXPECT_EQ(table->sectionRoutes(question, scores, filter, transcripts, limit, norm),
                              db->sectionRoutes(question, scores, filter, transcripts, limit, norm))
                        << "limit " << limit;
            }
        }
    }
}

TEST_F(RoutingTableTest, AKeptTableServesUntilTheIndexChanges)
{
    // Kept tables belong to the process, not to a test, so those of earlier tests are dropped
    // first.
    BrainRoutingTable::forgetAll();
    const auto reader = BrainDatabase::openExisting(connectionPath());
    const auto first = BrainRoutingTable::of(*reader);
    // Compares pointers: the very same table must come back, not an equal one.
    EXPECT_EQ(BrainRoutingTable::of(*reader), first) << "an unchanged index is not read again";
    const auto other = BrainDatabase::openExisting(connectionPath());
    EXPECT_EQ(BrainRoutingTable::of(*other), first) << "kept for the index, not the handle";

    // A commit through another handle of the process.
    const qint64 added = addDocument(*db, QStringLiteral("new.md"), QString(), true, std::vector<float>{1, 0, 0, 0});
    const auto after = BrainRoutingTable::of(*reader);
    EXPECT_NE(after, first);
    const std::vector<float> question{1, 0, 0, 0};
    // A table already handed out does not change. Whoever holds it keeps the old rows until they
    // ask for a new one.
    EXPECT_FALSE(first->documentRoutes(question, {}, false, 1.0).contains(added));
    EXPECT_DOUBLE_EQ(after->documentRoutes(question, {}, false, 1.0).value(added), 1.0);
    EXPECT_EQ(after->documentRoutes(question, {}, false, 1.0), reader->documentRoutes(question, {}, false, 1.0));

    // A finished write is a commit too, and so is a removal.
    db->execute("DELETE FROM sections");
    // The documents are still there, but with transcripts allowed and no filter no section is
    // left, so the table was read again after the delete.
    EXPECT_TRUE(BrainRoutingTable::of(*reader)->sectionRoutes(question, {}, {}, true, 64, 1.0).isEmpty());
}


TEST_F(RoutingTableTest, InsideAReadTransactionTheTableIsTheSnapshots)
{
    BrainRoutingTable::forgetAll();
    const std::vector<float> question{1, 0, 0, 0};
    const auto reader = BrainDatabase::openExisting(connectionPath());
    const auto before = BrainRoutingTable::of(*reader);

    // No commit since the kept table was read: the snapshot gets it.
    reader->execute("BEGIN");
    // SQLite's plain BEGIN takes no snapshot until the first read. This call does that read and so
    // fixes the snapshot before the next commit; without it the late document would be visible
    // below.
    EXPECT_EQ(BrainRoutingTable::of(*reader), before);
    // A commit after the snapshot began is not seen through it, kept table or not.
    const qint64 added = addDocument(*db, QStringLiteral("late.md"), QString(), true, std::vector<float>{1, 0, 0, 0});
    const auto during = BrainRoutingTable::of(*reader);
    EXPECT_FALSE(during->documentRoutes(question, {}, false, 1.0).contains(added));
    // The table must match what this handle itself reads inside the transaction, even though the
    // index on disk has moved on.
    EXPECT_EQ(during->documentRoutes(question, {}, false, 1.0), reader->documentRoutes(question, {}, false, 1.0));
    // Ends the snapshot, so the next transaction can see the late document.
    reader->execute("COMMIT");

    // A snapshot begun after the commit, before any table of it was kept,
    // reads its own table and keeps none.
    reader->execute("BEGIN");
    const auto inSnapshot = BrainRoutingTable::of(*reader);
    EXPECT_TRUE(inSnapshot->documentRoutes(question, {}, false, 1.0).contains(added));
    reader->execute("COMMIT");
    const auto outside = BrainRoutingTable::of(*reader);
    // Different pointers but, as checked below, the same routes: the table read inside the
    // transaction was not kept, and the first call outside it made the one that is.
    EXPECT_NE(outside, inSnapshot);
    EXPECT_EQ(BrainRoutingTable::of(*reader), outside);
    EXPECT_EQ(outside->documentRoutes(question, {}, false, 1.0), inSnapshot->documentRoutes(question, {}, false, 1.0));
}

TEST_F(RoutingTableTest, AKeptTableOutlivesTheHandlesOfItsIndex)
{
    BrainRoutingTable::forgetAll();
    db.reset(); // the last handle: its journal is emptied and removed
    // Held outside the block so that the table stays alive after its reader closes. A freed
    // table's address could be reused, and the pointer comparison would then prove nothing.
    std::shared_ptr<const BrainRoutingTable> first;
    {
        const auto reader = BrainDatabase::openExisting(connectionPath());
        first = BrainRoutingTable::of(*reader);
    }
    const auto reader = BrainDatabase::openExisting(connectionPath());
    // With no handle open in between, the new one still gets the same table, so opening and
    // closing must not count as a change of the index.
    EXPECT_EQ(BrainRoutingTable::of(*reader), first);
}

} // namespace

}  // namespace BrainRoutingTests
