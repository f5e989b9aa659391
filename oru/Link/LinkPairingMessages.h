#pragma once
// What travels while a phone pairs: the invite this computer shows as a
// pairing URL (and its compact binary form), the payloads of the pairing
// frames, the byte string both sides' confirmation tags are computed over,
// and the sealed account a paired phone may hand over.
//
// Decoding checks the JSON shape only, like every link record; the value
// rules are the explicit checks below. The URL and the compact invite are
// read back as strictly as they are written: anything else is invalidInvite.
#include "oru/Link/LinkCoding.h"
#include "oru/Link/LinkError.h"
#include "oru/Link/LinkKeyStores.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// One side's pairing offer: who it is, a fresh key-agreement key, its
// long-term signing key and a fresh nonce, valid for a few minutes.
struct OruLinkPairingOffer
{
    qint64 version = 1;
    QString deviceID;
    QString deviceName;
    QByteArray publicKey;               // P-256 key agreement, 65-byte X9.63
    QByteArray authenticationPublicKey; // P-256 signing, 65-byte X9.63
    QByteArray nonce;                   // 32 bytes
    OruLinkDate createdAt;
    OruLinkDate expiresAt;

    Json::Value toJson() const;
    static OruLinkPairingOffer fromJson(const Json::Value &value);
    bool operator==(const OruLinkPairingOffer &) const = default;
};

enum class OruLinkPairingRole { requester, responder };
QString toRaw(OruLinkPairingRole role);
std::optional<OruLinkPairingRole> pairingRoleFromRaw(const QString &raw);

// The phone's commitment to the offer it has not shown yet.
struct OruLinkPairingCommit
{
    QByteArray commit;

    Json::Value toJson() const;
    static OruLinkPairingCommit fromJson(const Json::Value &value);
    bool operator==(const OruLinkPairingCommit &) const = default;
};

// This computer's fresh 32 bytes, the answer to a commit.
struct OruLinkPairingNonce
{
    QByteArray nonce;

    Json::Value toJson() const;
    static OruLinkPairingNonce fromJson(const Json::Value &value);
    bool operator==(const OruLinkPairingNonce &) const = default;
};

struct OruLinkPairingTransportOffer
{
    OruLinkPairingOffer offer;

    Json::Value toJson() const;
    static OruLinkPairingTransportOffer fromJson(const Json::Value &value);
    bool operator==(const OruLinkPairingTransportOffer &) const = default;
};

// The answer to the phone's offer: the folders it will be allowed to ask about.
struct OruLinkPairingAcceptance
{
    QStringList allowedBrainKeys;

    Json::Value toJson() const;
    static OruLinkPairingAcceptance fromJson(const Json::Value &value);
    bool operator==(const OruLinkPairingAcceptance &) const = default;
};

struct OruLinkPairingConfirmation
{
    QString peerID;
    OruLinkPairingRole role = OruLinkPairingRole::requester;
    QByteArray transcriptHash;
    QByteArray authenticationTag; // HMAC-SHA256 under the pairing's root key

    // A confirmation with its tag computed.
    static OruLinkPairingConfirmation make(const QByteArray &rootKey, const QString &peerID, OruLinkPairingRole role,
                                           const QByteArray &transcriptHash);
    // True when it names the expected peer as requester over the expected
    // transcript hash and its tag verifies (compared in constant time).
    bool verifiesAsRequester(const QByteArray &rootKey, const QString &expectedPeerID,
                             const QByteArray &expectedTranscriptHash) const;

    Json::Value toJson() const;
    static OruLinkPairingConfirmation fromJson(const Json::Value &value);
    bool operator==(const OruLinkPairingConfirmation &) const = default;
};

// The answer to the phone's confirmation. waitingForMac is true exactly
// when this computer's own confirmation is not there yet.
struct OruLinkPairingCompletion
{
    bool waitingForMac = true;
    std::optional<OruLinkPairingConfirmation> responderConfirmation;

    static OruLinkPairingCompletion waiting() { return {true, std::nullopt}; }
    static OruLinkPairingCompletion confirmed(OruLinkPairingConfirmation own) { return {false, std::move(own)}; }

    Json::Value toJson() const;
    static OruLinkPairingCompletion fromJson(const Json::Value &value);
    bool operator==(const OruLinkPairingCompletion &) const = default;
};

