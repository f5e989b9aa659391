// One screen call at a time plans or acts: the screen lock's ownership and
// the wait of a call that finds the screen taken.
#include "Screen/ScreenGateFixture.h"

namespace ScreenLockTests {

namespace {

// Adds short ways to run an operation under the fixture's screen lock, with int as the result type
// throughout.
class ScreenLockTests : public ScreenGateFixture
{
protected:
    // Builds the call directly and skips runCall, so there is no plan or card and the lock is
    // tested alone.
    ScreenCallRef callWith(const std::shared_ptr<LiveRecord> &record)
    {
        return std::make_shared<ScreenCall>(arguments(), liveFor(record));
    }
    QCoro::Task<int> locked(ScreenCallRef call, bool recheck, std::function<QCoro::Task<int>()> operation)
    {
        return access->withScreenLock<int>(std::move(call), recheck, std::move(operation));
    }
    static QCoro::Task<int> value(int number) { co_return number; }
    // The co_return is never reached, but it makes this a coroutine: the refusal is kept in the
    // task and comes out when the task is awaited, not while the operation is being called.
    static QCoro::Task<int> failing() { throw ScreenAccess::refusal(QStringLiteral("no")); co_return 0; }
};

// Claims are not counted. The first owner claims twice, yet its single release frees the screen,
// and a release by anyone else changes nothing.
TEST(ScreenLockOwnerTests, OnlyTheOwnerReleasesAndAClaimByTheOwnerHolds)
{
    ScreenLock lock;
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    EXPECT_TRUE(lock.claim(first));
    EXPECT_TRUE(lock.claim(first));
    EXPECT_FALSE(lock.claim(second));
    lock.release(second);
    EXPECT_EQ(lock.owner(), first);
    lock.release(first);
    EXPECT_FALSE(lock.owner());
    EXPECT_TRUE(lock.claim(second));
}

TEST_F(ScreenLockTests, AFreeScreenIsTakenAtOnceWithoutAWaitingLine)
{
    auto record = std::make_shared<LiveRecord>();
    auto call = callWith(record);
    ScreenLock *screen = &lock;
    const QUuid id = call->id;
    // Filled in from within the operation, since the lock is free again by the time the call
    // returns.
    std::optional<QUuid> ownerInside;
    std::function<QCoro::Task<int>()> operation = [screen, &ownerInside]() {
        ownerInside = screen->owner();
        return value(5);
    };
    EXPECT_EQ(OruTest::run(locked(call, false, operation)), 5);
    EXPECT_EQ(ownerInside, id);
    EXPECT_TRUE(record->progress.isEmpty());
    // No pause at all: a free screen is claimed before the first wait, so the call costs no time
    // and shows no line.
    EXPECT_EQ(pauses, 0);
    EXPECT_FALSE(lock.owner());
}

TEST_F(ScreenLockTests, AWaitingCallShowsTheLineTakesTheScreenOnReleaseAndClearsIt)
{
    const QUuid other = QUuid::createUuid();
    ASSERT_TRUE(lock.claim(other));
    ScreenLock *screen = &lock;
    // The first two pauses leave the screen taken and the third releases it, so the next claim
    // succeeds and the count stays at 3.
    onPause = [this, screen, other] {
        if (pauses == 3)
            screen->release(other);
    };
    auto record = std::make_shared<LiveRecord>();
    std::function<QCoro::Task<int>()> operation = [] { return value(1); };
    EXPECT_EQ(OruTest::run(locked(callWith(record), false, operation)), 1);
    // One line for the whole wait, however many pauses it takes, and then an empty text to clear
    // it.
    EXPECT_EQ(record->progress, (QStringList{ScreenAccess::waitingText(), QString()}));
    EXPECT_EQ(pauses, 3);
    EXPECT_FALSE(lock.owner());
}

TEST_F(ScreenLockTests, StoppingAWaitingCallEndsItAndTheOwnerKeepsTheScreen)
{
    const QUuid other = QUuid::createUuid();
    ASSERT_TRUE(lock.claim(other));
    auto record = std::make_shared<LiveRecord>();
    CancelSource source = record->cancel;
    // Cancels within the second pause, which notices it before returning, so the call ends without
    // another try for the screen.
    onPause = [this, source]() mutable {
        if (pauses == 2)
            source.cancel();
    };
    bool ran = false;
    std::function<QCoro::Task<int>()> operation = [&ran] {
        ran = true;
        return value(1);
    };
    EXPECT_TRUE(OruTest::errorAs<Cancelled>(OruTest::failureOf(locked(callWith(record), false, operation))));
    EXPECT_FALSE(ran);
    // The waiting line is cleared on this path too; otherwise it would stay up for a call that has
    // ended.
    EXPECT_EQ(record->progress, (QStringList{ScreenAccess::waitingText(), QString()}));
    // The stopped call never owned the screen, so its way out must leave the other claim alone.
    EXPECT_EQ(lock.owner(), other);
}

TEST_F(ScreenLockTests, TheScreenIsFreedWhenTheOperationOrTheRecheckFails)
{
    auto record = std::make_shared<LiveRecord>();
    std::function<QCoro::Task<int>()> broken = [] { return failing(); };
    EXPECT_TRUE(OruTest::errorAs<TaskToolRefusal>(OruTest::failureOf(locked(callWith(record), false, broken))));
    EXPECT_FALSE(lock.owner());

    // The first run made no permission check, so the count is still zero and the very first
    // re-check throws. It happens after the screen was claimed and before the operation, so the
    // claim has to be undone although nothing ran.
    record->neverFrom = 1;
    bool ran = false;
    std::function<QCoro::Task<int>()> operation = [&ran] {
        ran = true;
        return value(1);
    };
    EXPECT_TRUE(OruTest::errorAs<TaskLevelRefusal>(OruTest::failureOf(locked(callWith(record), true, operation))));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(lock.owner());
    // Without the re-check the level is not asked.
    EXPECT_EQ(OruTest::run(locked(callWith(record), false, operation)), 1);
}

TEST_F(ScreenLockTests, TwoCallsNeverHoldTheScreenTogether)
{
    auto firstRecord = std::make_shared<LiveRecord>();
    auto secondRecord = std::make_shared<LiveRecord>();
    auto first = callWith(firstRecord);
    auto second = callWith(secondRecord);
    // Keeps the first call suspended inside its operation, and so in possession of the screen,
    // until it is fulfilled. The lambdas hold copies that share one state.
    OnceBox<void> gate;
    std::function<QCoro::Task<int>()> holding = [gate]() mutable -> QCoro::Task<int> {
        co_await gate;
        co_return 1;
    };
    // Started and not run to its end, because it cannot finish until the second call's pauses open
    // the gate.
    auto firstOutcome = OruTest::start(locked(first, false, holding));
    std::optional<QUuid> ownerDuringSecond;
    ScreenLock *screen = &lock;
    std::function<QCoro::Task<int>()> looking = [screen, &ownerDuringSecond] {
        ownerDuringSecond = screen->owner();
        return value(2);
    };
    // The second call waits while the first holds the screen; its pauses
    // hand the first call its answer after two rounds.
    onPause = [this, gate]() mutable {
        // Fulfilled from the second call's second pause, so the second call has surely found the
        // screen taken before the first one lets go.
        if (pauses == 2)
            gate.fulfil();
    };
    auto secondOutcome = OruTest::start(locked(second, false, looking));
    // Turns the event loop until both calls are done, since each needs the other to move on.
    ASSERT_TRUE(OruTest::spinUntil([&] { return firstOutcome->done && secondOutcome->done; }));
    // The lock names the second call while its operation runs, so the first had already given the
    // screen up.
    EXPECT_EQ(ownerDuringSecond, second->id);
    // value(0) gives an empty string for an empty list, so a missing line fails the comparison and
    // does not index out of range.
    EXPECT_EQ(secondRecord->progress.value(0), ScreenAccess::waitingText());
    EXPECT_FALSE(lock.owner());
}

} // namespace

}  // namespace ScreenLockTests
