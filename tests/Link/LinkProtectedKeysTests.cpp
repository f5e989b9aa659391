// Session keys, sealing and opening envelopes, and the replay window.
#include "LinkTestSupport.h"

namespace LinkProtectedKeysTests {

using namespace LinkTestSupport;
using OruLinkProtectedKeys::openEnvelope;
using OruLinkProtectedKeys::sealEnvelope;

const OruLinkDate kNow = OruLinkDate::fromSeconds(1700000000);

OruLinkSessionChallenge challenge()
{
    OruLinkSessionChallenge c;
    c.sessionID = QStringLiteral("0d7c4a8e-1111-4222-8333-944455556666");
    c.requesterID = QStringLiteral("phone-1");
    c.responderID = kMacID;
    c.nonce = filled(0x55, 32);
    c.issuedAt = kNow;
    c.expiresAt = kNow.adding(120);
    return c;
}

// Derived again on each call. Tests seal with one result and open with another, which works
// because the same root key and challenge give the same session key.
OruLinkSessionKeys keys()
{
    return OruLinkProtectedKeys::deriveSessionKeys(rootKey(), challenge());
}

TEST(LinkSessionKeys, DerivationFollowsTheChallenge)
{
    const OruLinkSessionKeys k = keys();
    EXPECT_EQ(k.sessionID, challenge().sessionID);
    EXPECT_EQ(k.requesterID, QStringLiteral("phone-1"));
    // The keys outlive the challenge: it expires at 1700000120, they expire at 1700000600.
    EXPECT_EQ(k.expiresAt, kNow.adding(600));
    // Rebuilds the key from primitives, so a change to the transcript, the label or the 32-byte
    // length shows up here even if sealing and opening still agree with one another.
    EXPECT_EQ(k.key, Crypto::hkdfSha256(rootKey(), Crypto::sha256(sessionChallengeTranscript(challenge())),
                                        QByteArray("oru-link-session-key-v01"), 32));
    OruLinkSessionChallenge other = challenge();
    other.nonce[0] = 0x56;
    EXPECT_NE(OruLinkProtectedKeys::deriveSessionKeys(rootKey(), other).key, k.key);
    EXPECT_NE(OruLinkProtectedKeys::deriveSessionKeys(rootKey(0x23), challenge()).key, k.key);
}

TEST(LinkSessionKeys, AssociatedDataText)
{
    // The session id follows the label with no separator, and the largest sequence must print
    // unsigned, not as -1. The time is cut to whole milliseconds, 1700000000123.9 to
    // 1700000000123.
    EXPECT_EQ(OruLinkProtectedKeys::associatedData(QStringLiteral("s-1"), 18446744073709551615ull, OruLinkMessageKind::query,
                                                   OruLinkDate::fromMilliseconds(1700000000123.9)),
              QByteArray("oru-link-envelope-v1s-1|18446744073709551615|query|1700000000123"));
    // Cutting goes toward zero: -1500.5 gives -1500, where rounding down would give -1501.
    EXPECT_EQ(OruLinkProtectedKeys::associatedData(QStringLiteral("s"), 0, OruLinkMessageKind::control,
                                                   OruLinkDate::fromMilliseconds(-1500.5)),
              QByteArray("oru-link-envelope-v1s|0|control|-1500"));
}

TEST(LinkEnvelope, SealsAndOpensAQuery)
{
    OruLinkReplayWindow window;
    const OruLinkEnvelope e = sealEnvelope(queryOf(), OruLinkMessageKind::query, 7, keys(), kNow);
    EXPECT_EQ(e.version, 1);
    EXPECT_EQ(e.sequence, 7u);
    EXPECT_EQ(e.sentAt, kNow);
    // A 12-byte nonce, the JSON at its own length, and a 16-byte tag: 28 bytes of overhead.
    EXPECT_EQ(e.sealed.size(), 12 + OruLinkCoding::encode(queryOf().toJson()).size() + 16);
    EXPECT_EQ(openEnvelope(e, keys(), OruLinkMessageKind::query, window, kNow), queryOf());
}

TEST(LinkEnvelope, HeaderChecksRefuseBeforeDecryption)
{
    struct Row
    {
        const char *what;
        std::function<void(OruLinkEnvelope &, OruLinkSessionKeys &, OruLinkDate &)> change;
        bool opens;
    };
    // Altered header fields and damaged ciphertext both end in invalidEnvelope, so a row shows
    // refusal, not which check refused. Adding 0.0004 s opens because the associated data holds
    // whole milliseconds; 0.001 s changes it. The rows at +630 s move the key expiry along, since
    // keys that end at +600 s would refuse first and hide the time check. 27 bytes is one less
    // than nonce plus tag, 98305 one more than the largest box, and index 14 lies in the
    // ciphertext, past the 12 nonce bytes.
    const Row rows[] = {
        {"as sealed", [](auto &, auto &, auto &) {}, true},
        {"version 2", [](auto &e, auto &, auto &) { e.version = 2; }, false},
        {"other session", [](auto &e, auto &, auto &) { e.sessionID = QStringLiteral("x"); }, false},
        {"answer kind", [](auto &e, auto &, auto &) { e.kind = OruLinkMessageKind::answer; }, false},
        {"control kind", [](auto &e, auto &, auto &) { e.kind = OruLinkMessageKind::control; }, false},
        {"sequence altered", [](auto &e, auto &, auto &) { e.sequence += 1; }, false},
        {"sentAt another millisecond", [](auto &e, auto &, auto &) { e.sentAt = e.sentAt.adding(0.001); }, false},
        {"sentAt within its millisecond", [](auto &e, auto &, auto &) { e.sentAt = e.sentAt.adding(0.0004); }, true},
        {"keys expire now", [](auto &, auto &k, auto &now) { k.expiresAt = now; }, true},
        {"keys expired 1 ms ago", [](auto &, auto &k, auto &now) { k.expiresAt = now.adding(-0.001); }, false},
        {"now 630 s after sentAt", [](auto &, auto &k, auto &now) { now = now.adding(630); k.expiresAt = now; }, true},
        {"now 630.001 s after sentAt", [](auto &, auto &k, auto &now) { now = now.adding(630.001); k.expiresAt = now; }, false},
        {"now 630 s before sentAt", [](auto &, auto &, auto &now) { now = now.adding(-630); }, true},
        {"now 630.001 s before sentAt", [](auto &, auto &, auto &now) { now = now.adding(-630.001); }, false},
        {"27 bytes", [](auto &e, auto &, auto &) { e.sealed = e.sealed.left(27); }, false},
        {"98305 bytes", [](auto &e, auto &, auto &) { e.sealed = QByteArray(98305, 'x'); }, false},
        {"ciphertext bit flipped", [](auto &e, auto &, auto &) { e.sealed[14] = char(e.sealed[14] ^ 1); }, false},
        {"tag bit flipped", [](auto &e, auto &, auto &) { e.sealed[e.sealed.size() - 1] = char(e.sealed.back() ^ 1); }, false},
        {"other key", [](auto &, auto &k, auto &) { k.key = filled(0x01, 32); }, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A new window for each row, as sequence 1 is reused and an earlier row that opened would
        // turn later ones into replays.
        OruLinkReplayWindow window;
        OruLinkEnvelope e = sealEnvelope(queryOf(), OruLinkMessageKind::query, 1, keys(), kNow);
        OruLinkSessionKeys k = keys();
        OruLinkDate now = kNow;
        row.change(e, k, now);
        if (row.opens) {
            EXPECT_EQ(openEnvelope(e, k, OruLinkMessageKind::query, window, now), queryOf());
        } else {
            EXPECT_EQ(linkCaseOf([&] { openEnvelope(e, k, OruLinkMessageKind::query, window, now); }), OruLinkError::invalidEnvelope);
            // A refused envelope never reaches the window.
            EXPECT_EQ(window.size(), 0);
        }
    }
}

TEST(LinkEnvelope, PlaintextLimit)
{
    // A JSON string of n bytes is n - 2 characters between quotes.
    const Json::Value fits = std::string(98276 - 2, 'p');
    // 98276 bytes of plaintext plus the 28 of overhead make 98304, the largest box that opens.
    const OruLinkEnvelope e = sealEnvelope(fits, OruLinkMessageKind::answer, 1, keys(), kNow);
    EXPECT_EQ(e.sealed.size(), 98304);
    OruLinkReplayWindow window;
    EXPECT_EQ(OruLinkProtectedKeys::openEnvelopeBytes(e, keys(), OruLinkMessageKind::answer, window, kNow).size(), 98276);
    const Json::Value over = std::string(98277 - 2, 'p');
    // One byte more would seal to 98305. The sender is stopped with responseTooLarge instead of
    // producing a box the receiver refuses.
    EXPECT_EQ(linkCaseOf([&] { sealEnvelope(over, OruLinkMessageKind::answer, 1, keys(), kNow); }), OruLinkError::responseTooLarge);
}

TEST(LinkEnvelope, ReplayedAndReorderedQueriesAreRefused)
{
    OruLinkReplayWindow window;
    const auto sealed = [](quint64 sequence) { return sealEnvelope(queryOf(), OruLinkMessageKind::query, sequence, keys(), kNow); };
    const auto open = [&](const OruLinkEnvelope &e) { return openEnvelope(e, keys(), OruLinkMessageKind::query, window, kNow); };
    const OruLinkEnvelope first = sealed(0);
    EXPECT_NO_THROW(open(first)) << "the first query may carry 0";
    EXPECT_EQ(linkCaseOf([&] { open(first); }), OruLinkError::replay);
    EXPECT_NO_THROW(open(sealed(5)));
    EXPECT_EQ(linkCaseOf([&] { open(sealed(3)); }), OruLinkError::replay) << "below the highest, never seen";
    EXPECT_EQ(linkCaseOf([&] { open(sealed(5)); }), OruLinkError::replay);
    // Gaps are fine as long as the sequence rises. Once the maximum has been accepted nothing
    // higher exists, so 6, which would have passed after 5, is a replay.
    EXPECT_NO_THROW(open(sealed(std::numeric_limits<quint64>::max())));
    EXPECT_EQ(linkCaseOf([&] { open(sealed(6)); }), OruLinkError::replay);
}

TEST(LinkEnvelope, AnAuthenticPlaintextThatIsNoQueryStillSpendsItsSequence)
{
    OruLinkReplayWindow window;
    Json::Value notAQuery = Json::Value::object();
    notAQuery["hello"] = 1;
    const OruLinkEnvelope e = sealEnvelope(notAQuery, OruLinkMessageKind::query, 3, keys(), kNow);
    // Decryption succeeds and the window records sequence 3 before the JSON is read as a query.
    // The first open fails on the content, the second on the spent sequence.
    EXPECT_EQ(linkCaseOf([&] { openEnvelope(e, keys(), OruLinkMessageKind::query, window, kNow); }), OruLinkError::invalidEnvelope);
    EXPECT_EQ(linkCaseOf([&] { openEnvelope(e, keys(), OruLinkMessageKind::query, window, kNow); }), OruLinkError::replay);
}

TEST(LinkReplayWindow, SessionsDoNotShareEntries)
{
    OruLinkReplayWindow window;
    EXPECT_TRUE(window.accept(QStringLiteral("a"), 5));
    EXPECT_TRUE(window.accept(QStringLiteral("b"), 1));
    EXPECT_FALSE(window.accept(QStringLiteral("a"), 5));
    // Forgetting drops the highest sequence of "a", so 1 passes although 5 was seen before;
    // forgetting an unknown session changes nothing.
    window.forget(QStringLiteral("a"));
    window.forget(QStringLiteral("never"));
    EXPECT_TRUE(window.accept(QStringLiteral("a"), 1));
    EXPECT_EQ(window.size(), 2);
}

TEST(LinkReplayWindow, ConcurrentOpensAcceptExactlyOne)
{
    OruLinkReplayWindow window;
    // One envelope for eight threads: checking and recording sequence 9 must be one step in the
    // window, or two threads could both pass.
    const OruLinkEnvelope e = sealEnvelope(queryOf(), OruLinkMessageKind::query, 9, keys(), kNow);
    std::atomic<int> accepted{0};
    std::atomic<int> replays{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            try {
                openEnvelope(e, keys(), OruLinkMessageKind::query, window, kNow);
                ++accepted;
            } catch (const OruLinkError &error) {
                // Other link errors are counted in neither total, so they would show as a sum
                // below 8.
                if (error.which() == OruLinkError::replay)
                    ++replays;
            }
        });
    }
    // Joined before the counters are read and before window, e and the counters, captured by
    // reference, go out of scope.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(accepted.load(), 1);
    EXPECT_EQ(replays.load(), 7);
}

} // namespace LinkProtectedKeysTests
