// Pairing messages: the frame payloads of a pairing, the invite and its
// pairing URL (written and read back), confirmations and the sealed account.
#include "LinkTestSupport.h"

#include "oru/Link/LinkPairingMessages.h"
#include "oru/Link/LinkWireFrame.h"

#include <QUuid>

#include <random>

namespace LinkPairingMessagesTests {

using namespace LinkTestSupport;
using Kind = OruLinkWireKind;

// A fixed instant that is passed to validate and pairingURL as the current time, so the date
// checks give the same result whenever the tests run. In milliseconds it is 1800000000000, the
// number that the JSON and compact form tests look for.
const OruLinkDate kNow = OruLinkDate::fromSeconds(1800000000);
// Its lower-case letters matter: the compact form packs a UUID into 16 bytes and keeps the letter
// case in the tag before it, which is 2 for this spelling.
const QString kLowerUUID = QStringLiteral("3f2b8c1e-9a4d-4e6f-8b7a-0c1d2e3f4a5b");

// With its defaults this gives an offer that passes validation at kNow. The key seed changes the
// agreement key alone, as the signing key comes from a fixed seed. Repeated over 32 bytes, the
// seed has to form a valid P-256 private key, so zero cannot be used.
OruLinkPairingOffer offerOf(const QString &deviceID = kLowerUUID, const QString &name = QStringLiteral("Desk"),
                            char keySeed = 0x41)
{
    OruLinkPairingOffer offer;
    offer.deviceID = deviceID;
    offer.deviceName = name;
    offer.publicKey = Crypto::P256PrivateKey::fromRaw(filled(keySeed, 32)).publicKey().x963Representation();
    offer.authenticationPublicKey = phoneSigningKey(0x42).publicKey().x963Representation();
    offer.nonce = filled(0x5a, 32);
    offer.createdAt = kNow;
    // 300 s is within the 330 s that validation allows, and it is the 300000 ms expected in the
    // last three bytes of the compact form.
    offer.expiresAt = kNow.adding(300);
    return offer;
}

// The versions and the protocol name keep their defaults, which validation accepts. Tests that
// need a broken invite change a fresh one from here, so each refusal has a single known cause.
OruLinkPairingInvite inviteOf(const OruLinkPairingOffer &offer = offerOf(), quint8 ceremonies = 1)
{
    OruLinkPairingInvite invite;
    invite.address.publicKey = transportKey();
    invite.responderOffer = offer;
    invite.ceremonies = ceremonies;
    return invite;
}

// Byte offset of the device id tag in the compact invite.
constexpr qsizetype kTagOffset = 131;

// Payloads are compared as exact text, so key order, missing spaces and an unescaped slash as in
// "x/y" are all part of what is held fixed here.
TEST(LinkPairingFrames, BuildersUseTheirFixedKindsAndPayloads)
{
    const auto confirmation =
        OruLinkPairingConfirmation::make(rootKey(), kMacID, OruLinkPairingRole::responder, filled(0x07, 32));
    struct Row
    {
        const char *what;
        OruLinkWireFrame frame;
        Kind kind;
        std::string payload;
    };
    // A kind does not settle the payload's shape by itself. An acceptance travels under
    // pairingOffer, a completion under pairingConfirmation and an acknowledgement under
    // accountDelegation, so the receiver has to know which record it expects at that point. In the
    // first row, three 0x01 bytes give the base64 text AQEB.
    const Row rows[] = {
        {"nonce", OruLinkWireFrame::pairingNonce(QStringLiteral("r"), filled(0x01, 3)), Kind::pairingNonce,
         R"({"nonce":"AQEB"})"},
        {"acceptance", OruLinkWireFrame::pairingAcceptance(QStringLiteral("r"), {kBrainA.left(3), QStringLiteral("x/y")}),
         Kind::pairingOffer, R"({"allowedBrainKeys":["aaa","x/y"]})"},
        {"empty acceptance", OruLinkWireFrame::pairingAcceptance(QStringLiteral("r"), {}), Kind::pairingOffer,
         R"({"allowedBrainKeys":[]})"},
        {"waiting completion", OruLinkWireFrame::pairingCompletion(QStringLiteral("r"), OruLinkPairingCompletion::waiting()),
         Kind::pairingConfirmation, R"({"waitingForMac":true})"},
        {"ack true", OruLinkWireFrame::accountDelegationAck(QStringLiteral("r"), true), Kind::accountDelegation,
         R"({"ok":true})"},
        {"ack false", OruLinkWireFrame::accountDelegationAck(QStringLiteral("r"), false), Kind::accountDelegation,
         R"({"ok":false})"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.frame.kind, row.kind);
        EXPECT_EQ(row.frame.version, 1);
        EXPECT_EQ(row.frame.payload.toStdString(), row.payload);
        // Encoding and decoding must give back an equal frame, so nothing that the frame's
        // comparison looks at may get lost on the wire.
        EXPECT_EQ(OruLinkWireFrame::decode(row.frame.encoded()), row.frame);
    }

    // A confirmed completion carries both keys, the Mac's confirmation whole.
    const auto confirmed =
        OruLinkWireFrame::pairingCompletion(QStringLiteral("r"), OruLinkPairingCompletion::confirmed(confirmation));
    // The flag is written even when it is false. The waiting form above is the opposite case: it
    // leaves the confirmation key out altogether instead of writing a null.
    const Json::Value json = Json::parse(confirmed.payload);
    EXPECT_EQ(json.size(), 2u);
    EXPECT_FALSE(json.at("waitingForMac").get<bool>());
    EXPECT_EQ(json.at("responderConfirmation").at("role"), "responder");
    EXPECT_EQ(confirmed.decodePayload<OruLinkPairingCompletion>(), OruLinkPairingCompletion::confirmed(confirmation));
}

// Each record is put in a frame, encoded, decoded and read with the decoder for its kind, so a
// mismatch in either direction shows up as an unequal record.
TEST(LinkPairingFrames, PhoneFramesDecodeIntoTheirRecords)
{
    const OruLinkPairingCommit commit{filled(0x0c, 32)};
    const auto commitFrame = OruLinkWireFrame::make(QStringLiteral("c"), Kind::pairingCommit, commit);
    EXPECT_EQ(OruLinkWireFrame::decode(commitFrame.encoded()).decodePairingCommit(), commit);

    // The transport offer is a wrapper: the offer's own fields sit one level down, under the key
    // "offer", which is why the checks below go through that key first.
    const OruLinkPairingTransportOffer offer{offerOf(QStringLiteral("phone-1"), QStringLiteral("Phone"))};
    const auto offerFrame = OruLinkWireFrame::make(QStringLiteral("o"), Kind::pairingOffer, offer);
    EXPECT_EQ(OruLinkWireFrame::decode(offerFrame.encoded()).decodeTransportOffer(), offer);
    // Times are milliseconds since 1970 inside the offer.
    EXPECT_EQ(Json::parse(offerFrame.payload).at("offer").at("createdAt"), Json::Value(qint64(1800000000000)));
    // The eight keys are the seven fields that offerOf fills in plus the version. A new field in
    // the offer's JSON changes this count.
    EXPECT_EQ(Json::parse(offerFrame.payload).at("offer").size(), 8u);

    const auto confirmation =
        OruLinkPairingConfirmation::make(rootKey(), QStringLiteral("phone-1"), OruLinkPairingRole::requester, filled(1, 32));
    const auto confirmationFrame = OruLinkWireFrame::make(QStringLiteral("p"), Kind::pairingConfirmation, confirmation);
    EXPECT_EQ(OruLinkWireFrame::decode(confirmationFrame.encoded()).decodePairingConfirmation(), confirmation);
}

TEST(LinkPairingFrames, PayloadsOfTheWrongShapeAreInvalidWireMessages)
{
    // The kind stays pairingConfirmation for every payload built here, including the commit, offer
    // and acknowledgement ones. The acknowledgement still reads further down, which shows that
    // decodePayload goes by the payload and does not check the kind.
    const auto frameWith = [](const QByteArray &payload) {
        OruLinkWireFrame frame;
        frame.requestID = QStringLiteral("x");
        frame.kind = Kind::pairingConfirmation;
        frame.payload = payload;
        return frame;
    };
    // The base for the table below, where most rows copy it and change one thing. "AA==" is a
    // single zero byte, so decoding accepts a hash or tag of any such length; whether the tag fits
    // is left to verification.
    const QByteArray goodConfirmation =
        R"({"authenticationTag":"AA==","peerID":"p","role":"requester","transcriptHash":"AA=="})";
    // This has to hold first. If the unchanged text were refused, the rows below would pass
    // without testing their own change.
    ASSERT_NO_THROW(frameWith(goodConfirmation).decodePairingConfirmation());
    const std::pair<const char *, QByteArray> confirmations[] = {
        {"role in another case", QByteArray(goodConfirmation).replace("requester", "Requester")},
        {"unknown role", QByteArray(goodConfirmation).replace("requester", "mac")},
        {"missing tag", QByteArray(goodConfirmation).replace("\"authenticationTag\":\"AA==\",", "")},
        {"hash not base64", QByteArray(goodConfirmation).replace("\"transcriptHash\":\"AA==\"", "\"transcriptHash\":\"A*==\"")},
        {"peer id a number", QByteArray(goodConfirmation).replace("\"p\"", "7")},
        {"empty payload", QByteArray()},
        {"a JSON string", QByteArray("\"requester\"")},
    };
    for (const auto &[what, payload] : confirmations) {
        SCOPED_TRACE(what);
        // JSON errors of different sorts, such as a missing key, a wrong type, an empty text or
        // bad base64, must all come out as the same wire error, so callers have one case to
        // handle.
        EXPECT_EQ(linkCaseOf([&] { frameWith(payload).decodePairingConfirmation(); }), OruLinkError::invalidWireMessage);
    }
    EXPECT_EQ(linkCaseOf([&] { frameWith(R"({"commit":7})").decodePairingCommit(); }), OruLinkError::invalidWireMessage);
    EXPECT_EQ(linkCaseOf([&] { frameWith(R"({"offer":{"version":1}})").decodeTransportOffer(); }),
              OruLinkError::invalidWireMessage);
    // The replacement depends on the encoder writing the time as a bare integer. It only puts
    // quotes around the same digits, so the value stays right and just its JSON type is wrong.
    QByteArray offerWithStringDate = OruLinkCoding::encode(OruLinkPairingTransportOffer{offerOf()}.toJson());
    offerWithStringDate.replace("\"createdAt\":1800000000000", "\"createdAt\":\"1800000000000\"");
    EXPECT_EQ(linkCaseOf([&] { frameWith(offerWithStringDate).decodeTransportOffer(); }), OruLinkError::invalidWireMessage);
    // Unknown keys are ignored; a completion without the flag is not one.
    EXPECT_EQ(frameWith(R"({"ok":true,"extra":[1]})").decodePayload<OruLinkAccountDelegationAck>().ok, true);
    EXPECT_EQ(linkCaseOf([&] { frameWith(R"({})").decodePayload<OruLinkPairingCompletion>(); }),
              OruLinkError::invalidWireMessage);
}

// Bits 1 and 2 are the two known flags. Higher bits are dropped on reading, and a value with
// neither flag is refused.
TEST(LinkPairingInvite, JsonCeremoniesAreReducedToTheirTwoFlags)
{
    // The value 1 is the default: writing omits it and reading a missing key restores it, so the
    // plain invite still comes back equal.
    const Json::Value base = inviteOf().toJson();
    EXPECT_FALSE(base.contains("ceremonies")) << "1 is left out";
    EXPECT_EQ(inviteOf(offerOf(), 3).toJson().at("ceremonies"), 3);
    EXPECT_EQ(OruLinkPairingInvite::fromJson(base), inviteOf());

    struct Row
    {
        Json::Value written;
        std::optional<quint8> read; // nullopt: refused with invalidInvite
    };
    // For example, 5 is binary 101 and keeps only bit 1, giving 1, while 7 is 111 and gives 3. 4
    // and 8 have no known bit left after the reduction, so they are refused just as 0 is.
    const Row rows[] = {{1, 1}, {5, 1}, {2, 2}, {3, 3}, {7, 3}, {4, std::nullopt}, {0, std::nullopt}, {8, std::nullopt}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.written.dump());
        Json::Value json = base;
        json["ceremonies"] = row.written;
        if (row.read)
            EXPECT_EQ(OruLinkPairingInvite::fromJson(json).ceremonies, *row.read);
        else
            EXPECT_EQ(linkCaseOf([&] { OruLinkPairingInvite::fromJson(json); }), OruLinkError::invalidInvite);
    }
    // 256 does not fit in the quint8, so reading the number fails before any flags are looked at.
    // The result is a Json::TypeError, not the invalidInvite that the flagless values give.
    Json::Value wide = base;
    wide["ceremonies"] = 256;
    EXPECT_THROW(OruLinkPairingInvite::fromJson(wide), Json::TypeError);
}

