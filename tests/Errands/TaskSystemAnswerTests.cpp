// One-shot system answers: the first answer is awaited exactly once, whether
// it comes before or after the waiter, from this thread or another; later
// answers are dropped; cancellation ends a wait whose answer never comes;
// and searches on a thread of their own deliver their list or their failure
// as one value.
#include "oru/Errands/Runtime/TaskSystemAnswer.h"

#include "support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <stdexcept>
#include <thread>

namespace TaskSystemAnswerTests {

namespace {

using OruTest::errorAs;

TEST(TaskSystemAnswer, AnAlreadyCancelledWaitThrowsWithoutAskingTheSystem)
{
    CancelSource stop;
    stop.cancel();
    bool started = false;
    auto waited = OruTest::finish(TaskSystemAnswer::wait<int>([&](auto) { started = true; }, stop.token()));
    EXPECT_TRUE(errorAs<Cancelled>(waited->error).has_value());
    EXPECT_FALSE(started);
}

TEST(TaskSystemAnswer, GivesTheFirstAnswerWhenItComesAndDropsTheRest)
{
    enum class When { beforeTheWaiter, laterHere, laterOnAnotherThread };
    const struct
    {
        When when;
        QList<int> answers;
    } cases[] = {
        {When::beforeTheWaiter, {7}},
        {When::beforeTheWaiter, {7, 8, 9}},
        {When::laterHere, {7}},
        {When::laterHere, {7, 8}},
        {When::laterOnAnotherThread, {7, 8}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.when));
        int starts = 0;
        TaskSystemAnswer::Answer<int> given;
        auto start = [&](TaskSystemAnswer::Answer<int> answer) {
            ++starts;
            given = answer;
            if (c.when == When::beforeTheWaiter) {
                for (int a : c.answers)
                    answer(a);
            }
        };
        auto waited = OruTest::start(TaskSystemAnswer::wait<int>(start));
        EXPECT_EQ(starts, 1);
        ASSERT_TRUE(given);
        if (c.when == When::laterHere) {
            EXPECT_FALSE(waited->done);
            for (int a : c.answers)
                given(a);
        } else if (c.when == When::laterOnAnotherThread) {
            std::thread([&] {
                for (int a : c.answers)
                    given(a);
            }).join();
        }
        ASSERT_TRUE(OruTest::spinUntil([&] { return waited->done; }));
        EXPECT_EQ(waited->value, c.answers.first());
        EXPECT_FALSE(waited->error);
        // The callback outlives the wait; a late answer does no harm.
        given(99);
        OruTest::drainEvents();
        EXPECT_EQ(waited->value, c.answers.first());
    }
}

TEST(TaskSystemAnswer, CancellingAWaitWhoseAnswerNeverComesEndsIt)
{
    for (bool fromAnotherThread : {false, true}) {
        SCOPED_TRACE(fromAnotherThread);
        CancelSource stop;
        TaskSystemAnswer::Answer<bool> given;
        auto waited = OruTest::start(
            TaskSystemAnswer::wait<bool>([&](TaskSystemAnswer::Answer<bool> answer) { given = answer; }, stop.token()));
        OruTest::drainEvents();
        EXPECT_FALSE(waited->done);
        if (fromAnotherThread)
            std::thread([stop]() mutable { stop.cancel(); }).join();
        else
            stop.cancel();
        ASSERT_TRUE(OruTest::spinUntil([&] { return waited->done; }));
        EXPECT_TRUE(errorAs<Cancelled>(waited->error).has_value());
        EXPECT_FALSE(waited->value.has_value());
        // The system's answer after all: dropped, nothing resumed twice.
        ASSERT_TRUE(given);
        given(true);
        OruTest::drainEvents();
        EXPECT_FALSE(waited->value.has_value());
    }
}

// The token's callbacks run in the order they were added: one added before
// the wait (a caller's stop flag, which a search on its own thread watches)
// can let the system answer while the cancellation is still running, before
// the wait's own callback has ended it. That answer is late all the same.
TEST(TaskSystemAnswer, AnAnswerGivenWhileTheCancellationRunsIsDropped)
{
    CancelSource stop;
    TaskSystemAnswer::Answer<QString> given;
    auto hook = stop.token().onCancelAnyThread([&] {
        if (given)
            given(QStringLiteral("late"));
    });
    auto waited = OruTest::start(TaskSystemAnswer::wait<QString>(
        [&](TaskSystemAnswer::Answer<QString> answer) { given = answer; }, stop.token()));
    OruTest::drainEvents();
    ASSERT_FALSE(waited->done);
    stop.cancel();
    ASSERT_TRUE(OruTest::spinUntil([&] { return waited->done; }));
    EXPECT_TRUE(errorAs<Cancelled>(waited->error).has_value());
    EXPECT_FALSE(waited->value.has_value());
    hook.remove();
}

TEST(TaskSystemAnswer, ACancellationAfterTheAnswerChangesNothing)
{
    CancelSource stop;
    auto waited = OruTest::start(
        TaskSystemAnswer::wait<QString>([](auto answer) { answer(QStringLiteral("poweredOn")); }, stop.token()));
    stop.cancel();
    ASSERT_TRUE(OruTest::spinUntil([&] { return waited->done; }));
    EXPECT_EQ(waited->value, QStringLiteral("poweredOn"));
    EXPECT_FALSE(waited->error);
}

// ---------------------------------------------------------------- searches

using Outcome = TaskSystemAnswer::SearchOutcome<QString>;

QCoro::Task<Outcome> search(std::function<QList<QString>(std::function<bool()>)> body, std::function<bool()> stop,
                            CancelToken token = {})
{
    return TaskSystemAnswer::wait<Outcome>(
        [body, stop](TaskSystemAnswer::Answer<Outcome> answer) { TaskSystemAnswer::runSearch<QString>(body, stop, answer); },
        token);
}

TEST(TaskSystemAnswerSearch, DeliversTheListOrTheFailureAsOneValue)
{
    const auto found = OruTest::run(search([](auto) { return QList<QString>{"Ada", "Grace"}; }, [] { return false; }));
    ASSERT_TRUE(found.succeeded());
    EXPECT_EQ(found.items(), (QList<QString>{"Ada", "Grace"}));
    EXPECT_FALSE(found.error());

    // A failed search is an answer too: the wait itself does not throw.
    const auto failed = OruTest::run(search(
        [](auto) -> QList<QString> { throw std::runtime_error("the address book is locked"); }, [] { return false; }));
    ASSERT_FALSE(failed.succeeded());
    EXPECT_EQ(errorAs<std::runtime_error>(failed.error()).value_or(std::runtime_error("")).what(),
              std::string("the address book is locked"));
}

TEST(TaskSystemAnswerSearch, RunsOffTheInterfaceThread)
{
    std::atomic<bool> onMain = true;
    const auto found = OruTest::run(search(
        [&](auto) {
            onMain = isMainThread();
            return QList<QString>{};
        },
        [] { return false; }));
    EXPECT_TRUE(found.succeeded());
    EXPECT_FALSE(onMain.load());
}

// A cancelled wait ends at once; the search still running sees its stop
// check turn true (the caller's flag, set by its own cancellation hook) and
// its late outcome is dropped.
TEST(TaskSystemAnswerSearch, ACancelledSearchStopsAndItsLateOutcomeIsDropped)
{
    CancelSource stop;
    auto claimed = std::make_shared<std::atomic<bool>>(false);
    auto running = std::make_shared<std::binary_semaphore>(0);
    auto sawStop = std::make_shared<std::binary_semaphore>(0);
    auto hook = stop.token().onCancelAnyThread([claimed] { *claimed = true; });
    auto waited = OruTest::start(search(
        [running, sawStop](std::function<bool()> shouldStop) {
            running->release();
            while (!shouldStop())
                std::this_thread::yield();
            sawStop->release();
            return QList<QString>{"late"};
        },
        [claimed] { return claimed->load(); }, stop.token()));
    running->acquire();
    stop.cancel();
    ASSERT_TRUE(OruTest::spinUntil([&] { return waited->done; }));
    EXPECT_TRUE(errorAs<Cancelled>(waited->error).has_value());
    sawStop->acquire();
    OruTest::drainEvents();
    EXPECT_FALSE(waited->value.has_value());
    hook.remove();
}

} // namespace

}  // namespace TaskSystemAnswerTests
