// The release verifier: armor, packets, integers, signature packets, the
// creation time, keys, RSA checks and the manifest, with keys and signatures
// made in the test so that each field can be varied alone.
#include "oru/App/Verify/OruVerify.h"

#include "support/PgpTestSigner.h"
#include "support/ReleaseSignatureFixture.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>

namespace VerifySignatureTests {

using namespace OruVerify;
using ReleaseFixture::kReleaseManifest;
using ReleaseFixture::kReleaseSignature;
using PgpTest::Framing;
using PgpTest::SignatureOptions;
using TimeAt = PgpTest::SignatureOptions::TimeAt;

namespace {

// One line in sha256sum form: 64 hex digits, two spaces, a file name and a line feed. The
// signature covers the raw bytes, so the closing line feed is signed data too, and adding or
// dropping one must break the match.
const QByteArray kManifest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef  O.ru-2.0.dmg\n";
const QString kUserID = QStringLiteral("Test Signer <signer@example.org>");

// One key per process: making RSA keys is the slow part.
const PgpTest::Key &signer()
{
    // A function-local static is built on the first call and then shared, so tests may run in any
    // order or alone. It is handed out as a const reference: a test that needs a damaged key
    // changes a copy of the encoded bytes and leaves this key as it is.
    static const PgpTest::Key key = PgpTest::Key::generate(2048);
    return key;
}
// A second, unrelated key. What it signs is well formed in every respect, so a refusal can come
// only from the RSA check and not from parsing.
const PgpTest::Key &stranger()
{
    static const PgpTest::Key key = PgpTest::Key::generate(2048);
    return key;
}
QString signerBlock()
{
    return PgpTest::publicKeyBlock(signer(), kUserID);
}
// Wraps whatever bytes it is given, so tests can pass several packets, none, or a truncated one,
// and still reach the packet code behind valid armor.
QString armoredSignature(const QByteArray &packets)
{
    return PgpTest::armor(packets, QStringLiteral("SIGNATURE"));
}


// Calls verify without a key argument, which must fall back on the built-in release key. The
// fixture manifest, its signature and the expected signing time belong together: replacing one
// means replacing all three.
TEST(VerifyReleaseKey, TheBuiltInKeyVerifiesAReleaseSignedWithItAndRefusesAnotherManifest)
{
    EXPECT_EQ(releaseKeyUserID(), QStringLiteral("O.ru Release Signing <release@quoril.ai>"));
    const auto keys = releaseKeys();
    ASSERT_EQ(keys.size(), 1);
    // 384 bytes times 8 bits is 3072. The modulus is expected without a leading zero byte, which
    // would make it 385.
    EXPECT_EQ(keys.first().n.size(), 384); // RSA 3072

    const Result good = verify(kReleaseManifest, QString::fromLatin1(kReleaseSignature));
    EXPECT_TRUE(good.ok) << good.message.value_or(QString()).toStdString();
    EXPECT_FALSE(good.message.has_value());
    EXPECT_EQ(good.signedAt, QDateTime::fromSecsSinceEpoch(1797258476, Qt::UTC));

    QByteArray other = kReleaseManifest;
    // Works only while the fixture manifest does not begin with '4'; otherwise the copy would
    // equal the original and verify.
    other[0] = '4';
    const Result bad = verify(other, QString::fromLatin1(kReleaseSignature));
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.message, QString::fromUtf8(kNoMatch));
    // The signature still carries a readable time, but a failed check must not pass it on, or a
    // caller could show a date that nothing vouches for.
    EXPECT_FALSE(bad.signedAt.has_value());
}

// ------------------------------------------------------------ verification

TEST(VerifySignature, AGoodSignatureVerifiesWithEachSupportedHash)
{
    // OpenPGP hash ids: 8 is SHA-256, 9 is SHA-384 and 10 is SHA-512.
    for (int hash : {8, 9, 10}) {
        SCOPED_TRACE(hash);
        SignatureOptions options;
        options.hashAlgorithm = hash;
        options.created = 1765432100;
        const Result result = verify(kManifest, PgpTest::signature(signer(), kManifest, options), signerBlock());
        EXPECT_TRUE(result.ok) << result.message.value_or(QString()).toStdString();
        EXPECT_EQ(result.signedAt, QDateTime::fromSecsSinceEpoch(1765432100, Qt::UTC));
    }
}

TEST(VerifySignature, ASignatureHashedAsAnotherIdDoesNotMatch)
{
    // Signed over a SHA-256 digest but labelled SHA-512: the digest the
    // verifier makes differs, so no key verifies it.
    const QByteArray body = PgpTest::signatureBody(signer(), kManifest);
    QByteArray relabelled = body;
    // A version 4 signature body starts with version, type, key algorithm and hash algorithm, one
    // byte each, so index 3 is the hash id. The packet stays well formed, which is why the result
    // is "no match" and not "unreadable".
    relabelled[3] = 10;
    const Result result = verify(kManifest, armoredSignature(PgpTest::packet(2, relabelled)), signerBlock());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, QString::fromUtf8(kNoMatch));
}

