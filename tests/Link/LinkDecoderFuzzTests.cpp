// A generated table of mutations over genuine frames and records: every
// mutated input decodes or is refused with a link error; nothing crashes,
// nothing else escapes, and no input makes the decoders hold more than the
// frame limit allows.
#include "LinkTestSupport.h"

#include "oru/Link/LinkHostRouter.h"
#include "oru/Link/LinkPairingMessages.h"
#include "oru/Link/LinkWireFrame.h"

#include <random>

namespace LinkDecoderFuzzTests {

using namespace LinkTestSupport;
using Kind = OruLinkWireKind;

// Genuine inputs the mutations start from.
QList<QByteArray> seedFrames()
{
    // Fixed, so each run builds on the same dates. In milliseconds this is 1800000000000, the text
    // payloadMutations looks for when it puts an overflowing number in place of a date.
    const OruLinkDate now = OruLinkDate::fromSeconds(1800000000);
    OruLinkSessionChallenge c;
    c.sessionID = QStringLiteral("0d7c4a8e-1111-4222-8333-944455556666");
    c.requesterID = QStringLiteral("phone-1");
    c.responderID = kMacID;
    c.nonce = filled(0x55, 32);
    c.issuedAt = now;
    c.expiresAt = now.adding(120);
    const auto keys = OruLinkProtectedKeys::deriveSessionKeys(rootKey(), c);
    OruLinkQuery query = queryOf();
    query.responseMode = OruLinkResponseMode::evidence;
    query.maxEvidenceBytes = 2000;
    // The sequence number 77 is picked to be easy to find as text: payloadMutations replaces it
    // with values at and beyond the edges of an unsigned 64-bit number. If it changes here, the
    // search text there must change with it.
    const auto envelope = OruLinkProtectedKeys::sealEnvelope(query, OruLinkMessageKind::query, 77, keys, now);
    OruLinkPairingOffer offer;
    offer.deviceID = QStringLiteral("phone-1");
    offer.deviceName = QStringLiteral("Phone");
    offer.publicKey = phoneSigningKey(0x12).publicKey().x963Representation();
    offer.authenticationPublicKey = phoneSigningKey().publicKey().x963Representation();
    offer.nonce = filled(0x66, 32);
    offer.createdAt = now;
    offer.expiresAt = now.adding(300);
    const auto confirmation =
        OruLinkPairingConfirmation::make(rootKey(), QStringLiteral("phone-1"), OruLinkPairingRole::requester, filled(0x09, 32));
    // This payload goes out as a JSON string of base64 and not as an object, the shape that
    // decodeSealedData reads.
    const QByteArray sealedAccount = Crypto::chachaSeal(filled(0x31, 32), R"({"apiKey":"k","label":"l"})").combined();
    // Twelve frames, each with a request ID of its own. The payload tests take their inputs from
    // these same frames, so a new message type added here reaches them as well.
    return {
        OruLinkWireFrame::make(QStringLiteral("r1"), Kind::sessionStart, OruLinkSessionStart{QStringLiteral("phone-1")}).encoded(),
        OruLinkWireFrame::make(QStringLiteral("r2"), Kind::sessionAuthorization, sign(c)).encoded(),
        OruLinkWireFrame::make(QStringLiteral("r3"), Kind::envelope, envelope).encoded(),
        OruLinkWireFrame::failure(QStringLiteral("r4"), QStringLiteral("revoked"), QStringLiteral("m")).encoded(),
        OruLinkWireFrame::make(QStringLiteral("p1"), Kind::pairingCommit, OruLinkPairingCommit{filled(0x0c, 32)}).encoded(),
        OruLinkWireFrame::make(QStringLiteral("p2"), Kind::pairingOffer, OruLinkPairingTransportOffer{offer}).encoded(),
        OruLinkWireFrame::make(QStringLiteral("p3"), Kind::pairingConfirmation, confirmation).encoded(),
        OruLinkWireFrame::make(QStringLiteral("p4"), Kind::accountDelegation, Json::fromBase64(sealedAccount)).encoded(),
        OruLinkWireFrame::pairingCompletion(QStringLiteral("p5"), OruLinkPairingCompletion::confirmed(confirmation)).encoded(),
        OruLinkWireFrame::pairingNonce(QStringLiteral("p6"), filled(0x0d, 32)).encoded(),
        OruLinkWireFrame::pairingAcceptance(QStringLiteral("p7"), {kBrainA, kBrainB}).encoded(),
        OruLinkWireFrame::accountDelegationAck(QStringLiteral("p8"), true).encoded(),
    };
}

// Deterministic mutations of one input.
QList<QByteArray> mutationsOf(const QByteArray &seed, std::mt19937 &random)
{
    // The cuts are evenly spaced. A 640-byte seed has a step of 10 and is cut at 0, 10, 20 and so
    // on up to 630, which makes 64 prefixes; below 128 bytes the step is 1 and each length is
    // tried. Length 0 puts the empty input in the list.
    QList<QByteArray> out;
    // Every truncation length near both ends, and a spread in between.
    for (qsizetype n = 0; n < seed.size(); n += std::max<qsizetype>(1, seed.size() / 64))
        out.append(seed.left(n));
    // Bit flips and byte replacements at random places.
    std::uniform_int_distribution<int> byte(0, 255);
    // Even rounds write a random byte, which may happen to equal the old one. Odd rounds flip one
    // bit, and as i is odd there, the masks cycle through 0x02, 0x08, 0x20 and 0x80.
    for (int i = 0; i < 200; ++i) {
        QByteArray m = seed;
        // The seed must not be empty: the range would then be 0 to -1, which the distribution does
        // not allow. The position is drawn in each round and the byte only in even ones, so
        // changing the order of draws changes the inputs that follow.
        const auto at = std::uniform_int_distribution<qsizetype>(0, m.size() - 1)(random);
        if (i % 2)
            m[at] = char(m[at] ^ (1 << (i % 8)));
        else
            m[at] = char(byte(random));
        out.append(m);
    }
    // Structural text replacements that reach the typed readers.
    const std::pair<const char *, const char *> swaps[] = {
        {"\"version\":1", "\"version\":1e400"},
        {"\"version\":1", "\"version\":-9223372036854775809"},
        {"\"version\":1", "\"version\":18446744073709551616"},
        {"\"version\":1", "\"version\":null"},
        {"\"kind\":\"", "\"kind\":[\""},
        {"\"payload\":\"", "\"payload\":\"===="},
        {"\"payload\":\"", "\"payload\":\"\\u0000"},
        {"\"requestID\":\"", "\"requestID\":\"\\ud800"},
        {"{", "{\"version\":1,"},
        {"}", ",\"x\":" "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}"},
    };
    // The replaced version values lie beyond a double, one below the smallest signed 64-bit
    // integer and one above the largest unsigned one. The "{" swap gives a frame a second version
    // member, and the "}" swap adds a deeply nested unknown one.
    for (const auto &[from, to] : swaps) {
        QByteArray m = seed;
        // replace changes each occurrence, nested objects included. Without this check, a seed
        // that lacks the text would be added again unchanged.
        if (m.contains(from))
            out.append(m.replace(from, to));
    }
    return out;
}

// The payload a frame carries, mutated the same ways.
QList<QByteArray> payloadMutations(std::mt19937 &random)
{
    QList<QByteArray> out;
    for (const QByteArray &frame : seedFrames()) {
        // The seeds have to decode here. This call is not wrapped in expectOnlyLinkErrors, so a
        // refusal would end the calling test with an exception.
        const QByteArray payload = OruLinkWireFrame::decode(frame).payload;
        out.append(mutationsOf(payload, random));
        // replace edits in place, so each replacement works on its own copy. There is no contains
        // check here as in mutationsOf: a payload without the text is added as it is, which also
        // puts genuine payloads among the inputs.
        QByteArray big = payload;
        // 18446744073709551615 is the largest unsigned 64-bit value, so it still fits a quint64
        // sequence. The next two replacements, one higher and -1, do not fit.
        out.append(big.replace("77", "18446744073709551615"));
        out.append(QByteArray(payload).replace("77", "18446744073709551616"));
        out.append(QByteArray(payload).replace("77", "-1"));
        out.append(QByteArray(payload).replace("2000", "1e308"));
        out.append(QByteArray(payload).replace("\"query\"", "\"QUERY\""));
        out.append(QByteArray(payload).replace("\"requester\"", "\"responder \""));
        out.append(QByteArray(payload).replace("1800000000000", "1e999"));
        out.append(QByteArray(payload).replace("true", "1"));
    }
    return out;
}

// Runs decode and passes if it returns or throws OruLinkError. That handler stands first, so a
// link error cannot reach the general one below it. Anything not derived from std::exception
// leaves this function and is reported by GoogleTest itself.
template<typename F>
void expectOnlyLinkErrors(const QByteArray &input, F &&decode)
{
    try {
        decode();
    } catch (const OruLinkError &) {
    } catch (const std::exception &e) {
        // 120 hex digits show the first 60 bytes of the input, enough to recognise the mutation
        // without flooding the log.
        ADD_FAILURE() << "a " << typeid(e).name() << " escaped (" << e.what() << ") for input " << input.toHex().left(120).constData();
    }
}

TEST(LinkDecoderFuzz, FrameDecodingOnlyRefusesWithLinkErrors)
{
    std::mt19937 random(20261216);
    int inputs = 0;
    for (const QByteArray &seed : seedFrames()) {
        for (const QByteArray &m : mutationsOf(seed, random)) {
            ++inputs;
            // The checks after the first decode run only for inputs that it accepts; a refusal
            // leaves the lambda before them.
            expectOnlyLinkErrors(m, [&] {
                const auto frame = OruLinkWireFrame::decode(m);
                // What decodes stays within the limits and encodes again.
                EXPECT_LE(frame.payload.size(), 131072);
                // Measured after conversion to UTF-8, because QString::size counts UTF-16 units:
                // 42 euro signs have size 42 but take 126 bytes.
                EXPECT_LE(frame.requestID.toUtf8().size(), 128);
                EXPECT_EQ(frame.version, 1);
                EXPECT_EQ(OruLinkWireFrame::decode(frame.encoded()), frame);
            });
        }
    }
    // Twelve seeds with 200 byte mutations each give at least 2400 inputs, so this fails only if
    // the seeds or the generator shrink badly.
    EXPECT_GT(inputs, 800);
}

TEST(LinkDecoderFuzz, PayloadDecodersOnlyRefuseWithLinkErrors)
{
    std::mt19937 random(7);
    for (const QByteArray &payload : payloadMutations(random)) {
        // The frame is built by hand with a usable request ID and the default version, since the
        // payload decoders check the frame fields again. A refusal then comes from the payload.
        // Each payload goes to each decoder, so records are also read as types they were not
        // written for.
        OruLinkWireFrame frame;
        frame.requestID = QStringLiteral("f");
        frame.kind = Kind::envelope;
        frame.payload = payload;
        expectOnlyLinkErrors(payload, [&] { frame.decodeSessionStart(); });
        expectOnlyLinkErrors(payload, [&] { frame.decodePayload<OruLinkSessionAuthorization>(); });
        expectOnlyLinkErrors(payload, [&] { frame.decodePayload<OruLinkEnvelope>(); });
        expectOnlyLinkErrors(payload, [&] { frame.decodePayload<OruLinkFailure>(); });
        expectOnlyLinkErrors(payload, [&] { frame.decodeSealedData(); });
        expectOnlyLinkErrors(payload, [&] { frame.decodePairingCommit(); });
        expectOnlyLinkErrors(payload, [&] { frame.decodeTransportOffer(); });
        expectOnlyLinkErrors(payload, [&] { frame.decodePairingConfirmation(); });
        expectOnlyLinkErrors(payload, [&] { frame.decodePayload<OruLinkPairingCompletion>(); });
        expectOnlyLinkErrors(payload, [&] { frame.decodePayload<OruLinkPairingNonce>(); });
        expectOnlyLinkErrors(payload, [&] { frame.decodePayload<OruLinkPairingAcceptance>(); });
        expectOnlyLinkErrors(payload, [&] { frame.decodePayload<OruLinkAccountDelegationAck>(); });
        // decodeSealedData runs first and throws for anything but a JSON string of base64, so only
        // payloads of that shape get as far as being opened.
        expectOnlyLinkErrors(payload, [&] {
            openAccountDelegation(frame.decodeSealedData(), rootKey(), filled(0x09, 32), QStringLiteral("phone-1"), kMacID);
        });
    }
}

TEST(LinkDecoderFuzz, SealedPlaintextsOnlyRefuseWithLinkErrors)
{
    const OruLinkDate now = OruLinkDate::fromSeconds(1800000000);
    OruLinkSessionKeys keys{QStringLiteral("s"), QStringLiteral("p"), rootKey(), now.adding(600)};
    std::mt19937 random(99);
    quint64 sequence = 0;
    // One window serves all messages, and the sequence rises from 1 by one for each. Reusing a
    // number could have the message refused as a replay before its plaintext was looked at.
    OruLinkReplayWindow window;
    const QByteArray genuine = OruLinkCoding::encode(queryOf().toJson());
    for (const QByteArray &plain : mutationsOf(genuine, random)) {
        // sealEnvelope takes a JSON value, so bytes that do not parse are wrapped as a base64
        // string. Either way the envelope is properly sealed, and the opening gets as far as the
        // altered content.
        std::optional<Json::Value> json = Json::tryParse(plain);
        if (!json)
            json = Json::Value(plain.toBase64().toStdString()); // sealed as a string
        const auto envelope = OruLinkProtectedKeys::sealEnvelope(*json, OruLinkMessageKind::query, ++sequence, keys, now);
        expectOnlyLinkErrors(plain, [&] { OruLinkProtectedKeys::openEnvelope(envelope, keys, OruLinkMessageKind::query, window, now); });
    }
}

TEST(LinkDecoderFuzz, TheRouterAnswersEveryMutatedFrameWithOneReply)
{
    PairedPhone phone;
    // One router takes all the frames in turn, so state left by one mutated frame is in place for
    // the next.
    OruLinkHostRouter router(phone.registry, phone.broker, echoHandler());
    std::mt19937 random(3);
    for (const QByteArray &seed : seedFrames()) {
        for (const QByteArray &m : mutationsOf(seed, random)) {
            const QByteArray reply = router.handle(m, transportKey(), phone.clock.now);
            // Stops the test at the first empty reply. The next line asks more of a reply: it must
            // itself decode as a frame.
            ASSERT_FALSE(reply.isEmpty());
            EXPECT_NO_THROW(OruLinkWireFrame::decode(reply)) << m.toHex().left(80).constData();
        }
    }
}

// What a reader gave, or the name of what it threw.
struct ReadOutcome
{
    // Name of the exception's type, or empty if the reader finished.
    std::string thrown;
    // Set before the bytes are read, so it holds the parsed document even if reading the bytes
    // then throws.
    Json::Value rest;
    QByteArray bytes;
};

// The reader fills out by reference so that what it stored before a throw is kept; a returned
// value would be lost.
template<typename F>
ReadOutcome readOutcome(F &&read)
{
    ReadOutcome out;
    try {
        read(out);
    } catch (const std::exception &e) {
        out.thrown = typeid(e).name();
    }
    return out;
}

// The lifting reader must agree with the plain one on every input: the same
// bytes, the same rest (with the lifted member as ""), the same refusals.
void expectLiftingAgrees(const QByteArray &input, std::string_view key)
{
    bool lifted = false;
    const ReadOutcome plain = readOutcome([&](ReadOutcome &out) {
        out.rest = Json::parse(input);
        out.bytes = OruLinkCoding::reqBytes(out.rest, key);
    });
    const ReadOutcome fast = readOutcome([&](ReadOutcome &out) {
        const auto document = OruLinkCoding::parseLifting(input, key);
        // Recorded before liftedBytes, which may throw, because the comparison of the rest below
        // needs it in that case too.
        lifted = document.lifted.has_value();
        out.rest = document.rest;
        out.bytes = OruLinkCoding::liftedBytes(document, key);
    });
    // Compares type names, so both readers must throw the same type and not merely both refuse. A
    // mismatch leaves this function only; the calling test goes on with its next input.
    ASSERT_EQ(plain.thrown, fast.thrown) << input.left(200).constData();
    EXPECT_EQ(plain.bytes, fast.bytes) << input.left(200).constData();
    // For {"payload":"AAAA","x":1} the plain rest holds "AAAA" and the lifted one holds "", so
    // that member is blanked before comparing. If nothing was lifted, the two documents must match
    // as they are.
    Json::Value expectedRest = plain.rest;
    if (lifted)
        expectedRest[std::string(key)] = "";
    EXPECT_EQ(expectedRest, fast.rest) << input.left(200).constData();
}

TEST(LinkDecoderFuzz, LiftedBase64ReadingAgreesWithThePlainReader)
{
    std::mt19937 random(41);
    int inputs = 0;
    for (const QByteArray &seed : seedFrames()) {
        for (const QByteArray &m : mutationsOf(seed, random)) {
            ++inputs;
            expectLiftingAgrees(m, "payload");
        }
    }
    for (const QByteArray &payload : payloadMutations(random)) {
        ++inputs;
        // Only envelopes carry a sealed member. For the other payloads this compares how the two
        // readers refuse its absence.
        expectLiftingAgrees(payload, "sealed");
    }
    // At least 200 mutations for each of twelve frames and 208 for each of twelve payloads make
    // 4896 or more. The shapes below are not counted.
    EXPECT_GT(inputs, 3000);

    // Shapes a scan could mistake: the key escaped, twice, nested, as a
    // value, inside another string; escapes and spaces around the value.
    const char *shapes[] = {
        R"({"payload":"AAAA"})",
        R"( { "payload" : "AAAA" , "x" : 1 } )",
        R"({"pay\u006coad":"AAAA"})",
        R"({"payload":"AAAA","payload":"BBBB"})",
        R"({"payload":"AAAA","payload":7})",
        R"({"payload":"AA\/A"})",
        R"({"payload":"AAA="})",
        R"({"payload":"AAA"})",
        R"({"payload":"AA AA"})",
        R"({"x":{"payload":"BBBB"},"payload":"AAAA"})",
        R"({"x":{"payload":"BBBB"}})",
        R"({"x":["payload","BBBB"],"payload":"AAAA"})",
        R"({"x":"payload","payload":"AAAA"})",
        R"({"x":"a\"payload\":\"BBBB","payload":"AAAA"})",
        R"({"x":"\\","payload":"AAAA"})",
        R"({"payload":"AAAA")",
        R"({"payload":"AAAA"}})",
        R"({"payload":"AAAA"} x)",
        R"({"payload":"AAAA)",
        R"({"payload":})",
        R"({"payload")",
        R"(["payload","AAAA"])",
        R"("AAAA")",
        R"({"payload":"AAAA","x":"\ud800"})",
        R"({"payload":"AAAA","x":[[[[[[[[[[]]]]]]]]]]})",
        "{\"payload\":\"AAAA\",\"x\":\"\x01\"}",
        "{\"payload\":\"AAAA\",\"x\":\"\xff\"}",
        "",
    };
    for (const char *shape : shapes) {
        SCOPED_TRACE(shape);
        // AAAA decodes to the bytes 00 00 00 and BBBB to 04 10 41, so a scan that picks the wrong
        // member shows up as different bytes.
        expectLiftingAgrees(QByteArray(shape), "payload");
    }
    // Genuine frames and envelopes take the lifting path.
    for (const QByteArray &frame : seedFrames()) {
        // Agreement alone would also hold if parseLifting lifted nothing and left all the work to
        // the plain reader, so the use of the faster path is checked separately.
        EXPECT_TRUE(OruLinkCoding::parseLifting(frame, "payload").lifted.has_value());
        const OruLinkWireFrame decoded = OruLinkWireFrame::decode(frame);
        if (decoded.kind == Kind::envelope) {
            EXPECT_TRUE(OruLinkCoding::parseLifting(decoded.payload, "sealed").lifted.has_value());
        }
    }
    EXPECT_TRUE(OruLinkCoding::parseLifting(R"( { "payload" : "AAAA" , "x" : 1 } )", "payload").lifted.has_value());
    // The escaped text AA\/A stands for AA/A, so the raw bytes between the quotes are not the
    // base64 text itself. Such a value is left in the rest and not lifted.
    EXPECT_FALSE(OruLinkCoding::parseLifting(R"({"payload":"AA\/A"})", "payload").lifted.has_value());
}

TEST(LinkDecoderFuzz, DeepNestingAtTheFrameLimitIsRefused)

{
    // 65536 opening and 65536 closing brackets make 131072 bytes, exactly the frame limit, so the
    // size check lets them through and the refusal has to come from parsing.
    const QByteArray deep = QByteArray(65536, '[') + QByteArray(65536, ']');
    EXPECT_EQ(linkCaseOf([&] { OruLinkWireFrame::decode(deep); }), OruLinkError::invalidWireMessage);
    OruLinkWireFrame frame;
    frame.requestID = QStringLiteral("d");
    // Half the payload limit, so size is not the reason for the refusal here either.
    frame.payload = QByteArray(65536, '{');
    EXPECT_EQ(linkCaseOf([&] { frame.decodePayload<OruLinkEnvelope>(); }), OruLinkError::invalidWireMessage);
}

} // namespace LinkDecoderFuzzTests
