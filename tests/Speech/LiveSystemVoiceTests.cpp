// The system voice for real: Qt's speech-dispatcher client against a private
// dispatcher whose one module speaks with espeak-ng into a private sound
// server, whose output the test hears.
#include "oru/Speech/Playback/SystemVoice.h"

#include "support/EventLoopHelpers.h"
#include "support/LiveRequirement.h"
#include "support/PrivatePulse.h"
#include "support/PrivateSpeechDispatcher.h"
#include "support/SinkListener.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace LiveSystemVoiceTests {

namespace {

using namespace std::chrono_literals;
using Clock = OruTest::SinkListener::Clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

QString english(const QString &)
{
    return QStringLiteral("en-US");
}

std::string ms(Clock::duration d)
{
    return std::to_string(duration_cast<milliseconds>(d).count()) + " ms";
}

// The longest time the interface thread went without turning its event
// loop while the test spun it: work done there shows up as a long gap.
class StallWatch
{
public:
    StallWatch()
    {
        m_tick.setInterval(5);
        QObject::connect(&m_tick, &QTimer::timeout, &m_tick, [this] {
            const Clock::time_point now = Clock::now();
            if (now - m_last > m_longest) {
                m_longest = now - m_last;
                m_longestEnded = now - m_began;
            }
            m_last = now;
        });
        m_tick.start();
    }
    Clock::duration longest() const { return m_longest; }
    // For a failure's message: the longest stall and when it ended.
    std::string describe() const { return ms(m_longest) + ", ending " + ms(m_longestEnded) + " after the watch began"; }

private:
    QTimer m_tick;
    Clock::time_point m_began = Clock::now();
    Clock::time_point m_last = m_began;
    Clock::duration m_longest{};
    Clock::duration m_longestEnded{};
};

// A call into a dispatcher that does not answer holds its caller until the
// connection ends: seconds, and the whole deadline in the last test below.
// The bound stays well under that and well above what a machine loaded with
// sanitizer builds does to a thread that only turns its loop (up to about a
// second has been seen, in full runs of this program).
constexpr auto kLongestStall = 2s;

class LiveSystemVoice : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        pulse = OruTest::PrivatePulseEnvironment::server();
        started = pulse != nullptr;
        // Listening starts slowly (about two seconds), so once for all.
        listener = new OruTest::SinkListener();
        listening = started && listener->start();
    }
    static void TearDownTestSuite()
    {
        delete listener;
        listener = nullptr;
        pulse = nullptr;
    }
    void SetUp() override
    {
        ORU_LIVE_REQUIRE(started, "pulseaudio, for the private sound server");
        const std::optional<QString> missing = OruTest::PrivateSpeechDispatcher::missing();
        ORU_LIVE_REQUIRE(!missing, missing->toStdString() + ", for the private speech-dispatcher");
        ASSERT_TRUE(listening) << "parec hears the private sound server";
        listener->reset();
        ASSERT_TRUE(dispatcher.start()) << dispatcher.log().toStdString();
        fallback.onFinished = [this] { finished += 1; };
        stalls.emplace();
    }

    bool spinUntilFinished(int count, int boundMs = 15000)
    {
        return OruTest::spinUntil([&] { return finished >= count; }, boundMs);
    }

    static inline OruTest::PrivatePulse *pulse = nullptr;
    static inline bool started = false;
    static inline OruTest::SinkListener *listener = nullptr;
    static inline bool listening = false;
    OruTest::PrivateSpeechDispatcher dispatcher;
    PlatformVoiceFallback fallback{makeSystemSpeech(&english)};
    int finished = 0;
    std::optional<StallWatch> stalls;
};