TEST(VerifySignature, AnotherKeyOrOtherBytesDoNotMatch)
{
    const QString good = PgpTest::signature(signer(), kManifest);
    QByteArray tampered = kManifest;
    // The manifest ends in "dmg" and a line feed, so the third byte from the end is the 'm': the
    // name becomes "dxg" while the length stays the same.
    tampered[tampered.size() - 3] = 'x';
    // The same signature serves all rows; only the data or the key changes. All three must give
    // the same message, since a failed RSA check cannot tell a wrong key from altered data.
    const struct
    {
        const char *what;
        QByteArray data;
        QString key;
    } cases[] = {
        {"another key", kManifest, PgpTest::publicKeyBlock(stranger(), kUserID)},
        {"tampered data", tampered, signerBlock()},
        {"data with a byte more", kManifest + "\n", signerBlock()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Result result = verify(c.data, good, c.key);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, QString::fromUtf8(kNoMatch));
        EXPECT_FALSE(result.signedAt.has_value());
    }
}

// Fixes part of the order of checks in verify: the hash id is judged before the keys are looked
// at. If the order were swapped, the call without a key would report a missing release key
// instead.
TEST(VerifySignature, AnUnsupportedHashIsNamedBeforeAnyKeyIsNeeded)
{
    for (int hash : {1, 2, 3, 11}) {
        SCOPED_TRACE(hash);
        SignatureOptions options;
        options.hashAlgorithm = hash;
        const QString sig = PgpTest::signature(signer(), kManifest, options);
        // For hash id 2 the full text is "Unsupported signature hash algorithm (2).", so the user
        // sees the number found in the signature.
        const QString expected = QStringLiteral("Unsupported signature hash algorithm (%1).").arg(hash);
        EXPECT_EQ(verify(kManifest, sig, signerBlock()).message, expected);
        // No key at all still gives the hash message: that test comes first.
        EXPECT_EQ(verify(kManifest, sig, std::nullopt).message, expected);
    }
}

