/*
 * Keeps the link's secrets in the keyring: the computer's P-256 signing key, one root key per
 * phone and one delegated account per phone, with the device ID in user defaults beside them. The
 * signing key and device ID are made on first request and returned unchanged afterwards, while
 * root keys and accounts are filed under the peer ID as the keyring account name. The signing key
 * and root keys can also be taken from an older keyring, which is read only when the current one
 * has no item, and what is found there is written forward. Each store guards its keyring calls
 * with its own mutex.
 */
#include "oru/Link/LinkKeyStores.h"

#include "oru/Link/LinkCoding.h"
#include "oru/Platform/Json.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

#include <QUuid>

namespace {

const QLoggingCategory &keysLog()
{
    return Log::category(Log::kAppSubsystem, "link-keys");
}

// The P-256 field prime, big-endian.
const QByteArray &p256Prime()
{
    static const QByteArray prime =
        QByteArray::fromHex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
    return prime;
}

// a - b for two 32-byte big-endian numbers with a >= b.
QByteArray subtractBigEndian(const QByteArray &a, const QByteArray &b)
{
    // Works from the last byte to the first, carrying a borrow. For 0x0100 - 0x0001 the low byte
    // gives -1, stored as 255 with a borrow of 1, and the high byte gives 1 - 0 - 1 = 0, so the
    // result is 0x00ff.
    QByteArray out(a.size(), '\0');
    int borrow = 0;
    for (qsizetype i = a.size() - 1; i >= 0; --i) {
        int digit = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]) - borrow;
        borrow = digit < 0 ? 1 : 0;
        out[i] = static_cast<char>(digit + (borrow ? 256 : 0));
    }
    return out;
}

// Wrong length and rejected key material both come back as nullopt, so the caller decides whether
// a bad item is an error or merely absent.
std::optional<Crypto::P256PrivateKey> keyFromRaw(const QByteArray &raw)
{
    if (raw.size() != 32)
        return std::nullopt;
    try {
        return Crypto::P256PrivateKey::fromRaw(raw);
    } catch (const Crypto::Error &) {
        return std::nullopt;
    }
}

} // namespace

namespace OruLinkKeys {

bool isValidKeychainAccountName(const QString &account)
{
    // The limit counts UTF-8 bytes, not characters: 64 two-byte letters fit exactly, 65 do not.
    return !account.isEmpty() && account.toUtf8().size() <= 128;
}

// The points with a given x have the y values y and p - y. A key passes when its own y is the
// smaller one, so x alone is enough to recover the point.
bool hasCompactRepresentation(const Crypto::P256PublicKey &key)
{
    // The raw form is x followed by y, 32 bytes each.
    const QByteArray y = key.rawRepresentation().mid(32, 32);
    const QByteArray other = subtractBigEndian(p256Prime(), y);
    // Big-endian byte strings of one length compare as numbers.
    return y <= other;
}

} // namespace OruLinkKeys

// Looks in the current keyring, then the legacy one, then generates. Throws a storage error rather
// than return a key that is not stored.
Crypto::P256PrivateKey loadOrCreateHostSigningKey(Keychain &keychain, Keychain *legacy)
{
    const QString service = QString::fromLatin1(OruLinkKeys::kSigningKeyService);
    const QString account = QString::fromLatin1(OruLinkKeys::kSigningKeyAccount);
    const Keychain::ReadResult stored = keychain.read(service, account);
    // A failed read is not the same as no item: going on here could overwrite a signing key that
    // exists but cannot be read just now.
    if (stored.failed())
        throw OruLinkError(OruLinkError::storage);
    if (stored.found()) {
        // A damaged item is left for the person to remove: a new key would
        // silently unpair every phone.
        if (auto key = keyFromRaw(stored.value))
            return *key;
        throw OruLinkError(OruLinkError::storage);
    }
    std::optional<Crypto::P256PrivateKey> key;
    if (legacy) {
        const Keychain::ReadResult old = legacy->read(service, account);
        if (old.found())
            key = keyFromRaw(old.value);
    }
    if (!key) {
        // For a random key either y is about equally likely, so this takes two tries on average.
        do {
            key = Crypto::P256PrivateKey::generate();
        } while (!OruLinkKeys::hasCompactRepresentation(key->publicKey()));
    }
    // Reached by a legacy key as well as a new one, so the next call finds the key in the current
    // keyring and the legacy one is no longer consulted.
    if (!keychain.write(service, account, key->rawRepresentation()))
        throw OruLinkError(OruLinkError::storage);
    return *key;
}

QString loadOrCreateHostDeviceID(UserDefaults &defaults)
{
    const QString key = QString::fromLatin1(OruLinkKeys::kDeviceIDKey);
    // An empty stored value counts as none and is replaced.
    if (const auto stored = defaults.stringValue(key); stored && !stored->isEmpty())
        return *stored;
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    defaults.set(key, made);
    return made;
}

// ---------------------------------------------------------------- root keys

OruLinkKeychainRootKeyVault::OruLinkKeychainRootKeyVault(Keychain *keychain, Keychain *legacy, QString service)
    : m_keychain(keychain)
    , m_legacy(legacy)
    , m_service(std::move(service))
{
}

OruLinkKeychainRootKeyVault &OruLinkKeychainRootKeyVault::shared()
{
    static OruLinkKeychainRootKeyVault vault(nullptr);
    return vault;
}

