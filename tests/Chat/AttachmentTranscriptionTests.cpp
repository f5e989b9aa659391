// Attachment transcription: hashing helpers, the job store and its expiry, the
// transcript cache, the delivered map, serialised updates from many threads,
// and the poll against the fake service on loopback.
#include "oru/Chat/AttachmentTranscription.h"
#include "oru/Client/ContinuityHub.h"
#include "oru/Client/OruAccount.h"
#include "oru/Client/OruAPI.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Crypto.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/ProcessActivity.h"
#include "oru/Platform/UserDefaults.h"

#include "tests/Client/ClientFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace AttachmentTranscriptionTests {

using namespace std::chrono_literals;
namespace AT = AttachmentTranscription;
using ClientTest::as;
using ClientTest::drainEvents;
using ClientTest::spinUntil;

namespace {

// Every age and deadline in these tests is counted from this instant, and the fixture also makes
// it the current time for the code under test. Age limits can therefore be checked to the second,
// however long a test takes to run.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-06-01T12:00:00Z"), Qt::ISODate);
const QUuid kConversation("{11111111-2222-3333-4444-555555555555}");
// This id contains letters, so its text differs between upper and lower case. The delivered-map
// tests depend on that. kConversation has only digits, so it cannot show which case a key uses.
const QUuid kOtherConversation("{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}");

// Builds a job from its local key: "a" gives client id "client-a" and name "a.m4a". No jobId means
// the service has not given the job an id. The default age of 60 seconds is far below the 48-hour
// expiry, so expiry tests must pass ageSeconds themselves. The collected and fromVideo fields keep
// their defaults.
TranscriptionJob job(const QString &localKey, const QUuid &conversation = kConversation,
                     std::optional<QString> jobId = std::nullopt, qint64 ageSeconds = 60)
{
    TranscriptionJob j;
    j.localKey = localKey;
    j.clientJobId = QStringLiteral("client-") + localKey;
    j.jobId = std::move(jobId);
    j.conversationID = conversation;
    j.name = localKey + QStringLiteral(".m4a");
    j.startedAt = kNow.addSecs(-ageSeconds);
    return j;
}

// Keys the jobs by id(), as the store does, so the result can be both saved and compared with what
// loadAll() returns. Two jobs with the same id would collapse into the later one.
QMap<QString, TranscriptionJob> mapOf(const QList<TranscriptionJob> &jobs)
{
    QMap<QString, TranscriptionJob> map;
    for (const auto &j : jobs)
        map.insert(j.id(), j);
    return map;
}

// Takes the folder and file name from the module's own helpers, so tests can look for a file
// without repeating the naming rule. The rule itself is checked in CachingMarksTheJobCollected.
QString cachePath(const QString &jobKey)
{
    return *AT::cacheFolder() + QLatin1Char('/') + AT::cacheFileName(jobKey);
}

class TranscriptionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        UserDefaults::install(&defaults);
        Keychain::install(&keychain);
        ProcessActivity::install(&activity);
        OruAccount::resetForTesting();
        ContinuityHub::reinstall();
        AT::setNowForTesting([] { return kNow; });
    }
    // Queued events are drained first, while the doubles are still installed, because a late
    // callback may still reach them. The doubles are fixture members and are destroyed after this
    // method, so each installed pointer has to be cleared here. The acknowledger is dropped for
    // the same reason: its lambda captures this.
    void TearDown() override
    {
        drainEvents();
        AT::setNowForTesting({});
        AT::setAcknowledger({});
        ContinuityHub::reinstall();
        ProcessActivity::install(nullptr);
        Keychain::install(nullptr);
        UserDefaults::install(nullptr);
    }

    // Stores the ids of each call as a separate list, so a test can tell one batch of two ids from
    // two calls with one id each. Tests that don't call this keep the default acknowledger, which
    // posts to the service.
    void acknowledgeInMemory()
    {
        AT::setAcknowledger([this](const QStringList &ids) { acknowledged.append(ids); });
    }

    TempHome home;
    MemoryUserDefaults defaults;
    MemoryKeychain keychain;
    RecordingProcessActivity activity;
    QList<QStringList> acknowledged;
};

} // namespace

// ---------------------------------------------------------------- hashing

