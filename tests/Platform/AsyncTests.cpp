/*
 * Tests cancel tokens, a box that is settled once, hops between threads and the race of work
 * against a deadline. Coroutines under test are run through awaitInto(), which writes the value or
 * error, the thread and the number of endings into an Outcome that the test owns. LoopThread gives
 * a second thread with an event loop, and deadlines run on a ManualClock, so time passes only
 * through advance(). The coroutines keep raw pointers to their Outcome, which must therefore live
 * until they have ended.
 */
#include "oru/Platform/Async.h"
#include "oru/Platform/ContinuousClock.h"

#include <QCoreApplication>
#include <QThread>

#include "support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace AsyncTests {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

using OruTest::spinUntil;

// A worker thread with a running event loop and an object living on it.
struct LoopThread
{
    QThread thread;
    // Has no owner in this struct: the connection to finished() deletes it, so the destructor must
    // not.
    QObject *context = new QObject;

    LoopThread()
    {
        // An object can only be pushed to another thread from the one it lives on, which here is
        // the constructing thread.
        context->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, context, &QObject::deleteLater);
        thread.start();
    }
    ~LoopThread()
    {
        // quit() makes the event loop return and wait() blocks until the thread has ended; a
        // QThread must not be destroyed while it still runs.
        thread.quit();
        thread.wait();
    }
    // Runs fn on the thread and waits for it (and for everything posted to
    // the thread before it).
    void run(const std::function<void()> &fn) { QMetaObject::invokeMethod(context, fn, Qt::BlockingQueuedConnection); }
};

// Only the counter is atomic. The other fields are plain and are written before it goes up, so a
// test reads them once it has seen the count, or once it knows the coroutine's thread is past that
// point.
template<class T>
struct Outcome
{
    std::atomic<int> resumptions{0};
    std::optional<T> value;
    QString error;
    QThread *thread = nullptr;
};

template<class T>
QCoro::Task<void> awaitInto(QCoro::Task<T> task, Outcome<T> *out)
{
    try {
        // The await comes first, so a task that throws leaves value empty and sets only error.
        out->value.emplace(co_await std::move(task));
    } catch (const Cancelled &) {
        out->error = QStringLiteral("cancelled");
    } catch (const std::exception &e) {
        out->error = QString::fromUtf8(e.what());
    }
    out->thread = QThread::currentThread();
    // Must stay last: a test on another thread takes a raised count as the sign that value, error
    // and thread are written.
    out->resumptions.fetch_add(1);
}

// Wraps the box in a task so that awaitInto() can take it. Copies of a box share one state, which
// is why the test can settle its own copy and wake this one. The inner lambda takes the box as a
// parameter, because parameters are copied into the coroutine's frame.
template<class T>
QCoro::Task<void> awaitBox(OnceBox<T> box, Outcome<T> *out)
{
    return awaitInto<T>([](OnceBox<T> b) -> QCoro::Task<T> { co_return co_await b; }(box), out);
}

} // namespace

// ---------------------------------------------------------------------------
// Cancellation