TEST(VerifySignature, SignaturesOutsideTheSupportedKindsAreUnreadable)
{
    // Each row changes the default options, which otherwise give a signature that verifies, so the
    // refusal is due to that change. Together with the hash and key tests this sets the order of
    // messages: unreadable first, then unsupported hash, then missing key, then no match.
    const struct
    {
        const char *what;
        std::function<void(SignatureOptions &)> change;
    } cases[] = {
        {"text document type 0x01", [](SignatureOptions &o) { o.type = 0x01; }},
        {"key binding type 0x18", [](SignatureOptions &o) { o.type = 0x18; }},
        {"version 3", [](SignatureOptions &o) { o.version = 3; }},
        {"version 5", [](SignatureOptions &o) { o.version = 5; }},
        {"DSA", [](SignatureOptions &o) { o.keyAlgorithm = 17; }},
        {"ECDSA", [](SignatureOptions &o) { o.keyAlgorithm = 19; }},
        {"EdDSA", [](SignatureOptions &o) { o.keyAlgorithm = 22; }},
        // Even with an unsupported hash: unreadable is decided first.
        {"text type with SHA-1", [](SignatureOptions &o) { o.type = 0x01; o.hashAlgorithm = 2; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SignatureOptions options;
        c.change(options);
        const Result result = verify(kManifest, PgpTest::signature(signer(), kManifest, options), signerBlock());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, QString::fromLatin1(kUnreadableSignature));
    }
}

TEST(VerifySignature, RSASignOnlyKeysAndSignaturesAreAccepted)
{
    SignatureOptions options;
    // Algorithm id 3 is the sign-only form of RSA in OpenPGP. Both the signature and the key
    // packet carry it here, so both parsers have to accept it. The block holds no user ID packet,
    // which shows that verifying does not depend on one.
    options.keyAlgorithm = 3;
    const QString key = PgpTest::armor(PgpTest::packet(6, PgpTest::publicKeyBody(signer(), 3)),
                                       QStringLiteral("PUBLIC KEY BLOCK"));
    EXPECT_TRUE(verify(kManifest, PgpTest::signature(signer(), kManifest, options), key).ok);
}

TEST(VerifySignature, BothPacketFormatsAndAPartialPacketAfterTheSignatureVerify)
{
    const QByteArray body = PgpTest::signatureBody(signer(), kManifest);
    // Tag 10 is the OpenPGP marker packet, whose body is the three letters PGP. Readers must skip
    // it, so it may stand ahead of the signature.
    const QByteArray marker = PgpTest::packet(10, "PGP", Framing::newFormat);
    // The two partial rows differ only in order. Splitting stops at a packet with a partial
    // length, but packets found before it are kept: a signature ahead of it is used, and one
    // behind it is never reached.
    const struct
    {
        const char *what;
        QByteArray packets;
        bool ok;
    } cases[] = {
        {"new format", PgpTest::packet(2, body, Framing::newFormat), true},
        {"old format", PgpTest::packet(2, body, Framing::oldFormat), true},
        {"after a marker packet", marker + PgpTest::packet(2, body), true},
        {"partial packet after it", PgpTest::packet(2, body) + PgpTest::partialPacket(11, QByteArray(600, 'x')), true},
        {"partial packet before it", PgpTest::partialPacket(11, QByteArray(600, 'x')) + PgpTest::packet(2, body), false},
        {"cut short", PgpTest::packet(2, body).chopped(1), false},
        {"no signature packet", marker, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Result result = verify(kManifest, armoredSignature(c.packets), signerBlock());
        EXPECT_EQ(result.ok, c.ok) << result.message.value_or(QString()).toStdString();
        // These rows never yield a signature to check, so the message must say unreadable; "no
        // match" would mean a signature had been parsed and tried.
        if (!c.ok) {
            EXPECT_EQ(result.message, QString::fromLatin1(kUnreadableSignature));
        }
    }
}

// The verifier does not search on for a signature that fits. With the foreign one first the result
// is "no match", although a good one follows it.
TEST(VerifySignature, OnlyTheFirstSignaturePacketCounts)
{
    const QByteArray good = PgpTest::packet(2, PgpTest::signatureBody(signer(), kManifest));
    const QByteArray foreign = PgpTest::packet(2, PgpTest::signatureBody(stranger(), kManifest));
    EXPECT_TRUE(verify(kManifest, armoredSignature(good + foreign), signerBlock()).ok);
    EXPECT_EQ(verify(kManifest, armoredSignature(foreign + good), signerBlock()).message, QString::fromUtf8(kNoMatch));
}

// The hashed area is covered by the signature and the unhashed area is not, so a time in the
// latter could be changed without breaking the check. Such a signature still verifies, but is
// reported without a time.
TEST(VerifySignature, TheSigningTimeComesFromTheHashedAreaOnly)
{
    const struct
    {
        TimeAt at;
        bool hasTime;
    } cases[] = {
        {TimeAt::hashed, true},
        {TimeAt::hashedCritical, true},
        {TimeAt::unhashed, false},
        {TimeAt::none, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.at));
        SignatureOptions options;
        options.time = c.at;
        options.created = 1700000123;
        const QString sig = PgpTest::signature(signer(), kManifest, options);
        const Result result = verify(kManifest, sig, signerBlock());
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.signedAt.has_value(), c.hasTime);
        // EXPECT does not stop the test, so the optional is tested again here before it is
        // dereferenced.
        if (c.hasTime && result.signedAt) {
            EXPECT_EQ(result.signedAt->toSecsSinceEpoch(), 1700000123);
        }
        // The time in the result must be the one parseSignature found. In the two rows without a
        // hashed time both sides are empty and so compare equal.
        const auto parsed = parseSignature(sig);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->created, result.signedAt);
    }
}

