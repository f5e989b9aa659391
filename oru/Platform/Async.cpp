/*
 * Provides cooperative cancellation, thread hops and deadlines for coroutines, plus log text for
 * failures. A CancelSource and its tokens share one CancelState holding a one-way flag and a list
 * of callbacks; cancelling sets the flag, takes the list and runs each callback, either at once or
 * queued to its context's thread. withDeadline builds on this: the work and a timer both report to
 * one OnceBox, the caller awaits that box, and a linked source stops the timer afterwards.
 * Failures on the way are noted at debug level and passed on.
 */
#include "oru/Platform/Async.h"

#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UrlSession.h"

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>

#include <thread>
#include <vector>

Q_LOGGING_CATEGORY(lcAsync, "ai.quoril.oru.mac.async", QtInfoMsg)

// ---------------------------------------------------------------------------
// Cancellation state

namespace detail {

struct CancelEntry
{
    // Claimed exactly once: by the run or by remove().
    std::atomic<bool> armed{true};
    bool anyThread = false;
    QPointer<QObject> context;
    std::function<void()> callback;

    // The exchange returns true to the first caller alone, which decides a race between cancelling
    // and remove() without a lock.
    bool claim() { return armed.exchange(false, std::memory_order_acq_rel); }
};

// The mutex guards entries; cancelled is atomic so that tokens can poll it without locking, and it
// is never set back to false.
struct CancelState
{
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::vector<std::shared_ptr<CancelEntry>> entries;
    // For a linked state: our registration on the parent.
    CancelRegistration parentLink;

    ~CancelState() { parentLink.remove(); }

    void remove(const std::shared_ptr<CancelEntry> &entry)
    {
        std::lock_guard lock(mutex);
        std::erase(entries, entry);
    }

    static CancelRegistration add(const std::shared_ptr<CancelState> &state, std::shared_ptr<CancelEntry> entry);
};

namespace {

void runEntry(const std::shared_ptr<CancelEntry> &entry)
{
    if (entry->anyThread) {
        if (entry->claim())
            entry->callback();
        return;
    }
    QObject *context = entry->context.data();
    if (!context) {
        entry->claim();
        return;
    }
    if (context->thread() == QThread::currentThread()) {
        if (entry->claim())
            entry->callback();
        return;
    }
    // The claim is made on delivery, not on posting, so remove() can still stop a callback that is
    // waiting in the queue.
    QMetaObject::invokeMethod(
        context,
        [entry] {
            if (entry->claim())
                entry->callback();
        },
        Qt::QueuedConnection);
}

void cancelState(const std::shared_ptr<CancelState> &state)
{
    if (!state || state->cancelled.exchange(true, std::memory_order_acq_rel))
        return;
    // Callbacks run after the lock is released, since one that calls remove() or onCancel() on the
    // same state would otherwise lock a non-recursive mutex twice.
    std::vector<std::shared_ptr<CancelEntry>> entries;
    {
        std::lock_guard lock(state->mutex);
        entries.swap(state->entries);
    }
    for (const auto &entry : entries)
        runEntry(entry);
}

} // namespace
} // namespace detail

CancelRegistration::CancelRegistration(std::weak_ptr<detail::CancelState> state,
                                       std::shared_ptr<detail::CancelEntry> entry)
    : m_state(std::move(state)), m_entry(entry)
{
}

void CancelRegistration::remove()
{
    auto entry = m_entry.lock();
    if (!entry)
        return;
    // Claiming first disarms a queued callback even when the state is gone. A callback that has
    // already claimed the entry is not waited for.
    entry->claim();
    if (auto state = m_state.lock())
        state->remove(entry);
    m_entry.reset();
}

bool CancelRegistration::isActive() const
{
    auto entry = m_entry.lock();
    return entry && entry->armed.load(std::memory_order_acquire);
}

bool CancelToken::isCancelled() const noexcept
{
    return m_state && m_state->cancelled.load(std::memory_order_acquire);
}

void CancelToken::throwIfCancelled() const
{
    if (isCancelled())
        throw Cancelled();
}

