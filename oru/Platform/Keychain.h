#pragma once
// Secrets: generic-password items addressed by (service, account), values as
// bytes. e.g. service "ai.quoril.oru", accounts "account-secret", "anon-id".
//
// Failure is never reported as absence: when the secret store cannot be reached
// or refuses, reads give Failed (not Missing), writes false, listings nullopt.
// There is no plain-text fallback. Secret values are never logged.
//
// The live implementation blocks on D-Bus round trips (and possibly on an
// unlock prompt): callers must not call it on the interface thread; run it on a
// worker thread and hop back with the result.
//
// Every member is thread-safe.
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <utility>

class Keychain
{
public:
    struct ReadResult
    {
        enum Status { Found, Missing, Failed };
        Status status = Missing;
        QByteArray value;  // the secret when Found, empty otherwise
        QString error;     // a description when Failed (never holds the secret)

        bool found() const { return status == Found; }
        bool failed() const { return status == Failed; }
        bool operator==(const ReadResult &) const = default;
    };

    struct DeleteResult
    {
        enum Status { Deleted, Missing, Failed };
        Status status = Missing;
        QString error;     // a description when Failed

        bool failed() const { return status == Failed; }
        bool operator==(const DeleteResult &) const = default;
    };

    virtual ~Keychain();

    virtual ReadResult read(const QString &service, const QString &account) = 0;
    // Updates the item when present, otherwise adds it. False on failure.
    virtual bool write(const QString &service, const QString &account, const QByteArray &value) = 0;
    virtual DeleteResult remove(const QString &service, const QString &account) = 0;
    // The accounts holding an item for `service` (sorted, no duplicates);
    // nullopt on failure.
    virtual std::optional<QStringList> accounts(const QString &service) = 0;
    // Removes every item of `service`. True also when there was none.
    virtual bool removeAll(const QString &service) = 0;

    // The installed keychain; without one the Secret Service keychain.
    static Keychain &standard();
    // Installs the instance standard() returns from now on (the composition
    // root's, or a test's double); nullptr goes back to the fallback. Not
    // owned: the owner uninstalls it (its destructor does) before freeing it.
    static void install(Keychain *keychain);
};

// The desktop Secret Service (GNOME Keyring, KWallet, KeePassXC ...) over
// libsecret. Items carry the schema "ai.quoril.oru.GenericPassword" with the
// attributes "service" and "account" and live in the default collection.
//
// When no session bus is configured (DBUS_SESSION_BUS_ADDRESS unset and no
// $XDG_RUNTIME_DIR/bus) or the configured unix socket does not exist, calls fail
// at once without trying to launch a bus. Losing the bus later fails calls
// but never terminates the process.
class SecretServiceKeychain : public Keychain
{
public:
    static constexpr const char *kSchemaName = "ai.quoril.oru.GenericPassword";

    ReadResult read(const QString &service, const QString &account) override;
    bool write(const QString &service, const QString &account, const QByteArray &value) override;
    DeleteResult remove(const QString &service, const QString &account) override;
    std::optional<QStringList> accounts(const QString &service) override;
    bool removeAll(const QString &service) override;

    // Why the session bus is known to be unreachable without trying it, or an
    // empty string when it may be reachable. Exposed for tests.
    static QString sessionBusProblem();
    // Connects to the session bus the way libsecret will, so that other code
    // talking to the Secret Service directly gets the same early refusal and
    // survives a lost bus the same way. Why it failed, or empty on success.
    static QString connectSessionBus();
};

// In-memory keychain for tests.
class MemoryKeychain : public Keychain
{
public:
    ReadResult read(const QString &service, const QString &account) override;
    bool write(const QString &service, const QString &account, const QByteArray &value) override;
    DeleteResult remove(const QString &service, const QString &account) override;
    std::optional<QStringList> accounts(const QString &service) override;
    bool removeAll(const QString &service) override;

    // While failing, every call fails (Failed / false / nullopt) and changes nothing.
    void setFailing(bool failing) { m_failing = failing; }
    bool isFailing() const { return m_failing; }

    // Number of stored items (all services), for tests.
    int count() const;

private:
    mutable QMutex m_mutex;
    QHash<std::pair<QString, QString>, QByteArray> m_items;
    std::atomic<bool> m_failing{false};
};
