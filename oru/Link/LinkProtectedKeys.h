#pragma once
// A session's key and its sealed envelopes. Both ends derive the session key
// from the phone's root key and the challenge the phone signed (HKDF-SHA256
// salted with the transcript's digest); every later message travels sealed
// with ChaCha20-Poly1305, its header bound in as associated data. The replay
// window refuses a query whose sequence is not above the highest accepted one
// of its session.
//
// Everything that enters a key, a nonce, the associated data or a limit is
// shared with the phone and must not change.
#include "oru/Link/LinkRecords.h"

#include <QHash>
#include <QMutex>

struct OruLinkSessionKeys
{
    QString sessionID;
    QString requesterID;
    QByteArray key; // 32 bytes; a secret, never logged nor written
    OruLinkDate expiresAt;
    bool operator==(const OruLinkSessionKeys &) const = default;
};

class OruLinkReplayWindow
{
public:
    // True (and recorded) when the sequence is above the key's highest.
    bool accept(const QString &key, quint64 sequence);
    void forget(const QString &key);
    // The number of sessions with an entry, for tests.
    int size() const;

private:
    mutable QMutex m_mutex;
    QHash<QString, quint64> m_highestSequence;
};

namespace OruLinkProtectedKeys {

inline constexpr char kEnvelopeLabel[] = "oru-link-envelope-v1";
static_assert(sizeof(kEnvelopeLabel) - 1 == 20);
inline constexpr char kSessionKeyLabel[] = "oru-link-session-key-v01";
static_assert(sizeof(kSessionKeyLabel) - 1 == 24);

inline constexpr qsizetype kMaxSealedBytes = 98304;
inline constexpr qsizetype kMaxPlaintextBytes = 98276;
inline constexpr qsizetype kMinSealedBytes = 28;
inline constexpr double kSessionLifetimeSeconds = 600;
inline constexpr double kSentAtToleranceSeconds = 630;

OruLinkSessionKeys deriveSessionKeys(const QByteArray &rootKey, const OruLinkSessionChallenge &challenge);
QByteArray associatedData(const QString &sessionID, quint64 sequence, OruLinkMessageKind kind, OruLinkDate sentAt);

// responseTooLarge over 98276 bytes of JSON.
OruLinkEnvelope sealEnvelope(const Json::Value &record, OruLinkMessageKind kind, quint64 sequence,
                             const OruLinkSessionKeys &keys, OruLinkDate now);
template<typename T>
OruLinkEnvelope sealEnvelope(const T &record, OruLinkMessageKind kind, quint64 sequence,
                             const OruLinkSessionKeys &keys, OruLinkDate now)
{
    return sealEnvelope(Json::Value(record.toJson()), kind, sequence, keys, now);
}

// The opened plaintext, every check passed but the decoding; invalidEnvelope
// or replay.
QByteArray openEnvelopeBytes(const OruLinkEnvelope &envelope, const OruLinkSessionKeys &keys,
                             OruLinkMessageKind kind, OruLinkReplayWindow &window, OruLinkDate now);
// The query a query envelope carries.
OruLinkQuery openEnvelope(const OruLinkEnvelope &envelope, const OruLinkSessionKeys &keys, OruLinkMessageKind kind,
                          OruLinkReplayWindow &window, OruLinkDate now);

} // namespace OruLinkProtectedKeys
