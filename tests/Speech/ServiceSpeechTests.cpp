/*
 * Checks what becomes of a speech request, from the error or audio it yields to the outcome, label
 * and tally made of it, and the cache file that saves a second request. The tests of outcomes,
 * tallies and file names work on plain values. Those on the fixture run fetchServiceSpeech against
 * a fake service with scripted replies: it looks in the cache first, needs consent and network
 * only on a miss, and stores audio only after success.
 */
#include "Client/ClientFixture.h"

#include "oru/Client/OruAPI.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Speech/Playback/ServiceSpeech.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ServiceSpeechTests {

using namespace ClientTest;
using OruAPI::APIError;
using Kind = SpeechOutcome::Kind;
using Reply = FakeService::Reply;

namespace {

TEST(SpeechOutcome, ErrorsBecomeTheirFailureKind)
{
    struct Case
    {
        std::exception_ptr error;
        SpeechOutcome outcome;
    };
    // A plain 429 keeps its status, while the typed accountBusy and tooManyRequests errors become
    // busy. A 402 joins the credit errors, and an exception of an unrelated type, such as
    // runtime_error, falls back to unreachable.
    const Case cases[] = {
        {std::make_exception_ptr(Cancelled()), SpeechOutcome::of(Kind::cancelled)},
        {std::make_exception_ptr(UrlError(UrlError::Code::cancelled)), SpeechOutcome::of(Kind::cancelled)},
        {std::make_exception_ptr(UrlError(UrlError::Code::timedOut)), SpeechOutcome::of(Kind::unreachable)},
        {std::make_exception_ptr(APIError::http(402)), SpeechOutcome::of(Kind::outOfCredit)},
        {std::make_exception_ptr(APIError::http(429)), SpeechOutcome::ofStatus(429)},
        {std::make_exception_ptr(APIError::http(503)), SpeechOutcome::ofStatus(503)},
        {std::make_exception_ptr(APIError::quotaExhausted()), SpeechOutcome::of(Kind::outOfCredit)},
        {std::make_exception_ptr(APIError::insufficientForResearch()), SpeechOutcome::of(Kind::outOfCredit)},
        {std::make_exception_ptr(APIError::aiDataConsentRequired()), SpeechOutcome::of(Kind::consentRequired)},
        {std::make_exception_ptr(APIError::accountBusy()), SpeechOutcome::of(Kind::busy)},
        {std::make_exception_ptr(APIError::tooManyRequests()), SpeechOutcome::of(Kind::busy)},
        {std::make_exception_ptr(std::runtime_error("disk")), SpeechOutcome::of(Kind::unreachable)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SpeechOutcome::fromError(c.error), c.outcome) << c.outcome.label().toStdString();
}

TEST(SpeechFailureTally, CountsFailuresByLabelOnly)
{
    SpeechFailureTally tally;
    // Neither audio nor a sentence that was never fetched is a failure, so both leave the tally
    // empty.
    tally.record(SpeechOutcome::ofAudio("mp3"));
    tally.record(SpeechOutcome::of(Kind::notFetched));
    EXPECT_EQ(tally.total(), 0);
    EXPECT_EQ(tally.summary(), QString());

    // Recorded out of order on purpose: the summary is sorted by label, so http-500 comes before
    // http-503 although it was recorded last. Each status has its own label, and the total is 2 +
    // 2 + 1 = 5.
    tally.record(SpeechOutcome::ofStatus(503));
    tally.record(SpeechOutcome::ofStatus(503));
    tally.record(SpeechOutcome::of(Kind::busy));
    tally.record(SpeechOutcome::of(Kind::busy));
    tally.record(SpeechOutcome::ofStatus(500));
    EXPECT_EQ(tally.counts.value(QStringLiteral("http-503")), 2);
    EXPECT_EQ(tally.total(), 5);
    EXPECT_EQ(tally.summary(), QStringLiteral("busy 2, http-500 1, http-503 2"));
}

TEST(SpeechOutcome, LabelsOfEveryKind)
{
    // The tally counts by these labels and prints them in its summary, so a changed label also
    // changes those.
    const std::pair<SpeechOutcome, const char *> cases[] = {
        {SpeechOutcome::ofAudio("x"), "audio"},          {SpeechOutcome::ofStatus(500), "http-500"},
        {SpeechOutcome::of(Kind::busy), "busy"},         {SpeechOutcome::of(Kind::outOfCredit), "out-of-credit"},
        {SpeechOutcome::of(Kind::consentRequired), "consent"}, {SpeechOutcome::of(Kind::unreachable), "unreachable"},
        {SpeechOutcome::of(Kind::undecodable), "undecodable"}, {SpeechOutcome::of(Kind::cancelled), "cancelled"},
        {SpeechOutcome::of(Kind::notFetched), "not-fetched"},
    };
    for (const auto &[outcome, label] : cases)
        EXPECT_EQ(outcome.label(), QString::fromLatin1(label));
}

TEST(SpeechCache, FileNamesAreFixedLengthDigestsOfVoiceLanguageAndText)
{
    const QString plain = SpeechCache::fileName(QStringLiteral("Hello."), QStringLiteral("en"), std::nullopt);
    EXPECT_EQ(plain, SpeechCache::fileName(QStringLiteral("Hello."), QStringLiteral("en"), QString()))
        << "no voice and an empty voice share a file";
    // The digest takes 64 characters and the ending .mp3 takes four.
    EXPECT_EQ(plain.size(), 64 + 4);
    EXPECT_TRUE(plain.endsWith(QStringLiteral(".mp3")));
    EXPECT_EQ(plain, plain.toLower());
    EXPECT_NE(plain, SpeechCache::fileName(QStringLiteral("Hello."), QStringLiteral("de"), std::nullopt));
    EXPECT_NE(plain, SpeechCache::fileName(QStringLiteral("Hello."), QStringLiteral("en"), QStringLiteral("emily")));
    // A text of 5000 characters gives the same 68, so a long sentence cannot exceed the length a
    // file system allows for a name.
    EXPECT_EQ(SpeechCache::fileName(QString(5000, u'a'), QStringLiteral("en"), std::nullopt).size(), 68);
}

class ServiceSpeechTest : public Fixture
{
protected:
    // Counts what reached the fake service, which tells a cache hit from a real fetch even when
    // both return the same bytes.
    int speakRequests() { return int(fake.requests(QStringLiteral("POST"), QStringLiteral("/v1/voice/speak")).size()); }
};

TEST_F(ServiceSpeechTest, SecondFetchComesFromTheCacheWithoutConsentOrNetwork)
{
    allowConsent();
    const QByteArray mp3("ID3-fake-speech");
    fake.on("POST", "/v1/voice/speak", Reply::bytes(200, mp3, "audio/mpeg"));
    EXPECT_EQ(run(fetchServiceSpeech(QStringLiteral("Good morning."), QStringLiteral("en"), QStringLiteral("emily"))), mp3);
    EXPECT_EQ(speakRequests(), 1);

    // The cache lives where the wash of local data removes it.
    const QString folder = AppPaths::caches() + QStringLiteral("/oru-tts");
    EXPECT_EQ(SpeechCache::standardFolder(), folder);
    const QString file = folder + QLatin1Char('/')
        + SpeechCache::fileName(QStringLiteral("Good morning."), QStringLiteral("en"), QStringLiteral("emily"));
    // Stops here if the file is missing, because the permissions of a missing file would prove
    // nothing.
    ASSERT_TRUE(QFileInfo::exists(file));
    // Neither the group nor other users may read the file, since it speaks the person's own text.
    EXPECT_EQ(QFileInfo(file).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    // With consent declined and the service stopped, the cache is the only place left that can
    // supply these bytes.
    AIDataConsentStore::set(AIDataConsent::declined);
    fake.stop();
    EXPECT_EQ(run(fetchServiceSpeech(QStringLiteral("Good morning."), QStringLiteral("en"), QStringLiteral("emily"))), mp3);
    // Puts the fake service back as the fixture had it before this test stopped it.
    ASSERT_TRUE(fake.start());
}

TEST_F(ServiceSpeechTest, RequestErrorsPassThroughAndNothingIsCached)
{
    allowConsent();
    // The same text is asked for three times with a different reply each time. Had an error been
    // cached, the later calls would not see their new reply.
    fake.on("POST", "/v1/voice/speak", Reply::json(402, {{"error", "no_credit"}}));
    const auto error = failureOf(fetchServiceSpeech(QStringLiteral("Hi."), QStringLiteral("en"), std::nullopt));
    EXPECT_EQ(SpeechOutcome::fromError(error), SpeechOutcome::of(Kind::outOfCredit));
    // Two replies with status 429 are told apart by the error in their body: too_many_concurrent
    // becomes busy, while slow_down stays a plain http-429.
    fake.on("POST", "/v1/voice/speak", Reply::json(429, {{"error", "too_many_concurrent"}}));
    EXPECT_EQ(SpeechOutcome::fromError(failureOf(fetchServiceSpeech(QStringLiteral("Hi."), QStringLiteral("en"), std::nullopt))),
              SpeechOutcome::of(Kind::busy));
    fake.on("POST", "/v1/voice/speak", Reply::json(429, {{"error", "slow_down"}}));
    EXPECT_EQ(SpeechOutcome::fromError(failureOf(fetchServiceSpeech(QStringLiteral("Hi."), QStringLiteral("en"), std::nullopt))),
              SpeechOutcome::ofStatus(429));
    EXPECT_FALSE(QFileInfo::exists(SpeechCache::standardFolder() + QLatin1Char('/')
                                   + SpeechCache::fileName(QStringLiteral("Hi."), QStringLiteral("en"), std::nullopt)));
}

TEST_F(ServiceSpeechTest, CacheStaysWithinItsBoundKeepingTheNewestFile)
{
    const QString folder = QDir(home.root()).filePath(QStringLiteral("speech-cache"));
    // The bound is 250 bytes, so two files of 100 bytes fit and a third does not.
    const SpeechCache cache(folder, 250);
    // Starts in the past so that the file being written is newer than those before it, whose times
    // are set by hand below.
    const QDateTime base = QDateTime::currentDateTimeUtc().addSecs(-100);
    for (int i = 0; i < 4; ++i) {
        const QString name = QStringLiteral("%1.mp3").arg(i);
        cache.write(name, QByteArray(100, char('a' + i)));
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Set one second apart, because files written in quick succession could share a time and
        // leave the oldest undecided. QFile needs the file open for this.
        file.setFileTime(base.addSecs(i), QFileDevice::FileModificationTime);
    }
    const QStringList left = QDir(folder).entryList({QStringLiteral("*.mp3")}, QDir::Files, QDir::Name);
    // Writing 2 brings the total to 300 bytes and removes 0; writing 3 does the same and removes
    // 1. That leaves 200 bytes.
    EXPECT_EQ(left, (QStringList{QStringLiteral("2.mp3"), QStringLiteral("3.mp3")}));
    EXPECT_EQ(cache.read(QStringLiteral("3.mp3")), QByteArray(100, 'd'));
    // A removed file reads as nullopt, which differs from the empty array that an empty file
    // gives.
    EXPECT_EQ(cache.read(QStringLiteral("0.mp3")), std::nullopt);

    // A file bigger than the bound on its own is still kept while it is the newest.
    cache.write(QStringLiteral("big.mp3"), QByteArray(400, 'x'));
    // The total of 600 bytes removes both older files; the remaining 400 are still over 250, but
    // the file just written is spared.
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.mp3")}, QDir::Files), QStringList{QStringLiteral("big.mp3")});
}

TEST_F(ServiceSpeechTest, DamagedCachedFileIsReturnedAsItIs)
{
    allowConsent();
    const QString folder = SpeechCache::standardFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    // Built from the same text, language and absent voice as the fetch below, otherwise the fetch
    // would miss this file.
    QFile file(folder + QLatin1Char('/') + SpeechCache::fileName(QStringLiteral("Hi."), QStringLiteral("en"), std::nullopt));
    // Opening for writing and closing at once leaves a file of zero bytes.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // An empty file counts as a hit and not as a miss, so the caller gets empty audio and has to
    // cope with it when decoding.
    EXPECT_EQ(run(fetchServiceSpeech(QStringLiteral("Hi."), QStringLiteral("en"), std::nullopt)), QByteArray());
    EXPECT_EQ(speakRequests(), 0);
}

} // namespace
} // namespace ServiceSpeechTests
