// The session broker: challenges, authorizations, sessions and their limits,
// answers and their audit events.
#include "LinkTestSupport.h"

namespace LinkSessionBrokerTests {

using namespace LinkTestSupport;
using Outcome = OruLinkAuditEvent::Outcome;

// An empty id and one of 129 characters both stop the constructor itself, so no broker can come
// into being that would sign challenges with such a responder id.
TEST(LinkSessionBroker, RefusesABadResponderID)
{
    PairedPhone phone;
    EXPECT_EQ(linkCaseOf([&] { OruLinkSessionBroker(QString(), phone.registry, phone.vault, phone.audit); }),
              OruLinkError::invalidChallenge);
    EXPECT_EQ(linkCaseOf([&] { OruLinkSessionBroker(QString(129, QLatin1Char('m')), phone.registry, phone.vault, phone.audit); }),
              OruLinkError::invalidChallenge);
}

// The grant decides both whether a challenge is issued and which error a refusal carries: an id
// with no grant is unauthorizedBrain, while a grant that exists but was revoked is reported as
// revoked.
TEST(LinkSessionBroker, IssuesAChallengeForAnActiveGrant)
{
    PairedPhone phone;
    // The fraction .7 tells truncation from rounding: the issue time must come out as
    // 1800000000123, where rounding would give 1800000000124.
    phone.clock.now = OruLinkDate::fromMilliseconds(1800000000123.7);
    const auto c = phone.broker.issueChallenge(phone.phoneID, phone.clock.now);
    EXPECT_EQ(c.version, 1);
    EXPECT_EQ(c.requesterID, phone.phoneID);
    EXPECT_EQ(c.responderID, kMacID);
    EXPECT_EQ(c.nonce.size(), 32);
    EXPECT_EQ(c.sessionID, c.sessionID.toLower());
    // 36 characters is the length of a UUID with hyphens and no braces; the line before pins it to
    // lower case, since ids are compared as text.
    EXPECT_EQ(c.sessionID.size(), 36);
    EXPECT_EQ(c.issuedAt, OruLinkDate::fromMilliseconds(1800000000123));
    // A challenge lives 120 seconds counted from the truncated issue time: 1800000000123 + 120000
    // = 1800000120123.
    EXPECT_EQ(c.expiresAt, OruLinkDate::fromMilliseconds(1800000120123));
    EXPECT_EQ(linkCaseOf([&] { phone.broker.issueChallenge(QStringLiteral("stranger"), phone.clock.now); }),
              OruLinkError::unauthorizedBrain);
    // The revocation comes last because it changes the registry that every earlier expectation in
    // this test relies on.
    phone.registry.revoke(phone.phoneID, phone.clock.now);
    EXPECT_EQ(linkCaseOf([&] { phone.broker.issueChallenge(phone.phoneID, phone.clock.now); }), OruLinkError::revoked);
}

TEST(LinkSessionBroker, GrantNamingTheResponderIsRefused)
{
    PairedPhone phone;
    // The responder's own id gets an active grant first. Without it the lookup would fail with
    // unauthorizedBrain, and the check that requester and responder differ would not be reached.
    phone.registry.upsert(grantFor(kMacID, 0x17), false);
    EXPECT_EQ(linkCaseOf([&] { phone.broker.issueChallenge(kMacID, phone.clock.now); }), OruLinkError::invalidChallenge);
}

TEST(LinkSessionBroker, AuthorizationSealsAReceipt)
{
    PairedPhone phone;
    const auto c = phone.broker.issueChallenge(phone.phoneID, phone.clock.now);
    const OruLinkEnvelope sealed = phone.broker.authorize(sign(c), phone.clock.now);
    EXPECT_EQ(sealed.kind, OruLinkMessageKind::control);
    // The receipt takes sequence 0 on the broker's side, which is why the first answer of a
    // session is numbered 1.
    EXPECT_EQ(sealed.sequence, 0u);
    // The phone's side is played by hand here: the same root key and the same challenge give the
    // same session keys, so no key has to travel with the receipt.
    const OruLinkSessionKeys keys = OruLinkProtectedKeys::deriveSessionKeys(rootKey(), c);
    OruLinkReplayWindow window;
    const auto receipt = OruLinkSessionReceipt::fromJson(Json::parse(
        OruLinkProtectedKeys::openEnvelopeBytes(sealed, keys, OruLinkMessageKind::control, window, phone.clock.now)));
    EXPECT_EQ(receipt.sessionID, c.sessionID);
    // The session's 600 seconds run from the time the challenge was issued, not from the moment it
    // was authorized, so a slow authorization shortens the usable session.
    EXPECT_EQ(receipt.expiresAt, c.issuedAt.adding(600));
    // The parentheses keep the comma inside the braces from being read as a separator between
    // macro arguments.
    EXPECT_EQ(receipt.allowedBrainKeys, (QStringList{kBrainA, kBrainB}));
    ASSERT_TRUE(phone.broker.session(c.sessionID));
    EXPECT_EQ(phone.broker.session(c.sessionID)->peerID, phone.phoneID);
}

TEST(LinkSessionBroker, ReceiptLeavesOutAnEmptyBrainList)
{
    PairedPhone phone;
    OruLinkPeerGrant bare = grantFor(phone.phoneID);
    // An empty list is still a valid grant and the phone can still open a session; only the
    // receipt changes.
    bare.allowedBrainKeys.clear();
    phone.registry.upsert(bare, false);
    const auto c = phone.broker.issueChallenge(phone.phoneID, phone.clock.now);
    const OruLinkEnvelope sealed = phone.broker.authorize(sign(c), phone.clock.now);
    OruLinkReplayWindow window;
    const QByteArray plain = OruLinkProtectedKeys::openEnvelopeBytes(
        sealed, OruLinkProtectedKeys::deriveSessionKeys(rootKey(), c), OruLinkMessageKind::control, window, phone.clock.now);
    // The raw bytes are searched instead of a parsed receipt, because parsing could make an absent
    // field and an empty list look alike.
    EXPECT_FALSE(plain.contains("allowedBrainKeys")) << plain.constData();
}

TEST(LinkSessionBroker, AuthorizationRefusals)
{
    // One way to spoil an authorization. The function gets the rig by reference, so it can change
    // the registry, the vault or the clock between challenge and authorization, and it returns
    // what the phone would send.
    struct Row
    {
        const char *what;
        std::function<OruLinkSessionAuthorization(PairedPhone &, const OruLinkSessionChallenge &)> make;
        OruLinkError::Case error;
    };
    // Rows that alter the challenge take it by value and sign the altered copy. The signature
    // therefore matches what is sent, and the refusal has to come from comparing it with the
    // challenge that was issued. The loop's own copy stays genuine for the second attempt.
    const Row rows[] = {
        {"unknown session", [](auto &, auto c) { c.sessionID = QStringLiteral("other"); return sign(c); }, OruLinkError::invalidChallenge},
        {"altered nonce", [](auto &, auto c) { c.nonce[0] = char(c.nonce[0] ^ 1); return sign(c); }, OruLinkError::invalidChallenge},
        {"other millisecond", [](auto &, auto c) { c.issuedAt = c.issuedAt.adding(0.001); return sign(c); }, OruLinkError::invalidChallenge},
        {"wrong signer", [](auto &, const auto &c) { return sign(c, 0x18); }, OruLinkError::invalidChallenge},
        {"raw signature", [](auto &, const auto &c) {
             // Right key and right transcript, but the signature is in raw form, so only its
             // encoding differs from what sign() produces.
             return OruLinkSessionAuthorization{c, Crypto::signRaw(phoneSigningKey(), sessionChallengeTranscript(c))};
         }, OruLinkError::invalidChallenge},
        {"revoked meanwhile", [](auto &p, const auto &c) { p.registry.revoke(p.phoneID, p.clock.now); return sign(c); }, OruLinkError::revoked},
        {"remote access off", [](auto &p, const auto &c) {
             // The grant stays active and keeps its keys; only remote access is off. That is
             // reported as invalidChallenge, unlike a revoked grant, which has its own error.
             auto g = grantFor(p.phoneID);
             g.remoteEnabled = false;
             p.registry.upsert(g, false);
             return sign(c);
         }, OruLinkError::invalidChallenge},
        {"no root key", [](auto &p, const auto &c) { p.vault.deleteKey(p.phoneID); return sign(c); }, OruLinkError::missingPairingKey},
        {"challenge expired", [](auto &p, const auto &c) { p.clock.now = p.clock.now.adding(121); return sign(c); }, OruLinkError::invalidChallenge},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row needs a fresh rig, since rows revoke grants, delete root keys and move the
        // clock.
        PairedPhone phone;
        const auto c = phone.broker.issueChallenge(phone.phoneID, phone.clock.now);
        // This must run before the clock is read for authorize below: the expiry row moves the
        // clock by 121 seconds, one more than a challenge lives.
        const auto authorization = row.make(phone, c);
        // A raw signature fails to parse: the library's own error, which the
        // phone reads as "invalid-request" all the same.
        try {
            phone.broker.authorize(authorization, phone.clock.now);
            ADD_FAILURE() << "authorized";
        } catch (const OruLinkError &e) {
            EXPECT_EQ(e.which(), row.error);
        } catch (const Crypto::Error &) {
            // Only the raw signature row may end in the library's error; in another row the
            // comparison fails and names the row.
            EXPECT_EQ(std::string(row.what), "raw signature");
        }
        // A refused authorization leaves no session behind. The second attempt below also shows
        // the order of the checks: after a revocation it fails with invalidChallenge and not
        // revoked, so the challenge is looked up before the grant.
        EXPECT_EQ(phone.broker.sessionCount(), 0);
        // The challenge it named was consumed: the genuine authorization
        // fails now. One naming no issued challenge consumes nothing.
        if (authorization.challenge.sessionID == c.sessionID)
            EXPECT_EQ(linkCaseOf([&] { phone.broker.authorize(sign(c), phone.clock.now); }), OruLinkError::invalidChallenge);
        else
            EXPECT_NO_THROW(phone.broker.authorize(sign(c), phone.clock.now));
    }
}

TEST(LinkSessionBroker, AuthorizationIsOneShotAndOnlyForTheLatestChallenge)
{
    PairedPhone phone;
    const auto first = phone.broker.issueChallenge(phone.phoneID, phone.clock.now);
    // Issuing again for the same phone replaces its outstanding challenge, so at most one is open
    // per phone.
    const auto second = phone.broker.issueChallenge(phone.phoneID, phone.clock.now);
    EXPECT_EQ(linkCaseOf([&] { phone.broker.authorize(sign(first), phone.clock.now); }), OruLinkError::invalidChallenge);
    // The failed attempt with the first challenge has not used up the second one, which still
    // works exactly once.
    EXPECT_NO_THROW(phone.broker.authorize(sign(second), phone.clock.now));
    EXPECT_EQ(linkCaseOf([&] { phone.broker.authorize(sign(second), phone.clock.now); }), OruLinkError::invalidChallenge);
}

TEST(LinkSessionBroker, SubMillisecondDifferencesPass)
{
    PairedPhone phone;
    // A whole number of milliseconds as the base, so the small offsets below stay within the same
    // millisecond.
    phone.clock.now = OruLinkDate::fromMilliseconds(1800000000500.0);
    auto c = phone.broker.issueChallenge(phone.phoneID, phone.clock.now);
    // 0.0004 s is 0.4 ms and 0.0002 s is 0.2 ms, so both times still name the same millisecond as
    // the issued ones. A full 0.001 s is refused in the table of refusals above.
    c.issuedAt = c.issuedAt.adding(0.0004);
    c.expiresAt = c.expiresAt.adding(0.0002);
    EXPECT_NO_THROW(phone.broker.authorize(sign(c), phone.clock.now));
}

TEST(LinkSessionBroker, AnswersASealedQueryAndAuditsIt)
{
    PairedPhone phone;
    const auto keys = phone.openSession();
    const OruLinkEnvelope answerEnvelope = phone.broker.answer(phone.sealQuery(keys, 4), phone.phoneID, phone.clock.now, echoHandler());
    EXPECT_EQ(answerEnvelope.kind, OruLinkMessageKind::answer);
    // Answers are numbered by the broker's own counter, starting at 1, whatever sequence the query
    // carried: queries 4 and 5 get answers 1 and 2.
    EXPECT_EQ(answerEnvelope.sequence, 1u);
    const OruLinkAnswer answer = openAnswer(answerEnvelope, keys, phone.clock.now);
    EXPECT_EQ(answer.answer, QStringLiteral("Answer to: What did I write about tides?"));
    EXPECT_EQ(answer.sources.size(), 1);
    const OruLinkEnvelope second = phone.broker.answer(phone.sealQuery(keys, 5), phone.phoneID, phone.clock.now, echoHandler());
    EXPECT_EQ(second.sequence, 2u);

    const auto session = phone.broker.session(keys.sessionID);
    EXPECT_EQ(session->queryCount, 2);
    // Both queries ask the same question and get the same echo, so the total is exactly twice the
    // size of one answer.
    EXPECT_EQ(session->disclosedBytes, 2 * answer.disclosedByteCount());
    EXPECT_FALSE(session->busy);
    const auto events = phone.audit.events();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].outcome, Outcome::allowed);
    EXPECT_EQ(events[0].peerID, phone.phoneID);
    EXPECT_EQ(events[0].sessionID, keys.sessionID);
    // The event records the brains this query asked for, not all that the grant shares; the
    // phone's receipt lists two.
    EXPECT_EQ(events[0].brainKeys, QStringList{kBrainA});
    EXPECT_EQ(events[0].sourceCount, 1);
    // Answering also stamps the grant's last access in the registry. The clock has not moved
    // since, so the times are equal.
    EXPECT_EQ(phone.registry.peers().value(phone.phoneID).lastAccessAt, phone.clock.now);
}