TEST(VerifySignature, ASignatureIntegerWithLeadingZeroBytesIsPaddedToTheModulus)
{
    // About one signature in 256 starts with a zero byte; its integer then
    // carries a byte fewer than the modulus. Find one (signing is
    // deterministic, so this ends) and check it verifies.
    const PgpTest::Key key = PgpTest::Key::generate(1024);
    const QString block = PgpTest::publicKeyBlock(key, kUserID);
    // With about one hit in 256, some hundreds of tries are normally enough. The limit of 20000
    // makes a miss by chance negligible, so reaching FAIL points to a real fault.
    for (int i = 0; i < 20000; ++i) {
        // The counter changes the digest and with it the signature. Signing the same bytes again
        // would give the same integer each time.
        const QByteArray data = kManifest + QByteArray::number(i);
        const QByteArray body = PgpTest::signatureBody(key, data);
        const auto parsed = parseSignature(armoredSignature(PgpTest::packet(2, body)));
        ASSERT_TRUE(parsed.has_value());
        // A full-length integer has no leading zero byte and proves nothing here. A shorter one,
        // such as 127 bytes against 128, is the case wanted.
        if (parsed->signature.size() >= key.modulusBytes())
            continue;
        EXPECT_TRUE(verify(data, armoredSignature(PgpTest::packet(2, body)), block).ok);
        // The same integer written with its zero byte kept verifies too.
        const QByteArray padded = PgpTest::withSignatureInteger(
            body, QByteArray(key.modulusBytes() - parsed->signature.size(), '\0') + parsed->signature);
        EXPECT_TRUE(verify(data, armoredSignature(PgpTest::packet(2, padded)), block).ok);
        // One hit is enough; leaving here is what keeps the FAIL after the loop from being
        // reached.
        return;
    }
    FAIL() << "no signature with a leading zero byte was found";
}

// The three integers are the real one without its top byte, the real one with a byte added at the
// end, and the single byte 01. Each is written back as a well-formed integer, so parsing succeeds
// and the RSA check must turn it down with "no match".
TEST(VerifySignature, ASignatureIntegerCutShortOrOverlongFailsTheCheck)
{
    const QByteArray body = PgpTest::signatureBody(signer(), kManifest);
    const auto parsed = parseSignature(armoredSignature(PgpTest::packet(2, body)));
    ASSERT_TRUE(parsed.has_value());
    for (const QByteArray &integer : {parsed->signature.mid(1), parsed->signature + QByteArray(1, '\x01'),
                                      QByteArray(1, '\x01')}) {
        const auto changed = PgpTest::withSignatureInteger(body, integer);
        const Result result = verify(kManifest, armoredSignature(PgpTest::packet(2, changed)), signerBlock());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, QString::fromUtf8(kNoMatch));
    }
}

// -------------------------------------------------------------------- keys

TEST(VerifyKeys, ARSASubkeyBehindAnotherPrimaryKeyVerifies)
{
    // Tag 6 is a primary key, 13 a user ID and 14 a subkey. The EdDSA primary must be passed over
    // without ending the search, so only the RSA subkey is returned, while the user ID is still
    // read from the same block.
    const QByteArray block = PgpTest::packet(6, PgpTest::edDsaKeyBody()) + PgpTest::packet(13, kUserID.toUtf8())
        + PgpTest::packet(14, PgpTest::publicKeyBody(signer()), Framing::oldFormat);
    const QString armored = PgpTest::armor(block, QStringLiteral("PUBLIC KEY BLOCK"));
    const auto keys = keysOf(armored);
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys.first().n, signer().modulus());
    EXPECT_EQ(keys.first().e, signer().exponent());
    EXPECT_EQ(keyUserID(armored), kUserID);
    EXPECT_TRUE(verify(kManifest, PgpTest::signature(signer(), kManifest), armored).ok);
}

TEST(VerifyKeys, EveryRSAKeyIsTriedInOrder)
{
    // The key that does not fit comes first, so the test passes only if a failed check moves on to
    // the next key.
    const QByteArray block = PgpTest::packet(6, PgpTest::publicKeyBody(stranger()))
        + PgpTest::packet(13, kUserID.toUtf8()) + PgpTest::packet(14, PgpTest::publicKeyBody(signer()));
    const QString armored = PgpTest::armor(block, QStringLiteral("PUBLIC KEY BLOCK"));
    EXPECT_EQ(keysOf(armored).size(), 2);
    EXPECT_TRUE(verify(kManifest, PgpTest::signature(signer(), kManifest), armored).ok);
}