TEST_F(LiveSystemVoice, ASentenceIsReportedStartedAtItsFirstSoundAndEndedAfterItsLast)
{
    std::unique_ptr<SystemSpeech> speech = makeSystemSpeech(&english);
    QObject receiver;
    std::optional<Clock::time_point> startedAt;
    std::optional<Clock::time_point> endedAt;
    int starts = 0;
    int ends = 0;
    bool completed = false;
    speech->setReceiver(
        &receiver,
        [&](quint64 utterance, bool done) {
            EXPECT_EQ(utterance, 7u);
            ends += 1;
            endedAt = Clock::now();
            completed = done;
        },
        [&](quint64 utterance) {
            EXPECT_EQ(utterance, 7u);
            starts += 1;
            startedAt = Clock::now();
        });
    speech->say(7, QStringLiteral("The system voice reads this sentence aloud."), QStringLiteral("en"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return ends > 0; }, 20000)) << dispatcher.log().toStdString();
    OruTest::spinFor(300); // anything reported or played late
    EXPECT_TRUE(completed);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
    ASSERT_TRUE(startedAt);
    ASSERT_TRUE(listener->firstSound) << "the sound server played the sentence";
    EXPECT_GE(listener->heard, 1500ms) << "the whole sentence, not a click";
    // The monitor hears a block a little after it was played, and the
    // module reports its start just before its sound begins.
    EXPECT_LE(*startedAt, *listener->firstSound + 100ms) << ms(*startedAt - *listener->firstSound);
    EXPECT_GE(*startedAt, *listener->firstSound - 1s) << ms(*listener->firstSound - *startedAt);
    EXPECT_GE(*endedAt, *listener->lastSound - 100ms) << ms(*listener->lastSound - *endedAt);
    EXPECT_LE(*endedAt, *listener->lastSound + 1500ms) << ms(*endedAt - *listener->lastSound);
    EXPECT_LT(stalls->longest(), kLongestStall) << stalls->describe();
}

TEST_F(LiveSystemVoice, TheFallbackFinishesASentenceAndStopCutsTheNextOneOff)
{
    fallback.speak(QStringLiteral("One short sentence."), QStringLiteral("en"));
    ASSERT_TRUE(spinUntilFinished(1)) << dispatcher.log().toStdString();
    EXPECT_TRUE(fallback.completed());
    EXPECT_EQ(fallback.strikes(), 0);
    EXPECT_TRUE(listener->firstSound) << "it was heard";

    listener->reset();
    fallback.speak(QStringLiteral("This sentence is long enough to go on for several seconds, so that stopping it "
                                  "in the middle leaves most of it unspoken."),
                   QStringLiteral("en"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return listener->firstSound.has_value(); }, 10000));
    OruTest::spinFor(300);
    const Clock::time_point stoppedAt = Clock::now();
    fallback.stop();
    EXPECT_FALSE(fallback.current());
    OruTest::spinFor(800);
    EXPECT_EQ(finished, 1) << "a stopped sentence is not reported";
    ASSERT_TRUE(listener->lastSound);
    EXPECT_LT(*listener->lastSound, stoppedAt + 500ms) << "the sound stopped " << ms(*listener->lastSound - stoppedAt)
                                                      << " after stop()";

    listener->reset();
    fallback.speak(QStringLiteral("And on again."), QStringLiteral("en"));
    ASSERT_TRUE(spinUntilFinished(2)) << dispatcher.log().toStdString();
    EXPECT_TRUE(fallback.completed()) << "the voice speaks again after a stop";
    EXPECT_TRUE(listener->firstSound);
    EXPECT_LT(stalls->longest(), kLongestStall) << stalls->describe();
}

