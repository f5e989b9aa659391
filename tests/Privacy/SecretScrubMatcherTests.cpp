// The matcher behind scrubbing keeps a fast table when it is small enough and
// a compact form otherwise; both must find the same stretches.
#include "oru/Privacy/SecretScrubMatcher.h"

#include "tests/Privacy/SecretScrubTesting.h"

#include <gtest/gtest.h>

namespace SecretScrubMatcherTests {

namespace {

using SecretScrub::Matcher;
using SecretScrub::Range;
using SecretScrubTesting::randomBytes;

// Lengths run from 1 to 10 and duplicates may occur, so the matcher also gets values shorter than
// the eight characters that SecretScrubber asks for.
QList<QByteArray> randomNeedles(QRandomGenerator &rng, int count, const QByteArray &alphabet)
{
    QList<QByteArray> needles;
    for (int i = 0; i < count; ++i)
        needles << randomBytes(rng, 1 + rng.bounded(10), alphabet);
    return needles;
}

TEST(SecretScrubMatcherTest, TheTableAndTheCompactFormFindTheSameStretches)
{
    QByteArray everyByte(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b)
        everyByte[b] = char(b);
    const struct
    {
        const char *name;
        QByteArray alphabet;
        int mostNeedles;
    } cases[] = {
        {"two letters", "ab", 8},
        {"four letters", "abcd", 8},
        // Many values beginning with many different bytes.
        {"wide alphabet", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", 60},
        // Values holding all 256 byte values leave no byte without a class.
        {"every byte", everyByte, 8},
    };
    QRandomGenerator rng(5150);
    for (const auto &c : cases) {
        for (int round = 0; round < 100; ++round) {
            SCOPED_TRACE(testing::Message() << c.name << " round " << round);
            QList<QByteArray> needles = randomNeedles(rng, 1 + rng.bounded(c.mostNeedles), c.alphabet);
            // Eight random values of at most ten bytes cover no more than 80 byte values, so this
            // one is what guarantees that all 256 occur.
            if (c.alphabet.size() == 256)
                needles << everyByte;
            const Matcher table(needles);
            // A limit of 0 rules out the table. The two checks below matter because without them
            // the test could compare one form with itself and still pass.
            const Matcher compact(needles, 0);
            ASSERT_TRUE(table.hasDenseTable());
            ASSERT_FALSE(compact.hasDenseTable());
            // Every fourth round ends the text with all 256 byte values: a sure match for the long
            // value in the last case, and bytes outside the alphabet in the others.
            const QByteArray bytes = randomBytes(rng, rng.bounded(300), c.alphabet) + (round % 4 ? QByteArray() : everyByte);
            const std::vector<Range> found = SecretScrub::findRanges(table, bytes);
            ASSERT_EQ(found, SecretScrub::findRanges(compact, bytes));
            // Sanity of the stretches themselves: ascending, apart, non-empty.
            for (std::size_t i = 0; i < found.size(); ++i) {
                ASSERT_LT(found[i].start, found[i].end);
                if (i > 0) {
                    // Equal is allowed: ranges are half-open, and two stretches that merely touch
                    // stay separate.
                    ASSERT_LE(found[i - 1].end, found[i].start);
                }
            }
        }
    }
}

TEST(SecretScrubMatcherTest, EmptyValuesMatchNowhere)
{
    // An empty value is ignored, not matched at every position, and doesn't stop `abc` from being
    // found at [1, 4).
    const Matcher matcher({QByteArray(), QByteArray("abc")});
    EXPECT_FALSE(matcher.isEmpty());
    EXPECT_EQ(SecretScrub::findRanges(matcher, "xabcx"), (std::vector<Range>{{1, 4}}));
    EXPECT_TRUE(Matcher({QByteArray()}).isEmpty());
    EXPECT_TRUE(SecretScrub::findRanges(Matcher({QByteArray()}), "anything").empty());
}

TEST(SecretScrubMatcherTest, VeryLongValuesFallBackToTheCompactForm)
{
    QRandomGenerator rng(9);
    // A private-key-sized value per letter of a wide alphabet.
    QList<QByteArray> needles;
    // 40 values of 4000 bytes make 160,000 bytes, too much for the table under the default limit,
    // while the short lists of the random test fit.
    for (int i = 0; i < 40; ++i)
        needles << randomBytes(rng, 4000, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    const Matcher matcher(needles);
    EXPECT_FALSE(matcher.hasDenseTable());
    // `head ` is 5 bytes long, so the value spans 5 to 5 + 4000.
    const QByteArray bytes = "head " + needles.at(7) + " tail";
    EXPECT_EQ(SecretScrub::findRanges(matcher, bytes), (std::vector<Range>{{5, 4005}}));
}

} // namespace

}  // namespace SecretScrubMatcherTests
