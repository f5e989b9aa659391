// Answer source records: identity, page and time labels, the JSON form of the
// three stored records and how a message reads them back.
#include "oru/Chat/AnswerSources.h"
#include "oru/Chat/Message.h"
#include "oru/Platform/Json.h"

#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace AnswerSourcesTests {

namespace {

// Only the start page and start time vary. The host, relation, image-free ends and other optional
// fields stay unset, so a test that needs one sets it on the returned copy.
OruLocalSource source(std::optional<qint64> page, std::optional<double> time)
{
    OruLocalSource s;
    s.connectionKey = QStringLiteral("k");
    s.connectionName = QStringLiteral("Folder");
    s.relativePath = QStringLiteral("a/b.pdf");
    s.pageStart = page;
    s.timeStart = time;
    return s;
}

// Sets all ten fields that the JSON form can hold. The two times, 61.5 and 90.25, are exact in
// binary, so they can be compared after a round trip without a tolerance.
OruLocalSource fullSource()
{
    OruLocalSource s;
    s.hostID = QStringLiteral("host-1");
    s.hostName = QStringLiteral("Studio Mac");
    s.connectionKey = QStringLiteral("key-9");
    s.connectionName = QStringLiteral("Papers");
    s.relativePath = QStringLiteral("x/y.mp4");
    s.relation = QStringLiteral("same");
    s.pageStart = 2;
    s.pageEnd = 4;
    s.timeStart = 61.5;
    s.timeEnd = 90.25;
    return s;
}

} // namespace

// The time part is cut toward zero, not rounded: 61.9 gives 61 and -4.7 gives -4. An unset host
// reads as "local", while an unset page or time leaves its place empty but keeps the colon, so the
// parts never shift.
TEST(AnswerSources, IdentityTextJoinsHostKeyPathPageAndTime)
{
    struct Case { OruLocalSource s; const char *expected; };
    // Kept outside the table because it needs a host ID, which source() leaves unset. With page 7
    // and 12.9 s it ends in ":7:12".
    OruLocalSource hosted = source(7, 12.9);
    hosted.hostID = QStringLiteral("mac-2");
    // Infinity, NaN and 1e30 have no 64-bit integer value, and converting such a double would be
    // undefined in C++. Their time part must therefore come out empty, as if no time were set.
    const Case cases[] = {
        {source(2, std::nullopt), "local:k:a/b.pdf:2:"},
        {source(std::nullopt, 61.9), "local:k:a/b.pdf::61"},
        {source(std::nullopt, -4.7), "local:k:a/b.pdf::-4"},
        {source(std::nullopt, std::nullopt), "local:k:a/b.pdf::"},
        {hosted, "mac-2:k:a/b.pdf:7:12"},
        {source(std::nullopt, std::numeric_limits<double>::infinity()), "local:k:a/b.pdf::"},
        {source(std::nullopt, std::nan("")), "local:k:a/b.pdf::"},
        {source(std::nullopt, 1e30), "local:k:a/b.pdf::"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.s.id(), QString::fromUtf8(c.expected)) << c.expected;
}

TEST(AnswerSources, PageAndTimeAreSeparatedSoDistinctSourcesKeepDistinctIds)
{
    // Page 1 at 23 s and page 12 at 3 s once read "…:123" alike.
    const OruLocalSource a = source(1, 23);
    // With the colon the two identities end in "1:23" and "12:3"; joined without it, both would
    // end in "123".
    const OruLocalSource b = source(12, 3);
    EXPECT_NE(a.id(), b.id());
    // Page 5 alone and 5 s alone are different places too.
    EXPECT_NE(source(5, std::nullopt).id(), source(std::nullopt, 5).id());
    // The repeated a goes and the remaining order is that of the first appearances. The size is
    // asserted first because the lines below index into the result.
    const auto kept = OruLocalSource::droppingDuplicates({a, b, a});
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0], a);
    EXPECT_EQ(kept[1], b);
}

