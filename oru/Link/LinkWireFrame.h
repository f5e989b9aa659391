#pragma once
// The link's message unit: one frame per request from the phone and one per
// reply. A frame is a JSON object {"kind", "payload", "requestID",
// "version"} whose payload is the JSON of a record, base64 inside the frame.
//
// The limits bound what one request can cost before anything is parsed: the
// input is measured before the JSON reader runs, and the payload again once
// decoded. Every refusal here is OruLinkError::invalidWireMessage.
#include "oru/Link/LinkCoding.h"
#include "oru/Link/LinkError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <concepts>
#include <optional>

enum class OruLinkWireKind {
    pairingOffer,
    pairingConfirmation,
    sessionStart,
    sessionChallenge,
    sessionAuthorization,
    sessionAccepted,
    envelope,
    failure,
    accountDelegation,
    pairingCommit,
    pairingNonce,
};

namespace OruLinkWire {
inline constexpr qsizetype kMaxFrameBytes = 131072;
inline constexpr qsizetype kMaxPayloadBytes = 131072;
inline constexpr qsizetype kMaxRequestIDBytes = 128;

QString kindName(OruLinkWireKind kind);
// Case-sensitive; nullopt for any other text.
std::optional<OruLinkWireKind> kindFromName(const QString &name);
// The five kinds the pairing ceremony handles; the rest go to the router.
bool isPairingKind(OruLinkWireKind kind);
// The message of the pairing-failed reply.
inline constexpr const char *kPairingFailedCode = "pairing-failed";
inline constexpr const char *kPairingFailedMessage = "O.ru Link could not complete pairing. Start again.";
} // namespace OruLinkWire

// A record that travels as a payload: toJson() and a static fromJson().
template<typename T>
concept OruLinkPayloadRecord = requires(const T &record, const Json::Value &value) {
    { record.toJson() } -> std::convertible_to<Json::Value>;
    { T::fromJson(value) } -> std::same_as<T>;
};

// A payload record with one large base64 member (kLiftedKey) that is read
// without the JSON reader walking it (OruLinkCoding::parseLifting).
template<typename T>
concept OruLinkLiftingRecord =
    OruLinkPayloadRecord<T> && requires(const OruLinkCoding::LiftedDocument &document) {
        { T::kLiftedKey } -> std::convertible_to<std::string_view>;
        { T::fromLifted(document) } -> std::same_as<T>;
    };

// The failure payload.
struct OruLinkFailure
{
    QString code;
    QString message;

    Json::Value toJson() const;
    static OruLinkFailure fromJson(const Json::Value &value);
    bool operator==(const OruLinkFailure &) const = default;
};

struct OruLinkSessionChallenge;
struct OruLinkSessionStart;
struct OruLinkEnvelope;
struct OruLinkPairingCommit;
struct OruLinkPairingTransportOffer;
struct OruLinkPairingConfirmation;
struct OruLinkPairingCompletion;

struct OruLinkWireFrame
{
    qint64 version = 1;
    QString requestID;
    OruLinkWireKind kind = OruLinkWireKind::failure;
    QByteArray payload;

    bool operator==(const OruLinkWireFrame &) const = default;

    // Bytes in, frame out; invalidWireMessage on any fault.
    static OruLinkWireFrame decode(const QByteArray &bytes);
    // invalidWireMessage when the frame's JSON is over 131072 bytes.
    QByteArray encoded() const;

    // The one frame builder: version 1, the payload's JSON inside.
    static OruLinkWireFrame make(const QString &requestID, OruLinkWireKind kind, const Json::Value &payload);
    template<OruLinkPayloadRecord T>
    static OruLinkWireFrame make(const QString &requestID, OruLinkWireKind kind, const T &record)
    {
        if constexpr (requires { { record.encodedJson() } -> std::same_as<QByteArray>; })
            return withPayloadJson(requestID, kind, record.encodedJson());
        else
            return make(requestID, kind, Json::Value(record.toJson()));
    }
    // The builder's checks over a payload already written as link JSON.
    static OruLinkWireFrame withPayloadJson(const QString &requestID, OruLinkWireKind kind, QByteArray payloadJson);

    static OruLinkWireFrame failure(const QString &requestID, const QString &code, const QString &message);
    // The pairing replies: a nonce answers a commit, an acceptance the
    // phone's offer, a completion its confirmation, an ack its delegation.
    static OruLinkWireFrame pairingNonce(const QString &requestID, const QByteArray &nonce);
    static OruLinkWireFrame pairingAcceptance(const QString &requestID, const QStringList &allowedBrainKeys);
    static OruLinkWireFrame pairingCompletion(const QString &requestID, const OruLinkPairingCompletion &completion);
    static OruLinkWireFrame accountDelegationAck(const QString &requestID, bool ok);
    static OruLinkWireFrame sessionChallenge(const QString &requestID, const OruLinkSessionChallenge &challenge);
    // kind is sessionAccepted or envelope.
    static OruLinkWireFrame sealedEnvelope(const QString &requestID, OruLinkWireKind kind,
                                           const OruLinkEnvelope &envelope);

    // The payload's JSON, after the frame's own rules are checked again.
    Json::Value decodePayloadJson() const;
    // The payload as a record. The kind is not compared: callers dispatch on
    // it first. invalidWireMessage whatever went wrong.
    template<OruLinkPayloadRecord T>
    T decodePayload() const
    {
        if constexpr (OruLinkLiftingRecord<T>) {
            const OruLinkCoding::LiftedDocument document = decodePayloadLifting(T::kLiftedKey);
            try {
                return T::fromLifted(document);
            } catch (...) {
                throw OruLinkError(OruLinkError::invalidWireMessage);
            }
        } else {
            const Json::Value json = decodePayloadJson();
            try {
                return T::fromJson(json);
            } catch (...) {
                throw OruLinkError(OruLinkError::invalidWireMessage);
            }
        }
    }
    OruLinkCoding::LiftedDocument decodePayloadLifting(std::string_view key) const;
    OruLinkSessionStart decodeSessionStart() const;
    OruLinkPairingCommit decodePairingCommit() const;
    OruLinkPairingTransportOffer decodeTransportOffer() const;
    OruLinkPairingConfirmation decodePairingConfirmation() const;
    // A payload that is a JSON string of base64 (the account delegation's box).
    QByteArray decodeSealedData() const;

    // The frame's own limits; invalidWireMessage when one is broken.
    void checkLimits() const;
};

// The last-resort reply of the pairing side: a "pairing-failed" failure frame
// under the request id (a fresh lower-case UUID without one), or the two
// bytes "{}" when even that cannot be built. Never fails.
QByteArray pairingFailedReply(const std::optional<QString> &requestID = std::nullopt) noexcept;

// A fresh lower-case UUID text (36 characters).
QString freshLowercaseUUID();