CancelRegistration detail::CancelState::add(const std::shared_ptr<CancelState> &state,
                                            std::shared_ptr<CancelEntry> entry)
{
    if (!state)
        return {};
    {
        // cancelState() sets the flag before it takes this lock, so an entry is either added in
        // time for the swap or sees the flag here and runs below; none is lost between the two.
        std::lock_guard lock(state->mutex);
        if (!state->cancelled.load(std::memory_order_acquire)) {
            // Drop entries whose contexts are gone, so a long-lived token does
            // not collect registrations nobody removes.
            std::erase_if(state->entries, [](const auto &e) {
                return !e->armed.load(std::memory_order_acquire) || (!e->anyThread && !e->context);
            });
            state->entries.push_back(entry);
            return CancelRegistration(state, entry);
        }
    }
    // Already cancelled: run now (or queued to the context's thread).
    detail::runEntry(entry);
    return {};
}

CancelRegistration CancelToken::onCancel(QObject *context, std::function<void()> callback) const
{
    if (!m_state || !context || !callback)
        return {};
    auto entry = std::make_shared<detail::CancelEntry>();
    entry->context = context;
    entry->callback = std::move(callback);
    return detail::CancelState::add(m_state, std::move(entry));
}

CancelRegistration CancelToken::onCancelAnyThread(std::function<void()> callback) const
{
    if (!m_state || !callback)
        return {};
    auto entry = std::make_shared<detail::CancelEntry>();
    entry->anyThread = true;
    entry->callback = std::move(callback);
    return detail::CancelState::add(m_state, std::move(entry));
}

CancelSource::CancelSource() : m_state(std::make_shared<detail::CancelState>()) {}

// Cancelling the parent cancels this source, not the reverse. The callback holds the state weakly
// so that a long-lived parent does not keep it alive, and a parent already cancelled makes it run
// right here, so the source starts out cancelled.
CancelSource::CancelSource(const CancelToken &parent) : CancelSource()
{
    if (!parent.canBeCancelled())
        return;
    std::weak_ptr<detail::CancelState> weak = m_state;
    auto link = parent.onCancelAnyThread([weak] { detail::cancelState(weak.lock()); });
    std::lock_guard lock(m_state->mutex);
    m_state->parentLink = link;
}

CancelToken CancelSource::token() const
{
    return CancelToken(m_state);
}

void CancelSource::cancel()
{
    // Keep the state alive on the stack: a callback may destroy this source.
    auto state = m_state;
    detail::cancelState(state);
}

