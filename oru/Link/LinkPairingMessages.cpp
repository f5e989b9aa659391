/*
 * Carries pairing data between its structs and two outside forms, JSON and the compact invite
 * inside a pairing URL, and handles the proofs and the delegated account that follow a handshake.
 * An invite goes out through validate, compactBytes and base64url in pairingURL, and comes back
 * through fromPairingURL and fromCompactBytes, which must mirror that layout byte for byte. The
 * root key and transcript hash of a finished handshake then tag the confirmation and open the
 * sealed account. The JSON readers do not compare dates with the clock or decode curve points;
 * that is left to validate and the handshake.
 */
#include "oru/Link/LinkPairingMessages.h"

#include "oru/Platform/Crypto.h"

#include <QUuid>

#include <algorithm>
#include <cmath>

namespace {

[[noreturn]] void refuseInvite()
{
    throw OruLinkError(OruLinkError::invalidInvite);
}

[[noreturn]] void refusePairingMessage()
{
    throw OruLinkError(OruLinkError::invalidWireMessage);
}

constexpr char kPairingURLHead[] = "oru://link/v2#";

// Whole milliseconds since 1970 when the date has an exact 64-bit count;
// nothing for a date that is not finite or lies past either end.
std::optional<qint64> exactMilliseconds(OruLinkDate date)
{
    // Fractions are cut toward zero, so 1500.9 counts as 1500. The upper bound is exclusive
    // because 2^63 - 1 has no exact double and would round up to 2^63.
    const double ms = std::trunc(date.milliseconds());
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (!std::isfinite(ms) || ms >= limit || ms < -limit)
        return std::nullopt;
    return static_cast<qint64>(ms);
}

// Highest byte first: 300 in three bytes is 00 01 2c. Bits above the given width are dropped
// silently, so compactBytes checks the range before it calls this.
void appendBigEndian(QByteArray &out, quint64 value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.append(static_cast<char>((value >> shift) & 0xff));
}

// A text of at most 255 UTF-8 bytes, after its length byte.
void appendShortText(QByteArray &out, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // The length has to fit one byte. It counts UTF-8 bytes, not characters: 128 letters of two
    // bytes each make 256 and are refused.
    if (bytes.size() > 255)
        refuseInvite();
    out.append(static_cast<char>(bytes.size()));
    out.append(bytes);
}

// Shortens a 65-byte point to 33 bytes. Bytes that do not decode as a P-256 key are refused as
// invalidInvite, so the crypto error does not reach the caller.
QByteArray compressedKey(const QByteArray &x963)
{
    try {
        return Crypto::P256PublicKey::fromX963(x963).compressedRepresentation();
    } catch (const Crypto::Error &) {
        refuseInvite();
    }
}

// Reads the compact invite front to back; running past the end is invalidInvite.
class CompactReader
{
public:
    // Keeps a reference, not a copy, so the array must outlive the reader.
    explicit CompactReader(const QByteArray &bytes) : m_bytes(bytes) {}

    QByteArray take(qsizetype count)
    {
        // m_at never passes the end, so the subtraction cannot go negative; testing m_at + count
        // instead could overflow for a huge count.
        if (count < 0 || m_bytes.size() - m_at < count)
            refuseInvite();
        const QByteArray out = m_bytes.mid(m_at, count);
        m_at += count;
        return out;
    }
    quint8 byte() { return static_cast<quint8>(take(1).at(0)); }
    // The bytes 00 01 2c read as 300. A count above eight would push the first bytes out of the
    // value.
    quint64 bigEndian(int count)
    {
        quint64 value = 0;
        for (const char c : take(count))
            value = (value << 8) | static_cast<quint8>(c);
        return value;
    }
    QString shortText()
    {
        // The inner call reads the length byte and moves past it before the text is taken. A
        // length of zero gives an empty text.
        const QByteArray bytes = take(byte());
        const QString text = QString::fromUtf8(bytes);
        // Text that is not UTF-8 would come back altered: refuse it instead.
        if (text.toUtf8() != bytes)
            refuseInvite();
        return text;
    }
    QByteArray point()
    {
        try {
            // A compressed point is one byte for the parity of y, then the 32 bytes of x. It is
            // expanded to the X9.63 form that the offer holds, and an x with no point on the curve
            // is refused.
            return Crypto::P256PublicKey::fromCompressed(take(33)).x963Representation();
        } catch (const Crypto::Error &) {
            refuseInvite();
        }
    }
    bool atEnd() const { return m_at == m_bytes.size(); }

private:
    const QByteArray &m_bytes;
    qsizetype m_at = 0;
};

// The two defined flags of a ceremonies value; nothing left is refused.
quint8 ceremoniesFrom(quint64 raw)
{
    // Higher bits are ignored, not refused: 5 becomes 1, while 4 leaves nothing and fails.
    const auto flags = static_cast<quint8>(raw & 3);
    if (flags == 0)
        refuseInvite();
    return flags;
}

bool isLowerHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}

