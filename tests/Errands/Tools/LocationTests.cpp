// location_current and what it stands on: the 15-second budget counted from
// when the gate took the call, the place line given only what is left of it,
// the numbers as the result shows them, the consent question of the live
// source, and the deadline race shared with the maps tools.
#include "oru/Errands/Tools/Device/TaskDeadline.h"
#include "oru/Errands/Tools/Location/TaskLocation.h"

#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace LocationTests {

using namespace std::chrono_literals;
using OruTest::errorAs;
using OruTest::failureOf;
using OruTest::run;

namespace {

// The whole refusal is compared as one string, so a change of wording, spacing or key order fails
// the tests that use it.
const QString kNoFix = QStringLiteral(
    R"({"refused": true, "reason": "the device could not find its location in 15 seconds; location may be off"})");

// A location source that a test steers through its fields and then reads back. Nothing in it
// suspends, so no time passes in a call unless onAsk moves the manual clock.
class FakeLocating final : public TaskLocating
{
public:
    TaskDeviceAccess access() const override { return now; }
    QCoro::Task<TaskDeviceAccess> requestAccess(CancelToken) override
    {
        // Runs before the answer is returned, so a test can spend part of the budget inside the
        // question itself.
        if (onAsk)
            onAsk();
        co_return now;
    }
    QCoro::Task<TaskFix> currentFix(std::chrono::nanoseconds within, CancelToken) override
    {
        // The time and the count are noted before the failure is thrown, so a failing read still
        // counts as a fix that was asked for.
        givenTime = within;
        ++fixes;
        if (failure)
            std::rethrow_exception(failure);
        co_return fix;
    }

    // The tool puts the question even when access is already granted; the budget tests depend on
    // that, since they leave this default and still expect onAsk to run.
    TaskDeviceAccess now = TaskDeviceAccess::granted;
    // The digits make each rounding visible in the result: 47.123456789 becomes 47.1235, the tie
    // -12.34565 becomes -12.3457 and 64.5 metres become 65.
    TaskFix fix{47.123456789, -12.34565, 64.5};
    std::exception_ptr failure;
    std::function<void()> onAsk;
    std::optional<std::chrono::nanoseconds> givenTime;
    int fixes = 0;
};

// A geocoder that answers with a place line, or hangs until it is withdrawn.
class FakeGeocoder final : public TaskGeocoding
{
public:
    QCoro::Task<std::optional<QString>> placeName(double latitude, double longitude, CancelToken cancel) override
    {
        // Noted before any waiting, so the point can be checked even when the lookup hangs.
        asked = TaskCoordinate{latitude, longitude};
        if (!hangs)
            co_return place;
        // Nobody fulfils this box, so cancellation is the one way out of the wait; without the
        // link to the token the coroutine would stay suspended for good.
        OnceBox<std::optional<QString>> never;
        never.failOnCancel(cancel);
        // Creating the flag also tells the test that the lookup has begun to hang: the pointer is
        // null until then, false while waiting and true once withdrawn.
        withdrawn = std::make_shared<bool>(false);
        // The callback holds its own share of the flag, so it does not need this object when it
        // runs.
        auto note = withdrawn;
        cancel.onCancelAnyThread([note] { *note = true; });
        co_return co_await never;
    }
    QCoro::Task<std::optional<TaskCoordinate>> coordinate(QString, CancelToken) override { co_return std::nullopt; }
    QCoro::Task<std::optional<TaskCoordinate>> strictCoordinate(QString, CancelToken) override
    {
        co_return std::nullopt;
    }

    std::optional<QString> place = QStringLiteral("Oslo, Oslo, NO");
    bool hangs = false;
    std::optional<TaskCoordinate> asked;
    std::shared_ptr<bool> withdrawn;
};

// Each test gets fresh fakes and a clock that stands still until it is advanced, so the 15 seconds
// can be used up to the exact second without real waiting.
class LocationTool : public ::testing::Test
{
protected:
    // The clock has to be in place before a call starts, because the deadline is counted on it.
    // TearDown takes it out again before the member it points to is destroyed.
    void SetUp() override { ContinuousClock::install(&clock); }
    void TearDown() override { ContinuousClock::install(nullptr); }

    // The tool is built anew for each call from the current members, so a test can change or reset
    // a fake, such as the geocoder, beforehand.
    TaskTool tool()
    {
        return makeLocationTools(TaskLocationTools{.location = location, .geocoder = geocoder, .denials = denials})
            .value(QStringLiteral("location_current"));
    }
    // The argument the tool does not know shows that extra fields do not disturb a call. The token
    // comes from the fixture's stop source.
    QCoro::Task<TaskToolOutcome> call()
    {
        TaskToolLive live = TaskToolLive::quiet();
        live.cancel = stop.token();
        return tool().stream(TaskArguments::parse(QStringLiteral(R"({"ignored": 1})")), live);
    }

