#include "oru/Chat/OfflineQueue.h"
#include "oru/Platform/ServiceSlot.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Client/OruAPI.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/NetworkPath.h"
#include "oru/Platform/UrlSession.h"

#include <QMetaObject>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

const QLoggingCategory &queueLog()
{
    return oruLog(Log::kCoreSubsystem, "offline-queue");
}

OfflineQueue::LensHub &installedLensHub()
{
    static OfflineQueue::LensHub hub;
    return hub;
}

// Every queued question, oldest first; nothing when the fetch fails.
std::optional<QList<std::shared_ptr<Message>>> fetchQueued(ModelContext &context)
{
    try {
        return context.fetch(FetchDescriptor<Message>(Message::Key::statusRaw == toRaw(MessageStatus::Queued),
                                                      {{Message::Key::createdAt, SortOrder::Forward}}));
    } catch (const std::exception &error) {
        qCWarning(queueLog()) << "reading the queued questions failed:" << error.what();
        return std::nullopt;
    }
}

bool stillQueued(const Message &message)
{
    return !message.isDeleted() && !message.hasNoContext() && message.status() == MessageStatus::Queued;
}

bool containsSession(const QList<QPointer<ChatSession>> &sessions, const ChatSession *session)
{
    return std::any_of(sessions.begin(), sessions.end(),
                       [session](const QPointer<ChatSession> &s) { return s && s.data() == session; });
}

// Runs its action when the scope ends, whichever way it ends.
struct ScopeExit
{
    std::function<void()> action;
    ~ScopeExit()
    {
        if (action)
            action();
    }
};

} // namespace

// ---------------------------------------------------------------- creation

OfflineQueue &OfflineQueue::shared()
{
    assertMainThread("OfflineQueue::shared");
    return ServiceSlot<OfflineQueue>::get([] { return new OfflineQueue(nullptr); });
}

void OfflineQueue::install(OfflineQueue *queue)
{
    ServiceSlot<OfflineQueue>::install(queue);
}

OfflineQueue::OfflineQueue(QObject *parent) : QObject(parent)
{
    setObjectName(QString::fromLatin1(kMonitorLabel));
}

OfflineQueue::~OfflineQueue()
{
    ServiceSlot<OfflineQueue>::uninstall(this);
    reset();
}

void OfflineQueue::reset()
{
    disconnect(m_pathConnection);
    m_pathConnection = {};
    if (auto source = std::exchange(m_drainSource, std::nullopt))
        source->cancel();
    ++m_drainGeneration;
    const auto owned = std::exchange(m_ownedSessions, {});
    for (const auto &session : owned)
        delete session.data();
    m_container.reset();
    m_retryDelay = kFirstRetryDelay;
}

void OfflineQueue::reinstall()
{
    OfflineQueue &queue = shared();
    queue.reset();
    queue.m_drainsStarted = 0;
    installedLensHub() = nullptr;
}

void OfflineQueue::setLensHub(LensHub hub)
{
    installedLensHub() = std::move(hub);
}

int OfflineQueue::ownedSessionCount() const
{
    return int(std::count_if(m_ownedSessions.begin(), m_ownedSessions.end(),
                             [](const QPointer<ChatSession> &s) { return !s.isNull(); }));
}

// ---------------------------------------------------------------- start and the path monitor

void OfflineQueue::start(std::shared_ptr<ModelContainer> container)
{
    start(std::move(container), NetworkPath::standard());
}

void OfflineQueue::start(std::shared_ptr<ModelContainer> container, NetworkPath &path)
{
    assertMainThread("OfflineQueue::start");
    if (m_container || !container)
        return;
    m_container = std::move(container);
    // One queued call per report, as a monitor's handler starts one
    // main-thread task per path update; the receiver going away drops them.
    m_pathConnection = connect(&path, &NetworkPath::onlineChanged, this, [this](bool online) { onPathReport(online); },
                               Qt::QueuedConnection);
    // A monitor reports the current path as soon as it starts, so a launch
    // with the network up drains shortly after the start.
    QPointer<NetworkPath> watched(&path);
    QMetaObject::invokeMethod(
        this,
        [this, watched] {
            if (watched)
                onPathReport(watched->isOnline());
        },
        Qt::QueuedConnection);
}

void OfflineQueue::onPathReport(bool online)
{
    if (!online)
        return;
    qCInfo(queueLog()) << "network path satisfied; draining in" << kNetworkReturnDelay.count() << "ms";
    m_retryDelay = kFirstRetryDelay;
    scheduleDrain(kNetworkReturnDelay);
}

// ---------------------------------------------------------------- scheduling

void OfflineQueue::retryLater()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_container)
                return;
            scheduleDrain(m_retryDelay);
            m_retryDelay = std::min(m_retryDelay * 2, kLongestRetryDelay);
        },
        Qt::QueuedConnection);
}

