#pragma once
// The cryptographic core of pairing. Each side contributes one offer (who it
// is, a fresh key-agreement key, its long-term signing key, a fresh nonce);
// from the two offers both sides compute, with no further message, the same
// transcript hash, the same 32-byte root key and the same six-digit code the
// person compares on both screens. Version 2 mixes in the nonce this
// computer sent in answer to the phone's commitment, so a phone cannot pick
// its offer after seeing ours.
//
// Everything here is a pure function of its inputs and the time given; the
// labels are shared with the phone and must never change.
#include "oru/Link/LinkPairingMessages.h"
#include "oru/Platform/Crypto.h"

#include <QByteArray>
#include <QString>

namespace OruLinkPairing {
inline constexpr char kCommitLabel[] = "oru-link-commit-1";
inline constexpr char kTranscriptLabelV1[] = "oru-link-transcr-1";
inline constexpr char kTranscriptLabelV2[] = "oru-link-transcr-2";
inline constexpr char kRootLabelV1[] = "oru-link-pairing-root-v01";
inline constexpr char kRootLabelV2[] = "oru-link-pairing-root-v02";
static_assert(sizeof(kCommitLabel) - 1 == 17);
static_assert(sizeof(kTranscriptLabelV1) - 1 == 18);
static_assert(sizeof(kTranscriptLabelV2) - 1 == 18);
static_assert(sizeof(kRootLabelV1) - 1 == 25);
static_assert(sizeof(kRootLabelV2) - 1 == 25);

inline constexpr double kOfferLifetimeSeconds = 300;
inline constexpr int kNonceLength = 32;
inline constexpr qsizetype kMaxDeviceIDBytes = 128;
inline constexpr qsizetype kMaxDeviceNameBytes = 320;
} // namespace OruLinkPairing

// What a completed key agreement gives; kept in memory only.
struct OruLinkPairingResult
{
    QString peerID;
    QString peerName;
    QByteArray rootKey; // 32 bytes; a secret
    QByteArray peerAuthenticationPublicKey;
    QString verificationCode; // six digits
    QByteArray transcriptHash; // 32 bytes
    bool operator==(const OruLinkPairingResult &) const = default;
};

// The offer's bytes as both sides hash them: id, name, both keys and the
// nonce length-prefixed, then the two dates as signed 64-bit milliseconds.
// invalidPairingOffer for a date whose milliseconds do not fit.
QByteArray pairingOfferCanonicalBytes(const OruLinkPairingOffer &offer);
// SHA-256 over the commit label and the offer's canonical bytes.
QByteArray pairingCommitment(const OruLinkPairingOffer &offer);
// The label, then both offers' canonical bytes, the lesser (by device id,
// then key-agreement key) first: the same whichever side builds it.
QByteArray pairingTranscript(const OruLinkPairingOffer &a, const OruLinkPairingOffer &b, const QByteArray &label);
// The first four bytes of the hash, big-endian, modulo one million, as six digits.
QString pairingVerificationCode(const QByteArray &transcriptHash);

// One side's half of the key agreement: its offer and the private key
// behind the offer's publicKey.
class OruLinkPairingHandshake
{
public:
    OruLinkPairingHandshake(OruLinkPairingOffer offer, Crypto::P256PrivateKey privateKey);

    // An offer from this computer: version 1, a fresh key-agreement key and
    // nonce, valid for five minutes from now. invalidPairingOffer when the
    // id, the name or the signing key break the offer's rules.
    static OruLinkPairingHandshake makeOwn(const QString &deviceID, const QString &deviceName,
                                           const Crypto::P256PublicKey &signingKey, OruLinkDate now);

    const OruLinkPairingOffer &offer() const { return m_offer; }

    // The other side's offer checked against ours at `now`; its key-agreement
    // key. pairingExpired when it has run out, invalidPairingOffer otherwise.
    Crypto::P256PublicKey validatePeerOffer(const OruLinkPairingOffer &other, OruLinkDate now) const;

    OruLinkPairingResult completeV1(const OruLinkPairingOffer &other, OruLinkDate now) const;
    // invalidPairingOffer for a nonce that is not 32 bytes, before the offer is looked at.
    OruLinkPairingResult completeV2(const OruLinkPairingOffer &other, const QByteArray &nonce, OruLinkDate now) const;

private:
    OruLinkPairingResult complete(const OruLinkPairingOffer &other, const QByteArray &transcript,
                                  const char *rootLabel, OruLinkDate now) const;

    OruLinkPairingOffer m_offer;
    Crypto::P256PrivateKey m_privateKey;
};
