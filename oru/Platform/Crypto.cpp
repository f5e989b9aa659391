/*
 * Wraps OpenSSL's random generator, MACs, key derivation, ChaCha20-Poly1305, P-256 and RSA
 * verification in functions over QByteArray that throw Error when an operation cannot be carried
 * out. prepare() sets the library up and has to come before its other use, so the entry points and
 * shared helpers call it first. Imported public keys pass through validatedX963() into the
 * uncompressed form that P256PublicKey keeps, and become OpenSSL keys only when used. Raw ECDSA
 * signatures are converted to or from DER around signDer() and verifyDer(). Verification answers
 * false for a signature that does not match, but throws for an unusable key or a failed set-up.
 */
#include "oru/Platform/Crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <QCryptographicHash>

#include <climits>
#include <mutex>

namespace Crypto {
namespace {

// ---- RAII over OpenSSL objects ------------------------------------------

template <auto FreeFunction>
struct Deleter
{
    // The free function is part of the type, so the deleter holds no state and a pointer of one
    // kind cannot be given the release function of another.
    template <class T>
    void operator()(T *object) const noexcept { FreeFunction(object); }
};

using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<&EVP_PKEY_free>>;
using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<&EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<&EVP_MD_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<&EVP_CIPHER_CTX_free>>;
using KdfPtr = std::unique_ptr<EVP_KDF, Deleter<&EVP_KDF_free>>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, Deleter<&EVP_KDF_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<&BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, Deleter<&BN_CTX_free>>;
using GroupPtr = std::unique_ptr<EC_GROUP, Deleter<&EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, Deleter<&EC_POINT_clear_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<&OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, Deleter<&OSSL_PARAM_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, Deleter<&ECDSA_SIG_free>>;

constexpr int kP256FieldLength = 32;
// One prefix byte, then x and y at 32 bytes each: 65 bytes.
constexpr int kP256X963Length = 1 + 2 * kP256FieldLength;
// One prefix byte, then x alone: 33 bytes. The prefix carries the parity of y.
constexpr int kP256CompressedLength = 1 + kP256FieldLength;
constexpr const char *kP256GroupName = SN_X9_62_prime256v1;

// Drops whatever OpenSSL queued for this thread and throws the reason.
[[noreturn]] void fail(const char *reason)
{
    // The queue belongs to the thread, so entries left in it could be taken for the result of a
    // later, unrelated call.
    ERR_clear_error();
    throw Error(reason);
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

// For the OpenSSL calls that take an int length. A larger size would be cut by the cast and only
// part of the data processed, so it throws instead.
int intLength(qsizetype size)
{
    if (size < 0 || size > INT_MAX)
        fail("input too large");
    return static_cast<int>(size);
}

const EVP_MD *messageDigest(HashKind kind)
{
    prepare();
    switch (kind) {
    case HashKind::Sha256: return EVP_sha256();
    case HashKind::Sha384: return EVP_sha384();
    case HashKind::Sha512: return EVP_sha512();
    }
    // Reached only by a value outside the three cases above.
    fail("unknown hash kind");
}

// ---- P-256 points -------------------------------------------------------

GroupPtr p256Group()
{
    prepare();
    GroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    if (!group)
        fail("P-256 unavailable");
    return group;
}

QByteArray encodeUncompressed(const EC_GROUP *group, const EC_POINT *point, BN_CTX *bnContext)
{
    // The length check below also refuses the point at infinity, whose encoding is a single byte
    // instead of 65.
    QByteArray out(kP256X963Length, Qt::Uninitialized);
    if (EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, bytes(out), out.size(), bnContext)
        != static_cast<size_t>(kP256X963Length))
        fail("cannot encode P-256 point");
    return out;
}

// Decodes an uncompressed or compressed point, refusing anything that is
// not a finite point on the curve, and answers the uncompressed form.
QByteArray validatedX963(const QByteArray &encoded)
{
    const GroupPtr group = p256Group();
    const BnCtxPtr bnContext(BN_CTX_new());
    const PointPtr point(EC_POINT_new(group.get()));
    if (!bnContext || !point)
        fail("out of memory");
    // Decoding alone is not enough, because the point at infinity has a valid encoding of its own;
    // it is refused separately. Agreeing on a secret with a point off the curve could reveal the
    // private key, so every imported key has to pass here before it is stored.
    if (EC_POINT_oct2point(group.get(), point.get(), bytes(encoded), size_t(encoded.size()), bnContext.get()) != 1
        || EC_POINT_is_at_infinity(group.get(), point.get())
        || EC_POINT_is_on_curve(group.get(), point.get(), bnContext.get()) != 1)
        fail("invalid P-256 public key");
    return encodeUncompressed(group.get(), point.get(), bnContext.get());
}

// Turns the builder's contents into a key of the named algorithm. The selection says which parts
// are expected, the public key alone or the whole pair, and the reason is the text thrown when any
// step fails.
PKeyPtr keyFromParams(const char *algorithm, int selection, OSSL_PARAM_BLD *builder, const char *reason)
{
    prepare();
    const ParamsPtr params(OSSL_PARAM_BLD_to_param(builder));
    const PKeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr));
    EVP_PKEY *key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1
        || EVP_PKEY_fromdata(context.get(), &key, selection, params.get()) != 1)
        fail(reason);
    return PKeyPtr(key);
}