void OfflineQueue::requestDrain()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_container)
                return;
            // A drain that is running reads the queue again when it ends and
            // schedules the next attempt itself; cancelling it here would
            // only restart the same work without the growing delay.
            if (isDraining())
                return;
            scheduleDrain(std::chrono::nanoseconds::zero());
        },
        Qt::QueuedConnection);
}

void OfflineQueue::scheduleDrain(std::chrono::nanoseconds delay)
{
    assertMainThread("OfflineQueue::scheduleDrain");
    // Take the old task out before cancelling it: its end may run inside cancel().
    auto previous = std::exchange(m_drainSource, std::nullopt);
    const quint64 generation = ++m_drainGeneration;
    if (previous)
        previous->cancel();
    CancelSource source;
    m_drainSource = source;
    runDrainTask(QPointer<OfflineQueue>(this), delay, source.token(), generation);
}

void OfflineQueue::stopDrain()
{
    assertMainThread("OfflineQueue::stopDrain");
    // Take the task out before cancelling it, as scheduleDrain does: its end
    // may run inside cancel().
    auto previous = std::exchange(m_drainSource, std::nullopt);
    ++m_drainGeneration;
    if (previous)
        previous->cancel();
}

QCoro::Task<void> OfflineQueue::runDrainTask(QPointer<OfflineQueue> queue, std::chrono::nanoseconds delay,
                                             CancelToken token, quint64 generation)
{
    try {
        co_await ContinuousClock::standard().sleep(delay, token);
    } catch (const Cancelled &) {
        // A newer drain replaced this one; tested below.
    } catch (const std::exception &error) {
        qCWarning(queueLog()) << "the wait before a drain failed:" << error.what() << "- draining now";
    } catch (...) {
        qCWarning(queueLog()) << "the wait before a drain failed: an unknown failure - draining now";
    }
    if (token.isCancelled() || !queue)
        co_return;
    co_await queue->drain(token);
    if (queue && queue->m_drainGeneration == generation)
        queue->m_drainSource.reset();
}

// ---------------------------------------------------------------- the drain

QCoro::Task<bool> OfflineQueue::waitWhile(std::function<bool()> busy, std::chrono::milliseconds step,
                                          CancelToken token)
{
    std::chrono::milliseconds waited{0};
    while (busy()) {
        if (waited >= kWaitLimit)
            co_return false;
        co_await ContinuousClock::standard().sleep(step, token);
        waited += step;
    }
    co_return true;
}

QCoro::Task<OfflineQueue::LensOutcome> OfflineQueue::drainLensQuestion(ModelContext &context, CancelToken token)
{
    LensOutcome outcome;
    const LensHub hub = installedLensHub();
    if (!hub)
        co_return outcome; // no lens to hand it to: it stays queued
    std::shared_ptr<LensSession> lens = hub(context);
    if (!lens)
        co_return outcome;

    // Wait while the lens's chat answers (it is registered and streaming).
    const QUuid lensConversation = Conversation::lensID();
    QPointer<ChatSession> chat(lens->chat());
    std::function<bool()> answering = [chat, lensConversation] {
        return chat && ChatSession::liveSessions(lensConversation).contains(chat.data()) && chat->isStreaming();
    };
    if (!co_await waitWhile(answering, kBusyStep, token))
        outcome.exhausted = true;
    if (lens->chatIsRegistered())
        co_return outcome; // still answering: the question stays queued

    lens = hub(context);
    if (!lens)
        co_return outcome;
    if (lens->resumePending())
        outcome.progress = true;
    else
        outcome.progress = lens->failStaleQuestions();

    // Wait until the lens's turn has started.
    QPointer<ChatSession> lensChat(lens->chat());
    std::function<bool()> starting = [lensChat] { return lensChat && lensChat->awaitingStart(); };
    if (!co_await waitWhile(starting, kStartStep, token)) {
        outcome.exhausted = true;
        qCWarning(queueLog()) << "the lens's turn did not start in time; going on";
    }
    co_return outcome;
}

ChatSession *OfflineQueue::sessionFor(const std::shared_ptr<Message> &message, ModelContext &context)
{
    const std::shared_ptr<Conversation> conversation = message->conversation();
    if (!conversation)
        return nullptr;
    const QList<ChatSession *> live = ChatSession::liveSessions(conversation->id());
    if (!live.isEmpty())
        return live.last(); // the chat opened most recently
    // No chat of the conversation is open: one made for it sends the question
    // and lives until it has no turn left to run.
    auto *session = new ChatSession(conversation, context, nullptr);
    m_ownedSessions.append(QPointer<ChatSession>(session));
    connect(session, &ChatSession::streamTasksChanged, this, &OfflineQueue::releaseIdleSessions, Qt::QueuedConnection);
    connect(session, &ChatSession::awaitingStartChanged, this, &OfflineQueue::releaseIdleSessions,
            Qt::QueuedConnection);
    return session;
}

