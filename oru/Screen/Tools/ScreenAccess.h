#pragma once
// The gate the five screen tools of one errand's tool table share: the checks
// before and after every step (the call stopped, Screen off, the screen
// locked, a tool turned to "never"), the serial queue on which every
// accessibility step runs, the screen lock, the approval step and the
// errand's screen memory.
//
// Threads: runCall and the waits are awaited on the errand's task (a thread
// with an event loop). Every accessibility step goes to `queue`, a worker
// pool of exactly one thread, so steps of one gate never overlap and none
// runs on the interface thread; steps of different gates never overlap
// either, because plans and actions run only under the process-wide screen
// lock. The errand-waits notice runs on the interface thread.
#include "oru/Errands/Contract/TaskPermission.h"
#include "oru/Errands/Runtime/TaskScreenErrands.h"
#include "oru/Errands/Runtime/TaskTool.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Screen/Live/ScreenProcesses.h"
#include "oru/Screen/Live/ScreenSystem.h"
#include "oru/Screen/ScreenQueries.h"
#include "oru/Screen/Read/ScreenRead.h"
#include "oru/Screen/Tools/ScreenCall.h"
#include "oru/Screen/Tools/ScreenLock.h"
#include "oru/Screen/Tools/ScreenPlan.h"
#include "oru/Screen/Tools/ScreenTool.h"

#include <QCoroTask>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Waits for the person's answer to a card; cannot fail.
using ScreenAnswerWait = std::function<QCoro::Task<TaskApprovalAnswer>()>;
// Keeps the errand-waits notice up for an errand (by key) while `wait` runs,
// and returns its answer.
using ScreenNoticeOperation = std::function<QCoro::Task<TaskApprovalAnswer>(QString errandKey,
                                                                            ScreenAnswerWait wait)>;

// A screen that stays the same for half a second counts as settled.
class ScreenQuiet
{
public:
    explicit ScreenQuiet(const ContinuousClock &clock = ContinuousClock::standard());
    // True once reads at least 500 ms apart gave the same JSON.
    bool settled(const QString &json);

private:
    const ContinuousClock *m_clock;
    std::optional<QString> m_seen;
    ContinuousClock::Instant m_since;
};

// What one walk of the app in front gathered.
struct ScreenWalk
{
    std::vector<ScreenWindow> windows;
    ScreenRead read;
    std::shared_ptr<ScreenProcesses> processes;
};

// The end of a wait: whether time ran out, and the last read it made.
struct ScreenWaitResult
{
    bool timedOut = false;
    std::optional<ScreenRead> last;
};

class ScreenAccess : public std::enable_shared_from_this<ScreenAccess>
{
public:
    using Level = std::function<std::optional<TaskPermissionLevel>(const QString &toolName)>;
    // Waits `ms` milliseconds; throws Cancelled when `cancel` fires.
    using Pause = std::function<QCoro::Task<void>(qint64 ms, CancelToken cancel)>;
    // The application element of a process, with its one-second message
    // limit (unbounded when that could not be set).
    using AppElement = std::function<AccessibleElementRef(qint32 pid)>;
    // Whether a read (with the windows its walk saw) shows what is awaited.
    using Test = std::function<bool(const ScreenRead &, const std::vector<ScreenWindow> &)>;

    static constexpr qint64 kServiceMs = 10'000;
    static constexpr qint64 kPollMs = 200;
    static constexpr qint64 kSettleMs = 2'000;
    static constexpr int kWalkBudget = 5000;
    static constexpr int kAncestorLimit = 100;

    struct Parts
    {
        std::shared_ptr<const ScreenSystem> system;
        AppElement appElement;
        TaskScreenErrands *errands = nullptr; // null: the shared one
        Level level;                          // empty: the standard permission store
        ScreenLock *lock = nullptr;        // null: the shared one
        Pause pause;                          // empty: a sleep on `clock`
        ContinuousClock *clock = nullptr; // null: the standard clock
        qint64 serviceMs = kServiceMs;
    };
    explicit ScreenAccess(Parts parts);
    ~ScreenAccess();
    ScreenAccess(const ScreenAccess &) = delete;
    ScreenAccess &operator=(const ScreenAccess &) = delete;