TEST(VerifyKeys, NoUsableKeyReadsAsAMissingReleaseKey)
{
    QByteArray version3 = PgpTest::publicKeyBody(signer());
    // The first byte of a key body is its version; only the label changes here, and the rest stays
    // a version 4 layout.
    version3[0] = 3;
    QByteArray cutShort = PgpTest::publicKeyBody(signer());
    // The body ends with the exponent, so this cuts into the last integer. The packet is built
    // around the shortened body afterwards, so it still frames correctly and the refusal has to
    // come from reading the integers.
    cutShort.chop(2);
    const struct
    {
        const char *what;
        std::optional<QString> key;
    } cases[] = {
        {"no key text", std::nullopt},
        {"not armored", QStringLiteral("just text")},
        {"a signature block", PgpTest::signature(signer(), kManifest)},
        {"EdDSA only", PgpTest::armor(PgpTest::packet(6, PgpTest::edDsaKeyBody()), QStringLiteral("PUBLIC KEY BLOCK"))},
        {"version 3 key", PgpTest::armor(PgpTest::packet(6, version3), QStringLiteral("PUBLIC KEY BLOCK"))},
        {"integers cut short", PgpTest::armor(PgpTest::packet(6, cutShort), QStringLiteral("PUBLIC KEY BLOCK"))},
    };
    // The signature is good in every row. All reasons for having no key, from absent text to an
    // unsupported algorithm, end in an empty list and in one message.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(keysOf(c.key).isEmpty());
        EXPECT_EQ(verify(kManifest, PgpTest::signature(signer(), kManifest), c.key).message,
                  QString::fromUtf8(kMissingReleaseKey));
    }
}

TEST(VerifyKeys, AKeyTheImportRefusesIsSkipped)
{
    // An even modulus of one byte is no RSA key; the good key after it still verifies.
    const QByteArray broken = QByteArray(1, '\x04') + QByteArray::fromHex("00000000") + QByteArray(1, '\x01')
        + PgpTest::mpi(QByteArray(1, '\x00')) + PgpTest::mpi(QByteArray(1, '\x03'));
    const QString armored = PgpTest::armor(PgpTest::packet(6, broken) + PgpTest::packet(14, PgpTest::publicKeyBody(signer())),
                                           QStringLiteral("PUBLIC KEY BLOCK"));
    // keysOf returns both because it only reads the integers and does not judge them. The bad key
    // shows up later, inside verify, which has to skip it and go on.
    EXPECT_EQ(keysOf(armored).size(), 2);
    EXPECT_TRUE(verify(kManifest, PgpTest::signature(signer(), kManifest), armored).ok);
}

TEST(VerifyKeys, TheUserIDIsTheFirstOneAndMustBeUTF8)
{
    const QByteArray key = PgpTest::packet(6, PgpTest::publicKeyBody(signer()));
    const auto block = [](const QByteArray &bytes) { return PgpTest::armor(bytes, QStringLiteral("PUBLIC KEY BLOCK")); };
    // Two user ID packets follow the key, and the first wins. The expected text also shows that
    // the bytes are decoded as UTF-8 and not as Latin-1.
    EXPECT_EQ(keyUserID(block(key + PgpTest::packet(13, "Ünïcode <u@x>") + PgpTest::packet(13, "Second"))),
              QStringLiteral("Ünïcode <u@x>"));
    // The byte ff never occurs in UTF-8, so the result must be empty, not text with replacement
    // characters. The space after \xfe is needed: 'b', 'a' and 'd' are hex digits and would
    // otherwise be read as part of the escape.
    EXPECT_FALSE(keyUserID(block(key + PgpTest::packet(13, "\xff\xfe bad"))).has_value());
    EXPECT_FALSE(keyUserID(block(key)).has_value());
    EXPECT_FALSE(keyUserID(std::nullopt).has_value());
}

TEST(VerifyKeys, TheDEREncodingKeepsMagnitudesPositiveAndLengthsShort)
{
    // DER integers are signed: tag 02, a length, then the bytes. A magnitude with its top bit set
    // needs a zero byte in front or it would read as negative, so 80 becomes 02 02 00 80, while 7f
    // stays 02 01 7f. Input that already starts with 00 must not get a second one.
    const struct
    {
        QByteArray magnitude;
        QByteArray der;
    } integers[] = {
        {QByteArray(), QByteArray::fromHex("0200")},
        {QByteArray::fromHex("7f"), QByteArray::fromHex("02017f")},
        {QByteArray::fromHex("80"), QByteArray::fromHex("02020080")},
        {QByteArray::fromHex("00ff"), QByteArray::fromHex("020200ff")},
    };
    for (const auto &c : integers)
        EXPECT_EQ(derInteger(c.magnitude).toHex(), c.der.toHex());
    // Lengths up to 127 take one byte. Above that, the first byte is 80 plus the number of length
    // bytes, which follow high byte first in the shortest form: 70000 is hex 011170, giving 83 01
    // 11 70.
    const struct
    {
        qsizetype count;
        QByteArray der;
    } lengths[] = {
        {0, QByteArray::fromHex("00")},     {127, QByteArray::fromHex("7f")},
        {128, QByteArray::fromHex("8180")}, {255, QByteArray::fromHex("81ff")},
        {256, QByteArray::fromHex("820100")}, {70000, QByteArray::fromHex("83011170")},
    };
    for (const auto &c : lengths)
        EXPECT_EQ(derLength(c.count).toHex(), c.der.toHex()) << c.count;
    // Real key material must also be accepted when it is turned into a key object, beyond the byte
    // comparisons above.
    EXPECT_NE(secKey(signer().modulus(), signer().exponent()), nullptr);
}