// The order of the bytes is: lead 1, transport key 32, compressed agreement key 33, compressed
// signing key 33, nonce 32, which puts the tag at offset 131. Then come the id, a length byte with
// the name, 6 bytes of creation time and 3 of lifetime. Lead 2 stands for ceremonies 1; lead 3
// announces one more byte at the end that holds them.
TEST(LinkPairingInvite, CompactFormLeadByteAndDeviceIDTags)
{
    const QUuid uuid = QUuid::fromString(kLowerUUID);
    struct Row
    {
        const char *what;
        QString deviceID;
        quint8 ceremonies;
        char lead;
        char tag;
        // What follows the tag. Tags 0 and 2 are followed by the 16 raw bytes of an upper-case or
        // lower-case UUID, tag 1 by a length byte and the id as UTF-8.
        QByteArray idBytes;
    };
    // The first group becomes 3F2B8C1E and the rest stays lower-case. Raw UUID bytes hold no
    // letter case and the tags know only all-upper and all-lower, so this id must be stored as 36
    // bytes of text to read back unchanged.
    const QString mixed = kLowerUUID.left(8).toUpper() + kLowerUUID.mid(8);
    const Row rows[] = {
        {"lower-case UUID", kLowerUUID, 1, 2, 2, uuid.toRfc4122()},
        {"upper-case UUID", kLowerUUID.toUpper(), 1, 2, 0, uuid.toRfc4122()},
        {"mixed-case UUID", mixed, 1, 2, 1, char(36) + mixed.toUtf8()},
        {"other text", QStringLiteral("phone-é"), 1, 2, 1, char(8) + QByteArray("phone-\xc3\xa9")},
        {"255-byte id", QString(255, QLatin1Char('i')), 1, 2, 1, char(255) + QByteArray(255, 'i')},
        {"ceremonies 3", kLowerUUID, 3, 3, 2, uuid.toRfc4122()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const OruLinkPairingInvite invite = inviteOf(offerOf(row.deviceID), row.ceremonies);
        const QByteArray compact = invite.compactBytes();
        EXPECT_EQ(compact.at(0), row.lead);
        EXPECT_EQ(compact.mid(1, 32), transportKey());
        EXPECT_EQ(compact.mid(99, 32), invite.responderOffer.nonce);
        EXPECT_EQ(compact.at(kTagOffset), row.tag);
        EXPECT_EQ(compact.mid(kTagOffset + 1, row.idBytes.size()), row.idBytes);
        const qsizetype trailer = row.ceremonies == 1 ? 0 : 1;
        // After the id come the name's length byte, the 4 bytes of "Desk", 6 for creation and 3
        // for lifetime. For the lower-case UUID that is 131 + 1 + 16 + 1 + 4 + 6 + 3 = 162 bytes.
        EXPECT_EQ(compact.size(), kTagOffset + 1 + row.idBytes.size() + 1 + 4 + 6 + 3 + trailer);
        if (trailer) {
            EXPECT_EQ(compact.back(), char(row.ceremonies));
        }
        // Read back exactly, the id text in its own case.
        EXPECT_EQ(OruLinkPairingInvite::fromCompactBytes(compact), invite);
    }
    // Id and name lengths are each held in one byte, so 255 is the limit. 256 must be refused,
    // because cut to a byte it would be written as 0.
    EXPECT_EQ(linkCaseOf([] { inviteOf(offerOf(QString(256, QLatin1Char('i')))).compactBytes(); }),
              OruLinkError::invalidInvite);
    EXPECT_EQ(linkCaseOf([] { inviteOf(offerOf(kLowerUUID, QString(256, QLatin1Char('n')))).compactBytes(); }),
              OruLinkError::invalidInvite);
}

TEST(LinkPairingInvite, CompactFormKeysNonceAndDates)
{
    const OruLinkPairingInvite invite = inviteOf();
    const QByteArray compact = invite.compactBytes();
    // Compressed points are 33 bytes, a prefix and the x coordinate, in place of the 65 bytes kept
    // in the offer. Reading has to work out y again, which is why a bad x can be detected there.
    EXPECT_EQ(compact.mid(33, 33), Crypto::P256PublicKey::fromX963(invite.responderOffer.publicKey).compressedRepresentation());
    EXPECT_EQ(compact.mid(66, 33),
              Crypto::P256PublicKey::fromX963(invite.responderOffer.authenticationPublicKey).compressedRepresentation());
    // A lifetime of 300 s is 300000 ms: 04 93 E0, after the 6-byte creation.
    EXPECT_EQ(compact.right(3).toHex(), "0493e0");
    // The creation time is big-endian in milliseconds. 1800000000000 is 1a3185c5000 in hex, which
    // is eleven digits, so it is padded to 01a3185c5000 to fill the 6 bytes.
    EXPECT_EQ(compact.right(9).left(6).toHex(), QByteArray::number(qint64(1800000000000), 16).rightJustified(12, '0'));

    struct Row
    {
        const char *what;
        std::function<void(OruLinkPairingInvite &)> change;
    };
    // Values that the fixed-width fields cannot hold must be refused when writing, not cut short.
    // A wrong transport key length is invalidInvite here, while validate and pairingURL report a
    // wrong length as transportUnavailable.
    const Row refused[] = {
        {"agreement key not a point", [](auto &i) { i.responderOffer.publicKey[10] = char(i.responderOffer.publicKey[10] ^ 1); }},
        {"signing key compressed already", [](auto &i) {
             i.responderOffer.authenticationPublicKey =
                 Crypto::P256PublicKey::fromX963(i.responderOffer.authenticationPublicKey).compressedRepresentation();
         }},
        {"31-byte nonce", [](auto &i) { i.responderOffer.nonce.chop(1); }},
        {"33-byte transport key", [](auto &i) { i.address.publicKey.append('k'); }},
        {"created before 1970", [](auto &i) { i.responderOffer.createdAt = OruLinkDate::fromSeconds(-1); }},
        {"created past 48 bits", [](auto &i) {
             // This is 2 to the power 48, one more than 6 bytes can hold. The expiry moves along
             // with it so that the lifetime stays a valid second and the creation time is the only
             // fault.
             i.responderOffer.createdAt = OruLinkDate::fromMilliseconds(281474976710656.0);
             i.responderOffer.expiresAt = i.responderOffer.createdAt.adding(1);
         }},
        {"lifetime past 24 bits", [](auto &i) {
             // Creation at exactly 0 is allowed, as the longest lifetime below also uses it. The
             // fault is the lifetime of 2 to the power 24 ms, one more than 3 bytes can hold.
             i.responderOffer.createdAt = OruLinkDate::fromMilliseconds(0);
             i.responderOffer.expiresAt = OruLinkDate::fromMilliseconds(16777216);
         }},
        {"expiry before creation", [](auto &i) { i.responderOffer.expiresAt = i.responderOffer.createdAt.adding(-1); }},
        {"creation not a number", [](auto &i) { i.responderOffer.createdAt = OruLinkDate::fromSeconds(std::nan("")); }},
        {"expiry infinite", [](auto &i) { i.responderOffer.expiresAt = OruLinkDate::fromSeconds(INFINITY); }},
    };
    for (const Row &row : refused) {
        SCOPED_TRACE(row.what);
        // A new invite for every row, because the change is made in place and would otherwise
        // carry over into the next row.
        OruLinkPairingInvite changed = inviteOf();
        row.change(changed);
        EXPECT_EQ(linkCaseOf([&] { changed.compactBytes(); }), OruLinkError::invalidInvite);
    }
    // The longest lifetime the form holds.
    OruLinkPairingInvite longest = inviteOf();
    longest.responderOffer.createdAt = OruLinkDate::fromMilliseconds(0);
    longest.responderOffer.expiresAt = OruLinkDate::fromMilliseconds(16777215);
    EXPECT_EQ(longest.compactBytes().right(3).toHex(), "ffffff");
}

// Each limit is tried at its last accepted value and one millisecond beyond it: expiry at the
// current time, creation 30 s in the future and a lifetime of 330 s are all still valid.
TEST(LinkPairingInvite, ValidationBoundaries)
{
    struct Row
    {
        const char *what;
        std::function<void(OruLinkPairingInvite &)> change;
        std::optional<OruLinkError::Case> error;
    };
    // Sets creation relative to kNow and expiry relative to creation. So (-300, 300) expires
    // exactly at kNow and is accepted, while (-300.001, 300) ended a millisecond earlier and is
    // not.
    const auto at = [](double createdOffset, double lifetime) {
        // The offsets are captured by value because the returned function is called after this one
        // has ended; references to its parameters would dangle.
        return [=](OruLinkPairingInvite &i) {
            i.responderOffer.createdAt = kNow.adding(createdOffset);
            i.responderOffer.expiresAt = i.responderOffer.createdAt.adding(lifetime);
        };
    };
    const Row rows[] = {
        {"as made", [](auto &) {}, std::nullopt},
        {"expires now", at(-300, 300), std::nullopt},
        {"expired a millisecond ago", at(-300.001, 300), OruLinkError::invalidInvite},
        {"created 30 s ahead", at(30, 300), std::nullopt},
        {"created 30.001 s ahead", at(30.001, 300), OruLinkError::invalidInvite},
        {"lifetime 330 s", at(0, 330), std::nullopt},
        {"lifetime 330.001 s", at(0, 330.001), OruLinkError::invalidInvite},
        {"invite version 2", [](auto &i) { i.version = 2; }, OruLinkError::invalidInvite},
        {"offer version 0", [](auto &i) { i.responderOffer.version = 0; }, OruLinkError::invalidInvite},
        {"expiry not a number", [](auto &i) { i.responderOffer.expiresAt = OruLinkDate::fromSeconds(std::nan("")); },
         OruLinkError::invalidInvite},
        {"another protocol", [](auto &i) { i.address.protocolName = QStringLiteral("pear-hyperdht-v2"); },
         OruLinkError::transportUnavailable},
        {"31-byte transport key", [](auto &i) { i.address.publicKey.chop(1); }, OruLinkError::transportUnavailable},
        {"another protocol and expired",
         [&](auto &i) {
             // Creation 400 s ago with 300 s of life means expired 100 s ago. With a foreign
             // protocol as well, the answer is invalidInvite, so the expiry is judged before the
             // transport address and swapping those checks would change the error.
             at(-400, 300)(i);
             i.address.protocolName = QStringLiteral("x");
         },
         OruLinkError::invalidInvite},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        OruLinkPairingInvite invite = inviteOf();
        row.change(invite);
        if (row.error) {
            EXPECT_EQ(linkCaseOf([&] { invite.validate(kNow); }), *row.error);
            // Making the URL applies the same checks as validate at the same time and passes on
            // the same error, so an invite that is not valid never becomes a URL.
            EXPECT_EQ(linkCaseOf([&] { invite.pairingURL(kNow); }), *row.error);
        } else {
            EXPECT_NO_THROW(invite.validate(kNow));
            EXPECT_NO_THROW(invite.pairingURL(kNow));
        }
    }
}

TEST(LinkPairingInvite, TheURLIsAtMost300Bytes)
{
    // A lower-case UUID and ceremonies 1 leave 56 bytes for the name.
    const OruLinkPairingInvite fits = inviteOf(offerOf(kLowerUUID, QString(56, QLatin1Char('n'))));
    const QString text = fits.pairingURL(kNow).toString(QUrl::FullyEncoded);
    EXPECT_EQ(text.toUtf8().size(), 300);
    EXPECT_TRUE(text.startsWith(QLatin1String("oru://link/v2#")));
    EXPECT_EQ(OruLinkPairingInvite::fromPairingURL(text), fits);

    // One more byte makes 215 bytes, 287 characters and a URL of 301. The name is far below the
    // 255 bytes its length field can hold, so here it is the URL limit that refuses it.
    EXPECT_EQ(linkCaseOf([] { inviteOf(offerOf(kLowerUUID, QString(57, QLatin1Char('n')))).pairingURL(kNow); }),
              OruLinkError::invalidInvite);
    // Bytes, not characters: 28 two-byte characters are 56 bytes, 29 are not.
    EXPECT_NO_THROW(inviteOf(offerOf(kLowerUUID, QString(28, QChar(0xe9)))).pairingURL(kNow));
    EXPECT_EQ(linkCaseOf([] { inviteOf(offerOf(kLowerUUID, QString(29, QChar(0xe9)))).pairingURL(kNow); }),
              OruLinkError::invalidInvite);
}

TEST(LinkPairingInvite, URLsUseOnlyTheBase64URLAlphabetAndReadBack)
{
    // The seed fixes the generator's sequence, but the standard leaves the mapping done by
    // uniform_int_distribution to the library. The bytes can differ between platforms, so nothing
    // below may depend on particular values.
    std::mt19937 random(55);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 200; ++i) {
        // The key seeds run from 1 to 200, which leaves out zero, not a valid private key. The
        // names "Desk 0" to "Desk 199" are 6 to 8 bytes long, giving compact forms of 164, 165 and
        // 166 bytes, so every remainder modulo 3 occurs and with it each case where base64 would
        // or would not need padding.
        OruLinkPairingOffer offer = offerOf(kLowerUUID, QStringLiteral("Desk ") + QString::number(i), char(1 + i % 200));
        for (char &c : offer.nonce)
            c = char(byte(random));
        OruLinkPairingInvite invite = inviteOf(offer);
        invite.address.publicKey = filled(char(byte(random)), 32);
        const QString text = invite.pairingURL(kNow).toString(QUrl::FullyEncoded);
        const QString fragment = text.mid(14);
        EXPECT_FALSE(fragment.contains(QLatin1Char('+')) || fragment.contains(QLatin1Char('/'))
                     || text.contains(QLatin1Char('=')))
            << qPrintable(text);
        EXPECT_EQ(OruLinkPairingInvite::fromPairingURL(text), invite);
    }
}

