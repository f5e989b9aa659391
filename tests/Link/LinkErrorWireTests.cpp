// Link errors, failure codes and the wire frame.
#include "oru/Link/LinkError.h"
#include "oru/Link/LinkRecords.h"
#include "oru/Link/LinkWireFrame.h"

#include "oru/Platform/Crypto.h"
#include "tests/Link/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <QUuid>

namespace LinkErrorWireTests {

using LinkTestSupport::linkCaseOf;

using Kind = OruLinkWireKind;

// Takes the bytes with their length and without conversion, so text that is not valid UTF-8
// reaches the decoder unchanged.
QByteArray frameJson(const std::string &text)
{
    return QByteArray::fromStdString(text);
}

TEST(LinkErrors, EveryCaseHasItsDescriptionAndWireFailure)
{
    // One row for each case, in declared order. Five cases have a failure code of their own; the
    // other eighteen share invalid-request, so the other side cannot tell those apart by code.
    struct Row
    {
        OruLinkError::Case which;
        const char *description;
        const char *code;
    };
    const Row rows[] = {
        {OruLinkError::invalidPairingOffer, "The O.ru Link pairing offer is invalid.", "invalid-request"},
        {OruLinkError::pairingExpired, "The O.ru Link pairing offer expired.", "invalid-request"},
        {OruLinkError::biometricUnavailable, "Strong biometrics are required for remote External Brain access.", "invalid-request"},
        {OruLinkError::biometricRequired, "Biometric authorization did not complete.", "invalid-request"},
        {OruLinkError::secureEnclaveUnavailable, "This device cannot create the protected O.ru Link key.", "invalid-request"},
        {OruLinkError::secureRandomUnavailable, "This device could not create secure O.ru Link randomness.", "invalid-request"},
        {OruLinkError::missingPairingKey, "This device is no longer paired. Pair it again.", "invalid-request"},
        {OruLinkError::invalidChallenge, "The O.ru Link session challenge is invalid.", "invalid-request"},
        {OruLinkError::expiredSession, "The O.ru Link session expired. Authorize it again.", "session-expired"},
        {OruLinkError::invalidEnvelope, "The encrypted O.ru Link message is invalid.", "invalid-request"},
        {OruLinkError::replay, "O.ru Link rejected a repeated or out of order message.", "invalid-request"},
        {OruLinkError::unauthorizedBrain, "This device is not allowed to query that External Brain.", "brain-denied"},
        {OruLinkError::invalidQuestion, "The remote question is empty or too large.", "invalid-request"},
        {OruLinkError::responseTooLarge, "The remote answer exceeded O.ru Link limits.", "invalid-request"},
        {OruLinkError::invalidSourcePath, "O.ru Link rejected unsafe source metadata.", "invalid-request"},
        {OruLinkError::revoked, "This O.ru Link device has been revoked.", "revoked"},
        {OruLinkError::storage, "O.ru Link could not update its protected local state.", "invalid-request"},
        {OruLinkError::invalidInvite, "This O.ru Link invitation is invalid or expired.", "invalid-request"},
        {OruLinkError::invalidWireMessage, "O.ru Link rejected an invalid network message.", "invalid-request"},
        {OruLinkError::transportUnavailable, "O.ru Link is unavailable on this network.", "invalid-request"},
        {OruLinkError::rateLimited, "This linked device has reached its session question limit.", "session-limit"},
        {OruLinkError::disclosureLimit,
         "This O.ru Link session reached its private response limit. Authorize a new session to continue.",
         "response-limit"},
        {OruLinkError::cancelled, "The O.ru Link request was stopped.", "invalid-request"},
    };
    // Together with the index check in the loop this proves that no case is left out or listed
    // twice: there are as many rows as cases, and row i holds case i. A new case needs a row at
    // its own position.
    ASSERT_EQ(std::size(rows), std::size_t(OruLinkError::kCaseCount));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(OruLinkError::name(rows[i].which));
        // For example, expiredSession is row 8 and must have the value 8. Inserting a case in the
        // middle of the enum shifts the later values and fails here.
        EXPECT_EQ(int(rows[i].which), int(i)) << "cases keep their declared order";
        const OruLinkError error(rows[i].which);
        EXPECT_EQ(error.description(), QString::fromUtf8(rows[i].description));
        EXPECT_EQ(wireFailure(error).code, QLatin1String(rows[i].code));
        // The same error held in an exception_ptr has to give the same code, so the type must be
        // recovered from the pointer and not fall back to the general failure.
        EXPECT_EQ(wireFailure(std::make_exception_ptr(error)).code, QLatin1String(rows[i].code));
    }
}

