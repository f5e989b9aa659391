// The pairing's cryptographic core and its meter: offers in canonical bytes,
// the commitment, the transcript both sides build alike, the six-digit code,
// the offer checks with their edges, and the limits on attempts.
#include "LinkPairingPhone.h"

#include "oru/Link/LinkPairingHandshake.h"
#include "oru/Link/LinkPairingMeter.h"

namespace LinkPairingHandshakeTests {

using namespace LinkTestSupport;

// A fixed instant handed in as the current time, so checks a millisecond either side of a limit
// give the same answer on each run.
const OruLinkDate kNow = OruLinkDate::fromSeconds(1800000000);

// Two offers made here with the same creation time share their nonce and lifetime and differ by
// id, name and agreement key, so a test can tell which of those decided a result.
OruLinkPairingOffer offerOf(const QString &id, const Crypto::P256PrivateKey &agreement, OruLinkDate created = kNow)
{
    OruLinkPairingOffer offer;
    offer.deviceID = id;
    offer.deviceName = QStringLiteral("Device ") + id;
    offer.publicKey = agreement.publicKey().x963Representation();
    offer.authenticationPublicKey = phoneSigningKey().publicKey().x963Representation();
    offer.nonce = filled(0x0c, 32);
    offer.createdAt = created;
    offer.expiresAt = created.adding(300);
    return offer;
}

QByteArray be32(quint32 v)
{
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((v >> shift) & 0xff));
    return out;
}

QByteArray be64(qint64 v)
{
    QByteArray out;
    // The cast to unsigned comes before the shift, so a negative time yields its two's complement
    // bytes: -1 becomes eight bytes of ff.
    for (int shift = 56; shift >= 0; shift -= 8)
        out.append(char((quint64(v) >> shift) & 0xff));
    return out;
}

TEST(LinkPairingHandshake, CanonicalBytesAndTheCommitment)
{
    OruLinkPairingOffer offer = offerOf(QStringLiteral("ab"), Crypto::P256PrivateKey::generate());
    // Three letters but four bytes in UTF-8, which shows that the length prefix counts encoded
    // bytes and not characters.
    offer.deviceName = QStringLiteral("Zoë");
    offer.createdAt = OruLinkDate::fromSeconds(1.5);
    offer.expiresAt = OruLinkDate::fromSeconds(-0.0019); // cut toward zero: -1 ms
    // Each variable field carries a four-byte big-endian length, so bytes cannot slide between
    // neighbours: id "ab" with name "c" differs from id "a" with name "bc". The two times come
    // last as fixed eight-byte milliseconds without a prefix; 1.5 s gives 1500. Rounding down
    // instead of toward zero would turn -1.9 ms into -2 and fail here.
    const QByteArray expected = be32(2) + "ab" + be32(4) + QByteArray("Zo\xc3\xab") + be32(65) + offer.publicKey
                                + be32(65) + offer.authenticationPublicKey + be32(32) + offer.nonce + be64(1500)
                                + be64(-1);
    EXPECT_EQ(pairingOfferCanonicalBytes(offer), expected);
    EXPECT_EQ(pairingCommitment(offer), Crypto::sha256(QByteArray("oru-link-commit-1") + expected));
    offer.createdAt = OruLinkDate::fromSeconds(1e300);
    // This many milliseconds cannot fit in 64 bits, so the encoding has to throw, and the error
    // must come out through the commitment too.
    EXPECT_EQ(linkCaseOf([&] { pairingCommitment(offer); }), OruLinkError::invalidPairingOffer);
}

