/*
 * Checks the Crypto functions against published test vectors, against each other and against input
 * they must refuse. Fixed vectors pin the exact bytes of digests, MACs, key derivation,
 * ChaCha20-Poly1305, P-256 agreement and ECDSA verification. For RSA, a fixture makes one key and
 * the signatures directly with OpenSSL and hands the verifier plain byte strings. Two kinds of
 * refusal are kept apart: malformed keys, lengths and boxes throw Error, as does a box that fails
 * authentication, while a signature that does not fit makes the verifier return false. Most tests
 * walk a local table of cases, with small helpers to decode hex, flip one bit or build DER.
 */
#include "oru/Platform/Crypto.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace CryptoTests {

using namespace Crypto;

namespace {

// QByteArray::fromHex passes over any character that is not a hex digit, so a mistyped digit
// shortens the value instead of raising an error.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text)); // spaces are skipped
}

// The length runs up to the first NUL, so this fits text literals and not binary values that hold
// zero bytes.
QByteArray bytesOf(const char *text)
{
    return QByteArray(text);
}

// Takes the data by value, so the caller's vector stays as it was. The index must lie inside the
// data and the bit in 0 to 7; flipping bit 0 of a byte 0x51 gives 0x50.
QByteArray flipBit(QByteArray data, qsizetype index, int bit = 0)
{
    data[index] = char(data.at(index) ^ (1 << bit));
    return data;
}

} // namespace

// ---- Digests and MACs -----------------------------------------------------

