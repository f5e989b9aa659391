#pragma once
// The Memory lock: the person proves they own this account once per launch
// before notes are shown or changed.
//
// Screens and actions that touch Memory hand their action to unlock(): it runs
// at once when the person already passed during this launch; otherwise it
// waits while the system asks, and runs (or is dropped) when the answer comes.
// Callers read the "oru-memory-lock" setting (lockSettingOn) and go through
// the lock only when it is on. Nothing about passing is stored: every launch
// starts locked.
//
// Lives on the interface thread: every member but unlockedThisLaunch() is
// called there only, and the signals are emitted there. The owner check runs
// asynchronously; the interface thread never waits for it.
//
// What keeps Memory closed: a refusal, a cancelled or failed prompt, no way
// to check, and any error. It opens without a prompt only when the system says
// positively that the account has no password.
#include "oru/Memory/Store/OwnerCheck.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class UserDefaults;

class MemoryLock : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool unlockedThisLaunch READ unlockedThisLaunch NOTIFY unlockedThisLaunchChanged)
    Q_PROPERTY(bool asking READ asking NOTIFY askingChanged)
    Q_PROPERTY(bool hasFailure READ hasFailure NOTIFY failureChanged)
    Q_PROPERTY(QString failureText READ failureText NOTIFY failureChanged)
    // Why the system could not ask, in plain words, and what the person can
    // do; empty when it could ask (a refusal needs no explanation).
    Q_PROPERTY(QString failureDetail READ failureDetail NOTIFY failureChanged)
public:
    using Action = std::function<void()>;
    // Replaces the system's prompt: receives the completion to call with
    // true when the person passed.
    using AskOverride = std::function<void(std::function<void(bool)>)>;

    static inline const QString kLockSettingKey = QStringLiteral("oru-memory-lock");
    static inline const QString kReason = QStringLiteral("Unlock your Memory");
    static inline const QString kFailedText = QStringLiteral("Memory stayed locked. Try again.");
    static inline const QString kCannotCheckText =
        QStringLiteral("Memory stayed locked because this device could not check it is you.");

    // What the person reads under the failure for each obstacle; empty for none.
    static QString obstacleDetail(OwnerCheck::Obstacle obstacle);

    explicit MemoryLock(std::shared_ptr<OwnerCheck> ownerCheck, QObject *parent = nullptr);
    ~MemoryLock() override;

    // The installed lock; without one a lock over the live system check,
    // made on first use on the interface thread and never freed.
    static MemoryLock &shared();
    // Installs the instance shared() returns from now on (the composition
    // root's, or a test's); nullptr goes back to the fallback. Not owned: the
    // owner's destructor uninstalls it.
    static void install(MemoryLock *lock);

    // Whether the lock setting reads as on: true, absent or not a Boolean.
    static bool lockSettingOn(const UserDefaults &defaults);

    // The person passed during this launch (or the account has no password).
    // Safe to read from any thread.
    bool unlockedThisLaunch() const { return m_unlocked.load(std::memory_order_acquire); }
    // A prompt from the system is on screen.
    bool asking() const { return m_asking; }
    // The sentence to show after the last attempt failed; absent after a pass.
    std::optional<QString> failure() const { return m_failure; }
    bool hasFailure() const { return m_failure.has_value(); }
    QString failureText() const { return m_failure.value_or(QString()); }
    QString failureDetail() const { return m_failureDetail; }

    void setAskOverride(AskOverride askOverride) { m_askOverride = std::move(askOverride); }

    // Runs `action` now when unlocked; otherwise queues it and starts one
    // owner check unless one is already under way.
    void unlock(Action action = {});
    // Opens for this launch without a prompt when the account has no
    // password; nothing else happens in any other case. Screens call it when
    // they show the lock gate.
    Q_INVOKABLE void openIfNoPasscode();
    // On: stored at once. Off: stored at once when the lock is not standing in
    // the way, otherwise only after the person passes it.
    void setLockEnabled(bool wanted, UserDefaults &defaults);

signals:
    void unlockedThisLaunchChanged();
    void askingChanged();
    void failureChanged();

private:
    static QCoro::Task<void> askOwner(QPointer<MemoryLock> self, std::shared_ptr<OwnerCheck> check);
    static QCoro::Task<void> openWhenNoPassword(QPointer<MemoryLock> self, std::shared_ptr<OwnerCheck> check);

    void finish(quint64 request, bool passed, OwnerCheck::Obstacle obstacle = OwnerCheck::Obstacle::none);
    void openWithoutPrompt();
    void refuse(const QString &sentence, OwnerCheck::Obstacle obstacle = OwnerCheck::Obstacle::none);
    void runQueued();

    void setUnlocked(bool unlocked);
    void setAsking(bool asking);
    void setFailure(std::optional<QString> failure, QString detail = {});

    std::shared_ptr<OwnerCheck> m_ownerCheck;
    std::atomic<bool> m_unlocked{false};
    bool m_asking = false;
    // A check is being prepared (the system is asked whether it can check);
    // further unlock calls join it instead of starting another.
    bool m_preparing = false;
    // A no-password look-up for the lock gate is under way.
    bool m_probing = false;
    // Numbers each prompt, so only the current one's answer counts.
    quint64 m_request = 0;
    std::optional<QString> m_failure;
    QString m_failureDetail;
    AskOverride m_askOverride;
    std::vector<Action> m_pending;
};