// Expects the 65-byte form held by a P256PublicKey. The builder keeps a pointer to pushed strings
// and numbers until it is turned into parameters, so x963 has to stay alive and unchanged until
// keyFromParams() has run.
PKeyPtr p256PublicPKey(const QByteArray &x963)
{
    const ParamBldPtr builder(OSSL_PARAM_BLD_new());
    if (!builder
        || !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kP256GroupName, 0)
        || !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, x963.constData(),
                                             size_t(x963.size())))
        fail("invalid P-256 public key");
    return keyFromParams("EC", EVP_PKEY_PUBLIC_KEY, builder.get(), "invalid P-256 public key");
}

// ---- RSA ----------------------------------------------------------------

BnPtr unsignedBigEndian(const QByteArray &data)
{
    prepare();
    // Leading zero bytes do not change the number, and an empty array gives zero, which the RSA
    // check for odd values then refuses.
    BnPtr number(BN_bin2bn(bytes(data), intLength(data.size()), nullptr));
    if (!number)
        fail("out of memory");
    return number;
}

} // namespace

// ---- Random, digests, MACs ----------------------------------------------

QByteArray randomBytes(int count)
{
    prepare();
    if (count < 0)
        fail("negative byte count");
    // The buffer starts uninitialised, so it must not be returned unless the generator filled it;
    // a failure throws. A count of zero gives an empty array without asking the generator.
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(bytes(out), count) != 1)
        fail("random generator failed");
    return out;
}

void prepare()
{
    static std::once_flag once;
    // Threads that arrive while the first call is still running wait for it, so none goes on with
    // a half-prepared library.
    std::call_once(once, [] {
        // Without its clean-up at exit: it frees the library's shared state
        // and stops freeing each thread's own (random generators, error
        // queue) while threads that used them may still be running, and our
        // network and stream threads live until the process ends. A thread
        // ending after that clean-up left its state behind (seen as about
        // 7 KB lost at exit), and one still working could use freed state.
        // The shared state lives as long as the process; each thread's is
        // freed when the thread ends.
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS
                                | OPENSSL_INIT_NO_ATEXIT,
                            nullptr);
        // Fetching one algorithm loads the default provider now, here.
        EVP_MD_free(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    });
}

QByteArray digest(HashKind kind, const QByteArray &data)
{
    // Plain hashes are Qt's own: hashing (naming files, sockets, checking
    // downloads) then never loads the crypto library, which only keys,
    // signatures and ciphers need.
    switch (kind) {
    case HashKind::Sha256: return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    case HashKind::Sha384: return QCryptographicHash::hash(data, QCryptographicHash::Sha384);
    case HashKind::Sha512: return QCryptographicHash::hash(data, QCryptographicHash::Sha512);
    }
    fail("unknown digest");
}

QByteArray sha256(const QByteArray &data) { return digest(HashKind::Sha256, data); }
QByteArray sha384(const QByteArray &data) { return digest(HashKind::Sha384, data); }
QByteArray sha512(const QByteArray &data) { return digest(HashKind::Sha512, data); }

QString sha256Hex(const QByteArray &data)
{
    // The 32 bytes become 64 lower-case hex digits.
    return QString::fromLatin1(sha256(data).toHex());
}

