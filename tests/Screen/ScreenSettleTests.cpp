// Waiting for the screen: the half-second settle test and the polling loops
// that read the app in front until it is quiet or a condition holds.
#include "Screen/ScreenGateFixture.h"

#include <chrono>

namespace ScreenSettleTests {

namespace {

using namespace std::chrono_literals;

// Calls the waiting loops directly instead of through a tool, so each test builds its own call and
// can count the pauses between reads.
class ScreenSettleTests : public ScreenGateFixture
{
protected:
    // `errands.token` takes the hold as an argument, so the hold has to be made first. Tests later
    // look up the kept read by this same `call->errand`.
    ScreenCallRef tokenCall()
    {
        auto call = std::make_shared<ScreenCall>(arguments(), liveFor(record));
        const auto held = errands.hold();
        call->token = errands.token(held, call->errand);
        return call;
    }
    // A screen that changes on every read: the button's title counts reads.
    void changingEveryRead()
    {
        // Shared because the hook runs long after this function has returned.
        auto reads = std::make_shared<int>(0);
        AccessibleFakeNode *button = send.get();
        // Only the "elements" query on the application node counts, which comes once per read. The
        // number goes up before the title is written, so the first read shows "Send 1" and the
        // fifth "Send 5".
        fake.setOnNodeMessage([reads, button](const QString &operation, const AccessibleFakeNode &node) {
            if (operation == QLatin1String("elements") && node.attributes.value(QStringLiteral("role")) ==
                                                              AccessibleValue::ofString(QStringLiteral("application")))
                button->attributes.insert(QStringLiteral("name"),
                                          AccessibleValue::ofString(QStringLiteral("Send %1").arg(++*reads)));
        });
    }
    const QStringList readNames{QStringLiteral("screen_read")};
    std::shared_ptr<LiveRecord> record = std::make_shared<LiveRecord>();
};

TEST(ScreenQuietTests, TheScreenSettlesWhenReadsHalfASecondApartAgree)
{
    // Time moves only through `advance`, so 499 ms and 500 ms can be told apart exactly.
    ManualClock clock;
    ScreenQuiet quiet(clock);
    EXPECT_FALSE(quiet.settled(QStringLiteral("a"))); // a first read never settles
    clock.advance(499ms);
    EXPECT_FALSE(quiet.settled(QStringLiteral("a")));
    clock.advance(1ms);
    EXPECT_TRUE(quiet.settled(QStringLiteral("a")));
    EXPECT_FALSE(quiet.settled(QStringLiteral("b"))); // a change starts over
    // The two reads of "b" need not be exactly half a second apart; 600 ms is enough as well.
    clock.advance(600ms);
    EXPECT_TRUE(quiet.settled(QStringLiteral("b")));
}

TEST_F(ScreenSettleTests, AStillScreenSettlesAndItsReadBecomesTheErrandsLatest)
{
    auto call = tokenCall();
    const std::optional<ScreenRead> read = OruTest::run(access->settledRead(call, app));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->json().contains(QStringLiteral("Send")));
    // Reads at 0, 200, 400 and 600 ms: the fourth is half a second after the first.
    EXPECT_EQ(pauses, 3);
    const auto kept = errands.keptRead(call->errand);
    ASSERT_TRUE(kept);
    // The store keeps the read as a `std::any`, and the cast throws if anything other than a
    // `ScreenRead` was put there.
    EXPECT_EQ(std::any_cast<ScreenRead>(*kept).json(), read->json());
}

TEST_F(ScreenSettleTests, AScreenThatNeverStopsChangingEndsTimedOutWithItsLastRead)
{
    changingEveryRead();
    auto call = tokenCall();
    const ScreenWaitResult result =
        OruTest::run(access->waitQuiet(call, app, 1000, readNames, true, ScreenReach::ordinary));
    EXPECT_TRUE(result.timedOut);
    ASSERT_TRUE(result.last);
    // Reads at 0, 200, 400, 600 and 800 ms; at 1,000 ms time is up.
    EXPECT_TRUE(result.last->json().contains(QStringLiteral("\"Send 5\""))) << result.last->json().toStdString();
    // Each of the five reads is followed by a pause, and the fifth pause reaches the limit, so no
    // sixth read starts. A screen that settles ends without a last pause, which is why the still
    // screen above needs three pauses for four reads.
    EXPECT_EQ(pauses, 5);

    const std::optional<ScreenRead> after = OruTest::run(access->settledRead(call, app));
    ASSERT_TRUE(after); // not settled, but the last read is still given
}

TEST_F(ScreenSettleTests, ATestThatHoldsAtOnceEndsAfterOnePassAndATinyDurationReadsNothing)
{
    auto call = tokenCall();
    int tests = 0;
    // Returns false for an empty list, so a wait that holds also shows that the windows were
    // handed to the test.
    ScreenAccess::Test always = [&tests](const ScreenRead &, const std::vector<ScreenWindow> &windows) {
        ++tests;
        return !windows.empty();
    };
    const ScreenWaitResult held =
        OruTest::run(access->waitFor(call, app, 5000, readNames, true, ScreenReach::ordinary, always));
    EXPECT_FALSE(held.timedOut);
    EXPECT_TRUE(held.last);
    EXPECT_EQ(tests, 1);
    EXPECT_EQ(pauses, 0);

    const ScreenWaitResult none =
        OruTest::run(access->waitFor(call, app, 0, readNames, true, ScreenReach::ordinary, always));
    EXPECT_TRUE(none.timedOut);
    EXPECT_FALSE(none.last);
    // Still 1 from the first wait: with no time at all there is no read, and so nothing to judge.
    EXPECT_EQ(tests, 1);
}

TEST_F(ScreenSettleTests, AReadTakenWhileTheScreenWasLockedIsNeitherKeptNorJudged)
{
    auto call = tokenCall();
    LiveFakeSystem *described = system.get();
    // The lock falls with the first message to the app. The screen was open when the read began,
    // so a check made only beforehand would miss it.
    fake.setOnMessage([described](const QString &) { described->isLocked = true; });
    int tests = 0;
    ScreenAccess::Test counting = [&tests](const ScreenRead &, const std::vector<ScreenWindow> &) {
        ++tests;
        return true;
    };
    const auto failure = OruTest::failureOf(
        access->waitFor(call, app, 5000, readNames, true, ScreenReach::ordinary, counting));
    EXPECT_EQ(refusalText(failure), refused(ScreenAccess::lockedText()));
    EXPECT_EQ(tests, 0);
    EXPECT_FALSE(errands.keptRead(call->errand));

    // After an action the same failure only means there is no fresh read.
    EXPECT_FALSE(OruTest::run(access->settledRead(call, app)));
}

TEST_F(ScreenSettleTests, AFrozenAppFailsTheWaitOnlyWhileAWholeStepOfTimeRemains)
{
    auto call = tokenCall();
    ManualClock *manual = &clock;
    // Every message takes three seconds: no read ever finishes in time.
    fake.setOnMessage([manual](const QString &) { manual->advance(3s); });
    // A 30 s wait still has time left when the read fails, so the failure is reported. The 9 s
    // wait below lasts only three messages, so it ends as an ordinary time-out with no read to
    // show.
    const auto failure =
        OruTest::failureOf(access->waitQuiet(call, app, 30'000, readNames, true, ScreenReach::ordinary));
    EXPECT_EQ(refusalText(failure), refused(ScreenQueries::cannotSeeReason()));

    const ScreenWaitResult result =
        OruTest::run(access->waitQuiet(call, app, 9'000, readNames, true, ScreenReach::ordinary));
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.last);
}

TEST_F(ScreenSettleTests, StoppingTheErrandDuringTheWaitEndsIt)
{
    changingEveryRead();
    auto call = tokenCall();
    // Cancelling this copy stops the call as well, because it shares its state with the record's
    // source. The changing title keeps the wait from settling, and the second pause comes long
    // before the 10 s limit, so only the stop can end it.
    CancelSource source = record->cancel;
    onPause = [this, source]() mutable {
        if (pauses == 2)
            source.cancel();
    };
    EXPECT_TRUE(OruTest::errorAs<Cancelled>(
        OruTest::failureOf(access->waitQuiet(call, app, 10'000, readNames, true, ScreenReach::ordinary))));
}

} // namespace

}  // namespace ScreenSettleTests
