/*
 * Runs an AsyncStream<int> from both ends: a feed that yields elements and finishes, and a
 * coroutine that pulls them with next(). drain() is that coroutine; it copies what it receives
 * into a Drained, and the test waits for its done flag before looking at the rest. Ends counts the
 * calls of the termination hook and keeps the last reason. A Drained needs its thread set before
 * drain() starts, because elements are checked against it as they arrive.
 */
#include "oru/Platform/AsyncStream.h"

#include <QThread>

#include "support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace AsyncStreamTests {

namespace {

using OruTest::spinUntil;

struct Drained
{
    std::vector<int> values;
    QString error;
    bool done = false;
    QThread *thread = nullptr;
    bool resumedOffThread = false;
};

// Holds the stream by reference and out by raw pointer across suspensions, so both must live until
// done is set or the coroutine never runs again. The loop tests whether next() gave an element,
// not the element itself, so a 0 is stored like any other number.
QCoro::Task<void> drain(AsyncStream<int> &stream, Drained *out, CancelToken token = {})
{
    try {
        while (auto v = co_await stream.next(token)) {
            out->values.push_back(*v);
            if (QThread::currentThread() != out->thread)
                out->resumedOffThread = true;
        }
    } catch (const Cancelled &) {
        out->error = QStringLiteral("cancelled");
    } catch (const std::exception &e) {
        out->error = QString::fromUtf8(e.what());
    }
    // Set after both handlers, so a test that sees done finds values and error complete, however
    // the loop ended.
    out->done = true;
}

struct Ends
{
    std::atomic<int> count{0};
    std::atomic<int> last{-1};
    void record(AsyncStreamTermination t)
    {
        // Stored before the count goes up, so a reader that sees the new count also sees the
        // reason that belongs to it.
        last = int(t);
        count.fetch_add(1);
    }
};

} // namespace

