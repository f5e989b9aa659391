#include "OruMac/Interface/Kit/KitSpeechAndMarkers.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

TEST(SpeechLocaleTable, HoldsTheThirtyFiveCodes)
{
    const auto &t = speechLocaleTable();
    EXPECT_EQ(t.size(), 35);
    EXPECT_EQ(QSet<QString>(t.begin(), t.end()).size(), 34); // "no" and "nb" share "nb-NO"
    const struct { const char *code, *tag; } rows[] = {
        {"en", "en-US"}, {"ja", "ja-JP"}, {"ko", "ko-KR"}, {"zh", "zh-CN"}, {"ar", "ar-SA"}, {"ru", "ru-RU"},
        {"hi", "hi-IN"}, {"he", "he-IL"}, {"th", "th-TH"}, {"de", "de-DE"}, {"fr", "fr-FR"}, {"es", "es-ES"},
        {"it", "it-IT"}, {"pt", "pt-BR"}, {"nl", "nl-NL"}, {"sv", "sv-SE"}, {"da", "da-DK"}, {"no", "nb-NO"},
        {"nb", "nb-NO"}, {"fi", "fi-FI"}, {"pl", "pl-PL"}, {"tr", "tr-TR"}, {"el", "el-GR"}, {"ms", "ms-MY"},
        {"id", "id-ID"}, {"uk", "uk-UA"}, {"cs", "cs-CZ"}, {"sk", "sk-SK"}, {"ro", "ro-RO"}, {"hu", "hu-HU"},
        {"bg", "bg-BG"}, {"hr", "hr-HR"}, {"ca", "ca-ES"}, {"vi", "vi-VN"}, {"ta", "ta-IN"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(t.value(QString::fromLatin1(r.code)), QString::fromLatin1(r.tag)) << r.code;
}

TEST(SpeechLocaleFor, LooksUpTrimsAndPassesTags)
{
    const struct { const char *in, *out; } rows[] = {
        {"EN", "en-US"},      {"\tja ", "ja-JP"},  {"no", "nb-NO"},   {"pt", "pt-BR"},
        {"pt-PT", "pt-PT"},   {"NB-NO", "NB-NO"},  {"es_MX", "en-US"}, {"x-y", "en-US"},
        {"", "en-US"},        {"de\n", "en-US"},   {" zh-Hans ", "zh-Hans"}, {"ca", "ca-ES"},
        {"  \t  ", "en-US"},  {"ar", "ar-SA"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(speechLocaleFor(QString::fromUtf8(r.in)), QString::fromLatin1(r.out)) << '"' << r.in << '"';
}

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