Keychain &OruLinkKeychainRootKeyVault::keychain() const
{
    // Looked up at each use, so a vault built with null does not touch the standard keyring until
    // it is needed.
    return m_keychain ? *m_keychain : Keychain::standard();
}

void OruLinkKeychainRootKeyVault::store(const QByteArray &key, const QString &peerID)
{
    if (!OruLinkKeys::isValidKeychainAccountName(peerID))
        throw OruLinkError(OruLinkError::storage);
    QMutexLocker lock(&m_mutex);
    if (!keychain().write(m_service, peerID, key))
        throw OruLinkError(OruLinkError::storage);
}

// Throws missingPairingKey when no usable key exists for the phone, and storage when the current
// keyring fails or holds an item of the wrong length.
QByteArray OruLinkKeychainRootKeyVault::load(const QString &peerID)
{
    if (!OruLinkKeys::isValidKeychainAccountName(peerID))
        throw OruLinkError(OruLinkError::missingPairingKey);
    // Held across the legacy read and the copy forward; otherwise a deleteKey() in between could
    // be undone by the copy.
    QMutexLocker lock(&m_mutex);
    const Keychain::ReadResult stored = keychain().read(m_service, peerID);
    if (stored.failed())
        throw OruLinkError(OruLinkError::storage);
    if (stored.found()) {
        // A wrong-sized item ends the search here; the legacy keyring is not tried in its place.
        if (stored.value.size() != OruLinkKeys::kRootKeyLength)
            throw OruLinkError(OruLinkError::storage);
        return stored.value;
    }
    if (m_legacy) {
        const Keychain::ReadResult old = m_legacy->read(m_service, peerID);
        if (old.found() && old.value.size() == OruLinkKeys::kRootKeyLength) {
            // Copied forward; a failed copy does not change the answer.
            if (!keychain().write(m_service, peerID, old.value))
                qCWarning(keysLog()) << "a phone's root key could not be copied from the older keyring";
            return old.value;
        }
    }
    throw OruLinkError(OruLinkError::missingPairingKey);
}

void OruLinkKeychainRootKeyVault::deleteKey(const QString &peerID)
{
    if (!OruLinkKeys::isValidKeychainAccountName(peerID))
        return;
    QMutexLocker lock(&m_mutex);
    keychain().remove(m_service, peerID);
    // Without this the next load() would find the old item and copy the removed key back.
    if (m_legacy)
        m_legacy->remove(m_service, peerID);
}

void OruLinkKeychainRootKeyVault::deleteAll()
{
    QMutexLocker lock(&m_mutex);
    if (!keychain().removeAll(m_service))
        throw OruLinkError(OruLinkError::storage);
}

// ---------------------------------------------------------------- delegated accounts

QByteArray OruLinkHostAccountStore::Record::toJsonBytes() const
{
    Json::Value out = Json::Value::object();
    out["apiKey"] = apiKey.toStdString();
    out["label"] = label.toStdString();
    return Json::write(out);
}

OruLinkHostAccountStore::OruLinkHostAccountStore(Keychain *keychain, QString service)
    : m_keychain(keychain)
    , m_service(std::move(service))
{
}

OruLinkHostAccountStore &OruLinkHostAccountStore::shared()
{
    static OruLinkHostAccountStore store(nullptr);
    return store;
}

Keychain &OruLinkHostAccountStore::keychain() const
{
    return m_keychain ? *m_keychain : Keychain::standard();
}

// Returns false for an invalid peer ID, a failed encoding or a failed write, instead of throwing
// as the root-key vault does.
bool OruLinkHostAccountStore::save(const Record &record, const QString &peerID)
{
    if (!OruLinkKeys::isValidKeychainAccountName(peerID))
        return false;
    QByteArray bytes;
    try {
        bytes = record.toJsonBytes();
    } catch (const std::exception &e) {
        qCWarning(keysLog()) << "a delegated account could not be encoded:" << e.what();
        return false;
    }
    QMutexLocker lock(&m_mutex);
    return keychain().write(m_service, peerID, bytes);
}

void OruLinkHostAccountStore::deleteRecord(const QString &peerID)
{
    if (!OruLinkKeys::isValidKeychainAccountName(peerID))
        return;
    QMutexLocker lock(&m_mutex);
    keychain().remove(m_service, peerID);
}

bool OruLinkHostAccountStore::deleteAll()
{
    QMutexLocker lock(&m_mutex);
    return keychain().removeAll(m_service);
}

// Throws unless the protocol name matches and the public key is exactly 32 bytes.
void OruLinkTransportAddress::validate() const
{
    if (protocolName != QLatin1String(kProtocolName) || publicKey.size() != 32)
        throw OruLinkError(OruLinkError::transportUnavailable);
}

Json::Value OruLinkTransportAddress::toJson() const
{
    Json::Value out = Json::Value::object();
    out["protocolName"] = protocolName.toStdString();
    out["publicKey"] = Json::fromBase64(publicKey);
    return out;
}

// Only decodes the fields; the protocol name and key length are checked by validate(), which is
// not called here.
OruLinkTransportAddress OruLinkTransportAddress::fromJson(const Json::Value &value)
{
    OruLinkTransportAddress out;
    out.protocolName = Json::reqString(value, "protocolName");
    out.publicKey = OruLinkCoding::reqBytes(value, "publicKey");
    return out;
}