// The padding sign is not accepted, which matches the unpadded text that pairingURL writes.
bool isBase64URLCharacter(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_');
}

} // namespace

// ---------------------------------------------------------------- offer

Json::Value OruLinkPairingOffer::toJson() const
{
    Json::Value out = Json::Value::object();
    out["version"] = version;
    out["deviceID"] = deviceID.toStdString();
    out["deviceName"] = deviceName.toStdString();
    out["publicKey"] = Json::fromBase64(publicKey);
    out["authenticationPublicKey"] = Json::fromBase64(authenticationPublicKey);
    out["nonce"] = Json::fromBase64(nonce);
    out["createdAt"] = OruLinkCoding::dateValue(createdAt);
    out["expiresAt"] = OruLinkCoding::dateValue(expiresAt);
    return out;
}

// Only reads the fields. The version, the nonce length, the keys and the dates are judged by
// validatePeerOffer, which the handshake runs before it uses them.
OruLinkPairingOffer OruLinkPairingOffer::fromJson(const Json::Value &value)
{
    OruLinkPairingOffer out;
    out.version = Json::reqInt64(value, "version");
    out.deviceID = Json::reqString(value, "deviceID");
    out.deviceName = Json::reqString(value, "deviceName");
    out.publicKey = OruLinkCoding::reqBytes(value, "publicKey");
    out.authenticationPublicKey = OruLinkCoding::reqBytes(value, "authenticationPublicKey");
    out.nonce = OruLinkCoding::reqBytes(value, "nonce");
    out.createdAt = OruLinkCoding::reqDate(value, "createdAt");
    out.expiresAt = OruLinkCoding::reqDate(value, "expiresAt");
    return out;
}

// ---------------------------------------------------------------- role

QString toRaw(OruLinkPairingRole role)
{
    // These words also go into the confirmation message, so changing one would break the
    // authentication tags as well as the JSON.
    return role == OruLinkPairingRole::responder ? QStringLiteral("responder") : QStringLiteral("requester");
}

// The match is exact, case included: "Requester" gives nothing.
std::optional<OruLinkPairingRole> pairingRoleFromRaw(const QString &raw)
{
    if (raw == QLatin1String("requester"))
        return OruLinkPairingRole::requester;
    if (raw == QLatin1String("responder"))
        return OruLinkPairingRole::responder;
    return std::nullopt;
}

// ---------------------------------------------------------------- frame payloads

Json::Value OruLinkPairingCommit::toJson() const
{
    Json::Value out = Json::Value::object();
    out["commit"] = Json::fromBase64(commit);
    return out;
}

OruLinkPairingCommit OruLinkPairingCommit::fromJson(const Json::Value &value)
{
    return {OruLinkCoding::reqBytes(value, "commit")};
}

Json::Value OruLinkPairingNonce::toJson() const
{
    Json::Value out = Json::Value::object();
    out["nonce"] = Json::fromBase64(nonce);
    return out;
}

// The length is not checked here; completeV2 refuses a nonce that is not 32 bytes.
OruLinkPairingNonce OruLinkPairingNonce::fromJson(const Json::Value &value)
{
    return {OruLinkCoding::reqBytes(value, "nonce")};
}

Json::Value OruLinkPairingTransportOffer::toJson() const
{
    Json::Value out = Json::Value::object();
    out["offer"] = offer.toJson();
    return out;
}

