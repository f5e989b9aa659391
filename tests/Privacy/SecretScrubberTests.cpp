// Hiding secret values in bytes: which values count, where masks go, how the
// window of one call treats values on its edges, and that the one-pass
// matcher finds what a plain search of every value at every position finds.
#include "oru/Privacy/SecretScrubber.h"

#include "tests/Privacy/SecretScrubTesting.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <algorithm>
#include <vector>

namespace SecretScrubberTests {

namespace {

using SecretScrubTesting::kMask;
using SecretScrubTesting::randomBytes;
using SecretScrubTesting::randomValues;

// The plain way to scrub, kept simple enough to trust: list every
// occurrence of every value, sort by start (stably), merge strict overlaps,
// then walk the window.
QByteArray plainScrub(const QList<QByteArray> &needles, const QByteArray &bytes, qsizetype start, qsizetype end)
{
    struct R
    {
        qsizetype s, e;
    };
    std::vector<R> found;
    for (const QByteArray &n : needles) {
        for (qsizetype p = 0; p + n.size() <= bytes.size(); ++p) {
            if (bytes.mid(p, n.size()) == n)
                found.push_back({p, p + n.size()});
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const R &a, const R &b) { return a.s < b.s; });
    std::vector<R> merged;
    for (const R &r : found) {
        if (!merged.empty() && r.s < merged.back().e)
            merged.back().e = std::max(merged.back().e, r.e);
        else
            merged.push_back(r);
    }
    QByteArray out;
    qsizetype cursor = start;
    for (const R &r : merged) {
        if (r.e <= start || r.s >= end)
            continue;
        if (cursor < r.s)
            out += bytes.mid(cursor, r.s - cursor);
        if (r.s >= start)
            out += kMask;
        cursor = std::max(cursor, r.e);
    }
    if (cursor < end)
        out += bytes.mid(cursor, end - cursor);
    return out;
}

TEST(SecretScrubberTest, OnlyLongEnoughDistinctValuesBecomeNeedlesLongestFirst)
{
    const struct
    {
        const char *name;
        QStringList values;
        QList<QByteArray> needles;
    } cases[] = {
        {"seven characters are too short", {u"abcdefg"_qs}, {}},
        {"eight are enough", {u"abcdefgh"_qs}, {"abcdefgh"}},
        {"empty value", {QString()}, {}},
        // Counted in characters, not bytes: seven two-byte letters stay short.
        {"seven accented letters", {u"ééééééé"_qs}, {}},
        {"eight accented letters", {u"éééééééé"_qs}, {QByteArray("éééééééé")}},
        // Characters outside the basic plane are two UTF-16 units but one character.
        {"four emoji", {u"😀😀😀😀"_qs}, {}},
        {"eight emoji", {u"😀😀😀😀😀😀😀😀"_qs}, {QByteArray("😀😀😀😀😀😀😀😀")}},
        {"duplicates count once", {u"samesame"_qs, u"samesame"_qs}, {"samesame"}},
        {"longest first, then byte order",
         {u"bbbbbbbb"_qs, u"a-much-longer-one"_qs, u"aaaaaaaa"_qs, u"Bbbbbbbb"_qs},
         {"a-much-longer-one", "Bbbbbbbb", "aaaaaaaa", "bbbbbbbb"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SecretScrubber scrubber(c.values);
        EXPECT_EQ(scrubber.needles(), c.needles);
        EXPECT_EQ(scrubber.longestNeedle(), c.needles.isEmpty() ? 0 : c.needles.first().size());
    }
}

TEST(SecretScrubberTest, TheEmptyScrubberIsSharedAndHidesNothing)
{
    EXPECT_TRUE(SecretScrubber::empty().isEmpty());
    EXPECT_EQ(SecretScrubber(), SecretScrubber::empty());
    EXPECT_EQ(&SecretScrubber::empty(), &SecretScrubber::empty());
    EXPECT_EQ(SecretScrubber::mask(), kMask);
    const QByteArray bytes("token=abcdefgh");
    EXPECT_EQ(SecretScrubber::empty().scrub(bytes), bytes);
}

TEST(SecretScrubberTest, MasksEachMergedRunOfSecretBytesOnce)
{
    const QByteArray m = kMask;
    const struct
    {
        const char *name;
        QStringList values;
        QByteArray input;
        QByteArray expected;
    } cases[] = {
        {"one value", {u"hunter2hunter2"_qs}, "pw=hunter2hunter2;", "pw=" + m + ";"},
        {"every occurrence", {u"s3cretKEY"_qs}, "s3cretKEY and s3cretKEY", m + " and " + m},
        {"back to back keeps two masks", {u"s3cretKEY"_qs}, "s3cretKEYs3cretKEY", m + m},
        {"overlapping occurrences of one value", {u"aaaaaaaa"_qs}, "x" + QByteArray(20, 'a') + "x", "x" + m + "x"},
        {"two overlapping values", {u"12345678"_qs, u"5678abcd"_qs}, "<12345678abcd>", "<" + m + ">"},
        {"value inside a longer one", {u"innerval"_qs, u"outer-innerval-outer"_qs}, "[outer-innerval-outer]", "[" + m + "]"},
        {"a value that begins another", {u"prefixAB"_qs, u"prefixABCDEF"_qs}, "prefixABCDEF prefixAB", m + " " + m},
        {"two values touching", {u"AAAAAAAA"_qs, u"BBBBBBBB"_qs}, "AAAAAAAABBBBBBBB", m + m},
        {"near misses stay", {u"abcdefgh"_qs}, "abcdefgX abcdefg", "abcdefgX abcdefg"},
        {"short value never hidden", {u"abcdefg"_qs}, "abcdefg", "abcdefg"},
        {"no input", {u"abcdefgh"_qs}, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SecretScrubber scrubber(c.values);
        EXPECT_EQ(scrubber.scrub(c.input), c.expected);
    }
}

TEST(SecretScrubberTest, AWindowSeesValuesOnItsEdges)
{
    const SecretScrubber scrubber({u"SECRETVALUE"_qs});
    const QByteArray bytes("abcSECRETVALUEdef"); // value at [3, 14)
    const struct
    {
        const char *name;
        qsizetype start, end;
        QByteArray expected;
    } cases[] = {
        {"whole", 0, bytes.size(), "abc" + kMask + "def"},
        {"value began before the window", 6, bytes.size(), "def"},
        {"value runs past the end", 0, 5, "abc" + kMask},
        {"inside the value", 5, 9, ""},
        {"value begins at the window", 3, 14, kMask},
        {"empty window", 2, 2, ""},
        {"after the value", 14, 16, "de"},
        // A caller's slip is clamped, never read out of bounds.
        {"end past the bytes", 0, 99, "abc" + kMask + "def"},
        {"start before the bytes", -4, 3, "abc"},
        {"start after end", 10, 4, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scrubber.scrub(bytes, c.start, c.end), c.expected);
    }
}

TEST(SecretScrubberTest, FindsWhatAPlainSearchOfEveryValueFinds)
{
    // A small alphabet makes overlaps, prefixes and values inside values
    // common; windows are random too.
    QRandomGenerator rng(20261214);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const QByteArray alphabet = round % 2 ? QByteArray("ab") : QByteArray("abc");
        const QStringList values = randomValues(rng, 1 + rng.bounded(6), 5, alphabet);
        const SecretScrubber scrubber(values);
        const QByteArray bytes = randomBytes(rng, rng.bounded(200), alphabet);
        const qsizetype start = rng.bounded(int(bytes.size()) + 1);
        const qsizetype end = start + rng.bounded(int(bytes.size() - start) + 1);
        ASSERT_EQ(scrubber.scrub(bytes, start, end), plainScrub(scrubber.needles(), bytes, start, end))
            << values.join(u',').toStdString() << " in " << bytes.toStdString() << " [" << start << "," << end << ")";
    }
}

TEST(SecretScrubberTest, TextAroundAValueKeepsEveryCharacter)
{
    const QString secret = u"pässwörd-ключ"_qs;
    const SecretScrubber scrubber({secret});
    // Neighbours of one to four UTF-8 bytes on both sides.
    const QString text = u"a é € 😀"_qs + secret + u"😀 € é a"_qs + secret;
    EXPECT_EQ(scrubber.scrubText(text), u"a é € 😀•••••😀 € é a•••••"_qs);
}

TEST(SecretScrubberTest, WithoutValuesATextIsReturnedUnconverted)
{
    // A lone surrogate does not survive a trip through UTF-8; with nothing to
    // hide the text must come back exactly as it was.
    const QString text = u"before "_qs + QChar(0xD800) + u" after"_qs;
    EXPECT_EQ(SecretScrubber::empty().scrubText(text), text);
    EXPECT_EQ(SecretScrubber({u"abcdefgh"_qs}).scrubText(u"plain text"_qs), u"plain text"_qs);
}

TEST(SecretScrubberTest, AValueMadeOfBulletsIsMaskedOnceAndTheMaskIsNotSearchedAgain)
{
    // The mask itself is never searched: masking a bullet value yields one
    // mask, and scrubbing the result again changes nothing.
    const SecretScrubber scrubber({u"••••••••"_qs});
    const QByteArray input = QByteArray("x") + QString(u"•••••••••••"_qs).toUtf8() + "y";
    const QByteArray once = scrubber.scrub(input);
    EXPECT_EQ(once, "x" + kMask + "y");
    EXPECT_EQ(scrubber.scrub(once), once);
}

} // namespace

}  // namespace SecretScrubberTests
