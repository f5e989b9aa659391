/*
 * Builds, writes and reads the link's JSON frames, each a version, a request id, a kind and a
 * payload that travels as base64. Outgoing frames pass through make or withPayloadJson, which
 * check the limits, and then encoded, which writes the text. Incoming bytes go through decode,
 * after which the caller picks the payload reader that fits the kind. A frame or payload that
 * breaks the format ends as one error, invalidWireMessage, whatever the parser threw.
 */
#include "oru/Link/LinkWireFrame.h"

#include "oru/Link/LinkPairingMessages.h"
#include "oru/Link/LinkRecords.h"

#include <QUuid>

#include <array>

namespace {

// A name's position is the numeric value of its kind: kindName indexes by the enum and
// kindFromName casts the index back. Reordering either side alone would silently swap kinds on the
// wire.
constexpr std::array<const char *, 11> kKindNames = {
    "pairingOffer", "pairingConfirmation", "sessionStart", "sessionChallenge", "sessionAuthorization",
    "sessionAccepted", "envelope", "failure", "accountDelegation", "pairingCommit", "pairingNonce",
};

// Being noreturn lets functions with a result end in a catch block that calls this, with no return
// after it.
[[noreturn]] void refuseWire()
{
    throw OruLinkError(OruLinkError::invalidWireMessage);
}

bool requestIDFits(const QString &requestID)
{
    if (requestID.isEmpty())
        return false;
    // The limit counts UTF-8 bytes, not characters: an id of ten "é" measures 20.
    return OruLinkCoding::utf8Length(requestID) <= OruLinkWire::kMaxRequestIDBytes;
}

} // namespace

namespace OruLinkWire {

QString kindName(OruLinkWireKind kind)
{
    return QString::fromLatin1(kKindNames[static_cast<std::size_t>(kind)]);
}

// The match is exact, case included; an unknown name gives nullopt, which decode turns into a
// refusal.
std::optional<OruLinkWireKind> kindFromName(const QString &name)
{
    for (std::size_t i = 0; i < kKindNames.size(); ++i) {
        if (name == QLatin1String(kKindNames[i]))
            return static_cast<OruLinkWireKind>(i);
    }
    return std::nullopt;
}

bool isPairingKind(OruLinkWireKind kind)
{
    switch (kind) {
    case OruLinkWireKind::pairingOffer:
    case OruLinkWireKind::pairingConfirmation:
    case OruLinkWireKind::accountDelegation:
    case OruLinkWireKind::pairingCommit:
    case OruLinkWireKind::pairingNonce:
        return true;
    // Session kinds, envelope and failure land here, and so would a newly added kind until it is
    // listed above.
    default:
        return false;
    }
}

} // namespace OruLinkWire

Json::Value OruLinkFailure::toJson() const
{
    Json::Value out = Json::Value::object();
    out["code"] = code.toStdString();
    out["message"] = message.toStdString();
    return out;
}

OruLinkFailure OruLinkFailure::fromJson(const Json::Value &value)
{
    return {Json::reqString(value, "code"), Json::reqString(value, "message")};
}

OruLinkWireFrame OruLinkWireFrame::decode(const QByteArray &bytes)
{
    // Measured before the reader runs: an oversized input costs nothing more.
    if (bytes.isEmpty() || bytes.size() > OruLinkWire::kMaxFrameBytes)
        refuseWire();
    OruLinkWireFrame frame;
    try {
        // The payload's base64 is most of a frame: it is decoded straight
        // from the text rather than walked by the JSON reader first.
        const OruLinkCoding::LiftedDocument document = OruLinkCoding::parseLifting(bytes, "payload");
        const Json::Value &json = document.rest;
        if (!json.is_object())
            refuseWire();
        frame.version = Json::reqInt64(json, "version");
        frame.requestID = Json::reqString(json, "requestID");
        const auto kind = OruLinkWire::kindFromName(Json::reqString(json, "kind"));
        if (!kind)
            refuseWire();
        frame.kind = *kind;
        frame.payload = OruLinkCoding::liftedBytes(document, "payload");
    } catch (const OruLinkError &) {
        // The refusals inside this try are link errors already and pass unchanged; the handler
        // below converts what the JSON and base64 readers throw.
        throw;
    } catch (...) {
        refuseWire();
    }
    // Comes last because the payload limit applies to the decoded bytes, whose number is known
    // only now.
    frame.checkLimits();
    return frame;
}

void OruLinkWireFrame::checkLimits() const
{
    // Version 1 is the sole version accepted. An empty payload passes here, since only its upper
    // size is bounded.
    if (version != 1 || !requestIDFits(requestID) || payload.size() > OruLinkWire::kMaxPayloadBytes)
        refuseWire();
}

// Request id "a", kind failure and payload {} give
// {"kind":"failure","payload":"e30=","requestID":"a","version":1}, 63 bytes. The id arrives from
// the writer with its own quotes, so the literal text around it has none.
QByteArray OruLinkWireFrame::encoded() const
{
    // Written directly: the four keys in their sorted order, compact. The
    // payload's base64 needs no escaping, so the largest part of every frame
    // is copied once instead of being walked by the JSON writer; the request
    // id goes through the writer, which escapes it.
    const QByteArray id = OruLinkCoding::encode(Json::Value(requestID.toStdString()));
    const QByteArray kindText = OruLinkWire::kindName(kind).toLatin1();
    const QByteArray base64 = payload.toBase64();
    const QByteArray versionText = QByteArray::number(version);
    QByteArray bytes;
    // The fixed text takes 48 bytes, so this reservation holds the whole frame and the appends
    // need no regrowth.
    bytes.reserve(51 + kindText.size() + base64.size() + id.size() + versionText.size());
    bytes.append("{\"kind\":\"").append(kindText).append("\",\"payload\":\"").append(base64);
    bytes.append("\",\"requestID\":").append(id).append(",\"version\":").append(versionText).append('}');
    // A separate check from the payload limit: base64 adds a third, and escaping can lengthen the
    // id.
    if (bytes.size() > OruLinkWire::kMaxFrameBytes)
        refuseWire();
    return bytes;
}