TEST(TranscriptionHashing, Sha256HexStrings)
{
    EXPECT_EQ(sha256HexString(QString()), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(sha256HexString(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // The umlaut and the sharp s each take two bytes in UTF-8, so hashing the text in another
    // encoding would give a different digest.
    EXPECT_EQ(sha256HexString(QStringLiteral("Grüße|X")), Crypto::sha256Hex(QStringLiteral("Grüße|X").toUtf8()))
        << "UTF-8 bytes";
    // The explicit length of 3 is needed because the first byte is zero, and a plain C string
    // would end there. The pairs "00" and "0f" show that leading zeros are kept.
    EXPECT_EQ(digestHexPairs(QByteArray("\x00\x0f\xab", 3)), (QStringList{"00", "0f", "ab"}));
}

// ---------------------------------------------------------------- job records and store

TEST_F(TranscriptionTest, JobJsonUsesReferenceDateSecondsAndLeavesUnsetKeysOut)
{
    TranscriptionJob j = job(QStringLiteral("file-1"));
    // This is 1 minute 40.5 seconds after the start of 2001 in UTC, so startedAt must be written
    // as 60 + 40.5 = 100.5. The comparison below is on raw bytes, so it also fixes the key order.
    // It shows that jobId and fromVideo are left out when unset, while collected is written even
    // when false.
    j.startedAt = QDateTime::fromString(QStringLiteral("2001-01-01T00:01:40.500Z"), Qt::ISODate);
    EXPECT_EQ(j.id(), QStringLiteral("file-1|11111111-2222-3333-4444-555555555555"));
    EXPECT_EQ(Json::write(j.toJson()),
              QByteArray(R"({"localKey":"file-1","clientJobId":"client-file-1","conversationID":"11111111-2222-3333-4444-555555555555",)"
                         R"("name":"file-1.m4a","startedAt":100.5,"collected":false})"));
    j.jobId = QStringLiteral("svc-1");
    j.fromVideo = true;
    j.collected = true;
    const Json::Value json = j.toJson();
    EXPECT_EQ(json.at("jobId"), "svc-1");
    EXPECT_EQ(json.at("fromVideo"), true);
    EXPECT_EQ(TranscriptionJob::fromJson(json), j);

    // Integral seconds and lower-case UUIDs read too; a missing required key does not.
    const auto read = TranscriptionJob::fromJson(Json::parse(
        R"({"localKey":"a","clientJobId":"c","conversationID":"11111111-2222-3333-4444-555555555555","name":"n","startedAt":0,"collected":true})"));
    EXPECT_EQ(read.startedAt, QDateTime::fromString(QStringLiteral("2001-01-01T00:00:00Z"), Qt::ISODate));
    EXPECT_THROW(TranscriptionJob::fromJson(Json::parse(R"({"localKey":"a","clientJobId":"c","name":"n","startedAt":0,"collected":true})")),
                 Json::TypeError);
    // Here the conversation id is present but is not a UUID. It must be refused just like a
    // missing one, not read as a null id that would end up in the job's key.
    EXPECT_THROW(TranscriptionJob::fromJson(Json::parse(
                     R"({"localKey":"a","clientJobId":"c","conversationID":"x","name":"n","startedAt":0,"collected":true})")),
                 Json::TypeError);
}

// A job is kept only while it is younger than 48 hours: 47 hours stays, while 49 and exactly 48
// are dropped. loadAll() only filters what it returns, as loadEverything() still finds all three
// afterwards. The stored data shrinks only when pruneExpiredJobs() runs.
TEST_F(TranscriptionTest, StoreDropsJobsOfFortyEightHoursOnReading)
{
    const auto fresh = job(QStringLiteral("fresh"), kConversation, std::nullopt, 47 * 3600);
    const auto old = job(QStringLiteral("old"), kConversation, std::nullopt, 49 * 3600);
    const auto edge = job(QStringLiteral("edge"), kConversation, std::nullopt, 48 * 3600);
    TranscriptionJob::saveAll(mapOf({fresh, old, edge}));
    EXPECT_EQ(TranscriptionJob::loadAll(), mapOf({fresh}));
    EXPECT_EQ(TranscriptionJob::loadEverything().size(), 3);

    // The launch tidy-up deletes the expired jobs' cache files and rewrites the store.
    ASSERT_TRUE(AT::writeCachedText(old.id(), QStringLiteral("old text")));
    ASSERT_TRUE(AT::writeCachedText(fresh.id(), QStringLiteral("fresh text")));
    AT::pruneExpiredJobs();
    EXPECT_FALSE(QFileInfo::exists(cachePath(old.id())));
    EXPECT_TRUE(QFileInfo::exists(cachePath(fresh.id())));
    EXPECT_EQ(TranscriptionJob::loadEverything(), mapOf({fresh}));

    // Nothing expired: nothing changes.
    const auto before = defaults.dataValue(QStringLiteral("oru.transcriptionJobs"));
    AT::pruneExpiredJobs();
    EXPECT_EQ(defaults.dataValue(QStringLiteral("oru.transcriptionJobs")), before);
}

TEST_F(TranscriptionTest, EmptyAndUnreadableStores)
{
    TranscriptionJob::saveAll(mapOf({job(QStringLiteral("a"))}));
    EXPECT_TRUE(defaults.contains(QStringLiteral("oru.transcriptionJobs")));
    TranscriptionJob::saveAll({});
    EXPECT_FALSE(defaults.contains(QStringLiteral("oru.transcriptionJobs"))) << "an empty map removes the default";

    // The three values fail at different depths: text that is not JSON, JSON that is not an
    // object, and an object whose record has a number where localKey should be a string. Each must
    // read as an empty store and not throw.
    for (const QByteArray &bad : {QByteArray("nope"), QByteArray("[]"), QByteArray(R"({"k":{"localKey":1}})")}) {
        defaults.set(QStringLiteral("oru.transcriptionJobs"), bad);
        EXPECT_TRUE(TranscriptionJob::loadAll().isEmpty()) << bad.constData();
    }
    // Here the default has the wrong type altogether, a string where the store keeps bytes, so
    // reading fails before any parsing.
    defaults.set(QStringLiteral("oru.transcriptionJobs"), QStringLiteral("a string, not data"));
    EXPECT_TRUE(TranscriptionJob::loadAll().isEmpty());
}

// A job awaits the service only if it has a service id and belongs to the conversation asked
// about. The second and third checks each break one of these conditions.
TEST_F(TranscriptionTest, JobsAwaitingTheService)
{
    EXPECT_TRUE(TranscriptionJob::isAwaitingService(job("a", kConversation, QStringLiteral("svc")), kConversation));
    EXPECT_FALSE(TranscriptionJob::isAwaitingService(job("a", kConversation), kConversation));
    EXPECT_FALSE(TranscriptionJob::isAwaitingService(job("a", kOtherConversation, QStringLiteral("svc")), kConversation));
}

TEST_F(TranscriptionTest, SameLocalKeyInTwoConversationsIsTwoJobs)
{
    const auto a = job(QStringLiteral("same"), kConversation);
    const auto b = job(QStringLiteral("same"), kOtherConversation);
    TranscriptionJob::saveAll(mapOf({a, b}));
    EXPECT_EQ(TranscriptionJob::loadAll().size(), 2);
    // cacheTranscript() takes the text first and the job key second, while writeCachedText() takes
    // the key first. Both accept strings in either place, so swapped arguments would still
    // compile.
    AT::cacheTranscript(QStringLiteral("one"), a.id());
    AT::cacheTranscript(QStringLiteral("two"), b.id());
    EXPECT_NE(cachePath(a.id()), cachePath(b.id()));
    EXPECT_EQ(AT::readCachedText(a.id()), QStringLiteral("one"));
    EXPECT_EQ(AT::readCachedText(b.id()), QStringLiteral("two"));
}

// ---------------------------------------------------------------- cache

TEST_F(TranscriptionTest, CachingMarksTheJobCollected)
{
    const auto j = job(QStringLiteral("clip"));
    TranscriptionJob::saveAll(mapOf({j}));
    EXPECT_EQ(QFileInfo(*AT::cacheFolder()).fileName(), QStringLiteral("oru-transcripts"));
    EXPECT_EQ(QFileInfo(cachePath(j.id())).fileName(), sha256HexString(j.id()) + QStringLiteral(".txt"));

    AT::cacheTranscript(QStringLiteral("Grüße"), j.id());
    QFile file(cachePath(j.id()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QStringLiteral("Grüße").toUtf8());
    EXPECT_TRUE(TranscriptionJob::loadAll().value(j.id()).collected);

    // Without a job nothing is written.
    AT::cacheTranscript(QStringLiteral("stray"), QStringLiteral("nobody|x"));
    EXPECT_FALSE(QFileInfo::exists(cachePath(QStringLiteral("nobody|x"))));
    AT::removeCachedText(j.id());
    EXPECT_FALSE(AT::readCachedText(j.id()).has_value());
    AT::removeCachedText(j.id()); // a missing file is fine
}

// ---------------------------------------------------------------- removal

TEST_F(TranscriptionTest, DiscardingAJobAcknowledgesItsServiceId)
{
    acknowledgeInMemory();
    const auto withId = job(QStringLiteral("a"), kConversation, QStringLiteral("svc-a"));
    const auto without = job(QStringLiteral("b"));
    TranscriptionJob::saveAll(mapOf({withId, without}));
    AT::writeCachedText(withId.id(), QStringLiteral("t"));

    AT::discardJob(withId.id());
    EXPECT_EQ(TranscriptionJob::loadAll(), mapOf({without}));
    EXPECT_FALSE(QFileInfo::exists(cachePath(withId.id())));
    // Neither of these calls may add an acknowledgement: the first job has no service id, and the
    // second key matches no job. The recorded list therefore still holds just the one call for
    // "svc-a". Removing the last job also removes the stored default.
    AT::discardJob(without.id());
    AT::discardJob(QStringLiteral("missing|key"));
    EXPECT_EQ(acknowledged, (QList<QStringList>{{"svc-a"}}));
    EXPECT_FALSE(defaults.contains(QStringLiteral("oru.transcriptionJobs")));
}

TEST_F(TranscriptionTest, ForgettingConversationsRemovesTheirJobsAndAcknowledgesInOneBatch)
{
    acknowledgeInMemory();
    const auto a1 = job(QStringLiteral("a1"), kConversation, QStringLiteral("svc-1"));
    const auto a2 = job(QStringLiteral("a2"), kConversation, QStringLiteral("svc-2"));
    const auto a3 = job(QStringLiteral("a3"), kConversation);
    const auto other = job(QStringLiteral("b"), kOtherConversation, QStringLiteral("svc-3"));
    TranscriptionJob::saveAll(mapOf({a1, a2, a3, other}));
    AT::writeCachedText(a1.id(), QStringLiteral("t"));

    // Of the three jobs in this conversation only two have a service id, so one call must carry
    // exactly "svc-1" and "svc-2". a3 is removed without being acknowledged, and the job of the
    // other conversation stays. The ids are compared as sets because their order is not part of
    // the rule.
    AT::forgetJobs({kConversation});
    EXPECT_EQ(TranscriptionJob::loadAll(), mapOf({other}));
    EXPECT_FALSE(QFileInfo::exists(cachePath(a1.id())));
    ASSERT_EQ(acknowledged.size(), 1);
    EXPECT_EQ(QSet<QString>(acknowledged[0].begin(), acknowledged[0].end()), (QSet<QString>{"svc-1", "svc-2"}));

    AT::forgetJobs({QUuid::createUuid()});
    EXPECT_EQ(acknowledged.size(), 1) << "no ids, no acknowledgement";
}

TEST_F(TranscriptionTest, ClearingEverything)
{
    acknowledgeInMemory();
    // At 50 hours this job is past the expiry, so loadAll() would hide it. Its id must still be
    // acknowledged, which means clearAll() has to work from the whole store and not from the
    // filtered view.
    const auto expired = job(QStringLiteral("e"), kConversation, QStringLiteral("svc-old"), 50 * 3600);
    TranscriptionJob::saveAll(mapOf({job(QStringLiteral("a"), kConversation, QStringLiteral("svc-a")), expired}));
    AT::writeCachedText(QStringLiteral("a|x"), QStringLiteral("t"));
    AT::markDelivered(QStringLiteral("a|x"), false);
    AT::clearAll();
    EXPECT_FALSE(defaults.contains(QStringLiteral("oru.transcriptionJobs")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("oru-transcriptions-delivered")));
    EXPECT_FALSE(QFileInfo::exists(AppPaths::applicationSupport() + QStringLiteral("/oru-transcripts")));
    ASSERT_EQ(acknowledged.size(), 1);
    EXPECT_EQ(QSet<QString>(acknowledged[0].begin(), acknowledged[0].end()), (QSet<QString>{"svc-a", "svc-old"}));
}

// ---------------------------------------------------------------- delivered map

TEST_F(TranscriptionTest, DeliveredResults)
{
    // The flag says whether the transcript was empty: false is stored as the outcome "delivered"
    // and true as "empty". The time is stored as seconds since the Unix epoch, unlike a job's
    // startedAt, which counts from 2001.
    AT::markDelivered(QStringLiteral("a|X"), false);
    AT::markDelivered(QStringLiteral("b|X"), true);
    const auto delivered = AT::loadDelivered();
    ASSERT_EQ(delivered.size(), 2);
    const auto a = delivered.value(QStringLiteral("a|X")).toDictionary().value();
    EXPECT_EQ(a.value(QStringLiteral("at")).toDouble(), double(kNow.toSecsSinceEpoch()));
    EXPECT_EQ(a.value(QStringLiteral("outcome")).toString(), QStringLiteral("delivered"));
    EXPECT_EQ(delivered.value(QStringLiteral("b|X")).toDictionary()->value(QStringLiteral("outcome")).toString(),
              QStringLiteral("empty"));
}

TEST_F(TranscriptionTest, SavingDeliveredDropsOldAndMalformedEntries)
{
    const double now = double(kNow.toSecsSinceEpoch());
    auto entry = [](DefaultsValue at) {
        return DefaultsDictionary{{QStringLiteral("at"), at}, {QStringLiteral("outcome"), QStringLiteral("delivered")}};
    };
    // 48 hours are 172800 seconds, so "old" is one second past the limit. An integer time is
    // accepted as well as a floating-point one. A time that is text, or no time at all, gets the
    // entry dropped on saving, without harm to its neighbours.
    DefaultsDictionary map{
        {QStringLiteral("recent"), entry(now - 3600)},
        {QStringLiteral("integral"), entry(qint64(now) - 10)},
        {QStringLiteral("old"), entry(now - 172801)},
        {QStringLiteral("text"), entry(QStringLiteral("yesterday"))},
        {QStringLiteral("missing"), DefaultsDictionary{{QStringLiteral("outcome"), QStringLiteral("empty")}}},
    };
    AT::saveDelivered(map);
    EXPECT_EQ(AT::loadDelivered().keys(), (QStringList{"integral", "recent"}));

    // Written straight to the defaults, because saveDelivered() is not the path being tested.
    // Loading is stricter than saving: the "ok" entry is valid and recent, yet it is lost together
    // with the bad one.
    defaults.set(QStringLiteral("oru-transcriptions-delivered"),
                 DefaultsDictionary{{QStringLiteral("ok"), entry(now)}, {QStringLiteral("bad"), QStringLiteral("x")}});
    EXPECT_TRUE(AT::loadDelivered().isEmpty()) << "one value that is not a dictionary spoils the map";
}

TEST_F(TranscriptionTest, SuffixesAndForgettingDeliveredEntries)
{
    const QString suffix = QStringLiteral("|AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    struct Case { QString key; bool none; };
    // Only the first key ends in the exact suffix. The others have a different conversation, no
    // separator before the UUID, or lower-case letters, so matching is case-sensitive and includes
    // the bar.
    const Case cases[] = {
        {QStringLiteral("clip") + suffix, false},
        {QStringLiteral("clip|11111111-2222-3333-4444-555555555555"), true},
        {QStringLiteral("clipAAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"), true},
        {QStringLiteral("clip") + suffix.toLower(), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AT::hasNoneOfSuffixes(c.key, {suffix}), c.none) << c.key.toStdString();
    // With no suffixes there is nothing to match, so any key passes and a filter built on this
    // would keep it.
    EXPECT_TRUE(AT::hasNoneOfSuffixes(QStringLiteral("x"), {}));

    for (const auto &c : cases)
        AT::markDelivered(c.key, false);
    // The conversation's UUID must be turned into the upper-case form before matching. Only the
    // first of the four keys goes, and the lower-case one stays, which leaves three.
    AT::forgetDelivered({kOtherConversation});
    EXPECT_EQ(AT::loadDelivered().size(), 3);
    EXPECT_FALSE(AT::loadDelivered().contains(QStringLiteral("clip") + suffix));
}

// ---------------------------------------------------------------- serialised updates

TEST_F(TranscriptionTest, ConcurrentUpdatesAreNeverLost)
{
    constexpr int kThreads = 6;
    constexpr int kPerThread = 10;
    QList<TranscriptionJob> jobs;
    for (int i = 0; i < kThreads * kPerThread; ++i)
        jobs.append(job(QStringLiteral("clip-%1").arg(i)));
    TranscriptionJob::saveAll(mapOf(jobs));

    // Holds the threads back until all of them have been created, so that their updates really
    // overlap. Without it, early threads could finish before later ones start, and a lost update
    // might never show.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kPerThread; ++i) {
                // Each thread has its own block of jobs; thread 2, for example, handles 20 to 29.
                // No two threads touch the same entry, so anything missing at the end was lost
                // when one update of the whole stored map overwrote another. Fewer than 60
                // collected flags or delivered entries would show it.
                const int n = t * kPerThread + i;
                AT::cacheTranscript(QStringLiteral("text %1").arg(n), jobs[n].id());
                AT::markDelivered(jobs[n].id(), n % 2 == 0);
            }
        });
    }
    go = true;
    for (auto &thread : threads)
        thread.join();

    const auto stored = TranscriptionJob::loadAll();
    ASSERT_EQ(stored.size(), kThreads * kPerThread);
    int collected = 0;
    for (const auto &j : stored)
        collected += j.collected ? 1 : 0;
    EXPECT_EQ(collected, kThreads * kPerThread) << "every job's collected flag survives";
    EXPECT_EQ(AT::loadDelivered().size(), kThreads * kPerThread) << "every delivered entry survives";
}

// ---------------------------------------------------------------- polling

namespace {

// Polling depends on two separate clocks here. Waits between requests run on the ManualClock,
// which moves only when a test advances it, while the deadline is compared with the time set
// through setNowForTesting(). Advancing one does not move the other, so the default deadline of an
// hour is never reached.
class PollTest : public TranscriptionTest
{
protected:
    // The base set-up has to come first, since saving the pending job writes to the defaults it
    // installs. The fake service's address is read only once the service has started.
    void SetUp() override
    {
        TranscriptionTest::SetUp();
        ASSERT_TRUE(fake.start());
        OruAPI::setBaseURLForTesting(fake.baseUrl());
        ContinuousClock::install(&clock);
        TranscriptionJob::saveAll(mapOf({pending}));
    }
    void TearDown() override
    {
        drainEvents();
        ContinuousClock::install(nullptr);
        OruAPI::setBaseURLForTesting(QUrl());
        fake.stop();
        TranscriptionTest::TearDown();
    }

    using Result = ClientTest::Outcome<OruAPI::Transcript>;
    // The outcome is shared with the collector, so it stays valid until the poll ends, which
    // happens later as events are processed. Callers wait for out->done before they read its value
    // or error.
    std::shared_ptr<Result> start(QDateTime deadline = kNow.addSecs(3600), CancelToken token = {})
    {
        auto out = std::make_shared<Result>();
        ClientTest::collect<OruAPI::Transcript>(
            AT::poll(QStringLiteral("svc-9"), pending.id(), std::move(deadline), std::move(token)), out);
        return out;
    }
    // Waits until the poll has made `n` requests and had the answer of the
    // last (its activity released: it is waiting again), or has ended.
    bool requestsThenIdle(int n, const std::shared_ptr<Result> &out)
    {
        return spinUntil([&] {
            return out->done
                   || (fake.requestCount() >= n && activity.beganCount() >= n && activity.activeCount() == 0);
        });
    }
    // Advances in steps of the wait slice so that each slice's sleeper re-arms.
    void advance(std::chrono::milliseconds d)
    {
        while (d > 0ms) {
            const auto step = std::min(d, 200ms);
            clock.advance(step);
            drainEvents(3);
            d -= step;
        }
    }

    const TranscriptionJob pending = job(QStringLiteral("voice-memo"), kConversation, QStringLiteral("svc-9"));
    FakeService fake;
    ManualClock clock;
    // The service id in this path must stay the same as the one in pending and in start(), or the
    // requests will not match the route.
    const FakeService::PathMatch route = FakeService::PathMatch::exact(QStringLiteral("/v1/transcriptions/svc-9"));
};

} // namespace

TEST_F(PollTest, ADoneReplyIsCachedAndReturned)
{
    fake.on("GET", route, FakeService::Reply::json(200, {{"text", "Hello there"}, {"language", "en"}}));
    const auto out = start();
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    ASSERT_FALSE(out->error);
    EXPECT_EQ(out->value->text, QStringLiteral("Hello there"));
    EXPECT_EQ(out->value->language, QStringLiteral("en"));
    EXPECT_EQ(AT::readCachedText(pending.id()), QStringLiteral("Hello there"));
    EXPECT_TRUE(TranscriptionJob::loadAll().value(pending.id()).collected);
    EXPECT_EQ(activity.beganCount(), 1);
    drainEvents();
    EXPECT_EQ(activity.activeCount(), 0) << "the activity ends after the request";
}

TEST_F(PollTest, TheActivityIsHeldWhileTheRequestIsOut)
{
    // The delayed reply keeps the request open long enough for the test to see the activity while
    // it is held.
    fake.on("GET", route, FakeService::Reply::json(200, {{"text", "t"}, {"language", "en"}}).after(300));
    const auto out = start();
    ASSERT_TRUE(fake.waitForRequests(1));
    EXPECT_EQ(activity.activeReasons(), QStringList{QStringLiteral("O.ru answer in flight")});
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    drainEvents();
    EXPECT_EQ(activity.activeCount(), 0);
}

TEST_F(PollTest, APassedDeadlineEndsWithoutARequest)
{
    fake.on("GET", route, FakeService::Reply::json(200, {{"text", "t"}, {"language", "en"}}));
    // A deadline equal to the current time already counts as passed, and it is checked before the
    // first request. The route would answer with a transcript, so a poll that did send a request
    // would succeed and fail this test.
    const auto out = start(kNow);
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    const auto failure = as<AT::FailureError>(out->error);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->failure(), AT::Failure::timedOut);
    EXPECT_EQ(fake.requestCount(), 0);
}

TEST_F(PollTest, GoneAndNotFoundReplies)
{
    struct Case { int status; AT::Failure failure; bool acknowledged; };
    // Both replies remove the job and its cached text, but they are reported differently. A 410
    // becomes failed and is acknowledged to the service; a 404 becomes gone and nothing is
    // acknowledged.
    const Case cases[] = {{410, AT::Failure::failed, true}, {404, AT::Failure::gone, false}};
    for (const auto &c : cases) {
        fake.clearRoutes();
        fake.clearRequests();
        fake.on("POST", FakeService::PathMatch::prefix(QStringLiteral("/v1/messages/")), FakeService::Reply::json(200, {}));
        fake.on("GET", route, FakeService::Reply::empty(c.status));
        // Saved again for each case because the previous one removed the pending job. The second
        // job shows that only the polled one is deleted.
        TranscriptionJob::saveAll(mapOf({pending, job(QStringLiteral("keep"))}));
        AT::writeCachedText(pending.id(), QStringLiteral("partial"));

        const auto out = start();
        ASSERT_TRUE(spinUntil([&] { return out->done; })) << c.status;
        const auto failure = as<AT::FailureError>(out->error);
        ASSERT_TRUE(failure.has_value()) << c.status;
        EXPECT_EQ(failure->failure(), c.failure) << c.status;
        EXPECT_FALSE(TranscriptionJob::loadAll().contains(pending.id())) << c.status;
        EXPECT_TRUE(TranscriptionJob::loadAll().contains(job(QStringLiteral("keep")).id())) << c.status;
        EXPECT_FALSE(AT::readCachedText(pending.id()).has_value()) << c.status;
        if (c.acknowledged) {
            ASSERT_TRUE(fake.waitForRequests("POST", QStringLiteral("/v1/messages/svc-9/ack"), 1));
        } else {
            drainEvents();
            EXPECT_EQ(fake.requests("POST", FakeService::PathMatch::prefix(QStringLiteral("/v1/messages/"))).size(), 0);
        }
    }
}

TEST_F(PollTest, OtherServiceErrorsArePassedOn)
{
    // A 402 is not retried and leaves the poll as the API's own error, not as a FailureError. The
    // single request separates it from 500 and 503, which are tried again after a wait.
    fake.on("GET", route, FakeService::Reply::empty(402));
    const auto out = start();
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    const auto error = as<OruAPI::APIError>(out->error);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), OruAPI::APIError::Kind::quotaExhausted);
    EXPECT_EQ(fake.requestCount(), 1);
}

