// The errand feed: its posts read leniently, only links on the service's own
// address kept, the platform note and the shown date, and the fetch against
// the loopback service (status 200 only, no cookies, capped, on the site).
#include "oru/Interface/ErrandFeed/ErrandFeed.h"
#include "oru/Platform/UrlSession.h"

#include "support/EventLoopHelpers.h"
#include "support/FakeService.h"

#include <QLocale>
#include <QScopeGuard>

#include <gtest/gtest.h>

namespace ErrandFeedTests {

namespace {

// The allowed addresses for the tests that send nothing. The fetch tests normally allow the fake
// service's own address instead.
const QList<QUrl> kSite{QUrl(QStringLiteral("https://oru.example"))};

// One post object with every required key; `extra` is spliced in.
QByteArray post(const char *id, const char *page = "https://oru.example/blog/a", const char *extra = "")
{
    // The pieces are joined as raw text without escaping. `extra` lands right after the page's
    // closing quote, so it has to begin with a comma, as in `, "clip": null`.
    return QByteArray(R"({"id": ")") + id + R"(", "date": "2025-03-05", "title": "T", "summary": "S", "ask": "A", "page": ")" +
           page + "\"" + extra + "}";
}

// Entries are not checked, so a test can pass something that is no object, such as `42`.
QByteArray feedOf(const QList<QByteArray> &posts)
{
    return R"({"posts": [)" + posts.join(",") + "]}";
}

// No feed and an empty feed both give an empty list here, so callers first assert that there is a
// feed.
QStringList idsOf(const std::optional<QList<ErrandPost>> &posts)
{
    QStringList ids;
    // `value_or` returns a list by value, and the loop keeps that temporary alive until it ends.
    for (const ErrandPost &p : posts.value_or(QList<ErrandPost>()))
        ids << p.id;
    return ids;
}

} // namespace

// Seven entries go in and three come out. A missing required key, a platforms value that is no
// list, a poster that is no URL and a bare number each cost their own entry and leave the
// neighbours alone.
TEST(ErrandFeedParse, KeepsTheGoodPostsInOrderAndDropsOnlyTheBadOnes)
{
    const std::optional<QList<ErrandPost>> posts = ErrandFeed::parse(
        feedOf({post("one"),
                R"({"id": "no-ask", "date": "d", "title": "T", "summary": "S", "page": "https://oru.example/x"})",
                post("two", "https://oru.example/b", R"(, "clip": null, "platforms": ["mac"])"),
                post("bad-type", "https://oru.example/c", R"(, "platforms": "mac")"),
                post("bad-link", "https://oru.example/c", R"(, "poster": "not a url")"), "42", post("three")}),
        kSite);
    ASSERT_TRUE(posts);
    EXPECT_EQ(idsOf(posts), (QStringList{"one", "two", "three"}));
    EXPECT_EQ(posts->at(1).platforms, QStringList{"mac"});
    // The second post has `"clip": null`, which reads the same as a missing key and not as a
    // fault.
    EXPECT_FALSE(posts->at(1).clip);
}

// Callers can tell a broken answer from a feed with no posts: the first gives no value, the second
// an empty list. A top-level array, a missing `posts` key and a `posts` that is no array all count
// as broken.
TEST(ErrandFeedParse, SomethingThatIsNoFeedGivesNothingAndAnEmptyListIsAFeed)
{
    for (const char *bytes : {"", "not json", "[]", R"({"items": []})", R"({"posts": {}})", R"({"posts": null})"}) {
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(ErrandFeed::parse(QByteArray(bytes), kSite));
    }
    const auto empty = ErrandFeed::parse(QByteArray(R"({"posts": [], "other": 1})"), kSite);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
}

// The host must equal the site's or end in a dot followed by it. `eviloru.example` ends in the
// same letters but lacks the dot, and `oru.example.evil.test` only begins with the name, so both
// are refused.
TEST(ErrandFeedOnSite, OnlyTheSiteAndItsSubdomainsOverItsOwnScheme)
{
    const struct
    {
        const char *url;
        bool kept;
    } cases[] = {
        {"https://oru.example/blog/a", true},
        {"https://www.oru.example/blog/a", true},
        {"https://ORU.EXAMPLE/blog/a", true},
        {"http://oru.example/blog/a", false},
        {"https://other.example/blog/a", false},
        {"https://eviloru.example/blog/a", false},
        {"https://oru.example.evil.test/a", false},
        {"https:///blog/a", false},
        {"ftp://oru.example/a", false},
        {"/blog/a", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ErrandFeed::onSite(QUrl(QString::fromLatin1(c.url)), kSite).has_value(), c.kept);
    }
    // An absent link goes in and comes out as absent, so optional links need no check beforehand.
    EXPECT_FALSE(ErrandFeed::onSite(std::nullopt, kSite));
    // A site on a named port (the loopback stand-in) keeps only that port.
    const QList<QUrl> loopback{QUrl(QStringLiteral("http://127.0.0.1:8787"))};
    EXPECT_TRUE(ErrandFeed::onSite(QUrl(QStringLiteral("http://127.0.0.1:8787/blog/a")), loopback));
    EXPECT_FALSE(ErrandFeed::onSite(QUrl(QStringLiteral("http://127.0.0.1:22/")), loopback));
    // Host and port match here; the different scheme alone is enough to refuse it.
    EXPECT_FALSE(ErrandFeed::onSite(QUrl(QStringLiteral("https://127.0.0.1:8787/")), loopback));
}

// The page link is essential, so an off-site one drops the post. Clip and poster are extras: an
// off-site one is cleared and the post stays.
TEST(ErrandFeedParse, APostOffTheSiteGoesButAnOffSiteClipOrPosterOnlyLeavesItsPost)
{
    const auto posts = ErrandFeed::parse(
        feedOf({post("http-page", "http://oru.example/a"), post("other-page", "https://other.example/a"),
                post("capital-scheme", "HTTPS://oru.example/a"), post("look-alike", "https://eviloru.example/a"),
                post("capital-host", "https://ORU.example/a"),
                post("capital-poster", "https://oru.example/a", R"(, "poster": "Https://oru.example/p.png")"),
                post("off-clip", "https://oru.example/a",
                     R"(, "clip": "https://cdn.other.example/c.mp4", "poster": "https://img.oru.example/p.png")")}),
        kSite);
    ASSERT_TRUE(posts);
    // Four of the seven posts go. Asserting the exact list also guards the indexed reads below.
    ASSERT_EQ(idsOf(posts), (QStringList{"capital-host", "capital-poster", "off-clip"}));
    EXPECT_FALSE(posts->at(1).poster);
    EXPECT_FALSE(posts->at(2).clip);
    // The poster on a subdomain survives although the same post lost its clip, so the two links
    // are judged separately.
    EXPECT_EQ(posts->at(2).poster, QUrl(QStringLiteral("https://img.oru.example/p.png")));
}

// One post with all the optional keys and one with none are written and read back, so a key
// written under another name, or a value lost on the way, breaks the equality.
TEST(ErrandPost, WritesTheSameKeysItReadsAndLeavesAbsentOnesOut)
{
    const auto posts = ErrandFeed::parse(
        feedOf({post("full", "https://oru.example/a",
                     R"(, "clip": "https://oru.example/c.mp4", "poster": "https://oru.example/p.png", "platforms": ["iphone"])"),
                post("bare")}),
        kSite);
    ASSERT_TRUE(posts);
    ASSERT_EQ(posts->size(), 2);
    for (const ErrandPost &p : *posts)
        EXPECT_EQ(ErrandPost::fromJson(p.toJson()), p);
    // Absent values must be left out entirely; a null would read back the same, so the round trip
    // above could not notice it.
    const Json::Value bare = posts->at(1).toJson();
    for (const char *key : {"clip", "poster", "platforms"})
        EXPECT_FALSE(bare.contains(key)) << key;
}

// No list means no restriction, while an empty list means nowhere and gets a sentence of its own.
// One shared platform is enough for no note. The match is by exact case, so `Mac` is not found
// among `mac` and `linux` and the note is shown.
TEST(ErrandPost, PlatformNoteNamesWhereAnErrandWorksWhenItIsNotHere)
{
    const QStringList here{"mac", "linux"};
    const struct
    {
        std::optional<QStringList> platforms;
        const char *note;
    } cases[] = {
        {std::nullopt, ""},
        {QStringList{"iphone", "mac"}, ""},
        {QStringList{"linux"}, ""},
        {QStringList{"iphone"}, "This errand works only on iPhone today."},
        {QStringList{"iphone", "android"}, "This errand works only on iPhone and Android today."},
        {QStringList{"iphone", "android", "web"}, "This errand works only on iPhone, Android and web today."},
        {QStringList{"Mac"}, "This errand works only on Mac today."},
        {QStringList{}, "This errand does not work on this computer today."},
    };
    for (const auto &c : cases) {
        ErrandPost p;
        p.platforms = c.platforms;
        SCOPED_TRACE(c.note);
        EXPECT_EQ(p.platformNote(here), QString::fromUtf8(c.note));
    }
}

// The year is dropped and the locale sets the order. Only a real day in full `yyyy-MM-dd` form is
// converted: `2025-3-5` lacks the zeros and February 30 does not exist, so both appear as written.
TEST(ErrandPost, ADayIsShownInTheLocalesShortFormAndAnyOtherTextAsWritten)
{
    // A default-constructed `QLocale` is the current default, so this remembers the one to put
    // back.
    const QLocale before;
    // The default locale belongs to the whole process. Without the restore, later tests would
    // format with the last locale of this table.
    const auto restore = qScopeGuard([before] { QLocale::setDefault(before); });
    const struct
    {
        const char *locale;
        const char *date;
        const char *shown;
    } cases[] = {
        {"en_US", "2025-03-05", "Mar 5"},
        {"en_GB", "2025-03-05", "5 Mar"},
        {"en_US", "2025-12-31", "Dec 31"},
        {"en_US", "March 5", "March 5"},
        {"en_US", "2025-3-5", "2025-3-5"},
        {"en_US", "2025-02-30", "2025-02-30"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.date);
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        ErrandPost p;
        p.date = QString::fromLatin1(c.date);
        EXPECT_EQ(p.displayDate(), QString::fromLatin1(c.shown));
    }
}

// Runs each test against its own loopback service, whose address is the only one that the `fetch`
// helper allows.
class ErrandFeedFetch : public ::testing::Test
{
protected:
    // A fatal failure in `SetUp` keeps the test body from running, so no test talks to a service
    // that did not start.
    void SetUp() override { ASSERT_TRUE(fake.start()); }

    QCoro::Task<QByteArray> fetch(const QString &path, qsizetype cap = ErrandFeed::kMaxFeedBytes)
    {
        return ErrandFeed::fetch(fake.url(path), cap, {fake.baseUrl()});
    }

    // Gives no value both when the fetch succeeds and when it fails with some other error type, so
    // comparing with an expected code fails in either case.
    std::optional<UrlError::Code> failureCode(const QString &path, qsizetype cap = ErrandFeed::kMaxFeedBytes)
    {
        const std::exception_ptr error = OruTest::failureOf(fetch(path, cap));
        const auto failed = OruTest::errorAs<UrlError>(error);
        if (!failed)
            return std::nullopt;
        return failed->code();
    }

    FakeService fake;
};

TEST_F(ErrandFeedFetch, OnlyAStatusOf200GivesTheBody)
{
    fake.on("GET", "/ok", FakeService::Reply::text(200, "the feed"));
    EXPECT_EQ(OruTest::run(fetch(QStringLiteral("/ok"))), QByteArray("the feed"));
    // 204 is a success in HTTP and still refused, because only 200 promises a feed in the body.
    for (const int status : {204, 304, 404, 500}) {
        SCOPED_TRACE(status);
        // HTTP allows no body with 204 and 304, so those two replies are sent empty.
        fake.on("GET", "/status", FakeService::Reply::text(status, status == 204 || status == 304 ? "" : "no"));
        EXPECT_EQ(failureCode(QStringLiteral("/status")), UrlError::Code::badServerResponse);
    }
}

TEST_F(ErrandFeedFetch, AnAddressOffTheSiteIsRefusedBeforeAnythingGoesOut)
{
    // Calls the feed directly, since the fixture's helper would allow the fake's address. Here the
    // allowed site is `kSite`, which makes the loopback address foreign.
    const std::exception_ptr error = OruTest::failureOf(
        ErrandFeed::fetch(fake.url(QStringLiteral("/blog/feed.json")), ErrandFeed::kMaxFeedBytes, kSite));
    const auto refused = OruTest::errorAs<UrlError>(error);
    ASSERT_TRUE(refused) << OruTest::whatOf(error);
    EXPECT_EQ(refused->code(), UrlError::Code::unsupportedURL);
    // The error code alone would not show when the refusal happened; the zero count shows that no
    // request reached the service.
    EXPECT_EQ(fake.requestCount(), 0);
}

TEST_F(ErrandFeedFetch, ARedirectOffTheSiteIsRefused)
{
    // A second service on the same loopback host differs by its port, which is enough to be off
    // the site. It answers 200, so the failure must come from the redirect and not from its
    // target.
    FakeService elsewhere;
    ASSERT_TRUE(elsewhere.start());
    elsewhere.on("GET", "/ok", FakeService::Reply::text(200, "not the feed"));
    fake.on("GET", "/moved",
            FakeService::Reply::empty(302).withHeader("Location", elsewhere.url(QStringLiteral("/ok")).toEncoded()));
    EXPECT_EQ(failureCode(QStringLiteral("/moved")), UrlError::Code::badServerResponse);
}

TEST_F(ErrandFeedFetch, NoCookieGoesWithTheRequestAndNoneItSetsIsKept)
{
    fake.on("GET", "/set", FakeService::Reply::text(200, "ok").withHeader("Set-Cookie", "who=someone; Path=/"));
    fake.on("GET", "/blog/feed.json", FakeService::Reply::json(200, {{"posts", nlohmann::json::array()}}));
    // The site sets a cookie on the feed's fetch; the next fetch does not send it.
    OruTest::run(fetch(QStringLiteral("/set")));
    OruTest::run(fetch(QStringLiteral("/blog/feed.json")));
    const auto feeds = fake.requests(QStringLiteral("GET"), QStringLiteral("/blog/feed.json"));
    ASSERT_EQ(feeds.size(), 1);
    EXPECT_FALSE(feeds[0].hasHeader("cookie")) << feeds[0].header("cookie").toStdString();
    // An ordinary session keeps and sends it, so its absence above is the feed's doing.
    UrlSession ordinary;
    UrlRequest plain;
    plain.url = fake.url(QStringLiteral("/set"));
    OruTest::run(ordinary.data(plain));
    OruTest::run(ordinary.data(plain));
    const auto sets = fake.requests(QStringLiteral("GET"), QStringLiteral("/set"));
    // One request came from the feed's fetch and two from the ordinary session. Index 2 is the
    // session's second request, the first that can carry the cookie it was given.
    ASSERT_EQ(sets.size(), 3);
    EXPECT_TRUE(sets[2].hasHeader("cookie"));
}

// The same 4096-byte body fails under a cap of 1024 and passes under a cap of exactly 4096, so the
// cap is inclusive.
TEST_F(ErrandFeedFetch, ABodyOverTheCapFails)
{
    fake.on("GET", "/big", FakeService::Reply::bytes(200, QByteArray(4096, 'x'), "application/json"));
    EXPECT_EQ(failureCode(QStringLiteral("/big"), 1024), UrlError::Code::dataLengthExceedsMaximum);
    EXPECT_EQ(OruTest::run(fetch(QStringLiteral("/big"), 4096)).size(), 4096);
}

// Takes the whole path: fetch the feed, parse it with the fake's address as the site, then fetch
// the links found in it.
TEST_F(ErrandFeedFetch, TheStandInsSampleFeedReadsWithItsPosterAndClip)
{
    fake.installDefaultScript();
    const QByteArray bytes = OruTest::run(fetch(QStringLiteral("/blog/feed.json")));
    const auto posts = ErrandFeed::parse(bytes, {fake.baseUrl()});
    ASSERT_TRUE(posts);
    ASSERT_EQ(posts->size(), 3);
    // Both links are optional and are dereferenced below, so the test stops here if either was
    // dropped.
    ASSERT_TRUE(posts->at(0).poster && posts->at(0).clip);
    EXPECT_FALSE(OruTest::run(ErrandFeed::fetch(*posts->at(0).poster, ErrandFeed::kMaxPosterBytes, {fake.baseUrl()}))
                     .isEmpty());
    const QByteArray clip =
        OruTest::run(ErrandFeed::fetch(*posts->at(0).clip, ErrandFeed::kMaxPosterBytes, {fake.baseUrl()}));
    EXPECT_TRUE(clip.startsWith("RIFF"));
    // A RIFF file has its four-letter tag, then four bytes of size, then its form type, hence the
    // offset of 8.
    EXPECT_EQ(clip.mid(8, 4), QByteArray("AVI "));
}

} // namespace ErrandFeedTests