QByteArray hmacSha256(const QByteArray &key, const QByteArray &data)
{
    prepare();
    // HMAC with SHA-256 gives 32 bytes; any other reported length counts as a failure, so no
    // partly filled buffer is returned. An empty message is allowed and has a MAC of its own.
    QByteArray out(32, Qt::Uninitialized);
    size_t length = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.constData(), size_t(key.size()),
                   bytes(data), size_t(data.size()), bytes(out), size_t(out.size()), &length)
        || length != size_t(out.size()))
        fail("HMAC failed");
    return out;
}

QByteArray hkdfSha256(const QByteArray &inputKeyMaterial, const QByteArray &salt, const QByteArray &info,
                      int outputLength)
{
    prepare();
    // HKDF numbers its output blocks with a single byte, so it can produce at most 255 blocks of
    // 32 bytes, 8160 bytes in all.
    if (outputLength < 1 || outputLength > 255 * 32)
        fail("HKDF output length out of range");
    const KdfPtr kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    const KdfCtxPtr context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!context)
        fail("HKDF unavailable");

    // OpenSSL treats an empty salt as absent, which RFC 5869 defines as
    // HashLen zero bytes: the same HMAC key.
    char digestName[] = "SHA256";
    // Four parameters and the end marker fill the five slots exactly, so another parameter needs a
    // larger array. The entries point at the caller's bytes without copying them, which is why the
    // derivation happens before this function returns; the casts only satisfy the signature, as
    // the inputs are just read.
    OSSL_PARAM params[5];
    OSSL_PARAM *p = params;
    *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0);
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char *>(inputKeyMaterial.constData()),
                                             size_t(inputKeyMaterial.size()));
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char *>(salt.constData()),
                                             size_t(salt.size()));
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char *>(info.constData()),
                                             size_t(info.size()));
    *p = OSSL_PARAM_construct_end();

    QByteArray out(outputLength, Qt::Uninitialized);
    if (EVP_KDF_derive(context.get(), bytes(out), size_t(out.size()), params) != 1)
        fail("HKDF failed");
    return out;
}

// Arrays of different length are told apart at once, so the length is not hidden. For equal
// lengths the time does not depend on where the first difference lies, which an ordinary
// comparison would give away. Two empty arrays are equal.
bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    return a.isEmpty() || CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

// ---- ChaCha20-Poly1305 --------------------------------------------------

QByteArray SealedBox::combined() const
{
    // The order is fixed, because fromCombined() finds the parts by position alone.
    return nonce + ciphertext + tag;
}

// The inverse of combined(): the first 12 bytes are the nonce, the last 16 the tag and the rest
// the ciphertext. The shortest input is therefore 28 bytes, an empty message; 100 bytes hold 72
// bytes of ciphertext. Nothing is authenticated here, that is left to chachaOpen().
SealedBox SealedBox::fromCombined(const QByteArray &combined)
{
    if (combined.size() < kChaChaNonceLength + kChaChaTagLength)
        fail("sealed box too short");
    SealedBox box;
    box.nonce = combined.left(kChaChaNonceLength);
    box.ciphertext = combined.mid(kChaChaNonceLength, combined.size() - kChaChaNonceLength - kChaChaTagLength);
    box.tag = combined.right(kChaChaTagLength);
    return box;
}

namespace {

CipherCtxPtr chachaContext(bool encrypt, const QByteArray &key, const QByteArray &nonce)
{
    prepare();
    // OpenSSL gets key and nonce as bare pointers and reads as many bytes as the cipher needs, so
    // a short array would be read past its end.
    if (key.size() != kChaChaKeyLength)
        fail("ChaCha20-Poly1305 key must be 32 bytes");
    if (nonce.size() != kChaChaNonceLength)
        fail("ChaCha20-Poly1305 nonce must be 12 bytes");
    // Set up in two steps: the first initialisation chooses the cipher, which has to be known
    // before the nonce length can be set, and the second loads key and nonce.
    CipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context
        || EVP_CipherInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, encrypt) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, kChaChaNonceLength, nullptr) != 1
        || EVP_CipherInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce), encrypt) != 1)
        fail("ChaCha20-Poly1305 unavailable");
    return context;
}

} // namespace