TEST_F(PollTest, AWakeCutsTheWorkingWaitShort)
{
    fake.on("GET", route,
            QList<FakeService::Reply>{FakeService::Reply::empty(202),
                                      FakeService::Reply::json(200, {{"text", "t"}, {"language", "en"}})});
    const auto out = start();
    ASSERT_TRUE(requestsThenIdle(1, out));
    // Only 400 ms of the two-second wait have passed, so no second request is due. The wake is
    // noticed when the current 200 ms slice ends, which makes the next request go out at 600 ms.
    advance(400ms);
    EXPECT_EQ(fake.requestCount(), 1);
    ContinuityHub::shared().wakeWaiters();
    advance(200ms); // the slice under way ends, the wake is seen
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    EXPECT_EQ(fake.requestCount(), 2) << "polled again after 0.6 s, not 2 s";
    EXPECT_FALSE(out->error);
}

TEST_F(PollTest, WorkingRepliesWaitTwoSeconds)
{
    fake.on("GET", route,
            QList<FakeService::Reply>{FakeService::Reply::empty(202),
                                      FakeService::Reply::json(200, {{"text", "t"}, {"language", "en"}})});
    const auto out = start();
    ASSERT_TRUE(requestsThenIdle(1, out));
    // Stops one slice short of two seconds to show that the poll does not ask early; the last 200
    // ms then complete the wait.
    advance(1800ms);
    drainEvents();
    EXPECT_EQ(fake.requestCount(), 1);
    advance(200ms);
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    EXPECT_EQ(fake.requestCount(), 2);
}

