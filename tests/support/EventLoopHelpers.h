#pragma once
// Helpers of the suites that drive the main thread's event loop by hand:
// spin until a condition holds (a bound, not a timing assertion: callers
// check the condition afterwards), spin for a while, let queued work run, and
// run a coroutine into an outcome (its value or its exception).
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace OruTest {

// How long spinUntil waits by default before giving up.
inline constexpr int kSpinBoundMs = 15000;

// Spins the event loop until done() or the bound passes; done() afterwards.
inline bool spinUntil(const std::function<bool()> &done, int boundMs = kSpinBoundMs)
{
    QDeadlineTimer bound(boundMs);
    while (!done() && !bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Spins the event loop for a while, for checks that something did NOT happen.
inline void spinFor(int ms)
{
    QDeadlineTimer bound(ms);
    while (!bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Lets queued work (postToMain, resumptions) run.
inline void drainEvents(int rounds = 20)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// How a task ended: done, with its value or its exception.
template<class T>
struct Outcome
{
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};
template<>
struct Outcome<void>
{
    bool done = false;
    std::exception_ptr error;
};

// Awaits the task and fills `out` when it ends.
template<class T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            out->value.emplace(co_await std::move(task));
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

// Starts the task now; the outcome fills in when it ends.
template<class T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    collect<T>(std::move(task), outcome);
    return outcome;
}

// Starts the task and spins until it ends (a test failure when it does not).
template<class T>
std::shared_ptr<Outcome<T>> finish(QCoro::Task<T> task, int boundMs = kSpinBoundMs)
{
    auto outcome = start(std::move(task));
    EXPECT_TRUE(spinUntil([&] { return outcome->done; }, boundMs)) << "the call did not end";
    return outcome;
}

// Runs the task on this (the main) thread until it ends; the value, or the
// task's exception rethrown. Fails the test when it does not end in time.
template<class T>
T run(QCoro::Task<T> task, int boundMs = kSpinBoundMs)
{
    auto out = start(std::move(task));
    const bool finished = spinUntil([&] { return out->done; }, boundMs);
    if (!finished) {
        ADD_FAILURE() << "task did not finish in time";
        throw std::runtime_error("task did not finish");
    }
    if (out->error)
        std::rethrow_exception(out->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out->value);
}

// The exception a task ends with (null when it succeeded).
template<class T>
std::exception_ptr failureOf(QCoro::Task<T> task, int boundMs = kSpinBoundMs)
{
    try {
        run<T>(std::move(task), boundMs);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The error as an E when it is one (or derives from one); nothing otherwise.
template<class E>
std::optional<E> errorAs(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// A failure's description for assertion messages.
inline std::string whatOf(const std::exception_ptr &error)
{
    if (!error)
        return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

} // namespace OruTest
