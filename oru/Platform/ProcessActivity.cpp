/*
 * Keeps a named activity alive as long as its token lives, and for the system-backed holder also
 * asks logind to keep the computer awake. begin() calls the holder's start(), which files a record
 * under a fresh id and hands back a closure; the token runs that closure to erase the record.
 * Closures, queued calls and D-Bus replies carry only a weak pointer to the shared state plus the
 * id, so each looks its record up again and quits when either is gone. A mutex guards the records,
 * since tokens may end on other threads.
 */
#include "oru/Platform/ProcessActivity.h"
#include "oru/Platform/ServiceSlot.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

Q_LOGGING_CATEGORY(lcActivity, "ai.quoril.oru.mac.activity", QtInfoMsg)

// ---------------------------------------------------------------------------
// Token and the shared entry point

ProcessActivity::Token::Token(Token &&other) noexcept : m_end(std::exchange(other.m_end, {})) {}

ProcessActivity::Token &ProcessActivity::Token::operator=(Token &&other) noexcept
{
    // Without this check, assigning a token to itself would end the activity it holds.
    if (this != &other) {
        end();
        m_end = std::exchange(other.m_end, {});
    }
    return *this;
}

ProcessActivity::Token::~Token()
{
    end();
}

void ProcessActivity::Token::end()
{
    // The function is taken out before it is called, so a second end(), or the destructor after an
    // explicit end(), finds it empty and does nothing.
    if (auto fn = std::exchange(m_end, {}))
        fn();
}

ProcessActivity::~ProcessActivity()
{
    ServiceSlot<ProcessActivity>::uninstall(this);
}

ProcessActivity::Token ProcessActivity::begin(const QString &reason)
{
    auto end = start(reason);
    if (!end)
        end = [] {};
    return Token(std::move(end));
}

namespace {
} // namespace

ProcessActivity &ProcessActivity::standard()
{
    // Tokens may end during exit, so the fallback is never freed.
    return ServiceSlot<ProcessActivity>::get([] { return new SystemProcessActivity(); });
}

void ProcessActivity::install(ProcessActivity *activity)
{
    ServiceSlot<ProcessActivity>::install(activity);
}

// ---------------------------------------------------------------------------
// RecordingProcessActivity

struct RecordingProcessActivity::State
{
    mutable std::mutex mutex;
    quint64 nextId = 1;
    int began = 0;
    // Ids only rise and are not reused. After three begins the ids are 1, 2 and 3; ending the
    // second leaves 1 and 3, so activeCount() is 2 while beganCount() stays 3.
    std::map<quint64, QString> active; // by id, so in begin order
};

RecordingProcessActivity::RecordingProcessActivity() : m_state(std::make_shared<State>()) {}
RecordingProcessActivity::~RecordingProcessActivity() = default;

std::function<void()> RecordingProcessActivity::start(const QString &reason)
{
    quint64 id;
    {
        std::lock_guard lock(m_state->mutex);
        id = m_state->nextId++;
        ++m_state->began;
        m_state->active.emplace(id, reason);
    }
    std::weak_ptr<State> weak = m_state;
    return [weak, id] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->active.erase(id);
        }
    };
}

QStringList RecordingProcessActivity::activeReasons() const
{
    std::lock_guard lock(m_state->mutex);
    QStringList reasons;
    for (const auto &[id, reason] : m_state->active)
        reasons << reason;
    return reasons;
}

int RecordingProcessActivity::activeCount() const
{
    std::lock_guard lock(m_state->mutex);
    return static_cast<int>(m_state->active.size());
}

int RecordingProcessActivity::beganCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->began;
}

// ---------------------------------------------------------------------------
// SystemProcessActivity

namespace {
const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

struct SystemProcessActivity::State
{
    struct Record
    {
        QString reason;
        // True from start() until the request is answered or given up; a record made while logind
        // is unavailable starts out false.
        bool pending = false;
        // Holding the descriptor holds the inhibitor; destroying it closes it.
        std::optional<QDBusUnixFileDescriptor> inhibitor;
    };

    explicit State(const QDBusConnection &b) : bus(b) {}

    QDBusConnection bus;
    // Also the parent of the reply watchers, so deleting it drops the replies still awaited.
    QPointer<QObject> owner; // replies arrive on its thread
    std::atomic<bool> available{false};
    std::atomic<bool> reportedFailure{false};

