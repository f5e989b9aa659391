// The bridge from asynchronous callers to the notes store: nothing runs
// before the launch recovery has ended, work leaves the caller's thread, its
// value or error comes back unchanged, and a cancelled caller only marks the
// work cancelled.
#include "oru/Errands/Contract/MemoryBackground.h"

#include "oru/Platform/UserDefaults.h"
#include "tests/support/EventLoopHelpers.h"

#include <QCoroFuture>
#include <QPromise>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace MemoryBackgroundTests {

namespace {

// Checks how TaskContract::runInBackground carries work to a memory store and brings the outcome
// back. Tests that need just the result wait through settle, while those that must act during the
// call start it, change the recovery or the cancel source, and then spin the event loop until the
// outcome is done. Values shared with the work are atomics, since it runs on another thread.
template <typename T>
T settle(QCoro::Task<T> task)
{
    return OruTest::run(std::move(task));
}

class MemoryBackgroundTest : public ::testing::Test
{
protected:
    QTemporaryDir root;
    MemoryUserDefaults defaults;
    // The store is given the folder's path and the address of the defaults, so it is declared
    // after both and destroyed before them.
    MemoryStore store{MemoryLocation(root.path(), &defaults, MemoryLocation::Bookmarks{})};
};

TEST_F(MemoryBackgroundTest, WithoutARecoveryWorkRunsOffTheCallersThread)
{
    QThread *caller = QThread::currentThread();
    auto work = [](MemoryStore &) { return QThread::currentThread(); };
    QThread *ranOn = settle(TaskContract::runInBackground(store, work));
    EXPECT_NE(ranOn, caller);
}

TEST_F(MemoryBackgroundTest, WorkWaitsForTheRecoveryEvenWhenTheCallerIsCancelled)
{
    QPromise<void> recovery;
    // A started but unfinished promise is what a recovery still in progress looks like to the
    // store.
    recovery.start();
    store.setLaunchRecovery(recovery.future());
    std::atomic<bool> ran{false};
    CancelSource caller;
    // Cancelled before the call even begins, and still the work must run: it learns of the cancel
    // through its token.
    caller.cancel();

    auto work = [&ran](MemoryStore &, CancelToken token) {
        ran = true;
        return token.isCancelled();
    };
    const auto outcome = OruTest::start(TaskContract::runInBackground(store, work, caller.token()));
    // The bridge waits while the recovery is still running.
    OruTest::drainEvents();
    EXPECT_FALSE(ran.load());

    recovery.finish();
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    EXPECT_TRUE(ran.load());
    ASSERT_TRUE(outcome->value.has_value());
    EXPECT_TRUE(*outcome->value);
}

TEST_F(MemoryBackgroundTest, AnUncancelledCallerLeavesTheWorkUncancelled)
{
    auto work = [](MemoryStore &, CancelToken token) { return token.isCancelled(); };
    EXPECT_FALSE(settle(TaskContract::runInBackground(store, work)));
}

TEST_F(MemoryBackgroundTest, ACallerCancelledDuringWorkGetsTheWorksOwnResult)
{
    CancelSource caller;
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    auto work = [&](MemoryStore &) {
        started = true;
        // Keeps the work busy until the test has cancelled the caller, so the cancel is sure to
        // fall within the work.
        while (!release.load())
            QThread::yieldCurrentThread();
        return 42;
    };
    const auto outcome = OruTest::start(TaskContract::runInBackground(store, work, caller.token()));
    // The result is kept and asserted after the release. An assertion failing here would leave the
    // test at once, with the work still spinning on local variables that are gone.
    const bool began = OruTest::spinUntil([&] { return started.load(); });
    caller.cancel();
    release = true;
    ASSERT_TRUE(began);
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->value.has_value());
    EXPECT_EQ(*outcome->value, 42);
}

TEST_F(MemoryBackgroundTest, TheWorksErrorReachesTheCallerUnchanged)
{
    // The return type is spelled out because a body that only throws would be deduced as void.
    auto work = [](MemoryStore &) -> int { throw MemoryStoreError(MemoryStoreError::Case::unavailable); };
    const auto error = OruTest::errorAs<MemoryStoreError>(OruTest::failureOf(TaskContract::runInBackground(store, work)));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), MemoryStoreError::Case::unavailable);
}

TEST_F(MemoryBackgroundTest, TheWorkGetsTheStore)
{
    // Returning the address shows that the work gets this very store and not a copy.
    auto work = [](MemoryStore &given) { return &given; };
    EXPECT_EQ(settle(TaskContract::runInBackground(store, work)), &store);
}

} // namespace

}  // namespace MemoryBackgroundTests