// An empty nonce asks for a fresh random one, returned in the box. A caller that passes its own
// must not use it twice with the same key: the key stream would repeat, the XOR of two messages
// would show, and tags could be forged.
SealedBox chachaSeal(const QByteArray &key, const QByteArray &plaintext, const QByteArray &aad,
                     const QByteArray &nonce)
{
    SealedBox box;
    box.nonce = nonce.isEmpty() ? randomBytes(kChaChaNonceLength) : nonce;
    const CipherCtxPtr context = chachaContext(true, key, box.nonce);

    int length = 0;
    // A null output pointer marks the input as associated data, which the tag covers but which is
    // not encrypted or stored in the box. It has to go in before the plaintext.
    if (!aad.isEmpty() && EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(aad), intLength(aad.size())) != 1)
        fail("encryption failed");
    box.ciphertext = QByteArray(plaintext.size(), Qt::Uninitialized);
    int written = 0;
    if (!plaintext.isEmpty()) {
        if (EVP_EncryptUpdate(context.get(), bytes(box.ciphertext), &length, bytes(plaintext),
                              intLength(plaintext.size())) != 1)
            fail("encryption failed");
        written = length;
    }
    unsigned char tail[EVP_MAX_BLOCK_LENGTH];
    // The cipher works as a stream without padding, so the final step must add no bytes and the
    // ciphertext is exactly as long as the plaintext. That step also completes the tag, which is
    // why the tag is read only afterwards.
    if (EVP_EncryptFinal_ex(context.get(), tail, &length) != 1 || length != 0 || written != plaintext.size())
        fail("encryption failed");
    box.tag = QByteArray(kChaChaTagLength, Qt::Uninitialized);
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kChaChaTagLength, box.tag.data()) != 1)
        fail("encryption failed");
    return box;
}

// Mirrors chachaSeal() and needs the same key and associated data; a difference in either, or in
// any part of the box, ends in a thrown Error. There is no partial result.
QByteArray chachaOpen(const QByteArray &key, const SealedBox &box, const QByteArray &aad)
{
    if (box.tag.size() != kChaChaTagLength)
        fail("ChaCha20-Poly1305 tag must be 16 bytes");
    const CipherCtxPtr context = chachaContext(false, key, box.nonce);

    int length = 0;
    // Fed in before the ciphertext, in the same order as when sealing, or the computed tag would
    // differ.
    if (!aad.isEmpty() && EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(aad), intLength(aad.size())) != 1)
        fail("decryption failed");
    QByteArray plaintext(box.ciphertext.size(), Qt::Uninitialized);
    int written = 0;
    // What this step writes is not yet authenticated; it must not leave the function before the
    // final step below has accepted the tag.
    if (!box.ciphertext.isEmpty()) {
        if (EVP_DecryptUpdate(context.get(), bytes(plaintext), &length, bytes(box.ciphertext),
                              intLength(box.ciphertext.size())) != 1)
            fail("decryption failed");
        written = length;
    }
    // The expected tag has to be set before the final step, because that is where it is compared
    // with the computed one.
    QByteArray tag = box.tag; // the control call takes a non-const pointer
    unsigned char tail[EVP_MAX_BLOCK_LENGTH];
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, kChaChaTagLength, tag.data()) != 1
        || EVP_DecryptFinal_ex(context.get(), tail, &length) != 1 || length != 0
        || written != box.ciphertext.size()) {
        // Never hand out text that failed authentication, not even by accident.
        OPENSSL_cleanse(plaintext.data(), size_t(plaintext.size()));
        fail("authentication failed");
    }
    return plaintext;
}

// ---- P-256 keys ---------------------------------------------------------

P256PublicKey P256PublicKey::fromRaw(const QByteArray &raw)
{
    if (raw.size() != 2 * kP256FieldLength)
        fail("P-256 raw public key must be 64 bytes");
    // Adding the 04 prefix turns x and y into the X9.63 form, so raw keys get the same curve check
    // as the others.
    return P256PublicKey(validatedX963(QByteArray(1, '\x04') + raw));
}

P256PublicKey P256PublicKey::fromX963(const QByteArray &x963)
{
    // The decoder also takes a 65-byte hybrid encoding that starts with 06 or 07, so the prefix is
    // checked here and not left to it.
    if (x963.size() != kP256X963Length || x963.at(0) != '\x04')
        fail("P-256 X9.63 public key must be 65 bytes starting with 04");
    return P256PublicKey(validatedX963(x963));
}