TEST(LinkSessionBroker, SessionLookupsAndExpiry)
{
    PairedPhone phone;
    const auto keys = phone.openSession();
    // A live session used by another peer gets the same error as a session that does not exist.
    EXPECT_EQ(linkCaseOf([&] { phone.broker.answer(phone.sealQuery(keys, 1), QStringLiteral("other"), phone.clock.now, echoHandler()); }),
              OruLinkError::expiredSession);
    OruLinkEnvelope unknown = phone.sealQuery(keys, 1);
    // Only the session id is changed after sealing, so the lookup must fail before the contents
    // matter.
    unknown.sessionID = QStringLiteral("nope");
    EXPECT_EQ(linkCaseOf([&] { phone.broker.answer(unknown, phone.phoneID, phone.clock.now, echoHandler()); }), OruLinkError::expiredSession);
    EXPECT_TRUE(phone.audit.events().isEmpty()) << "refusals before the session is taken leave no event";

    // Sealed while the session is still running, so that only the time passed to answer can cause
    // the refusal.
    const OruLinkEnvelope query = phone.sealQuery(keys, 2);
    phone.clock.now = keys.expiresAt.adding(0.001);
    EXPECT_EQ(linkCaseOf([&] { phone.broker.answer(query, phone.phoneID, phone.clock.now, echoHandler()); }), OruLinkError::expiredSession);
    // No cleanup ran here: the refused query itself removes the session it found expired.
    EXPECT_FALSE(phone.broker.session(keys.sessionID)) << "an expired session is ended";
}

