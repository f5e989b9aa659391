// Our own sentence embedder, the shared instance, the provider without
// vectors, the vector arithmetic and the transcript segment record.
#include "oru/Brain/BrainAudioSegment.h"
#include "oru/Brain/EmbeddingMath.h"
#include "oru/Brain/HashedEmbeddingProvider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace EmbeddingProviderTests {

namespace {

double lengthOf(const QList<double> &vector)
{
    return EmbeddingMath::norm(vector.constData(), std::size_t(vector.size()));
}

// value() throws when a text has no vector, so both texts need at least one word that can be
// embedded.
double likeness(const QString &a, const QString &b)
{
    const HashedEmbeddingProvider provider;
    return EmbeddingMath::cosine(provider.vector(a).value(), provider.vector(b).value());
}

} // namespace

TEST(EmbeddingProvider, HashedVectorsAreUnitLengthAndOfFixedSize)
{
    const HashedEmbeddingProvider provider;
    EXPECT_EQ(provider.identifier(), QStringLiteral("oru-hashed-ngram-v1"));
    // From a single letter, through mixed scripts, to 10,000 characters, far more than the part
    // that is read; the size and the length of the vector must not depend on the text.
    const QString texts[] = {
        QStringLiteral("a"),
        QStringLiteral("Meeting notes: the budget for the spring trip"),
        QStringLiteral("Привет, мир! 你好世界 café 2024"),
        QStringLiteral("word ").repeated(2000),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.left(40).toStdString());
        const std::optional<QList<double>> vector = provider.vector(text);
        // Has to be an ASSERT, because the lines below dereference the optional.
        ASSERT_TRUE(vector);
        EXPECT_EQ(vector->size(), HashedEmbeddingProvider::kDimension);
        EXPECT_NEAR(lengthOf(*vector), 1.0, 1e-12);
        for (double value : *vector)
            EXPECT_TRUE(std::isfinite(value));
    }
}

TEST(EmbeddingProvider, NothingToEmbedGivesNoVector)
{
    const HashedEmbeddingProvider provider;
    // In the last text 600 full stops fill the whole prefix, so the first letter is character 601
    // and is never seen.
    const QString texts[] = {
        QString(), QStringLiteral("   \n\t "), QStringLiteral("!?.,;:-- ()"), QStringLiteral("\U0001F44D\U0001F3FD \U0001F600"),
        // Words only past the embedded prefix do not count.
        QStringLiteral(".").repeated(600) + QStringLiteral("late words"),
    };
    for (const QString &text : texts)
        EXPECT_FALSE(provider.vector(text)) << text.left(20).toStdString();
}

TEST(EmbeddingProvider, ReadsOnlyTheFirst600Characters)
{
    const HashedEmbeddingProvider provider;
    // Each "é" is a letter and a combining accent: two units, one character.
    QString text;
    // Each round adds five units but four characters, so 150 rounds give 750 units and 600
    // characters. Counting units instead would end the prefix too early.
    for (int i = 0; i < 150; ++i)
        text += QStringLiteral("e\u0301te ");
    ASSERT_EQ(text.size(), 750);
    const QString first600 = text.left(750); // 150 × 4 characters = 600 characters
    EXPECT_EQ(provider.vector(text + QStringLiteral("x")), provider.vector(first600));
    EXPECT_EQ(provider.vector(first600 + QStringLiteral("other words entirely")), provider.vector(first600));
    QString changedInside = first600;
    // Unit 500 is 100 × 5, the start of the 101st word. Three units replace three, so the change
    // lies well inside the prefix and must alter the vector.
    changedInside.replace(500, 3, QStringLiteral("xyz"));
    EXPECT_NE(provider.vector(changedInside), provider.vector(first600));
}

TEST(EmbeddingProvider, SimilarTextsAreCloser)
{
    const QString question = QStringLiteral("How do I index my notes folder?");
    const double near = likeness(question, QStringLiteral("Indexing notes in a folder"));
    const double far = likeness(question, QStringLiteral("Chocolate cake recipe with cream"));
    // Asks for a clear gap of 0.2, so that a difference by mere chance does not pass.
    EXPECT_GT(near, far + 0.2);
    EXPECT_NEAR(likeness(question, question), 1.0, 1e-12);
    // Case and Unicode composition do not change a text's vector.
    EXPECT_EQ(HashedEmbeddingProvider().vector(QStringLiteral("CAFÉ Notes")),
              HashedEmbeddingProvider().vector(QStringLiteral("cafe\u0301 notes")));
    // Word order does.
    EXPECT_NE(HashedEmbeddingProvider().vector(QStringLiteral("dog bites man")),
              HashedEmbeddingProvider().vector(QStringLiteral("man bites dog")));
}