TEST(LinkPairingHandshake, TheTranscriptIsTheSameFromEitherSide)
{
    const auto keyA = Crypto::P256PrivateKey::generate();
    const auto keyB = Crypto::P256PrivateKey::generate();
    const OruLinkPairingOffer a = offerOf(QStringLiteral("alpha"), keyA);
    const OruLinkPairingOffer b = offerOf(QStringLiteral("beta"), keyB);
    // The same length as the two transcript labels used further down.
    const QByteArray label = "label-of-18-bytes!";
    EXPECT_EQ(pairingTranscript(a, b, label), pairingTranscript(b, a, label));
    // Equality alone would not say which offer leads. Here b is passed first, yet a's bytes come
    // first, because "alpha" sorts before "beta".
    EXPECT_EQ(pairingTranscript(b, a, label), label + pairingOfferCanonicalBytes(a) + pairingOfferCanonicalBytes(b));
    // Equal ids: ordered by key-agreement key bytes.
    OruLinkPairingOffer sameA = a, sameB = a;
    sameB.publicKey = keyB.publicKey().x963Representation();
    // The keys are random, so the test works out the expected order itself. Bytes must compare as
    // unsigned: where char is signed, 0x80 would sort before 0x7f, and two devices built for
    // different platforms could order the offers differently and hash different transcripts.
    const bool aFirst = std::lexicographical_compare(sameA.publicKey.cbegin(), sameA.publicKey.cend(),
                                                     sameB.publicKey.cbegin(), sameB.publicKey.cend(),
                                                     [](char x, char y) { return quint8(x) < quint8(y); });
    const QByteArray ordered = aFirst ? pairingOfferCanonicalBytes(sameA) + pairingOfferCanonicalBytes(sameB)
                                      : pairingOfferCanonicalBytes(sameB) + pairingOfferCanonicalBytes(sameA);
    EXPECT_EQ(pairingTranscript(sameB, sameA, label), label + ordered);
}

TEST(LinkPairingHandshake, TheCodeIsTheHashHeadModuloAMillion)
{
    // The first four bytes are read as a big-endian unsigned number, and the remainder is padded
    // to six digits. 0x000f4240 is 1000000 and leaves 0, shown as "000000"; 0xffffffff is
    // 4294967295 and leaves 967295, which a signed reading would not give.
    const struct
    {
        QByteArray head;
        const char *code;
    } rows[] = {
        {QByteArray::fromHex("000f4240"), "000000"},
        {QByteArray::fromHex("00000007"), "000007"},
        {QByteArray::fromHex("000f4241"), "000001"},
        {QByteArray::fromHex("ffffffff"), "967295"},
    };
    // The filler brings the input to 32 bytes, the size of a SHA-256 hash, and must have no
    // influence on the code.
    for (const auto &row : rows)
        EXPECT_EQ(pairingVerificationCode(row.head + filled(9, 28)), QString::fromLatin1(row.code));
}

TEST(LinkPairingHandshake, BothSidesReachTheSameKeyAndCode)
{
    const auto mac = OruLinkPairingHandshake::makeOwn(kMacID, QStringLiteral("Study"),
                                                      phoneSigningKey(0x44).publicKey(), kNow);
    EXPECT_EQ(mac.offer().nonce.size(), 32);
    EXPECT_EQ(mac.offer().expiresAt.secondsSince(mac.offer().createdAt), 300);
    PairingPhone phone(kNow);
    const QByteArray nonce = filled(0x6e, 32);
    const OruLinkPairingResult macV2 = mac.completeV2(phone.offer(), nonce, kNow);
    // Each side completes with the other's offer but the same nonce. The results agree although
    // the private keys differ, while the peer ids come out crossed.
    const OruLinkPairingResult phoneV2 = phone.handshake().completeV2(mac.offer(), nonce, kNow);
    EXPECT_EQ(macV2.rootKey, phoneV2.rootKey);
    EXPECT_EQ(macV2.transcriptHash, phoneV2.transcriptHash);
    EXPECT_EQ(macV2.verificationCode, phoneV2.verificationCode);
    EXPECT_EQ(macV2.peerID, phone.id);
    EXPECT_EQ(phoneV2.peerID, kMacID);
    EXPECT_EQ(macV2.rootKey.size(), 32);
    // Version 1 differs in label and nonce only.
    const OruLinkPairingResult macV1 = mac.completeV1(phone.offer(), kNow);
    EXPECT_NE(macV1.rootKey, macV2.rootKey);
    const QByteArray v1 = pairingTranscript(mac.offer(), phone.offer(), "oru-link-transcr-1");
    EXPECT_EQ(macV1.transcriptHash, Crypto::sha256(v1));
    // Version 2 appends the shared nonce, with its length in front, after both offers and before
    // hashing.
    EXPECT_EQ(macV2.transcriptHash,
              Crypto::sha256(pairingTranscript(mac.offer(), phone.offer(), "oru-link-transcr-2") + be32(32) + nonce));
    // The expected key is rebuilt from the phone's private key and the computer's public key, the
    // opposite halves to those the computer itself used. The transcript hash goes into the
    // derivation, so a change to either offer changes the root key as well.
    EXPECT_EQ(macV1.rootKey, Crypto::hkdfSha256(Crypto::sharedSecret(phone.agreement, Crypto::P256PublicKey::fromX963(
                                                                                          mac.offer().publicKey)),
                                                macV1.transcriptHash, "oru-link-pairing-root-v01", 32));
    // A nonce of the wrong length fails before the offer is looked at.
    OruLinkPairingOffer bad = phone.offer();
    bad.expiresAt = kNow.adding(-1); // would be pairingExpired if it were looked at
    EXPECT_EQ(linkCaseOf([&] { mac.completeV2(bad, filled(1, 31), kNow); }), OruLinkError::invalidPairingOffer);
}