TEST(LinkSessionBroker, ANewSessionReplacesTheOldOne)
{
    PairedPhone phone;
    const auto old = phone.openSession();
    // Puts one entry for the old session into the replay window, so that there is something to
    // forget.
    phone.broker.answer(phone.sealQuery(old, 1), phone.phoneID, phone.clock.now, echoHandler());
    EXPECT_EQ(phone.broker.replayWindow().size(), 1);
    const auto fresh = phone.openSession();
    EXPECT_EQ(phone.broker.sessionCount(), 1);
    EXPECT_EQ(phone.broker.replayWindow().size(), 0) << "the old session's window entry is forgotten";
    EXPECT_EQ(linkCaseOf([&] { phone.broker.answer(phone.sealQuery(old, 2), phone.phoneID, phone.clock.now, echoHandler()); }),
              OruLinkError::expiredSession);
    // Sequence 1 was already used in the old session; it is accepted again because the new session
    // starts with a window of its own.
    EXPECT_NO_THROW(phone.broker.answer(phone.sealQuery(fresh, 1), phone.phoneID, phone.clock.now, echoHandler()));
}

TEST(LinkSessionBroker, TwentyQueriesPerSession)
{
    PairedPhone phone;
    const auto keys = phone.openSession();
    // A query refused by its checks before it is counted does not count.
    OruLinkQuery outside = queryOf();
    // The envelope opens, but its brain is not in the grant. The full twenty queries below still
    // fit, which proves this one was not counted.
    outside.brainKeys = {QStringLiteral("not-shared")};
    EXPECT_EQ(linkCaseOf([&] { phone.broker.answer(phone.sealQuery(keys, 0, outside), phone.phoneID, phone.clock.now, echoHandler()); }),
              OruLinkError::unauthorizedBrain);
    for (quint64 i = 1; i <= 20; ++i)
        phone.broker.answer(phone.sealQuery(keys, i), phone.phoneID, phone.clock.now, echoHandler());
    // The count is taken after the allowed queries instead of being assumed, since the refused
    // query above may or may not have left an event.
    const int eventsBefore = static_cast<int>(phone.audit.events().size());
    EXPECT_EQ(linkCaseOf([&] { phone.broker.answer(phone.sealQuery(keys, 21), phone.phoneID, phone.clock.now, echoHandler()); }),
              OruLinkError::rateLimited);
    EXPECT_EQ(phone.audit.events().size(), eventsBefore) << "the 21st query leaves no event";
    // The session stays in place once the limit is reached: later queries keep getting
    // rateLimited, where an ended session would give expiredSession.
    EXPECT_EQ(linkCaseOf([&] { phone.broker.answer(phone.sealQuery(keys, 22), phone.phoneID, phone.clock.now, echoHandler()); }),
              OruLinkError::rateLimited);
}

