// The host router: one reply for every frame, bound transport keys, and the
// failure codes a phone reads. Also the security cases a hostile phone may
// try: tampered, replayed, reordered, truncated and oversized frames, and
// frames from unpaired or revoked phones: each refused, audited where it
// reached a session, and nothing answered.
#include "LinkTestSupport.h"

#include "oru/Link/LinkHostRouter.h"
#include "oru/Link/LinkWireFrame.h"

#include <QUuid>

namespace LinkHostRouterTests {

using namespace LinkTestSupport;
using Kind = OruLinkWireKind;

// A paired phone with a router on the same registry and broker. Frames enter as encoded bytes and
// replies are decoded again, so each exchange passes the wire codec in both directions.
struct RoutedPhone : PairedPhone
{
    // Counts runs of the answer handler, so a test can prove that a refused frame stopped short of
    // it.
    int handled = 0;
    // The handler captures this, so the fixture has to stay where it was built. The registry and
    // broker belong to the base, which is complete before the router takes them.
    OruLinkHostRouter router{registry, broker, [this](const OruLinkQuery &query) {
                                 ++handled;
                                 return echoHandler()(query);
                             }};

    // Takes raw bytes, so a test can send something that is no frame at all or arrive under
    // another transport key. Time comes from the fixture's clock and moves only when a test moves
    // it.
    OruLinkWireFrame send(const QByteArray &bytes, const QByteArray &key = transportKey())
    {
        return OruLinkWireFrame::decode(router.handle(bytes, key, clock.now));
    }

    // Encodes a well-formed frame and sends it through the overload above. A test that checks the
    // echoed request ID passes its own, since the default is the same for every call.
    template<typename Record>
    OruLinkWireFrame send(Kind kind, const Record &record, const QByteArray &key = transportKey(),
                          const QString &requestID = QStringLiteral("req-1"))
    {
        return send(OruLinkWireFrame::make(requestID, kind, record).encoded(), key);
    }

    // Uses EXPECT because a GoogleTest ASSERT cannot be used in a function that returns a value.
    // After a refusal the decoding below still runs, on the wrong kind of payload.
    OruLinkSessionChallenge start(const QByteArray &key = transportKey())
    {
        const auto reply = send(Kind::sessionStart, OruLinkSessionStart{phoneID}, key);
        EXPECT_EQ(reply.kind, Kind::sessionChallenge);
        return reply.decodePayload<OruLinkSessionChallenge>();
    }

