#include "BrainDatabaseTests.h"

#include <cmath>

namespace BrainRoutingTests {

namespace {

using BrainRoutingTest = BrainIndexFixture;

const std::vector<float> kQuestion{1, 0};
const double kQuestionNorm = 1.0;

TEST_F(BrainRoutingTest, TheMeanSectionVectorSkipsUnusableAndMismatchedVectors)
{
    auto db = openIndex();
    const qint64 doc = addDocument(*db, QStringLiteral("a.md"));
    addSection(*db, doc, 0, QByteArray(6, '\x01'), 1); // not whole floats
    addSection(*db, doc, 1, std::vector<float>{1, 3});  // fixes the dimension
    addSection(*db, doc, 2, std::vector<float>{1, 2, 3});
    addSection(*db, doc, 3, std::vector<float>{3, 5});
    addSection(*db, doc, 4, QByteArray(), 0);
    EXPECT_EQ(db->meanSectionVector(doc), (std::vector<float>{2, 4}));

    const qint64 bare = addDocument(*db, QStringLiteral("bare.md"));
    EXPECT_EQ(db->meanSectionVector(bare), std::nullopt);
}

TEST_F(BrainRoutingTest, DocumentRoutesAreCosinesOfFinishedDocuments)
{
    auto db = openIndex();
    const qint64 aligned = addDocument(*db, QStringLiteral("aligned.md"), QString(), true, std::vector<float>{2, 0});
    const qint64 opposite = addDocument(*db, QStringLiteral("opposite.md"), QString(), true, std::vector<float>{-1, 0});
    const qint64 diagonal = addDocument(*db, QStringLiteral("diagonal.md"), QString(), true, std::vector<float>{1, 1});
    const qint64 otherDimension = addDocument(*db, QStringLiteral("3d.md"), QString(), true, std::vector<float>{1, 0, 0});
    const qint64 transcript = addDocument(*db, QStringLiteral("talk.m4a"), QStringLiteral("transcript"), true, std::vector<float>{1, 0});
    const qint64 unfinished = addDocument(*db, QStringLiteral("half.md"), QString(), false, std::vector<float>{1, 0});
    const qint64 unrouted = addDocument(*db, QStringLiteral("none.md"));
    db->execute("UPDATE documents SET route_vector = x'010203040506', route_norm = 1 WHERE relpath = 'none.md'");

    const auto scores = db->documentRoutes(kQuestion, {}, false, kQuestionNorm);
    EXPECT_EQ(scores.size(), 5);
    EXPECT_DOUBLE_EQ(scores.value(aligned), 1.0);
    EXPECT_DOUBLE_EQ(scores.value(opposite), 0.0);
    EXPECT_NEAR(scores.value(diagonal), 1.0 / std::sqrt(2.0), 1e-6);
    EXPECT_TRUE(scores.contains(otherDimension));
    EXPECT_DOUBLE_EQ(scores.value(otherDimension), 0.0);
    EXPECT_TRUE(scores.contains(unrouted));
    EXPECT_DOUBLE_EQ(scores.value(unrouted), 0.0);
    EXPECT_FALSE(scores.contains(transcript));
    EXPECT_FALSE(scores.contains(unfinished));

    EXPECT_TRUE(db->documentRoutes(kQuestion, {}, true, kQuestionNorm).contains(transcript));
    const auto one = db->documentRoutes(kQuestion, {diagonal}, true, kQuestionNorm);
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
    for (const auto &question : {std::vector<float>{}, std::vector<float>{0, 0}}) {
        const double norm = BrainVectors::norm(question);
        const auto scores = db->documentRoutes(question, {}, false, norm);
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
    addSection(*db, doc, 0, std::vector<float>{-0.3f, std::sqrt(1 - 0.09f)}); // cosine -0.3
    addSection(*db, doc, 1, std::vector<float>{1, 0});
    addSection(*db, other, 0, QByteArray(6, '\x01'), 1);
    addSection(*db, transcript, 0, std::vector<float>{1, 0});
    addSection(*db, unfinished, 0, std::vector<float>{1, 0});
    const QHash<qint64, double> documentScores{{doc, 0.5}};

    const auto routes = db->sectionRoutes(kQuestion, documentScores, {}, false, 64, kQuestionNorm);
    ASSERT_EQ(routes.size(), 3);
    EXPECT_NEAR(routes[0].score, 0.85 + 0.075, 1e-9);
    EXPECT_NEAR(routes[1].score, 0.075, 1e-9);
    EXPECT_DOUBLE_EQ(routes[2].score, 0.0); // the 6-byte blob scores nothing but is listed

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
    EXPECT_EQ(db->graphDocuments(), (QList<BrainDatabase::GraphDocument>{{a, QStringLiteral("a.md")},
                                                                        {b, QStringLiteral("dir/b.md")}}));
}

} // namespace

}  // namespace BrainRoutingTests
