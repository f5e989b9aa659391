/*
 * Checks the rules that decide when a shell command may enter the sandbox and when its place is
 * given back. The exclusion lets ordinary commands run side by side, while an alone one waits for
 * them and makes later arrivals wait in turn. Admissions are coroutines, so the tests drain events
 * before they read whether one is done, and each admitted command is paired with finish() to let
 * the next in. The lease and the gate count holders: the lease runs its callback after the last
 * release, and the gate's drain waits until the passes are back.
 */
#include "support/EventLoopHelpers.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Shell/TaskShellAdmission.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace TaskShellAdmissionTests {

using namespace std::chrono_literals;

namespace {

// wedged must stay declared before exclusion, which is constructed with it; members are built in
// declaration order and destroyed in reverse.
struct Admissions
{
    SandboxWedged wedged;
    TaskShellExclusion exclusion{wedged};

    std::shared_ptr<OruTest::Outcome<void>> admit(bool alone, CancelToken token = {})
    {
        return OruTest::start(exclusion.admit(alone, token));
    }
};

} // namespace

TEST(TaskShellExclusionTest, AloneWaitsForOrdinaryOnesAndHoldsBackLaterOnes)
{
    Admissions a;
    auto first = a.admit(false);
    auto second = a.admit(false);
    auto third = a.admit(false);
    OruTest::drainEvents();
    ASSERT_TRUE(first->done && second->done && third->done);
    EXPECT_EQ(a.exclusion.running(), 3);

    auto alone = a.admit(true);
    auto later = a.admit(false);
    OruTest::drainEvents();
    EXPECT_FALSE(alone->done);
    EXPECT_FALSE(later->done);

    // Two of the three ordinary commands end. One is still running, so the alone command must keep
    // waiting. The argument says whether the ending command ran alone.
    a.exclusion.finish(false);
    a.exclusion.finish(false);
    OruTest::drainEvents();
    EXPECT_FALSE(alone->done);
    a.exclusion.finish(false);
    OruTest::drainEvents();
    EXPECT_TRUE(alone->done);
    EXPECT_FALSE(alone->error);
    EXPECT_FALSE(later->done) << "an ordinary command behind an alone one waits for it";
    EXPECT_TRUE(a.exclusion.aloneRunning());

    a.exclusion.finish(true);
    OruTest::drainEvents();
    EXPECT_TRUE(later->done);
    EXPECT_EQ(a.exclusion.running(), 1);
}

TEST(TaskShellExclusionTest, AloneStartsAtOnceWhenNothingRunsAndOrdinaryWaits)
{
    Admissions a;
    auto alone = a.admit(true);
    OruTest::drainEvents();
    ASSERT_TRUE(alone->done);
    auto ordinary = a.admit(false);
    OruTest::drainEvents();
    EXPECT_FALSE(ordinary->done);
    a.exclusion.finish(true);
    OruTest::drainEvents();
    EXPECT_TRUE(ordinary->done);
}

// The alone waiter is the only thing that keeps the last command out, since two ordinary ones may
// run together. Cancelling it must therefore let that command in while the first is still running.
TEST(TaskShellExclusionTest, CancelledWaiterLeavesAndThoseBehindMoveUp)
{
    Admissions a;
    auto running = a.admit(false);
    CancelSource stopAlone;
    auto alone = a.admit(true, stopAlone.token());
    auto behind = a.admit(false);
    OruTest::drainEvents();
    ASSERT_FALSE(alone->done);
    ASSERT_FALSE(behind->done);

    stopAlone.cancel();
    OruTest::drainEvents();
    ASSERT_TRUE(alone->done);
    EXPECT_TRUE(OruTest::errorAs<Cancelled>(alone->error));
    EXPECT_TRUE(behind->done) << "the ordinary command behind is let in at once";
    EXPECT_EQ(a.exclusion.waiting(), 0u);
}

// Nothing runs here, so the caller would get in at once; the cancelled token has to win even
// without a wait. running() stays 0, so no finish() is owed.
TEST(TaskShellExclusionTest, AlreadyCancelledCallerIsNeverAdmitted)
{
    Admissions a;
    CancelSource stop;
    stop.cancel();
    auto outcome = a.admit(false, stop.token());
    OruTest::drainEvents();
    ASSERT_TRUE(outcome->done);
    EXPECT_TRUE(OruTest::errorAs<Cancelled>(outcome->error));
    EXPECT_EQ(a.exclusion.running(), 0);
}

// The failure sets the wedged mark that the fixture shares with the exclusion, and waiters get its
// text as their error. The running command keeps its admission.
TEST(TaskShellExclusionTest, FailWaitingWedgesAndFailsOnlyTheWaiting)
{
    Admissions a;
    auto alone = a.admit(true);
    auto waiting = a.admit(false);
    OruTest::drainEvents();
    a.exclusion.failWaiting();
    OruTest::drainEvents();
    ASSERT_TRUE(waiting->done);
    const auto error = OruTest::errorAs<TaskToolError>(waiting->error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), QString::fromUtf8(SandboxWedged::kText));
    EXPECT_TRUE(a.wedged.isSet());
    EXPECT_TRUE(a.exclusion.aloneRunning()) << "a running admission is not touched";
}

// A new lease already has one holder. hold() makes two, so the first release leaves one and only
// the second runs the callback.
TEST(TaskShellLeaseTest, EndsOnceAfterTheLastHolder)
{
    int ends = 0;
    TaskShellLease lease([&ends] { ++ends; });
    lease.hold(); // a start attempt
    lease.release(); // the run ends first
    EXPECT_EQ(ends, 0) << "the start attempt still holds the admission";
    lease.release();
    EXPECT_EQ(ends, 1);
}

TEST(TaskShellGateTest, ClosedGateRefusesAndDrainWaitsForPasses)
{
    TaskShellGate gate;
    // Held in an optional so that the test can give the pass back at a chosen moment by destroying
    // it.
    std::optional<TaskShellGate::Pass> inside(gate.pass());
    EXPECT_EQ(gate.passes(), 1);
    // Closing stops new passes but does not revoke the one already given, which is what drain has
    // to wait for.
    gate.close();
    try {
        gate.pass();
        FAIL() << "a closed gate lets nobody in";
    } catch (const TaskToolError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("The sandbox is being washed away. Try again in a moment."));
    }

    ManualClock clock;
    auto drained = OruTest::start(gate.drain(5s, clock));
    OruTest::drainEvents();
    EXPECT_FALSE(drained->done);
    inside.reset();
    clock.advance(10ms);
    ASSERT_TRUE(OruTest::spinUntil([&] { return drained->done; }));
    EXPECT_TRUE(*drained->value);

    std::optional<TaskShellGate::Pass> stuck;
    // The gate is still closed from above and pass() would throw, so it must be reopened first.
    gate.reopen();
    stuck.emplace(gate.pass());
    auto timedOut = OruTest::start(gate.drain(50ms, clock));
    // Ten steps of 10 ms can move the clock 100 ms, enough to cross the 50 ms limit. Draining
    // before each step lets the coroutine go on to its next wait. The stuck pass is never
    // returned, so drain answers false.
    for (int i = 0; i < 10 && !timedOut->done; ++i) {
        OruTest::drainEvents();
        clock.advance(10ms);
    }
    ASSERT_TRUE(OruTest::spinUntil([&] { return timedOut->done; }));
    EXPECT_FALSE(*timedOut->value);
}

}  // namespace TaskShellAdmissionTests