TEST_F(LiveSystemVoice, ADispatcherThatWentAwayEndsTheSentenceUnheardOrIsFoundAgain)
{
    enum class Before { spoke, speaking, none };
    struct Case
    {
        const char *name;
        Before before;
        bool comesBack; // a new dispatcher (another process) on the same socket
    };
    const Case cases[] = {
        {"replaced between two sentences", Before::spoke, true},
        {"gone after a sentence", Before::spoke, false},
        {"gone in the middle of a sentence", Before::speaking, false},
        {"never there", Before::none, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!dispatcher.running()) {
            ASSERT_TRUE(dispatcher.start()) << dispatcher.log().toStdString();
        }
        PlatformVoiceFallback voice(makeSystemSpeech(&english));
        int ended = 0;
        voice.onFinished = [&ended] { ended += 1; };
        if (c.before == Before::spoke) {
            voice.speak(QStringLiteral("Still here."), QStringLiteral("en"));
            ASSERT_TRUE(OruTest::spinUntil([&] { return ended == 1; })) << dispatcher.log().toStdString();
            ASSERT_TRUE(voice.completed());
            ended = 0;
        }
        // Long enough to be cut off in its middle; short otherwise.
        const QString text = c.before == Before::speaking
                                 ? QStringLiteral("Is anybody there? This question goes on for a few seconds.")
                                 : QStringLiteral("Anybody there?");
        std::optional<Clock::time_point> asked;
        if (c.before == Before::speaking) {
            listener->reset();
            asked = Clock::now();
            voice.speak(text, QStringLiteral("en"));
            ASSERT_TRUE(OruTest::spinUntil([&] { return listener->firstSound.has_value(); }, 10000));
        }
        const qint64 first = dispatcher.pid();
        dispatcher.end();
        if (c.comesBack) {
            ASSERT_TRUE(dispatcher.start()) << dispatcher.log().toStdString();
            ASSERT_NE(dispatcher.pid(), first);
        }
        stalls.emplace();
        if (c.before != Before::speaking) {
            listener->reset();
            asked = Clock::now();
            voice.speak(text, QStringLiteral("en"));
        }
        ASSERT_TRUE(OruTest::spinUntil([&] { return ended > 0; }, 20000));
        const Clock::duration took = Clock::now() - *asked;
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(voice.completed(), c.comesBack);
        if (c.before != Before::speaking) {
            EXPECT_EQ(listener->firstSound.has_value(), c.comesBack);
        }
        // Told at once, not by the deadline: nothing counts against the voice.
        EXPECT_LT(took, PlatformVoiceFallback::deadlineFor(text)) << ms(took);
        EXPECT_EQ(voice.strikes(), 0);
        EXPECT_LT(stalls->longest(), kLongestStall) << stalls->describe();
    }
}

TEST_F(LiveSystemVoice, ADispatcherThatNeverAnswersIsCutOffAtTheDeadline)
{
    // A socket that takes the connection and says nothing: the client waits
    // for an answer on the voice's own thread.
    QTemporaryDir dir;
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(dir.filePath(QStringLiteral("silent.sock"))));
    QList<QLocalSocket *> held;
    QObject::connect(&silent, &QLocalServer::newConnection, &silent, [&] {
        while (QLocalSocket *peer = silent.nextPendingConnection())
            held.append(peer);
    });
    std::optional<OruTest::ScopedEnv> address;
    address.emplace("SPEECHD_ADDRESS", OruTest::PrivateSpeechDispatcher::addressOf(silent.fullServerName()));
    auto voice = std::make_unique<PlatformVoiceFallback>(makeSystemSpeech(&english));
    int ended = 0;
    voice->onFinished = [&ended] { ended += 1; };
    const QString text = QStringLiteral("Waiting for an answer.");
    const Clock::time_point asked = Clock::now();
    voice->speak(text, QStringLiteral("en"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return ended > 0; }, 20000));
    const Clock::duration took = Clock::now() - asked;
    EXPECT_GE(took, PlatformVoiceFallback::deadlineFor(text) - 20ms) << ms(took);
    // The deadline's timer runs on the interface thread, so it can only fire
    // as late as that thread was kept from its loop (a loaded machine does
    // that for a second and more); a dispatcher waited for would take the
    // whole spin instead.
    EXPECT_LE(took, PlatformVoiceFallback::deadlineFor(text) + stalls->longest() + 500ms)
        << ms(took) << "; longest stall " << stalls->describe();
    EXPECT_FALSE(voice->completed());
    EXPECT_EQ(voice->strikes(), 1) << "an overrun";
    EXPECT_FALSE(held.isEmpty()) << "the client did reach the silent dispatcher";
    EXPECT_LT(stalls->longest(), kLongestStall) << stalls->describe();

    // Going away does not wait for the blocked thread either; closing the
    // socket lets it end on its own.
    const Clock::time_point before = Clock::now();
    voice.reset();
    EXPECT_LT(Clock::now() - before, 100ms);
    qDeleteAll(held);
    silent.close();
    OruTest::spinFor(200);
}

} // namespace

} // namespace LiveSystemVoiceTests
