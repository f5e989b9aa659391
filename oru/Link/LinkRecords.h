#pragma once
// The records of a paired phone's session: start, challenge, signed
// authorization, receipt, sealed envelope, and the query and answer that
// travel sealed. Decoding checks the JSON shape only; every value rule is an
// explicit check below, called where the broker receives the record.
#include "oru/Link/LinkCoding.h"
#include "oru/Link/LinkError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct OruLinkPeerGrant;

struct OruLinkSessionStart
{
    QString deviceID;

    Json::Value toJson() const;
    static OruLinkSessionStart fromJson(const Json::Value &value);
    bool operator==(const OruLinkSessionStart &) const = default;
};

struct OruLinkSessionChallenge
{
    qint64 version = 1;
    QString sessionID;
    QString requesterID;
    QString responderID;
    QByteArray nonce;
    OruLinkDate issuedAt;
    OruLinkDate expiresAt;

    static constexpr int kNonceLength = 32;
    static constexpr double kMaxLifetimeSeconds = 150;
    static constexpr double kMaxClockAheadSeconds = 30;

    // invalidChallenge at the first broken rule.
    void validate(OruLinkDate now) const;

    Json::Value toJson() const;
    static OruLinkSessionChallenge fromJson(const Json::Value &value);
    bool operator==(const OruLinkSessionChallenge &) const = default;
};

// The fixed label the phone's signature and the session key derivation
// start from; both ends share it.
inline constexpr char kOruLinkSessionChallengeLabel[] = "oru-link-session-challenge-1";
static_assert(sizeof(kOruLinkSessionChallengeLabel) - 1 == 28);

// The bytes the phone signs, for a challenge that passed validate().
QByteArray sessionChallengeTranscript(const OruLinkSessionChallenge &challenge);

struct OruLinkSessionAuthorization
{
    OruLinkSessionChallenge challenge;
    QByteArray signature; // DER ECDSA P-256 over SHA-256 of the transcript

    Json::Value toJson() const;
    static OruLinkSessionAuthorization fromJson(const Json::Value &value);
    bool operator==(const OruLinkSessionAuthorization &) const = default;
};

// True when the signature verifies with the phone's key (65-byte X9.63
// point). Throws invalidChallenge from the challenge checks, and
// Crypto::Error when the key or the signature does not parse.
bool verifySessionAuthorization(const OruLinkSessionAuthorization &authorization,
                                const QByteArray &authenticationPublicKey, OruLinkDate now);

// Less than a second apart and the same whole millisecond count.
bool sameMillisecond(OruLinkDate a, OruLinkDate b);

// Bytes from the system's secure generator; secureRandomUnavailable when it
// fails (no weaker source is tried).
QByteArray secureRandomBytes(int count);

struct OruLinkSessionReceipt
{
    QString sessionID;
    OruLinkDate expiresAt;
    std::optional<QStringList> allowedBrainKeys;

    Json::Value toJson() const;
    static OruLinkSessionReceipt fromJson(const Json::Value &value);
    bool operator==(const OruLinkSessionReceipt &) const = default;
};

enum class OruLinkMessageKind { control, query, answer };
QString toRaw(OruLinkMessageKind kind);
std::optional<OruLinkMessageKind> messageKindFromRaw(const QString &raw);

struct OruLinkEnvelope
{
    qint64 version = 1;
    QString sessionID;
    quint64 sequence = 0;
    OruLinkMessageKind kind = OruLinkMessageKind::query;
    OruLinkDate sentAt;
    QByteArray sealed;

    Json::Value toJson() const;
    // The same JSON as OruLinkCoding::encode(toJson()), written directly so
    // that the sealed box's base64 is copied once rather than walked.
    QByteArray encodedJson() const;
    static OruLinkEnvelope fromJson(const Json::Value &value);
    // The sealed box is most of an envelope; it is read lifted out of the text.
    static constexpr std::string_view kLiftedKey = "sealed";
    static OruLinkEnvelope fromLifted(const OruLinkCoding::LiftedDocument &document);
    bool operator==(const OruLinkEnvelope &) const = default;

private:
    static OruLinkEnvelope envelopeFields(const Json::Value &value, const QByteArray *liftedSealed);
};