OruLinkPairingTransportOffer OruLinkPairingTransportOffer::fromJson(const Json::Value &value)
{
    return {Json::nested("offer", [&] { return OruLinkPairingOffer::fromJson(Json::reqObject(value, "offer")); })};
}

Json::Value OruLinkPairingAcceptance::toJson() const
{
    Json::Value out = Json::Value::object();
    out["allowedBrainKeys"] = Json::fromStringList(allowedBrainKeys);
    return out;
}

OruLinkPairingAcceptance OruLinkPairingAcceptance::fromJson(const Json::Value &value)
{
    return {OruLinkCoding::reqStrings(value, "allowedBrainKeys")};
}

// The tag is an HMAC under the root key over the id, the role and the transcript hash, so a
// matching tag shows that its maker holds the same root key and computed the same transcript.
OruLinkPairingConfirmation OruLinkPairingConfirmation::make(const QByteArray &rootKey, const QString &peerID,
                                                            OruLinkPairingRole role, const QByteArray &transcriptHash)
{
    const QByteArray tag = Crypto::hmacSha256(rootKey, pairingConfirmationMessage(peerID, role, transcriptHash));
    return {peerID, role, transcriptHash, tag};
}

// The open fields are compared before the tag is computed. The role must be requester, so a
// responder's confirmation sent back does not pass, and rewriting its role would no longer fit the
// tag.
bool OruLinkPairingConfirmation::verifiesAsRequester(const QByteArray &rootKey, const QString &expectedPeerID,
                                                     const QByteArray &expectedTranscriptHash) const
{
    if (peerID != expectedPeerID || role != OruLinkPairingRole::requester || transcriptHash != expectedTranscriptHash)
        return false;
    const QByteArray expected = Crypto::hmacSha256(rootKey, pairingConfirmationMessage(peerID, role, transcriptHash));
    // Compared in constant time, so that the time taken does not tell how many leading bytes
    // matched.
    return Crypto::constantTimeEqual(expected, authenticationTag);
}

Json::Value OruLinkPairingConfirmation::toJson() const
{
    Json::Value out = Json::Value::object();
    out["peerID"] = peerID.toStdString();
    out["role"] = toRaw(role).toStdString();
    out["transcriptHash"] = Json::fromBase64(transcriptHash);
    out["authenticationTag"] = Json::fromBase64(authenticationTag);
    return out;
}

OruLinkPairingConfirmation OruLinkPairingConfirmation::fromJson(const Json::Value &value)
{
    OruLinkPairingConfirmation out;
    out.peerID = Json::reqString(value, "peerID");
    const auto role = pairingRoleFromRaw(Json::reqString(value, "role"));
    if (!role)
        throw Json::TypeError("role", "not a pairing role");
    out.role = *role;
    out.transcriptHash = OruLinkCoding::reqBytes(value, "transcriptHash");
    out.authenticationTag = OruLinkCoding::reqBytes(value, "authenticationTag");
    return out;
}

Json::Value OruLinkPairingCompletion::toJson() const
{
    Json::Value out = Json::Value::object();
    out["waitingForMac"] = waitingForMac;
    // Left out altogether when there is none, and fromJson accepts the missing field as no
    // confirmation.
    if (responderConfirmation)
        out["responderConfirmation"] = responderConfirmation->toJson();
    return out;
}

OruLinkPairingCompletion OruLinkPairingCompletion::fromJson(const Json::Value &value)
{
    OruLinkPairingCompletion out;
    out.waitingForMac = Json::reqBool(value, "waitingForMac");
    if (const auto confirmation = Json::optObject(value, "responderConfirmation")) {
        out.responderConfirmation =
            Json::nested("responderConfirmation", [&] { return OruLinkPairingConfirmation::fromJson(*confirmation); });
    }
    return out;
}

Json::Value OruLinkAccountDelegation::toJson() const
{
    Json::Value out = Json::Value::object();
    out["apiKey"] = apiKey.toStdString();
    out["label"] = label.toStdString();
    return out;
}

OruLinkAccountDelegation OruLinkAccountDelegation::fromJson(const Json::Value &value)
{
    return {Json::reqString(value, "apiKey"), Json::reqString(value, "label")};
}

Json::Value OruLinkAccountDelegationAck::toJson() const
{
    Json::Value out = Json::Value::object();
    out["ok"] = ok;
    return out;
}

