// Scrubbing output that arrives in chunks: what goes out after each chunk,
// what is held back, and that the whole equals scrubbing the output in one
// piece however it was cut.
#include "oru/Privacy/SecretScrubStream.h"
#include "oru/Privacy/SecretScrubber.h"

#include "tests/Privacy/SecretScrubTesting.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <algorithm>

namespace SecretScrubStreamTests {

namespace {

using SecretScrubTesting::kMask;
using SecretScrubTesting::randomBytes;
using SecretScrubTesting::randomValues;

// The stream done the simple way: keep everything not yet sent plus a
// look-behind, and scrub all of it again on every chunk. Slow with small
// chunks, but obviously right; the real stream must send exactly the same
// bytes after every chunk.
struct RescanningStream
{
    SecretScrubber scrubber;
    QByteArray pending;
    qsizetype context = 0;

    QByteArray feed(const QByteArray &chunk)
    {
        if (scrubber.isEmpty())
            return chunk;
        pending += chunk;
        const qsizetype hold = scrubber.longestNeedle() - 1;
        const qsizetype emitPoint = std::max(context, pending.size() - hold);
        const QByteArray out = scrubber.scrub(pending, context, emitPoint);
        const qsizetype drop = std::max<qsizetype>(0, emitPoint - hold);
        pending.remove(0, drop);
        context = emitPoint - drop;
        return out;
    }
    QByteArray finish() const { return scrubber.scrub(pending, context, pending.size()); }
};

// Cuts `bytes` at random places into chunks of 0 to `maxChunk` bytes.
QList<QByteArray> randomChunks(QRandomGenerator &rng, const QByteArray &bytes, int maxChunk)
{
    QList<QByteArray> chunks;
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype n = std::min<qsizetype>(rng.bounded(maxChunk + 1), bytes.size() - at);
        chunks << bytes.mid(at, n);
        at += n;
    }
    return chunks;
}

TEST(SecretScrubStreamTest, WithoutValuesChunksPassUnchanged)
{
    SecretScrubStream stream;
    for (const QByteArray &chunk : {QByteArray("first "), QByteArray(), QByteArray("second")})
        EXPECT_EQ(stream.feed(chunk), chunk);
    EXPECT_EQ(stream.finish(), QByteArray());
    EXPECT_EQ(stream.pending(), QByteArray());
    EXPECT_EQ(stream.context(), 0);
}

TEST(SecretScrubStreamTest, AValueSplitOverTwoChunksBecomesOneMask)
{
    const QString secret = u"0123456789ABCDEF"_qs; // 16 bytes: the last 15 received are held back
    SecretScrubStream stream(SecretScrubber({secret}));
    const QByteArray first = "the key is 01234567"; // ends with the value's first half
    const QByteArray second = "89ABCDEF, and the rest of the line\n";

    // Only what lies before the held-back tail goes out.
    const QByteArray out1 = stream.feed(first);
    EXPECT_EQ(out1, "the ");

    // The rest of the text before the value, the mask and what follows, less
    // the new held-back tail.
    const QByteArray out2 = stream.feed(second);
    const QByteArray after = ", and the rest of the line\n";
    EXPECT_EQ(out2, "key is " + kMask + after.left(after.size() - 15));

    EXPECT_EQ(out1 + out2 + stream.finish(), "the key is " + kMask + after);
}

TEST(SecretScrubStreamTest, MatchesTheRescanningStreamAndTheOneShotScrubWhateverTheCuts)
{
    QRandomGenerator rng(1214);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const QByteArray alphabet = round % 3 ? QByteArray("ab") : QByteArray("abcd");
        const QStringList values = randomValues(rng, round % 10 == 0 ? 0 : 1 + rng.bounded(5), 12, alphabet);
        const SecretScrubber scrubber(values);
        const QByteArray bytes = randomBytes(rng, rng.bounded(400), alphabet);

        SecretScrubStream stream(scrubber);
        RescanningStream reference{scrubber, {}, 0};
        QByteArray total;
        for (const QByteArray &chunk : randomChunks(rng, bytes, 1 + rng.bounded(40))) {
            const QByteArray out = stream.feed(chunk);
            ASSERT_EQ(out, reference.feed(chunk));
            ASSERT_EQ(stream.pending(), reference.pending);
            ASSERT_EQ(stream.context(), reference.context);
            total += out;
        }
        // An owner finishing by hand gets what finish() gives.
        const QByteArray byHand = scrubber.scrub(stream.pending(), stream.context(), stream.pending().size());
        const QByteArray rest = stream.finish();
        EXPECT_EQ(rest, byHand);
        EXPECT_EQ(rest, reference.finish());
        EXPECT_EQ(total + rest, scrubber.scrub(bytes)) << values.join(u',').toStdString() << " in " << bytes.toStdString();
    }
}

TEST(SecretScrubStreamTest, ByteByByteOutputKeepsMemoryBoundedAndLosesNothing)
{
    // A long value fed one byte at a time: every byte is read once and the
    // kept bytes never exceed twice the longest value.
    QRandomGenerator rng(77);
    const QByteArray longSecret = randomBytes(rng, 2000, "abcdefgh");
    const SecretScrubber scrubber({QString::fromLatin1(longSecret), u"aaaaaaaaaaaa"_qs});
    QByteArray bytes;
    for (int i = 0; i < 30; ++i)
        bytes += randomBytes(rng, rng.bounded(3000), "abcdefgh") + (i % 2 ? longSecret : longSecret.left(1999));

    SecretScrubStream stream(scrubber);
    QByteArray total;
    qsizetype mostKept = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        total += stream.feed(bytes.mid(i, 1));
        mostKept = std::max(mostKept, stream.pending().size());
    }
    total += stream.finish();
    EXPECT_LE(mostKept, 2 * (longSecret.size() - 1));
    EXPECT_EQ(total, scrubber.scrub(bytes));
    EXPECT_FALSE(total.contains(longSecret));
}

TEST(SecretScrubStreamTest, AfterFinishingTheStreamStartsAfresh)
{
    const SecretScrubber scrubber({u"SPLITVALUE"_qs});
    SecretScrubStream stream(scrubber);
    QByteArray first = stream.feed("one SPLIT");
    first += stream.finish();
    EXPECT_EQ(first, "one SPLIT");
    EXPECT_EQ(stream.pending(), QByteArray());
    EXPECT_EQ(stream.context(), 0);

    // The second output is scrubbed on its own: its start is not joined to
    // the end of the first.
    QByteArray second = stream.feed("VALUE then SPLITVALUE");
    second += stream.finish();
    EXPECT_EQ(second, "VALUE then " + kMask);
}

} // namespace

}  // namespace SecretScrubStreamTests