    // ---- fields
    std::shared_ptr<const ScreenSystem> system;
    AppElement appElementOf;
    TaskScreenErrands &errands;
    Level level;
    ScreenLock &lock;
    Pause pause;
    ContinuousClock &clock;
    qint64 serviceMs = kServiceMs;
    // One thread; every accessibility step runs here.
    std::unique_ptr<QThreadPool> queue;

    // ---- texts
    static QString offText();
    static QString lockedText();
    static QString brokenText();
    static QString waitingText();
    static QString noAppText();
    static QString notOnScreenText();
    static QString partAsksText();
    static QString noItemText();
    // A refusal the model receives: {"refused": true, "reason": "<reason>"}.
    static TaskToolRefusal refusal(const QString &reason);
    // Whether the screen tools can be offered at all: Screen switched on,
    // the accessibility bus reachable, and `helpersKnown` says this system
    // can tell which app a helper process works for (without that, no item
    // in a helper could ever be judged).
    static bool toolsOffered(const ScreenSystem &system, const std::function<bool()> &helpersKnown);

    // ---- the run of one call
    QCoro::Task<TaskToolOutcome> runCall(ScreenToolRef tool, TaskArguments arguments, TaskToolLive live,
                                         ScreenNoticeOperation notice);

    // ---- the gate
    std::optional<QString> offReason() const;
    // Throws Cancelled, TaskToolRefusal or TaskLevelRefusal; else nothing.
    void gate(const QStringList &names, const ScreenStop &stop) const;

    // Runs blocking work on the queue and resumes the caller with its result.
    // A TooSlow failure becomes a refusal with its reason.
    template<class T>
    QCoro::Task<T> onQueue(std::function<T()> work);
    // The same with the gate between the work and the finishing step, so
    // what must not happen unchecked (keeping a read, pressing) happens
    // only after a passed gate.
    template<class T, class R>
    QCoro::Task<R> onQueueChecked(QStringList names, std::shared_ptr<const ScreenStop> stop,
                                  std::function<T()> work, std::function<R(T)> finish);

    // ---- the screen lock
    template<class T>
    QCoro::Task<T> withScreenLock(ScreenCallRef call, bool recheck, std::function<QCoro::Task<T>()> operation);

    // ---- approval
    // Records "allowed for the rest of the errand" after a successful step.
    void recordAllowance(const ScreenCall &call, const ScreenTool &tool, const ScreenPlan &plan) const;

    // ---- checks on the queue
    void checkUnlocked() const;
    ScreenApp frontApp() const;
    QCoro::Task<ScreenApp> frontAppOnQueue();
    bool appStillValid(const ScreenApp &app) const;
    void checkOnScreen(const ScreenApp &app, bool onScreen) const;
    AccessibleElementRef appElement(const ScreenApp &app, bool onScreen) const;
    bool enableManualAccessibility(const AccessibleElementRef &element, const ScreenApp &app,
                                   const ScreenCall &call) const;
    ScreenReach reach(const ScreenCall &call, const ScreenApp &app) const;
    ScreenWalk walk(const ScreenApp &app, ScreenQueries &queries, ScreenReach within) const;
    ScreenRead readFront(const ScreenCall &call, const ScreenApp &app, bool onScreen,
                            ScreenReach within) const;
    void checkAfterRead(const ScreenProcesses &processes, const ScreenCall &call, bool onScreen,
                        ScreenReach within) const;
    ScreenRead keep(ScreenRead read, const ScreenCall &call) const;
    ScreenItem item(const ScreenCall &call, const QString &id) const;
    bool itemStillValid(const ScreenItem &item) const;
    void checkUnchanged(const ScreenItem &item, const ScreenProcesses &processes,
                        ScreenReach planned) const;
    std::optional<ScreenNode> liveNode(const ScreenItem &item, ScreenQueries &queries,
                                          ScreenProcesses &processes) const;
    ScreenReach elementReach(const AccessibleElementRef &element, const ScreenItem &item,
                                ScreenProcesses &processes) const;
    void checkBrowserPasswords(const ScreenItem &item, ScreenProcesses &processes,
                              ScreenQueries &queries) const;
    std::optional<AccessibleElementList> ancestors(const AccessibleElementRef &element, const AccessibleElementRef &window,
                                              ScreenQueries &queries, ScreenProcesses &processes) const;
    static const TaskToolOutcome &stoppedOutcome();