TEST(LinkErrors, WireMessagesAreTheirOwnTexts)
{
    // These texts differ from the local descriptions: an expired session reads "Authorize O.ru
    // Link again." on the wire. Two limit cases share one message and differ only in their code,
    // session-limit or response-limit, so a receiver has to tell them apart by code.
    const struct
    {
        OruLinkError::Case which;
        const char *message;
    } rows[] = {
        {OruLinkError::expiredSession, "Authorize O.ru Link again."},
        {OruLinkError::unauthorizedBrain, "That External Brain is not shared with this device."},
        {OruLinkError::revoked, "This device is no longer linked."},
        {OruLinkError::rateLimited, "Authorize a new session to continue."},
        {OruLinkError::disclosureLimit, "Authorize a new session to continue."},
        {OruLinkError::invalidEnvelope, "O.ru Link rejected this request."},
        {OruLinkError::replay, "O.ru Link rejected this request."},
        {OruLinkError::invalidSourcePath, "O.ru Link rejected this request."},
    };
    for (const auto &row : rows)
        EXPECT_EQ(wireFailure(OruLinkError(row.which)).message, QLatin1String(row.message)) << OruLinkError::name(row.which);
    // The second sentence of the disclosure description is the wire message.
    EXPECT_TRUE(OruLinkError(OruLinkError::disclosureLimit).description().endsWith(wireFailure(OruLinkError::disclosureLimit).message));
}

TEST(LinkErrors, ErrorsOfOtherKindsReadAsInvalidRequest)
{
    // The failure for anything that is not a link error. Its text is fixed, so details such as
    // "bad point" below do not go out on the wire.
    const OruLinkWireFailureText expected{QStringLiteral("invalid-request"), QStringLiteral("O.ru Link rejected this request.")};
    EXPECT_EQ(wireFailure(std::make_exception_ptr(Crypto::Error("bad point"))), expected);
    EXPECT_EQ(wireFailure(std::make_exception_ptr(Json::TypeError("a", "b"))), expected);
    // A thrown int does not derive from std::exception, so handling only that base class would let
    // it escape.
    EXPECT_EQ(wireFailure(std::make_exception_ptr(42)), expected);
    // A null exception_ptr must not be passed to std::rethrow_exception, so wireFailure has to
    // deal with it before any rethrow.
    EXPECT_EQ(wireFailure(std::exception_ptr()), expected);
    EXPECT_TRUE(OruLinkError(OruLinkError::replay) == OruLinkError(OruLinkError::replay));
    EXPECT_FALSE(OruLinkError(OruLinkError::replay) == OruLinkError(OruLinkError::invalidEnvelope));
}

// ---------------------------------------------------------------- frames

QByteArray validFrame(const QString &requestID = QStringLiteral("r-1"), const QByteArray &payload = "{\"deviceID\":\"p\"}")
{
    // The version is left alone because a new frame starts with version 1, as the encoded text in
    // the next test shows.
    OruLinkWireFrame frame;
    frame.requestID = requestID;
    frame.kind = Kind::sessionStart;
    frame.payload = payload;
    return frame.encoded();
}