TEST(LinkSessionBroker, ASecondQueryWhileOneIsAnsweredIsRateLimitedAndNotConsumed)
{
    PairedPhone phone;
    const auto keys = phone.openSession();
    const OruLinkEnvelope second = phone.sealQuery(keys, 9);
    // Starts empty, so a handler that never ran cannot pass for a refusal.
    std::optional<OruLinkError::Case> inner;
    // The handler runs while the broker is still inside answer, so a nested call finds the session
    // busy without needing a second thread.
    const OruLinkAnswerHandler reentrant = [&](const OruLinkQuery &query) {
        inner = linkCaseOf([&] { phone.broker.answer(second, phone.phoneID, phone.clock.now, echoHandler()); });
        return echoHandler()(query);
    };
    phone.broker.answer(phone.sealQuery(keys, 8), phone.phoneID, phone.clock.now, reentrant);
    EXPECT_EQ(inner, OruLinkError::rateLimited);
    // The refused envelope was never opened: it opens normally now.
    EXPECT_EQ(phone.broker.answer(second, phone.phoneID, phone.clock.now, echoHandler()).sequence, 2u);
}

TEST(LinkSessionBroker, APhoneRevokedWhileItsAnswerIsMadeIsRefused)
{
    PairedPhone phone;
    const auto keys = phone.openSession();
    // The grant is active when the query is checked and revoked only while the answer is made. The
    // refusal therefore depends on the broker looking at the grant again after the handler
    // returns.
    const OruLinkAnswerHandler revoking = [&](const OruLinkQuery &query) {
        phone.registry.revoke(phone.phoneID, phone.clock.now);
        return echoHandler()(query);
    };
    EXPECT_EQ(linkCaseOf([&] { phone.broker.answer(phone.sealQuery(keys, 1), phone.phoneID, phone.clock.now, revoking); }),
              OruLinkError::revoked);
    const auto events = phone.audit.events();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].outcome, Outcome::revoked);
    EXPECT_EQ(events[0].brainKeys, QStringList{kBrainA});
    // The brains asked for are recorded, but the source count is 0 because nothing was handed
    // over.
    EXPECT_EQ(events[0].sourceCount, 0);
    // The busy mark must be cleared on failure too, or the session would refuse each later query
    // as rateLimited.
    EXPECT_FALSE(phone.broker.session(keys.sessionID)->busy);
}

