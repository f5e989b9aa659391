/*
 * Holds back actions on Memory until the owner of the account has been confirmed, then runs them,
 * or drops them if the check fails. A request goes through unlock(), which queues the action and
 * starts either the override or askOwner(); finish() takes the answer and passes the queue to
 * runQueued() or refuse(). An account without a password opens with no prompt. The flags for
 * preparing, asking and probing keep requests from overlapping, and a request number ties each
 * answer to its prompt. unlock() and openIfNoPasscode() must be called on the object's own thread.
 */
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ServiceSlot.h"
#include "oru/Platform/UserDefaults.h"

#include <QPointer>
#include <QThread>

#include <exception>

namespace {

const QLoggingCategory &lockLog()
{
    return ORU_LOG_APP("memory-lock");
}

// Whether the owner can be checked; a check that fails to say counts as
// "cannot", which keeps Memory closed.
QCoro::Task<OwnerCheck::Readiness> readinessOrUnable(std::shared_ptr<OwnerCheck> check)
{
    // `check` is a shared pointer held by value in the coroutine's frame, so it outlives the wait
    // even if the lock is destroyed meanwhile.
    try {
        co_return co_await check->readiness();
    } catch (...) {
        qCWarning(lockLog()) << "asking whether the owner can be checked failed:"
                             << failureForLog(std::current_exception()) << "; Memory stays locked";
    }
    co_return OwnerCheck::Readiness::Unable;
}

} // namespace

MemoryLock::MemoryLock(std::shared_ptr<OwnerCheck> ownerCheck, QObject *parent)
    : QObject(parent), m_ownerCheck(std::move(ownerCheck))
{
}

MemoryLock::~MemoryLock()
{
    ServiceSlot<MemoryLock>::uninstall(this);
}

MemoryLock &MemoryLock::shared()
{
    return ServiceSlot<MemoryLock>::get([] { return new MemoryLock(std::make_shared<PolkitOwnerCheck>()); });
}

void MemoryLock::install(MemoryLock *lock)
{
    ServiceSlot<MemoryLock>::install(lock);
}

bool MemoryLock::lockSettingOn(const UserDefaults &defaults)
{
    // A setting that was never stored reads as on, so Memory starts out guarded.
    return defaults.boolValue(kLockSettingKey).value_or(true);
}

void MemoryLock::unlock(Action action)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Once open, the action runs directly and whatever it throws reaches the caller, unlike queued
    // actions, whose exceptions runQueued() catches and logs.
    if (unlockedThisLaunch()) {
        if (action)
            action();
        return;
    }
    if (action)
        m_pending.push_back(std::move(action));
    // One request at a time: it runs or drops everything queued meanwhile.
    if (m_asking || m_preparing)
        return;
    // The override replaces the whole owner check, readiness included. The asking flag and the
    // request number are set before the call because the override may answer at once, and finish()
    // ignores an answer that does not match both.
    if (m_askOverride) {
        setAsking(true);
        QPointer<MemoryLock> self(this);
        const quint64 request = ++m_request;
        m_askOverride([self, request](bool passed) {
            if (self)
                self->finish(request, passed);
        });
        return;
    }
    // Must be set before the coroutine starts: a QCoro task runs at once up to its first
    // suspension and may already clear the flag. Set afterwards, it could stay true and block
    // later requests.
    m_preparing = true;
    QCoro::connect(askOwner(QPointer<MemoryLock>(this), m_ownerCheck), this, [] {});
}

QCoro::Task<void> MemoryLock::askOwner(QPointer<MemoryLock> self, std::shared_ptr<OwnerCheck> check)
{
    const OwnerCheck::Readiness readiness = co_await readinessOrUnable(check);
    // The lock may be destroyed during a wait, so `self` is tested after each co_await before it
    // is used.
    if (!self)
        co_return;
    // No co_await lies between this and setAsking(true) below, so a second unlock() cannot start
    // its own prompt in the gap.
    self->m_preparing = false;
    switch (readiness) {
    case OwnerCheck::Readiness::NoPassword:
        self->openWithoutPrompt();
        co_return;
    case OwnerCheck::Readiness::Unable:
        self->refuse(kCannotCheckText, check->obstacle());
        co_return;
    case OwnerCheck::Readiness::Ready:
        break;
    }

    self->setAsking(true);
    const quint64 request = ++self->m_request;
    // Starts as false, so a check that throws counts as not passed.
    bool passed = false;
    try {
        passed = co_await check->confirmOwner(kReason);
    } catch (...) {
        qCWarning(lockLog()) << "the owner check failed:" << failureForLog(std::current_exception())
                             << "; Memory stays locked";
    }
    if (self)
        self->finish(request, passed, passed ? OwnerCheck::Obstacle::none : check->obstacle());
}

// For example, if request 1 was answered and request 2 is now on screen, a late answer to 1 fails
// the number test. A second answer to 2 fails the asking test, because the first one cleared that
// flag.
void MemoryLock::finish(quint64 request, bool passed, OwnerCheck::Obstacle obstacle)
{
    // Only the request on screen may decide: a completion called again (an
    // override that answers twice) must not run or drop a later request's queue.
    if (!m_asking || request != m_request) {
        qCWarning(lockLog()) << "an owner check answered when none was running; ignored";
        return;
    }
    setAsking(false);
    // Must come before runQueued(), so that a queued action calling unlock() finds the lock open.
    setUnlocked(passed);
    if (passed) {
        setFailure(std::nullopt);
        runQueued();
    } else if (obstacle != OwnerCheck::Obstacle::none) {
        // Nobody was asked: not the person's failure, and trying again as it
        // is would fail the same way.
        refuse(kCannotCheckText, obstacle);
    } else {
        refuse(kFailedText);
    }
}

