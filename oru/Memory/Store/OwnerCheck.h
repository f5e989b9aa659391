#pragma once
// How the system proves that the person at the computer is the account's
// owner before Memory opens.
//
// Two questions, both asynchronous (they go over D-Bus and must never hold up
// the interface thread):
//   readiness()     can the system check the owner now? `NoPassword` only when
//                   the system states positively that the account has no
//                   password; anything unknown is `Unable`.
//   confirmOwner()  asks the person; true only when the system says they
//                   passed. Refusal, cancelling, a missing authentication
//                   agent, a time-out and every error give false.
// Neither throws: a failure is logged and reads as the closed answer.
// obstacle() then says why the system could not ask at all (no service, no
// action to ask with, no authentication agent), so the lock can tell the
// person what is missing instead of only that it stayed closed.
//
// Call both on the thread the object was made on; the coroutines resume there.
#include <QDBusConnection>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

class OwnerCheck
{
public:
    enum class Readiness {
        Ready,      // the system can ask the person
        NoPassword, // the account positively has no password to ask for
        Unable,     // no way to check (no service, no suitable action, an error)
    };

    // What stood in the way of the last readiness() or confirmOwner(); `none`
    // after a check that could ask (whatever the person answered).
    enum class Obstacle {
        none,
        noService, // nothing on this computer answers for the owner check
        noAction,  // the service knows no action that asks the person themselves
        noAgent,   // no authentication agent runs in this session to ask
    };

    virtual ~OwnerCheck() = default;

    virtual QCoro::Task<Readiness> readiness() = 0;
    virtual QCoro::Task<bool> confirmOwner(QString reason) = 0;
    virtual Obstacle obstacle() const { return Obstacle::none; }
};

// A check that answers what it is told, at once and the same way every time:
// the tests' owner, and a stand-in where no system check may be reached.
class InMemoryOwnerCheck final : public OwnerCheck
{
public:
    explicit InMemoryOwnerCheck(Readiness readiness = Readiness::Ready, bool passes = true,
                                Obstacle obstacle = Obstacle::none)
        : m_readiness(readiness), m_passes(passes), m_obstacle(obstacle)
    {
    }

    void setReadiness(Readiness readiness) { m_readiness = readiness; }
    void setPasses(bool passes) { m_passes = passes; }
    void setObstacle(Obstacle obstacle) { m_obstacle = obstacle; }
    // How often the person was asked.
    int asks() const { return m_asks; }

    QCoro::Task<Readiness> readiness() override { co_return m_readiness; }
    QCoro::Task<bool> confirmOwner(QString) override
    {
        ++m_asks;
        co_return m_passes;
    }
    Obstacle obstacle() const override { return m_obstacle; }

private:
    Readiness m_readiness;
    bool m_passes;
    Obstacle m_obstacle;
    int m_asks = 0;
};

// The live check, over the system bus:
// - "no password" is what AccountsService reports for this account: password
//   mode "none" (the account's password field is empty) and not locked. A
//   locked account, another mode, or no answer is not "no password".
// - the owner is asked through polkit's CheckAuthorization, for this process,
//   with user interaction allowed, on O.ru's own action (kOwnAction, installed
//   as share/polkit-1/actions/ai.quoril.oru.policy) when polkit knows it, else
//   on another installed action whose default for an active session is to
//   authenticate the person themselves ("auth_self", else "auth_self_keep").
//   Actions that ask for an administrator never do, since proving someone
//   knows an administrator's password says nothing about who owns this
//   account; nor does our own action once an administrator changed it so.
//   No such action, or no polkit, means Unable.
// - polkit answers an interactive check with "challenge" only when no
//   authentication agent could ask the person: that is the noAgent obstacle,
//   not a refusal.
class PolkitOwnerCheck final : public OwnerCheck
{
public:
    // How long the person may take to answer the system's prompt before the
    // request is withdrawn (and counts as refused).
    static constexpr int kAskTimeoutMs = 10 * 60 * 1000;
    // Bound on the quick look-ups (readiness); a stuck service reads as Unable.
    static constexpr int kLookupTimeoutMs = 10 * 1000;
    // The action O.ru installs for this check; its prompt reads "Unlock your Memory".
    static constexpr const char *kOwnAction = "ai.quoril.oru.unlock-memory";

    explicit PolkitOwnerCheck(const QDBusConnection &bus = QDBusConnection::systemBus(),
                              int askTimeoutMs = kAskTimeoutMs);

    QCoro::Task<Readiness> readiness() override;
    QCoro::Task<bool> confirmOwner(QString reason) override;

    // The action the last readiness() chose (empty before, or when none fits).
    QString chosenAction() const { return m_state->action; }
    Obstacle obstacle() const override { return m_state->obstacle; }

private:
    struct State
    {
        QDBusConnection bus;
        int askTimeoutMs;
        QString action;
        quint64 asks = 0;
        Obstacle obstacle = Obstacle::none;
    };

    static QCoro::Task<bool> accountHasNoPassword(std::shared_ptr<State> state);
    static QCoro::Task<std::optional<QString>> findSelfAction(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};