TEST(LinkWireFrame, EncodesExactlyFourSortedKeysWithoutSpacesOrEscapedSlashes)
{
    OruLinkWireFrame frame;
    frame.requestID = QStringLiteral("req/1");
    frame.kind = Kind::envelope;
    // These characters decode to the bytes ff ff 3f and are chosen for their slashes: encoding
    // must give them back as they are, not as \/. The slash in the request ID checks the same for
    // ordinary text.
    frame.payload = QByteArray::fromBase64("//8/");
    // Compared as exact text, so a change in key order or spacing fails even where the JSON would
    // mean the same.
    EXPECT_EQ(frame.encoded(), QByteArray(R"({"kind":"envelope","payload":"//8/","requestID":"req/1","version":1})"));
    EXPECT_EQ(OruLinkWireFrame::decode(frame.encoded()), frame);
}

TEST(LinkWireFrame, DecodingAcceptsAnyKeyOrderAndIgnoresUnknownKeys)
{
    // The payload e30= is base64 for {}, which is no complete sessionStart record. The frame still
    // decodes, because the payload's content is looked at only when a typed decoder is called.
    const auto frame = OruLinkWireFrame::decode(
        frameJson(R"({"extra":[1,2],"version":1,"payload":"e30=","requestID":"abc","kind":"sessionStart"})"));
    EXPECT_EQ(frame.requestID, QStringLiteral("abc"));
    EXPECT_EQ(frame.kind, Kind::sessionStart);
    EXPECT_EQ(frame.payload, QByteArray("{}"));
}

TEST(LinkWireFrame, EveryKindRoundTripsByItsCaseName)
{
    // Listed in enum order, since the loop turns the index into a Kind: index 6 must be envelope
    // in both directions. A kind inserted before the end moves the later values and fails here.
    const char *names[] = {"pairingOffer", "pairingConfirmation", "sessionStart", "sessionChallenge",
                           "sessionAuthorization", "sessionAccepted", "envelope", "failure",
                           "accountDelegation", "pairingCommit", "pairingNonce"};
    for (int i = 0; i < 11; ++i) {
        const auto kind = static_cast<Kind>(i);
        EXPECT_EQ(OruLinkWire::kindName(kind), QLatin1String(names[i]));
        EXPECT_EQ(OruLinkWire::kindFromName(QLatin1String(names[i])), kind);
    }
    EXPECT_TRUE(OruLinkWire::isPairingKind(Kind::pairingNonce));
    EXPECT_FALSE(OruLinkWire::isPairingKind(Kind::sessionStart));
}

TEST(LinkWireFrame, RefusesMalformedFrames)
{
    // The rows that are objects differ in one point from an acceptable frame with version 1,
    // request ID a, kind envelope and an empty payload, so that point is what gets refused. Among
    // them, version 1.0 shows that the number must be written as an integer, and e30 that base64
    // padding is required.
    const std::string bad[] = {
        "",
        R"({"version":2,"requestID":"a","kind":"envelope","payload":""})",
        R"({"version":0,"requestID":"a","kind":"envelope","payload":""})",
        R"({"version":"1","requestID":"a","kind":"envelope","payload":""})",
        R"({"version":1.0,"requestID":"a","kind":"envelope","payload":""})",
        R"({"version":1,"requestID":"","kind":"envelope","payload":""})",
        R"({"version":1,"requestID":"a","kind":"Envelope","payload":""})",
        R"({"version":1,"requestID":"a","kind":"ping","payload":""})",
        R"({"version":1,"requestID":"a","kind":"envelope","payload":"***"})",
        R"({"version":1,"requestID":"a","kind":"envelope","payload":"e30"})",
        R"({"version":1,"requestID":"a","kind":"envelope"})",
        R"({"version":1,"kind":"envelope","payload":""})",
        R"({"requestID":"a","kind":"envelope","payload":""})",
        R"({"version":1,"requestID":7,"kind":"envelope","payload":""})",
        R"([1,2,3])",
        R"("text")",
        R"({"version":1,"requestID":"a","kind":"envelope","payload":""} trailing)",
        "\xff\xfe",
    };
    for (const auto &text : bad) {
        SCOPED_TRACE(text);
        // Bad JSON, wrong types and wrong values all end in the same case, so callers need to
        // handle only one error from decode.
        EXPECT_EQ(linkCaseOf([&] { OruLinkWireFrame::decode(frameJson(text)); }), OruLinkError::invalidWireMessage);
    }
}

TEST(LinkWireFrame, RequestIDsAreMeasuredInUtf8Bytes)
{
    const QString ascii128 = QStringLiteral("a").repeated(128);
    EXPECT_EQ(OruLinkWireFrame::decode(validFrame(ascii128)).requestID, ascii128);
    const auto encodedWith = [](const QString &id) {
        // Writes the JSON by hand because OruLinkWireFrame::make refuses IDs that are too long,
        // and the check under test is the one in decode. The ID goes in unescaped, so it must hold
        // no quotes or backslashes.
        return frameJson(R"({"version":1,"kind":"envelope","payload":"","requestID":")" + id.toStdString() + "\"}");
    };
    EXPECT_EQ(linkCaseOf([&] { OruLinkWireFrame::decode(encodedWith(QStringLiteral("a").repeated(129))); }),
              OruLinkError::invalidWireMessage);
    // 43 three-byte characters: 129 bytes.
    EXPECT_EQ(linkCaseOf([&] { OruLinkWireFrame::decode(encodedWith(QStringLiteral("\u20ac").repeated(43))); }),
              OruLinkError::invalidWireMessage);
    // 42 characters of three bytes make 126, within the limit of 128. The result of size is 42
    // because each one is a single UTF-16 unit.
    EXPECT_EQ(OruLinkWireFrame::decode(encodedWith(QStringLiteral("\u20ac").repeated(42))).requestID.size(), 42);
}

TEST(LinkWireFrame, SizeLimitComesBeforeParsing)
{
    // 131073 bytes of garbage and of a valid-looking frame both fail; the
    // limit itself passes.
    QByteArray frame = frameJson(R"({"version":1,"requestID":"a","kind":"envelope","payload":"","pad":")");
    const QByteArray tail = "\"}";
    // The filler makes the total come out at the limit whatever the prefix length. It sits in the
    // unknown key pad, which decoding ignores, so the length alone separates this frame from the
    // longer one below.
    QByteArray exact = frame + QByteArray(131072 - frame.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(exact.size(), 131072);
    EXPECT_EQ(OruLinkWireFrame::decode(exact).requestID, QStringLiteral("a"));
    QByteArray over = frame + QByteArray(131073 - frame.size() - tail.size(), 'x') + tail;
    EXPECT_EQ(linkCaseOf([&] { OruLinkWireFrame::decode(over); }), OruLinkError::invalidWireMessage);
    EXPECT_EQ(linkCaseOf([&] { OruLinkWireFrame::decode(QByteArray(131073, '{')); }), OruLinkError::invalidWireMessage);
}

TEST(LinkWireFrame, EmptyPayloadDecodesAsFrameButNotAsRecord)
{
    const auto frame = OruLinkWireFrame::decode(frameJson(R"({"version":1,"requestID":"a","kind":"sessionStart","payload":""})"));
    EXPECT_TRUE(frame.payload.isEmpty());
    // An empty payload is no JSON text, so reading any record from it fails. The frame decoder
    // does not look into the payload and lets it pass.
    EXPECT_EQ(linkCaseOf([&] { frame.decodeSessionStart(); }), OruLinkError::invalidWireMessage);
    EXPECT_EQ(linkCaseOf([&] { frame.decodePayload<OruLinkEnvelope>(); }), OruLinkError::invalidWireMessage);
}

TEST(LinkWireFrame, PayloadDecodingChecksTheFrameAgainAndTheShape)
{
    auto frame = OruLinkWireFrame::make(QStringLiteral("q"), Kind::sessionStart, OruLinkSessionStart{QStringLiteral("phone")});
    EXPECT_EQ(frame.decodeSessionStart().deviceID, QStringLiteral("phone"));
    // The payload is valid JSON but holds only deviceID, so reading it as another record fails on
    // its shape.
    EXPECT_EQ(linkCaseOf([&] { frame.decodePayload<OruLinkSessionAuthorization>(); }), OruLinkError::invalidWireMessage);
    // Fields can be changed after make has checked them, so the payload decoders have to check
    // again. Each copy below starts from the good frame and breaks one field.
    auto other = frame;
    other.version = 2;
    EXPECT_EQ(linkCaseOf([&] { other.decodeSessionStart(); }), OruLinkError::invalidWireMessage);
    other = frame;
    other.requestID.clear();
    EXPECT_EQ(linkCaseOf([&] { other.decodeSessionStart(); }), OruLinkError::invalidWireMessage);
    other = frame;
    // One byte over the payload limit of 131072.
    other.payload = QByteArray(131073, ' ');
    EXPECT_EQ(linkCaseOf([&] { other.decodeSessionStart(); }), OruLinkError::invalidWireMessage);
}

TEST(LinkWireFrame, SealedDataIsAJsonStringOfBase64)
{
    // Json::fromBase64 is given the raw bytes here, not base64: it returns a JSON string holding
    // their base64 form, as the payload on the next line shows. decodeSealedData goes the other
    // way.
    auto frame = OruLinkWireFrame::make(QStringLiteral("q"), Kind::accountDelegation, Json::fromBase64("box/bytes"));
    EXPECT_EQ(frame.payload, QByteArray("\"Ym94L2J5dGVz\""));
    EXPECT_EQ(frame.decodeSealedData(), QByteArray("box/bytes"));
    frame.payload = "{}";
    EXPECT_EQ(linkCaseOf([&] { frame.decodeSealedData(); }), OruLinkError::invalidWireMessage);
}

TEST(LinkWireFrame, BuilderRefusesBadRequestIDsAndOversizedPayloads)
{
    const OruLinkFailure failure{QStringLiteral("c"), QStringLiteral("m")};
    EXPECT_EQ(linkCaseOf([&] { OruLinkWireFrame::make(QString(), Kind::failure, failure); }), OruLinkError::invalidWireMessage);
    EXPECT_EQ(linkCaseOf([&] { OruLinkWireFrame::make(QStringLiteral("a").repeated(129), Kind::failure, failure); }),
              OruLinkError::invalidWireMessage);
    const Json::Value big = std::string(131071, 'x'); // 131073 bytes with its quotes
    EXPECT_EQ(linkCaseOf([&] { OruLinkWireFrame::make(QStringLiteral("a"), Kind::failure, big); }), OruLinkError::invalidWireMessage);
    // 131070 characters and two quotes make 131072 bytes, exactly the limit. make checks only the
    // payload's own size; whether the whole frame fits is decided in encoded, as the next test
    // shows.
    const Json::Value fits = std::string(131070, 'x');
    EXPECT_EQ(OruLinkWireFrame::make(QStringLiteral("a"), Kind::failure, fits).payload.size(), 131072);
}

TEST(LinkWireFrame, PayloadsNearTheLimitBuildButMayNotEncode)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The sizes below count on a 36-character ID; another length would move the point where the
    // frame stops fitting.
    ASSERT_EQ(id.size(), 36);
    // The payload JSON is a string: its bytes are the text plus two quotes.
    const auto frameOf = [&](int payloadBytes) {
        return OruLinkWireFrame::make(id, Kind::envelope, Json::Value(std::string(payloadBytes - 2, 'x')));
    };
    // 98232 bytes are 32744 groups of three and so 130976 base64 characters. The keys,
    // punctuation, kind, version and ID add 95, which makes 131071, one below the limit.
    const auto fits = frameOf(98232);
    EXPECT_EQ(fits.encoded().size(), 131071);
    // One more byte starts a new base64 group of four: 130980 and 95 make 131075, over the limit
    // of 131072. make accepts the payload, so a sender has to expect the error from encoded.
    const auto over = frameOf(98233);
    EXPECT_EQ(over.payload.size(), 98233);
    EXPECT_EQ(linkCaseOf([&] { over.encoded(); }), OruLinkError::invalidWireMessage);
}

TEST(LinkWireFrame, PairingFailedReply)
{
    const auto withID = OruLinkWireFrame::decode(pairingFailedReply(QStringLiteral("req-9")));
    EXPECT_EQ(withID.requestID, QStringLiteral("req-9"));
    EXPECT_EQ(withID.kind, Kind::failure);
    const auto failure = withID.decodePayload<OruLinkFailure>();
    EXPECT_EQ(failure.code, QStringLiteral("pairing-failed"));
    EXPECT_EQ(failure.message, QStringLiteral("O.ru Link could not complete pairing. Start again."));

    // No ID and an empty ID are treated alike: the reply gets a new lower-case UUID, because a
    // frame with an empty request ID would be refused.
    for (const std::optional<QString> &none : {std::optional<QString>(), std::optional<QString>(QString())}) {
        const auto fresh = OruLinkWireFrame::decode(pairingFailedReply(none));
        EXPECT_EQ(fresh.requestID.size(), 36);
        EXPECT_EQ(fresh.requestID, fresh.requestID.toLower());
        EXPECT_FALSE(QUuid::fromString(fresh.requestID).isNull());
    }
    // An ID of 200 characters cannot be put in a frame, so the reply falls back to a bare {} and
    // no exception is thrown. That text is not a frame, and decode would refuse it for its missing
    // members.
    EXPECT_EQ(pairingFailedReply(QStringLiteral("a").repeated(200)), QByteArray("{}"));
}

TEST(LinkWireFrame, DatesAreMillisecondsSince1970)
{
    // 1.5 seconds become 1500, written as a whole number. The third member is empty and is left
    // out of the JSON instead of being written as null.
    OruLinkSessionReceipt receipt{QStringLiteral("s"), OruLinkDate::fromSeconds(1.5), std::nullopt};
    EXPECT_EQ(OruLinkCoding::encode(receipt.toJson()), QByteArray(R"({"expiresAt":1500,"sessionID":"s"})"));
    EXPECT_EQ(OruLinkSessionReceipt::fromJson(Json::parse(R"({"expiresAt":1500,"sessionID":"s"})")).expiresAt,
              OruLinkDate::fromSeconds(1.5));
    // A fraction of a millisecond is kept.
    const OruLinkDate fine = OruLinkDate::fromMilliseconds(1500.25);
    // 1500.25 must come back equal, so neither direction may round to whole milliseconds.
    EXPECT_EQ(OruLinkCoding::dateFrom(OruLinkCoding::dateValue(fine)), fine);
}

TEST(LinkWireFrame, FailureFrameCarriesCodeAndMessage)
{
    const auto frame = OruLinkWireFrame::failure(QStringLiteral("x"), QStringLiteral("revoked"),
                                                 QStringLiteral("This device is no longer linked."));
    EXPECT_EQ(frame.kind, Kind::failure);
    // The record's keys are sorted and written without spaces, just like those of the frame around
    // it.
    EXPECT_EQ(frame.payload, QByteArray(R"({"code":"revoked","message":"This device is no longer linked."})"));
    // A record's own decoding reports JSON errors; the frame turns them into
    // invalidWireMessage.
    EXPECT_THROW(OruLinkFailure::fromJson(Json::parse(R"({"code":"x"})")), Json::TypeError);
}

} // namespace LinkErrorWireTests