OruLinkWireFrame OruLinkWireFrame::make(const QString &requestID, OruLinkWireKind kind, const Json::Value &payload)
{
    // Checked before the payload is encoded, so a bad id costs no JSON writing; withPayloadJson
    // checks again because it can be called directly.
    if (!requestIDFits(requestID))
        refuseWire();
    return withPayloadJson(requestID, kind, OruLinkCoding::encode(payload));
}

// Takes payload text that is already JSON and stores it without parsing, so the caller answers for
// its validity.
OruLinkWireFrame OruLinkWireFrame::withPayloadJson(const QString &requestID, OruLinkWireKind kind, QByteArray bytes)
{
    if (!requestIDFits(requestID))
        refuseWire();
    if (bytes.size() > OruLinkWire::kMaxPayloadBytes)
        refuseWire();
    OruLinkWireFrame frame;
    frame.version = 1;
    frame.requestID = requestID;
    frame.kind = kind;
    frame.payload = std::move(bytes);
    return frame;
}

OruLinkWireFrame OruLinkWireFrame::failure(const QString &requestID, const QString &code, const QString &message)
{
    return make(requestID, OruLinkWireKind::failure, OruLinkFailure{code, message});
}

OruLinkWireFrame OruLinkWireFrame::pairingNonce(const QString &requestID, const QByteArray &nonce)
{
    return make(requestID, OruLinkWireKind::pairingNonce, OruLinkPairingNonce{nonce});
}

// The acceptance shares the pairingOffer kind with the offer it answers, so the kind alone does
// not tell which payload a frame holds.
OruLinkWireFrame OruLinkWireFrame::pairingAcceptance(const QString &requestID, const QStringList &allowedBrainKeys)
{
    return make(requestID, OruLinkWireKind::pairingOffer, OruLinkPairingAcceptance{allowedBrainKeys});
}

OruLinkWireFrame OruLinkWireFrame::pairingCompletion(const QString &requestID, const OruLinkPairingCompletion &completion)
{
    return make(requestID, OruLinkWireKind::pairingConfirmation, completion);
}

OruLinkWireFrame OruLinkWireFrame::accountDelegationAck(const QString &requestID, bool ok)
{
    return make(requestID, OruLinkWireKind::accountDelegation, OruLinkAccountDelegationAck{ok});
}

OruLinkWireFrame OruLinkWireFrame::sessionChallenge(const QString &requestID, const OruLinkSessionChallenge &challenge)
{
    return make(requestID, OruLinkWireKind::sessionChallenge, challenge);
}

// Unlike the builders above, this one leaves the kind to the caller and does not check that it
// suits an envelope.
OruLinkWireFrame OruLinkWireFrame::sealedEnvelope(const QString &requestID, OruLinkWireKind kind,
                                                  const OruLinkEnvelope &envelope)
{
    return make(requestID, kind, envelope);
}

Json::Value OruLinkWireFrame::decodePayloadJson() const
{
    // Repeated here because a frame's fields may have been filled in without decode.
    checkLimits();
    try {
        return OruLinkCoding::parse(payload);
    } catch (...) {
        refuseWire();
    }
}

OruLinkCoding::LiftedDocument OruLinkWireFrame::decodePayloadLifting(std::string_view key) const
{
    checkLimits();
    try {
        return OruLinkCoding::parseLifting(payload, key);
    } catch (...) {
        refuseWire();
    }
}

OruLinkSessionStart OruLinkWireFrame::decodeSessionStart() const
{
    return decodePayload<OruLinkSessionStart>();
}

OruLinkPairingCommit OruLinkWireFrame::decodePairingCommit() const
{
    return decodePayload<OruLinkPairingCommit>();
}

OruLinkPairingTransportOffer OruLinkWireFrame::decodeTransportOffer() const
{
    return decodePayload<OruLinkPairingTransportOffer>();
}

OruLinkPairingConfirmation OruLinkWireFrame::decodePairingConfirmation() const
{
    return decodePayload<OruLinkPairingConfirmation>();
}

// The payload is a bare JSON string of base64, not an object, so the data is encoded twice on the
// wire: 3,000 bytes become 4,002 with quotes, then 5,336 in the frame.
QByteArray OruLinkWireFrame::decodeSealedData() const
{
    const Json::Value json = decodePayloadJson();
    try {
        return Json::base64Bytes(json);
    } catch (...) {
        refuseWire();
    }
}

QString freshLowercaseUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// Yields a reply whatever happens, since an exception leaving a noexcept function would end the
// program. A missing or empty id is replaced with a fresh one, because make refuses an empty id.
QByteArray pairingFailedReply(const std::optional<QString> &requestID) noexcept
{
    try {
        const QString id = requestID && !requestID->isEmpty() ? *requestID : freshLowercaseUUID();
        return OruLinkWireFrame::failure(id, QString::fromLatin1(OruLinkWire::kPairingFailedCode),
                                         QString::fromLatin1(OruLinkWire::kPairingFailedMessage))
            .encoded();
    } catch (...) {
        // Reached, for example, when the given id is too long for a frame. The literal is static
        // data, so returning it allocates nothing that could fail again.
        return QByteArrayLiteral("{}");
    }
}