TEST(LinkPairingInvite, BadURLsAndCompactFormsAreRefusedCleanly)
{
    const OruLinkPairingInvite invite = inviteOf();
    const QByteArray compact = invite.compactBytes();
    const QString good = invite.pairingURL(kNow).toString(QUrl::FullyEncoded);
    // Builds a URL around any bytes without going through pairingURL, which would refuse a broken
    // invite. The assertion below shows that it gives the same text as pairingURL for a good one,
    // so the refusals come from the bytes and not from the way they were wrapped.
    const auto urlOf = [](const QByteArray &bytes) {
        return QStringLiteral("oru://link/v2#")
               + QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    ASSERT_EQ(urlOf(compact), good);

    QByteArray offCurve = compact;
    // The agreement key starts at offset 33 with its prefix byte, so its x coordinate is the 32
    // bytes from 34.
    offCurve.replace(34, 32, QByteArray(32, char(0xff))); // an x coordinate past the field prime
    QByteArray badPrefix = compact;
    // A compressed point starts with 2 or 3, depending on whether y is even or odd.
    badPrefix[33] = 5;
    QByteArray badTag = compact;
    // The tags in use are 0, 1 and 2.
    badTag[kTagOffset] = 7;
    QByteArray badUTF8 = compact;
    // Tag and UUID take 17 bytes, so the name's length byte is at 131 + 17 = 148 and its text
    // starts at 149. The byte 0xff does not occur in valid UTF-8.
    badUTF8[kTagOffset + 17 + 1] = char(0xff); // first byte of the name
    // The good form is 162 bytes, or 216 characters. One added character gives 217, a length
    // base64 cannot have; two give 163 bytes, one left over after the lifetime; four fewer cut off
    // exactly the 3 lifetime bytes. Scheme, host and version are matched as written, so even LINK
    // in capitals is refused.
    const QString urls[] = {
        QStringLiteral("https://link/v2#") + good.mid(14),
        QStringLiteral("oru://LINK/v2#") + good.mid(14),
        QStringLiteral("oru://link/v1#") + good.mid(14),
        QStringLiteral("oru://link/v2?") + good.mid(14),
        QStringLiteral("oru://link/v2#"),
        good + QLatin1Char('='),
        good.left(good.size() - 2) + QStringLiteral("+/"),
        good + QLatin1Char('A'), // a length no base64 text has
        good + QStringLiteral("AA"), // one byte more than the form holds
        good.left(good.size() - 4),
        good + QString(300, QLatin1Char('A')),
        urlOf(QByteArray()),
        urlOf(QByteArray(1, '\2')),
        urlOf(QByteArray(1, '\4') + compact.mid(1)),
        urlOf(offCurve),
        urlOf(badPrefix),
        urlOf(badTag),
        urlOf(badUTF8),
        urlOf(char(3) + compact.mid(1)),                  // lead 3 without its ceremonies byte
        urlOf(char(3) + compact.mid(1) + char(0)),        // ceremonies that hold no flag
        urlOf(char(3) + compact.mid(1) + char(4)),
        urlOf(compact + char(1)),
    };
    for (const QString &url : urls) {
        SCOPED_TRACE(qPrintable(url));
        EXPECT_EQ(linkCaseOf([&] { OruLinkPairingInvite::fromPairingURL(url); }), OruLinkError::invalidInvite);
    }
    // Extra bits in the ceremonies byte are dropped as they are in JSON: 6 is binary 110, and
    // without the unknown bit 2 remains.
    EXPECT_EQ(OruLinkPairingInvite::fromPairingURL(urlOf(char(3) + compact.mid(1) + char(6))).ceremonies, 2);
}

// Random damage must end in one of two ways, an invite with keys of the right size or an
// invalidInvite error. Other exceptions, such as one from the key or text handling, count as
// failures.
TEST(LinkPairingInvite, MutatedCompactFormsOnlyFailAsInvalidInvites)
{
    const QByteArray compact = inviteOf(offerOf(QStringLiteral("phone-1"))).compactBytes();
    std::mt19937 random(13);
    int read = 0;
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        QByteArray m = compact;
        // The rounds cycle through one to four edits. Rounds with a single edit matter for the
        // last check, as small changes, in the nonce for instance, can still leave a readable
        // form.
        const int edits = 1 + i % 4;
        for (int e = 0; e < edits; ++e) {
            // The position is at most the last index, so a truncation drops at least one byte and
            // an insertion lands before an existing byte.
            const auto at = std::uniform_int_distribution<qsizetype>(0, m.size() - 1)(random);
            switch (random() % 3) {
            case 0: m[at] = char(random()); break;
            case 1: m.truncate(at); break;
            default: m.insert(at, char(random())); break;
            }
            // An empty array has no position to pick: the range would run from 0 to -1, which the
            // distribution does not allow. This leaves the edit loop, and the empty form is still
            // read below.
            if (m.isEmpty())
                break;
        }
        try {
            const auto invite = OruLinkPairingInvite::fromCompactBytes(m);
            ++read;
            // Reading restores the full 65-byte point from the 33 compressed bytes, so later code
            // does not have to deal with the short form.
            EXPECT_EQ(invite.responderOffer.publicKey.size(), 65);
            EXPECT_EQ(invite.address.publicKey.size(), 32);
        } catch (const OruLinkError &e) {
            ++refused;
            EXPECT_EQ(e.which(), OruLinkError::invalidInvite);
        } catch (const std::exception &e) {
            // Recorded as a failure without ending the loop, with the bytes in hex so that the
            // case can be repeated even though the random positions may differ elsewhere.
            ADD_FAILURE() << "a " << typeid(e).name() << " escaped for " << m.toHex().constData();
        }
    }
    // Guards the test itself: with too few refusals, or with no form that still reads, one of the
    // two outcomes would hardly have been tried.
    EXPECT_GT(refused, 1000);
    EXPECT_GT(read, 0) << "some single-byte changes still read as an invite";
}