P256PublicKey P256PublicKey::fromCompressed(const QByteArray &compressed)
{
    if (compressed.size() != kP256CompressedLength || (compressed.at(0) != '\x02' && compressed.at(0) != '\x03'))
        fail("P-256 compressed public key must be 33 bytes starting with 02 or 03");
    // Decoding computes y from x and the parity in the prefix. An x that belongs to no point on
    // the curve fails there.
    return P256PublicKey(validatedX963(compressed));
}

QByteArray P256PublicKey::rawRepresentation() const
{
    // Without the 04 prefix, x and y remain: 64 bytes that fromRaw() accepts again.
    return m_x963.mid(1);
}

QByteArray P256PublicKey::x963Representation() const
{
    return m_x963;
}

QByteArray P256PublicKey::compressedRepresentation() const
{
    // The last byte of the stored form is the lowest byte of y, so its lowest bit is the parity of
    // y. A key ending in 7b has an odd y and gets 03; one ending in 7a gets 02.
    const char prefix = (static_cast<unsigned char>(m_x963.back()) & 1) ? '\x03' : '\x02';
    return QByteArray(1, prefix) + m_x963.mid(1, kP256FieldLength);
}

// Takes both halves as given and does not check that they belong together; generate() and
// fromRaw() each derive the public key from the private one. The OpenSSL key is shared between
// copies and freed with the last of them.
P256PrivateKey::P256PrivateKey(std::shared_ptr<evp_pkey_st> key, P256PublicKey publicKey)
    : m_key(std::move(key)), m_public(std::move(publicKey))
{
}

P256PrivateKey P256PrivateKey::generate()
{
    prepare();
    PKeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", const_cast<char *>("P-256")));
    if (!key)
        fail("P-256 key generation failed");
    QByteArray point(kP256X963Length, Qt::Uninitialized);
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, bytes(point), size_t(point.size()),
                                        &length) != 1)
        fail("P-256 key generation failed");
    // The buffer has room for the longest encoding. Should OpenSSL answer with the compressed one,
    // only 33 bytes count, and validatedX963() brings them to the 65-byte form.
    point.truncate(qsizetype(length));
    P256PublicKey publicKey(validatedX963(point));
    // The free function is passed along because an OpenSSL object must not be released with
    // delete.
    return P256PrivateKey(std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free), std::move(publicKey));
}

// Rebuilds the whole pair from the big-endian scalar: checks its range, computes the public point
// from it and hands both to OpenSSL.
P256PrivateKey P256PrivateKey::fromRaw(const QByteArray &scalar)
{
    if (scalar.size() != kP256FieldLength)
        fail("P-256 private key must be 32 bytes");
    const GroupPtr group = p256Group();
    // Numbers that hold the secret come from OpenSSL's secure heap when the process has one set
    // up, and from ordinary memory otherwise. BnPtr wipes the scalar when it is freed.
    const BnCtxPtr bnContext(BN_CTX_secure_new());
    const BnPtr secret(BN_secure_new());
    const PointPtr point(EC_POINT_new(group.get()));
    if (!bnContext || !secret || !point || !BN_bin2bn(bytes(scalar), kP256FieldLength, secret.get()))
        fail("out of memory");
    // A private key lies between 1 and the group order minus 1. Zero would give the point at
    // infinity as public key, and the order or anything above it only repeats a smaller scalar.
    if (BN_is_zero(secret.get()) || BN_cmp(secret.get(), EC_GROUP_get0_order(group.get())) >= 0)
        fail("invalid P-256 private key");
    // With no second point or factor this is the scalar times the curve's generator, which is the
    // public key.
    if (EC_POINT_mul(group.get(), point.get(), secret.get(), nullptr, nullptr, bnContext.get()) != 1)
        fail("invalid P-256 private key");
    const QByteArray x963 = encodeUncompressed(group.get(), point.get(), bnContext.get());

    const ParamBldPtr builder(OSSL_PARAM_BLD_new());
    if (!builder
        || !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kP256GroupName, 0)
        || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, secret.get())
        || !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, x963.constData(),
                                             size_t(x963.size())))
        fail("invalid P-256 private key");
    PKeyPtr key = keyFromParams("EC", EVP_PKEY_KEYPAIR, builder.get(), "invalid P-256 private key");
    return P256PrivateKey(std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free), P256PublicKey(x963));
}

