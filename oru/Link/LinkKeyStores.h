#pragma once
// This computer's identity on the link and the secrets it shares with paired
// phones: its P-256 signing key, its link device id, one 32-byte root key per
// phone and the account a phone may delegate. Secrets live in the keyring
// (the Platform keychain seam: the Secret Service live, in memory in tests)
// and never leave this computer; the device id is a setting.
//
// `legacy` stands for an older keyring that earlier versions wrote to: read
// once when the keyring lacks an item, never written. None on this system
// today; the seam keeps the rule testable.
#include "oru/Link/LinkError.h"
#include "oru/Platform/Crypto.h"
#include "oru/Platform/Json.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

class Keychain;
class UserDefaults;

namespace OruLinkKeys {
inline constexpr const char *kSigningKeyService = "ai.quoril.oru.link.host-auth-v1";
inline constexpr const char *kSigningKeyAccount = "p256-signing-key";
inline constexpr const char *kRootKeysService = "ai.quoril.oru.link.host-roots-v1";
inline constexpr const char *kAccountsService = "ai.quoril.oru.link.host-account-v1";
inline constexpr const char *kTransportService = "ai.quoril.oru.link.transport-v1";
inline constexpr const char *kDeviceIDKey = "oru-link-host-device-id-v1";
inline constexpr int kRootKeyLength = 32;

// Not empty and at most 128 UTF-8 bytes.
bool isValidKeychainAccountName(const QString &account);
// A key whose public point is the one of its pair with the smaller y, so
// that its x alone names it.
bool hasCompactRepresentation(const Crypto::P256PublicKey &key);
} // namespace OruLinkKeys

// The signing key, made once (on the first pairing) and reused; `storage`
// when the stored item is not a key or the keyring refuses.
Crypto::P256PrivateKey loadOrCreateHostSigningKey(Keychain &keychain, Keychain *legacy = nullptr);
// The link device id (a lower-case UUID), made on first use. Never fails.
QString loadOrCreateHostDeviceID(UserDefaults &defaults);

// A per-phone root-key store.
class OruLinkRootKeyVault
{
public:
    virtual ~OruLinkRootKeyVault() = default;
    virtual void store(const QByteArray &key, const QString &peerID) = 0;
    // missingPairingKey when none is kept.
    virtual QByteArray load(const QString &peerID) = 0;
    virtual void deleteKey(const QString &peerID) = 0;
    virtual void deleteAll() = 0;
};

class OruLinkKeychainRootKeyVault : public OruLinkRootKeyVault
{
public:
    // A null keychain is the installed one (Keychain::standard()), looked up
    // at each call.
    explicit OruLinkKeychainRootKeyVault(Keychain *keychain, Keychain *legacy = nullptr,
                                         QString service = QString::fromLatin1(OruLinkKeys::kRootKeysService));

    // Over the installed keychain.
    static OruLinkKeychainRootKeyVault &shared();

    QString service() const { return m_service; }
    // storage for a bad peer id or a keyring failure.
    void store(const QByteArray &key, const QString &peerID) override;
    // missingPairingKey when absent (or the id is bad), storage for a kept
    // item of another length or a keyring failure.
    QByteArray load(const QString &peerID) override;
    // Nothing is reported.
    void deleteKey(const QString &peerID) override;
    // storage when the keyring refuses.
    void deleteAll() override;

private:
    Keychain &keychain() const;

    QMutex m_mutex;
    Keychain *m_keychain;
    Keychain *m_legacy;
    QString m_service;
};

// The account a phone delegated. Never raises: callers read the flags.
class OruLinkHostAccountStore
{
public:
    struct Record
    {
        QString apiKey;
        QString label;
        QByteArray toJsonBytes() const;
        bool operator==(const Record &) const = default;
    };

    // A null keychain is the installed one, looked up at each call.
    explicit OruLinkHostAccountStore(Keychain *keychain,
                                     QString service = QString::fromLatin1(OruLinkKeys::kAccountsService));
    static OruLinkHostAccountStore &shared();

    QString service() const { return m_service; }
    bool save(const Record &record, const QString &peerID);
    void deleteRecord(const QString &peerID);
    bool deleteAll();

private:
    Keychain &keychain() const;

    QMutex m_mutex;
    Keychain *m_keychain;
    QString m_service;
};

// This computer's address on the peer-to-peer transport.
struct OruLinkTransportAddress
{
    static constexpr const char *kProtocolName = "pear-hyperdht-v1";
    QString protocolName = QString::fromLatin1(kProtocolName);
    QByteArray publicKey;

    // transportUnavailable unless the protocol is ours and the key 32 bytes.
    void validate() const;

    // {"protocolName", "publicKey"}, the key as padded standard base64.
    Json::Value toJson() const;
    static OruLinkTransportAddress fromJson(const Json::Value &value);
    bool operator==(const OruLinkTransportAddress &) const = default;
};