// Identity is narrower than equality: two records can share an id and still compare unequal. Code
// that picks between id() and == has to decide which of the two it means.
TEST(AnswerSources, IdentityIgnoresEndsNamesAndRelation)
{
    OruLocalSource a = source(3, 10);
    OruLocalSource b = a;
    b.pageEnd = 9;
    b.timeEnd = 99;
    b.hostName = QStringLiteral("Other");
    b.connectionName = QStringLiteral("Renamed");
    b.relation = QStringLiteral("similar");
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    // Duplicates are judged by id(), not by ==, so one of these two unequal records is dropped
    // along with its differing ends and names.
    EXPECT_EQ(OruLocalSource::droppingDuplicates({a, b}).size(), 1);
}

// An end equal to the start collapses to the single-page form, and an end without a start gives no
// label at all. The range form uses an en dash (U+2013), not a hyphen.
TEST(AnswerSources, PageLabels)
{
    struct Case { std::optional<qint64> start, end; std::optional<QString> expected; };
    const Case cases[] = {
        {3, std::nullopt, QStringLiteral("p. 3")},
        {3, 3, QStringLiteral("p. 3")},
        {3, 7, QStringLiteral("pp. 3\u20137")},
        {std::nullopt, 7, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        OruLocalSource s = source(c.start, std::nullopt);
        s.pageEnd = c.end;
        EXPECT_EQ(s.pageLabel(), c.expected);
    }
}

TEST(AnswerSources, TimeLabels)
{
    struct Case { std::optional<double> start; std::optional<QString> expected; };
    // Seconds are rounded before they are split into units, so a carry moves all the way up: 59.5
    // becomes 60 and reads "1:00", and 3599.5 becomes 3600 and reads "1:00:00". This differs from
    // id(), which cuts the fraction off. Negative times and NaN read as "0:00", but infinity gives
    // no label.
    const Case cases[] = {
        {75.4, QStringLiteral("1:15")},
        {59.5, QStringLiteral("1:00")},
        {3599.4, QStringLiteral("59:59")},
        {3599.5, QStringLiteral("1:00:00")},
        {3725, QStringLiteral("1:02:05")},
        {-4, QStringLiteral("0:00")},
        {36000, QStringLiteral("10:00:00")},
        {std::nan(""), QStringLiteral("0:00")},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        OruLocalSource s = source(std::nullopt, c.start);
        s.timeEnd = 99999; // never part of the label
        EXPECT_EQ(s.timeLabel(), c.expected) << (c.start ? *c.start : -1);
    }
}

TEST(AnswerSources, LocalSourceJsonKeepsFieldOrderAndLeavesAbsentKeysOut)
{
    // Unset optionals leave their keys out instead of writing null. The comparison is on bytes, so
    // a change in field order fails here even though the JSON would mean the same.
    EXPECT_EQ(Json::write(source(std::nullopt, std::nullopt).toJson()),
              QByteArray(R"({"connectionKey":"k","connectionName":"Folder","relativePath":"a/b.pdf"})"));
    EXPECT_EQ(Json::write(fullSource().toJson()),
              QByteArray(R"({"hostID":"host-1","hostName":"Studio Mac","connectionKey":"key-9","connectionName":"Papers",)"
                         R"("relativePath":"x/y.mp4","relation":"same","pageStart":2,"pageEnd":4,"timeStart":61.5,"timeEnd":90.25})"));
    // Covers every field set, only a page and only a time. Equality compares the ends and names
    // too, so a field lost on either the writing or the reading side shows up.
    for (const auto &s : {fullSource(), source(1, std::nullopt), source(std::nullopt, 3.0)})
        EXPECT_EQ(OruLocalSource::fromJson(Json::parse(Json::write(s.toJson()))), s);
}

TEST(AnswerSources, LocalSourceReadingRules)
{
    struct Case { const char *json; bool readable; };
    // Key order and unknown keys don't matter, and null on an optional field reads as absent. A
    // missing required key or a wrong type makes the record unreadable: page 2.5 is refused
    // because pages are whole numbers, while time 4 is accepted without a fraction.
    const Case cases[] = {
        {R"({"connectionKey":"k","connectionName":"n","relativePath":"p"})", true},
        {R"({"relativePath":"p","connectionName":"n","connectionKey":"k","extra":1,"hostID":null,"pageStart":null})", true},
        {R"({"connectionKey":"k","connectionName":"n"})", false},
        {R"({"connectionKey":"k","connectionName":"n","relativePath":3})", false},
        {R"({"connectionKey":"k","connectionName":"n","relativePath":"p","pageStart":"2"})", false},
        {R"({"connectionKey":"k","connectionName":"n","relativePath":"p","pageStart":2.5})", false},
        {R"({"connectionKey":"k","connectionName":"n","relativePath":"p","timeStart":"1"})", false},
        {R"({"connectionKey":"k","connectionName":"n","relativePath":"p","timeStart":4})", true},
    };
    for (const auto &c : cases) {
        // Both readers take a JSON array, so each single record is wrapped in brackets first.
        const QByteArray list = QByteArray("[") + c.json + "]";
        // decodeList() keeps failure apart from an empty list by returning no value; the message
        // reader below folds both into an empty list.
        EXPECT_EQ(OruLocalSource::decodeList(list).has_value(), c.readable) << c.json;
        // A message reads an unreadable list as empty.
        EXPECT_EQ(Message::decodeJsonList<OruLocalSource>(list).size(), c.readable ? 1 : 0) << c.json;
    }
}

TEST(AnswerSources, SourcesWithoutImageRoundTripWithoutTheKey)
{
    OruSource s;
    s.n = 2;
    s.title = QStringLiteral("Page");
    s.url = QStringLiteral("https://example.com/a");
    EXPECT_EQ(Json::write(s.toJson()), QByteArray(R"({"n":2,"title":"Page","url":"https://example.com/a"})"));
    // Written by the record's own list encoder and read through the message, so the two sides must
    // agree on the form. An image that was never set has to come back unset for the equality to
    // hold.
    const auto back = Message::decodeJsonList<OruSource>(OruSource::encodeList({s}));
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back.first(), s);
    // "n" as text spoils the whole list.
    EXPECT_TRUE(Message::decodeJsonList<OruSource>(
                    QByteArray(R"([{"n":1,"title":"t","url":"u"},{"n":"1","title":"t","url":"u"}])"))
                    .isEmpty());
}

TEST(AnswerSources, PreviewNeedsAllThreeKeys)
{
    EXPECT_TRUE(Message::decodeJsonValue<OruPreview>(QByteArray(R"({"text":"a","title":"b","url":"c"})")).has_value());
    EXPECT_FALSE(Message::decodeJsonValue<OruPreview>(QByteArray(R"({"text":"a","title":"b"})")).has_value());
}

// Hash containers need equal values to hash alike; otherwise an equal record could land in another
// bucket and be stored twice.
TEST(AnswerSources, EqualSourcesHashAlike)
{
    const OruLocalSource a = fullSource();
    OruLocalSource b = fullSource();
    EXPECT_EQ(qHash(a), qHash(b));
    // The end time is not part of id(), yet it must make b a separate element: the sets go by full
    // equality. Of the three items inserted, only the second fullSource() merges, with a, which
    // leaves two.
    b.timeEnd = 91;
    QSet<OruLocalSource> set{a, b, fullSource()};
    EXPECT_EQ(set.size(), 2);
    // The standard container looks the hash up through std::hash, not qHash, so both routes need
    // checking.
    std::unordered_set<OruLocalSource> stdSet{a, b, fullSource()};
    EXPECT_EQ(stdSet.size(), 2u);
}

}  // namespace AnswerSourcesTests
