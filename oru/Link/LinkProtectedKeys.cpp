/*
 * Derives a session's symmetric key and uses it to seal outgoing records and open incoming
 * envelopes. Sealing and opening both rebuild the same associated data from the clear header, so a
 * changed session, sequence, kind or time makes opening fail. Opening checks the header first,
 * then decrypts, then asks the replay window, and decodes JSON last. The window is the state that
 * outlives a call, and its own mutex guards it.
 */
#include "oru/Link/LinkProtectedKeys.h"

#include "oru/Platform/Crypto.h"

#include <cmath>

bool OruLinkReplayWindow::accept(const QString &key, quint64 sequence)
{
    // One lock spans the lookup and the insert; otherwise two threads could both accept the same
    // sequence.
    QMutexLocker lock(&m_mutex);
    const auto it = m_highestSequence.constFind(key);
    // After 5 is accepted, 5 and 4 are refused and 9 passes; from then on 6 to 8 are refused too.
    // A key without an entry accepts any first sequence, even 0.
    if (it != m_highestSequence.constEnd() && sequence <= *it)
        return false;
    m_highestSequence.insert(key, sequence);
    return true;
}

void OruLinkReplayWindow::forget(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    m_highestSequence.remove(key);
}

int OruLinkReplayWindow::size() const
{
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_highestSequence.size());
}

namespace OruLinkProtectedKeys {

namespace {

[[noreturn]] void refuseEnvelope()
{
    throw OruLinkError(OruLinkError::invalidEnvelope);
}

} // namespace

OruLinkSessionKeys deriveSessionKeys(const QByteArray &rootKey, const OruLinkSessionChallenge &challenge)
{
    const QByteArray salt = Crypto::sha256(sessionChallengeTranscript(challenge));
    OruLinkSessionKeys keys;
    keys.sessionID = challenge.sessionID;
    keys.requesterID = challenge.requesterID;
    keys.key = Crypto::hkdfSha256(rootKey, salt, QByteArray(kSessionKeyLabel, sizeof(kSessionKeyLabel) - 1), 32);
    // The lifetime counts from issuedAt, not from the challenge's own expiresAt: issued at
    // 12:00:00, the key lasts until 12:10:00.
    keys.expiresAt = challenge.issuedAt.adding(kSessionLifetimeSeconds);
    return keys;
}

QByteArray associatedData(const QString &sessionID, quint64 sequence, OruLinkMessageKind kind, OruLinkDate sentAt)
{
    // The label goes in without its terminating zero and runs straight into the session ID: for
    // session s1, sequence 7 and a query, the label is followed by s1|7|query| and the
    // milliseconds.
    QByteArray out(kEnvelopeLabel, sizeof(kEnvelopeLabel) - 1);
    out.append(sessionID.toUtf8());
    out.append('|');
    out.append(QByteArray::number(sequence));
    out.append('|');
    out.append(toRaw(kind).toUtf8());
    out.append('|');
    out.append(QByteArray::number(sentAt.wholeMilliseconds()));
    return out;
}

OruLinkEnvelope sealEnvelope(const Json::Value &record, OruLinkMessageKind kind, quint64 sequence,
                             const OruLinkSessionKeys &keys, OruLinkDate now)
{
    const QByteArray plaintext = OruLinkCoding::encode(record);
    // The box adds a 12-byte nonce and a 16-byte tag, so 98276 bytes of plaintext give exactly the
    // 98304 that the opening side accepts.
    if (plaintext.size() > kMaxPlaintextBytes)
        throw OruLinkError(OruLinkError::responseTooLarge);
    const QByteArray aad = associatedData(keys.sessionID, sequence, kind, now);
    OruLinkEnvelope envelope;
    envelope.version = 1;
    envelope.sessionID = keys.sessionID;
    envelope.sequence = sequence;
    envelope.kind = kind;
    envelope.sentAt = now;
    envelope.sealed = Crypto::chachaSeal(keys.key, plaintext, aad).combined();
    return envelope;
}

QByteArray openEnvelopeBytes(const OruLinkEnvelope &envelope, const OruLinkSessionKeys &keys,
                             OruLinkMessageKind kind, OruLinkReplayWindow &window, OruLinkDate now)
{
    // Sizes and clocks before any cryptographic work.
    if (envelope.version != 1 || envelope.sessionID != keys.sessionID
        || OruLinkCoding::utf8Length(envelope.sessionID) > 128 || envelope.kind != kind
        || envelope.sealed.size() > kMaxSealedBytes || keys.expiresAt < now
        || !(std::fabs(envelope.sentAt.secondsSince(now)) <= kSentAtToleranceSeconds))
        refuseEnvelope();
    const QByteArray aad = associatedData(envelope.sessionID, envelope.sequence, envelope.kind, envelope.sentAt);
    if (envelope.sealed.size() < kMinSealedBytes)
        refuseEnvelope();
    QByteArray plaintext;
    try {
        plaintext = Crypto::chachaOpen(keys.key, Crypto::SealedBox::fromCombined(envelope.sealed), aad);
    } catch (...) {
        // Which part failed to authenticate is not told.
        refuseEnvelope();
    }
    // Asked only after the tag has verified, so a forged envelope with a huge sequence cannot push
    // the window forward and shut out the genuine ones.
    if (!window.accept(envelope.sessionID, envelope.sequence))
        throw OruLinkError(OruLinkError::replay);
    return plaintext;
}

OruLinkQuery openEnvelope(const OruLinkEnvelope &envelope, const OruLinkSessionKeys &keys, OruLinkMessageKind kind,
                          OruLinkReplayWindow &window, OruLinkDate now)
{
    const QByteArray plaintext = openEnvelopeBytes(envelope, keys, kind, window, now);
    try {
        return OruLinkQuery::fromJson(OruLinkCoding::parse(plaintext));
    } catch (...) {
        // The sequence is already recorded by now, so sending the same undecodable envelope again
        // gives replay instead.
        refuseEnvelope();
    }
}

} // namespace OruLinkProtectedKeys
