/*
 * Holds one online flag and decides when suspended turns may go on. Path reports enter through
 * start() as queued calls to setOnline(), which stores the state, runs the bumpers, signals, and
 * on a return to online calls wakeWaiters(). Activation and computer wake-ups go to wakeWaiters()
 * directly, but only while online. waitUntilReachable() parks a box in m_waiters; whoever takes
 * the entry out of that map, a wake or a cancel, is the one that fulfils it. Only the atomic copy
 * of the flag is meant for other threads.
 */
#include "oru/Client/ContinuityHub.h"
#include "oru/Platform/ServiceSlot.h"

#include "oru/Platform/NetworkPath.h"
#include "oru/Platform/SleepWake.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <vector>

namespace {
// Starts true like m_online, so both agree before the first report. Besides reinstall(), only a
// hub with m_publishes set writes it.
std::atomic<bool> gOnlineNow{true};
} // namespace

ContinuityHub &ContinuityHub::shared()
{
    assertMainThread("ContinuityHub::shared");
    return ServiceSlot<ContinuityHub>::get([] { return new ContinuityHub(Publish{}, nullptr); });
}

void ContinuityHub::install(ContinuityHub *hub)
{
    ServiceSlot<ContinuityHub>::install(hub);
}

std::unique_ptr<ContinuityHub> ContinuityHub::makeProgramHub(QObject *parent)
{
    return std::unique_ptr<ContinuityHub>(new ContinuityHub(Publish{}, parent));
}

ContinuityHub::ContinuityHub(QObject *parent) : QObject(parent) {}

// The private Publish tag selects this constructor, so outside code gets a publishing hub only
// through shared() or makeProgramHub().
ContinuityHub::ContinuityHub(Publish, QObject *parent) : QObject(parent), m_publishes(true) {}

ContinuityHub::~ContinuityHub()
{
    ServiceSlot<ContinuityHub>::uninstall(this);
    // Nobody is left suspended on a hub that goes away.
    for (auto &[id, box] : m_waiters)
        box.fulfil();
}

bool ContinuityHub::onlineNow()
{
    return gOnlineNow.load(std::memory_order_acquire);
}

void ContinuityHub::start()
{
    start(NetworkPath::standard());
}

void ContinuityHub::start(NetworkPath &path)
{
    assertMainThread("ContinuityHub::start");
    // A second start() is ignored even for a different path, until reinstall() clears the flag.
    if (m_monitoring)
        return;
    m_monitoring = true;
    // One queued call per report, as a path monitor's handler would start one
    // main-thread task per update.
    m_pathConnection = connect(&path, &NetworkPath::onlineChanged, this,
                               [this](bool online) { setOnline(online); }, Qt::QueuedConnection);
    // A monitor reports the current path as soon as it starts.
    QPointer<NetworkPath> watched(&path);
    // Queued like the reports, so start() returns before any hook runs. The state is read when the
    // call runs, not when it is queued, and the path may be gone by then, hence the QPointer.
    QMetaObject::invokeMethod(
        this,
        [this, watched] {
            if (watched)
                setOnline(watched->isOnline());
        },
        Qt::QueuedConnection);
}

void ContinuityHub::setOnline(bool online)
{
    assertMainThread("ContinuityHub::setOnline");
    // Reports of true, false, false, true on a new hub make two changes: the first and third are
    // repeats, and the wake generation ends at 1.
    if (online == m_online)
        return;
    // Both copies of the state are stored before any hook runs, so a bumper that re-reads it sees
    // the new value.
    m_online = online;
    if (m_publishes)
        gOnlineNow.store(online, std::memory_order_release);
    // Copy the ids first: a bumper may add or remove bumpers.
    std::vector<HookId> ids;
    ids.reserve(m_revisionBumpers.size());
    for (const auto &[id, fn] : m_revisionBumpers)
        ids.push_back(id);
    // Each id is looked up again: a bumper removed by an earlier one is skipped, and one added
    // meanwhile waits for the next change.
    for (HookId id : ids) {
        auto it = m_revisionBumpers.find(id);
        if (it != m_revisionBumpers.end() && it->second) {
            // Called through a copy, because a bumper that removes itself would otherwise destroy
            // the function while it runs.
            auto bump = it->second;
            bump();
        }
    }
    emit onlineChanged(online);
    if (online)
        wakeWaiters();
}