TEST(EmbeddingProvider, SharedProviderGivesEqualVectorsOnEveryThread)
{
    const EmbeddingProvider &shared = sharedEmbeddingProvider();
    EXPECT_EQ(shared.identifier(), QStringLiteral("oru-hashed-ngram-v1"));
    const QStringList texts = {QStringLiteral("first note about gardens"), QStringLiteral("Zweite Notiz über Gärten"),
                               QStringLiteral("третья заметка"), QString()};
    // Computed by fresh instances on this thread, so the shared provider is not compared with
    // itself. The last text is empty, so a missing vector is compared too.
    QList<std::optional<QList<double>>> expected;
    for (const QString &text : texts)
        expected.append(HashedEmbeddingProvider().vector(text));

    constexpr int kThreads = 8;
    std::vector<const EmbeddingProvider *> seen(kThreads, nullptr);
    // Each thread writes only to its own element, and the size is fixed beforehand, so no lock is
    // needed. The threads merely count; the checks are made after they have been joined.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            seen[std::size_t(t)] = &sharedEmbeddingProvider();
            // Twenty rounds of four texts make 80 comparisons on each thread, which gives the
            // threads time to overlap.
            for (int round = 0; round < 20; ++round) {
                for (qsizetype i = 0; i < texts.size(); ++i)
                    mismatches[std::size_t(t)] += seen[std::size_t(t)]->vector(texts[i]) == expected[i] ? 0 : 1;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen[std::size_t(t)], &shared);
        EXPECT_EQ(mismatches[std::size_t(t)], 0);
    }
}

TEST(EmbeddingProvider, NullProviderHasNoVectors)
{
    const NullEmbeddingProvider none;
    EXPECT_FALSE(none.vector(QStringLiteral("any words at all")));
    // The vector cache uses the identifier as part of its key, so two providers with different
    // results must not share one.
    EXPECT_NE(none.identifier(), sharedEmbeddingProvider().identifier());
}

TEST(EmbeddingProvider, Cosine)
{
    struct Case
    {
        const char *name;
        QList<double> a;
        QList<double> b;
        double cosine;
    };
    // In the first case the product is 110 and the lengths are √55 and √220, whose product is also
    // 110, hence 1. Where no angle exists, as with unequal sizes, empty, zero or infinite vectors,
    // the answer is 0 and not NaN.
    const Case cases[] = {
        {"same direction", {1, 2, 3, 4, 5}, {2, 4, 6, 8, 10}, 1},
        {"opposite", {1, 0}, {-3, 0}, -1},
        {"orthogonal", {1, 0, 0}, {0, 5, 0}, 0},
        {"lengths differ", {1, 0}, {1, 0, 0}, 0},
        {"empty", {}, {}, 0},
        {"no length", {0, 0}, {1, 0}, 0},
        {"not finite", {std::numeric_limits<double>::infinity(), 0}, {1, 0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(EmbeddingMath::cosine(c.a, c.b), c.cosine, 1e-12);
    }
    const float floats[] = {3, 4, 0, 0, 0};
    EXPECT_FLOAT_EQ(EmbeddingMath::norm(floats, 5), 5);
    double zero[] = {0, 0};
    // A vector of zeros has no direction and cannot be scaled to length one, which the caller
    // learns from the return value.
    EXPECT_FALSE(EmbeddingMath::normalise(zero, 2));
}

TEST(BrainAudioSegment, JsonKeysAndRoundTrip)
{
    const QList<BrainAudioSegment> segments = {{0, 2.5, QStringLiteral("Hello")}, {2.5, 4, QStringLiteral("zwei \"Wörter\"")}};
    const QByteArray json = BrainAudioSegment::listToJson(segments);
    // Compared byte for byte: the order of the keys is fixed, and whole numbers keep their decimal
    // part, as in 0.0 and 4.0.
    EXPECT_EQ(json, QByteArray(R"([{"start":0.0,"end":2.5,"text":"Hello"},{"start":2.5,"end":4.0,"text":"zwei \"Wörter\""}])"));
    EXPECT_EQ(BrainAudioSegment::listFromJson(json), segments);

    // In turn: no JSON at all, an object instead of a list, a missing text, a number given as a
    // string, and an entry that is no object. One bad entry makes the whole list invalid.
    const QByteArray broken[] = {"", "{}", "[{\"start\":1,\"end\":2}]", "[{\"start\":\"1\",\"end\":2,\"text\":\"x\"}]", "[1]"};
    for (const QByteArray &bytes : broken)
        EXPECT_FALSE(BrainAudioSegment::listFromJson(bytes)) << bytes.toStdString();
    // An empty list is a valid result and differs from the missing value given for broken input.
    EXPECT_EQ(BrainAudioSegment::listFromJson("[]"), QList<BrainAudioSegment>());

    // JSON has no way to write infinity, so writing has to fail loudly instead of producing
    // something that cannot be read back.
    EXPECT_THROW(BrainAudioSegment::listToJson({{0, std::numeric_limits<double>::infinity(), QStringLiteral("x")}}),
                 Json::WriteError);
}

}  // namespace EmbeddingProviderTests