TEST(LinkPairingHandshake, OfferChecksAndTheirEdges)
{
    const auto mac = OruLinkPairingHandshake::makeOwn(kMacID, QStringLiteral("Study"),
                                                      phoneSigningKey(0x44).publicKey(), kNow);
    const OruLinkPairingOffer good = PairingPhone(kNow).offer();
    using Edit = std::function<void(OruLinkPairingOffer &)>;
    // Limits are inclusive: expiring exactly now, made 30 s ahead and living 330 s all pass, and
    // one millisecond beyond each fails. Rows that move one time move the other where needed, so
    // that only the limit under test is crossed; made 30.001 s ahead, for example, lives just
    // 29.999 s. The row with two faults fixes the order: expiry is reported before the computer's
    // own id. The bad agreement key has the right length and leading byte, so only a check of the
    // point itself can refuse it.
    const struct
    {
        const char *what;
        Edit edit;
        // No value means the offer must be accepted.
        std::optional<OruLinkError::Case> fails;
    } rows[] = {
        {"as made", [](OruLinkPairingOffer &) {}, std::nullopt},
        {"version 2", [](OruLinkPairingOffer &o) { o.version = 2; }, OruLinkError::invalidPairingOffer},
        {"this computer's own id", [](OruLinkPairingOffer &o) { o.deviceID = kMacID; }, OruLinkError::invalidPairingOffer},
        {"a tab in the id", [](OruLinkPairingOffer &o) { o.deviceID = QStringLiteral("a\tb"); }, std::nullopt},
        {"a letter outside ASCII", [](OruLinkPairingOffer &o) { o.deviceID = QStringLiteral("caf\u00e9"); },
         OruLinkError::invalidPairingOffer},
        {"a NUL", [](OruLinkPairingOffer &o) { o.deviceID = QString(QChar(0)) + QStringLiteral("x"); },
         OruLinkError::invalidPairingOffer},
        {"an empty name", [](OruLinkPairingOffer &o) { o.deviceName.clear(); }, OruLinkError::invalidPairingOffer},
        {"a 129-byte id", [](OruLinkPairingOffer &o) { o.deviceID = QString(129, QLatin1Char('i')); },
         OruLinkError::invalidPairingOffer},
        {"a 31-byte nonce", [](OruLinkPairingOffer &o) { o.nonce.chop(1); }, OruLinkError::invalidPairingOffer},
        {"a bad signing key", [](OruLinkPairingOffer &o) { o.authenticationPublicKey[10] = char(o.authenticationPublicKey[10] ^ 0x55); },
         OruLinkError::invalidPairingOffer},
        {"a bad agreement key", [](OruLinkPairingOffer &o) { o.publicKey = filled(4, 65); }, OruLinkError::invalidPairingOffer},
        {"expiring exactly now", [](OruLinkPairingOffer &o) { o.createdAt = kNow.adding(-300); o.expiresAt = kNow; }, std::nullopt},
        {"expired a millisecond ago",
         [](OruLinkPairingOffer &o) { o.createdAt = kNow.adding(-300); o.expiresAt = kNow.adding(-0.001); },
         OruLinkError::pairingExpired},
        {"expired and own id",
         [](OruLinkPairingOffer &o) { o.deviceID = kMacID; o.expiresAt = kNow.adding(-1); o.createdAt = kNow.adding(-10); },
         OruLinkError::pairingExpired},
        {"made 30 s ahead", [](OruLinkPairingOffer &o) { o.createdAt = kNow.adding(30); o.expiresAt = kNow.adding(60); }, std::nullopt},
        {"made 30.001 s ahead",
         [](OruLinkPairingOffer &o) { o.createdAt = kNow.adding(30.001); o.expiresAt = kNow.adding(60); },
         OruLinkError::invalidPairingOffer},
        {"living 330 s", [](OruLinkPairingOffer &o) { o.expiresAt = o.createdAt.adding(330); }, std::nullopt},
        {"living 330.001 s", [](OruLinkPairingOffer &o) { o.expiresAt = o.createdAt.adding(330.001); },
         OruLinkError::invalidPairingOffer},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh copy for each row, so edits do not pile up.
        OruLinkPairingOffer offer = good;
        row.edit(offer);
        if (row.fails)
            EXPECT_EQ(linkCaseOf([&] { mac.validatePeerOffer(offer, kNow); }), *row.fails);
        else
            EXPECT_NO_THROW(mac.validatePeerOffer(offer, kNow));
    }
}