TEST(LinkSessionBroker, HandlerFailuresAndSlowAnswersAreRefusedAndAudited)
{
    PairedPhone phone;
    const auto keys = phone.openSession();
    // An error thrown by the handler reaches the caller unchanged, and the event records it as
    // denied.
    const OruLinkAnswerHandler failing = [](const OruLinkQuery &) -> OruLinkAnswerContent {
        throw OruLinkError(OruLinkError::transportUnavailable);
    };
    EXPECT_EQ(linkCaseOf([&] { phone.broker.answer(phone.sealQuery(keys, 1), phone.phoneID, phone.clock.now, failing); }),
              OruLinkError::transportUnavailable);
    // An answer that takes longer than the session has left.
    const OruLinkAnswerHandler slow = [&](const OruLinkQuery &query) {
        phone.clock.now = phone.clock.now.adding(601);
        return echoHandler()(query);
    };
    // The start time is copied first because the handler moves the clock during the call. The
    // broker can notice the delay only by reading its own clock again afterwards: 601 seconds
    // exceed the 600 of a session.
    const OruLinkDate asked = phone.clock.now;
    EXPECT_EQ(linkCaseOf([&] { phone.broker.answer(phone.sealQuery(keys, 2), phone.phoneID, asked, slow); }),
              OruLinkError::expiredSession);
    const auto events = phone.audit.events();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].outcome, Outcome::denied);
    EXPECT_EQ(events[1].outcome, Outcome::denied);
    // Failed answers use up the query allowance as well. The session can still be read here, so
    // running out of time during an answer does not remove it at once.
    EXPECT_EQ(phone.broker.session(keys.sessionID)->queryCount, 2);
}

