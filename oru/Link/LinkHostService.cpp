/*
 * Runs the computer's side of the link: it keeps the transport listening while a grant is active,
 * hands incoming frames to worker threads and steers the pairing shown on screen.
 * refreshListening() decides whether to listen, ensureListening() opens the transport once for
 * however many callers, and stopListening() outdates an open in flight by raising m_listenEpoch.
 * Frames go to the pairing ceremony or to the current listener's router, and questions come back
 * to the main thread through the answer bridge. The coroutines may outlive the service, so they
 * check a QPointer after a wait before touching members.
 */
#include "oru/Link/LinkHostService.h"

#include "oru/Link/LinkWireFrame.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/SleepWake.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Chat/BrainConnection.h"

#include <QSysInfo>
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
    // Declared before the router, which holds a reference to it: members are destroyed in reverse
    // order, so the router goes first.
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
    // The outcome of one question, written and read under the bridge's mutex. When error is set,
    // it wins over content.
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
        // All waiters share one condition variable, so every one of them is woken and looks at its
        // own call.
        changed.notify_all();
    }

    OruLinkAnswerContent wait(const std::shared_ptr<Call> &call)
    {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so an answer settled before the worker got here
        // is not missed.
        changed.wait(lock, [&] { return call->settled || closed; });
        // An answer that did arrive still counts when the bridge has closed meanwhile; only an
        // unsettled call is turned away.
        if (!call->settled)
            throw OruLinkError(OruLinkError::transportUnavailable);
        if (call->error)
            std::rethrow_exception(call->error);
        // settle() must have been given content whenever its error is null, as answerOnMain()
        // does.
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

// Each path ends in settle, because the worker in wait() has no timeout and would otherwise be
// held until the bridge closes. The arguments come by value so that they live in the coroutine's
// frame across the wait.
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

// A registry, vault, audit store or clock left null falls back to the shared one. The launcher has
// no fallback and must be set.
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
    // Session requests, pairing steps and key loading share these four threads. A question holds
    // its thread until the main thread has answered, so at most four requests are being worked on
    // at a time.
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
    // Ends the sleeps of closeCeremony(), watchStaleCommit() and expireCompletedPairing(), which
    // all wait on this source.
    m_pairingTimers.cancel();
    cancelRestart();
    // A listen or a close still waiting on the helper ends now, while every
    // member it may touch is still here.
    m_transport.setCloseHandler({});
    m_transport.abandonPending();
    m_listenCancel.cancel();
    m_bridge->close();
    // The bridge has to be closed before this line: a worker may be blocked on an answer from this
    // very thread, which cannot give one while it waits for the pool.
    m_requests.waitForDone();
    m_activity.end();
}

