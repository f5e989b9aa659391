#pragma once
// AsyncStream<T>: an unbounded, thread-safe asynchronous sequence with one
// consumer and any number of producer handles.
//
//   auto [stream, feed] = AsyncStream<Event>::make();
//   feed.onTermination([reader](AsyncStreamTermination) { reader.cancel(); });
//   // producer, any thread:
//   feed.yield(event);            // false once the stream has ended
//   feed.finish();                // or feed.finish(std::make_exception_ptr(err))
//   // consumer, one coroutine at a time:
//   while (auto event = co_await stream.next(token)) { ... }
//
// Rules:
// * Elements are buffered without limit until the consumer takes them; the
//   producer never waits. Bound what a producer can put in a single element
//   instead (the answer stream bounds each line).
// * next() resumes on the thread that awaited it (see Async.h); it answers the
//   next buffered element, nullopt once the producer has finished and the
//   buffer is drained, and rethrows the producer's error (once; later calls
//   answer nullopt). Elements buffered before finish() are still delivered.
// * The consumer ends the stream early by cancel(), by cancelling the token it
//   passed to next() (that next() throws Cancelled), or by destroying its
//   AsyncStream handle. Buffered elements are then dropped, later yields are
//   refused, and a pending next() answers nullopt.
// * onTermination runs exactly once, when the stream ends for either reason:
//   finished (the producer called finish) or cancelled (the consumer let go).
//   It runs on the thread that ended the stream, inside that call and without
//   any lock held; when it is registered after the end it runs at once.
//   Keep it short and thread-safe (cancel a CancelSource, flip an atomic).

#include "oru/Platform/Async.h"

#include <QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// Why a stream ended.
enum class AsyncStreamTermination {
    finished,  // the producer called finish() (with or without an error)
    cancelled, // the consumer cancelled or dropped the stream
};

template<class T>
class AsyncStream
{
    struct State
    {
        std::mutex mutex;
        std::deque<T> buffer;
        bool finished = false;  // producer side ended (buffer may still hold elements)
        bool cancelled = false; // consumer side ended
        std::exception_ptr error;
        std::optional<OnceBox<void>> wakeup; // the pending next(), if any
        std::function<void(AsyncStreamTermination)> onTermination;
        bool terminationRan = false;
        std::optional<AsyncStreamTermination> termination;

        // Ends the stream for reason (first caller wins); runs the hook and
        // wakes a pending next() outside the lock.
        void end(AsyncStreamTermination reason, std::exception_ptr failure)
        {
            std::function<void(AsyncStreamTermination)> hook;
            std::optional<OnceBox<void>> waiter;
            std::deque<T> dropped;
            {
                std::lock_guard lock(mutex);
                if (termination)
                    return;
                termination = reason;
                if (reason == AsyncStreamTermination::finished) {
                    finished = true;
                    error = std::move(failure);
                } else {
                    cancelled = true;
                    dropped.swap(buffer);
                }
                waiter = std::exchange(wakeup, std::nullopt);
                if (onTermination && !terminationRan) {
                    terminationRan = true;
                    hook = std::move(onTermination);
                    onTermination = nullptr;
                }
            }
            if (hook)
                hook(reason);
            if (waiter)
                waiter->fulfil();
        }
    };

public:
    // The producer's handle. Copyable (copies feed the same stream); any thread.
    class Continuation
    {
    public:
        Continuation() = default;

