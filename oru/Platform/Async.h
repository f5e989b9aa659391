#pragma once
// Asynchronous building blocks shared by every subsystem: cooperative
// cancellation, a one-shot result box that a coroutine can await, hops between
// the main thread and the worker pool, and waits bounded by a deadline.
//
// Threading rules (they hold for everything in this header):
//
// * A coroutine always resumes on the thread it suspended on. Every waiter
//   records its thread when it suspends; whoever completes the wait resumes
//   it directly when it completes on that same thread, and otherwise posts the
//   resumption to that thread's event loop. A thread that awaits anything here
//   from another thread's completion must therefore run a Qt event loop (the
//   main thread and QThread::exec threads do; QThreadPool workers do not, so
//   never await cross-thread results from inside a pool runnable).
//
// * "Same thread -> at once, other thread -> queued" is Qt's AutoConnection
//   rule. It applies to OnceBox fulfilment, to CancelToken::onCancel callbacks
//   and to the clocks' sleepers. Code that completes a wait may therefore see
//   the waiter run inside its own call (as with QCoro's signal and task
//   awaiters); do not hold locks or rely on members of objects the waiter may
//   destroy across fulfil()/cancel().
//
// * Cancellation is cooperative. Cancelling a token never destroys a
//   coroutine: sleeps and waits that were given the token end by throwing
//   Cancelled, and long loops check token.isCancelled() or
//   token.throwIfCancelled() where they may stop.
//
// * A QCoro::Task starts running when it is called and its frame lives until
//   it finishes; dropping a Task does not stop the coroutine. Fire-and-forget
//   is allowed, but anything the coroutine uses must outlive it (pass values,
//   shared pointers or QPointers into coroutines, never references to locals).

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <concepts>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

class ContinuousClock;

// ---------------------------------------------------------------------------
// Cancellation

// Thrown by waits and by CancelToken::throwIfCancelled when the token was
// cancelled.
class Cancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "cancelled"; }
};

// A short description of a failure that is safe to log: its kind (a network
// failure's code, "cancelled", or the exception's type) with any message it
// carries masked, since a message may quote what the person wrote or what a
// service said.
QString failureForLog(const std::exception_ptr &error);

namespace detail {
// Notes at debug level that `where` passes a failure on to whoever awaits it.
void noteForwarded(const char *where, const std::exception_ptr &error);
} // namespace detail

namespace detail {
struct CancelState;
struct CancelEntry;
} // namespace detail

// Handle of one onCancel registration. Copyable; remove() is idempotent and
// thread-safe. After remove() returns, the callback does not start (a callback
// already running on another thread may still be finishing).
class CancelRegistration
{
public:
    CancelRegistration() = default;
    void remove();
    // True while the callback is registered and has not run.
    bool isActive() const;

private:
    friend struct detail::CancelState;
    CancelRegistration(std::weak_ptr<detail::CancelState> state, std::shared_ptr<detail::CancelEntry> entry);
    std::weak_ptr<detail::CancelState> m_state;
    std::weak_ptr<detail::CancelEntry> m_entry;
};

// The observing side of a cancellation. Cheap to copy; any thread.
// A default-constructed token is never cancelled.
class CancelToken
{
public:
    CancelToken() = default;

    bool isCancelled() const noexcept;
    // Throws Cancelled when the token is cancelled.
    void throwIfCancelled() const;
    // False for the default token (nothing can cancel it).
    bool canBeCancelled() const noexcept { return m_state != nullptr; }

    // Runs callback once, on context's thread, when the token is cancelled:
    // at once (inside cancel()) when cancel() runs on the context's thread,
    // otherwise queued to that thread. When the token is already cancelled it
    // runs now (on the context's thread) or queued. Dropped when context is
    // destroyed first. Never runs for the default token.
    CancelRegistration onCancel(QObject *context, std::function<void()> callback) const;

    // Runs callback once, on whichever thread calls cancel(), inside that
    // call; at once in this call when already cancelled. Keep it short and
    // thread-safe (typically it fulfils a OnceBox or flips an atomic).
    CancelRegistration onCancelAnyThread(std::function<void()> callback) const;

private:
    friend class CancelSource;
    explicit CancelToken(std::shared_ptr<detail::CancelState> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::CancelState> m_state;
};

// The owning side of a cancellation. Copies share one state. Any thread.
class CancelSource
{
public:
    CancelSource();
    // A linked source: cancelled when parent is cancelled (at once when the
    // parent already is), and also cancellable on its own without touching
    // the parent.
    explicit CancelSource(const CancelToken &parent);