void MemoryLock::openWithoutPrompt()
{
    qCInfo(lockLog()) << "the account has no password; Memory opens for this launch";
    setUnlocked(true);
    runQueued();
}

void MemoryLock::refuse(const QString &sentence, OwnerCheck::Obstacle obstacle)
{
    setFailure(sentence, obstacleDetail(obstacle));
    const size_t dropped = m_pending.size();
    // Dropped actions are not kept for a later attempt; whoever wants one must call unlock() with
    // it again.
    m_pending.clear();
    if (dropped > 0)
        qCInfo(lockLog()) << "Memory stayed locked;" << dropped << "waiting actions dropped";
}

void MemoryLock::runQueued()
{
    // Take the queue first: an action that asks the lock again finds it open
    // and runs at once instead of joining this list.
    std::vector<Action> taken;
    // The swap also keeps the loop's own list fixed: an action that changes m_pending cannot
    // invalidate the iteration.
    taken.swap(m_pending);
    for (Action &action : taken) {
        try {
            action();
        } catch (...) {
            qCWarning(lockLog()) << "an action waiting for the unlock failed:"
                                 << failureForLog(std::current_exception()) << "; the rest still run";
        }
    }
}

void MemoryLock::openIfNoPasscode()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // A running request looks for a missing password itself, and with an override in place the
    // account is not consulted.
    if (unlockedThisLaunch() || m_asking || m_preparing || m_probing || m_askOverride)
        return;
    m_probing = true;
    QCoro::connect(openWhenNoPassword(QPointer<MemoryLock>(this), m_ownerCheck), this, [] {});
}

QCoro::Task<void> MemoryLock::openWhenNoPassword(QPointer<MemoryLock> self, std::shared_ptr<OwnerCheck> check)
{
    const OwnerCheck::Readiness readiness = co_await readinessOrUnable(check);
    if (!self)
        co_return;
    self->m_probing = false;
    // Someone may have passed (or started a prompt) while we looked.
    if (readiness == OwnerCheck::Readiness::NoPassword && !self->unlockedThisLaunch() && !self->m_asking)
        self->openWithoutPrompt();
}

void MemoryLock::setLockEnabled(bool wanted, UserDefaults &defaults)
{
    // Switching the lock on needs no check, and it does not close Memory again if it is already
    // open in this launch.
    if (wanted) {
        defaults.set(kLockSettingKey, true);
        return;
    }
    if (lockSettingOn(defaults) && !unlockedThisLaunch()) {
        // Turning the lock off is itself guarded by the lock.
        QPointer<UserDefaults> target(&defaults);
        // If the owner check fails, refuse() drops this action and the setting stays on. The
        // settings object may go away during the prompt, hence the guarded pointer.
        unlock([target] {
            if (target)
                target->set(kLockSettingKey, false);
            else
                qCWarning(lockLog()) << "the settings went away before the lock could be switched off";
        });
        return;
    }
    defaults.set(kLockSettingKey, false);
}

void MemoryLock::setUnlocked(bool unlocked)
{
    // exchange() returns the previous value, so storing and detecting a change are one step and
    // the signal is sent only on a real change.
    if (m_unlocked.exchange(unlocked, std::memory_order_acq_rel) != unlocked)
        emit unlockedThisLaunchChanged();
}

void MemoryLock::setAsking(bool asking)
{
    if (m_asking == asking)
        return;
    m_asking = asking;
    emit askingChanged();
}

void MemoryLock::setFailure(std::optional<QString> failure, QString detail)
{
    if (m_failure == failure && m_failureDetail == detail)
        return;
    // Both parts are stored before the signal, so a slot reading them sees a matching pair. Two
    // identical refusals in a row emit once.
    m_failure = std::move(failure);
    m_failureDetail = std::move(detail);
    emit failureChanged();
}

QString MemoryLock::obstacleDetail(OwnerCheck::Obstacle obstacle)
{
    // With no default case, compilers can warn when a new obstacle is not handled; the final
    // return covers values outside the enumeration.
    switch (obstacle) {
    case OwnerCheck::Obstacle::none:
        return {};
    case OwnerCheck::Obstacle::noAgent:
        return QStringLiteral("No authentication agent is running on this desktop, so nothing could ask for your "
                              "password. Start your desktop's polkit agent (for example polkit-gnome, lxpolkit or "
                              "polkit-kde-agent), then choose Unlock Memory again.");
    case OwnerCheck::Obstacle::noAction:
        return QStringLiteral("polkit on this computer has no way to ask for your own password: O.ru's action "
                              "\u201cai.quoril.oru.unlock-memory\u201d is not installed. Install O.ru from its package "
                              "(or copy ai.quoril.oru.policy into /usr/share/polkit-1/actions), then choose Unlock "
                              "Memory again.");
    case OwnerCheck::Obstacle::noService:
        return QStringLiteral("polkit, which asks for your password, is not running on this computer. Start it "
                              "(the polkitd service), then choose Unlock Memory again.");
    }
    return {};
}
