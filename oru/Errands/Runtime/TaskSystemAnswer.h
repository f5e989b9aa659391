#pragma once
// One answer of a system callback, awaited exactly once.
//
// Device tools ask the system for something that answers through a callback
// (a radio's state, the end of a scan, an access request, a search on a
// thread of its own). wait() turns such a callback into one awaitable step:
//
//   bool granted = co_await TaskSystemAnswer::wait<bool>(
//       [store](auto answer) { store->requestAccess([answer](bool ok) { answer(ok); }); }, token);
//
// What the waiter may rely on:
// - It gets the first answer, whether it comes before or after the waiter is
//   in place; a second or later answer is dropped where it is given.
// - The callback may be called from any thread, any number of times, also
//   after the wait has ended (it keeps the shared slot alive by itself).
// - When `token` is cancelled before an answer is accepted the wait throws
//   Cancelled at once; an answer that comes later is dropped. A token that is
//   already cancelled throws without calling `start`, so no system request is
//   made. A system request already under way is not withdrawn.
// - There is no time-out: an answer that never comes waits until the token is
//   cancelled. A time limit belongs to the start routine.
// The waiter resumes on its own thread, which must run an event loop.
#include "oru/Platform/Async.h"

#include <QList>
#include <QThread>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <utility>
#include <variant>

namespace TaskSystemAnswer {

// The slot one wait shares with its answer callback and its cancellation:
// the first delivery settles it, every later one is dropped.
template<class T>
class Slot
{
public:
    // Offers an answer; true when it was the first.
    bool deliver(T value) const { return m_box.fulfil(std::move(value)); }
    bool deliverError(std::exception_ptr error) const { return m_box.fail(std::move(error)); }
    bool isSettled() const { return m_box.isSettled(); }

    OnceBox<T> box() const { return m_box; }

private:
    OnceBox<T> m_box;
};

template<class T>
using Answer = std::function<void(T)>;

// Calls `start` once with the answer callback (unless the token is already
// cancelled) and returns the first answer given to it.
template<class T>
QCoro::Task<T> wait(std::function<void(Answer<T>)> start, CancelToken token = {})
{
    Slot<T> slot;
    slot.box().failOnCancel(token);
    // Cancelled already (or meanwhile): no request is made at all.
    if (!slot.isSettled()) {
        // An answer given once the cancellation has begun is late, even
        // when it comes before the slot's own cancellation has run: the
        // token's earlier callbacks (a caller's stop flag, say) run first,
        // and the system may answer in between.
        start([slot, token](T value) {
            if (token.isCancelled()) {
                slot.deliverError(std::make_exception_ptr(Cancelled()));
                return;
            }
            slot.deliver(std::move(value));
        });
    }
    OnceBox<T> box = slot.box();
    co_return co_await box;
}

// The outcome of a search that runs on a thread of its own: its list, or the
// error it failed with. Only cancellation makes the wait itself throw.
template<class Item>
struct SearchOutcome
{
    std::variant<QList<Item>, std::exception_ptr> value;

    bool succeeded() const { return value.index() == 0; }
    const QList<Item> &items() const { return std::get<0>(value); }
    std::exception_ptr error() const { return value.index() == 1 ? std::get<1>(value) : nullptr; }
};

namespace detail {
// Starts `work` on the worker pool at a priority above the background work.
void startUserInitiated(std::function<void()> work);
void noteSearchFailed(const std::exception_ptr &error);
} // namespace detail

// The start routine of a search: runs `search` once with `stop` on a worker
// thread and hands its list, or its error, to `answer` as one value. It does
// not wait for the search.
template<class Item>
void runSearch(std::function<QList<Item>(std::function<bool()> stop)> search, std::function<bool()> stop,
               Answer<SearchOutcome<Item>> answer)
{
    detail::startUserInitiated([search = std::move(search), stop = std::move(stop), answer = std::move(answer)] {
        SearchOutcome<Item> outcome;
        try {
            outcome.value = search(stop);
        } catch (...) {
            detail::noteSearchFailed(std::current_exception());
            outcome.value = std::current_exception();
        }
        answer(std::move(outcome));
    });
}

} // namespace TaskSystemAnswer