    CancelToken token() const;
    // Idempotent. Runs the registered callbacks as described at onCancel.
    void cancel();
    bool isCancelled() const noexcept;

private:
    std::shared_ptr<detail::CancelState> m_state;
};

// ---------------------------------------------------------------------------
// Thread hops

// True on the thread of the QCoreApplication (the interface thread).
bool isMainThread();
// Debug builds assert; release builds log a warning naming `where`.
void assertMainThread(const char *where);
// Queues fn to the main thread's event loop, also when called on the main
// thread (it never runs inside this call). Any thread.
void postToMain(std::function<void()> fn);

namespace detail {

// A per-thread object that receives queued resumptions for that thread.
QObject *resumerForCurrentThread();
// Resumes h on resumer's thread: directly when already there, else queued.
// When that thread has ended (resumer gone) the waiter cannot resume; it is
// dropped with a warning.
void resumeOn(const QPointer<QObject> &resumer, std::coroutine_handle<> h);
// Starts fn on pool (the global pool when null).
void startOnPool(QThreadPool *pool, std::function<void()> fn);

template<class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

} // namespace detail

// ---------------------------------------------------------------------------
// OnceBox: a thread-safe one-shot result

// One value (or error) delivered once, from any thread, to at most one
// awaiting coroutine. The first fulfil()/fail() settles the box and resumes
// the waiter exactly once on the waiter's own thread (see the threading
// rules); later fulfilments are ignored and their values dropped in the
// caller. Copies share one box, so a fulfiller may outlive the waiter safely.
//
//   OnceBox<int> box;
//   QThreadPool::globalInstance()->start([box] { box.fulfil(42); });
//   int v = co_await box;          // resumes on this thread
//
// Await a box once; the value is moved out to the waiter.
template<class T>
class OnceBox
{
    using Value = detail::Stored<T>;

    struct State
    {
        std::mutex mutex;
        bool settled = false;
        bool taken = false;
        std::variant<std::monostate, Value, std::exception_ptr> result;
        std::coroutine_handle<> waiter;
        QPointer<QObject> resumer;
        CancelRegistration cancelHook;
    };

public:
    OnceBox() : m_state(std::make_shared<State>()) {}

    // Settles with a value; true when this call settled the box.
    bool fulfil(Value value) const
        requires(!std::is_void_v<T>)
    {
        return settle([&](State &s) { s.result.template emplace<1>(std::move(value)); });
    }
    bool fulfil() const
        requires std::is_void_v<T>
    {
        return settle([](State &s) { s.result.template emplace<1>(); });
    }
    // Settles with an error that the waiter rethrows.
    bool fail(std::exception_ptr error) const
    {
        return settle([&](State &s) { s.result.template emplace<2>(std::move(error)); });
    }
    template<class E>
    bool fail(E error) const
    {
        return fail(std::make_exception_ptr(std::move(error)));
    }

    // Fails the box with Cancelled when token is cancelled before the box is
    // settled. Call at most once per box.
    void failOnCancel(const CancelToken &token) const
    {
        settleOnCancel(token, [](const OnceBox &box) { box.fail(Cancelled()); });
    }
    // Fulfils the box when token is cancelled before the box is settled: for
    // a waiter that expects to be cancelled as a matter of course and asks
    // the token afterwards, without an exception to unwind. Call at most once
    // per box, instead of failOnCancel.
    void fulfilOnCancel(const CancelToken &token) const
        requires std::is_void_v<T>
    {
        settleOnCancel(token, [](const OnceBox &box) { box.fulfil(); });
    }

private:
    template<class Settle>
    void settleOnCancel(const CancelToken &token, Settle settle) const
    {
        if (!token.canBeCancelled())
            return;
        std::weak_ptr<State> weak = m_state;
        auto reg = token.onCancelAnyThread([weak, settle] {
            if (auto s = weak.lock())
                settle(OnceBox(s));
        });
        std::unique_lock lock(m_state->mutex);
        if (m_state->settled) {
            lock.unlock();
            reg.remove();
        } else {
            m_state->cancelHook = reg;
        }
    }

public:
    bool isSettled() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->settled;
    }

    class Awaiter
    {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        bool await_ready() const
        {
            std::lock_guard lock(m_state->mutex);
            return m_state->settled;
        }
        bool await_suspend(std::coroutine_handle<> h)
        {
            QObject *resumer = detail::resumerForCurrentThread();
            std::lock_guard lock(m_state->mutex);
            Q_ASSERT_X(!m_state->waiter, "OnceBox", "awaited by two coroutines");
            if (m_state->settled)
                return false;
            m_state->waiter = h;
            m_state->resumer = resumer;
            return true;
        }
        T await_resume()
        {
            std::unique_lock lock(m_state->mutex);
            Q_ASSERT_X(!m_state->taken, "OnceBox", "awaited twice");
            m_state->taken = true;
            auto result = std::move(m_state->result);
            lock.unlock();
            if (result.index() == 2)
                std::rethrow_exception(std::get<2>(result));
            if constexpr (!std::is_void_v<T>)
                return std::move(std::get<1>(result));
        }

    private:
        std::shared_ptr<State> m_state;
    };

    Awaiter operator co_await() const { return Awaiter(m_state); }

private:
    explicit OnceBox(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    template<class Store>
    bool settle(Store &&store) const
    {
        std::coroutine_handle<> waiter;
        QPointer<QObject> resumer;
        CancelRegistration hook;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->settled)
                return false;
            m_state->settled = true;
            store(*m_state);
            waiter = std::exchange(m_state->waiter, {});
            resumer = m_state->resumer;
            hook = m_state->cancelHook;
        }
        hook.remove();
        if (waiter)
            detail::resumeOn(resumer, waiter);
        return true;
    }

    std::shared_ptr<State> m_state;
};