QCoro::Task<void> OruLinkHostService::start(std::shared_ptr<ModelContainer> container)
{
    assertMainThread("OruLinkHostService::start");
    // Only the first call takes the container and connects the sleep signals. A later start()
    // keeps both, but still clears the restart history and refreshes.
    if (!m_container) {
        // Settled beside the first listen, not before it: the keyring may be
        // slow to answer, and a phone with its keys must not wait for that.
        settleThenRefresh(this);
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

// The registry's list may also hold grants that are no longer active, so a list that is not empty
// proves nothing by itself.
bool OruLinkHostService::hasActiveGrant() const
{
    const auto peers = m_registry.peers();
    return std::any_of(peers.cbegin(), peers.cend(), [](const OruLinkPeerGrant &grant) { return grant.isActive(); });
}

// Brings the transport in line with the grants and the pairing. An active grant wants it open, a
// pairing without such a grant leaves it as it is, and with neither of them it is closed. The
// state is then ready all the same, since not listening is no failure in that case.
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
    // The code on screen needs the transport.
    if (m_pairing)
        co_return;
    const QPointer<OruLinkHostService> self(this);
    co_await stopListening();
    if (!self)
        co_return;
    setState({StateKind::ready, {}});
    setMenuStatus(QString::fromUtf16(kRunningStatus));
}

void OruLinkHostService::peersChanged()
{
    // Started and not awaited; a failure to listen is caught inside refreshListening().
    refreshListening();
}

// Only one caller at a time does the opening. Those who come while it runs queue a waiter and
// share its outcome, which is either the address or transportUnavailable.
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
        // Waiters are released after a failure too, so success can be told only from m_address.
        if (!self || !m_address)
            throw OruLinkError(OruLinkError::transportUnavailable);
        co_return OruLinkTransportAddress(*m_address);
    }
    // The query service is built on the container that start() brings, so a pairing begun before
    // start() fails here.
    if (!m_container)
        throw OruLinkError(OruLinkError::transportUnavailable);

    setState({StateKind::starting, {}});
    // A snapshot to compare after the wait. If the epoch is 3 here and a stop raises it to 4, the
    // values differ and the transport just opened is closed again instead of being published.
    const qint64 epoch = m_listenEpoch;
    std::shared_ptr<OruLinkBrainQueryService> queryService = m_parts.makeQueryService(m_container);
    m_listenInFlight = true;
    m_listenCancel = CancelSource();
    std::exception_ptr failure;
    std::shared_ptr<Listener> listener;
    try {
        listener = co_await openListener(queryService, m_listenCancel.token());
    } catch (...) {
        // Kept for later instead of handled here: a co_await is not allowed in a catch block, and
        // the waiters must be released before anything is thrown to the caller.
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
        // The address is read first, because the next line moves the pointer away and leaves it
        // null.
        m_address = listener->address;
        m_listener = std::move(listener);
        m_queryService = std::move(queryService);
        setState({StateKind::ready, {}});
        setMenuStatus(QString::fromUtf16(kAvailableStatus));
        if (!m_activity.isActive())
            m_activity = (m_parts.activity ? *m_parts.activity : ProcessActivity::standard())
                             .begin(QString::fromUtf16(kActivityReason));
        // transportClosed() measures from here how long the helper stayed up.
        m_listeningSince = m_clock.now();
    } else if (m_listenEpoch == epoch) {
        // Reached only when no stop came in between, so a listen that was called off is not shown
        // to the person as unavailable.
        m_listener.reset();
        m_queryService.reset();
        showUnavailable(QString::fromUtf16(kCouldNotStartText));
        qCWarning(hostLog()) << "the device link could not start listening:" << failureForLog(failure);
    }
    // The flag is cleared and the list swapped out before any waiter is released, so a waiter that
    // resumes can begin a new listen or queue again without disturbing the loop.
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
    // makeCeremony() puts the same stored device ID into the pairing offer, so a phone meets the
    // identity here that it was paired with.
    listener->broker = std::make_unique<OruLinkSessionBroker>(
        loadOrCreateHostDeviceID(defaults), m_registry, m_vault, m_audit,
        m_parts.now ? m_parts.now : std::function<OruLinkDate()>(&OruLinkDate::now));
    // The raw pointer becomes a QPointer in answerHandlerFor(), so the handler does not keep the
    // query service alive. ensureListening() owns it during the open and m_queryService
    // afterwards.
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
        // The cancelled listen closes what it may have opened before it releases its waiters, so
        // the close() below does not run alongside that one.
        co_await waiter;
        if (!self)
            co_return;
    }
    // A restart still pending would open the transport again after this stop.
    cancelRestart();
    co_await m_transport.close();
    if (!self)
        co_return;
    forgetListener();
}

