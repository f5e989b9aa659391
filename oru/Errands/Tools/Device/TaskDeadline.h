#pragma once
// Runs a piece of work against a time limit on the continuous clock: the
// work's value when it finishes first, `failure` thrown when the limit comes
// first. The loser stops: the work gets a token that is cancelled when the
// limit wins (or when the caller's token is), so a request in flight is
// withdrawn instead of running on; its late value is dropped.
#include "oru/Errands/Runtime/TaskToolOutcome.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/ContinuousClock.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace TaskDeadline {

// Throws `failure` when `limit` passes first, Cancelled when `caller` is
// cancelled first, and the work's own error when it fails first.
template<class T>
QCoro::Task<T> race(std::chrono::nanoseconds limit, TaskToolRefusal failure,
                    std::function<QCoro::Task<T>(CancelToken)> work, CancelToken caller = {},
                    ContinuousClock &clock = ContinuousClock::standard())
{
    caller.throwIfCancelled();
    if (limit <= std::chrono::nanoseconds::zero())
        throw failure;
    CancelSource workSource(caller);
    std::optional<T> finished;
    try {
        QCoro::Task<T> started = work(workSource.token());
        finished = co_await withDeadline(std::move(started), limit, clock, caller);
    } catch (...) {
        workSource.cancel();
        throw;
    }
    workSource.cancel();
    if (!finished)
        throw failure;
    co_return std::move(*finished);
}

} // namespace TaskDeadline