// ------------------------------------------------------------------- armor

TEST(VerifyArmor, TheBlockIsFoundAndDecodedAsReleasesWriteIt)
{
    const QString good = PgpTest::signature(signer(), kManifest);
    const QByteArray bytes = *dearmor(good, QStringLiteral("SIGNATURE"));
    // Matches the checksum line with the line ends on both sides, so a replacement has to put back
    // those it wants to keep.
    const auto checksumLine = QRegularExpression(QStringLiteral("\n=[^\n]*\n"));
    // The checksum is not enforced: damaged, missing or doubled, the block still decodes. Indexes
    // 35 and 45 lie beyond the 30 characters of the BEGIN line and its line feed, so they hit the
    // Base64 text. In the last row "QQ" has no line feed before it, so it joins the last data line
    // and leaves a length that is no multiple of four.
    const struct
    {
        const char *what;
        QString text;
        bool readable;
    } cases[] = {
        {"as written", good, true},
        {"with header lines and a blank line",
         PgpTest::armor(bytes, QStringLiteral("SIGNATURE"), {QStringLiteral("Version: X 1"), QStringLiteral("Comment: c")}), true},
        {"a header line without the blank line",
         QString(good).replace(QStringLiteral("-----\n"), QStringLiteral("-----\nVersion: X 1\n")), false},
        {"damaged checksum", QString(good).replace(checksumLine, QStringLiteral("\n=AAAA\n")), true},
        {"no checksum", QString(good).replace(checksumLine, QStringLiteral("\n")), true},
        {"another line starting with =", QString(good).replace(checksumLine, QStringLiteral("\n=x\n=y\n")), true},
        {"spaces and tabs around lines", QString(good).replace(QStringLiteral("\n"), QStringLiteral(" \t\n\t ")), true},
        {"CR LF line ends", QString(good).replace(QStringLiteral("\n"), QStringLiteral("\r\n")), true},
        {"text around the block", QStringLiteral("Signed release\n\n") + good + QStringLiteral("\nthanks\n"), true},
        {"an END line above the BEGIN line", QStringLiteral("-----END PGP SIGNATURE-----\n") + good, false},
        {"no END line", QString(good).remove(QStringLiteral("-----END PGP SIGNATURE-----")), false},
        {"another label", QString(good).replace(QStringLiteral("SIGNATURE"), QStringLiteral("MESSAGE")), false},
        {"a character outside Base64", QString(good).replace(35, 1, QStringLiteral("*")), false},
        {"a non-Latin character", QString(good).replace(45, 1, QStringLiteral("ф")), false},
        {"wrong Base64 length", QString(good).replace(checksumLine, QStringLiteral("QQ\n")), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto decoded = dearmor(c.text, QStringLiteral("SIGNATURE"));
        EXPECT_EQ(decoded.has_value(), c.readable);
        if (c.readable) {
            EXPECT_EQ(*decoded, bytes);
        }
        // Runs the same text through verify as well, so the armor rules hold on the path that
        // callers use, not only in dearmor.
        const Result result = verify(kManifest, c.text, signerBlock());
        EXPECT_EQ(result.ok, c.readable);
    }
}

// ----------------------------------------------------------------- packets

TEST(VerifyPackets, EachLengthFormIsFramedAndAnUnframablePacketEndsTheSplit)
{
    // The sizes select the length forms. New format uses one byte up to 191, two up to 8383 and
    // five above, hence 10, 300 and 9000. Old format uses one, two or four bytes, hence 10, 300
    // and 70000.
    const QByteArray small(10, 'a');
    const QByteArray medium(300, 'b');
    const QByteArray large(9000, 'c');
    // Placed ahead of each broken packet to show that what was split before the fault is kept.
    const QByteArray one = PgpTest::packet(11, small);
    // In the hex rows, cb is a new-format header for tag 11, and 8b an old-format header whose low
    // bits mean "length not given". After cb, ff announces four length bytes and c0 a second one,
    // and here they are missing. An empty body is no fault: the split goes on to the packet after
    // it.
    const struct
    {
        const char *what;
        QByteArray bytes;
        QList<Packet> expected;
    } cases[] = {
        {"new one-byte", one, {{11, small}}},
        {"new two-byte", PgpTest::packet(11, medium), {{11, medium}}},
        {"new five-byte", PgpTest::packet(11, large), {{11, large}}},
        {"old one-byte", PgpTest::packet(2, small, Framing::oldFormat), {{2, small}}},
        {"old two-byte", PgpTest::packet(13, medium, Framing::oldFormat), {{13, medium}}},
        {"old four-byte", PgpTest::packet(14, QByteArray(70000, 'd'), Framing::oldFormat), {{14, QByteArray(70000, 'd')}}},
        {"old indeterminate", one + QByteArray::fromHex("8b") + small, {{11, small}}},
        {"partial", one + PgpTest::partialPacket(11, medium) + one, {{11, small}}},
        {"header bit 7 clear", one + QByteArray::fromHex("0b01") + one, {{11, small}}},
        {"body past the end", one + PgpTest::packet(11, small).chopped(1), {{11, small}}},
        {"length bytes missing", one + QByteArray::fromHex("cbff0000"), {{11, small}}},
        {"two-byte length cut", one + QByteArray::fromHex("cbc0"), {{11, small}}},
        {"empty body", QByteArray::fromHex("cb00") + one, {{11, QByteArray()}, {11, small}}},
        {"nothing", QByteArray(), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(packets(c.bytes), c.expected);
    }
}

TEST(VerifyPackets, IntegersAreReadByTheirBitCount)
{
    // An integer is a two-byte bit count followed by that many bits rounded up to bytes: 9 bits
    // take 2 bytes, and hex 0011, which is 17 bits, needs 3 and finds only 2. Zero bits give an
    // empty value, which is not the same as no value. The spaces only mark the fields; fromHex
    // skips them.
    const struct
    {
        const char *what;
        QByteArray bytes;
        qsizetype start;
        std::optional<QByteArray> value;
        qsizetype end;
    } cases[] = {
        {"nine bits", QByteArray::fromHex("0009 01ff 77"), 0, QByteArray::fromHex("01ff"), 4},
        {"zero bits", QByteArray::fromHex("0000 77"), 0, QByteArray(), 2},
        {"from the cursor", QByteArray::fromHex("aa 0008 80"), 1, QByteArray::fromHex("80"), 4},
        {"bytes missing", QByteArray::fromHex("0011 01ff"), 0, std::nullopt, 0},
        {"count missing", QByteArray::fromHex("00"), 0, std::nullopt, 0},
        {"cursor at the end", QByteArray::fromHex("0008ff"), 3, std::nullopt, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qsizetype cursor = c.start;
        EXPECT_EQ(readMPI(c.bytes, cursor), c.value);
        // The cursor moves past the integer on success and stays where it was on failure, so a
        // caller never goes on from the middle of an integer.
        EXPECT_EQ(cursor, c.end);
    }
}

TEST(VerifyPackets, TheSubpacketWalkFindsTheFirstCreationTime)
{
    const QByteArray time = QByteArray::fromHex("65a0bc00");
    const auto at = QDateTime::fromSecsSinceEpoch(0x65a0bc00, Qt::UTC);
    // A subpacket's length counts its type byte, so a four-byte time is written 05 02 and then the
    // time. In the two-byte form c0 00 means 192: one type byte, four of time and 187 of filler.
    // Type 82 is type 2 with the critical bit set. A length of zero leaves no room for a type, so
    // the walk stops there, even with a good time behind it.
    const struct
    {
        const char *what;
        QByteArray area;
        std::optional<QDateTime> created;
    } cases[] = {
        {"one-byte length", QByteArray::fromHex("0502") + time, at},
        {"after another subpacket", QByteArray::fromHex("021b03 0502") + time, at},
        {"two-byte length", QByteArray::fromHex("c00002") + time + QByteArray(187, 'x'), at},
        {"four-byte length", QByteArray::fromHex("ff0000000502") + time, at},
        {"critical bit", QByteArray::fromHex("0582") + time, at},
        {"first of two", QByteArray::fromHex("0502") + time + QByteArray::fromHex("050200000001"), at},
        {"too short to hold a time", QByteArray::fromHex("0402") + time.left(3), std::nullopt},
        {"short one skipped", QByteArray::fromHex("0402") + time.left(3) + QByteArray::fromHex("0502") + time, at},
        {"zero length ends the walk", QByteArray::fromHex("00 0502") + time, std::nullopt},
        {"four-byte zero ends the walk", QByteArray::fromHex("ff00000000 0502") + time, std::nullopt},
        {"runs past the end", QByteArray::fromHex("0602") + time, std::nullopt},
        {"two-byte length cut", QByteArray::fromHex("c0"), std::nullopt},
        {"four-byte length cut", QByteArray::fromHex("ff0000"), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(creationTime(c.area), c.created);
    }
}

TEST(VerifyPackets, ASignaturePacketTooShortForItsAreasIsUnreadable)
{
    const QByteArray body = PgpTest::signatureBody(signer(), kManifest);
    // Reads two bytes, high byte first, the order OpenPGP uses for lengths.
    const auto be16 = [&](qsizetype i) { return (quint8(body[i]) << 8) | quint8(body[i + 1]); };
    const qsizetype hashed = be16(4);
    // Finds the signature integer: 6 bytes up to the hashed area, that area, 2 bytes of length and
    // the unhashed area, then 2 bytes of digest prefix. With a hashed area of 6 bytes and an empty
    // unhashed one this is 6 + 6 + 2 + 0 + 2 = 16.
    const qsizetype integerAt = 6 + hashed + 2 + be16(6 + hashed) + 2;
    QByteArray hugeHashed = body;
    // Sets the high byte of the hashed length, which then claims at least 32512 bytes, far more
    // than the body holds.
    hugeHashed[4] = '\x7f';
    // The packets are framed around the shortened bodies, so the split succeeds and parseSignature
    // itself has to notice the missing bytes. The third row keeps the integer's bit count but none
    // of its bytes.
    const struct
    {
        const char *what;
        QByteArray body;
    } cases[] = {
        {"ten bytes", body.left(10)},
        {"hashed area past the end", hugeHashed},
        {"ends at the integer", body.left(integerAt + 2)},
        {"integer cut", body.chopped(1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(parseSignature(armoredSignature(PgpTest::packet(2, c.body))).has_value());
    }
}

// ---------------------------------------------------------------- manifest

TEST(VerifyManifest, LinesAreReadInTheSha256sumForm)
{
    const QString hash = QString(64, QLatin1Char('a'));
    const QString upper = QString(64, QLatin1Char('B'));
    // Fields are parted by spaces only, so a tab leaves the line as one field and it is dropped.
    // The hash is tested for its length of 64 and not for its characters. Leading stars are
    // removed from the name, and a name ends at its first space.
    const QString text = hash + QStringLiteral("  O.ru.dmg\n")                      // two spaces
        + hash + QStringLiteral(" *O.ru.dmg\n")                                    // binary mode
        + hash + QStringLiteral(" **O.ru.dmg\n")                                   // two stars
        + upper + QStringLiteral("  Upper.dmg\n")                                  // lower-cased
        + QString(63, QLatin1Char('c')) + QStringLiteral("  short.dmg\n")          // skipped
        + QString(65, QLatin1Char('c')) + QStringLiteral("  long.dmg\n")           // skipped
        + hash + QStringLiteral("\n")                                              // one field
        + hash + QStringLiteral("\tTabbed.dmg\n")                                  // one field
        + QStringLiteral("\n")                                                     // empty
        + hash + QStringLiteral("  With space.dmg trailing\n")                     // first word
        + QString(64, QLatin1Char('z')) + QStringLiteral("  not-hex.dmg\r\n")      // not tested for hex; CR LF
        + hash + QStringLiteral("  O.ru.dmg");                                     // duplicate, no final LF
    // Seven of the twelve lines survive, in file order. Duplicates are kept, so choosing between
    // entries of the same name is left to the caller.
    const QList<ManifestEntry> expected = {
        {QStringLiteral("O.ru.dmg"), hash},
        {QStringLiteral("O.ru.dmg"), hash},
        {QStringLiteral("O.ru.dmg"), hash},
        {QStringLiteral("Upper.dmg"), upper.toLower()},
        {QStringLiteral("With"), hash},
        {QStringLiteral("not-hex.dmg"), QString(64, QLatin1Char('z'))},
        {QStringLiteral("O.ru.dmg"), hash},
    };
    EXPECT_EQ(parseManifest(text), expected);
    EXPECT_TRUE(parseManifest(QString()).isEmpty());
}

} // namespace

}  // namespace VerifySignatureTests
