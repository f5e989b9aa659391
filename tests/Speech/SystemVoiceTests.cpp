/*
 * Checks the system voice used as a fallback, the stored choice of voice, and the claims that keep
 * voice samples silent. The fallback tests drive a scripted speaker through a harness: speak hands
 * out an utterance number, and a report or an expiry counts only while that number is current.
 * Overruns add up as strikes until the fallback stops asking the speaker at all. The voice option
 * tests use a store in memory, while the claims test works on the shared instance and so has to
 * leave it unclaimed and with no sample playing.
 */
#include "oru/Speech/Conversation/AudioClaims.h"
#include "oru/Speech/Playback/ServiceVoices.h"
#include "oru/Speech/Playback/SystemVoice.h"
#include "oru/Platform/UserDefaults.h"

#include "VoiceFakes.h"
#include "support/EventLoopHelpers.h"

#include <gtest/gtest.h>

namespace SystemVoiceTests {

namespace {

using namespace std::chrono_literals;

// Records what the fallback asks of its speaker and how often it reports a finish. The callback
// captures this, so a harness must stay where it was built.
struct FallbackHarness
{
    QList<ScriptedSpeech::Said> said;
    int stops = 0;
    int finished = 0;
    // Borrowed: the fallback owns the speaker. This and the fields above must be declared before
    // fallback, whose initializer takes their addresses and sets this pointer; declared later,
    // speech would be reset to nullptr afterwards.
    ScriptedSpeech *speech = nullptr;
    PlatformVoiceFallback fallback{[this] {
        auto made = std::make_unique<ScriptedSpeech>(&said, &stops);
        speech = made.get();
        return made;
    }()};
    FallbackHarness()
    {
        fallback.onFinished = [this] { finished += 1; };
    }
    void report(quint64 utterance, bool completed) { speech->ended(utterance, completed); }
};

TEST(PlatformVoiceFallback, DeadlinesGrowWithTheTextWithinBounds)
{
    // The cases fit 120 ms for each character, held between 5 and 90 seconds: 42 give 5040 ms, 10
    // would give 1.2 s and are raised to 5 s, and 1000 would give 120 s and are cut to 90 s.
    const std::pair<int, std::chrono::milliseconds> cases[] = {{0, 5s}, {10, 5s}, {42, 5040ms}, {50, 6s},
                                                               {500, 60s}, {750, 90s}, {1000, 90s}};
    for (const auto &[length, deadline] : cases)
        EXPECT_EQ(PlatformVoiceFallback::deadlineFor(QString(length, u'a')), deadline) << length;
    // Characters as the person sees them, not UTF-16 units.
    EXPECT_EQ(PlatformVoiceFallback::deadlineFor(QString::fromUtf8("\U0001F600").repeated(100)), 12s);
}

TEST(PlatformVoiceFallback, OnlyTheCurrentUtteranceCanFinish)
{
    FallbackHarness h;
    const quint64 first = h.fallback.speak(QStringLiteral("One."), QStringLiteral("en"));
    // Speaking again replaces the first utterance without a finish for it, so from here only the
    // second number counts.
    const quint64 second = h.fallback.speak(QStringLiteral("Two."), QStringLiteral("de"));
    ASSERT_EQ(h.said.size(), 2);
    EXPECT_EQ(h.said.last().language, QStringLiteral("de"));
    h.report(first, true);
    EXPECT_EQ(h.finished, 0) << "a late report for an earlier utterance is ignored";
    h.report(second, true);
    EXPECT_EQ(h.finished, 1);
    EXPECT_TRUE(h.fallback.completed());
    h.report(second, true);
    EXPECT_EQ(h.finished, 1) << "nothing is current any more";
}

TEST(PlatformVoiceFallback, StopForgetsTheUtteranceWithoutReportingIt)
{
    FallbackHarness h;
    const quint64 u = h.fallback.speak(QStringLiteral("One."), QStringLiteral("en"));
    h.fallback.stop();
    EXPECT_EQ(h.stops, 1);
    // Both late paths are tried after the stop, the speaker's report and the deadline; neither may
    // call onFinished or add a strike.
    h.report(u, false);
    h.fallback.expire(u);
    EXPECT_EQ(h.finished, 0);
    EXPECT_EQ(h.fallback.strikes(), 0);
}

TEST(PlatformVoiceFallback, TwoOverrunsInARowSilenceTheSystemVoice)
{
    FallbackHarness h;
    const quint64 a = h.fallback.speak(QStringLiteral("One."), QStringLiteral("en"));
    // Calling expire directly stands in for the deadline running out, so the test need not wait 5
    // seconds. An overrun still counts as a finish, but with completed() false, so the owner can
    // move on.
    h.fallback.expire(a);
    EXPECT_EQ(h.fallback.strikes(), 1);
    EXPECT_FALSE(h.fallback.completed());
    EXPECT_EQ(h.finished, 1);
    const quint64 b = h.fallback.speak(QStringLiteral("Two."), QStringLiteral("en"));
    h.report(b, true);
    EXPECT_EQ(h.fallback.strikes(), 0) << "a normal finish forgives the overrun";

    // The count starts again from 0 here, so these two overruns give 2; without the reset above it
    // would be 3.
    h.fallback.expire(h.fallback.speak(QStringLiteral("Three."), QStringLiteral("en")));
    h.fallback.expire(h.fallback.speak(QStringLiteral("Four."), QStringLiteral("en")));
    EXPECT_EQ(h.fallback.strikes(), 2);
    const qsizetype saidBefore = h.said.size();
    const int finishedBefore = h.finished;
    h.fallback.speak(QStringLiteral("Five."), QStringLiteral("en"));
    EXPECT_EQ(h.said.size(), saidBefore) << "an unresponsive voice is not asked again";
    EXPECT_EQ(h.finished, finishedBefore) << "never reported inside the owner's own call";
    // The finish for the refused utterance arrives through the event loop, so it shows only once
    // pending events have run.
    OruTest::drainEvents();
    EXPECT_EQ(h.finished, finishedBefore + 1);
    EXPECT_FALSE(h.fallback.completed());
}

TEST(OruVoiceOption, NormalizesAndMendsTheStoredVoice)
{
    struct Case
    {
        std::optional<QString> stored;
        QString voice;
        std::optional<QString> afterwards;
    };
    // The last column is what the store holds after reading: an unset key stays unset, while an
    // old, unknown or empty value is replaced by the voice it was read as.
    const Case cases[] = {
        {std::nullopt, "emily", std::nullopt},
        {QStringLiteral("af_bella"), "emily", QStringLiteral("emily")},
        {QStringLiteral("am_adam"), "michael", QStringLiteral("michael")},
        {QStringLiteral("Emily"), "emily", QStringLiteral("emily")},
        {QStringLiteral("marcus"), "marcus", QStringLiteral("marcus")},
        {QString(), "emily", QStringLiteral("emily")},
    };
    for (const Case &c : cases) {
        MemoryUserDefaults defaults;
        if (c.stored)
            defaults.set(QStringLiteral("oru-voice"), *c.stored);
        EXPECT_EQ(OruVoiceOption::storedVoice(defaults), c.voice);
        EXPECT_EQ(defaults.stringValue(QStringLiteral("oru-voice")), c.afterwards);
    }
    ASSERT_EQ(OruVoiceOption::all().size(), 8);
    EXPECT_EQ(OruVoiceOption::all().first().id, QStringLiteral("charlotte"));
    EXPECT_EQ(OruVoiceOption::all().last().accent, QStringLiteral("African American"));
}

TEST(AudioClaims, ClaimsKeepSamplesSilentUntilEveryOwnerGaveBack)
{
    AudioClaims &claims = AudioClaims::shared();
    int playing = 0;
    auto play = [&playing] { playing += 1; };
    auto stop = [&playing] { playing -= 1; };
    ASSERT_TRUE(claims.startPreview(play, stop));
    EXPECT_EQ(playing, 1);
    // Only the addresses of a and b matter, as the owners' keys; their values are never read.
    int a = 0;
    int b = 0;
    claims.claim(&a);
    EXPECT_EQ(playing, 0) << "a claim stops the sample at once";
    claims.claim(&b);
    claims.claim(&a);
    claims.release(&a);
    EXPECT_FALSE(claims.startPreview(play, stop)) << "b still holds a claim";
    claims.release(&b);
    claims.release(&b);
    EXPECT_TRUE(claims.startPreview(play, stop)) << "claiming twice and giving back once holds nothing";
    claims.stopPreview();
    // Zero also shows that the refused start above never called play: one extra call would leave 1
    // here.
    EXPECT_EQ(playing, 0);
    EXPECT_FALSE(claims.claimed());
}

} // namespace

} // namespace SystemVoiceTests