TEST(CryptoDigest, MatchesPublishedExamples)
{
    struct Case { HashKind kind; const char *input; const char *expected; };
    const Case cases[] = {
        {HashKind::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {HashKind::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {HashKind::Sha384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {HashKind::Sha384, "",
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {HashKind::Sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {HashKind::Sha512, "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    };
    for (const auto &c : cases) {
        const QByteArray input = bytesOf(c.input);
        // This compares hex text while the check below compares raw bytes, so both the general
        // function and the named one are tied to the same published value.
        EXPECT_EQ(digest(c.kind, input).toHex(), QByteArray(c.expected)) << c.input;
        // Any kind other than the first two lands on sha512, so a further HashKind needs a branch
        // of its own here.
        const QByteArray named = c.kind == HashKind::Sha256   ? sha256(input)
                                 : c.kind == HashKind::Sha384 ? sha384(input)
                                                              : sha512(input);
        EXPECT_EQ(named, hex(c.expected)) << c.input;
    }
}

TEST(CryptoDigest, Sha256HexIsLowerCase)
{
    // The string comparison is case-sensitive, so upper-case digits would fail even though they
    // decode to the same digest.
    EXPECT_EQ(sha256Hex("abc"), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(CryptoHmac, MatchesRfc4231)
{
    struct Case { QByteArray key; QByteArray data; const char *expected; };
    // The keys are 20, 4, 131 and 0 bytes long, on both sides of SHA-256's 64-byte block. HMAC
    // pads a short key with zeros, so the empty key works as a block of 64 zero bytes.
    const Case cases[] = {
        // Test case 1
        {QByteArray(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        // Test case 2
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        // Test case 6: a key longer than the block is hashed first
        {QByteArray(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        // An empty key and message
        {QByteArray(), QByteArray(), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hmacSha256(c.key, c.data).toHex(), QByteArray(c.expected)) << c.data.constData();
}

TEST(CryptoHkdf, MatchesRfc5869)
{
    struct Case { QByteArray ikm; QByteArray salt; QByteArray info; int length; const char *expected; };
    // An output of 42 bytes needs two 32-byte HMAC blocks, the second cut to 10 bytes, so these
    // cases cover both the chaining of blocks and the final cut.
    const Case cases[] = {
        // Test case 1
        {QByteArray(22, '\x0b'), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        // Test case 3: empty salt and info
        {QByteArray(22, '\x0b'), QByteArray(), QByteArray(), 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hkdfSha256(c.ikm, c.salt, c.info, c.length).toHex(), QByteArray(c.expected));
}

TEST(CryptoHkdf, EmptyInputKeyMaterialFollowsTheConstruction)
{
    // One block: PRK = HMAC(salt, IKM); OKM = HMAC(PRK, info || 0x01).
    const QByteArray salt = "salt", info = "info";
    // The salt is the HMAC key and the input key material is the message; swapping them would give
    // another PRK.
    const QByteArray prk = hmacSha256(salt, QByteArray());
    // Asking for 32 bytes needs exactly one block. The first block has no predecessor to chain in,
    // so its message is just the info followed by the counter byte 1.
    EXPECT_EQ(hkdfSha256(QByteArray(), salt, info, 32), hmacSha256(prk, info + '\x01'));
}

TEST(CryptoHkdf, RefusesOutputLengthOutOfRange)
{
    // HKDF counts blocks in a single byte starting at 1, so it can give at most 255 blocks of 32
    // bytes. That makes 8160 the last valid length and 8161 the first one refused.
    for (int length : {0, -1, 255 * 32 + 1})
        EXPECT_THROW(hkdfSha256("ikm", {}, {}, length), Error) << length;
    EXPECT_EQ(hkdfSha256("ikm", {}, {}, 255 * 32).size(), 255 * 32);
}

TEST(CryptoCompare, ConstantTimeEqual)
{
    struct Case { QByteArray a; QByteArray b; bool equal; };
    // Inputs of different length are unequal, not an error. The pair of three and two zero bytes
    // would pass as equal if only the common length were compared or the shorter one were padded.
    // The table checks results, not timing.
    const Case cases[] = {
        {"", "", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"", "a", false},
        {QByteArray(3, '\0'), QByteArray(2, '\0'), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(constantTimeEqual(c.a, c.b), c.equal) << c.a.toHex().constData() << " " << c.b.toHex().constData();
}

TEST(CryptoRandom, GivesRequestedLengthAndFreshBytes)
{
    EXPECT_TRUE(randomBytes(0).isEmpty());
    EXPECT_EQ(randomBytes(1000).size(), 1000);
    // Two honest 32-byte draws match with a chance of one in 2^256, so equality here means the
    // source repeats itself.
    EXPECT_NE(randomBytes(32), randomBytes(32));
    // A negative length throws, while zero is a valid request that gives an empty array.
    EXPECT_THROW(randomBytes(-1), Error);
}

// ---- ChaCha20-Poly1305 ----------------------------------------------------

namespace {

// The AEAD example of RFC 8439, with a 32-byte key, a 12-byte nonce and a 16-byte tag. The cipher
// XORs a keystream over the text, so plaintext and ciphertext are both 114 bytes, with no padding
// to the 64-byte block.
struct AeadVector
{
    QByteArray key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    QByteArray nonce = hex("070000004041424344454647");
    QByteArray aad = hex("50515253c0c1c2c3c4c5c6c7");
    QByteArray plaintext = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
                           "the future, sunscreen would be it.";
    QByteArray ciphertext = hex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
                                "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
                                "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
                                "3ff4def08e4b7a9de576d26586cec64b6116");
    QByteArray tag = hex("1ae10b594f09e26a7e902ecbd0600691");
};

} // namespace

TEST(CryptoChaCha, SealMatchesRfc8439AndOpens)
{
    const AeadVector v;
    // Giving the nonce makes the result repeatable, which the comparison with fixed bytes needs;
    // without one, each seal picks its own.
    const SealedBox box = chachaSeal(v.key, v.plaintext, v.aad, v.nonce);
    EXPECT_EQ(box.nonce, v.nonce);
    EXPECT_EQ(box.ciphertext, v.ciphertext);
    EXPECT_EQ(box.tag, v.tag);
    // The combined form is nonce, ciphertext, tag in that order, without length fields: 12 + 114 +
    // 16 = 142 bytes. fromCombined can split it again because the first and last parts have fixed
    // sizes.
    EXPECT_EQ(box.combined(), v.nonce + v.ciphertext + v.tag);
    EXPECT_EQ(SealedBox::fromCombined(box.combined()), box);
    // Opens the published bytes and not the box sealed above, so a mistake made alike in sealing
    // and opening cannot cancel out.
    EXPECT_EQ(chachaOpen(v.key, SealedBox::fromCombined(v.nonce + v.ciphertext + v.tag), v.aad), v.plaintext);
}

TEST(CryptoChaCha, TamperingFailsAuthentication)
{
    const AeadVector v;
    const SealedBox good{v.nonce, v.ciphertext, v.tag};
    struct Case { const char *what; QByteArray key; SealedBox box; QByteArray aad; };
    // Each row changes one input and leaves the others valid, so a failure names the part that is
    // not authenticated. The flips in the tag, nonce and key hit their last bytes (15, 11 and 31),
    // which would expose a copy or comparison that stops short.
    const Case cases[] = {
        {"tag", v.key, {v.nonce, v.ciphertext, flipBit(v.tag, 15)}, v.aad},
        {"ciphertext", v.key, {v.nonce, flipBit(v.ciphertext, 0, 7), v.tag}, v.aad},
        {"truncated ciphertext", v.key, {v.nonce, v.ciphertext.chopped(1), v.tag}, v.aad},
        {"aad", v.key, good, flipBit(v.aad, 3)},
        {"missing aad", v.key, good, QByteArray()},
        {"nonce", v.key, {flipBit(v.nonce, 11), v.ciphertext, v.tag}, v.aad},
        {"key", flipBit(v.key, 31), good, v.aad},
    };
    for (const auto &c : cases)
        EXPECT_THROW(chachaOpen(c.key, c.box, c.aad), Error) << c.what;
}

TEST(CryptoChaCha, RefusesMalformedKeysNoncesAndBoxes)
{
    const AeadVector v;
    // Only 32 bytes make a key; 31 and 33 guard against silent padding or cutting.
    for (int length : {0, 16, 31, 33})
        EXPECT_THROW(chachaSeal(QByteArray(length, 'k'), "text"), Error) << "key length " << length;
    // The nonce must be exactly 12 bytes, so the 8-byte and 24-byte sizes of related ChaCha
    // variants are refused too.
    for (int length : {8, 11, 13, 24})
        EXPECT_THROW(chachaSeal(v.key, "text", {}, QByteArray(length, 'n')), Error) << "nonce length " << length;
    // A tag of 15 bytes is refused as malformed instead of being compared over fewer bytes.
    EXPECT_THROW(chachaOpen(v.key, {v.nonce, v.ciphertext, v.tag.chopped(1)}), Error);
    // Sealing can choose a missing nonce, but opening has nothing to recover it from, so an empty
    // one is an error.
    EXPECT_THROW(chachaOpen(v.key, {QByteArray(), v.ciphertext, v.tag}), Error);
    EXPECT_THROW(chachaOpen(QByteArray(), {v.nonce, v.ciphertext, v.tag}), Error);
    // The smallest combined box is 28 bytes, a 12-byte nonce and a 16-byte tag around an empty
    // ciphertext. With 27 bytes there is no way to split it.
    EXPECT_THROW(SealedBox::fromCombined(QByteArray(27, 'x')), Error);
    EXPECT_THROW(SealedBox::fromCombined(QByteArray()), Error);
}

TEST(CryptoChaCha, RandomNonceAndEmptyPlaintextRoundTrip)
{
    const QByteArray key = randomBytes(32);
    const SealedBox first = chachaSeal(key, "same text");
    const SealedBox second = chachaSeal(key, "same text");
    EXPECT_EQ(first.nonce.size(), 12);
    EXPECT_NE(first.nonce, second.nonce);
    // A different nonce gives a different keystream, so equal texts under one key do not give
    // equal ciphertexts.
    EXPECT_NE(first.ciphertext, second.ciphertext);
    EXPECT_EQ(chachaOpen(key, SealedBox::fromCombined(second.combined())), QByteArray("same text"));

    const SealedBox empty = chachaSeal(key, QByteArray(), "header");
    EXPECT_EQ(empty.combined().size(), 28);
    // An empty array is a valid result here; failure is told by the exception, so callers must not
    // take emptiness for an error.
    EXPECT_EQ(chachaOpen(key, SealedBox::fromCombined(empty.combined()), "header"), QByteArray());
    // Even with no ciphertext the tag still covers the additional data, so a box can authenticate
    // a header alone.
    EXPECT_THROW(chachaOpen(key, empty, "other header"), Error);
}

// ---- P-256 ----------------------------------------------------------------

namespace {

// ECDH test data for the 256-bit random ECP group (RFC 5903, section 8.1).
struct EcdhVector
{
    // Every value is 32 bytes, big-endian. The two halves of a point are kept apart so that the
    // tests can join them as x then y, with or without a prefix byte.
    QByteArray i = hex("C88F01F5 10D9AC3F 70A292DA A2316DE5 44E9AAB8 AFE84049 C62A9C57 862D1433");
    QByteArray gix = hex("DAD0B653 94221CF9 B051E1FE CA5787D0 98DFE637 FC90B9EF 945D0C37 72581180");
    QByteArray giy = hex("5271A046 1CDB8252 D61F1C45 6FA3E59A B1F45B33 ACCF5F58 389E0577 B8990BB3");
    QByteArray r = hex("C6EF9C5D 78AE012A 011164AC B397CE20 88685D8F 06BF9BE0 B283AB46 476BEE53");
    QByteArray grx = hex("D12DFB52 89C8D4F8 1208B702 70398C34 2296970A 0BCCB74C 736FC755 4494BF63");
    QByteArray gry = hex("56FBF3CA 366CC23E 8157854C 13C58D6A AC23F046 ADA30F83 53E74F33 039872AB");
    // Only the x coordinate of the shared point is listed, since that alone is the ECDH result.
    QByteArray girx = hex("D6840F6B 42F6EDAF D13116E0 E1256520 2FEF8E9E CE7DCE03 812464D0 4B9442DE");
};

// ECDSA P-256 / SHA-256 over "sample" (RFC 6979, appendix A.2.5).
struct EcdsaVector
{
    // The public point and the signature are both stored as halves, joined by the tests into 64
    // bytes, x then y and r then s.
    QByteArray ux = hex("60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6");
    QByteArray uy = hex("7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");
    QByteArray r = hex("EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716");
    QByteArray s = hex("F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8");
};

// DER INTEGER of an unsigned big-endian value (short lengths only).
QByteArray derInteger(QByteArray value)
{
    // DER wants the shortest form, so leading zeros go, but one byte must stay: the value zero is
    // written 02 01 00. The value must not be empty, as its first byte is read below.
    while (value.size() > 1 && value.at(0) == '\0')
        value.remove(0, 1);
    // DER integers are signed. A first byte of 0x80 or more would read as negative, so a zero byte
    // goes in front.
    if (static_cast<unsigned char>(value.at(0)) & 0x80)
        value.prepend('\0');
    // Starting from a QByteArray makes each + append bytes; two plain chars would be added as
    // numbers.
    return QByteArray(1, '\x02') + char(value.size()) + value;
}

// With the vector above, r starts with 0xEF and s with 0xF7, so both gain a zero byte and become
// 33 bytes, or 35 with type and length. The body is then 70 bytes and the signature 72. A single
// length byte holds up to 127, so 32-byte halves always fit.
QByteArray derSignature(const QByteArray &r, const QByteArray &s)
{
    const QByteArray body = derInteger(r) + derInteger(s);
    return QByteArray(1, '\x30') + char(body.size()) + body;
}

} // namespace

TEST(CryptoP256, KeyAgreementMatchesRfc5903)
{
    const EcdhVector v;
    const P256PrivateKey initiator = P256PrivateKey::fromRaw(v.i);
    const P256PrivateKey responder = P256PrivateKey::fromRaw(v.r);
    EXPECT_EQ(initiator.publicKey().rawRepresentation(), v.gix + v.giy);
    EXPECT_EQ(responder.publicKey().rawRepresentation(), v.grx + v.gry);
    EXPECT_EQ(initiator.rawRepresentation(), v.i);

    // Each side gets the other's public key from the published bytes, once in raw form and once
    // with the 0x04 prefix of X9.63, so both decoders must lead to the same secret.
    EXPECT_EQ(sharedSecret(initiator, P256PublicKey::fromRaw(v.grx + v.gry)), v.girx);
    EXPECT_EQ(sharedSecret(responder, P256PublicKey::fromX963('\x04' + v.gix + v.giy)), v.girx);
}

TEST(CryptoP256, GeneratedKeysAgreeAndRoundTrip)
{
    const P256PrivateKey a = P256PrivateKey::generate();
    const P256PrivateKey b = P256PrivateKey::generate();
    EXPECT_NE(a.rawRepresentation(), b.rawRepresentation());
    const QByteArray secret = sharedSecret(a, b.publicKey());
    EXPECT_EQ(secret.size(), 32);
    // Both sides reach the same point, one private scalar times the other's public point, so the
    // roles can be swapped.
    EXPECT_EQ(secret, sharedSecret(b, a.publicKey()));

    const P256PrivateKey restored = P256PrivateKey::fromRaw(a.rawRepresentation());
    EXPECT_EQ(restored.rawRepresentation(), a.rawRepresentation());
    // The raw private form holds the scalar alone, so the restored key has to work out its public
    // point again.
    EXPECT_EQ(restored.publicKey(), a.publicKey());
}

TEST(CryptoP256, PublicKeyEncodingsRoundTrip)
{
    const EcdhVector v;
    std::vector<P256PublicKey> keys = {P256PublicKey::fromRaw(v.gix + v.giy), P256PublicKey::fromRaw(v.grx + v.gry)};
    // Both published points have an odd y, ending in 0xB3 and 0xAB, and so compress with prefix 3.
    // Prefix 2 comes up only through generated keys, each with about an even chance.
    for (int n = 0; n < 4; ++n)
        keys.push_back(P256PrivateKey::generate().publicKey());
    for (const auto &key : keys) {
        const QByteArray raw = key.rawRepresentation();
        const QByteArray x963 = key.x963Representation();
        const QByteArray compressed = key.compressedRepresentation();
        // Fatal on purpose, because the lines below take the last byte and the first 32 bytes for
        // granted.
        ASSERT_EQ(raw.size(), 64);
        EXPECT_EQ(x963, '\x04' + raw);
        // The compressed form keeps x and one bit of y. A y ending in 0xB3 is odd, so the prefix
        // is 2 + 1 = 3; an even y gives 2.
        EXPECT_EQ(compressed, char(2 + (raw.back() & 1)) + raw.left(32));
        EXPECT_EQ(P256PublicKey::fromRaw(raw), key);
        EXPECT_EQ(P256PublicKey::fromX963(x963), key);
        EXPECT_EQ(P256PublicKey::fromCompressed(compressed), key);
    }
}

TEST(CryptoP256, RefusesInvalidPublicKeys)
{
    const EcdhVector v;
    const QByteArray good = v.gix + v.giy;
    // Coordinates are numbers modulo this prime, so a valid one is strictly below it. A decoder
    // that reduced the prime instead of refusing it would read it as zero and give one point a
    // second encoding.
    const QByteArray fieldPrime = hex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
    struct Case { const char *what; QByteArray raw; QByteArray x963; QByteArray compressed; };
    // Each row fills only the encodings it applies to; an empty pair of braces makes a null array,
    // which the loop skips. A compressed key must also have an x for which the curve equation can
    // be solved for y, and x = 1 has no such solution.
    const Case cases[] = {
        {"y changed", flipBit(good, 63), {}, {}},
        {"x changed", {}, '\x04' + flipBit(good, 0), {}},
        {"all zero", QByteArray(64, '\0'), QByteArray(65, '\0'), QByteArray(33, '\0')},
        {"x has no square root", {}, {}, hex("02") + QByteArray(31, '\0') + '\x01'},
        {"x not below the field prime", fieldPrime + v.giy, {}, hex("02") + fieldPrime},
        {"hybrid prefix", {}, '\x06' + good, {}},
        {"compressed prefix on full point", {}, '\x02' + good, hex("04") + v.gix},
        {"short", good.chopped(1), '\x04' + good.chopped(1), hex("02") + v.gix.chopped(1)},
        {"long", good + '\0', '\x04' + good + '\0', hex("02") + v.gix + '\0'},
    };
    for (const auto &c : cases) {
        // The test is for null and not for empty, and null marks a column as unused. Empty input
        // therefore needs the three separate checks after the loop.
        if (!c.raw.isNull()) {
            EXPECT_THROW(P256PublicKey::fromRaw(c.raw), Error) << c.what;
        }
        if (!c.x963.isNull()) {
            EXPECT_THROW(P256PublicKey::fromX963(c.x963), Error) << c.what;
        }
        if (!c.compressed.isNull()) {
            EXPECT_THROW(P256PublicKey::fromCompressed(c.compressed), Error) << c.what;
        }
    }
    EXPECT_THROW(P256PublicKey::fromRaw(QByteArray()), Error);
    EXPECT_THROW(P256PublicKey::fromX963(QByteArray()), Error);
    EXPECT_THROW(P256PublicKey::fromCompressed(QByteArray()), Error);
}

TEST(CryptoP256, RefusesInvalidPrivateScalars)
{
    const QByteArray order = hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    // A valid scalar runs from 1 to the order minus one and takes exactly 32 bytes. The 31-byte
    // value is refused for its length although its number is small enough, so callers must pad
    // short scalars themselves.
    const QByteArray cases[] = {QByteArray(32, '\0'), order, QByteArray(32, '\xff'), QByteArray(31, '\x01'),
                                QByteArray(33, '\x01'), QByteArray()};
    for (const auto &scalar : cases)
        EXPECT_THROW(P256PrivateKey::fromRaw(scalar), Error) << scalar.toHex().constData();
    // One below the order is the largest valid scalar.
    EXPECT_NO_THROW(P256PrivateKey::fromRaw(flipBit(order, 31)));
}

TEST(CryptoEcdsa, SignedMessagesVerifyInBothForms)
{
    const P256PrivateKey key = P256PrivateKey::generate();
    const QByteArray message = "device link hello";
    const QByteArray der = signDer(key, message);
    // The two forms come from separate signing calls, so the test checks each with its own
    // verifier and does not compare r and s between them.
    const QByteArray raw = signRaw(key, message);
    EXPECT_EQ(raw.size(), 64);
    EXPECT_TRUE(verifyDer(key.publicKey(), message, der));
    EXPECT_TRUE(verifyRaw(key.publicKey(), message, raw));

    EXPECT_FALSE(verifyDer(key.publicKey(), "device link hellO", der));
    EXPECT_FALSE(verifyRaw(key.publicKey(), "device link hellO", raw));
    // Byte 40 lies in the second half of the raw form, so this damages s and leaves r intact.
    EXPECT_FALSE(verifyRaw(key.publicKey(), message, flipBit(raw, 40)));
    EXPECT_FALSE(verifyRaw(P256PrivateKey::generate().publicKey(), message, raw));
}

TEST(CryptoEcdsa, VerifiesRfc6979Signature)
{
    const EcdsaVector v;
    const P256PublicKey key = P256PublicKey::fromRaw(v.ux + v.uy);
    const QByteArray der = derSignature(v.r, v.s);
    EXPECT_TRUE(verifyRaw(key, "sample", v.r + v.s));
    EXPECT_TRUE(verifyDer(key, "sample", der));
    EXPECT_FALSE(verifyRaw(key, "samplE", v.r + v.s));
    // The bit is flipped before encoding, so the DER stays well formed and the refusal has to come
    // from the signature check, not from the parser.
    EXPECT_FALSE(verifyDer(key, "sample", derSignature(v.r, flipBit(v.s, 31))));
    // Both halves are in range either way round, so this pins their order: r comes first.
    EXPECT_FALSE(verifyRaw(key, "sample", v.s + v.r));
}

TEST(CryptoEcdsa, MalformedSignaturesVerifyFalse)
{
    const EcdsaVector v;
    const P256PublicKey key = P256PublicKey::fromRaw(v.ux + v.uy);
    const QByteArray der = derSignature(v.r, v.s);
    const QByteArray zero(32, '\0');
    const QByteArray order = hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");

    // The last entry is built by hand. The proper signature is 2 + 35 + 35 = 72 bytes with a body
    // of 70; one more zero makes the body 71, which is der.size() - 1. Its first integer has
    // length 0x22, or 34: two zeros and the 32 bytes of r. The slice from offset 37 then adds the
    // integer s unchanged. The entry with two 02 01 00 integers is proper DER, but r and s are
    // zero.
    const QByteArray derCases[] = {
        QByteArray(), "garbage", der.chopped(1), der + '\0', QByteArray(1, '\x30'), hex("3000"),
        hex("30 06 02 01 00 02 01 00"), QByteArray(72, '\xff'), v.r + v.s,
        // The same r and s, encoded with a superfluous leading zero: not DER.
        QByteArray(1, '\x30') + char(der.size() - 1) + hex("02 22 00 00") + v.r + der.mid(2 + 35),
    };
    for (const auto &signature : derCases)
        EXPECT_FALSE(verifyDer(key, "sample", signature)) << signature.toHex().constData();

    // The raw form must be exactly 64 bytes with both halves from 1 to the order minus one, so
    // zero and the order itself are tried in each half. The DER form is refused here, as the raw
    // form is above.
    const QByteArray rawCases[] = {
        QByteArray(), (v.r + v.s).chopped(1), v.r + v.s + '\0', zero + v.s, v.r + zero, zero + zero,
        order + v.s, v.r + order, der,
    };
    for (const auto &signature : rawCases)
        EXPECT_FALSE(verifyRaw(key, "sample", signature)) << signature.toHex().constData();
}

// ---- RSA ------------------------------------------------------------------

namespace {

// These deleters let unique_ptr own OpenSSL's C objects, each released by its matching free
// function.
struct PKeyFree { void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); } };
struct MdCtxFree { void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); } };
struct BnFree { void operator()(BIGNUM *number) const { BN_free(number); } };

// Creates one 2048-bit key for the whole suite, since generating RSA keys is slow. The tests see
// it as big-endian modulus and exponent bytes and use sign() for the private half.
class CryptoRsa : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The argument list is variadic and OpenSSL reads the bit count as a size_t, so the cast
        // is required; a plain int would have the wrong width.
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)));
        // Returns from the set-up when there is no key, before parameter() would use it.
        ASSERT_NE(key, nullptr);
        modulus = parameter(OSSL_PKEY_PARAM_RSA_N);
        exponent = parameter(OSSL_PKEY_PARAM_RSA_E);
    }
    // Frees the key at the end of the suite and not during static destruction, when OpenSSL may
    // already have cleaned up.
    static void TearDownTestSuite() { key.reset(); }

    static QByteArray parameter(const char *name)
    {
        // Must start as null: OpenSSL then allocates the number and the caller owns it, which is
        // why it goes into a unique_ptr right after the call.
        BIGNUM *value = nullptr;
        EXPECT_EQ(EVP_PKEY_get_bn_param(key.get(), name, &value), 1);
        const std::unique_ptr<BIGNUM, BnFree> owned(value);
        // BN_num_bytes counts without leading zeros, so the modulus comes out as exactly 256
        // bytes.
        QByteArray out(BN_num_bytes(value), Qt::Uninitialized);
        BN_bn2bin(value, reinterpret_cast<unsigned char *>(out.data()));
        return out;
    }

    static const EVP_MD *md(HashKind kind)
    {
        return kind == HashKind::Sha256 ? EVP_sha256() : kind == HashKind::Sha384 ? EVP_sha384() : EVP_sha512();
    }

    // OpenSSL signs with PKCS#1 v1.5 padding when an RSA key is given no other setting, and that
    // is the padding the verifier expects.
    static QByteArray sign(HashKind kind, const QByteArray &message)
    {
        const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
        size_t length = 0;
        const auto *data = reinterpret_cast<const unsigned char *>(message.constData());
        EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, md(kind), nullptr, key.get()), 1);
        // With a null buffer this call only reports the size needed. The second call takes that
        // size as the room available and writes the signature.
        EXPECT_EQ(EVP_DigestSign(context.get(), nullptr, &length, data, size_t(message.size())), 1);
        QByteArray signature(qsizetype(length), Qt::Uninitialized);
        EXPECT_EQ(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length, data,
                                 size_t(message.size())),
                  1);
        return signature;
    }

    // These are shared by all tests of the suite and filled once, so a test that needs an altered
    // key must change a copy.
    static inline std::unique_ptr<EVP_PKEY, PKeyFree> key;
    static inline QByteArray modulus;
    static inline QByteArray exponent;
};

} // namespace

TEST_F(CryptoRsa, VerifiesEachHashAndRefusesTampering)
{
    const QByteArray message = "release 1.2.3 archive";
    const HashKind kinds[] = {HashKind::Sha256, HashKind::Sha384, HashKind::Sha512};
    for (HashKind kind : kinds) {
        SCOPED_TRACE(int(kind));
        const QByteArray signature = sign(kind, message);
        ASSERT_EQ(signature.size(), 256);
        EXPECT_TRUE(rsaPkcs1v15Verify(modulus, exponent, kind, message, signature));
        EXPECT_TRUE(rsaPkcs1v15VerifyDigest(modulus, exponent, kind, digest(kind, message), signature));
        // Leading zero bytes on the key numbers change nothing.
        EXPECT_TRUE(rsaPkcs1v15Verify('\0' + modulus, QByteArray(2, '\0') + exponent, kind, message, signature));

        EXPECT_FALSE(rsaPkcs1v15Verify(modulus, exponent, kind, message + '.', signature));
        EXPECT_FALSE(rsaPkcs1v15Verify(modulus, exponent, kind, message, flipBit(signature, 128)));
        // A digest of the wrong length counts as a signature that does not match, not as an error,
        // so the result is false and nothing is thrown.
        EXPECT_FALSE(rsaPkcs1v15VerifyDigest(modulus, exponent, kind, digest(kind, message).chopped(1), signature));
        // The signed block names its hash, so a signature made for one kind must fail under the
        // others even when the digest passed in is right for that other kind.
        for (HashKind other : kinds) {
            if (other != kind) {
                EXPECT_FALSE(rsaPkcs1v15Verify(modulus, exponent, other, message, signature));
                EXPECT_FALSE(rsaPkcs1v15VerifyDigest(modulus, exponent, other, digest(other, message), signature));
            }
        }
    }
}

TEST_F(CryptoRsa, AcceptsSignatureWithLeadingZerosDropped)
{
    // About one signature in 256 starts with a zero byte; OpenPGP stores it without.
    QByteArray message, signature;
    // This padding has no randomness, so the same message would give the same signature each time;
    // the counter changes it. The isEmpty() test comes first to protect at(0) on the first pass.
    // Missing in all 8192 tries has a chance of about one in 10^14.
    for (int n = 0; n < 8192 && (signature.isEmpty() || signature.at(0) != '\0'); ++n) {
        message = "message " + QByteArray::number(n);
        signature = sign(HashKind::Sha256, message);
    }
    ASSERT_EQ(signature.at(0), '\0');
    QByteArray stripped = signature;
    // Usually one byte goes, leaving 255, but a signature may start with several zeros.
    while (stripped.startsWith('\0'))
        stripped.remove(0, 1);
    EXPECT_TRUE(rsaPkcs1v15Verify(modulus, exponent, HashKind::Sha256, message, signature));
    EXPECT_TRUE(rsaPkcs1v15Verify(modulus, exponent, HashKind::Sha256, message, stripped));
}

TEST_F(CryptoRsa, MalformedSignaturesVerifyFalse)
{
    const QByteArray message = "payload";
    const QByteArray good = sign(HashKind::Sha512, message);
    // Shorter signatures are allowed when zeros were dropped, so the one cut by a byte has an
    // acceptable length and must fail as a number. Those of 257 bytes are too long. As a number a
    // signature must be below the modulus, which rules out the modulus itself and the block of
    // 0xff bytes.
    const QByteArray cases[] = {QByteArray(), QByteArray(1, '\0'), "garbage", good.chopped(1), good + '\0',
                                '\x01' + good, QByteArray(256, '\xff'), QByteArray(256, '\0'), modulus};
    for (const auto &signature : cases)
        EXPECT_FALSE(rsaPkcs1v15Verify(modulus, exponent, HashKind::Sha512, message, signature))
            << signature.left(8).toHex().constData() << " (" << signature.size() << " bytes)";
}

TEST_F(CryptoRsa, RefusesUnusableKeys)
{
    const QByteArray message = "payload";
    const QByteArray signature = sign(HashKind::Sha256, message);
    QByteArray evenModulus = modulus;
    // A modulus is the product of two odd primes and so is odd; clearing the lowest bit makes it
    // even and changes nothing else.
    evenModulus.back() = char(evenModulus.back() & 0xfe);
    struct Case { const char *what; QByteArray modulus; QByteArray exponent; };
    // Unlike a bad signature, an unusable key throws. With exponent one the signature would equal
    // the padded block itself, and anyone could write one without the private key. The bytes
    // 010000 are 65536, an even number.
    const Case cases[] = {
        {"empty modulus", QByteArray(), exponent},
        {"zero modulus", QByteArray(256, '\0'), exponent},
        {"even modulus", evenModulus, exponent},
        {"empty exponent", modulus, QByteArray()},
        {"exponent one", modulus, hex("01")},
        {"even exponent", modulus, hex("010000")},
    };
    for (const auto &c : cases)
        EXPECT_THROW(rsaPkcs1v15Verify(c.modulus, c.exponent, HashKind::Sha256, message, signature), Error) << c.what;
    // A well-formed key that did not make the signature.
    EXPECT_FALSE(rsaPkcs1v15Verify(modulus, hex("03"), HashKind::Sha256, message, signature));
}

}  // namespace CryptoTests
