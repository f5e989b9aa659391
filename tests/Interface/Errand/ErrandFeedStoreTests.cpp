// The errand feed store: the cached feed at start, today's errand and the
// earlier ones, hiding, and a refresh that fetches at most once an hour,
// keeps the last posts on any failure and caches exactly what it received.
#include "oru/Interface/Errand/ErrandFeedStore.h"
#include "oru/Interface/ErrandFeed/ErrandFeed.h"
#include "oru/Platform/ServiceAddress.h"
#include "oru/Platform/UrlSession.h"
#include "oru/Platform/UserDefaults.h"

#include "support/EventLoopHelpers.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

namespace ErrandFeedStoreTests {

namespace {

// A feed of posts with these ids, their pages on the site.
QByteArray feedOf(const QStringList &ids)
{
    // Starts as an explicit array because a default json value is null: with no ids the feed still
    // reads {"posts":[]}, a valid feed without posts. The dump is compact and has no varying
    // parts, so the same ids give the same bytes and a test can compare the cache file with a
    // second call.
    nlohmann::json posts = nlohmann::json::array();
    for (const QString &id : ids) {
        const std::string page = ServiceAddress::webBase().toString().toStdString() + "/blog/" + id.toStdString();
        posts.push_back({{"id", id.toStdString()}, {"date", "2025-03-05"}, {"title", "T " + id.toStdString()},
                         {"summary", "S"}, {"ask", "Ask " + id.toStdString()}, {"page", page}});
    }
    return QByteArray::fromStdString(nlohmann::json({{"posts", posts}}).dump());
}

// Keeps the posts' order, so comparing the result checks the order as well as which posts are
// there.
QStringList idsOf(const QList<ErrandPost> &posts)
{
    QStringList ids;
    for (const ErrandPost &p : posts)
        ids << p.id;
    return ids;
}

// The feed's loader as the test scripts it: each fetch takes the next
// answer (bytes or a failure); while `held`, a fetch waits until released.
struct ScriptedLoad
{
    // One scripted outcome of a fetch. Bytes are handed on as they are, so a test can also queue
    // bytes that are no feed.
    struct Answer
    {
        std::optional<QByteArray> bytes; // none: the fetch fails
    };
    QList<Answer> answers;
    QList<QUrl> asked;
    // Looked at once per fetch, after its address is recorded; a fetch that is held goes on when
    // `release` is fulfilled.
    bool held = false;
    OnceBox<void> release;

    ErrandFeedStore::Load loader()
    {
        // The lambda is a coroutine and reaches this object through its captured `this`. Both the
        // script and the callable must outlive a fetch that is still suspended.
        return [this](QUrl url) -> QCoro::Task<QByteArray> {
            // Recorded before the hold, so a test can wait for `asked` to grow and know that the
            // fetch is under way while it is still held.
            asked.append(url);
            if (held)
                co_await release;
            // With the answers used up, an empty Answer takes the failure path below, so an
            // unplanned fetch times out; takeFirst must not be called on an empty list.
            const Answer answer = answers.isEmpty() ? Answer{} : answers.takeFirst();
            if (!answer.bytes)
                throw UrlError(UrlError::Code::timedOut);
            co_return *answer.bytes;
        };
    }
};

class ErrandFeedStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    QString cachePath() const { return folder.filePath(QStringLiteral("errand-feed.json")); }

