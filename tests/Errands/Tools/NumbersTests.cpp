// The shared number and time helpers of the device tools: distances on the
// globe, rounding through the decimal text, the one-decimal JSON number, and
// waiting for work at most a given time (on a hand-moved clock).
#include "oru/Errands/Tools/Common/TaskNumbers.h"

#include "oru/Platform/ContinuousClock.h"
#include "tests/support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>

namespace NumbersTests {

using namespace std::chrono_literals;
using namespace TaskNumbers;

namespace {

TEST(TaskNumbersDistance, KnownDistances)
{
    // Identical points must give exactly zero, with no rounding residue.
    EXPECT_DOUBLE_EQ(greatCircleKm(59.91, 10.75, 59.91, 10.75), 0.0);
    // Antipodes: half the circumference of the 12,742 km sphere, clipped
    // instead of NaN when rounding pushes the haversine term past 1.
    EXPECT_NEAR(greatCircleKm(0, 0, 0, 180), 12742.0 * std::numbers::pi / 2, 1e-6);
    // Pole to pole is half the circumference along a meridian: 6,371 km times pi, about 20,015.09
    // km.
    EXPECT_NEAR(greatCircleKm(90, 0, -90, 0), 20015.09, 0.01);
    // The second point is the antipode of the first, away from the equator and the poles, where
    // rounding errors can enter through every term.
    EXPECT_FALSE(std::isnan(greatCircleKm(45, 45, -45, -135)));
    // Oslo to Bergen, about 305 km.
    EXPECT_NEAR(greatCircleKm(59.9139, 10.7522, 60.3913, 5.3221), 305.0, 3.0);
}

TEST(TaskNumbersRounding, RoundsTheDecimalTextHalvesAwayFromZero)
{
    struct Case
    {
        double value;
        int places;
        const char *text;
    };
    // 2.675 is stored as a double slightly below that value, so rounding the binary number would
    // give 2.67; rounding its shortest decimal text gives 2.68. The other rows fix the form of the
    // text: 12.04 drops its trailing zero, -0.04 loses its sign, 9.96 carries over to 10, 1e20 is
    // written without an exponent, and a negative number of places acts like 0.
    const Case cases[] = {
        {2.5, 0, "3"},       {-2.5, 0, "-3"},     {0.15, 1, "0.2"},   {1.45, 1, "1.5"},   {2.675, 2, "2.68"},
        {12.04, 1, "12"},    {2.25, 1, "2.3"},    {0.04, 1, "0"},     {-0.04, 1, "0"},    {9.96, 1, "10"},
        {-9.95, 1, "-10"},   {5, 1, "5"},         {1e-05, 1, "0"},    {123456.789, 0, "123457"},
        {1e20, 1, "100000000000000000000"},       {0.5, 0, "1"},      {3.14159, -2, "3"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(roundedDecimal(c.value, c.places).text, QString::fromLatin1(c.text)) << c.value << " " << c.places;
}

TEST(TaskNumbersRounding, NumbersThatAreNotFiniteGiveZero)
{
    // JSON has no way to write NaN or infinity, so such a value must not reach the text.
    for (const double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(roundedDecimal(value, 1).text, QStringLiteral("0"));
}

TEST(TaskNumbersRounding, OneDecimalNumberIsARawNumberWithAPoint)
{
    struct Case
    {
        double value;
        const char *text;
    };
    // Rounds by the same rule as roundedDecimal but keeps the decimal: 3 becomes "3.0" here, where
    // roundedDecimal gives "3" without it.
    const Case cases[] = {{3, "3.0"}, {2.25, "2.3"}, {12.04, "12.0"}, {5, "5.0"}, {0.04, "0.0"},
                          {std::numeric_limits<double>::quiet_NaN(), "0.0"}, {-1.25, "-1.3"}};
    for (const Case &c : cases) {
        const TaskJSON number = oneDecimalNumber(c.value);
        // A raw value keeps its text as written. An ordinary number could lose the ".0".
        EXPECT_EQ(number.kind(), TaskJSON::Kind::raw);
        EXPECT_EQ(number.text(), QString::fromLatin1(c.text)) << c.value;
    }
    // Inside an object the value must stand without quotes, as a number and not as a string.
    const TaskJSON inObject = TaskJSON::object({{QStringLiteral("km"), oneDecimalNumber(3)}});
    EXPECT_EQ(inObject.text(), QStringLiteral(R"({"km":3.0})"));
}

TEST(TaskNumbersLocale, PosixLocaleIsSharedAndUngrouped)
{
    // Comparing addresses shows that one locale object is reused instead of being built on each
    // call.
    EXPECT_EQ(&posixLocale(), &posixLocale());
    EXPECT_EQ(posixLocale().toString(1234567.5, 'f', 1), QStringLiteral("1234567.5"));
}

// Puts a hand-moved clock in place of the standard one, so the sleeps below end when a test calls
// advance() and no real seconds pass.
class TaskNumbersWithinTime : public ::testing::Test
{
protected:
    void SetUp() override { ContinuousClock::install(&clock); }
    void TearDown() override
    {
        // Leftover coroutines must finish while the manual clock is still installed. It is then
        // taken out before the fixture destroys it, or the global pointer would dangle.
        OruTest::drainEvents();
        ContinuousClock::install(nullptr);
    }

    ManualClock clock;
};

// Work that sleeps `need` on the standard clock and then gives `text`.
std::function<QCoro::Task<std::optional<QString>>(CancelToken)> workTaking(std::chrono::nanoseconds need, QString text,
                                                                          std::shared_ptr<std::atomic<int>> started)
{
    // The outer lambda is not a coroutine itself. It passes its captures as parameters to an inner
    // one, whose frame holds copies; a coroutine that used captures directly would read them from
    // a closure that may be gone when it resumes.
    return [need, text, started](CancelToken token) -> QCoro::Task<std::optional<QString>> {
        return [](std::chrono::nanoseconds need, QString text, std::shared_ptr<std::atomic<int>> started,
                  CancelToken token) -> QCoro::Task<std::optional<QString>> {
            // Counted before the sleep, so a test can tell work that never started from work that
            // was cancelled.
            ++*started;
            // The token goes into the sleep, so cancelling the work ends its wait at once.
            QCoro::Task<void> sleeping = ContinuousClock::standard().sleep(need, token);
            co_await std::move(sleeping);
            co_return text;
        }(need, text, started, token);
    };
}

TEST_F(TaskNumbersWithinTime, ALimitOfZeroOrLessNeverStartsTheWork)
{
    for (const std::chrono::nanoseconds limit : {std::chrono::nanoseconds(0ns), std::chrono::nanoseconds(-5s)}) {
        auto started = std::make_shared<std::atomic<int>>(0);
        // Nothing advances the clock here, so this returns only because no sleep is needed.
        const auto result = OruTest::run(withinTime<QString>(limit, workTaking(1s, "x", started)));
        EXPECT_FALSE(result.has_value());
        EXPECT_EQ(started->load(), 0);
    }
}

TEST_F(TaskNumbersWithinTime, WorkThatEndsInTimeGivesItsValue)
{
    auto started = std::make_shared<std::atomic<int>>(0);
    const auto out = OruTest::start(withinTime<QString>(15s, workTaking(2s, "Oslo", started)));
    // The two sleepers are the work and the time limit. Both have to be waiting before the clock
    // moves, since one that joined later would count from the new time and not wake.
    ASSERT_TRUE(OruTest::spinUntil([&] { return clock.pendingSleepers() == 2; }));
    clock.advance(2s);
    ASSERT_TRUE(OruTest::spinUntil([&] { return out->done; }));
    ASSERT_FALSE(out->error);
    EXPECT_EQ(*out->value, std::optional<QString>(QStringLiteral("Oslo")));
}

TEST_F(TaskNumbersWithinTime, SlowWorkGivesNothingAtTheLimitAndIsStopped)
{
    auto started = std::make_shared<std::atomic<int>>(0);
    const auto out = OruTest::start(withinTime<QString>(15s, workTaking(20s, "late", started)));
    ASSERT_TRUE(OruTest::spinUntil([&] { return clock.pendingSleepers() == 2; }));
    // Reaches the 15 s limit while the work still needs 5 s more.
    clock.advance(15s);
    ASSERT_TRUE(OruTest::spinUntil([&] { return out->done; }));
    ASSERT_FALSE(out->error);
    EXPECT_EQ(*out->value, std::nullopt);
    // The losing work was cancelled: its sleep is no longer pending.
    EXPECT_TRUE(OruTest::spinUntil([&] { return clock.pendingSleepers() == 0; }));
}

TEST_F(TaskNumbersWithinTime, FailingWorkCountsAsNoValue)
{
    std::function<QCoro::Task<std::optional<int>>(CancelToken)> failing = [](CancelToken) -> QCoro::Task<std::optional<int>> {
        return []() -> QCoro::Task<std::optional<int>> {
            throw std::runtime_error("lookup failed");
            // Cannot be reached, but it makes the lambda a coroutine, so the exception appears
            // when the task is awaited and not when it is created.
            co_return 1;
        }();
    };
    // The exception is swallowed and looks the same to the caller as a timeout.
    EXPECT_EQ(OruTest::run(withinTime<int>(5s, failing)), std::nullopt);
}

} // namespace

}  // namespace NumbersTests
