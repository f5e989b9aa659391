#pragma once
// Checks a downloaded release before the person installs it: an ASCII-armored
// OpenPGP detached signature over the release manifest, against the release
// public key built into the program, and the manifest's "hash  name" lines.
//
// Only what a release needs of OpenPGP is read: armor, packet framing in both
// header formats, multiprecision integers, version-4 signatures with their
// creation time, and version-4 RSA keys and subkeys; RSASSA-PKCS1-v1_5 over
// SHA-256, SHA-384 or SHA-512 (OpenSSL). Key flags, expiry, revocation,
// issuer matching and trust are not looked at: the key is ours and fixed.
//
// Every operation is a pure function of its arguments (and of the read-only
// key resource) and may run on any thread. Failures come back as values;
// nothing throws.
//
// Lines may end in LF or CR LF (armor and manifest alike).
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

typedef struct evp_pkey_st EVP_PKEY;

namespace OruVerify {

// Where the release key lives among the program's resources.
inline constexpr const char *kReleaseKeyResource = ":/oru/oru-release-public-key.asc";

struct Packet
{
    int tag = 0;
    QByteArray body; // without its header
    bool operator==(const Packet &) const = default;
};

// An RSA public key as its integers carry it (big-endian magnitudes, nothing
// added or removed).
struct RSAKey
{
    QByteArray n;
    QByteArray e;
    bool operator==(const RSAKey &) const = default;
};

struct ParsedSignature
{
    int hashAlgorithm = 0;               // OpenPGP hash id
    QByteArray hashedPrefix;             // version byte through the hashed subpackets
    QByteArray signature;                // the RSA integer's bytes
    std::optional<QDateTime> created;    // from the hashed area only, UTC
};

struct ManifestEntry
{
    QString name;
    QString sha256; // lower case
    bool operator==(const ManifestEntry &) const = default;
};

// ok: signedAt is the signature's creation time (when it has one), message
// absent. Not ok: message is one of the texts below, signedAt absent.
struct Result
{
    bool ok = false;
    std::optional<QDateTime> signedAt;
    std::optional<QString> message;
};

inline constexpr const char *kUnreadableSignature = "The signature file could not be read as a PGP signature.";
inline constexpr const char *kMissingReleaseKey = "The release key bundled with O.ru is missing.";
inline constexpr const char *kNoMatch = "The signature does not match O.ru's release key.";
// "Unsupported signature hash algorithm (<id>)."
QString unsupportedHashMessage(int hashAlgorithm);

// The armored signature over `data`, checked against the release key.
Result verify(const QByteArray &data, const QString &signatureText);
// The same against the keys of an armored public-key block (absent: no key).
Result verify(const QByteArray &data, const QString &signatureText, const std::optional<QString> &publicKeyText);

// The release key's User ID, for display; absent when unreadable.
std::optional<QString> releaseKeyUserID();
std::optional<QString> keyUserID(const std::optional<QString> &publicKeyText);

// The bytes as text when they are valid UTF-8.
std::optional<QString> utf8Text(const QByteArray &bytes);

// The manifest's entries in file order; unreadable lines are skipped.
QList<ManifestEntry> parseManifest(const QString &text);

// The pieces, each usable on its own.
// The release key resource as text; absent when missing or not UTF-8.
std::optional<QString> releaseKeyText();
// The bytes of the block labelled `label` ("SIGNATURE", "PUBLIC KEY BLOCK").
std::optional<QByteArray> dearmor(const QString &text, const QString &label);
// Every complete packet before the first one that cannot be framed.
QList<Packet> packets(const QByteArray &bytes);
// The integer at `cursor` (moved past it on success).
std::optional<QByteArray> readMPI(const QByteArray &bytes, qsizetype &cursor);
std::optional<ParsedSignature> parseSignature(const QString &signatureText);
// The creation time in a hashed subpacket area.
std::optional<QDateTime> creationTime(const QByteArray &hashedSubpackets);
QList<RSAKey> releaseKeys();
QList<RSAKey> keysOf(const std::optional<QString> &publicKeyText);

struct PkeyFree
{
    void operator()(EVP_PKEY *key) const;
};
using PublicKey = std::unique_ptr<EVP_PKEY, PkeyFree>;
// The key imported from its PKCS#1 RSAPublicKey encoding; null when refused.
PublicKey secKey(const QByteArray &n, const QByteArray &e);
QByteArray derInteger(const QByteArray &magnitude);
QByteArray derLength(qsizetype count);

} // namespace OruVerify