// The service account a paired phone hands this computer, travelling sealed.
struct OruLinkAccountDelegation
{
    QString apiKey;
    QString label;

    Json::Value toJson() const;
    static OruLinkAccountDelegation fromJson(const Json::Value &value);
    bool operator==(const OruLinkAccountDelegation &) const = default;
};

struct OruLinkAccountDelegationAck
{
    bool ok = false;

    Json::Value toJson() const;
    static OruLinkAccountDelegationAck fromJson(const Json::Value &value);
    bool operator==(const OruLinkAccountDelegationAck &) const = default;
};

// This computer as the responder of a pairing, shown as a pairing URL.
struct OruLinkPairingInvite
{
    qint64 version = 1;
    OruLinkTransportAddress address;
    OruLinkPairingOffer responderOffer;
    quint8 ceremonies = 1; // flags 1 and 2; this computer always writes 1

    static constexpr double kMaxClockAheadSeconds = 30;
    static constexpr double kMaxLifetimeSeconds = 330;
    static constexpr qsizetype kMaxCompactBytes = 8192;
    static constexpr qsizetype kMaxURLBytes = 300;

    // invalidInvite for the invite's own rules, then transportUnavailable
    // for an address that is not ours.
    void validate(OruLinkDate now) const;
    // The binary form the URL carries; invalidInvite when a field does not fit.
    QByteArray compactBytes() const;
    // "oru://link/v2#" and the compact invite in unpadded base64url, at most
    // 300 bytes; fails as validate() and compactBytes() do.
    QUrl pairingURL(OruLinkDate now) const;

    // The compact form read back exactly (strict lengths, nothing trailing);
    // invalidInvite for anything else. The dates are not judged here.
    static OruLinkPairingInvite fromCompactBytes(const QByteArray &bytes);
    // A pairing URL's text read back; invalidInvite unless it is exactly
    // the form pairingURL() writes.
    static OruLinkPairingInvite fromPairingURL(const QString &text);

    // The JSON form: "ceremonies" left out when 1; read back as 1 when
    // absent, reduced to its two defined bits, refused (invalidInvite) when
    // nothing is left.
    Json::Value toJson() const;
    static OruLinkPairingInvite fromJson(const Json::Value &value);
    bool operator==(const OruLinkPairingInvite &) const = default;
};

namespace OruLinkPairing {
// Fixed labels both ends of the link share.
inline constexpr char kConfirmationLabel[] = "oru-link-pairing-confirmation-1";
inline constexpr char kAccountDelegationLabel[] = "oru-link-account-delegation-key";
inline constexpr char kAccountLabel[] = "oru-link-account-v1";
// The service's account keys begin with this.
inline constexpr char kAccountKeyPrefix[] = "oru_sk_";
static_assert(sizeof(kConfirmationLabel) - 1 == 31);
static_assert(sizeof(kAccountDelegationLabel) - 1 == 31);
static_assert(sizeof(kAccountLabel) - 1 == 19);
static_assert(sizeof(kAccountKeyPrefix) - 1 == 7);

inline constexpr qsizetype kMaxSealedDelegationBytes = 4096;
inline constexpr qsizetype kMaxDelegationLabelBytes = 64;
} // namespace OruLinkPairing

// The label, 0, the peer id, 0, the role's name, 0, the transcript hash.
QByteArray pairingConfirmationMessage(const QString &peerID, OruLinkPairingRole role, const QByteArray &transcriptHash);

// HKDF-SHA256 of the root key, salted with the transcript hash: 32 bytes.
QByteArray accountDelegationKey(const QByteArray &rootKey, const QByteArray &transcriptHash);
// The account label, the phone's peer id, "|", this computer's responder id.
QByteArray accountDelegationAssociatedData(const QString &peerID, const QString &responderID);
// invalidWireMessage unless the key is the prefix and 64 lower-case hex
// digits and the label 1 to 64 UTF-8 bytes.
void isValidDelegatedAccount(const QString &apiKey, const QString &label);
// Opens a phone's sealed account (combined ChaCha20-Poly1305 box) and checks
// it: more than 4096 bytes are refused before any decryption; a box that
// does not open, a plaintext that is not the record, or an account that is
// not valid all fail with invalidWireMessage.
OruLinkAccountDelegation openAccountDelegation(const QByteArray &sealed, const QByteArray &rootKey,
                                               const QByteArray &transcriptHash, const QString &peerID,
                                               const QString &responderID);