// Shared by a wanted stop and by the helper's own end. Requests in flight keep the Listener
// through their own pointer. The signal goes out last, so its slots see the cleared members, and
// only if there was an address, so a second stop stays silent.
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
    // Works only from the unavailable state, so calling it again while a listen is starting does
    // nothing.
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
    // Must follow the uptime check above, because it resets m_listeningSince.
    forgetListener();
    // The phone's path to this computer changed under the code on screen.
    if (m_pairing)
        setPairingMessage(QString::fromUtf16(kRestartedText));
    ++m_deathsInARow;
    // The first end of the helper is repaired without telling the person. A further one shows the
    // link as unavailable, unless start(), retryListening() or beginPairing() has cleared the flag
    // in between.
    if (m_quietRestartUsed) {
        showUnavailable(QString::fromUtf16(kStoppedText));
    } else {
        m_quietRestartUsed = true;
    }
    // The pause doubles with each death in a row: the first gives 2^0 = 1 times
    // kFirstRestartDelay, the second 2 times, the fourth 2^3 = 8 times. The exponent stops at 16,
    // a factor of 65536, so the shift stays in range however long the series gets, and
    // kLongestRestartDelay caps the result.
    const int doublings = std::min(m_deathsInARow - 1, 16);
    const auto delay = std::min<std::chrono::nanoseconds>(kFirstRestartDelay * (qint64(1) << doublings),
                                                          kLongestRestartDelay);
    qCWarning(hostLog()) << "the link's helper ended by itself; it is started again in"
                         << std::chrono::duration_cast<std::chrono::milliseconds>(delay).count() << "ms";
    scheduleRestart(delay);
}

void OruLinkHostService::scheduleRestart(std::chrono::nanoseconds delay)
{
    // The earlier sleep has to be cancelled before its source is replaced, or it would still run
    // out and refresh a second time.
    cancelRestart();
    m_restart = CancelSource();
    m_restartPending = true;
    restartAfter(this, &m_clock, delay, m_restart.token());
}

// Takes the service as a QPointer and the clock separately, so that the sleep itself does not
// depend on the service still being there.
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
    // Goes through refreshListening() and not straight to ensureListening(), so nothing is opened
    // if the last active grant went away during the pause.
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
        // Decoded here to choose the path and to have a request ID for a refusal. The ceremony and
        // the router are given the raw bytes.
        frame = OruLinkWireFrame::decode(request);
    } catch (const std::exception &) {
        co_return pairingFailedReply();
    }
    if (OruLinkWire::isPairingKind(frame->kind)) {
        // The local pointer keeps the ceremony alive if the pairing is stopped while a worker is
        // busy with it. Comparing it with m_pairing after the wait keeps notes from an old attempt
        // off the screen.
        const std::shared_ptr<OruLinkHostPairing> ceremony = m_pairing;
        if (!ceremony)
            co_return pairingFailedReply(frame->requestID);
        // Read before the step, so that the change from not engaged to engaged can be seen after
        // it.
        const bool engagedBefore = ceremony->engagedTransportKey().has_value();
        const OruLinkDate at = now();
        // The ceremony may wait on the keyring and the registry: never here.
        auto step = [ceremony, request, transportKey, at] { return ceremony->handle(request, transportKey, at); };
        const QPointer<OruLinkHostService> self(this);
        const OruLinkHostPairing::Reply reply = co_await onWorker(step, &m_requests);
        if (self && self->m_pairing == ceremony) {
            // A phone has just committed: tell the person if it stops there.
            if (!engagedBefore && ceremony->engagedTransportKey() && !ceremony->preview())
                watchStaleCommit(self, ceremony);
            if (reply.note)
                self->show(*reply.note);
        }
        co_return reply.bytes;
    }
    // There is no listener while one is still being opened or after a stop, and a session frame is
    // then refused under its own request ID.
    if (!m_listener)
        co_return pairingFailedReply(frame->requestID);
    // The request holds its own reference, since forgetListener() may drop m_listener while the
    // router is still working on another thread.
    std::shared_ptr<Listener> listener = m_listener;
    const OruLinkDate at = now();
    auto route = [listener, request, transportKey, at] {
        return listener->router->handle(request, transportKey, at);
    };
    co_return co_await onWorker(route, &m_requests);
}

