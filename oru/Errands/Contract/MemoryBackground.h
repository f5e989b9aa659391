#pragma once
// The one bridge from asynchronous callers (the prompt builder, the errand
// tools, screens) to the notes store, whose operations block their thread.
//
// runInBackground(store, work) leaves the caller's thread, waits until the
// store's launch recovery (the replay of interrupted writes) has finished,
// then runs `work(store)` on a worker of the shared pool and hands its value,
// or its exception unchanged, back to the caller on the caller's thread.
//
// What a caller may rely on:
// * `work` never starts before the launch recovery has ended, and a caller
//   that is cancelled meanwhile still waits for it: the recovery is not a
//   step a cancelled caller may skip.
// * Cancellation runs one way. When `caller` is cancelled (before or during
//   the wait) the token handed to `work` is cancelled too; `work` still runs
//   to its end unless it looks at that token, and the bridge waits for it
//   and returns its own result or error. Cancelling `work`'s token never
//   cancels the caller.
// * Two calls may run their `work` at once on different threads; the notes
//   location's lock inside each store operation keeps the folder whole.
// * The awaiting thread must run an event loop (the interface thread does);
//   `store` must outlive the call (it is the process's one notes store).
//
// The bridge sits with the errands, not with the store, because it is the
// errand contract's rule for reaching the store; the store's own
// runAfterRecovery differs in that it refuses a cancelled caller.
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/Async.h"

#include <QCoroTask>

#include <type_traits>
#include <utility>

namespace TaskContract {

namespace detail {
template <typename Work, bool takesToken = std::is_invocable_v<Work &, MemoryStore &, CancelToken>>
struct BackgroundResult
{
    using type = std::invoke_result_t<Work &, MemoryStore &>;
};
template <typename Work>
struct BackgroundResult<Work, true>
{
    using type = std::invoke_result_t<Work &, MemoryStore &, CancelToken>;
};
} // namespace detail

// `work` is `R(MemoryStore &)` or `R(MemoryStore &, CancelToken)`. Pass a
// named callable: GCC 12 destroys a lambda written inline inside a co_await
// expression twice.
template <typename Work>
auto runInBackground(MemoryStore &store, Work work, CancelToken caller = {})
    -> QCoro::Task<typename detail::BackgroundResult<Work>::type>
{
    // Waiting on the recovery's future suspends this coroutine without
    // holding its thread; the wait ignores `caller` on purpose.
    co_await store.launchRecovered();
    // Linked one way: the caller's cancellation reaches the work's token.
    CancelSource background(caller);
    MemoryStore *target = &store;
    if constexpr (std::is_invocable_v<Work &, MemoryStore &, CancelToken>) {
        auto run = [work = std::move(work), target, token = background.token()]() mutable {
            return work(*target, token);
        };
        co_return co_await onWorker(std::move(run));
    } else {
        auto run = [work = std::move(work), target]() mutable { return work(*target); };
        co_return co_await onWorker(std::move(run));
    }
}

} // namespace TaskContract