    // Plays the phone's whole opening: start, sign the challenge, then derive the session keys
    // from the root key and that same challenge. The accepted reply is checked by kind only; the
    // keys are never read from a frame.
    OruLinkSessionKeys startAndAuthorize()
    {
        const auto challenge = start();
        const auto reply = send(Kind::sessionAuthorization, sign(challenge));
        EXPECT_EQ(reply.kind, Kind::sessionAccepted);
        return OruLinkProtectedKeys::deriveSessionKeys(rootKey(), challenge);
    }
};

OruLinkFailure failureOf(const OruLinkWireFrame &frame)
{
    EXPECT_EQ(frame.kind, Kind::failure);
    return frame.decodePayload<OruLinkFailure>();
}

// A whole record, so a test can compare the complete failure and not just its code.
const OruLinkFailure kInvalidRequest{QStringLiteral("invalid-request"), QStringLiteral("O.ru Link rejected this request.")};

TEST(LinkHostRouter, AFullSessionThroughFrames)
{
    RoutedPhone phone;
    const auto keys = phone.startAndAuthorize();
    // The request ID differs from the default one, so the check below shows that the reply repeats
    // what was asked and not a constant.
    const auto reply = phone.send(Kind::envelope, phone.sealQuery(keys, 1), transportKey(), QStringLiteral("ask-1"));
    ASSERT_EQ(reply.kind, Kind::envelope);
    EXPECT_EQ(reply.requestID, QStringLiteral("ask-1"));
    const OruLinkAnswer answer = openAnswer(reply.decodePayload<OruLinkEnvelope>(), keys, phone.clock.now);
    EXPECT_EQ(answer.answer, QStringLiteral("Answer to: What did I write about tides?"));
    EXPECT_EQ(phone.handled, 1);
    // The binding made by the session start outlasts the question: the router can still name the
    // device behind this transport key.
    EXPECT_EQ(phone.router.deviceForTransportKey(transportKey()), phone.phoneID);
}

TEST(LinkHostRouter, SessionStartBindsTheTransportKeyOnce)
{
    RoutedPhone phone;
    // Both starts arrive under one transport key. Each gets a session ID of its own, while the
    // number of bound keys stays at one instead of growing with each start.
    const auto first = phone.start();
    const auto second = phone.start();
    EXPECT_NE(first.sessionID, second.sessionID);
    EXPECT_EQ(phone.router.boundTransportKeys(), 1);
}

// Each row sends one frame to a fresh router. An unknown device reads brain-denied and a revoked
// one revoked; the other rows share invalid-request, so the phone does not learn which check
// failed.
TEST(LinkHostRouter, RefusalsByTheirCodes)
{
    struct Row
    {
        const char *what;
        // Builds the bytes when the row runs, because some rows must first change the registry or
        // ask the broker of that very phone for a challenge.
        std::function<QByteArray(RoutedPhone &)> frame;
        QByteArray key;
        const char *code;
    };
    // A well-formed start for the given device, so a row that uses it is refused for its device,
    // its grant or its transport key and not for its form.
    const auto startOf = [](const QString &id) {
        return OruLinkWireFrame::make(QStringLiteral("req-1"), Kind::sessionStart, OruLinkSessionStart{id}).encoded();
    };
    const Row rows[] = {
        {"31-byte transport key", [&](auto &p) { return startOf(p.phoneID); }, QByteArray(31, 'k'), "invalid-request"},
        {"33-byte transport key", [&](auto &p) { return startOf(p.phoneID); }, QByteArray(33, 'k'), "invalid-request"},
        {"unknown device", [&](auto &) { return startOf(QStringLiteral("stranger")); }, transportKey(), "brain-denied"},
        {"revoked device", [&](auto &p) { p.registry.revoke(p.phoneID, p.clock.now); return startOf(p.phoneID); }, transportKey(), "revoked"},
        {"other transport key", [&](auto &p) { return startOf(p.phoneID); }, transportKey(0x3f), "invalid-request"},
        {"grant without transport key", [&](auto &p) {
             // The grant is stored again under the same device ID, now without a transport key.
             // With nothing to compare the arriving key to, the router must refuse and not adopt
             // that key.
             auto g = grantFor(p.phoneID);
             g.transportPublicKey.reset();
             p.registry.upsert(g, false);
             return startOf(p.phoneID);
         }, transportKey(), "invalid-request"},
        {"pairing kind", [](auto &) { return OruLinkWireFrame::make(QStringLiteral("req-1"), Kind::pairingOffer, Json::Value::object()).encoded(); }, transportKey(), "invalid-request"},
        {"failure kind", [](auto &) { return OruLinkWireFrame::failure(QStringLiteral("req-1"), QStringLiteral("x"), QStringLiteral("y")).encoded(); }, transportKey(), "invalid-request"},
        {"session challenge kind", [](auto &) { return OruLinkWireFrame::make(QStringLiteral("req-1"), Kind::sessionChallenge, Json::Value::object()).encoded(); }, transportKey(), "invalid-request"},
        {"session accepted kind", [](auto &) { return OruLinkWireFrame::make(QStringLiteral("req-1"), Kind::sessionAccepted, Json::Value::object()).encoded(); }, transportKey(), "invalid-request"},
        {"unreadable session start", [](auto &) { return OruLinkWireFrame::make(QStringLiteral("req-1"), Kind::sessionStart, Json::Value(3)).encoded(); }, transportKey(), "invalid-request"},
        {"authorization without session start", [](auto &p) {
             // The challenge comes straight from the broker and is signed properly, but the router
             // saw no session start. The missing binding of the transport key is what stops it.
             auto c = p.broker.issueChallenge(p.phoneID, p.clock.now);
             return OruLinkWireFrame::make(QStringLiteral("req-1"), Kind::sessionAuthorization, sign(c)).encoded();
         }, transportKey(), "invalid-request"},
        {"sealed question without session start, unreadable payload", [](auto &) {
             return OruLinkWireFrame::make(QStringLiteral("req-1"), Kind::envelope, Json::Value("junk")).encoded();
         }, transportKey(), "invalid-request"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A new phone for each row, since a row may revoke or replace the grant.
        RoutedPhone phone;
        // Built before sending, so a row's change to the registry is in place when the router
        // looks the device up.
        const QByteArray bytes = row.frame(phone);
        const auto reply = phone.send(bytes, row.key);
        // These frames can all be decoded, so even a refusal goes back under the ID the phone
        // asked with.
        EXPECT_EQ(reply.requestID, QStringLiteral("req-1"));
        EXPECT_EQ(failureOf(reply).code, QLatin1String(row.code));
        EXPECT_EQ(phone.handled, 0);
        EXPECT_EQ(phone.router.boundTransportKeys(), 0) << "a refused start binds nothing";
    }
}

TEST(LinkHostRouter, UnreadableBytesGetAPairingFailedReplyUnderAFreshID)
{
    RoutedPhone phone;
    // Three ways to be unreadable: nothing, text that is not JSON, and 131073 bytes, one more than
    // 128 KiB.
    for (const QByteArray &bytes : {QByteArray(), QByteArray("not json"), QByteArray(131073, '{')}) {
        const auto reply = phone.send(bytes);
        // No request ID can be read from such bytes, so the router makes one: a UUID without
        // braces is 32 hex digits and 4 hyphens, 36 characters, here in lower case.
        EXPECT_EQ(reply.requestID.size(), 36);
        EXPECT_EQ(reply.requestID, reply.requestID.toLower());
        EXPECT_EQ(failureOf(reply).code, QStringLiteral("pairing-failed"));
    }
}

TEST(LinkHostRouter, AuthorizationNamingAnotherPhoneNeverReachesTheBroker)
{
    RoutedPhone phone;
    // Phone B is fully paired, with a grant and a root key of its own, so the refusal below cannot
    // come from an unknown phone or a missing key.
    phone.registry.upsert(grantFor(QStringLiteral("phone-b"), 0x1b, 0x3b), false);
    phone.vault.store(rootKey(0x2b), QStringLiteral("phone-b"));
    phone.start(); // binds phone-1's key
    const auto bChallenge = phone.broker.issueChallenge(QStringLiteral("phone-b"), phone.clock.now);
    // A genuine authorization by phone B, sent under the transport key bound to phone-1. The
    // router must notice that the two devices differ before it passes anything on, or the broker
    // would use up B's challenge.
    const auto reply = phone.send(Kind::sessionAuthorization, sign(bChallenge, 0x1b));
    EXPECT_EQ(failureOf(reply), kInvalidRequest);
    // The broker never saw it: phone B's challenge is still there to answer.
    EXPECT_NO_THROW(phone.broker.authorize(sign(bChallenge, 0x1b), phone.clock.now));
}

TEST(LinkHostRouter, QuestionBeforeAuthorizationIsAnExpiredSession)
{
    RoutedPhone phone;
    const auto challenge = phone.start();
    // The phone can derive the keys as soon as it has the challenge, so this question is sealed
    // correctly. Only the missing authorization makes the session unusable.
    const auto keys = OruLinkProtectedKeys::deriveSessionKeys(rootKey(), challenge);
    const auto reply = phone.send(Kind::envelope, phone.sealQuery(keys, 1));
    EXPECT_EQ(failureOf(reply).code, QStringLiteral("session-expired"));
}

// Builds its own router on a plain PairedPhone, because the one in RoutedPhone has a fixed
// handler. The error thrown by the handler must become a reply and not escape from handle.
TEST(LinkHostRouter, AHandlerThatIsGoneIsAnInvalidRequest)
{
    PairedPhone phone;
    OruLinkHostRouter router(phone.registry, phone.broker, [](const OruLinkQuery &) -> OruLinkAnswerContent {
        throw OruLinkError(OruLinkError::transportUnavailable);
    });
    const auto start = OruLinkWireFrame::make(QStringLiteral("s"), Kind::sessionStart, OruLinkSessionStart{phone.phoneID}).encoded();
    const auto c = OruLinkWireFrame::decode(router.handle(start, transportKey(), phone.clock.now)).decodePayload<OruLinkSessionChallenge>();
    // The reply is not checked here. Had the authorization failed, the question below would come
    // back as session-expired and not as the invalid-request expected.
    router.handle(OruLinkWireFrame::make(QStringLiteral("a"), Kind::sessionAuthorization, sign(c)).encoded(), transportKey(), phone.clock.now);
    const auto keys = OruLinkProtectedKeys::deriveSessionKeys(rootKey(), c);
    const auto reply = OruLinkWireFrame::decode(router.handle(
        OruLinkWireFrame::make(QStringLiteral("q"), Kind::envelope, phone.sealQuery(keys, 1)).encoded(), transportKey(), phone.clock.now));
    EXPECT_EQ(failureOf(reply), kInvalidRequest);
}

// ---------------------------------------------------------------- hostile phones

// Each case sends one bad frame in an open session. Every one is refused,
// nothing reaches the answer handler, and those that reached the session are
// counted in the audit as denied or revoked.
TEST(LinkSecurity, HostileFramesAreRefusedAuditedAndNeverAnswered)
{
    struct Row
    {
        const char *what;
        std::function<QByteArray(RoutedPhone &, const OruLinkSessionKeys &)> frame;
        const char *code;
        // Empty when the frame cannot be decoded: it then belongs to no session, and the audit
        // must stay as it was.
        std::optional<OruLinkAuditEvent::Outcome> audited;
    };
    const auto envelopeFrame = [](const OruLinkEnvelope &e) {
        return OruLinkWireFrame::make(QStringLiteral("req-9"), Kind::envelope, e).encoded();
    };
    // Each row runs after sequence 10 was accepted. Rows sealed with 50 are new enough, so they
    // fail for the one thing they change; 10 and 9 fail for their sequence alone.
    const Row rows[] = {
        {"tampered ciphertext", [&](auto &p, const auto &k) {
             auto e = p.sealQuery(k, 50);
             // Exclusive-or with a nonzero value always changes the byte, whatever the cipher put
             // there.
             e.sealed[20] = char(e.sealed[20] ^ 0x40);
             return envelopeFrame(e);
         }, "invalid-request", OruLinkAuditEvent::Outcome::denied},
        {"tampered sequence", [&](auto &p, const auto &k) {
             auto e = p.sealQuery(k, 50);
             // 51 is also newer than 10, so the order check has no reason to object. The box was
             // sealed for 50 and must not open under another number.
             e.sequence = 51;
             return envelopeFrame(e);
         }, "invalid-request", OruLinkAuditEvent::Outcome::denied},
        {"replayed", [&](auto &p, const auto &k) { return envelopeFrame(p.sealQuery(k, 10)); }, "invalid-request",
         OruLinkAuditEvent::Outcome::denied},
        {"reordered (older sequence)", [&](auto &p, const auto &k) { return envelopeFrame(p.sealQuery(k, 9)); },
         "invalid-request", OruLinkAuditEvent::Outcome::denied},
        {"truncated box", [&](auto &p, const auto &k) {
             auto e = p.sealQuery(k, 50);
             e.sealed.truncate(27);
             return envelopeFrame(e);
         }, "invalid-request", OruLinkAuditEvent::Outcome::denied},
        {"truncated frame", [&](auto &p, const auto &k) {
             const QByteArray whole = envelopeFrame(p.sealQuery(k, 50));
             // Half of a JSON object does not parse, so the router cannot tell which session it
             // was for. Hence the pairing-failed code and no audit event.
             return whole.left(whole.size() / 2);
         }, "pairing-failed", std::nullopt},
        {"a large box that is not genuine", [&](auto &p, const auto &k) {
             auto e = p.sealQuery(k, 50);
             // The frame around this box is still readable, unlike the 200000 bytes further down,
             // so the refusal is made inside the session and audited there.
             e.sealed = QByteArray(70000, 'x');
             return envelopeFrame(e);
         }, "invalid-request", OruLinkAuditEvent::Outcome::denied},
        {"oversized frame", [&](auto &, const auto &) { return QByteArray(200000, ' '); }, "pairing-failed", std::nullopt},
        {"wrong session key", [&](auto &p, const auto &k) {
             auto other = k;
             // Only the key is swapped in the copy. The envelope still names the open session,
             // which then cannot open the box.
             other.key = filled(0x7e, 32);
             return envelopeFrame(p.sealQuery(other, 50));
         }, "invalid-request", OruLinkAuditEvent::Outcome::denied},
        {"answer kind offered as a query", [&](auto &p, const auto &k) {
             // Sealed with the right key and a fresh sequence, but as an answer. A session must
             // not accept its own kind of message back as a question.
             return envelopeFrame(OruLinkProtectedKeys::sealEnvelope(queryOf(), OruLinkMessageKind::answer, 50, k, p.clock.now));
         }, "invalid-request", OruLinkAuditEvent::Outcome::denied},
        {"revoked phone", [&](auto &p, const auto &k) {
             // Revoked while the session is open. The keys and the sequence are still good, so the
             // grant has to be looked at again for each question and not just at the start.
             p.registry.revoke(p.phoneID, p.clock.now);
             return envelopeFrame(p.sealQuery(k, 50));
         }, "revoked", OruLinkAuditEvent::Outcome::revoked},
        {"brain not shared", [&](auto &p, const auto &k) {
             auto q = queryOf();
             // This envelope opens without trouble; it is the question inside that names a brain
             // outside the grant. That gives it the brain-denied code.
             q.brainKeys = {QStringLiteral("secret-brain")};
             return envelopeFrame(p.sealQuery(k, 50, q));
         }, "brain-denied", OruLinkAuditEvent::Outcome::denied},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        RoutedPhone phone;
        const auto keys = phone.startAndAuthorize();
        // A good question first: it proves that the session works and moves the accepted sequence
        // to 10, which the replayed and reordered rows depend on.
        ASSERT_EQ(phone.send(envelopeFrame(phone.sealQuery(keys, 10))).kind, Kind::envelope);
        // Both baselines are taken after the good question, so neither its answer nor its audit
        // entry is counted against the row.
        const int answered = phone.handled;
        const auto eventsBefore = phone.audit.events().size();
        const auto reply = phone.send(row.frame(phone, keys));
        EXPECT_EQ(failureOf(reply).code, QLatin1String(row.code));
        EXPECT_EQ(phone.handled, answered) << "nothing answered";
        const auto events = phone.audit.events();
        if (row.audited) {
            // Exactly one event for each refusal. It is an ASSERT because last() below needs a
            // list that is not empty.
            ASSERT_EQ(events.size(), eventsBefore + 1);
            EXPECT_EQ(events.last().outcome, *row.audited);
            EXPECT_EQ(events.last().sourceCount, 0);
        } else {
            EXPECT_EQ(events.size(), eventsBefore);
        }
    }
}

TEST(LinkSecurity, UnpairedPhonesGetNothing)
{
    RoutedPhone phone;
    // A stranger with its own transport key tries every session step.
    const QByteArray strangerKey = transportKey(0x66);
    const auto start = phone.send(Kind::sessionStart, OruLinkSessionStart{QStringLiteral("stranger")}, strangerKey);
    EXPECT_EQ(failureOf(start).code, QStringLiteral("brain-denied"));
    // Claiming the paired phone's id from another transport key.
    EXPECT_EQ(failureOf(phone.send(Kind::sessionStart, OruLinkSessionStart{phone.phoneID}, strangerKey)), kInvalidRequest);
    // A forged authorization for the paired phone's challenge.
    const auto challenge = phone.broker.issueChallenge(phone.phoneID, phone.clock.now);
    // Wrong on two counts: the signature is not the phone's, and no session start was accepted
    // under the stranger's key.
    EXPECT_EQ(failureOf(phone.send(Kind::sessionAuthorization, sign(challenge, 0x66), strangerKey)), kInvalidRequest);
    EXPECT_EQ(phone.handled, 0);
    // The challenge issued above is still open, yet it does not count as a session; only an
    // accepted authorization makes one.
    EXPECT_EQ(phone.broker.sessionCount(), 0);
    EXPECT_FALSE(phone.router.deviceForTransportKey(strangerKey));
}

} // namespace LinkHostRouterTests