TEST(AsyncTests, DefaultTokenIsNeverCancelledAndNeverCallsBack)
{
    CancelToken token;
    EXPECT_FALSE(token.canBeCancelled());
    EXPECT_FALSE(token.isCancelled());
    EXPECT_NO_THROW(token.throwIfCancelled());
    QObject context;
    bool ran = false;
    // With no source behind the token nothing could ever call back, so the registration is
    // inactive from the start.
    EXPECT_FALSE(token.onCancel(&context, [&] { ran = true; }).isActive());
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST(AsyncTests, OnCancelRunsOnceOnItsContextThread)
{
    // Registered before cancel, after cancel, removed, context destroyed.
    CancelSource source;
    CancelToken token = source.token();
    QObject context;
    int before = 0, removed = 0, orphaned = 0, after = 0;
    // The returned registration is dropped here, and the callback still runs: letting go of the
    // handle does not remove it, only remove() does.
    token.onCancel(&context, [&] { ++before; });
    auto registration = token.onCancel(&context, [&] { ++removed; });
    EXPECT_TRUE(registration.isActive());
    registration.remove();
    // Removing twice is allowed and changes nothing.
    registration.remove();
    EXPECT_FALSE(registration.isActive());
    {
        // Destroyed before cancel(), which ends its registration too, so orphaned stays 0.
        QObject shortLived;
        token.onCancel(&shortLived, [&] { ++orphaned; });
    }
    source.cancel();
    EXPECT_EQ(before, 1) << "same thread: runs inside cancel()";
    // A source cancels once; this second call must leave before at 1.
    source.cancel();
    token.onCancel(&context, [&] { ++after; });
    EXPECT_EQ(after, 1) << "already cancelled: runs at once";
    // Lets any call that was wrongly queued run now, so that the counts below would show it.
    QCoreApplication::processEvents();
    EXPECT_EQ(before, 1);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(orphaned, 0);
    EXPECT_TRUE(token.isCancelled());
    EXPECT_THROW(token.throwIfCancelled(), Cancelled);
}

TEST(AsyncTests, CancelFromAnotherThreadRunsCallbackOnTheContextThread)
{
    CancelSource source;
    QObject context;
    std::atomic<QThread *> ranOn{nullptr};
    std::atomic<QThread *> anyThreadRanOn{nullptr};
    source.token().onCancel(&context, [&] { ranOn = QThread::currentThread(); });
    source.token().onCancelAnyThread([&] { anyThreadRanOn = QThread::currentThread(); });
    QThread *cancelThread = nullptr;
    // Declared after source and context, so its thread has stopped before they are destroyed.
    LoopThread other;
    other.run([&] {
        cancelThread = QThread::currentThread();
        source.cancel();
    });
    EXPECT_EQ(anyThreadRanOn.load(), cancelThread);
    // run() returned only after cancel() did, and this thread has not handled events since, so a
    // null here means the callback is waiting in the queue.
    EXPECT_EQ(ranOn.load(), nullptr) << "queued, not run on the cancelling thread";
    ASSERT_TRUE(spinUntil([&] { return ranOn.load() != nullptr; }));
    EXPECT_EQ(ranOn.load(), QThread::currentThread());
}

TEST(AsyncTests, LinkedSourceFollowsItsParentButNotTheOtherWayRound)
{
    {
        CancelSource parent;
        CancelSource child(parent.token());
        QObject context;
        int childCallbacks = 0;
        child.token().onCancel(&context, [&] { ++childCallbacks; });
        parent.cancel();
        EXPECT_TRUE(child.isCancelled());
        EXPECT_EQ(childCallbacks, 1);
    }
    {
        CancelSource parent;
        CancelSource child(parent.token());
        CancelSource grandchild(child.token());
        // Cancels the middle of a chain of three: it goes down to the grandchild and not up to the
        // parent.
        child.cancel();
        EXPECT_TRUE(grandchild.isCancelled());
        EXPECT_FALSE(parent.isCancelled());
    }
    {
        CancelSource parent;
        parent.cancel();
        CancelSource child(parent.token());
        EXPECT_TRUE(child.isCancelled()) << "linked to an already cancelled parent";
    }
    {
        // A child that went away before its parent is cancelled.
        CancelSource parent;
        { CancelSource child(parent.token()); }
        EXPECT_NO_THROW(parent.cancel());
    }
    {
        // The braces matter: with round brackets this line would declare a function instead of a
        // source.
        CancelSource unlinked{CancelToken()};
        EXPECT_FALSE(unlinked.isCancelled());
        unlinked.cancel();
        EXPECT_TRUE(unlinked.isCancelled());
    }
}

// ---------------------------------------------------------------------------
// OnceBox

TEST(AsyncTests, OnceBoxFulfilledFromAnotherThreadResumesOnTheWaitersThreadOnce)
{
    OnceBox<QString> box;
    Outcome<QString> out;
    awaitBox(box, &out);
    EXPECT_EQ(out.resumptions.load(), 0);
    // The starting values are the opposite of the expected ones, so the checks pass only if the
    // thread has stored both results.
    std::atomic<bool> first{false}, second{true};
    std::thread fulfiller([&] {
        first = box.fulfil(QStringLiteral("one"));
        second = box.fulfil(QStringLiteral("two"));
    });
    // After the join the box is settled, but the waiter belongs to this thread and resumes only
    // when its events are handled, hence the wait below.
    fulfiller.join();
    EXPECT_TRUE(first.load());
    EXPECT_FALSE(second.load());
    EXPECT_FALSE(box.fail(std::runtime_error("late")));
    ASSERT_TRUE(spinUntil([&] { return out.resumptions.load() > 0; }));
    // Gives a second resumption, if one had been posted, the chance to raise the count above 1.
    QCoreApplication::processEvents();
    EXPECT_EQ(out.resumptions.load(), 1);
    EXPECT_EQ(out.value, QStringLiteral("one"));
    EXPECT_EQ(out.thread, QThread::currentThread());
}

TEST(AsyncTests, OnceBoxWaiterOnAWorkerThreadResumesThere)
{
    LoopThread worker;
    OnceBox<int> box;
    Outcome<int> out;
    worker.run([&] { awaitBox(box, &out); });
    EXPECT_TRUE(box.fulfil(5));
    // fulfil() posted the resumption to the worker, so this empty call returns after it has run
    // and the fields can be read without polling.
    worker.run([] {});
    EXPECT_EQ(out.resumptions.load(), 1);
    EXPECT_EQ(out.value, 5);
    EXPECT_EQ(out.thread, &worker.thread);
}

TEST(AsyncTests, OnceBoxSettledBeforeTheAwaitAndFailuresAndCancellation)
{
    {
        OnceBox<int> box;
        box.fulfil(3);
        Outcome<int> out;
        awaitBox(box, &out);
        EXPECT_EQ(out.value, 3) << "no suspension when already settled";
    }
    {
        OnceBox<int> box;
        Outcome<int> out;
        awaitBox(box, &out);
        // The waiter lives on this thread, so it resumes inside this call and error can be checked
        // on the next line.
        box.fail(std::runtime_error("broken"));
        EXPECT_EQ(out.error, QStringLiteral("broken"));
    }
    {
        OnceBox<void> box;
        CancelSource source;
        // Ties the box to the token: cancelling settles it with Cancelled, and a later fulfil() is
        // refused like any second settlement.
        box.failOnCancel(source.token());
        bool threw = false;
        [](OnceBox<void> b, bool *flag) -> QCoro::Task<void> {
            try {
                co_await b;
            } catch (const Cancelled &) {
                *flag = true;
            }
        }(box, &threw);
        source.cancel();
        EXPECT_TRUE(threw);
        EXPECT_FALSE(box.fulfil());
    }
}

// ---------------------------------------------------------------------------
// Thread hops

TEST(AsyncTests, PostToMainRunsOnTheMainThreadAndNeverInline)
{
    EXPECT_TRUE(isMainThread());
    std::atomic<int> ran{0};
    std::atomic<bool> onMain{false};
    postToMain([&] { ran.fetch_add(1); });
    // Still 0 although the call came from the main thread itself: the function is queued and needs
    // the event loop.
    EXPECT_EQ(ran.load(), 0);
    // Starts as true so that the check fails unless the worker has stored false.
    std::atomic<bool> workerSawMain{true};
    std::thread([&] {
        workerSawMain = isMainThread();
        postToMain([&] {
            onMain = isMainThread();
            ran.fetch_add(1);
        });
    }).join();
    EXPECT_FALSE(workerSawMain.load());
    // Two calls are due, one posted from this thread and one from the worker. The worker's call
    // sets onMain before it raises the count.
    ASSERT_TRUE(spinUntil([&] { return ran.load() == 2; }));
    EXPECT_TRUE(onMain.load());
}

TEST(AsyncTests, OnWorkerRunsOffTheMainThreadAndResumesOnIt)
{
    Outcome<QThread *> out;
    awaitInto<QThread *>(onWorker([] { return QThread::currentThread(); }), &out);
    ASSERT_TRUE(spinUntil([&] { return out.resumptions.load() > 0; }));
    ASSERT_TRUE(out.value.has_value());
    EXPECT_NE(*out.value, QThread::currentThread());
    EXPECT_EQ(out.thread, QThread::currentThread());

    Outcome<int> failed;
    // An exception thrown on the worker travels back through the await and is caught on the
    // waiting thread.
    awaitInto<int>(onWorker<int>([]() -> int { throw std::runtime_error("worker failed"); }), &failed);
    ASSERT_TRUE(spinUntil([&] { return failed.resumptions.load() > 0; }));
    EXPECT_EQ(failed.error, QStringLiteral("worker failed"));
    EXPECT_EQ(failed.thread, QThread::currentThread());

    std::atomic<bool> sideEffect{false};
    bool resumed = false;
    [](std::atomic<bool> *effect, bool *done) -> QCoro::Task<void> {
        // A local of the coroutine, so it lives in the frame and lasts through the suspension
        // while the worker runs.
        auto work = [effect] { effect->store(true); };
        co_await onWorker(work);
        *done = true;
    }(&sideEffect, &resumed);
    ASSERT_TRUE(spinUntil([&] { return resumed; }));
    EXPECT_TRUE(sideEffect.load());
}

// ---------------------------------------------------------------------------
// Deadline race

namespace {

// Makes work whose end the test decides: it stays suspended until someone settles the box.
QCoro::Task<int> fromBox(OnceBox<int> box)
{
    co_return co_await box;
}

} // namespace

TEST(AsyncTests, WithDeadlineReturnsTheValueOrNulloptAtTheDeadline)
{
    enum class Ending { WorkFirst, DeadlineFirst, WorkFails, Cancelled };
    struct Case
    {
        // A missing value has two meanings here: with an empty error the deadline came first, and
        // with an error the await threw.
        Ending ending;
        std::optional<int> value;
        QString error;
    };
    const std::vector<Case> cases = {
        {Ending::WorkFirst, 9, {}},
        {Ending::DeadlineFirst, std::nullopt, {}},
        {Ending::WorkFails, std::nullopt, QStringLiteral("work failed")},
        {Ending::Cancelled, std::nullopt, QStringLiteral("cancelled")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.ending));
        ManualClock clock;
        OnceBox<int> work;
        CancelSource source;
        Outcome<std::optional<int>> out;
        awaitInto<std::optional<int>>(withDeadline(fromBox(work), 10s, clock, source.token()), &out);
        // 9 of the 10 seconds pass, so nothing may have ended yet; in the DeadlineFirst case one
        // more second reaches the deadline exactly.
        clock.advance(9s);
        EXPECT_EQ(out.resumptions.load(), 0);
        switch (c.ending) {
        case Ending::WorkFirst: work.fulfil(9); break;
        case Ending::DeadlineFirst: clock.advance(1s); break;
        case Ending::WorkFails: work.fail(std::runtime_error("work failed")); break;
        case Ending::Cancelled: source.cancel(); break;
        }
        // No polling is needed, since work, clock and waiter are all on this thread and the switch
        // resumed the waiter directly.
        EXPECT_EQ(out.resumptions.load(), 1);
        EXPECT_EQ(out.error, c.error);
        if (c.error.isEmpty()) {
            ASSERT_TRUE(out.value.has_value());
            // Two layers of optional: the outer one says that the await returned, the inner one is
            // empty when the deadline won.
            EXPECT_EQ(*out.value, c.value);
        }
        // The losing side finishes later: no second resumption, no crash.
        work.fulfil(10);
        clock.advance(1min);
        source.cancel();
        QCoreApplication::processEvents();
        EXPECT_EQ(out.resumptions.load(), 1);
        EXPECT_EQ(clock.pendingSleepers(), 0) << "the deadline's sleep is stopped";
    }
}

