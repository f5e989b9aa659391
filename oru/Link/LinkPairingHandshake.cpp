/*
 * Turns two pairing offers into a shared root key and a six-digit code. makeOwn builds our offer
 * around a fresh key; completeV1 and completeV2 validate the other side's offer, build a
 * transcript that is the same whichever side builds it, and pass it to complete, which hashes it
 * and derives the results. The layout of the hashed bytes is fixed, because each side must reach
 * the same result on its own. A handshake does not change once made: completing only reads its
 * offer and key.
 */
#include "oru/Link/LinkPairingHandshake.h"

#include "oru/Link/LinkRecords.h"

#include <cmath>

namespace {

[[noreturn]] void refuseOffer()
{
    throw OruLinkError(OruLinkError::invalidPairingOffer);
}

// A four-byte big-endian length, then the bytes: "abc" gives 00 00 00 03 61 62 63. Without the
// length, the fields "ab", "c" and "a", "bc" would hash alike.
void appendLengthPrefixed(QByteArray &out, const QByteArray &bytes)
{
    const quint32 length = static_cast<quint32>(bytes.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(static_cast<char>((length >> shift) & 0xff));
    out.append(bytes);
}

// A time as whole milliseconds, cut toward zero; a time with no exact 64-bit
// count cannot be hashed, so the offer carrying it is refused.
void appendMilliseconds(QByteArray &out, OruLinkDate date)
{
    const double ms = std::trunc(date.milliseconds());
    constexpr double limit = 9223372036854775808.0; // 2^63
    // The finiteness test is needed for NaN, for which both comparisons are false.
    if (!std::isfinite(ms) || ms >= limit || ms < -limit)
        refuseOffer();
    // Through the signed type first, since converting a negative double straight to unsigned is
    // undefined. -1 becomes eight ff bytes.
    const quint64 value = static_cast<quint64>(static_cast<qint64>(ms));
    for (int shift = 56; shift >= 0; shift -= 8)
        out.append(static_cast<char>((value >> shift) & 0xff));
}

// comesFirst needs ASCII for its order, and pairingConfirmationMessage uses the zero byte as a
// separator, so neither a zero nor a wider character may pass.
bool isPlainAsciiID(const QString &id)
{
    if (id.isEmpty())
        return false;
    for (const QChar c : id) {
        if (c.unicode() == 0 || c.unicode() > 0x7f)
            return false;
    }
    return true;
}

// Offers in the transcript's order: by device id (UTF-16 order equals scalar
// order for the ASCII ids the checks allow), then by key-agreement key bytes.
bool comesFirst(const OruLinkPairingOffer &a, const OruLinkPairingOffer &b)
{
    if (a.deviceID != b.deviceID)
        return a.deviceID < b.deviceID;
    return std::lexicographical_compare(a.publicKey.cbegin(), a.publicKey.cend(), b.publicKey.cbegin(),
                                        b.publicKey.cend(), [](char x, char y) {
                                            // Compared as unsigned: where char is signed, 0x80
                                            // would sort before 0x7f and the two sides could order
                                            // the offers differently.
                                            return static_cast<quint8>(x) < static_cast<quint8>(y);
                                        });
}

} // namespace

QByteArray pairingOfferCanonicalBytes(const OruLinkPairingOffer &offer)
{
    QByteArray out;
    appendLengthPrefixed(out, offer.deviceID.toUtf8());
    appendLengthPrefixed(out, offer.deviceName.toUtf8());
    appendLengthPrefixed(out, offer.publicKey);
    appendLengthPrefixed(out, offer.authenticationPublicKey);
    appendLengthPrefixed(out, offer.nonce);
    appendMilliseconds(out, offer.createdAt);
    appendMilliseconds(out, offer.expiresAt);
    return out;
}

QByteArray pairingCommitment(const OruLinkPairingOffer &offer)
{
    return Crypto::sha256(QByteArray(OruLinkPairing::kCommitLabel) + pairingOfferCanonicalBytes(offer));
}

QByteArray pairingTranscript(const OruLinkPairingOffer &a, const OruLinkPairingOffer &b, const QByteArray &label)
{
    // Equal offers put a first. In a pairing the ids differ, since validatePeerOffer refuses our
    // own id, so swapping the arguments gives the same bytes.
    const bool aFirst = !comesFirst(b, a);
    const OruLinkPairingOffer &first = aFirst ? a : b;
    const OruLinkPairingOffer &second = aFirst ? b : a;
    return label + pairingOfferCanonicalBytes(first) + pairingOfferCanonicalBytes(second);
}

// Leading zeros are kept: a hash starting 00 0f 42 41 is 1,000,001 and shows as 000001. An empty
// hash gives 000000.
QString pairingVerificationCode(const QByteArray &transcriptHash)
{
    quint32 head = 0;
    for (int i = 0; i < 4 && i < transcriptHash.size(); ++i)
        head = (head << 8) | static_cast<quint8>(transcriptHash.at(i));
    return QStringLiteral("%1").arg(head % 1000000u, 6, 10, QLatin1Char('0'));
}

// The private key must be the one behind the offer's publicKey. The two are not compared here, and
// a mismatch would give the two sides different root keys.
OruLinkPairingHandshake::OruLinkPairingHandshake(OruLinkPairingOffer offer, Crypto::P256PrivateKey privateKey)
    : m_offer(std::move(offer))
    , m_privateKey(std::move(privateKey))
{
}

OruLinkPairingHandshake OruLinkPairingHandshake::makeOwn(const QString &deviceID, const QString &deviceName,
                                                         const Crypto::P256PublicKey &signingKey, OruLinkDate now)
{
    using OruLinkCoding::utf8Length;
    const qsizetype idBytes = utf8Length(deviceID);
    const qsizetype nameBytes = utf8Length(deviceName);
    if (idBytes < 1 || idBytes > OruLinkPairing::kMaxDeviceIDBytes || nameBytes < 1
        || nameBytes > OruLinkPairing::kMaxDeviceNameBytes)
        refuseOffer();
    const QByteArray signingX963 = signingKey.x963Representation();
    // Decoding the key's own bytes again refuses a signing key that the other side could not read
    // from the offer.
    try {
        (void)Crypto::P256PublicKey::fromX963(signingX963);
    } catch (const Crypto::Error &) {
        refuseOffer();
    }
    OruLinkPairingOffer offer;
    offer.version = 1;
    offer.deviceID = deviceID;
    offer.deviceName = deviceName;
    offer.nonce = secureRandomBytes(OruLinkPairing::kNonceLength);
    Crypto::P256PrivateKey agreement = Crypto::P256PrivateKey::generate();
    offer.publicKey = agreement.publicKey().x963Representation();
    offer.authenticationPublicKey = signingX963;
    offer.createdAt = now;
    offer.expiresAt = now.adding(OruLinkPairing::kOfferLifetimeSeconds);
    return OruLinkPairingHandshake(std::move(offer), std::move(agreement));
}

Crypto::P256PublicKey OruLinkPairingHandshake::validatePeerOffer(const OruLinkPairingOffer &other,
                                                                 OruLinkDate now) const
{
    using OruLinkCoding::utf8Length;
    // Worked out first, so that fail reports an expired offer as pairingExpired whatever else is
    // wrong with it. An offer that expires exactly at now still passes.
    const bool expired = other.expiresAt < now;
    const auto fail = [expired]() {
        throw OruLinkError(expired ? OruLinkError::pairingExpired : OruLinkError::invalidPairingOffer);
    };
    if (other.version != 1 || other.deviceID == m_offer.deviceID || !isPlainAsciiID(other.deviceID)
        || other.deviceName.isEmpty())
        fail();
    if (utf8Length(other.deviceID) > OruLinkPairing::kMaxDeviceIDBytes
        || utf8Length(other.deviceName) > OruLinkPairing::kMaxDeviceNameBytes)
        fail();
    try {
        (void)Crypto::P256PublicKey::fromX963(other.authenticationPublicKey);
    } catch (const Crypto::Error &) {
        fail();
    }
    // The finiteness test comes on top of the comparisons because a NaN date makes them all false.
    if (other.nonce.size() != OruLinkPairing::kNonceLength || expired
        || other.createdAt > now.adding(OruLinkPairingInvite::kMaxClockAheadSeconds)
        || other.expiresAt.secondsSince(other.createdAt) > OruLinkPairingInvite::kMaxLifetimeSeconds
        || !std::isfinite(other.expiresAt.secondsSince(other.createdAt)))
        fail();
    try {
        return Crypto::P256PublicKey::fromX963(other.publicKey);
    } catch (const Crypto::Error &) {
        refuseOffer();
    }
}

// Validation comes before the transcript, so an expired offer is reported as expired before its
// dates are hashed, and the peer's id is known to be ASCII before it is ordered.
OruLinkPairingResult OruLinkPairingHandshake::completeV1(const OruLinkPairingOffer &other, OruLinkDate now) const
{
    (void)validatePeerOffer(other, now);
    return complete(other, pairingTranscript(m_offer, other, OruLinkPairing::kTranscriptLabelV1),
                    OruLinkPairing::kRootLabelV1, now);
}

OruLinkPairingResult OruLinkPairingHandshake::completeV2(const OruLinkPairingOffer &other, const QByteArray &nonce,
                                                         OruLinkDate now) const
{
    if (nonce.size() != OruLinkPairing::kNonceLength)
        refuseOffer();
    (void)validatePeerOffer(other, now);
    QByteArray transcript = pairingTranscript(m_offer, other, OruLinkPairing::kTranscriptLabelV2);
    // The nonce follows both offers, length-prefixed like their fields; the other side must append
    // the same bytes to reach the same hash.
    appendLengthPrefixed(transcript, nonce);
    return complete(other, transcript, OruLinkPairing::kRootLabelV2, now);
}

OruLinkPairingResult OruLinkPairingHandshake::complete(const OruLinkPairingOffer &other, const QByteArray &transcript,
                                                       const char *rootLabel, OruLinkDate now) const
{
    const Crypto::P256PublicKey peerKey = validatePeerOffer(other, now);
    const QByteArray transcriptHash = Crypto::sha256(transcript);
    const QByteArray shared = Crypto::sharedSecret(m_privateKey, peerKey);
    OruLinkPairingResult result;
    result.peerID = other.deviceID;
    result.peerName = other.deviceName;
    // The transcript hash enters the derivation, so two sides that saw even slightly different
    // offers end with different root keys.
    result.rootKey = Crypto::hkdfSha256(shared, transcriptHash, QByteArray(rootLabel), 32);
    result.peerAuthenticationPublicKey = other.authenticationPublicKey;
    result.verificationCode = pairingVerificationCode(transcriptHash);
    result.transcriptHash = transcriptHash;
    return result;
}