TEST(AsyncStreamTest, DeliversBufferedElementsInOrderThenEnds)
{
    auto [stream, feed] = AsyncStream<int>::make();
    Ends ends;
    feed.onTermination([&](AsyncStreamTermination t) { ends.record(t); });
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(feed.yield(i));
    // Closes the stream to new elements but keeps the three already buffered; they wait until
    // drain() takes them.
    feed.finish();
    EXPECT_FALSE(feed.yield(4)) << "a finished stream refuses elements";
    EXPECT_EQ(stream.bufferedCount(), 3);
    EXPECT_EQ(feed.bufferedCount(), 3) << "the producer sees what waits for the consumer";

    Drained out;
    out.thread = QThread::currentThread();
    drain(stream, &out);
    ASSERT_TRUE(spinUntil([&] { return out.done; }));
    EXPECT_EQ(out.values, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(feed.bufferedCount(), 0);
    EXPECT_TRUE(out.error.isEmpty());
    EXPECT_EQ(ends.count.load(), 1);
    EXPECT_EQ(ends.last.load(), int(AsyncStreamTermination::finished));
}

TEST(AsyncStreamTest, ErrorComesAfterBufferedElementsAndOnlyOnce)
{
    auto [stream, feed] = AsyncStream<int>::make();
    feed.yield(7);
    feed.finish(std::make_exception_ptr(std::runtime_error("boom")));
    feed.finish(); // ignored: the stream has ended

    Drained out;
    out.thread = QThread::currentThread();
    drain(stream, &out);
    ASSERT_TRUE(spinUntil([&] { return out.done; }));
    EXPECT_EQ(out.values, std::vector<int>{7});
    EXPECT_EQ(out.error, QStringLiteral("boom"));

    // A second consumer of the same ended stream gets a plain end: no elements, and no "boom"
    // again.
    Drained again;
    again.thread = QThread::currentThread();
    drain(stream, &again);
    ASSERT_TRUE(spinUntil([&] { return again.done; }));
    EXPECT_TRUE(again.values.empty());
    EXPECT_TRUE(again.error.isEmpty()) << "the error is delivered once";
}

TEST(AsyncStreamTest, PendingNextResumesOnConsumerThreadWhenAnotherThreadYields)
{
    auto [stream, feed] = AsyncStream<int>::make();
    Drained out;
    out.thread = QThread::currentThread();
    // Nothing has been yielded yet, so drain() is left suspended inside next() before the producer
    // exists.
    drain(stream, &out);
    EXPECT_FALSE(out.done);

    constexpr int count = 20000;
    // The init-capture gives the thread its own copy of the feed.
    std::thread producer([feed = feed] {
        for (int i = 0; i < count; ++i)
            feed.yield(i);
        feed.finish();
    });
    ASSERT_TRUE(spinUntil([&] { return out.done; }, 20000));
    producer.join();
    ASSERT_EQ(int(out.values.size()), count);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(out.values[size_t(i)], i);
    EXPECT_FALSE(out.resumedOffThread);
}

TEST(AsyncStreamTest, ConsumerEndsTheStream)
{
    // Four ways for the consumer's side to end the stream. They differ in what drain() sees, but
    // the feed must see the same result after each.
    enum class How { cancelMethod, tokenWhileWaiting, tokenBeforeNext, dropHandle };
    for (How how : {How::cancelMethod, How::tokenWhileWaiting, How::tokenBeforeNext, How::dropHandle}) {
        SCOPED_TRACE(int(how));
        auto made = AsyncStream<int>::make();
        // Kept on the heap so that the dropHandle case can destroy the consumer's end while the
        // feed lives on.
        auto stream = std::make_unique<AsyncStream<int>>(std::move(made.first));
        auto feed = made.second;
        Ends ends;
        feed.onTermination([&](AsyncStreamTermination t) { ends.record(t); });
        CancelSource source;
        Drained out;
        out.thread = QThread::currentThread();

        switch (how) {
        case How::cancelMethod:
            drain(*stream, &out);
            stream->cancel();
            break;
        case How::tokenWhileWaiting:
            drain(*stream, &out, source.token());
            source.cancel();
            break;
        // Cancellation wins over a buffered element: the 1 is already waiting, yet drain()
        // receives no value.
        case How::tokenBeforeNext:
            feed.yield(1);
            source.cancel();
            drain(*stream, &out, source.token());
            break;
        case How::dropHandle:
            feed.yield(1);
            stream.reset();
            // No coroutine runs in this case, so the flag is set by hand to pass the shared wait
            // below.
            out.done = true;
            break;
        }
        ASSERT_TRUE(spinUntil([&] { return out.done; }));
        EXPECT_TRUE(out.values.empty());
        // Only a cancelled token makes next() throw. After cancel() on the stream the loop just
        // ends, with no error.
        if (how == How::tokenWhileWaiting || how == How::tokenBeforeNext)
            EXPECT_EQ(out.error, QStringLiteral("cancelled"));
        else
            EXPECT_TRUE(out.error.isEmpty());
        EXPECT_EQ(ends.count.load(), 1);
        EXPECT_EQ(ends.last.load(), int(AsyncStreamTermination::cancelled));
        EXPECT_TRUE(feed.isCancelled());
        EXPECT_FALSE(feed.yield(2)) << "a cancelled stream refuses elements";
        feed.finish();
        EXPECT_EQ(ends.count.load(), 1) << "the end hook runs once";
    }
}

TEST(AsyncStreamTest, HookRegisteredAfterTheEndRunsAtOnce)
{
    auto [stream, feed] = AsyncStream<int>::make();
    feed.finish();
    Ends ends;
    feed.onTermination([&](AsyncStreamTermination t) { ends.record(t); });
    EXPECT_EQ(ends.count.load(), 1);
    EXPECT_EQ(ends.last.load(), int(AsyncStreamTermination::finished));
    // A second registration after the hook has run adds no call, so the count stays at 1.
    feed.onTermination([&](AsyncStreamTermination t) { ends.record(t); });
    EXPECT_EQ(ends.count.load(), 1);
    EXPECT_EQ(stream.termination(), AsyncStreamTermination::finished);
}

}  // namespace AsyncStreamTests