TEST_F(PollTest, TransientFailuresBackOffAndAWorkingReplyStartsOver)
{
    // 500 ×6, then working, then 500, then done: waits 1, 2, 4, 8, 15, 15, (2), 1.
    QList<FakeService::Reply> replies;
    for (int i = 0; i < 6; ++i)
        replies.append(FakeService::Reply::empty(500));
    replies.append(FakeService::Reply::empty(202));
    replies.append(FakeService::Reply::empty(503));
    replies.append(FakeService::Reply::json(200, {{"text", "t"}, {"language", "en"}}));
    fake.on("GET", route, replies);

    const auto out = start(kNow.addSecs(3600));
    // The wait doubles from one second and is capped at 15, where plain doubling would give 16.
    // The 202 has its own two-second wait and resets the back-off, so the following 503 waits one
    // second again. Eight waits separate nine requests.
    const std::chrono::milliseconds waits[] = {1000ms, 2000ms, 4000ms, 8000ms, 15000ms, 15000ms, 2000ms, 1000ms};
    int requests = 1;
    for (const auto wait : waits) {
        ASSERT_TRUE(requestsThenIdle(requests, out)) << requests;
        // Stopping 200 ms before the end catches a wait that is too short, and the final step
        // catches one that is too long, because the next round then never sees its request.
        advance(wait - 200ms);
        drainEvents();
        EXPECT_EQ(fake.requestCount(), requests) << "still waiting before " << wait.count() << " ms";
        advance(200ms);
        ++requests;
    }
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    EXPECT_FALSE(out->error);
    EXPECT_EQ(fake.requestCount(), 9);
}