void OfflineQueue::releaseIdleSessions()
{
    // A drain may still be using a session it made.
    if (isDraining())
        return;
    QList<QPointer<ChatSession>> kept;
    QList<ChatSession *> idle;
    for (const auto &session : std::as_const(m_ownedSessions)) {
        if (!session)
            continue;
        if (session->awaitingStart() || session->streamTaskCount() > 0)
            kept.append(session);
        else
            idle.append(session.data());
    }
    m_ownedSessions = kept;
    for (ChatSession *session : idle)
        delete session;
}

QCoro::Task<void> OfflineQueue::drain(CancelToken token)
{
    assertMainThread("OfflineQueue::drain");
    if (!m_container || token.isCancelled())
        co_return;
    QPointer<OfflineQueue> self(this);
    // The container stays alive for the whole drain.
    const std::shared_ptr<ModelContainer> container = m_container;
    ModelContext &context = container->mainContext();
    ++m_drainsStarted;
    ++m_drainDepth;
    {
        ScopeExit ended{[self] {
            if (!self)
                return;
            --self->m_drainDepth;
            // Sessions made for this drain go once they have nothing left to run.
            QMetaObject::invokeMethod(self.data(), &OfflineQueue::releaseIdleSessions, Qt::QueuedConnection);
        }};

        const auto queued = fetchQueued(context);
        if (!queued || queued->isEmpty())
            co_return; // nothing is scheduled

        bool reachable = false;
        try {
            QCoro::Task<bool> probe = OruAPI::isReachable(kProbeTimeout);
            const std::optional<bool> answered =
                co_await withDeadline(std::move(probe), kProbeLimit, ContinuousClock::standard(), token);
            reachable = answered.value_or(false);
        } catch (const Cancelled &) {
            co_return;
        }
        if (!self || token.isCancelled())
            co_return;
        if (!reachable) {
            qCInfo(queueLog()) << "service unreachable;" << queued->size() << "question(s) stay queued";
            retryLater();
            co_return;
        }

        bool progress = false;
        bool lensExhausted = false;
        // Sessions whose wait reached its limit in this drain: their further
        // questions stay queued instead of waiting on the same session again.
        QList<QPointer<ChatSession>> exhausted;
        int resent = 0;
        try {
            for (const std::shared_ptr<Message> &message : *queued) {
                token.throwIfCancelled();
                if (!self)
                    co_return;
                // Sent, failed or deleted meanwhile: nothing to do.
                if (!stillQueued(*message))
                    continue;
                const std::shared_ptr<Conversation> conversation = message->conversation();
                if (!conversation)
                    continue; // never resent

                if (conversation->id() == Conversation::lensID()) {
                    if (lensExhausted)
                        continue;
                    const LensOutcome outcome = co_await drainLensQuestion(context, token);
                    if (!self)
                        co_return;
                    progress = progress || outcome.progress;
                    lensExhausted = outcome.exhausted;
                    continue;
                }

                QPointer<ChatSession> chat(sessionFor(message, context));
                if (!chat || containsSession(exhausted, chat.data()))
                    continue;

                // Wait while the chat is busy (starting a turn or streaming).
                std::function<bool()> busy = [chat] { return chat && chat->isStreaming(); };
                const bool calm = co_await waitWhile(busy, kBusyStep, token);
                if (!self)
                    co_return;
                if (!chat)
                    continue;
                if (!calm) {
                    exhausted.append(chat);
                    qCInfo(queueLog()) << "a chat stayed busy; its question stays queued";
                }
                if (chat->isStreaming())
                    continue;

                const bool sent = chat->resendQueued(message->id());
                if (sent)
                    ++resent;
                // Wait until the resent turn has started.
                std::function<bool()> starting = [chat] { return chat && chat->awaitingStart(); };
                const bool started = co_await waitWhile(starting, kStartStep, token);
                if (!self)
                    co_return;
                if (!started) {
                    exhausted.append(chat);
                    qCWarning(queueLog()) << "a resent turn did not start in time; going on";
                }
                if (sent)
                    progress = true;
            }
        } catch (const Cancelled &) {
            co_return;
        }
        if (!self)
            co_return;

        qCInfo(queueLog()) << "drain resent" << resent << "of" << queued->size() << "question(s)";
        if (progress)
            m_retryDelay = kFirstRetryDelay;
        const auto remaining = fetchQueued(context);
        if (remaining && !remaining->isEmpty())
            retryLater();
    }
}

// ---------------------------------------------------------------- the transport-failure test

bool OfflineQueue::shouldQueue(const std::exception_ptr &error) noexcept
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const OruAPI::APIError &) {
        return false;
    } catch (const UrlError &e) {
        return e.code() != UrlError::Code::cancelled;
    } catch (...) {
        // Only a type test: the caller logs the failure it settles.
        return false;
    }
}

bool OfflineQueue::shouldQueue(const std::exception &error) noexcept
{
    if (dynamic_cast<const OruAPI::APIError *>(&error))
        return false;
    if (auto *url = dynamic_cast<const UrlError *>(&error))
        return url->code() != UrlError::Code::cancelled;
    return false;
}
