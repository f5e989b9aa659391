#include "oru/Interface/Kit/KitSpeechAndMarkers.h"

#include <gtest/gtest.h>

namespace KitSpeechAndMarkersTests {

namespace {

TEST(MarkerSpansSeam, TheEdgeCases)
{
    const QString m = QStringLiteral("<<<ORUMEMORY ");
    EXPECT_TRUE(markerSpansSeam(m, u"Saved. <<<ORUMEM", u"ORY Groceries"));
    EXPECT_TRUE(markerSpansSeam(m, u"Saved. <<<ORUMEMORY", u" list")); // the last cut
    EXPECT_TRUE(markerSpansSeam(m, u"x <", u"<<ORUMEMORY and more")); // the first cut
    EXPECT_FALSE(markerSpansSeam(m, u"Saved.", u"<<<ORUMEMORY Groceries")); // wholly after
    EXPECT_FALSE(markerSpansSeam(m, u"Saved. <<<ORUMEMORY ", u"Groceries")); // wholly before
    EXPECT_FALSE(markerSpansSeam(m, u"Saved. <<<orumem", u"ORY Groceries")); // case-sensitive
    EXPECT_FALSE(markerSpansSeam(m, u"", u"ORY Groceries"));
    EXPECT_FALSE(markerSpansSeam(m, u"<<<ORUMEM", u""));
    EXPECT_FALSE(markerSpansSeam(u"<", u"<", u"<")); // one byte
    EXPECT_FALSE(markerSpansSeam(u"", u"a", u"b"));
    EXPECT_FALSE(markerSpansSeam(m, u"<<<ORU", u"MEMORX")); // the tail must match whole
}

TEST(MarkerSpansSeam, EveryReservedMarkerAndEveryCut)
{
    const char *const markers[] = {"<<<ORUMEMORY ", "<<<RUDUZEREDIZO>>>", "<<<ORUMEMORYDELETE ", "<<<ORUSUGGEST ",
                                   "<<<ORUENDSUGGEST>>>", "<<<ORUFILE", "<<<ORUENDFILE>>>"};
    for (const char *marker : markers) {
        const QByteArray m(marker);
        for (qsizetype k = 1; k < m.size(); ++k) {
            const QByteArray before = "kept text " + m.left(k);
            const QByteArray after = m.mid(k) + " rest";
            EXPECT_TRUE(markerSpansSeam(QByteArrayView(m), QByteArrayView(before), QByteArrayView(after)))
                << marker << " cut " << k;
            // A tail that is one byte short never matches.
            EXPECT_FALSE(markerSpansSeam(QByteArrayView(m), QByteArrayView(before), QByteArrayView(m.mid(k + 1))))
                << marker << " cut " << k;
        }
    }
}

TEST(MarkerSpansSeam, ComparesUtf8BytesAcrossCharacters)
{
    // "é" is two UTF-8 bytes: a cut may fall inside it.
    const QString m = QStringLiteral("<é>");
    const QByteArray bytes = m.toUtf8();
    ASSERT_EQ(bytes.size(), 4);
    EXPECT_TRUE(markerSpansSeam(QByteArrayView(bytes), QByteArrayView("a<\xC3"), QByteArrayView("\xA9>b")));
    EXPECT_TRUE(markerSpansSeam(m, u"a<", u"é>b"));
    EXPECT_FALSE(markerSpansSeam(m, u"a<", u"e>b")); // no normalisation or folding
    // Text before the seam that ends in a character outside the BMP.
    EXPECT_TRUE(markerSpansSeam(QStringView(u"\U0001F600<<"), QStringView(u"x \U0001F600<"), QStringView(u"< y")));
}

} // namespace

}  // namespace KitSpeechAndMarkersTests
