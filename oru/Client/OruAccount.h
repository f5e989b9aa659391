#pragma once
// The account identity: the account secret kept in the keychain (service
// "ai.quoril.oru"), the verifier sent in its place, the anonymous id that
// stands in when no secret can be used, and the keychain steps of an account
// move. Plus the keychain helpers every keychain store of the application uses.
//
// Keychain items (generic passwords, service "ai.quoril.oru"):
//   "account-secret"          the account secret (64 lower-case hex digits)
//   "anon-id"                 an anonymous id left by an older version (read only)
//   "pending-account-secret"  the new secret of an account move under way
// User default "oru-account-id-v1": the anonymous id last chosen.
//
// Every operation is synchronous, may run on any thread (the live keychain
// blocks: keep it off the interface thread) and never throws. Secrets are
// never logged.
#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <optional>

namespace OruAccount {

inline constexpr const char *kService = "ai.quoril.oru";
inline constexpr const char *kAccountSecretItem = "account-secret";
inline constexpr const char *kAnonIDItem = "anon-id";
inline constexpr const char *kPendingSecretItem = "pending-account-secret";
inline constexpr const char *kAnonymousIDDefaultsKey = "oru-account-id-v1";

// The result of reading an item: a text value, missing (no such item), or
// failed (any other keychain failure, or data that is not valid UTF-8).
struct ReadResult
{
    enum class Status { value, missing, failed };
    Status status = Status::missing;
    QString value;

    static ReadResult ofValue(QString text) { return {Status::value, std::move(text)}; }
    static ReadResult missingItem() { return {Status::missing, {}}; }
    static ReadResult failedRead() { return {Status::failed, {}}; }
    bool hasValue() const { return status == Status::value; }
    bool operator==(const ReadResult &) const = default;
};

ReadResult readItem(const QString &account);
// True when stored (updated in place or added).
bool writeItem(const QString &account, const QString &text);

// The 32 bytes that 64 lower-case hex digits encode; nothing for any other text
// (upper-case digits included: callers lowercase first).
std::optional<QByteArray> secretBytes(const QString &text);
// Lower-case hex SHA-256 of the secret's 32 bytes; nothing when the lowercased
// text is not a valid secret.
std::optional<QString> verifier(const QString &text);
// The first 32 digits of the verifier as 8-4-4-4-12 with hyphens.
std::optional<QString> derivedAnonymousID(const QString &text);
// A new secret: 32 secure random bytes as 64 lower-case hex digits.
QString makeSecret();

// The stored / pending secret lowercased; nothing when absent, unreadable or invalid.
std::optional<QString> storedAccountSecret();
std::optional<QString> pendingAccountSecret();

// Chooses the anonymous id (stored secret's derived id, older "anon-id", or a
// new secret's derived id; the user-defaults id whenever the keychain fails).
QString anonymousID();
// The id under "oru-account-id-v1", made when missing or not a UUID.
QString defaultsAnonymousID();
// Remembers id when it is a UUID and returns it; else defaultsAnonymousID().
QString rememberAnonymousID(const QString &id);
// The process-wide anonymous id: anonymousID() worked out exactly once, on
// first use (thread-safe); replaced by installSecret().
QString currentAnonymousID();

// Account move, step by step (see OruAPI::adoptAccount for the service step).
bool stagePendingSecret(const QString &newSecret);
bool commitPendingSecret(const QString &newSecret);
bool installSecret(const QString &secret);
// The caller's roll back after a refused move: true when the refusal means
// nothing moved (accountBusy, or http 400, 401 or 429), so the pending
// secret should be deleted.
bool shouldRollBackAfter(const std::exception_ptr &error);
// Deletes "pending-account-secret" (the roll back).
void discardPendingSecret();

// Tests: forgets the process-wide anonymous id so the next use works it out again.
void resetForTesting();

} // namespace OruAccount

// Deletes the item of `account` under the service "ai.quoril.oru" whose
// synchronizable attribute is `synchronizable`. Items here are never
// synchronizable, so `true` addresses nothing. The status is not reported.
void keychainDeleteItem(const QString &account, bool synchronizable);

// The query with the data-protection flag set (key kDataProtectionKey, true).
// Our keychain has one store; the flag is kept for the callers that build queries.
inline constexpr const char *kKeychainDataProtectionKey = "useDataProtectionKeychain";
QVariantMap keychainQueryWithDataProtection(QVariantMap query);

// The item's data from the legacy keychain. This platform has none: nothing.
std::optional<QByteArray> keychainReadLegacyItem(const QString &service, const QString &account);