TEST(LinkSessionBroker, DisclosureLimitIsExact)
{
    PairedPhone phone;
    const auto keys = phone.openSession();
    // Each answer discloses exactly its text (no sources).
    qint64 size = 65536;
    // The size is captured by reference, so changing it later changes what the same handler
    // returns.
    const OruLinkAnswerHandler sized = [&](const OruLinkQuery &) {
        OruLinkAnswerContent content;
        content.answer = QString(size, QLatin1Char('x'));
        return content;
    };
    for (quint64 i = 1; i <= 3; ++i)
        phone.broker.answer(phone.sealQuery(keys, i), phone.phoneID, phone.clock.now, sized);
    // Four answers of 65536 bytes make 262144, exactly the limit, and the one that reaches it
    // still passes.
    EXPECT_NO_THROW(phone.broker.answer(phone.sealQuery(keys, 4), phone.phoneID, phone.clock.now, sized));
    EXPECT_EQ(phone.broker.session(keys.sessionID)->disclosedBytes, 262144);
    // One byte more is enough to be refused.
    size = 1;
    EXPECT_EQ(linkCaseOf([&] { phone.broker.answer(phone.sealQuery(keys, 5), phone.phoneID, phone.clock.now, sized); }),
              OruLinkError::disclosureLimit);
    const auto session = phone.broker.session(keys.sessionID);
    EXPECT_EQ(session->disclosedBytes, 262144);
    // The refused answer counts as a query, but it adds no bytes and takes no answer number: five
    // queries, four answers.
    EXPECT_EQ(session->queryCount, 5);
    EXPECT_EQ(session->answerSequence, 4u);
}

TEST(LinkSessionBroker, CleanupKeepsAChallengeUntilItsLastMillisecond)
{
    PairedPhone phone;
    const OruLinkDate t = phone.clock.now;
    const auto c = phone.broker.issueChallenge(phone.phoneID, t);
    // The limit is inclusive: at 120 seconds the challenge is kept, and one millisecond later it
    // is dropped.
    phone.broker.cleanup(t.adding(120));
    EXPECT_EQ(phone.broker.challengeCount(), 1);
    phone.broker.cleanup(t.adding(120.001));
    EXPECT_EQ(phone.broker.challengeCount(), 0);
    // Time t lies well within the challenge's life, so this fails only because cleanup has removed
    // it.
    EXPECT_EQ(linkCaseOf([&] { phone.broker.authorize(sign(c), t); }), OruLinkError::invalidChallenge);
}

TEST(LinkSessionBroker, CleanupDropsExpiredSessions)
{
    PairedPhone phone;
    const auto keys = phone.openSession();
    phone.broker.answer(phone.sealQuery(keys, 1), phone.phoneID, phone.clock.now, echoHandler());
    // Sessions follow the same inclusive rule as challenges: kept at the expiry time itself,
    // dropped a millisecond later.
    phone.broker.cleanup(keys.expiresAt);
    EXPECT_EQ(phone.broker.sessionCount(), 1);
    phone.broker.cleanup(keys.expiresAt.adding(0.001));
    EXPECT_EQ(phone.broker.sessionCount(), 0);
    // Dropping the session takes its replay entries along; otherwise the window would keep entries
    // for sessions that can no longer be used.
    EXPECT_EQ(phone.broker.replayWindow().size(), 0);
}

} // namespace LinkSessionBrokerTests