// The same primitive under its other common name.
template<class T>
using Promise = OnceBox<T>;

// ---------------------------------------------------------------------------
// Worker pool

// Runs work on a worker thread (pool, or the global QThreadPool) and resumes
// the awaiting coroutine on its own thread with the result; an exception
// thrown by work is rethrown to the awaiter. The calling thread must run an
// event loop. Work cannot be stopped once started: pass a CancelToken into it
// when it should stop early.
template<class T>
QCoro::Task<T> onWorker(std::function<T()> work, QThreadPool *pool = nullptr)
{
    OnceBox<T> box;
    detail::startOnPool(pool, [box, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                box.fulfil();
            } else {
                box.fulfil(work());
            }
        } catch (...) {
            detail::noteForwarded("worker", std::current_exception());
            box.fail(std::current_exception());
        }
    });
    co_return co_await box;
}

// The same for any callable: auto work = [] { return 42; }; co_await onWorker(work);
// (Name the lambda first: GCC 12 destroys a lambda written inside a co_await
// expression twice.)
template<class F>
    requires std::invocable<F &>
auto onWorker(F work, QThreadPool *pool = nullptr) -> QCoro::Task<std::invoke_result_t<F &>>
{
    using T = std::invoke_result_t<F &>;
    return onWorker<T>(std::function<T()>(std::move(work)), pool);
}

// ---------------------------------------------------------------------------
// Deadline race (bounded wait)

// The process's continuous clock (ContinuousClock::standard()); declared here
// so that callers of withDeadline need not include ContinuousClock.h.
ContinuousClock &standardClock();

namespace detail {

// Sleeps limit on clock (token stops it) and then calls onEnd with null, or
// with the Cancelled error when the token ended the sleep.
void armDeadline(ContinuousClock &clock, std::chrono::nanoseconds limit, CancelToken token,
                 std::function<void(std::exception_ptr)> onEnd);

template<class T>
QCoro::Task<void> feedDeadlineBox(QCoro::Task<T> work, OnceBox<std::optional<T>> box)
{
    try {
        box.fulfil(std::optional<T>(co_await std::move(work)));
    } catch (...) {
        detail::noteForwarded("deadline work", std::current_exception());
        box.fail(std::current_exception());
    }
}

QCoro::Task<void> feedDeadlineBox(QCoro::Task<void> work, OnceBox<bool> box);

} // namespace detail

// Awaits work for at most limit on clock. Returns the work's value, or nullopt
// when the deadline came first; rethrows the work's exception when it failed
// first; throws Cancelled when token is cancelled first. The waiter resumes
// exactly once, on its own thread, whichever side finishes first, even when
// both finish at the same moment on different threads. The work keeps running
// after the deadline (a QCoro task cannot be stopped from outside); its late
// result is dropped safely. Prefer the overload below when the work can take a
// token and should stop at the deadline.
template<class T>
QCoro::Task<std::optional<T>> withDeadline(QCoro::Task<T> work, std::chrono::nanoseconds limit,
                                           ContinuousClock &clock = standardClock(), CancelToken token = {})
{
    token.throwIfCancelled();
    OnceBox<std::optional<T>> box;
    CancelSource stopTimer(token);
    // The work goes first, so a work that finished already beats a zero limit.
    detail::feedDeadlineBox<T>(std::move(work), box);
    detail::armDeadline(clock, limit, stopTimer.token(), [box](std::exception_ptr error) {
        if (error)
            box.fail(error);
        else
            box.fulfil(std::nullopt);
    });
    std::optional<T> result;
    try {
        result = co_await box;
    } catch (...) {
        // The work failed or the wait was cancelled: stop the timer, pass it on.
        detail::noteForwarded("deadline wait", std::current_exception());
        stopTimer.cancel();
        throw;
    }
    stopTimer.cancel();
    co_return result;
}

// The same for work that returns nothing: true when it finished in time.
QCoro::Task<bool> withDeadline(QCoro::Task<void> work, std::chrono::nanoseconds limit,
                               ContinuousClock &clock = standardClock(), CancelToken token = {});

// Starts work with a token of its own (linked to token) that is cancelled at
// the deadline, so cooperative work stops instead of running on:
//
//   auto fetchIt = [&](CancelToken t) { return fetch(url, t); };
//   auto reply = co_await withDeadline(fetchIt, 180s);
template<class F>
    requires std::invocable<F &, CancelToken>
auto withDeadline(F start, std::chrono::nanoseconds limit, ContinuousClock &clock = standardClock(),
                  CancelToken token = {})
    -> QCoro::Task<std::conditional_t<std::is_void_v<typename std::invoke_result_t<F &, CancelToken>::value_type>, bool,
                                      std::optional<typename std::invoke_result_t<F &, CancelToken>::value_type>>>
{
    CancelSource workSource(token);
    auto result = co_await withDeadline(start(workSource.token()), limit, clock, token);
    workSource.cancel();
    co_return result;
}