        // Appends value; false (value dropped) when the stream has ended.
        bool yield(T value) const
        {
            if (!m_state)
                return false;
            std::optional<OnceBox<void>> waiter;
            {
                std::lock_guard lock(m_state->mutex);
                if (m_state->termination)
                    return false;
                m_state->buffer.push_back(std::move(value));
                waiter = std::exchange(m_state->wakeup, std::nullopt);
            }
            if (waiter)
                waiter->fulfil();
            return true;
        }
        // Ends the stream normally; the consumer drains the buffer, then sees nullopt.
        void finish() const
        {
            if (m_state)
                m_state->end(AsyncStreamTermination::finished, nullptr);
        }
        // Ends the stream with error; the consumer drains the buffer, then next() rethrows it.
        void finish(std::exception_ptr error) const
        {
            if (m_state)
                m_state->end(AsyncStreamTermination::finished, std::move(error));
        }
        // True once the stream has ended (finished or cancelled).
        bool isTerminated() const
        {
            if (!m_state)
                return true;
            std::lock_guard lock(m_state->mutex);
            return m_state->termination.has_value();
        }
        // True once the consumer cancelled or dropped the stream.
        bool isCancelled() const
        {
            if (!m_state)
                return true;
            std::lock_guard lock(m_state->mutex);
            return m_state->cancelled;
        }
        // Elements yielded and not yet taken by the consumer (a producer that
        // must not run away from a slow consumer bounds itself with this).
        qsizetype bufferedCount() const
        {
            if (!m_state)
                return 0;
            std::lock_guard lock(m_state->mutex);
            return qsizetype(m_state->buffer.size());
        }
        // Registers the end hook (replacing an earlier one). Runs at once, on
        // this thread, when the stream has already ended and no hook ran yet.
        void onTermination(std::function<void(AsyncStreamTermination)> hook) const
        {
            if (!m_state || !hook)
                return;
            std::optional<AsyncStreamTermination> ended;
            {
                std::lock_guard lock(m_state->mutex);
                if (!m_state->termination) {
                    m_state->onTermination = std::move(hook);
                    return;
                }
                if (m_state->terminationRan)
                    return;
                m_state->terminationRan = true;
                ended = m_state->termination;
            }
            hook(*ended);
        }

    private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    // A fresh stream and the continuation that feeds it.
    static std::pair<AsyncStream, Continuation> make()
    {
        auto state = std::make_shared<State>();
        return {AsyncStream(state), Continuation(state)};
    }

    // An empty handle: next() answers nullopt.
    AsyncStream() = default;
    AsyncStream(const AsyncStream &) = delete;
    AsyncStream &operator=(const AsyncStream &) = delete;
    AsyncStream(AsyncStream &&other) noexcept : m_state(std::exchange(other.m_state, nullptr)) {}
    AsyncStream &operator=(AsyncStream &&other) noexcept
    {
        if (this != &other) {
            drop();
            m_state = std::exchange(other.m_state, nullptr);
        }
        return *this;
    }
    // Dropping the consumer ends the stream (cancelled) unless it ended already.
    ~AsyncStream() { drop(); }

    // The next element; nullopt at the end; rethrows the producer's error once.
    // When token is cancelled (before or while waiting) the stream is
    // cancelled and this throws Cancelled. One next() at a time.
    QCoro::Task<std::optional<T>> next(CancelToken token = {})
    {
        // The coroutine keeps the state alive even if this handle is moved or dropped.
        std::shared_ptr<State> state = m_state;
        if (!state)
            co_return std::nullopt;
        for (;;) {
            if (token.isCancelled()) {
                state->end(AsyncStreamTermination::cancelled, nullptr);
                throw Cancelled();
            }
            OnceBox<void> box;
            {
                std::unique_lock lock(state->mutex);
                if (!state->buffer.empty()) {
                    std::optional<T> value(std::move(state->buffer.front()));
                    state->buffer.pop_front();
                    co_return value;
                }
                if (state->finished || state->cancelled) {
                    if (state->error) {
                        auto error = std::exchange(state->error, nullptr);
                        lock.unlock();
                        std::rethrow_exception(error);
                    }
                    co_return std::nullopt;
                }
                Q_ASSERT_X(!state->wakeup, "AsyncStream", "next() awaited by two consumers at once");
                state->wakeup = box;
            }
            box.failOnCancel(token);
            try {
                co_await box;
            } catch (const Cancelled &) {
                {
                    std::lock_guard lock(state->mutex);
                    state->wakeup.reset();
                }
                state->end(AsyncStreamTermination::cancelled, nullptr);
                throw;
            }
        }
    }

    // Ends the stream from the consumer side (cancelled); idempotent.
    void cancel()
    {
        if (m_state)
            m_state->end(AsyncStreamTermination::cancelled, nullptr);
    }

    // Elements waiting in the buffer.
    qsizetype bufferedCount() const
    {
        if (!m_state)
            return 0;
        std::lock_guard lock(m_state->mutex);
        return qsizetype(m_state->buffer.size());
    }

    // Why the stream ended, or nullopt while it runs.
    std::optional<AsyncStreamTermination> termination() const
    {
        if (!m_state)
            return AsyncStreamTermination::cancelled;
        std::lock_guard lock(m_state->mutex);
        return m_state->termination;
    }

private:
    explicit AsyncStream(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    void drop()
    {
        if (auto state = std::exchange(m_state, nullptr))
            state->end(AsyncStreamTermination::cancelled, nullptr);
    }

    std::shared_ptr<State> m_state;
};
