#pragma once
// The offline queue: sends questions again whose status is "queued" once the
// service can be reached, through the same chat sessions that show their
// conversations (so a resent question streams into its open chat like one
// typed there). Questions of the picture lens's conversation go to the lens,
// which owns them.
//
//   OfflineQueue::shared().start(container);   // the launch services, once
//   OfflineQueue::shared().retryLater();       // a session left a question queued
//   OfflineQueue::shared().requestDrain();     // a session queued a question just now
//
// When it drains:
//   * the network comes back (a "satisfied" report of its path monitor, also
//     the first report right after start): the retry delay goes back to 5 s and
//     a drain runs 1.5 s later;
//   * retryLater: a drain after the current retry delay, which then doubles
//     (5, 10, 20, 40, 60, 60 ... seconds);
//   * requestDrain: a drain now, unless one is already running (that one
//     re-reads the queue when it ends and schedules the next attempt itself).
// At most one drain is scheduled or running: every schedule cancels the task
// before it. A cancelled drain stops at its next wait; what it resent stays
// resent, the rest stays "queued" for the next drain.
//
// One drain: fetch the queued questions (oldest first), probe the service
// (GET "/v1/me", 5-second time-out), then resend each question through the
// newest live session of its conversation (or a session made for it), waiting
// while that session is busy. Every wait of a drain has a limit (180 s, counted
// by its sleeps), so one session that never starts or never finishes cannot
// hold up the rest: a session that used up a wait keeps its remaining questions
// queued for the next drain, and the drain goes on with the other
// conversations.
//
// All state lives on the main thread. Sleeps are on the continuous clock
// (ContinuousClock::standard(), a ManualClock in tests).
#include "oru/Platform/Async.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ChatSession;
class Message;
class ModelContainer;
class ModelContext;
class NetworkPath;

class OfflineQueue : public QObject
{
    Q_OBJECT

public:
    // The label of the queue's path monitor (also its logging category).
    static constexpr const char *kMonitorLabel = "ai.quoril.oru.offline-queue";

    // Retry schedule.
    static constexpr std::chrono::milliseconds kFirstRetryDelay{5000};
    static constexpr std::chrono::milliseconds kLongestRetryDelay{60000};
    // A network return drains this long after the report.
    static constexpr std::chrono::milliseconds kNetworkReturnDelay{1500};
    // The reachability probe's time-out, and the limit of the whole probe (a
    // reply that trickles in byte by byte never ends a time-out that counts
    // silence only).
    static constexpr std::chrono::milliseconds kProbeTimeout{5000};
    static constexpr std::chrono::milliseconds kProbeLimit{10000};
    // Waits inside a drain: the step of the wait while a chat is busy, the
    // step of the wait for a resent turn to start, and the limit of each wait
    // (counted by its sleeps, starting again at 0 for every question).
    static constexpr std::chrono::milliseconds kBusyStep{500};
    static constexpr std::chrono::milliseconds kStartStep{200};
    static constexpr std::chrono::milliseconds kWaitLimit{180000};

    // The picture lens as the drain reaches it. The lens owns the queued
    // questions of its conversation; the drain only waits for its chat and
    // asks it to send what waits.
    class LensSession
    {
    public:
        virtual ~LensSession() = default;
        // The lens's chat session (null when it has none).
        virtual ChatSession *chat() = 0;
        // True when the lens's chat is among the live sessions of the lens's
        // conversation and that chat is streaming.
        virtual bool chatIsRegistered() = 0;
        // Sends the lens question that waits; true when one was sent.
        virtual bool resumePending() = 0;
        // Fails waiting lens questions older than two days; true when any was failed.
        virtual bool failStaleQuestions() = 0;
    };
    // LensHub.liveSession: the live lens for a model context (made anew when
    // the held one is no longer usable). Installed by the picture lens; while
    // none is installed, lens questions stay queued.
    using LensHub = std::function<std::shared_ptr<LensSession>(ModelContext &context)>;

    // The installed queue; without one a queue made on first use, on the main thread.
    static OfflineQueue &shared();
    // Installs the instance shared() returns (the composition root's, or a
    // test's); nullptr goes back to the fallback. Not owned.
    static void install(OfflineQueue *queue);

