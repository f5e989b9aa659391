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

    virtual ~OwnerCheck() = default;

    virtual QCoro::Task<Readiness> readiness() = 0;
    virtual QCoro::Task<bool> confirmOwner(QString reason) = 0;
};

// The live check, over the system bus:
// - "no password" is what AccountsService reports for this account: password
//   mode "none" (the account's password field is empty) and not locked. A
//   locked account, another mode, or no answer is not "no password".
// - the owner is asked through polkit's CheckAuthorization, for this process,
//   with user interaction allowed, on an installed action whose default for an
//   active session is to authenticate the person themselves ("auth_self",
//   else "auth_self_keep"); actions that ask for an administrator never do,
//   since proving someone knows an administrator's password says nothing about
//   who owns this account. No such action, or no polkit, means Unable.
class PolkitOwnerCheck final : public OwnerCheck
{
public:
    // How long the person may take to answer the system's prompt before the
    // request is withdrawn (and counts as refused).
    static constexpr int kAskTimeoutMs = 10 * 60 * 1000;
    // Bound on the quick look-ups (readiness); a stuck service reads as Unable.
    static constexpr int kLookupTimeoutMs = 10 * 1000;

    explicit PolkitOwnerCheck(const QDBusConnection &bus = QDBusConnection::systemBus(),
                              int askTimeoutMs = kAskTimeoutMs);

    QCoro::Task<Readiness> readiness() override;
    QCoro::Task<bool> confirmOwner(QString reason) override;

    // The action the last readiness() chose (empty before, or when none fits).
    QString chosenAction() const { return m_state->action; }

private:
    struct State
    {
        QDBusConnection bus;
        int askTimeoutMs;
        QString action;
        quint64 asks = 0;
    };

    static QCoro::Task<bool> accountHasNoPassword(std::shared_ptr<State> state);
    static QCoro::Task<std::optional<QString>> findSelfAction(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};