    // Replaces the whole file. Call it before make() when a store is to start from these bytes.
    void writeCache(const QByteArray &bytes)
    {
        QFile file(cachePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A missing file and an empty one both come back as empty bytes.
    QByteArray cache() const
    {
        QFile file(cachePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Each call builds a new store over the same defaults, cache file and script, so a second call
    // in one test acts as the next start of the app.
    std::unique_ptr<ErrandFeedStore> make()
    {
        return std::make_unique<ErrandFeedStore>(&defaults, cachePath(), load.loader());
    }

    // Runs the refresh to its end, so it does not suit a held load; the test that holds one starts
    // the refresh itself.
    void refresh(ErrandFeedStore &store, const QDateTime &at) { OruTest::run(store.refresh(at)); }

    QTemporaryDir folder;
    MemoryUserDefaults defaults;
    ScriptedLoad load;
    // A fixed moment passed to refresh(), so the cases at the edge of the hour do not depend on
    // the real clock.
    const QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(9, 0), QTimeZone::utc());
};

} // namespace

TEST_F(ErrandFeedStoreTest, StartsFromTheCachedFeedAndTheHiddenChoice)
{
    writeCache(feedOf({"a", "b", "c"}));
    defaults.set(QLatin1String(ErrandFeedStore::kHiddenKey), QStringLiteral("a"));
    const auto store = make();
    EXPECT_EQ(idsOf(store->posts()), (QStringList{"a", "b", "c"}));
    EXPECT_FALSE(store->today());
    // Hiding "a" leaves the first place empty; "b" does not move up to become today's.
    EXPECT_EQ(idsOf(store->earlier()), (QStringList{"b", "c"}));
    EXPECT_TRUE(load.asked.isEmpty());
}

TEST_F(ErrandFeedStoreTest, AMissingOrUnreadableCacheStartsEmpty)
{
    EXPECT_TRUE(make()->posts().isEmpty());
    writeCache("not a feed");
    const auto store = make();
    EXPECT_TRUE(store->posts().isEmpty());
    EXPECT_FALSE(store->hasToday());
}

TEST_F(ErrandFeedStoreTest, EarlierHoldsPostsTwoToEight)
{
    // In the longest case post 1 is today's, posts 2 to 8 are the seven earlier ones, and post 9
    // is left out.
    const struct
    {
        QStringList posts;
        QStringList earlier;
    } cases[] = {
        {{}, {}},
        {{"1"}, {}},
        {{"1", "2", "3"}, {"2", "3"}},
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9"}, {"2", "3", "4", "5", "6", "7", "8"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.posts.join(',').toStdString());
        writeCache(feedOf(c.posts));
        const auto store = make();
        EXPECT_EQ(idsOf(store->earlier()), c.earlier);
        EXPECT_EQ(store->hasToday(), !c.posts.isEmpty());
    }
}

TEST_F(ErrandFeedStoreTest, HidingTodayKeepsTheEarlierOnesUntilANewPostLeads)
{
    writeCache(feedOf({"a", "b", "c"}));
    const auto store = make();
    QSignalSpy changed(store.get(), &ErrandFeedStore::feedChanged);
    store->hideToday();
    EXPECT_FALSE(store->today());
    EXPECT_EQ(idsOf(store->earlier()), (QStringList{"b", "c"}));
    EXPECT_EQ(defaults.stringValue(QLatin1String(ErrandFeedStore::kHiddenKey)), QStringLiteral("a"));
    EXPECT_EQ(changed.count(), 1);
    store->hideToday();
    EXPECT_EQ(changed.count(), 1) << "hiding the same post again changes nothing";

    // The hidden id is still "a", but "new" now leads and does not match it, so today's is shown
    // again. "a" itself comes back among the earlier ones.
    load.answers = {{feedOf({"new", "a", "b"})}};
    refresh(*store, now);
    ASSERT_TRUE(store->today());
    EXPECT_EQ(store->today()->id, QStringLiteral("new"));
    EXPECT_EQ(idsOf(store->earlier()), (QStringList{"a", "b"}));
}

// No cache was written, so there is no leading post whose id could be stored; the old choice is
// removed instead.
TEST_F(ErrandFeedStoreTest, HidingWithNoPostsForgetsTheChoice)
{
    defaults.set(QLatin1String(ErrandFeedStore::kHiddenKey), QStringLiteral("old"));
    const auto store = make();
    store->hideToday();
    EXPECT_FALSE(store->hidden());
    EXPECT_FALSE(defaults.contains(QLatin1String(ErrandFeedStore::kHiddenKey)));
}

TEST_F(ErrandFeedStoreTest, FetchesAtMostOnceAnHourAndAgainWhenTheClockWentBack)
{
    // The limit includes the full hour: 3599 seconds is too soon, 3600 fetches. The last case
    // subtracts -86400 and so stores a time a day after `now`; waiting for that to age would block
    // fetching until the clock caught up.
    const struct
    {
        const char *name;
        std::optional<qint64> storedSecondsBefore; // none: nothing stored
        bool fetches;
    } cases[] = {
        {"nothing stored", std::nullopt, true},
        {"30 minutes ago", 30 * 60, false},
        {"59 minutes 59 seconds ago", 3599, false},
        {"60 minutes ago", 3600, true},
        {"two hours ago", 7200, true},
        {"a day in the future", -86400, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one set of defaults, and a case that fetches leaves its own time there,
        // so the key is cleared first.
        defaults.remove(QLatin1String(ErrandFeedStore::kFetchedKey));
        if (c.storedSecondsBefore)
            defaults.set(QLatin1String(ErrandFeedStore::kFetchedKey), now.addSecs(-*c.storedSecondsBefore));
        load.asked.clear();
        load.answers = {{feedOf({"a"})}};
        const auto store = make();
        refresh(*store, now);
        EXPECT_EQ(load.asked.size(), c.fetches ? 1 : 0);
        if (c.fetches) {
            EXPECT_EQ(load.asked.value(0), ErrandFeed::feedURL());
            EXPECT_EQ(defaults.dateValue(QLatin1String(ErrandFeedStore::kFetchedKey)), now);
        }
    }
}

TEST_F(ErrandFeedStoreTest, AFailedFetchKeepsThePostsAndStillWaitsForTheHour)
{
    writeCache(feedOf({"a", "b"}));
    const auto store = make();
    load.answers = {{std::nullopt}};
    refresh(*store, now);
    EXPECT_EQ(idsOf(store->posts()), (QStringList{"a", "b"}));
    EXPECT_FALSE(store->fetching());
    EXPECT_EQ(defaults.dateValue(QLatin1String(ErrandFeedStore::kFetchedKey)), now);
    // The failed attempt stored its time too, so five minutes later no second request goes out.
    refresh(*store, now.addSecs(5 * 60));
    EXPECT_EQ(load.asked.size(), 1);
}

TEST_F(ErrandFeedStoreTest, BytesThatAreNoFeedChangeNeitherThePostsNorTheCache)
{
    const QByteArray cached = feedOf({"a"});
    writeCache(cached);
    const auto store = make();
    QSignalSpy changed(store.get(), &ErrandFeedStore::feedChanged);
    load.answers = {{QByteArray("<html>not json</html>")}};
    refresh(*store, now);
    EXPECT_EQ(idsOf(store->posts()), QStringList{"a"});
    // Lets events still queued run first, so a late write to the cache would be seen by the next
    // check.
    OruTest::drainEvents();
    EXPECT_EQ(cache(), cached);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(ErrandFeedStoreTest, AGoodFeedReplacesThePostsAndIsCachedByteForByte)
{
    writeCache(feedOf({"a"}));
    const auto store = make();
    QSignalSpy changed(store.get(), &ErrandFeedStore::feedChanged);
    // Spacing the store would not write itself shows the cache is the bytes received.
    const QByteArray received = "  " + feedOf({"x", "y"}) + "\n";
    load.answers = {{received}};
    refresh(*store, now);
    EXPECT_EQ(idsOf(store->posts()), (QStringList{"x", "y"}));
    EXPECT_EQ(changed.count(), 1);
    // The file may be written after refresh() has returned, hence the wait. The plain comparison
    // after it prints both values if they differ.
    EXPECT_TRUE(OruTest::spinUntil([&] { return cache() == received; }));
    EXPECT_EQ(cache(), received);
    // The next start shows them before any fetch.
    EXPECT_EQ(idsOf(make()->posts()), (QStringList{"x", "y"}));
}

TEST_F(ErrandFeedStoreTest, AnEmptyFeedEmptiesThePostsAndTheCache)
{
    writeCache(feedOf({"a", "b"}));
    const auto store = make();
    // A feed without posts is a good answer, unlike bytes that cannot be read: it replaces both
    // the posts and the cache.
    load.answers = {{feedOf({})}};
    refresh(*store, now);
    EXPECT_TRUE(store->posts().isEmpty());
    EXPECT_FALSE(store->hasToday());
    EXPECT_TRUE(OruTest::spinUntil([&] { return cache() == feedOf({}); }));
}

TEST_F(ErrandFeedStoreTest, ARefreshWhileOneLoadsReturnsAtOnce)
{
    const auto store = make();
    load.held = true;
    load.answers = {{feedOf({"a"})}};
    const auto first = OruTest::start(store->refresh(now));
    // The first refresh must have reached the loader before the second starts, or the second would
    // not meet a load in progress.
    ASSERT_TRUE(OruTest::spinUntil([&] { return load.asked.size() == 1; }));
    EXPECT_TRUE(store->fetching());
    // Two hours later by its own clock, but the first is still loading.
    const auto second = OruTest::finish(store->refresh(now.addSecs(7200)));
    // Two hours is past the limit, so the hour alone would have let this one fetch; it ends while
    // the first is still held, without a second request.
    EXPECT_TRUE(second->done);
    EXPECT_EQ(load.asked.size(), 1);
    load.release.fulfil();
    ASSERT_TRUE(OruTest::spinUntil([&] { return first->done; }));
    EXPECT_FALSE(store->fetching());
    EXPECT_EQ(idsOf(store->posts()), QStringList{"a"});
}

} // namespace ErrandFeedStoreTests