    mutable std::mutex mutex;
    quint64 nextId = 1;
    std::map<quint64, Record> records;
};

namespace {

using State = SystemProcessActivity::State;

// Takes no lock on the records, because sendInhibit() calls it with the mutex held. Nothing sets
// the flag back to true, so later activities are only recorded; the exchange lets just the first
// failure per holder reach the log.
void markUnavailable(const std::shared_ptr<State> &state, const QString &why)
{
    state->available.store(false, std::memory_order_release);
    if (!state->reportedFailure.exchange(true))
        qCInfo(lcActivity) << "no logind inhibitor; activities are only recorded:" << why;
}

void receiveReply(const std::weak_ptr<State> &weak, quint64 id, QDBusPendingCallWatcher *watcher)
{
    // Deferred because this runs inside the watcher's own signal; the reply is still read from it
    // below.
    watcher->deleteLater();
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
    auto state = weak.lock();
    if (!state)
        return; // the reply's descriptor closes with it
    // One refused request turns off the later ones too, but inhibitors already held stay in their
    // records.
    if (reply.isError())
        markUnavailable(state, reply.error().name());
    std::lock_guard lock(state->mutex);
    auto it = state->records.find(id);
    if (it == state->records.end())
        return; // the token ended first: the descriptor closes with the reply
    it->second.pending = false;
    if (!reply.isError() && reply.value().isValid())
        it->second.inhibitor = reply.value();
}

void sendInhibit(const std::weak_ptr<State> &weak, quint64 id)
{
    auto state = weak.lock();
    if (!state || !state->owner)
        return;
    // Copied under the lock so that the D-Bus call can go out without it, even if the token ends
    // and erases the record meanwhile.
    QString reason;
    {
        std::lock_guard lock(state->mutex);
        auto it = state->records.find(id);
        if (it == state->records.end())
            return; // ended before the request went out
        if (!state->available.load(std::memory_order_acquire)) {
            it->second.pending = false;
            return;
        }
        // An inhibitor is a descriptor: without descriptor passing there is
        // nothing to hold (and the call would only time out).
        if (!(state->bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
            it->second.pending = false;
            markUnavailable(state, QStringLiteral("the bus cannot pass descriptors"));
            return;
        }
        reason = it->second.reason;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager,
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("O.ru") << reason << QStringLiteral("block");
    auto *watcher = new QDBusPendingCallWatcher(state->bus.asyncCall(call), state->owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, state->owner,
                     [weak, id](QDBusPendingCallWatcher *w) { receiveReply(weak, id, w); });
}

} // namespace

SystemProcessActivity::SystemProcessActivity(const QDBusConnection &bus) : m_state(std::make_shared<State>(bus))
{
    auto *owner = new QObject;
    // The object starts on the constructing thread, which may have no running event loop to
    // deliver replies; the application's thread is used when there is one.
    if (auto *app = QCoreApplication::instance())
        owner->moveToThread(app->thread());
    m_state->owner = owner;
    m_state->available = bus.isConnected();
    if (!bus.isConnected())
        markUnavailable(m_state, QStringLiteral("no system bus"));
}

SystemProcessActivity::~SystemProcessActivity()
{
    QObject *owner = m_state->owner.data();
    if (!owner)
        return;
    // A QObject must not be deleted from another thread while events may be reaching it, so its
    // own thread is left to do it.
    if (owner->thread() == QThread::currentThread())
        delete owner;
    else
        owner->deleteLater();
}

std::function<void()> SystemProcessActivity::start(const QString &reason)
{
    quint64 id;
    // Read once, so that the record's pending mark and the decision to send agree even if another
    // thread finds logind unavailable in between.
    const bool request = m_state->available.load(std::memory_order_acquire);
    {
        std::lock_guard lock(m_state->mutex);
        id = m_state->nextId++;
        // Filed before the request is sent, as sendInhibit() takes a missing record to mean that
        // the token has already ended.
        m_state->records.emplace(id, State::Record{reason, request, std::nullopt});
    }
    std::weak_ptr<State> weak = m_state;
    if (request && m_state->owner) {
        QObject *owner = m_state->owner.data();
        // On the owner's thread the request goes out at once; from elsewhere it is queued, so the
        // caller does not wait. A token ended before the queued call runs causes no request at
        // all.
        if (owner->thread() == QThread::currentThread())
            sendInhibit(weak, id);
        else
            QMetaObject::invokeMethod(owner, [weak, id] { sendInhibit(weak, id); }, Qt::QueuedConnection);
    }
    return [weak, id] {
        auto state = weak.lock();
        if (!state)
            return;
        std::optional<QDBusUnixFileDescriptor> inhibitor;
        {
            std::lock_guard lock(state->mutex);
            auto it = state->records.find(id);
            if (it == state->records.end())
                return;
            inhibitor = std::move(it->second.inhibitor);
            state->records.erase(it);
        }
        // `inhibitor` closes here, outside the lock, which releases it.
    };
}

QStringList SystemProcessActivity::activeReasons() const
{
    std::lock_guard lock(m_state->mutex);
    QStringList reasons;
    for (const auto &[id, record] : m_state->records)
        reasons << record.reason;
    return reasons;
}

int SystemProcessActivity::heldInhibitors() const
{
    std::lock_guard lock(m_state->mutex);
    int held = 0;
    // Counts answered requests only: with one activity granted, one awaiting its reply and one
    // refused, this gives 1, pendingRequests() gives 1 and activeReasons() lists all three.
    for (const auto &[id, record] : m_state->records)
        held += record.inhibitor.has_value();
    return held;
}

int SystemProcessActivity::pendingRequests() const
{
    std::lock_guard lock(m_state->mutex);
    int pending = 0;
    for (const auto &[id, record] : m_state->records)
        pending += record.pending;
    return pending;
}

bool SystemProcessActivity::inhibitorAvailable() const
{
    return m_state->available.load(std::memory_order_acquire);
}