TEST(AsyncTests, WithDeadlineResumesOnceWhenWorkAndDeadlineCollideAcrossThreads)
{
    int values = 0, timeouts = 0;
    for (int i = 0; i < 200; ++i) {
        ManualClock clock;
        OnceBox<int> work;
        auto out = std::make_unique<Outcome<std::optional<int>>>();
        awaitInto<std::optional<int>>(withDeadline(fromBox(work), 1s, clock), out.get());
        std::atomic<bool> go{false};
        std::thread other([&] {
            // Spins so that fulfil() starts as close as possible to advance(1s) and the two really
            // compete.
            while (!go.load()) {
            }
            work.fulfil(i);
        });
        go = true;
        clock.advance(1s);
        other.join();
        ASSERT_TRUE(spinUntil([&] { return out->resumptions.load() > 0; }));
        // One resumption has been seen; this would bring out a second one from the losing side.
        QCoreApplication::processEvents();
        ASSERT_EQ(out->resumptions.load(), 1);
        ASSERT_TRUE(out->value.has_value());
        (out->value->has_value() ? values : timeouts) += 1;
        if (out->value->has_value()) {
            EXPECT_EQ(**out->value, i);
        }
    }
    // Either side may win a round, so only the sum is fixed: 200 rounds, one ending for each.
    EXPECT_EQ(values + timeouts, 200);
}

