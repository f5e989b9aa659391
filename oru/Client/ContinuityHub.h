#pragma once
// The reachability gate: whether the network path is usable, the turns that
// wait for it, and the wake-ups that send them on (network back, application
// activated, computer woke up). Main thread only, except onlineNow().
//
//   ContinuityHub::shared().start();                       // once, at launch
//   co_await ContinuityHub::shared().waitUntilReachable(token);
//   if (token.isCancelled()) ...                            // it never throws
//
// Subsystems built on top of the hub install what a wake or an online change
// should do to them:
//   * addRevisionBumper: called on every online-state change (each live chat
//     session bumps its observable revision so views re-read the state);
//   * setResumeDroppedAnswers: called on every wake (every live chat session
//     resumes the answers a dropped connection cut);
//   * setErrandRunnerResume: on every wake, resumeAll() runs when ready()
//     answers true (the runners' owner is ready and the launch services are
//     not parked).
#include "oru/Platform/Async.h"

#include <QObject>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>

class NetworkPath;
class SleepWake;

class ContinuityHub : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool online READ isOnline NOTIFY onlineChanged)
    Q_PROPERTY(int wakeGeneration READ wakeGeneration NOTIFY wakeGenerationChanged)

public:
    using HookId = quint64;

    // The installed hub; without one a program hub made on first use, on the
    // main thread. Only a program hub writes onlineNow().
    static ContinuityHub &shared();
    // Installs the instance shared() returns (the composition root's, or a
    // test's); nullptr goes back to the fallback. Not owned.
    static void install(ContinuityHub *hub);
    // The hub a composition root installs: the one that writes onlineNow().
    static std::unique_ptr<ContinuityHub> makeProgramHub(QObject *parent = nullptr);

    // A separate hub (tests); starts online with generation 0 and does not
    // touch onlineNow().
    explicit ContinuityHub(QObject *parent = nullptr);
    ~ContinuityHub() override;

    // The process-wide copy of the shared hub's online state; starts true.
    // Written on the main thread, readable on any thread.
    static bool onlineNow();

    bool isOnline() const { return m_online; }
    int wakeGeneration() const { return m_wakeGeneration; }
    bool isMonitoring() const { return m_monitoring; }
    int waiterCount() const { return int(m_waiters.size()); }

    // Starts following path (once; later calls do nothing). Every report of
    // the path, and its state at the start, reaches setOnline through a
    // queued call on the main thread.
    void start(NetworkPath &path);
    void start(); // NetworkPath::standard()

    // Records the online state. A repeat of the current state does nothing.
    // Otherwise: stores it (and the process-wide copy), calls every revision
    // bumper, emits onlineChanged, and when online wakes the waiters.
    void setOnline(bool online);

    // Increments the wake generation, resumes every waiter (each exactly once,
    // through a queued call), asks the chat sessions to resume their dropped
    // answers and, when ready, resumes the errand runners. It does not look at
    // isOnline(); its callers call it only while online.
    void wakeWaiters();

    // Returns at once when online; otherwise waits until the waiters are
    // woken or token is cancelled (then it returns promptly; the caller tests
    // the token itself). Never throws. Main thread.
    QCoro::Task<void> waitUntilReachable(CancelToken token = {});

    // The application became active / the computer woke: wakes the waiters
    // when online; does nothing while offline.
    void applicationBecameActive();
    void systemDidWake();
    // Connects sleepWake's didWake and the application's activation (the
    // QGuiApplication state turning active) to the two calls above. Called
    // once by the application shell at launch.
    void observeWakeAndActivation(SleepWake &sleepWake);

    // Hooks (see the top of this header). Hooks run on the main thread, in the
    // order they were added; a hook may add or remove hooks.
    HookId addRevisionBumper(std::function<void()> bump);
    void removeRevisionBumper(HookId id);
    void setResumeDroppedAnswers(std::function<void()> resume);
    void setErrandRunnerResume(std::function<bool()> ready, std::function<void()> resumeAll);

    // Puts the shared hub back to its start values (online, generation 0, not
    // monitoring, no hooks; waiting callers are resumed) and onlineNow() to
    // true. Tests only.
    static void reinstall();

signals:
    void onlineChanged(bool online);
    void wakeGenerationChanged(int generation);

private:
    struct Publish {};
    ContinuityHub(Publish, QObject *parent);
    void resumeAll(std::map<QUuid, OnceBox<void>> waiters);

    bool m_publishes = false;
    bool m_online = true;
    int m_wakeGeneration = 0;
    bool m_monitoring = false;
    std::map<QUuid, OnceBox<void>> m_waiters;
    HookId m_nextHook = 1;
    std::map<HookId, std::function<void()>> m_revisionBumpers;
    std::function<void()> m_resumeDroppedAnswers;
    std::function<bool()> m_runnersReady;
    std::function<void()> m_resumeRunners;
    QMetaObject::Connection m_pathConnection;
    QMetaObject::Connection m_wakeConnection;
    QMetaObject::Connection m_activationConnection;
};