TEST(LinkPairingMeter, GuessesBackOffLongerEachTimeUpToTenMinutes)
{
    OruLinkPairingMeter meter;
    OruLinkDate now = kNow;
    const double expected[] = {30, 60, 120, 240, 480, 600, 600};
    // Each round makes six allowed guesses at seconds 0 to 5, then a seventh at second 6 that is
    // refused and starts the back-off. The wait doubles from 30 s, and after 480 the next step of
    // 960 is cut to 600.
    for (const double backoff : expected) {
        for (int i = 0; i < 6; ++i)
            EXPECT_TRUE(meter.allowGuess(now.adding(i)));
        EXPECT_FALSE(meter.allowGuess(now.adding(6)));
        EXPECT_EQ(meter.backoffSeconds(), backoff);
        EXPECT_EQ(meter.backoffUntil(), now.adding(6 + backoff));
        // During the back-off nothing counts.
        EXPECT_FALSE(meter.allowGuess(now.adding(6 + backoff - 0.001)));
        // The next round starts at the very instant the back-off ends, 36 s after the first one
        // began. Those earlier guesses are still under a minute old, so the round gets its six
        // only if they were forgotten. The refused try just before must not have lengthened the
        // wait either.
        now = now.adding(6 + backoff);
    }
    // A guess a full minute later no longer counts the earlier one.
    OruLinkPairingMeter window;
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(window.allowGuess(kNow));
    // At exactly 60 s the earlier six have dropped out; if they still counted, this would be a
    // refused seventh.
    EXPECT_TRUE(window.allowGuess(kNow.adding(60)));
}

TEST(LinkPairingMeter, AbortsWarnAndMemoriesForget)
{
    OruLinkPairingMeter meter;
    // Aborts at seconds 0, 1 and 2. At 59.9 all three are within the minute and the warning shows;
    // at 60 the first has dropped out, and two are not enough.
    for (int i = 0; i < 3; ++i)
        meter.recordAbort(kNow.adding(i));
    EXPECT_TRUE(meter.abortWarning(kNow.adding(59.9)));
    EXPECT_FALSE(meter.abortWarning(kNow.adding(60)));

    OruLinkPairingOffer offer = PairingPhone(kNow).offer();
    EXPECT_TRUE(meter.markRevealed(offer));
    OruLinkPairingOffer sameNonce = PairingPhone(kNow).offer();
    sameNonce.nonce = offer.nonce;
    EXPECT_FALSE(meter.markRevealed(sameNonce));
    // A refused offer must leave no trace, or its unused key would be turned away later.
    EXPECT_FALSE(meter.wasRevealed(sameNonce.publicKey)); // nothing inserted
    // The reverse case: a repeated key is enough for refusal, even though the rest of the offer
    // comes from another phone.
    OruLinkPairingOffer sameKey = PairingPhone(kNow).offer();
    sameKey.publicKey = offer.publicKey;
    EXPECT_FALSE(meter.markRevealed(sameKey));

    OruLinkPairingMeter::Memory memory;
    for (int i = 0; i < 129; ++i)
        memory.insert(QByteArray::number(i));
    // The memory holds 128 entries, so the 129th insert pushes out the oldest, "0".
    EXPECT_EQ(memory.size(), 128);
    EXPECT_FALSE(memory.contains("0"));
    EXPECT_TRUE(memory.contains("1"));
    // Were a repeat moved to the back, "new" would push out "2" and "1" would survive.
    memory.insert("1"); // already there: its place is kept
    memory.insert("new");
    EXPECT_FALSE(memory.contains("1"));
    EXPECT_TRUE(meter.rememberCommit("c"));
    EXPECT_FALSE(meter.rememberCommit("c"));
}

} // namespace LinkPairingHandshakeTests
