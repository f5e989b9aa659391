#pragma once
// The work a launch does beyond opening windows, in a fixed order.
//
// At once: settings of older versions are brought up to date, the notes
// store's recovery of interrupted writes starts off the interface thread and
// is followed there by the import of the old single Memory note, and a normal
// launch sends one health probe to the service.
//
// Once the chat store is open: the launch services (expired chats pruned,
// errands resumed, the schedule clock started, pending memory work followed,
// the offline queue started, the chat index bound), and, on every launch, the
// linked folders registered with the external brain and the device link's
// host started.
//
// A link-background launch (started at login only to serve the device link)
// parks the launch services on the chat index, which stays inert until a
// person first asks for a window; they then run once, and no health probe is
// ever sent. Interface thread only.
#include "oru/App/LaunchOptions.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Platform/Async.h"

#include <QFuture>
#include <QObject>

#include <QCoroTask>

#include <functional>
#include <memory>

class Keychain;
class LegacyMemoryTarget;
class ModelContainer;
class UserDefaults;

// What the launch brings up. A member left empty is a part this build does
// not have; its step is then skipped.
struct LaunchHooks
{
    // The launch services, in the order they run.
    std::function<void(std::shared_ptr<ModelContainer>)> pruneExpiredConversations;
    // Marks the errand runners' owner ready and resumes stored errands.
    std::function<void()> resumeErrands;
    std::function<void(std::shared_ptr<ModelContainer>)> startScheduleClock;
    // Calls `changed` on the interface thread after each change of the notes
    // store; every call re-arms it.
    std::function<void(std::function<void()> changed)> observeMemoryRevision;
    // Settles answers whose memory work is pending; a call during a run asks
    // for one more run after it.
    std::function<void(std::shared_ptr<ModelContainer>)> finishPendingMemory;
    std::function<void(std::shared_ptr<ModelContainer>)> startOfflineQueue;
    std::function<void(std::shared_ptr<ModelContainer>)> bindChatIndex;

    // The notes store's recovery of interrupted writes; runs on the calling
    // worker thread and returns when done.
    std::function<void()> recoverMemory;
    // The notes store as the old-note import writes into it; without one the
    // import waits for a later launch.
    std::shared_ptr<LegacyMemoryTarget> legacyMemory;

    // The linked folders handed to the external brain (also an empty list).
    std::function<void(const QList<BrainConnection> &)> activateBrainConnections;
    // The device link's host starts listening (or listens anew).
    std::function<QCoro::Task<void>(std::shared_ptr<ModelContainer>)> startLinkHost;
};

class LaunchServices : public QObject
{
    Q_OBJECT
public:
    LaunchServices(LaunchOptions options, LaunchHooks hooks, QObject *parent = nullptr);
    // Waits for the note import's worker; a probe in flight is abandoned.
    ~LaunchServices() override;

    // The launch's first work (see the top). `defaults` and `keychain` must
    // outlive this object. Once.
    void begin(UserDefaults &defaults, Keychain &keychain);
    // The chat store is open (or was replaced by a fresh one).
    void storeReady(std::shared_ptr<ModelContainer> container);

    bool launchServicesRan() const { return m_servicesRan; }
    bool isParked() const { return m_options.linkBackground && !m_released; }

    // Blocks until the note import's worker has ended (tests).
    void waitForMemoryImport();

signals:
    void servicesRan();
    void linkAndBrainStarted();
    // The old-note import ended; `done` when nothing is left for later launches.
    void memoryImportFinished(bool done);

private:
    void park();
    void release();
    void runLaunchServicesIfDue();
    void armMemoryObservation();
    void startMemoryRecoveryAndImport(UserDefaults &defaults, Keychain &keychain);
    QCoro::Task<void> startLinkAndBrain(std::shared_ptr<ModelContainer> container);
    QCoro::Task<void> probeServiceHealth(CancelToken token);

    LaunchOptions m_options;
    LaunchHooks m_hooks;
    std::shared_ptr<ModelContainer> m_container;
    QFuture<void> m_memoryImport;
    CancelSource m_probe;
    bool m_begun = false;
    bool m_released = false;
    bool m_servicesRan = false;
    bool m_linkStarted = false;
};

namespace LaunchProbe {
// The service endpoint the launch probe asks: the API base with "/healthz".
QUrl healthURL();
} // namespace LaunchProbe
