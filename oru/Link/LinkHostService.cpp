#include "oru/Link/LinkHostService.h"

#include "oru/Link/LinkWireFrame.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/SleepWake.h"
#include "oru/Platform/UserDefaults.h"

#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {

const QLoggingCategory &hostLog()
{
    return Log::category(Log::kAppSubsystem, "link-host");
}

} // namespace

// The broker and router of one start of listening. Shared with the requests
// in flight, so a stop never pulls them from under a request's feet.
struct OruLinkHostService::Listener
{
    std::unique_ptr<OruLinkSessionBroker> broker;
    std::unique_ptr<OruLinkHostRouter> router;
    OruLinkTransportAddress address;
};

// Where a request's worker thread waits for the answering, which runs on the
// interface thread. Closing it (the service going away) releases every
// waiter with transportUnavailable, so no worker waits on an interface
// thread that no longer turns.
struct OruLinkHostService::AnswerBridge
{
    struct Call
    {
        bool settled = false;
        std::optional<OruLinkAnswerContent> content;
        std::exception_ptr error;
    };

    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;

    void settle(const std::shared_ptr<Call> &call, std::optional<OruLinkAnswerContent> content,
                std::exception_ptr error)
    {
        {
            std::lock_guard lock(mutex);
            call->settled = true;
            call->content = std::move(content);
            call->error = std::move(error);
        }
        changed.notify_all();
    }

    OruLinkAnswerContent wait(const std::shared_ptr<Call> &call)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return call->settled || closed; });
        if (!call->settled)
            throw OruLinkError(OruLinkError::transportUnavailable);
        if (call->error)
            std::rethrow_exception(call->error);
        return *call->content;
    }

    void close()
    {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        changed.notify_all();
    }
};

namespace {

QCoro::Task<void> answerOnMain(QPointer<OruLinkBrainQueryService> service, OruLinkQuery query,
                               std::function<void(std::optional<OruLinkAnswerContent>, std::exception_ptr)> settle)
{
    if (!service) {
        settle(std::nullopt, std::make_exception_ptr(OruLinkError(OruLinkError::transportUnavailable)));
        co_return;
    }
    try {
        OruLinkAnswerContent content = co_await service->answer(std::move(query));
        settle(std::move(content), nullptr);
    } catch (...) {
        settle(std::nullopt, std::current_exception());
    }
}

// The transport's handler: the service's answer, or nothing once the
// service is gone.
QCoro::Task<QByteArray> relayRequest(QPointer<OruLinkHostService> service, QByteArray request,
                                     QByteArray transportKey)
{
    if (!service)
        co_return QByteArray();
    co_return co_await service->handleIncoming(std::move(request), std::move(transportKey));
}

} // namespace