// The tag is an HMAC under the root key over label, zero byte, peer id, zero byte, role, zero byte
// and transcript hash. The zero bytes mark where one field ends and the next begins.
TEST(LinkPairingConfirmation, MessageLayoutAndTags)
{
    // An empty hash leaves just the fixed parts. The hex 004100 is the letter A between two zero
    // bytes, so the whole is 31 + 3 + 9 + 1 = 44 bytes.
    const QByteArray message = pairingConfirmationMessage(QStringLiteral("A"), OruLinkPairingRole::responder, {});
    EXPECT_EQ(message, QByteArray(OruLinkPairing::kConfirmationLabel) + QByteArray::fromHex("004100")
                           + QByteArray("responder") + QByteArray(1, '\0'));
    EXPECT_EQ(message.size(), 31 + 3 + 9 + 1);

    const QByteArray hash = Crypto::sha256("transcript");
    const auto phone = OruLinkPairingConfirmation::make(rootKey(), QStringLiteral("phone-1"), OruLinkPairingRole::requester, hash);
    EXPECT_EQ(phone.authenticationTag,
              Crypto::hmacSha256(rootKey(), pairingConfirmationMessage(QStringLiteral("phone-1"), OruLinkPairingRole::requester, hash)));
    EXPECT_TRUE(phone.verifiesAsRequester(rootKey(), QStringLiteral("phone-1"), hash));

    struct Row
    {
        const char *what;
        // The arguments are the confirmation, the expected peer id, the expected hash and the root
        // key. A row can thus alter what was received or what the verifier expects, and either
        // must make verification fail.
        std::function<void(OruLinkPairingConfirmation &, QString &, QByteArray &, QByteArray &)> change;
    };
    const Row refused[] = {
        {"another peer", [](auto &, QString &peer, auto &, auto &) { peer = QStringLiteral("phone-2"); }},
        {"role responder", [](auto &c, auto &, auto &, auto &) { c.role = OruLinkPairingRole::responder; }},
        {"another transcript", [](auto &, auto &, QByteArray &h, auto &) { h = Crypto::sha256("other"); }},
        {"tag flipped", [](auto &c, auto &, auto &, auto &) { c.authenticationTag[5] = char(c.authenticationTag[5] ^ 1); }},
        {"tag shortened", [](auto &c, auto &, auto &, auto &) { c.authenticationTag.chop(1); }},
        {"another root key", [](auto &, auto &, auto &, QByteArray &k) { k = rootKey(0x23); }},
        {"the responder's own tag",
         [&](auto &c, auto &, auto &, auto &) {
             // A genuine tag made for the responder, relabelled as the requester's. The role is
             // part of the authenticated message, so a confirmation from one side cannot be turned
             // round and used as the other's.
             c = OruLinkPairingConfirmation::make(rootKey(), QStringLiteral("phone-1"), OruLinkPairingRole::responder, hash);
             c.role = OruLinkPairingRole::requester;
         }},
    };
    for (const Row &row : refused) {
        SCOPED_TRACE(row.what);
        // Fresh copies for each row, since the change works through references and the shared
        // values must stay intact.
        OruLinkPairingConfirmation c = phone;
        QString peer = QStringLiteral("phone-1");
        QByteArray expectedHash = hash;
        QByteArray key = rootKey();
        row.change(c, peer, expectedHash, key);
        EXPECT_FALSE(c.verifiesAsRequester(key, peer, expectedHash));
    }
}