    ManualClock clock{ContinuousClock::Instant(1000s)};
    std::shared_ptr<FakeLocating> location = std::make_shared<FakeLocating>();
    std::shared_ptr<FakeGeocoder> geocoder = std::make_shared<FakeGeocoder>();
    std::shared_ptr<TaskDeviceDenials> denials = std::make_shared<TaskDeviceDenials>();
    CancelSource stop;
};

TEST_F(LocationTool, AnswersTheRoundedPointItsAccuracyAndThePlace)
{
    const TaskToolOutcome outcome = run(call());
    EXPECT_EQ(outcome.content,
              QStringLiteral(R"({"latitude":47.1235,"longitude":-12.3457,"accuracyMeters":65,"place":"Oslo, Oslo, NO"})"));
    EXPECT_EQ(outcome.sent, QStringLiteral("Sent: your location"));
    EXPECT_EQ(outcome.status, TaskStepOutcome::done);
    // The place is looked up for the rounded point, with the whole budget left.
    ASSERT_TRUE(geocoder->asked);
    EXPECT_EQ(*geocoder->asked, (TaskCoordinate{47.1235, -12.3457}));
    // The clock did not move during the question, so the fix is offered the full 15 seconds.
    EXPECT_EQ(location->givenTime, std::chrono::nanoseconds(15s));
}

TEST_F(LocationTool, WithoutAGeocodingServiceThereIsNoPlace)
{
    geocoder.reset();
    EXPECT_EQ(run(call()).content, QStringLiteral(R"({"latitude":47.1235,"longitude":-12.3457,"accuracyMeters":65})"));
    const auto none = std::make_shared<TaskNoGeocoding>();
    EXPECT_EQ(run(none->placeName(1, 2, {})), std::nullopt);
    EXPECT_EQ(run(none->strictCoordinate(QStringLiteral("Oslo"), {})), std::nullopt);
}

// The budget starts before the question, so 14 seconds spent there leave the fix 15 - 14 = 1
// second.
TEST_F(LocationTool, TimeOnTheQuestionUsesUpTheBudget)
{
    location->onAsk = [this] { clock.advance(14s); };
    run(call());
    EXPECT_EQ(location->givenTime, std::chrono::nanoseconds(1s));

    // All of it spent: refused at once, no fix is asked for.
    location->fixes = 0;
    // The earlier call already counted one fix, hence the reset above. Now 15 - 15 = 0 seconds are
    // left, and the count has to stay at zero.
    location->onAsk = [this] { clock.advance(15s); };
    const std::exception_ptr error = failureOf(call());
    ASSERT_TRUE(errorAs<TaskToolRefusal>(error)) << OruTest::whatOf(error);
    EXPECT_EQ(errorAs<TaskToolRefusal>(error)->content(), kNoFix);
    EXPECT_EQ(location->fixes, 0);
}

// The question takes 10 of the 15 seconds and the fix none, so the place has 5. When they run out
// the point is still answered: a late place costs only its own key, not the call.
TEST_F(LocationTool, APlaceThatDoesNotComeInTimeIsDroppedAndWithdrawn)
{
    geocoder->hangs = true;
    location->onAsk = [this] { clock.advance(10s); };
    auto outcome = OruTest::start(call());
    // The clock may move only once the lookup is waiting. Moved earlier, the last 5 seconds could
    // be gone before the place was asked for, and this case would not be tested.
    ASSERT_TRUE(OruTest::spinUntil([&] { return geocoder->withdrawn != nullptr; }));
    clock.advance(5s);
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->value) << OruTest::whatOf(outcome->error);
    EXPECT_EQ(outcome->value->content,
              QStringLiteral(R"({"latitude":47.1235,"longitude":-12.3457,"accuracyMeters":65})"));
    EXPECT_TRUE(*geocoder->withdrawn);
}

// A denial during the read comes back as an ordinary outcome and is noted under the tool's name in
// the shared denials, while another failure is thrown as a refusal.
TEST_F(LocationTool, ADeviceThatRefusesMidReadIsRememberedAndOtherFailuresAreFixedTexts)
{
    location->failure = std::make_exception_ptr(TaskDeviceDenied());
    EXPECT_EQ(run(call()), TaskDeviceDoor::deniedOutcome());
    EXPECT_TRUE(denials->contains(QStringLiteral("location_current")));

    // The source's own message must not reach the result. Comparing the whole content proves that
    // no part of it, such as "secret", was passed on.
    location->failure = std::make_exception_ptr(std::runtime_error("geoclue: secret"));
    const std::exception_ptr error = failureOf(call());
    ASSERT_TRUE(errorAs<TaskToolRefusal>(error));
    EXPECT_EQ(errorAs<TaskToolRefusal>(error)->content(),
              QStringLiteral(R"({"refused": true, "reason": "the device could not read this just now; try again later"})"));
}