OruLinkHostService::OruLinkHostService(Parts parts, QObject *parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_registry(m_parts.registry ? *m_parts.registry : OruLinkPeerRegistry::shared())
    , m_vault(m_parts.vault ? *m_parts.vault : OruLinkKeychainRootKeyVault::shared())
    , m_audit(m_parts.audit ? *m_parts.audit : OruLinkAuditStore::shared())
    , m_clock(m_parts.clock ? *m_parts.clock : ContinuousClock::standard())
    , m_transport(*m_parts.launcher, m_parts.keychain, &m_clock, m_parts.seed)
    , m_bridge(std::make_shared<AnswerBridge>())
{
    m_requests.setMaxThreadCount(4);
    if (!m_parts.makeQueryService) {
        m_parts.makeQueryService = [](std::shared_ptr<ModelContainer> container) {
            return std::make_shared<OruLinkBrainQueryService>(std::move(container));
        };
    }
    // The transport calls this inside its own step when the helper's pipe
    // ends by itself; the service reacts on a turn of its own.
    const QPointer<OruLinkHostService> self(this);
    m_transport.setCloseHandler([self] {
        QTimer::singleShot(0, self, [self] {
            if (self)
                self->transportClosed();
        });
    });
}

OruLinkHostService::~OruLinkHostService()
{
    cancelRestart();
    m_listenCancel.cancel();
    m_bridge->close();
    m_requests.waitForDone();
    m_activity.end();
}

QCoro::Task<void> OruLinkHostService::start(std::shared_ptr<ModelContainer> container)
{
    assertMainThread("OruLinkHostService::start");
    if (!m_container) {
        m_container = std::move(container);
        SleepWake &sleepWake = m_parts.sleepWake ? *m_parts.sleepWake : SleepWake::standard();
        connect(&sleepWake, &SleepWake::willSleep, this, [this] { m_transport.suspend(); });
        connect(&sleepWake, &SleepWake::didWake, this, [this] { m_transport.resume(); });
    }
    m_quietRestartUsed = false;
    m_deathsInARow = 0;
    cancelRestart();
    co_await refreshListening();
}

bool OruLinkHostService::hasActiveGrant() const
{
    const auto peers = m_registry.peers();
    return std::any_of(peers.cbegin(), peers.cend(), [](const OruLinkPeerGrant &grant) { return grant.isActive(); });
}

QCoro::Task<void> OruLinkHostService::refreshListening()
{
    if (hasActiveGrant()) {
        if (!m_address && !m_listenInFlight) {
            try {
                co_await ensureListening();
            } catch (const std::exception &) {
                // The state tells the person; the next trigger tries again.
            }
        }
        co_return;
    }
    const QPointer<OruLinkHostService> self(this);
    co_await stopListening();
    if (!self)
        co_return;
    setState({StateKind::ready, {}});
    setMenuStatus(QString::fromUtf16(kRunningStatus));
}

void OruLinkHostService::peersChanged()
{
    refreshListening();
}

QCoro::Task<OruLinkTransportAddress> OruLinkHostService::ensureListening()
{
    // A copy goes out: QCoro moves from a non-const lvalue handed to co_return.
    if (m_address)
        co_return OruLinkTransportAddress(*m_address);
    const QPointer<OruLinkHostService> self(this);
    if (m_listenInFlight) {
        OnceBox<void> waiter;
        m_listenWaiters.append(waiter);
        co_await waiter;
        if (!self || !m_address)
            throw OruLinkError(OruLinkError::transportUnavailable);
        co_return OruLinkTransportAddress(*m_address);
    }
    if (!m_container)
        throw OruLinkError(OruLinkError::transportUnavailable);

    setState({StateKind::starting, {}});
    const qint64 epoch = m_listenEpoch;
    std::shared_ptr<OruLinkBrainQueryService> queryService = m_parts.makeQueryService(m_container);
    m_listenInFlight = true;
    m_listenCancel = CancelSource();
    std::exception_ptr failure;
    std::shared_ptr<Listener> listener;
    try {
        listener = co_await openListener(queryService, m_listenCancel.token());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        throw OruLinkError(OruLinkError::transportUnavailable);
    if (!failure && m_listenEpoch != epoch) {
        // A stop came meanwhile: what this listen opened is closed again.
        co_await m_transport.close();
        if (!self)
            throw OruLinkError(OruLinkError::transportUnavailable);
        failure = std::make_exception_ptr(OruLinkError(OruLinkError::transportUnavailable));
    }
    if (!failure) {
        m_address = listener->address;
        m_listener = std::move(listener);
        m_queryService = std::move(queryService);
        setState({StateKind::ready, {}});
        setMenuStatus(QString::fromUtf16(kAvailableStatus));
        if (!m_activity.isActive())
            m_activity = (m_parts.activity ? *m_parts.activity : ProcessActivity::standard())
                             .begin(QString::fromUtf16(kActivityReason));
        m_listeningSince = m_clock.now();
    } else if (m_listenEpoch == epoch) {
        m_listener.reset();
        m_queryService.reset();
        showUnavailable(QString::fromUtf16(kCouldNotStartText));
        qCWarning(hostLog()) << "the device link could not start listening:" << failureForLog(failure);
    }
    m_listenInFlight = false;
    for (const OnceBox<void> &waiter : std::exchange(m_listenWaiters, {}))
        waiter.fulfil();
    if (failure)
        throw linkTransportError(failure);
    emit listeningChanged();
    co_return OruLinkTransportAddress(*m_address);
}

QCoro::Task<std::shared_ptr<OruLinkHostService::Listener>>
OruLinkHostService::openListener(std::shared_ptr<OruLinkBrainQueryService> queryService, CancelToken token)
{
    auto listener = std::make_shared<Listener>();
    UserDefaults &defaults = m_parts.defaults ? *m_parts.defaults : UserDefaults::standard();
    listener->broker = std::make_unique<OruLinkSessionBroker>(
        loadOrCreateHostDeviceID(defaults), m_registry, m_vault, m_audit,
        m_parts.now ? m_parts.now : std::function<OruLinkDate()>(&OruLinkDate::now));
    listener->router = std::make_unique<OruLinkHostRouter>(m_registry, *listener->broker,
                                                           answerHandlerFor(queryService.get()));
    const QPointer<OruLinkHostService> weak(this);
    // Named before the co_await: GCC 12 destroys a lambda written inside a
    // co_await expression twice.
    OruLinkBareTransport::RequestHandler handler = [weak](QByteArray request, QByteArray transportKey) {
        return relayRequest(weak, std::move(request), std::move(transportKey));
    };
    const OruLinkTransportAddress address = co_await m_transport.listen(std::move(handler), token);
    listener->address = address;
    co_return listener;
}

QCoro::Task<void> OruLinkHostService::stopListening()
{
    ++m_listenEpoch;
    const QPointer<OruLinkHostService> self(this);
    if (m_listenInFlight) {
        // Registered first: the cancelled listen may end inside cancel().
        OnceBox<void> waiter;
        m_listenWaiters.append(waiter);
        m_listenCancel.cancel();
        co_await waiter;
        if (!self)
            co_return;
    }
    cancelRestart();
    co_await m_transport.close();
    if (!self)
        co_return;
    forgetListener();
}

void OruLinkHostService::forgetListener()
{
    const bool wasListening = m_address.has_value();
    m_address.reset();
    m_listener.reset();
    m_queryService.reset();
    m_listeningSince.reset();
    m_activity.end();
    if (wasListening)
        emit listeningChanged();
}

QCoro::Task<void> OruLinkHostService::retryListening()
{
    if (m_state.kind != StateKind::unavailable)
        co_return;
    m_quietRestartUsed = false;
    m_deathsInARow = 0;
    cancelRestart();
    co_await refreshListening();
}

void OruLinkHostService::transportClosed()
{
    // A helper that stayed up long enough was healthy: its death starts the
    // pauses from the shortest again.
    if (m_listeningSince && m_clock.now() - *m_listeningSince >= kSteadyListen)
        m_deathsInARow = 0;
    forgetListener();
    ++m_deathsInARow;
    if (m_quietRestartUsed) {
        showUnavailable(QString::fromUtf16(kStoppedText));
    } else {
        m_quietRestartUsed = true;
    }
    const int doublings = std::min(m_deathsInARow - 1, 16);
    const auto delay = std::min<std::chrono::nanoseconds>(kFirstRestartDelay * (qint64(1) << doublings),
                                                          kLongestRestartDelay);
    qCWarning(hostLog()) << "the link's helper ended by itself; it is started again in"
                         << std::chrono::duration_cast<std::chrono::milliseconds>(delay).count() << "ms";
    scheduleRestart(delay);
}

void OruLinkHostService::scheduleRestart(std::chrono::nanoseconds delay)
{
    cancelRestart();
    m_restart = CancelSource();
    m_restartPending = true;
    restartAfter(this, &m_clock, delay, m_restart.token());
}

QCoro::Task<void> OruLinkHostService::restartAfter(QPointer<OruLinkHostService> self, ContinuousClock *clock,
                                                   std::chrono::nanoseconds delay, CancelToken token)
{
    try {
        co_await clock->sleep(delay, token);
    } catch (const Cancelled &) {
        co_return;
    }
    if (!self)
        co_return;
    self->m_restartPending = false;
    co_await self->refreshListening();
}

void OruLinkHostService::cancelRestart()
{
    m_restart.cancel();
    m_restartPending = false;
}

QCoro::Task<QByteArray> OruLinkHostService::handleIncoming(QByteArray request, QByteArray transportKey)
{
    std::optional<OruLinkWireFrame> frame;
    try {
        frame = OruLinkWireFrame::decode(request);
    } catch (const std::exception &) {
        co_return pairingFailedReply();
    }
    // Pairing on this computer is not offered yet: a pairing frame finds no
    // ceremony to answer it.
    if (OruLinkWire::isPairingKind(frame->kind) || !m_listener)
        co_return pairingFailedReply(frame->requestID);
    std::shared_ptr<Listener> listener = m_listener;
    const OruLinkDate at = now();
    auto route = [listener, request, transportKey, at] {
        return listener->router->handle(request, transportKey, at);
    };
    co_return co_await onWorker(route, &m_requests);
}

OruLinkAnswerHandler OruLinkHostService::answerHandlerFor(QPointer<OruLinkBrainQueryService> service) const
{
    const std::shared_ptr<AnswerBridge> bridge = m_bridge;
    return [bridge, service](const OruLinkQuery &query) -> OruLinkAnswerContent {
        auto call = std::make_shared<AnswerBridge::Call>();
        const std::weak_ptr<AnswerBridge> weakBridge = bridge;
        auto settle = [weakBridge, call](std::optional<OruLinkAnswerContent> content, std::exception_ptr error) {
            if (const auto held = weakBridge.lock())
                held->settle(call, std::move(content), std::move(error));
        };
        postToMain([service, query, settle] { answerOnMain(service, query, settle); });
        return bridge->wait(call);
    };
}

OruLinkDate OruLinkHostService::now() const
{
    return m_parts.now ? m_parts.now() : OruLinkDate::now();
}

void OruLinkHostService::setState(State state)
{
    if (m_state == state)
        return;
    m_state = std::move(state);
    emit stateChanged();
}

void OruLinkHostService::setMenuStatus(const QString &status)
{
    if (m_menuStatus == status)
        return;
    m_menuStatus = status;
    emit menuStatusChanged();
}

void OruLinkHostService::showUnavailable(const QString &reason)
{
    setState({StateKind::unavailable, reason});
    setMenuStatus(QString::fromUtf16(kOfflineStatus));
}