OruLinkAccountDelegationAck OruLinkAccountDelegationAck::fromJson(const Json::Value &value)
{
    return {Json::reqBool(value, "ok")};
}

// ---------------------------------------------------------------- invite

void OruLinkPairingInvite::validate(OruLinkDate now) const
{
    const auto check = [](bool holds) {
        if (!holds)
            refuseInvite();
    };
    check(version == 1);
    check(responderOffer.version == 1);
    // Written as what must hold, so that a date that is not a number fails.
    check(responderOffer.expiresAt >= now);
    // The two devices' clocks may differ, so an offer may be created a little in the future.
    check(responderOffer.createdAt <= now.adding(kMaxClockAheadSeconds));
    check(responderOffer.expiresAt.secondsSince(responderOffer.createdAt) <= kMaxLifetimeSeconds);
    // Runs last and raises its own error: a foreign protocol or a key of the wrong length is
    // transportUnavailable, not invalidInvite.
    address.validate();
}

// The layout is a lead byte, the 32-byte transport key, two 33-byte points, the 32-byte nonce, a
// tagged id, the name, six bytes of creation time, three of lifetime and, after lead 3, one byte
// of flags. fromCompactBytes reads in this order, so the two must change together.
QByteArray OruLinkPairingInvite::compactBytes() const
{
    const QByteArray agreementKey = compressedKey(responderOffer.publicKey);
    const QByteArray signingKey = compressedKey(responderOffer.authenticationPublicKey);
    if (responderOffer.nonce.size() != 32 || address.publicKey.size() != 32)
        refuseInvite();

    QByteArray out;
    // With a UUID as id, everything but the name takes at most 159 bytes, and one UTF-16 unit
    // needs at most three bytes in UTF-8. A longer text id only makes the array grow.
    out.reserve(160 + responderOffer.deviceName.size() * 3);
    // Lead 2 says that ceremonies is 1 and saves its byte; another value takes lead 3 and is
    // written at the end.
    out.append(static_cast<char>(ceremonies == 1 ? 2 : 3));
    out.append(address.publicKey);
    out.append(agreementKey);
    out.append(signingKey);
    out.append(responderOffer.nonce);

    const QString &id = responderOffer.deviceID;
    // Text that is no UUID parses to the null UUID, whose text differs from the id, so such an id
    // falls through to the text form below.
    const QUuid uuid = QUuid::fromString(id);
    const QString lower = uuid.toString(QUuid::WithoutBraces);
    // A UUID in a single case packs its 36 characters into 16 bytes, and the tag records which
    // case, because the id is hashed and must come back letter for letter. Mixed case goes as
    // text. A UUID without letters matches here, and upper-casing it on reading changes nothing.
    if (id == lower.toUpper()) {
        out.append('\0');
        out.append(uuid.toRfc4122());
    } else if (id == lower) {
        out.append('\2');
        out.append(uuid.toRfc4122());
    } else {
        out.append('\1');
        appendShortText(out, id);
    }
    appendShortText(out, responderOffer.deviceName);

    const auto created = exactMilliseconds(responderOffer.createdAt);
    const auto expires = exactMilliseconds(responderOffer.expiresAt);
    if (!created || !expires || *created < 0 || *created > 0xFFFFFFFFFFFFLL)
        refuseInvite();
    // Only the lifetime is stored: 1000 to 301000 gives 300000, written as 04 93 e0. Three bytes
    // hold at most 16,777,215 ms, a little over four and a half hours. The creation time is
    // already known not to be negative, so the subtraction cannot overflow.
    if (*expires < *created || *expires - *created > 0xFFFFFF)
        refuseInvite();
    appendBigEndian(out, static_cast<quint64>(*created), 6);
    appendBigEndian(out, static_cast<quint64>(*expires - *created), 3);
    if (ceremonies != 1)
        out.append(static_cast<char>(ceremonies));
    return out;
}