void ContinuityHub::wakeWaiters()
{
    assertMainThread("ContinuityHub::wakeWaiters");
    ++m_wakeGeneration;
    emit wakeGenerationChanged(m_wakeGeneration);
    // The map is emptied before the hooks run, so a turn that starts waiting during this wake
    // belongs to the next one.
    resumeAll(std::exchange(m_waiters, {}));
    if (auto resume = m_resumeDroppedAnswers)
        resume();
    auto ready = m_runnersReady;
    auto resumeRunners = m_resumeRunners;
    if (resumeRunners && ready && ready())
        resumeRunners();
}

void ContinuityHub::resumeAll(std::map<QUuid, OnceBox<void>> waiters)
{
    if (waiters.empty())
        return;
    // Resumed through the event loop, after the rest of the wake has run.
    QMetaObject::invokeMethod(
        this,
        [waiters = std::move(waiters)] {
            for (const auto &[id, box] : waiters)
                box.fulfil();
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> ContinuityHub::waitUntilReachable(CancelToken token)
{
    assertMainThread("ContinuityHub::waitUntilReachable");
    if (m_online || token.isCancelled())
        co_return;
    const QUuid waiterId = QUuid::createUuid();
    OnceBox<void> box;
    // Stored before the cancel handler is registered, so the handler finds the entry however early
    // it runs. The copy in the map and the local box share one completion.
    m_waiters.emplace(waiterId, box);
    // The handler may be triggered on any thread; it acts on the main thread.
    QPointer<ContinuityHub> self(this);
    CancelRegistration registration = token.onCancel(this, [self, waiterId] {
        if (!self)
            return;
        auto it = self->m_waiters.find(waiterId);
        // No entry means a wake has already taken this waiter; its queued call will fulfil the
        // box.
        if (it == self->m_waiters.end())
            return;
        // Copied out because erase() destroys the box in the map. The entry is gone before the
        // waiter is resumed.
        OnceBox<void> removed = it->second;
        self->m_waiters.erase(it);
        removed.fulfil();
    });
    co_await box;
    registration.remove();
}

void ContinuityHub::applicationBecameActive()
{
    if (m_online)
        wakeWaiters();
}

void ContinuityHub::systemDidWake()
{
    if (m_online)
        wakeWaiters();
}

void ContinuityHub::observeWakeAndActivation(SleepWake &sleepWake)
{
    // Dropping the old connections first keeps a repeated call from waking the waiters twice per
    // event.
    disconnect(m_wakeConnection);
    disconnect(m_activationConnection);
    m_wakeConnection = connect(&sleepWake, &SleepWake::didWake, this, &ContinuityHub::systemDidWake);
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        m_activationConnection = connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                applicationBecameActive();
        });
    }
}

ContinuityHub::HookId ContinuityHub::addRevisionBumper(std::function<void()> bump)
{
    // Ids only grow, and the map is ordered by id, which gives the hooks their calling order.
    // reinstall() leaves the counter alone, so an old id cannot remove a newer bumper.
    const HookId id = m_nextHook++;
    m_revisionBumpers.emplace(id, std::move(bump));
    return id;
}

void ContinuityHub::removeRevisionBumper(HookId id)
{
    m_revisionBumpers.erase(id);
}

void ContinuityHub::setResumeDroppedAnswers(std::function<void()> resume)
{
    m_resumeDroppedAnswers = std::move(resume);
}

void ContinuityHub::setErrandRunnerResume(std::function<bool()> ready, std::function<void()> resumeAll)
{
    m_runnersReady = std::move(ready);
    m_resumeRunners = std::move(resumeAll);
}

void ContinuityHub::reinstall()
{
    ContinuityHub &hub = shared();
    QObject::disconnect(hub.m_pathConnection);
    QObject::disconnect(hub.m_wakeConnection);
    QObject::disconnect(hub.m_activationConnection);
    hub.m_pathConnection = {};
    hub.m_wakeConnection = {};
    hub.m_activationConnection = {};
    auto waiters = std::exchange(hub.m_waiters, {});
    for (auto &[id, box] : waiters)
        box.fulfil();
    // Assigned directly rather than through setOnline(), so neither hooks nor signals announce the
    // reset.
    hub.m_online = true;
    hub.m_wakeGeneration = 0;
    hub.m_monitoring = false;
    hub.m_revisionBumpers.clear();
    hub.m_resumeDroppedAnswers = nullptr;
    hub.m_runnersReady = nullptr;
    hub.m_resumeRunners = nullptr;
    gOnlineNow.store(true, std::memory_order_release);
}