bool CancelSource::isCancelled() const noexcept
{
    return m_state->cancelled.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------
// Threads

namespace {
// Captured during static initialisation, which runs on the main thread; used
// only before a QCoreApplication exists.
const std::thread::id gStartThread = std::this_thread::get_id();
} // namespace

bool isMainThread()
{
    if (auto *app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == gStartThread;
}

void assertMainThread(const char *where)
{
    if (isMainThread())
        return;
#ifdef QT_DEBUG
    Q_ASSERT_X(false, where, "must run on the main thread");
#else
    qCWarning(lcAsync) << "called off the main thread:" << where;
#endif
}

void postToMain(std::function<void()> fn)
{
    auto *app = QCoreApplication::instance();
    if (!app) {
        qCWarning(lcAsync) << "postToMain without an application; dropped";
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

namespace detail {

// A QObject belongs to the thread that creates it, so this one marks the thread a waiter must be
// resumed on.
QObject *resumerForCurrentThread()
{
    // One receiver per thread, destroyed when the thread ends.
    thread_local std::unique_ptr<QObject> resumer = std::make_unique<QObject>();
    return resumer.get();
}

void resumeOn(const QPointer<QObject> &resumer, std::coroutine_handle<> h)
{
    QObject *target = resumer.data();
    if (!target) {
        qCWarning(lcAsync) << "a waiter's thread has ended; its coroutine cannot resume";
        return;
    }
    // On the right thread the coroutine runs inside this call up to its next suspension or its
    // end; otherwise the target thread needs a running event loop to pick it up.
    if (target->thread() == QThread::currentThread()) {
        h.resume();
        return;
    }
    QMetaObject::invokeMethod(target, [h] { h.resume(); }, Qt::QueuedConnection);
}

void startOnPool(QThreadPool *pool, std::function<void()> fn)
{
    (pool ? pool : QThreadPool::globalInstance())->start(std::move(fn));
}

namespace {
// clock is held by reference across the wait and must outlive it. onEnd gets null when the limit
// passed, else the reason the wait ended.
QCoro::Task<void> runDeadline(ContinuousClock &clock, std::chrono::nanoseconds limit, CancelToken token,
                              std::function<void(std::exception_ptr)> onEnd)
{
    std::exception_ptr error;
    try {
        // The token ending the wait early is the usual end (the work finished
        // first): the owner is told Cancelled, made without being thrown.
        if (!co_await clock.sleepUnlessCancelled(limit, token))
            error = std::make_exception_ptr(Cancelled());
    } catch (...) {
        error = std::current_exception();
        noteForwarded("deadline timer", error);
    }
    onEnd(error);
}
} // namespace

void armDeadline(ContinuousClock &clock, std::chrono::nanoseconds limit, CancelToken token,
                 std::function<void(std::exception_ptr)> onEnd)
{
    // The task is not awaited: a QCoro coroutine starts at once and goes on without its Task
    // object, reporting through onEnd.
    runDeadline(clock, limit, std::move(token), std::move(onEnd));
}

QCoro::Task<void> feedDeadlineBox(QCoro::Task<void> work, OnceBox<bool> box)
{
    try {
        co_await std::move(work);
        box.fulfil(true);
    } catch (...) {
        noteForwarded("deadline work", std::current_exception());
        box.fail(std::current_exception());
    }
}

} // namespace detail

ContinuousClock &standardClock()
{
    return ContinuousClock::standard();
}

// Gives true when the work ended first, false when the limit did, and rethrows the work's failure
// or a cancellation. With a 5 s limit and work taking 2 s, the box gets true, the await returns
// and stopTimer ends the sleep 3 s early. Nothing here stops the work when the limit passes.
QCoro::Task<bool> withDeadline(QCoro::Task<void> work, std::chrono::nanoseconds limit, ContinuousClock &clock,
                               CancelToken token)
{
    token.throwIfCancelled();
    OnceBox<bool> box;
    // Linked to the caller's token, so cancelling that ends the timer with Cancelled, which fails
    // the box and wakes the waiter.
    CancelSource stopTimer(token);
    detail::feedDeadlineBox(std::move(work), box);
    detail::armDeadline(clock, limit, stopTimer.token(), [box](std::exception_ptr error) {
        if (error)
            box.fail(error);
        else
            box.fulfil(false);
    });
    bool finished = false;
    try {
        finished = co_await box;
    } catch (...) {
        // The work failed or the wait was cancelled: stop the timer, pass it on.
        detail::noteForwarded("deadline wait", std::current_exception());
        stopTimer.cancel();
        throw;
    }
    stopTimer.cancel();
    co_return finished;
}

namespace {

const QLoggingCategory &asyncLog()
{
    return ORU_LOG_CORE("async");
}

QString typeName(const std::type_info &type)
{
    int status = 0;
    char *readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && readable ? readable : type.name());
    std::free(readable);
    return name;
}

} // namespace

QString failureForLog(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("no failure");
    // Only reads the failure to name it; nothing is handled here.
    try {
        // Handlers are tried in order, so the specific types stand before std::exception. There,
        // typeid on the reference names the thrown type itself, and the message is masked before
        // it goes to a log.
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
        return QStringLiteral("cancelled");
    } catch (const UrlError &e) {
        return e.forLog();
    } catch (const std::exception &e) {
        return QStringLiteral("%1 %2").arg(typeName(typeid(e)), Log::masked(QString::fromUtf8(e.what())));
    } catch (...) {
        return QStringLiteral("an exception of unknown type");
    }
}

namespace detail {

void noteForwarded(const char *where, const std::exception_ptr &error)
{
    // qCDebug skips its arguments while the category's debug level is off, so the failure is not
    // formatted then.
    qCDebug(asyncLog) << where << "failed:" << failureForLog(error) << "- passed on to the awaiting task";
}

} // namespace detail