QUrl OruLinkPairingInvite::pairingURL(OruLinkDate now) const
{
    // Checked first, so an invite that has expired at now does not become a URL.
    validate(now);
    const QByteArray compact = compactBytes();
    // The readers apply this limit and the URL limit below too, so a URL made here is not refused
    // for its length when read back.
    if (compact.size() > kMaxCompactBytes)
        refuseInvite();
    const QByteArray fragment = compact.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QUrl url;
    url.setScheme(QStringLiteral("oru"));
    url.setHost(QStringLiteral("link"));
    url.setPath(QStringLiteral("/v2"));
    url.setFragment(QString::fromLatin1(fragment), QUrl::StrictMode);
    if (!url.isValid())
        refuseInvite();
    if (url.toString(QUrl::FullyEncoded).toUtf8().size() > kMaxURLBytes)
        refuseInvite();
    return url;
}

// The bytes carry no protocol name, so the address keeps its default one. The dates are decoded
// but not compared with the clock, which is validate's part.
OruLinkPairingInvite OruLinkPairingInvite::fromCompactBytes(const QByteArray &bytes)
{
    if (bytes.size() > kMaxCompactBytes)
        refuseInvite();
    CompactReader reader(bytes);
    const quint8 lead = reader.byte();
    if (lead != 2 && lead != 3)
        refuseInvite();

    OruLinkPairingInvite out;
    out.address.publicKey = reader.take(32);
    OruLinkPairingOffer &offer = out.responderOffer;
    offer.publicKey = reader.point();
    offer.authenticationPublicKey = reader.point();
    offer.nonce = reader.take(32);
    switch (reader.byte()) {
    case 0:
        // QUuid writes lower-case letters, so tag 0 has to raise them again while tag 2 takes the
        // text as it is.
        offer.deviceID = QUuid::fromRfc4122(reader.take(16)).toString(QUuid::WithoutBraces).toUpper();
        break;
    case 2:
        offer.deviceID = QUuid::fromRfc4122(reader.take(16)).toString(QUuid::WithoutBraces);
        break;
    case 1:
        offer.deviceID = reader.shortText();
        break;
    default:
        refuseInvite();
    }
    offer.deviceName = reader.shortText();
    const auto created = static_cast<qint64>(reader.bigEndian(6));
    const auto lifetime = static_cast<qint64>(reader.bigEndian(3));
    offer.createdAt = OruLinkDate::fromMilliseconds(static_cast<double>(created));
    // Six bytes plus three bytes stay far below 2^53, so the double holds the sum exactly.
    offer.expiresAt = OruLinkDate::fromMilliseconds(static_cast<double>(created + lifetime));
    out.ceremonies = lead == 3 ? ceremoniesFrom(reader.byte()) : 1;
    // Bytes left over mean a layout this reader does not know, so the whole invite is refused.
    if (!reader.atEnd())
        refuseInvite();
    return out;
}

