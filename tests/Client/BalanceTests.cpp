/*
 * Checks how OruBalance takes in dated reports of a low balance: a report applies only when its
 * date is strictly later than the one held. The first tests work on a local object. The last uses
 * the shared instance, feeds it from a worker thread and through OruAPI::decodeUsage, and runs the
 * event loop before reading the result. It resets that instance at both ends, because the state
 * outlives the test.
 */
#include "ClientFixture.h"

#include <QSignalSpy>
#include <QThread>

#include <thread>

namespace BalanceTests {

using namespace ClientTest;

namespace {

QDateTime at(int seconds)
{
    return QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC).addSecs(seconds);
}

TEST(BalanceTest, StartsNotLowInTheDistantPast)
{
    OruBalance balance;
    EXPECT_FALSE(balance.low());
    // The starting date lies before 1900, so a first report with any present-day date is strictly
    // newer and applies.
    EXPECT_LT(balance.asOf(), QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC));
}

TEST(BalanceTest, OnlyAStrictlyNewerReportApplies)
{
    OruBalance balance;
    QSignalSpy lowSpy(&balance, &OruBalance::lowChanged);
    QSignalSpy asOfSpy(&balance, &OruBalance::asOfChanged);

    struct Step
    {
        bool low;
        int time;
        bool expectLow;
        int expectAsOf;
    };
    const Step steps[] = {
        {true, 10, true, 10},   // first report applies
        {false, 10, true, 10},  // same time: ignored even with another flag
        {false, 5, true, 10},   // older: ignored
        {true, 20, true, 20},   // newer, same flag: only asOf moves
        {false, 30, false, 30}, // newer, other flag
    };
    for (const auto &s : steps) {
        balance.apply(s.low, at(s.time));
        EXPECT_EQ(balance.low(), s.expectLow) << s.time;
        EXPECT_EQ(balance.asOf(), at(s.expectAsOf)) << s.time;
    }
    // The flag flips at the first and last steps; asOf moves at 10, 20 and 30.
    EXPECT_EQ(lowSpy.count(), 2) << "low notified only when it changed";
    EXPECT_EQ(asOfSpy.count(), 3);
}

TEST(BalanceTest, ReportsFromOtherThreadsApplyOnTheMainThread)
{
    // A date later than at(100) left in the shared instance would make the worker's report be
    // ignored.
    OruBalance::shared().resetForTesting();
    QThread *appliedOn = nullptr;
    // Direct, so the lambda runs on the thread that emits; a queued connection would run it on the
    // receiver's thread and prove nothing.
    auto conn = QObject::connect(&OruBalance::shared(), &OruBalance::lowChanged, &OruBalance::shared(),
                                 [&] { appliedOn = QThread::currentThread(); }, Qt::DirectConnection);
    std::thread worker([] { OruBalance::applyOnMain(true, at(100)); });
    worker.join();
    EXPECT_FALSE(OruBalance::shared().low()) << "queued, not applied inside the call";
    ASSERT_TRUE(spinUntil([] { return OruBalance::shared().low(); }));
    EXPECT_EQ(appliedOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(OruBalance::shared().thread(), QCoreApplication::instance()->thread());
    // The lambda refers to a local of this test, while the sender lives on.
    QObject::disconnect(conn);

    // A usage report dated before the held one leaves it in place.
    OruAPI::decodeUsage(R"({"queriesUsed":1,"balanceMicro":1,"lowBalance":false})", at(50));
    drainEvents();
    EXPECT_TRUE(OruBalance::shared().low());
    OruAPI::decodeUsage(R"({"queriesUsed":1,"balanceMicro":1,"lowBalance":false})", at(150));
    ASSERT_TRUE(spinUntil([] { return !OruBalance::shared().low(); }));
    EXPECT_EQ(OruBalance::shared().asOf(), at(150));

    // A failed decode changes nothing.
    EXPECT_ANY_THROW(OruAPI::decodeUsage(R"({"error":"x"})", at(200)));
    drainEvents();
    EXPECT_EQ(OruBalance::shared().asOf(), at(150));
    OruBalance::shared().resetForTesting();
}

} // namespace

}  // namespace BalanceTests