// The accepted shape is oru_sk_ followed by 64 lower-case hex digits.
const QString kValidKey = QStringLiteral("oru_sk_") + QString(64, QLatin1Char('a'));

// The check reports a bad account by throwing invalidWireMessage, and the test looks at that
// alone. The label must have 1 to 64 bytes of UTF-8, counted in bytes and not in characters.
TEST(LinkAccountDelegation, AccountAndLabelRules)
{
    struct Row
    {
        QString apiKey;
        QString label;
        bool valid;
    };
    // Sixteen hex digits four times over make 64, so each digit appears in the accepted key. The
    // rows then miss by one character in either direction, by letter case, by prefix or by the
    // first letter after f.
    const QString digits = QStringLiteral("0123456789abcdef").repeated(4);
    const Row rows[] = {
        {QStringLiteral("oru_sk_") + digits, QStringLiteral("Work"), true},
        {QStringLiteral("oru_sk_") + digits.toUpper(), QStringLiteral("Work"), false},
        {QStringLiteral("oru_sk_") + digits.left(63), QStringLiteral("Work"), false},
        {QStringLiteral("oru_sk_") + digits + QLatin1Char('0'), QStringLiteral("Work"), false},
        {QStringLiteral("oru_pk_") + digits, QStringLiteral("Work"), false},
        {digits, QStringLiteral("Work"), false},
        {QStringLiteral("oru_sk_") + digits.left(63) + QLatin1Char('g'), QStringLiteral("Work"), false},
        {kValidKey, QString(), false},
        {kValidKey, QString(64, QLatin1Char('l')), true},
        {kValidKey, QString(65, QLatin1Char('l')), false},
        {kValidKey, QString(32, QChar(0xe9)), true},  // 64 bytes
        {kValidKey, QString(33, QChar(0xe9)), false}, // 66 bytes
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(qPrintable(row.apiKey + QLatin1Char(' ') + row.label));
        if (row.valid)
            EXPECT_NO_THROW(isValidDelegatedAccount(row.apiKey, row.label));
        else
            EXPECT_EQ(linkCaseOf([&] { isValidDelegatedAccount(row.apiKey, row.label); }), OruLinkError::invalidWireMessage);
    }
}