OruLinkPairingInvite OruLinkPairingInvite::fromPairingURL(const QString &text)
{
    // Measured first: nothing longer than a URL this computer can show is read.
    if (OruLinkCoding::utf8Length(text) > kMaxURLBytes || !text.startsWith(QLatin1String(kPairingURLHead)))
        refuseInvite();
    const QString fragment = text.mid(qsizetype(sizeof(kPairingURLHead) - 1));
    // Unpadded base64 cannot have a remainder of 1, since a single character holds six bits, less
    // than a byte. The character test also ensures that toLatin1 below loses nothing.
    if (fragment.isEmpty() || fragment.size() % 4 == 1 || !std::all_of(fragment.begin(), fragment.end(), isBase64URLCharacter))
        refuseInvite();
    const auto decoded = QByteArray::fromBase64Encoding(
        fragment.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        refuseInvite();
    return fromCompactBytes(*decoded);
}

Json::Value OruLinkPairingInvite::toJson() const
{
    Json::Value out = Json::Value::object();
    out["version"] = version;
    out["address"] = address.toJson();
    out["responderOffer"] = responderOffer.toJson();
    // Written only when it differs from 1, the same rule as the extra byte of the compact form.
    if (ceremonies != 1)
        out["ceremonies"] = static_cast<qint64>(ceremonies);
    return out;
}

OruLinkPairingInvite OruLinkPairingInvite::fromJson(const Json::Value &value)
{
    OruLinkPairingInvite out;
    out.version = Json::reqInt64(value, "version");
    out.address = Json::nested("address", [&] { return OruLinkTransportAddress::fromJson(Json::reqObject(value, "address")); });
    out.responderOffer = Json::nested("responderOffer", [&] {
        return OruLinkPairingOffer::fromJson(Json::reqObject(value, "responderOffer"));
    });
    if (const auto raw = Json::optInt64(value, "ceremonies")) {
        // Tested before ceremoniesFrom, whose mask would otherwise turn 257 into 1.
        if (*raw < 0 || *raw > 255)
            throw Json::TypeError("ceremonies", "not an 8-bit unsigned value");
        out.ceremonies = ceremoniesFrom(static_cast<quint64>(*raw));
    }
    return out;
}

// ---------------------------------------------------------------- confirmation, delegation

QByteArray pairingConfirmationMessage(const QString &peerID, OruLinkPairingRole role, const QByteArray &transcriptHash)
{
    // The size less one drops the label's closing zero, and the separators are added by hand. They
    // keep the id and the role from running together, since an id that passed validatePeerOffer
    // contains no zero. The hash comes last and needs none after it.
    QByteArray out(OruLinkPairing::kConfirmationLabel, sizeof(OruLinkPairing::kConfirmationLabel) - 1);
    out.append('\0');
    out.append(peerID.toUtf8());
    out.append('\0');
    out.append(toRaw(role).toUtf8());
    out.append('\0');
    out.append(transcriptHash);
    return out;
}

// Both inputs must come from the same pairing on the sealing and the opening side. The label keeps
// this key apart from others derived from the same root key.
QByteArray accountDelegationKey(const QByteArray &rootKey, const QByteArray &transcriptHash)
{
    const QByteArray info(OruLinkPairing::kAccountDelegationLabel, sizeof(OruLinkPairing::kAccountDelegationLabel) - 1);
    return Crypto::hkdfSha256(rootKey, transcriptHash, info, 32);
}

// Associated data is authenticated but not encrypted: unless the sealing side used the same label
// and the same two ids in this order, opening fails.
QByteArray accountDelegationAssociatedData(const QString &peerID, const QString &responderID)
{
    return QByteArray(OruLinkPairing::kAccountLabel) + peerID.toUtf8() + '|' + responderID.toUtf8();
}

// Gives no answer in spite of its name: a bad account raises invalidWireMessage and a good one
// simply returns.
void isValidDelegatedAccount(const QString &apiKey, const QString &label)
{
    const QLatin1String prefix(OruLinkPairing::kAccountKeyPrefix);
    if (!apiKey.startsWith(prefix))
        refusePairingMessage();
    const QStringView digits = QStringView(apiKey).mid(prefix.size());
    // Exactly 64 digits must follow the prefix, and upper-case hex is refused.
    if (digits.size() != 64 || !std::all_of(digits.begin(), digits.end(), isLowerHexDigit))
        refusePairingMessage();
    // Measured in UTF-8 bytes, as the limit is; an empty label is refused.
    const qsizetype labelBytes = OruLinkCoding::utf8Length(label);
    if (labelBytes == 0 || labelBytes > OruLinkPairing::kMaxDelegationLabelBytes)
        refusePairingMessage();
}

OruLinkAccountDelegation openAccountDelegation(const QByteArray &sealed, const QByteArray &rootKey,
                                               const QByteArray &transcriptHash, const QString &peerID,
                                               const QString &responderID)
{
    // Bounded before any cryptography runs.
    if (sealed.size() > OruLinkPairing::kMaxSealedDelegationBytes)
        refusePairingMessage();
    OruLinkAccountDelegation delegation;
    // A seal that does not open, text that is not JSON and a missing field all end as the same
    // invalidWireMessage, so the error does not tell which step failed.
    try {
        const QByteArray plain = Crypto::chachaOpen(accountDelegationKey(rootKey, transcriptHash),
                                                    Crypto::SealedBox::fromCombined(sealed),
                                                    accountDelegationAssociatedData(peerID, responderID));
        delegation = OruLinkAccountDelegation::fromJson(Json::parse(plain));
    } catch (...) {
        refusePairingMessage();
    }
    // An intact seal says nothing about the form of the fields, so the key and label are still
    // checked before the account is handed on.
    isValidDelegatedAccount(delegation.apiKey, delegation.label);
    return delegation;
}