// Joins the router's synchronous call on a worker to the asynchronous query service on the main
// thread: the handler posts the question and blocks until it is settled or the bridge closes. It
// must not be called on the main thread, which would then wait for work that only it can do.
OruLinkAnswerHandler OruLinkHostService::answerHandlerFor(QPointer<OruLinkBrainQueryService> service) const
{
    const std::shared_ptr<AnswerBridge> bridge = m_bridge;
    return [bridge, service](const OruLinkQuery &query) -> OruLinkAnswerContent {
        auto call = std::make_shared<AnswerBridge::Call>();
        // Held weakly, so an answer that finishes after the service and its requests are gone
        // finds no bridge and is dropped.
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

// ---------------------------------------------------------------- pairing flow

QString OruLinkHostService::tooManyBrainsText()
{
    // The number comes from the constant that beginPairing() checks, so the text and the limit
    // cannot drift apart.
    return QStringLiteral("O.ru Link shares at most %1 brains with a phone. Turn some off above, then link.")
        .arg(OruLinkPeerGrant::kMaxBrainKeys);
}

// For a change of the message alone. Where several pairing fields change together, they are
// written directly and pairingChanged is emitted once for all of them.
void OruLinkHostService::setPairingMessage(std::optional<QString> message)
{
    if (m_pairingMessage == message)
        return;
    m_pairingMessage = std::move(message);
    emit pairingChanged();
}

QString OruLinkHostService::hostName() const
{
    QString name = m_parts.hostName ? m_parts.hostName() : QSysInfo::machineHostName();
    name = name.trimmed();
    if (name.isEmpty())
        return QString::fromUtf16(kDefaultHostName);
    // The pairing URL has room for 56 bytes of name beside a UUID device
    // id; a longer host name is cut at a whole character rather than making
    // every code fail.
    constexpr qsizetype kRoom = 56;
    // Counts UTF-8 bytes but removes UTF-16 units. A name of 60 ASCII letters loses 4 and ends at
    // 56 bytes; one of 20 characters with three bytes each also starts at 60, passes 57 and ends
    // at 54.
    while (OruLinkCoding::utf8Length(name) > kRoom) {
        name.chop(1);
        // If the unit just removed was the second half of a surrogate pair, the first half has to
        // go with it, as it is no character on its own.
        if (!name.isEmpty() && name.back().isHighSurrogate())
            name.chop(1);
    }
    // Trimmed again because the cut may have left a space at the end.
    return name.trimmed().isEmpty() ? QString::fromUtf16(kDefaultHostName) : name.trimmed();
}

// Brings the transport up, closes the previous attempt, loads the signing key and builds a new
// ceremony, in that order, since the invite carries the address and the offer carries the public
// key. A failure to listen, to load the key or to make the URL ends in a message on screen and not
// in an exception.
QCoro::Task<void> OruLinkHostService::beginPairing(QStringList brainKeys, bool reapprove)
{
    assertMainThread("OruLinkHostService::beginPairing");
    if (m_state.kind == StateKind::starting) {
        setPairingMessage(QString::fromUtf16(kStillStartingText));
        co_return;
    }
    if (brainKeys.isEmpty()) {
        setPairingMessage(QString::fromUtf16(kNoBrainText));
        co_return;
    }
    // Duplicates go before the limit is checked, so the list A, B, A counts as two brains. Sorting
    // makes the order independent of how the brains were picked.
    brainKeys.removeDuplicates();
    brainKeys.sort();
    if (brainKeys.size() > OruLinkPeerGrant::kMaxBrainKeys) {
        setPairingMessage(tooManyBrainsText());
        co_return;
    }
    const QPointer<OruLinkHostService> self(this);
    m_quietRestartUsed = false;
    OruLinkTransportAddress address;
    try {
        address = co_await ensureListening();
    } catch (const std::exception &e) {
        qCWarning(hostLog()) << "no pairing code: the link could not listen:" << e.what();
        if (self)
            setPairingMessage(QString::fromUtf16(kCodeFailedText));
        co_return;
    }
    if (!self)
        co_return;
    // Frames that arrive while the old attempt closes find no attempt.
    co_await closeCeremony(self, std::exchange(m_pairing, nullptr));
    if (!self)
        co_return;

    std::shared_ptr<OruLinkHostPairing> ceremony;
    try {
        Keychain *keychain = m_parts.keychain;
        // Loading may have to wait for the keyring, so it runs on a worker, with only the pointer
        // captured. Null stands for the standard keychain.
        auto loadKey = [keychain] {
            return loadOrCreateHostSigningKey(keychain ? *keychain : Keychain::standard());
        };
        const Crypto::P256PrivateKey signingKey = co_await onWorker(loadKey, &m_requests);
        if (!self)
            co_return;
        ceremony = makeCeremony(brainKeys, reapprove, address, signingKey.publicKey());
    } catch (const std::exception &e) {
        qCWarning(hostLog()) << "no pairing code:" << e.what();
        if (self)
            setPairingMessage(QString::fromUtf16(kCodeFailedText));
        co_return;
    }
    m_pairing = ceremony;
    // A fresh token for each code lets a timer begun by expireCompletedPairing() for an earlier
    // pairing notice that it is out of date.
    m_pairingToken = QUuid::createUuid();
    m_pairingBrainKeys = brainKeys;
    const OruLinkDate at = now();
    try {
        m_pairingURL = ceremony->invite().pairingURL(at);
    } catch (const std::exception &e) {
        qCWarning(hostLog()) << "no pairing code: the URL could not be made:" << e.what();
        setPairingMessage(QString::fromUtf16(kCodeFailedText));
        co_return;
    }
    m_pairingExpiresAt = ceremony->invite().responderOffer.expiresAt;
    // Left from an earlier attempt, these would otherwise show the old phone beside the new code.
    m_pairingPreview.reset();
    m_pairingCompletedName.reset();
    m_pairingMessage = m_meter.abortWarning(at);
    emit pairingChanged();
}

std::shared_ptr<OruLinkHostPairing> OruLinkHostService::makeCeremony(const QStringList &keys, bool reapprove,
                                                                     const OruLinkTransportAddress &address,
                                                                     const Crypto::P256PublicKey &signingKey)
{
    for (const QString &key : keys) {
        // The limit counts UTF-8 bytes, not characters: a key of 43 characters with three bytes
        // each has 129 and is refused.
        if (key.isEmpty() || OruLinkCoding::utf8Length(key) > 128)
            throw OruLinkError(OruLinkError::unauthorizedBrain);
    }
    if (keys.isEmpty() || keys.size() > OruLinkPeerGrant::kMaxBrainKeys)
        throw OruLinkError(OruLinkError::unauthorizedBrain);
    UserDefaults &defaults = m_parts.defaults ? *m_parts.defaults : UserDefaults::standard();
    const QString deviceID = loadOrCreateHostDeviceID(defaults);
    OruLinkPairingHandshake handshake = OruLinkPairingHandshake::makeOwn(deviceID, hostName(), signingKey, now());
    address.validate();
    OruLinkPairingInvite invite;
    invite.version = 1;
    invite.address = address;
    invite.responderOffer = handshake.offer();
    invite.ceremonies = 1;
    if (invite.responderOffer.version != 1)
        throw OruLinkError(OruLinkError::invalidInvite);

    // The offer was copied into the invite above, because the handshake is moved away here and
    // must not be read afterwards.
    OruLinkHostPairing::Parts parts{std::move(invite), keys, deviceID, std::move(handshake)};
    // The ceremony only borrows these, and m_meter belongs to the service itself. The destructor
    // waits for the pool, so steps already running finish while they still exist.
    parts.registry = &m_registry;
    parts.vault = &m_vault;
    parts.meter = &m_meter;
    OruLinkHostAccountStore *accounts = m_parts.accounts ? m_parts.accounts : &OruLinkHostAccountStore::shared();
    // Passes on just the API key and the label of the delegation, filed under the phone's peer ID.
    parts.accountStore = [accounts](const OruLinkAccountDelegation &delegation, const QString &peerID) {
        return accounts->save({delegation.apiKey, delegation.label}, peerID);
    };
    parts.reapprove = reapprove;
    parts.stage = OruLinkHostPairing::Stage::adopting;
    return std::make_shared<OruLinkHostPairing>(std::move(parts));
}

QCoro::Task<void> OruLinkHostService::showNewCode()
{
    if (!m_pairing || m_pairingBrainKeys.isEmpty())
        co_return;
    // The keys are passed by value, so beginPairing() can replace m_pairingBrainKeys. reapprove is
    // false here, even if the attempt being replaced had asked for it.
    co_await beginPairing(m_pairingBrainKeys, false);
}

QCoro::Task<void> OruLinkHostService::confirmCode()
{
    // show() sets the preview when a phone has made its offer; before that there is nothing the
    // person could have compared.
    if (!m_pairing || !m_pairingPreview)
        co_return;
    setPairingMessage(QString::fromUtf16(kWaitingForPhoneText));
    const std::shared_ptr<OruLinkHostPairing> ceremony = m_pairing;
    const OruLinkDate at = now();
    auto confirm = [ceremony, at] { return ceremony->confirmOnMac(at); };
    const QPointer<OruLinkHostService> self(this);
    const std::optional<OruLinkHostPairing::Note> note = co_await onWorker(confirm, &m_requests);
    // A new code or a stop during the wait makes this result one of an old attempt, and it is
    // dropped.
    if (!self || m_pairing != ceremony)
        co_return;
    // No note means that the phone's part is still to come. The text is set again, as a frame
    // handled during the wait may have replaced it.
    if (!note)
        setPairingMessage(QString::fromUtf16(kWaitingForPhoneText));
    else
        show(*note);
}

// Turns a note of the ceremony into the pairing fields. Both handleIncoming() and confirmCode()
// end here, so the phone's frames and the person's confirmation are shown in the same way.
void OruLinkHostService::show(const OruLinkHostPairing::Note &note)
{
    using Kind = OruLinkHostPairing::Note::Kind;
    using Refusal = OruLinkHostPairing::Refusal;
    switch (note.kind) {
    case Kind::offered:
        m_pairingPreview = note.preview;
        m_pairingMessage = QString::fromUtf16(kCompareText);
        emit pairingChanged();
        return;
    case Kind::phoneConfirmed:
        // A phone repeating its confirmation after the link was made must
        // not take "Linked securely." off the screen.
        if (m_pairingCompletedName)
            return;
        // The flag tells whose turn it is: while it is true, the person still has to confirm on
        // this computer.
        setPairingMessage(QString::fromUtf16(note.macConfirmationMissing ? kPhoneReadyText : kFinishingText));
        return;
    case Kind::completed: {
        m_pairingCompletedName = note.grant ? note.grant->name : QString();
        m_pairingMessage = QString::fromUtf16(kLinkedText);
        emit pairingChanged();
        const QStringList allowed = note.grant ? note.grant->allowedBrainKeys : QStringList();
        // Not awaited, since the link is already made and shown; grantsChanged follows when the
        // grants have been brought up to date.
        finishCompletedPairing(this, QSet<QString>(allowed.cbegin(), allowed.cend()));
        return;
    }
    case Kind::refused:
        switch (note.refusal) {
        case Refusal::expired: setPairingMessage(QString::fromUtf16(kExpiredText)); return;
        case Refusal::revoked: setPairingMessage(QString::fromUtf16(kRevokedText)); return;
        case Refusal::other: setPairingMessage(QString::fromUtf16(kOtherRefusalText)); return;
        }
    }
}

QCoro::Task<void> OruLinkHostService::finishCompletedPairing(QPointer<OruLinkHostService> self,
                                                             QSet<QString> allowedKeys)
{
    if (!self)
        co_return;
    // A folder withdrawn while the phone paired leaves every grant; one
    // shared meanwhile joins them.
    QSet<QString> shared;
    if (self->m_container) {
        // The container is read here, before the hand-over, so the worker sees only a finished set
        // of keys.
        for (const auto &record : LinkedConnection::linkSharedConnections(self->m_container->mainContext()))
            shared.insert(BrainConnection::keyOf(record->bookmark()));
    }
    OruLinkPeerRegistry *registry = &self->m_registry;
    const bool hasContainer = self->m_container != nullptr;
    auto update = [registry, shared, allowedKeys, hasContainer] {
        // Without a container the shared set is empty because nothing could be read, not because
        // nothing is shared. Going on would withdraw each brain the phone was just allowed.
        if (!hasContainer)
            return;
        // The two set differences tell who joins and who leaves. With A and C shared and A and B
        // allowed, C is added, B is withdrawn and A is left alone. Each key has its own try block,
        // so one failure does not hold up the rest.
        for (const QString &key : shared - allowedKeys) {
            try {
                registry->updateBrainSharing(key, true);
            } catch (const std::exception &e) {
                qCWarning(hostLog()) << "a shared folder could not join the phones' grants:" << e.what();
            }
        }
        for (const QString &key : allowedKeys - shared) {
            try {
                registry->updateBrainSharing(key, false);
            } catch (const std::exception &e) {
                qCWarning(hostLog()) << "a withdrawn folder could not leave the phones' grants:" << e.what();
            }
        }
    };
    co_await onWorker(update, &self->m_requests);
    if (self)
        emit self->grantsChanged();
}

void OruLinkHostService::stopPairing()
{
    // Held here because clearPairingState() resets m_pairing, and the ceremony is still needed
    // below.
    const std::shared_ptr<OruLinkHostPairing> ceremony = m_pairing;
    clearPairingState();
    const QPointer<OruLinkHostService> self(this);
    // Both values are parameters and not captures: a coroutine copies its parameters into its own
    // frame, while captures would die with the lambda object at the end of this statement.
    [](QPointer<OruLinkHostService> self, std::shared_ptr<OruLinkHostPairing> ceremony) -> QCoro::Task<void> {
        co_await closeCeremony(self, ceremony);
        // Waits until the ceremony has been dealt with; with no pairing left, the transport is
        // then closed unless an active grant needs it.
        if (self)
            co_await self->refreshListening();
    }(self, ceremony);
}

void OruLinkHostService::cancelPairing()
{
    // After a completed link only the screen is cleared. The ceremony stays in m_pairing for
    // kCompletedLinger, so a phone that repeats a pairing frame still finds it.
    if (m_pairingCompletedName) {
        m_pairingURL.reset();
        m_pairingExpiresAt.reset();
        m_pairingPreview.reset();
        m_pairingCompletedName.reset();
        m_pairingMessage.reset();
        emit pairingChanged();
        expireCompletedPairing(this, m_pairingToken, m_pairing);
        return;
    }
    clearPairingState();
}

void OruLinkHostService::clearPairingState()
{
    // Comes before the reset, because the closing task takes its own shared pointer from
    // m_pairing. It runs on without being awaited.
    if (m_pairing)
        closeCeremony(this, m_pairing);
    m_pairing.reset();
    m_pairingBrainKeys.clear();
    // Noted before the fields are emptied, so that the signal goes out only if something was on
    // screen.
    const bool changed = m_pairingURL || m_pairingExpiresAt || m_pairingPreview || m_pairingCompletedName
                         || m_pairingMessage;
    m_pairingURL.reset();
    m_pairingExpiresAt.reset();
    m_pairingPreview.reset();
    m_pairingCompletedName.reset();
    m_pairingMessage.reset();
    if (changed)
        emit pairingChanged();
}

// Asks the ceremony to give up and repeats this after kCloseRetry while abandon() returns false,
// at most kCloseAttempts times. The pauses hang on m_pairingTimers, so the destructor cuts them
// short.
QCoro::Task<void> OruLinkHostService::closeCeremony(QPointer<OruLinkHostService> self,
                                                    std::shared_ptr<OruLinkHostPairing> ceremony)
{
    if (!ceremony || !self)
        co_return;
    for (int attempt = 0; attempt < kCloseAttempts; ++attempt) {
        if (!self)
            co_return;
        const OruLinkDate at = self->now();
        auto close = [ceremony, at] { return ceremony->abandon(at); };
        const bool closed = co_await onWorker(close, &self->m_requests);
        if (closed || !self)
            co_return;
        try {
            co_await self->m_clock.sleep(kCloseRetry, self->m_pairingTimers.token());
        } catch (const Cancelled &) {
            co_return;
        }
    }
    qCWarning(hostLog()) << "a pairing attempt would not close; it is left to itself";
}

// Gives the phone kStaleCommitCheck to go on after its commit, then lets the ceremony decide
// whether that commit has expired. handleIncoming() starts it without waiting for it.
QCoro::Task<void> OruLinkHostService::watchStaleCommit(QPointer<OruLinkHostService> self,
                                                       std::shared_ptr<OruLinkHostPairing> ceremony)
{
    if (!self)
        co_return;
    try {
        co_await self->m_clock.sleep(kStaleCommitCheck, self->m_pairingTimers.token());
    } catch (const Cancelled &) {
        co_return;
    }
    if (!self)
        co_return;
    const OruLinkDate at = self->now();
    auto check = [ceremony, at] {
        ceremony->beginTurn();
        // The check runs inside one turn of the ceremony, and on a worker like its other steps.
        const bool expired = ceremony->expireStaleCommit(at);
        ceremony->endTurn();
        return expired;
    };
    const bool expired = co_await onWorker(check, &self->m_requests);
    // The message belongs to this attempt only; a newer code on screen must not be marked as
    // stalled.
    if (expired && self && self->m_pairing == ceremony)
        self->setPairingMessage(QString::fromUtf16(kStaleCommitText));
}

QCoro::Task<void> OruLinkHostService::expireCompletedPairing(QPointer<OruLinkHostService> self, QUuid token,
                                                             std::shared_ptr<OruLinkHostPairing> ceremony)
{
    if (!self)
        co_return;
    try {
        co_await self->m_clock.sleep(kCompletedLinger, self->m_pairingTimers.token());
    } catch (const Cancelled &) {
        co_return;
    }
    // Much can change during the linger: a new code brings a new token, and a stop empties
    // m_pairing. Clearing in either case would hit a pairing that this timer was not started for.
    if (!self || self->m_pairingToken != token || !self->m_pairing || self->m_pairing != ceremony
        || !ceremony->completedGrant())
        co_return;
    self->clearPairingState();
}

QCoro::Task<void> OruLinkHostService::settleThenRefresh(QPointer<OruLinkHostService> self)
{
    if (!self)
        co_return;
    const int settled = co_await self->settleHalfDoneRevokes();
    // Nothing settled means that the grants are as they were, and the refresh made by start() is
    // enough.
    if (settled == 0 || !self)
        co_return;
    emit self->grantsChanged();
    // The last active grant may just have been settled away, in which case the transport that
    // start() opened is closed again.
    co_await self->refreshListening();
}

// Looks for active grants whose root key is missing from the vault, finishes their revocation and
// returns how many it settled. The work runs on a worker with pointers taken beforehand, because
// the vault may be slow to answer.
QCoro::Task<int> OruLinkHostService::settleHalfDoneRevokes()
{
    OruLinkPeerRegistry *registry = &m_registry;
    OruLinkRootKeyVault *vault = &m_vault;
    OruLinkHostAccountStore *accounts = m_parts.accounts ? m_parts.accounts : &OruLinkHostAccountStore::shared();
    const OruLinkDate at = now();
    auto settle = [registry, vault, accounts, at] {
        int settled = 0;
        for (const OruLinkPeerGrant &grant : registry->peers()) {
            if (!grant.isActive())
                continue;
            try {
                (void)vault->load(grant.id);
                // The key is there, so this grant is whole and stays as it is.
                continue;
            } catch (const OruLinkError &e) {
                // Only a key that is plainly gone settles the grant; a keyring
                // that cannot answer now says nothing about the phone.
                if (e.which() != OruLinkError::missingPairingKey)
                    continue;
            } catch (const std::exception &) {
                continue;
            }
            qCWarning(hostLog()) << "a paired phone without its key is marked revoked (a revoke stopped halfway)";
            // The account record goes before the grant is marked. If the run ends between the two
            // steps, the grant is still active without its key and is found again next time; in
            // the other order it would be skipped as inactive and its record would stay behind.
            accounts->deleteRecord(grant.id);
            // Counted before revoke() is tried, so settleThenRefresh() announces the change and
            // refreshes even if that call throws.
            ++settled;
            try {
                registry->revoke(grant.id, at);
            } catch (const std::exception &e) {
                // The registry keeps the revocation for this run all the same.
                qCWarning(hostLog()) << "the phone could not be marked revoked:" << e.what();
            }
        }
        return settled;
    };
    co_return co_await onWorker(settle, &m_requests);
}