QByteArray P256PrivateKey::rawRepresentation() const
{
    BIGNUM *value = nullptr;
    if (EVP_PKEY_get_bn_param(m_key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &value) != 1)
        fail("cannot read P-256 private key");
    // OpenSSL allocated this number because the pointer was null, so it belongs to us; BnPtr wipes
    // and frees it on every way out.
    const BnPtr secret(value);
    QByteArray out(kP256FieldLength, Qt::Uninitialized);
    // Padded with leading zeros to the full 32 bytes. A scalar that fits in 31 bytes would
    // otherwise come out shorter, and fromRaw() would refuse it.
    if (BN_bn2binpad(secret.get(), bytes(out), kP256FieldLength) != kP256FieldLength)
        fail("cannot read P-256 private key");
    return out;
}

// Elliptic-curve Diffie-Hellman: both sides get the same 32 bytes, the x coordinate of the shared
// point. They are not hashed and not evenly distributed, so they are input for a derivation such
// as hkdfSha256() and not a key in themselves.
QByteArray sharedSecret(const P256PrivateKey &privateKey, const P256PublicKey &publicKey)
{
    const PKeyPtr peer = p256PublicPKey(publicKey.x963Representation());
    const PKeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, privateKey.m_key.get(), nullptr));
    // The first derive call has no output buffer and only reports the length. It must be 32, the
    // size of the buffer that the second call then fills.
    size_t length = 0;
    if (!context || EVP_PKEY_derive_init(context.get()) != 1
        || EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1
        || EVP_PKEY_derive(context.get(), nullptr, &length) != 1 || length != size_t(kP256FieldLength))
        fail("key agreement failed");
    QByteArray secret(kP256FieldLength, Qt::Uninitialized);
    if (EVP_PKEY_derive(context.get(), bytes(secret), &length) != 1 || length != size_t(kP256FieldLength))
        fail("key agreement failed");
    return secret;
}

// ---- ECDSA P-256 / SHA-256 ----------------------------------------------

QByteArray signDer(const P256PrivateKey &privateKey, const QByteArray &message)
{
    const MdCtxPtr context(EVP_MD_CTX_new());
    size_t length = 0;
    if (!context
        || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, privateKey.m_key.get()) != 1
        || EVP_DigestSign(context.get(), nullptr, &length, bytes(message), size_t(message.size())) != 1)
        fail("signing failed");
    // The length so far is only an upper limit, because DER drops leading zeros of r and s and the
    // size varies from one signature to the next. The second call signs and reports the real
    // length, to which the array is then cut.
    QByteArray signature(qsizetype(length), Qt::Uninitialized);
    if (EVP_DigestSign(context.get(), bytes(signature), &length, bytes(message), size_t(message.size())) != 1)
        fail("signing failed");
    signature.truncate(qsizetype(length));
    return signature;
}

// Signs in DER and repacks the result as r followed by s, 32 bytes each. The fixed width is what
// lets verifyRaw() split it again: an r of 31 bytes gets one zero byte in front.
QByteArray signRaw(const P256PrivateKey &privateKey, const QByteArray &message)
{
    const QByteArray der = signDer(privateKey, message);
    // Decoding moves this pointer past what it has read, so it is a separate variable.
    const unsigned char *cursor = bytes(der);
    const EcdsaSigPtr signature(d2i_ECDSA_SIG(nullptr, &cursor, long(der.size())));
    if (!signature)
        fail("signing failed");
    QByteArray raw(2 * kP256FieldLength, Qt::Uninitialized);
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), bytes(raw), kP256FieldLength) != kP256FieldLength
        || BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), bytes(raw) + kP256FieldLength, kP256FieldLength)
               != kP256FieldLength)
        fail("signing failed");
    return raw;
}

bool verifyDer(const P256PublicKey &publicKey, const QByteArray &message, const QByteArray &derSignature)
{
    const PKeyPtr key = p256PublicPKey(publicKey.x963Representation());
    const MdCtxPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        fail("verification unavailable");
    // OpenSSL refuses non-canonical DER and out-of-range r or s itself.
    const int result = EVP_DigestVerify(context.get(), bytes(derSignature), size_t(derSignature.size()),
                                        bytes(message), size_t(message.size()));
    // A refused signature can leave entries in the thread's error queue; they are an expected
    // answer here and must not reach a later call.
    ERR_clear_error();
    // Zero means a mismatch and a negative value a signature that could not be processed. Both are
    // false, so a malformed signature does not throw.
    return result == 1;
}