enum class OruLinkResponseMode { answer, evidence };
QString toRaw(OruLinkResponseMode mode);
std::optional<OruLinkResponseMode> responseModeFromRaw(const QString &raw);

struct OruLinkQuery
{
    QString question;
    QStringList brainKeys;
    qint64 maxSources = 0;
    std::optional<OruLinkResponseMode> responseMode;
    std::optional<bool> allowGlobal;
    std::optional<qint64> maxEvidenceBytes;
    std::optional<bool> rankedEvidence;

    static constexpr qsizetype kMaxQuestionBytes = 4096;
    static constexpr qsizetype kMaxBrainKeys = 8;
    static constexpr qsizetype kMaxBrainKeyBytes = 128;
    static constexpr qint64 kMaxSources = 6;
    static constexpr qint64 kMaxEvidenceBytes = 49152;

    // Against the phone's grant, before anything is searched: revoked,
    // unauthorizedBrain or invalidQuestion.
    void validate(const OruLinkPeerGrant &grant) const;

    Json::Value toJson() const;
    static OruLinkQuery fromJson(const Json::Value &value);
    bool operator==(const OruLinkQuery &) const = default;
};

struct OruLinkAnswerSource
{
    QString brainKey;
    QString brainName;
    QString relativePath;
    std::optional<qint64> pageStart;
    std::optional<qint64> pageEnd;

    // invalidSourcePath when the path is unsafe or a field too long.
    void validate() const;

    Json::Value toJson() const;
    static OruLinkAnswerSource fromJson(const Json::Value &value);
    bool operator==(const OruLinkAnswerSource &) const = default;
};

struct OruLinkWebSource
{
    QString title;
    QString url;

    Json::Value toJson() const;
    static OruLinkWebSource fromJson(const Json::Value &value);
    bool operator==(const OruLinkWebSource &) const = default;
};

struct OruLinkEvidenceExcerpt
{
    QString text;
    std::optional<OruLinkAnswerSource> source;

    Json::Value toJson() const;
    static OruLinkEvidenceExcerpt fromJson(const Json::Value &value);
    bool operator==(const OruLinkEvidenceExcerpt &) const = default;
};

// What the answering hands the broker before the answer is bounded; never coded.
struct OruLinkAnswerContent
{
    QString answer;
    QList<OruLinkAnswerSource> sources;
    QList<OruLinkWebSource> webSources;
    std::optional<QList<OruLinkEvidenceExcerpt>> excerpts;
    std::optional<QString> hostStatus;
    bool operator==(const OruLinkAnswerContent &) const = default;
};

struct OruLinkAnswer
{
    QString answer;
    QList<OruLinkAnswerSource> sources;
    QList<OruLinkWebSource> webSources;
    bool truncated = false;
    std::optional<QList<OruLinkEvidenceExcerpt>> excerpts;
    std::optional<QString> hostStatus;

    static constexpr qsizetype kMaxAnswerBytes = 65536;
    static constexpr int kMaxExcerpts = 16;
    static constexpr int kMaxExcerptDocuments = 12;
    static constexpr qsizetype kMaxExcerptBytes = 49152;

    // What may leave the computer: bounded by the query's maxSources and the
    // link's limits; invalidSourcePath for an unsafe kept source.
    static OruLinkAnswer bounded(const OruLinkAnswerContent &content, qint64 maxSources);
    // The bytes this answer discloses (texts, paths, names; 8 per page number).
    qint64 disclosedByteCount() const;

    Json::Value toJson() const;
    static OruLinkAnswer fromJson(const Json::Value &value);
    bool operator==(const OruLinkAnswer &) const = default;
};

// Not empty, not absolute, no backslash and no ".." piece.
bool isSafeRelativePath(const QString &path);
// The longest whole-character prefix of at most maxBytes UTF-8 bytes.
QString prefixUTF8(const QString &text, qsizetype maxBytes);