// Ties go away from zero: 12.34565 gives 12.3457 where rounding to even would give 12.3456, and
// 0.00005 gives 0.0001 rather than zero. Negative values mirror positive ones.
TEST(LocationNumbers, PointsRoundToFourPlacesFromTheirDecimalText)
{
    const struct
    {
        double value;
        double rounded;
    } cases[] = {{47.123456789, 47.1235}, {12.34565, 12.3457}, {-12.34565, -12.3457}, {10.0, 10.0}, {0.00005, 0.0001}};
    for (const auto &c : cases)
        EXPECT_EQ(TaskLocationTools::roundToFourPlaces(c.value), c.rounded) << c.value;
    // NaN is unequal to itself, so it cannot be a row in the table above.
    EXPECT_TRUE(std::isnan(TaskLocationTools::roundToFourPlaces(std::nan(""))));
}

// JSON has no number for NaN or infinity, so the key is dropped instead of written. Whole
// coordinates keep a decimal, as in 1.0.
TEST(LocationNumbers, AccuracyIsWholeMetresAndLeftOutWhenUnknown)
{
    const struct
    {
        double accuracy;
        const char *json;
    } cases[] = {
        {64.5, R"({"latitude":1.0,"longitude":2.0,"accuracyMeters":65})"},
        {64.4, R"({"latitude":1.0,"longitude":2.0,"accuracyMeters":64})"},
        {std::numeric_limits<double>::quiet_NaN(), R"({"latitude":1.0,"longitude":2.0})"},
        {std::numeric_limits<double>::infinity(), R"({"latitude":1.0,"longitude":2.0})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TaskLocationTools::resultJSON(TaskFix{1, 2, c.accuracy}, std::nullopt), QString::fromUtf8(c.json));
}

// Each part is trimmed, blank ones are dropped and the rest are joined with a comma; equal parts
// are both kept. Trimming takes spaces, tabs and no-break spaces but not line breaks, as the last
// row shows. With no part left there is no line at all, not an empty one.
TEST(LocationPlaces, ThePlaceLineKeepsTheTrimmedPartsThatAreLeft)
{
    const struct
    {
        std::optional<QString> locality, region, country;
        std::optional<QString> line;
    } cases[] = {
        {QStringLiteral("Oslo"), QStringLiteral("Oslo"), QStringLiteral("NO"), QStringLiteral("Oslo, Oslo, NO")},
        {std::nullopt, QStringLiteral("   "), QStringLiteral("NO"), QStringLiteral("NO")},
        {QStringLiteral("\tBergen\u00a0"), std::nullopt, std::nullopt, QStringLiteral("Bergen")},
        {QStringLiteral(" "), QStringLiteral(""), std::nullopt, std::nullopt},
        {QStringLiteral("Line\n"), std::nullopt, QStringLiteral("NO"), QStringLiteral("Line\n, NO")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(taskPlaceLine(c.locality, c.region, c.country), c.line);
}

// The two zeros compare equal but differ in their bits, so a hash taken from the raw bits would
// break the rule that equal keys hash alike, and lookups in a QHash could miss.
TEST(LocationPlaces, PlusAndMinusZeroAreOnePoint)
{
    const TaskCoordinate plus{0.0, 10.0};
    const TaskCoordinate minus{-0.0, 10.0};
    EXPECT_EQ(plus, minus);
    EXPECT_EQ(qHash(plus), qHash(minus));
}

// ---------------------------------------------------------------- the live source's question

class LocationConsent : public ::testing::Test
{
protected:
    void SetUp() override { ContinuousClock::install(&clock); }
    void TearDown() override { ContinuousClock::install(nullptr); }

    ManualClock clock;
    // The consent object gets this by address, so it must outlive it; a fixture member does,
    // because the test body's locals are destroyed first.
    MemoryUserDefaults defaults;
};

// An empty store means not asked yet. A word the program does not know counts as denied, so a
// damaged or newer value cannot grant access.
TEST_F(LocationConsent, TheStoredStatesMapUnknownOnesToDenied)
{
    TaskLocation location(std::make_shared<TaskDeviceConsent>(TaskLocationConsent::states(), &defaults));
    EXPECT_EQ(location.access(), TaskDeviceAccess::undetermined);
    const struct
    {
        const char *state;
        TaskDeviceAccess access;
    } cases[] = {{"notDetermined", TaskDeviceAccess::undetermined}, {"restricted", TaskDeviceAccess::denied},
                 {"denied", TaskDeviceAccess::denied},                {"authorizedAlways", TaskDeviceAccess::granted},
                 {"authorizedWhenInUse", TaskDeviceAccess::granted},  {"authorizedSometimes", TaskDeviceAccess::denied}};
    for (const auto &c : cases) {
        // The same location object sees each new value, so the state must be read from the store
        // on every call and not kept from the first.
        defaults.set(QStringLiteral("oru-location-access"), QString::fromUtf8(c.state));
        EXPECT_EQ(location.access(), c.access) << c.state;
    }
    // Decided already: answered at once, nobody asked.
    defaults.set(QStringLiteral("oru-location-access"), QStringLiteral("authorizedWhenInUse"));
    EXPECT_EQ(run(location.requestAccess({})), TaskDeviceAccess::granted);
}

TEST_F(LocationConsent, AQuestionLeftOpenForFifteenSecondsEndsTheCall)
{
    // The person never answers while the call waits.
    OnceBox<std::optional<bool>> reply;
    // The coroutine and the test hold copies of one box that share their state, which is how the
    // fulfil further down reaches the waiting question.
    auto ask = [reply]() -> QCoro::Task<std::optional<bool>> { co_return co_await reply; };
    TaskLocation location(std::make_shared<TaskDeviceConsent>(TaskLocationConsent::states(), &defaults, ask));
    auto asking = OruTest::start(location.requestAccess({}));
    // Lets the call get as far as waiting on the question before the clock moves.
    OruTest::drainEvents();
    EXPECT_FALSE(asking->done);
    clock.advance(15s);
    ASSERT_TRUE(OruTest::spinUntil([&] { return asking->done; }));
    ASSERT_TRUE(errorAs<TaskToolRefusal>(asking->error));
    EXPECT_EQ(errorAs<TaskToolRefusal>(asking->error)->content(),
              QStringLiteral(R"({"refused": true, "reason": "the person is not on the task screen to allow this; try again later"})"));
    // Running out of time is not an answer: nothing is stored, so the state stays undetermined.
    EXPECT_FALSE(defaults.contains(QStringLiteral("oru-location-access")));

    // The question itself stays open until the person closes it; a late
    // answer is still stored for the next call.
    reply.fulfil(true);
    // Gives the question that is still waiting a turn to take the answer and store it.
    OruTest::drainEvents();
    EXPECT_EQ(location.access(), TaskDeviceAccess::granted);
}

// ---------------------------------------------------------------- the deadline race

class Deadline : public LocationConsent
{
};

// A race ends in one of four ways here: the work's value, the given refusal at the limit, the same
// kind of refusal at once when there is no time, or Cancelled when the caller stops.
TEST_F(Deadline, TheWorkWinsOrTheLimitWinsAndTheLoserIsWithdrawn)
{
    const TaskToolRefusal late = TaskDeviceRefusal::make(QStringLiteral("late"));
    std::function<QCoro::Task<int>(CancelToken)> quick = [](CancelToken) -> QCoro::Task<int> { co_return 7; };
    EXPECT_EQ(run(TaskDeadline::race<int>(5s, late, quick)), 7);

    auto withdrawn = std::make_shared<bool>(false);
    // A coroutine lambda reaches its captures through the closure, so the closure has to outlive
    // the wait. This local does, and it also serves the last race below.
    std::function<QCoro::Task<int>(CancelToken)> slow = [withdrawn](CancelToken token) -> QCoro::Task<int> {
        token.onCancelAnyThread([withdrawn] { *withdrawn = true; });
        OnceBox<int> never;
        never.failOnCancel(token);
        co_return co_await never;
    };
    auto racing = OruTest::start(TaskDeadline::race<int>(5s, late, slow));
    OruTest::drainEvents();
    clock.advance(5s);
    ASSERT_TRUE(OruTest::spinUntil([&] { return racing->done; }));
    ASSERT_TRUE(errorAs<TaskToolRefusal>(racing->error));
    EXPECT_EQ(*errorAs<TaskToolRefusal>(racing->error), late);
    EXPECT_TRUE(*withdrawn);

    // No time at all: refused without starting the work.
    bool started = false;
    std::function<QCoro::Task<int>(CancelToken)> noted = [&started](CancelToken) -> QCoro::Task<int> {
        started = true;
        co_return 1;
    };
    EXPECT_TRUE(errorAs<TaskToolRefusal>(failureOf(TaskDeadline::race<int>(0s, late, noted))));
    EXPECT_FALSE(started);

    // The caller stops: cancellation, not the limit's refusal.
    CancelSource stop;
    // The clock stands still here, so only the caller's token can end the race. The withdrawn flag
    // is still true from the earlier race and would prove nothing, so it is not checked again.
    auto stopped = OruTest::start(TaskDeadline::race<int>(5s, late, slow, stop.token()));
    stop.cancel();
    ASSERT_TRUE(OruTest::spinUntil([&] { return stopped->done; }));
    EXPECT_TRUE(errorAs<Cancelled>(stopped->error));
}

} // namespace

}  // namespace LocationTests