bool verifyRaw(const P256PublicKey &publicKey, const QByteArray &message, const QByteArray &rawSignature)
{
    // A wrong length is just a signature that does not verify, so it gives false instead of an
    // exception.
    if (rawSignature.size() != 2 * kP256FieldLength)
        return false;
    EcdsaSigPtr signature(ECDSA_SIG_new());
    BIGNUM *r = BN_bin2bn(bytes(rawSignature), kP256FieldLength, nullptr);
    BIGNUM *s = BN_bin2bn(bytes(rawSignature) + kP256FieldLength, kP256FieldLength, nullptr);
    // ECDSA_SIG_set0 takes over r and s only when it succeeds. On any failure up to there they are
    // still ours and freed by hand (freeing null does nothing); afterwards the signature object
    // frees them.
    if (!signature || !r || !s || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        fail("out of memory");
    }
    // Without an output buffer the encoder only reports the length; the second call writes and
    // must report the same one.
    const int length = i2d_ECDSA_SIG(signature.get(), nullptr);
    if (length <= 0)
        fail("out of memory");
    QByteArray der(length, Qt::Uninitialized);
    unsigned char *cursor = bytes(der);
    if (i2d_ECDSA_SIG(signature.get(), &cursor) != length)
        fail("out of memory");
    // r and s were taken over unchecked; values out of range, zero among them, are refused during
    // this verification.
    return verifyDer(publicKey, message, der);
}

// ---- RSA PKCS #1 v1.5 ---------------------------------------------------

bool rsaPkcs1v15VerifyDigest(const QByteArray &modulus, const QByteArray &exponent, HashKind hash,
                             const QByteArray &digest, const QByteArray &signature)
{
    const BnPtr n = unsignedBigEndian(modulus);
    const BnPtr e = unsignedBigEndian(exponent);
    // A modulus is odd; an exponent is odd and above one. Anything else is
    // not a key at all.
    if (!BN_is_odd(n.get()) || BN_is_one(n.get()) || !BN_is_odd(e.get()) || BN_is_one(e.get()))
        fail("invalid RSA public key");

    const ParamBldPtr builder(OSSL_PARAM_BLD_new());
    if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get())
        || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        fail("invalid RSA public key");
    const PKeyPtr key = keyFromParams("RSA", EVP_PKEY_PUBLIC_KEY, builder.get(), "invalid RSA public key");

    const EVP_MD *md = messageDigest(hash);
    // The digest has to be as long as the named hash makes it, 48 bytes for SHA-384 for instance.
    // Another length cannot match and gives false, while an unusable key has already thrown above.
    if (digest.size() != EVP_MD_get_size(md))
        return false;

    // OpenPGP stores the signature as a number without leading zero bytes;
    // PKCS #1 wants exactly the modulus length.
    const int modulusLength = BN_num_bytes(n.get());
    if (signature.isEmpty() || signature.size() > modulusLength)
        return false;
    // With a 2048-bit modulus, 256 bytes long, a signature stored as 254 bytes gets two zero bytes
    // in front.
    const QByteArray padded = QByteArray(modulusLength - signature.size(), '\0') + signature;

    const PKeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    // Naming the hash matters: the padded block inside the signature holds the hash's identifier
    // next to the digest, and both have to agree.
    if (!context || EVP_PKEY_verify_init(context.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_CTX_set_signature_md(context.get(), md) != 1)
        fail("verification unavailable");
    const int result = EVP_PKEY_verify(context.get(), bytes(padded), size_t(padded.size()), bytes(digest),
                                       size_t(digest.size()));
    ERR_clear_error();
    // As in verifyDer(), a mismatch and a signature that cannot be processed both count as false.
    return result == 1;
}

bool rsaPkcs1v15Verify(const QByteArray &modulus, const QByteArray &exponent, HashKind hash,
                       const QByteArray &message, const QByteArray &signature)
{
    // The message is hashed before the key is looked at, so the work is done even when the key
    // then proves invalid and the call throws.
    return rsaPkcs1v15VerifyDigest(modulus, exponent, hash, digest(hash, message), signature);
}

} // namespace Crypto