TEST(AsyncTests, WithDeadlineVariantsForVoidWorkAndForWorkThatTakesAToken)
{
    ManualClock clock;
    {
        OnceBox<void> work;
        Outcome<bool> out;
        // Void work has no value to hand over, so the result is a bool: true when it ended in
        // time, false when the deadline came first.
        awaitInto<bool>(withDeadline([](OnceBox<void> b) -> QCoro::Task<void> { co_await b; }(work), 1s, clock), &out);
        work.fulfil();
        EXPECT_EQ(out.value, true);
    }
    {
        Outcome<bool> out;
        // Work and deadline sleep on the same clock. At 1 s the deadline wins, and the work's own
        // sleep stays until the second advance brings the clock to 2 s.
        awaitInto<bool>(withDeadline(clock.sleep(2s), 1s, clock), &out);
        clock.advance(1s);
        EXPECT_EQ(out.value, false);
        clock.advance(1s); // the late work ends quietly
    }
    {
        // Work that takes a token is told to stop at the deadline.
        bool workCancelled = false;
        Outcome<std::optional<int>> out;
        // Given a callable instead of a task, withDeadline() supplies the token itself. The outer
        // lambda only passes pointers on to an inner one without captures, so the coroutine's
        // frame does not depend on the closure.
        auto start = [&clock, &workCancelled](CancelToken token) -> QCoro::Task<int> {
            return [](ContinuousClock *c, CancelToken t, bool *flag) -> QCoro::Task<int> {
                try {
                    // One hour is far beyond the 5 s deadline, so this sleep can end only through
                    // the token.
                    co_await c->sleep(1h, t);
                } catch (const Cancelled &) {
                    *flag = true;
                    // Thrown on so that the work ends as cancelled instead of returning 1. The
                    // caller still gets nullopt, because the deadline has already decided the
                    // result.
                    throw;
                }
                co_return 1;
            }(&clock, token, &workCancelled);
        };
        awaitInto<std::optional<int>>(withDeadline(start, 5s, clock), &out);
        clock.advance(5s);
        EXPECT_EQ(out.resumptions.load(), 1);
        ASSERT_TRUE(out.value.has_value());
        EXPECT_EQ(*out.value, std::nullopt);
        EXPECT_TRUE(workCancelled);
        EXPECT_EQ(clock.pendingSleepers(), 0);
    }
}

}  // namespace AsyncTests