// What the phone sends: the record sealed under the delegation key.
QByteArray sealAsPhone(const QByteArray &plaintext, const QString &peerID = QStringLiteral("phone-1"),
                       const QString &responderID = kMacID, const QByteArray &hash = Crypto::sha256("t"))
{
    // The key depends on the root key and the transcript hash, and the associated data on both
    // device ids. None of these travel in the box, so the opener has to supply the same values
    // itself.
    return Crypto::chachaSeal(accountDelegationKey(rootKey(), hash), plaintext,
                              accountDelegationAssociatedData(peerID, responderID))
        .combined();
}

OruLinkAccountDelegation openAsMac(const QByteArray &sealed)
{
    // Uses the same ids and hash as the defaults of sealAsPhone, so a box sealed with the defaults
    // opens, and changing any one of its later arguments makes the two sides disagree.
    return openAccountDelegation(sealed, rootKey(), Crypto::sha256("t"), QStringLiteral("phone-1"), kMacID);
}

// A delegation's JSON padded with an unknown key to exactly `plainBytes`.
QByteArray paddedDelegation(qsizetype plainBytes)
{
    Json::Value json = OruLinkAccountDelegation{kValidKey, QStringLiteral("Home")}.toJson();
    json["pad"] = "";
    // Measured with the pad key already present but empty, so its name, quotes and comma are
    // counted. Each 'p' then adds exactly one byte, as it needs no escaping.
    const qsizetype base = Json::write(json).size();
    // The requested size must not be below the base size: a negative difference would turn into a
    // huge unsigned length in the cast.
    json["pad"] = std::string(static_cast<std::size_t>(plainBytes - base), 'p');
    return Json::write(json);
}