    // ---- the settle waits (on the call's task; each read is one queued step)
    QCoro::Task<std::optional<ScreenRead>> settledRead(ScreenCallRef call, ScreenApp app);
    QCoro::Task<ScreenWaitResult> waitQuiet(ScreenCallRef call, ScreenApp app, qint64 ms,
                                               QStringList names, bool onScreen, ScreenReach within);
    QCoro::Task<ScreenWaitResult> waitFor(ScreenCallRef call, ScreenApp app, qint64 ms,
                                             QStringList names, bool onScreen, ScreenReach within,
                                             Test test);

    // True on a thread that runs a gate's queued steps.
    static bool onScreenQueue();

private:
    static void markScreenQueue();
    QCoro::Task<ScreenWaitResult> loop(ScreenCallRef call, ScreenApp app, qint64 ms, QStringList names,
                                          bool onScreen, ScreenReach within, Test test);
    QCoro::Task<TaskApprovalAnswer> approve(ScreenCallRef call, ScreenToolRef tool, ScreenPlan plan,
                                            ScreenNoticeOperation notice);
    QCoro::Task<void> takeScreen(ScreenCallRef call);
    void releaseScreen(const ScreenCall &call);
};

// ---- templates

template<class T>
QCoro::Task<T> ScreenAccess::onQueue(std::function<T()> work)
{
    std::function<T()> block = [work = std::move(work)]() -> T {
        markScreenQueue();
        try {
            return work();
        } catch (const ScreenDeadline::TooSlow &slow) {
            throw refusal(slow.reason());
        }
    };
    QCoro::Task<T> queued = onWorker<T>(std::move(block), queue.get());
    co_return co_await std::move(queued);
}

template<class T, class R>
QCoro::Task<R> ScreenAccess::onQueueChecked(QStringList names, std::shared_ptr<const ScreenStop> stop,
                                               std::function<T()> work, std::function<R(T)> finish)
{
    std::shared_ptr<const ScreenAccess> self = shared_from_this();
    std::function<R()> block = [self, names = std::move(names), stop = std::move(stop), work = std::move(work),
                                finish = std::move(finish)]() -> R {
        std::optional<T> result;
        std::exception_ptr failure;
        try {
            result.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
        self->gate(names, *stop);
        if (failure)
            std::rethrow_exception(failure);
        return finish(std::move(*result));
    };
    QCoro::Task<R> queued = onQueue<R>(std::move(block));
    co_return co_await std::move(queued);
}

template<class T>
QCoro::Task<T> ScreenAccess::withScreenLock(ScreenCallRef call, bool recheck,
                                               std::function<QCoro::Task<T>()> operation)
{
    co_await takeScreen(call);
    if (recheck) {
        try {
            call->live.permitted();
        } catch (...) {
            releaseScreen(*call);
            throw;
        }
    }
    std::exception_ptr failure;
    std::optional<detail::Stored<T>> result;
    try {
        QCoro::Task<T> running = operation();
        if constexpr (std::is_void_v<T>) {
            co_await std::move(running);
            result.emplace();
        } else {
            T value = co_await std::move(running);
            result.emplace(std::move(value));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    releaseScreen(*call);
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*result);
}