TEST_F(PollTest, TheDeadlinePassingDuringBackOffEndsThePoll)
{
    fake.on("GET", route, FakeService::Reply::empty(500));
    // This test needs a wall clock that can move, since the fixture's is fixed. The first request
    // goes out before the deadline at one second. The time is then set to two seconds while the
    // poll is still backing off, so the check after that wait must end it without a second
    // request.
    QDateTime wallClock = kNow;
    AT::setNowForTesting([&wallClock] { return wallClock; });
    const auto out = start(kNow.addSecs(1));
    ASSERT_TRUE(requestsThenIdle(1, out));
    wallClock = kNow.addSecs(2);
    advance(1000ms);
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    const auto failure = as<AT::FailureError>(out->error);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->failure(), AT::Failure::timedOut);
    EXPECT_EQ(fake.requestCount(), 1);
}

TEST_F(PollTest, OfflineWaitsForTheNetwork)
{
    fake.on("GET", route, FakeService::Reply::json(200, {{"text", "t"}, {"language", "en"}}));
    // Set before the poll starts, so that even its first request is held back. The long drain that
    // follows gives a poll that ignores the offline state time to send one.
    ContinuityHub::shared().setOnline(false);
    const auto out = start();
    drainEvents(50);
    EXPECT_EQ(fake.requestCount(), 0);
    ContinuityHub::shared().setOnline(true);
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    EXPECT_EQ(fake.requestCount(), 1);
}

TEST_F(PollTest, CancellingEndsTheWait)
{
    fake.on("GET", route, FakeService::Reply::empty(202));
    CancelSource cancel;
    const auto out = start(kNow.addSecs(3600), cancel.token());
    ASSERT_TRUE(requestsThenIdle(1, out));
    // The manual clock is never advanced in this test, so the poll can end only because cancelling
    // interrupts the wait itself. It finishes with Cancelled and sends no further request.
    cancel.cancel();
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    EXPECT_TRUE(as<Cancelled>(out->error).has_value());
    EXPECT_EQ(fake.requestCount(), 1);
}

TEST_F(PollTest, PollUntilDoneGivesTheText)
{
    fake.on("GET", route, FakeService::Reply::json(200, {{"text", "words"}, {"language", "de"}}));
    // pollUntilDone() runs the same poll but yields only the text; the language in the reply is
    // not passed on.
    EXPECT_EQ(ClientTest::run(AT::pollUntilDone(QStringLiteral("svc-9"), pending.id(), kNow.addSecs(60))),
              QStringLiteral("words"));
}

}  // namespace AttachmentTranscriptionTests