TEST(LinkAccountDelegation, OpensOnlyWhatThisPhoneSealedForThisComputer)
{
    // The transcript hash goes into the key derivation, which ties the account to this one
    // pairing; a box from a pairing with another transcript does not open under this key.
    EXPECT_EQ(accountDelegationKey(rootKey(), Crypto::sha256("t")),
              Crypto::hkdfSha256(rootKey(), Crypto::sha256("t"), OruLinkPairing::kAccountDelegationLabel, 32));
    // The order is phone first, then computer, so swapping the two ids gives different associated
    // data and the box does not open.
    EXPECT_EQ(accountDelegationAssociatedData(QStringLiteral("p"), QStringLiteral("m")),
              QByteArray(OruLinkPairing::kAccountLabel) + "p|m");

    const QByteArray genuine = OruLinkCoding::encode(OruLinkAccountDelegation{kValidKey, QStringLiteral("Home")}.toJson());
    EXPECT_EQ(openAsMac(sealAsPhone(genuine)), (OruLinkAccountDelegation{kValidKey, QStringLiteral("Home")}));

    // The largest box opens; one byte more is refused although it would open.
    const QByteArray largest = sealAsPhone(paddedDelegation(4096 - 28));
    ASSERT_EQ(largest.size(), 4096);
    EXPECT_EQ(openAsMac(largest).label, QStringLiteral("Home"));
    const QByteArray over = sealAsPhone(paddedDelegation(4097 - 28));
    ASSERT_EQ(over.size(), 4097);
    EXPECT_EQ(linkCaseOf([&] { openAsMac(over); }), OruLinkError::invalidWireMessage);

    QByteArray altered = sealAsPhone(genuine);
    // One flipped bit is enough for the Poly1305 tag to mismatch, so opening fails instead of
    // returning changed text.
    altered[20] = char(altered[20] ^ 0x40);
    // An empty text already seals to 28 bytes, so 27 cannot hold nonce and tag. The next rows fail
    // authentication; from "not JSON" on, the box opens and its content is refused. All give the
    // same error, so JSON and cipher failures must be converted before they reach the caller.
    const std::pair<const char *, QByteArray> refused[] = {
        {"27 bytes", sealAsPhone({}).left(27)},
        {"nothing", QByteArray()},
        {"another phone's id", sealAsPhone(genuine, QStringLiteral("phone-2"))},
        {"sealed for another computer", sealAsPhone(genuine, QStringLiteral("phone-1"), QStringLiteral("other-mac"))},
        {"another transcript", sealAsPhone(genuine, QStringLiteral("phone-1"), kMacID, Crypto::sha256("u"))},
        {"altered", altered},
        {"not JSON", sealAsPhone("not json")},
        {"not the record", sealAsPhone(R"({"apiKey":1,"label":"x"})")},
        {"an invalid account", sealAsPhone(OruLinkCoding::encode(OruLinkAccountDelegation{kValidKey.toUpper(), QStringLiteral("x")}.toJson()))},
        {"an empty label", sealAsPhone(OruLinkCoding::encode(OruLinkAccountDelegation{kValidKey, QString()}.toJson()))},
    };
    for (const auto &[what, sealed] : refused) {
        SCOPED_TRACE(what);
        EXPECT_EQ(linkCaseOf([&] { openAsMac(sealed); }), OruLinkError::invalidWireMessage);
    }
}

// The payload is a bare JSON string, not an object as in the other frames. It uses the standard
// base64 alphabet with padding, unlike the URL, and a slash in it must not be escaped, as the text
// is compared exactly.
TEST(LinkAccountDelegation, TheFrameCarriesTheBoxAsABase64String)
{
    const QByteArray sealed = sealAsPhone(OruLinkCoding::encode(OruLinkAccountDelegation{kValidKey, QStringLiteral("Home")}.toJson()));
    const auto frame = OruLinkWireFrame::make(QStringLiteral("d"), Kind::accountDelegation, Json::fromBase64(sealed));
    EXPECT_EQ(frame.payload, '"' + sealed.toBase64() + '"');
    // Decoding the frame only recovers the sealed bytes. Authentication and the account rules come
    // in the separate opening step, which needs the root key, the hash and both ids.
    EXPECT_EQ(openAsMac(OruLinkWireFrame::decode(frame.encoded()).decodeSealedData()).apiKey, kValidKey);
}

} // namespace LinkPairingMessagesTests