    // A separate queue (tests). Inert until start().
    explicit OfflineQueue(QObject *parent = nullptr);
    ~OfflineQueue() override;

    // Stores the container (every drain reads through its main context) and
    // starts following path; does nothing when a container is already set.
    // path's state right after the start counts as its first report. Main thread.
    void start(std::shared_ptr<ModelContainer> container, NetworkPath &path);
    void start(std::shared_ptr<ModelContainer> container); // NetworkPath::standard()

    // Schedules a drain after the current retry delay, then doubles the delay
    // (at most 60 s). Runs in a queued call on the main thread; does nothing
    // without a container. Any thread.
    void retryLater();
    // Runs a drain now (in a queued call on the main thread) unless one is
    // running. Returns at once; never fails. Any thread.
    void requestDrain();
    // Cancels the scheduled or running drain and schedules a new one after
    // delay on the continuous clock. Main thread.
    void scheduleDrain(std::chrono::nanoseconds delay);
    // Cancels the scheduled or running drain and schedules none (the wash of
    // local data, so nothing is resent while the store is emptied). What a
    // running drain resent stays resent; the rest stays "queued", and the
    // next network report or retryLater drains again. Main thread.
    void stopDrain();
    // One drain (see the top of this header). Stops when token is cancelled.
    // Never throws. Main thread.
    QCoro::Task<void> drain(CancelToken token = {});

    // The transport-failure test: false for a service error (OruAPI::APIError),
    // true for a URL-loading error (UrlError) other than cancelled, false for
    // a cancelled one and for anything else (task cancellation included). No
    // side effects.
    static bool shouldQueue(const std::exception_ptr &error) noexcept;
    static bool shouldQueue(const std::exception &error) noexcept;

    // Installs (or, with an empty function, removes) the lens hub.
    static void setLensHub(LensHub hub);

    bool hasContainer() const { return m_container != nullptr; }
    std::chrono::milliseconds retryDelay() const { return m_retryDelay; }
    // A drain is scheduled (sleeping) or running.
    bool hasDrainTask() const { return m_drainSource.has_value(); }
    bool isDraining() const { return m_drainDepth > 0; }
    // Drains that began (step one reached), for tests and diagnostics.
    int drainsStarted() const { return m_drainsStarted; }
    // Sessions the queue made for conversations that had none open; each is
    // released when it has no turn left to run.
    int ownedSessionCount() const;

    // Puts the shared queue back to its start values: no container, no monitor,
    // no drain, no owned sessions, retry delay 5 s, no lens hub. Tests only.
    static void reinstall();

private:
    void onPathReport(bool online);
    void releaseIdleSessions();
    ChatSession *sessionFor(const std::shared_ptr<Message> &message, ModelContext &context);
    void reset();

    // Sleeps in steps while busy() holds, at most kWaitLimit (counted by the
    // sleeps). True when busy() ended, false when the limit was reached.
    // Throws Cancelled when token is cancelled.
    static QCoro::Task<bool> waitWhile(std::function<bool()> busy, std::chrono::milliseconds step, CancelToken token);
    // The lens's share of a drain for one lens question.
    struct LensOutcome
    {
        bool progress = false;  // the lens sent or failed a waiting question
        bool exhausted = false; // a wait for the lens's chat reached its limit
    };
    static QCoro::Task<LensOutcome> drainLensQuestion(ModelContext &context, CancelToken token);
    static QCoro::Task<void> runDrainTask(QPointer<OfflineQueue> queue, std::chrono::nanoseconds delay,
                                          CancelToken token, quint64 generation);

    std::shared_ptr<ModelContainer> m_container;
    QMetaObject::Connection m_pathConnection;
    std::optional<CancelSource> m_drainSource;
    quint64 m_drainGeneration = 0;
    int m_drainDepth = 0;
    std::chrono::milliseconds m_retryDelay = kFirstRetryDelay;
    int m_drainsStarted = 0;
    QList<QPointer<ChatSession>> m_ownedSessions;
};
