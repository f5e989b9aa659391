#pragma once
// Cryptographic primitives for the account verifier, the device link, memory
// and release verification, on OpenSSL 3. Everything works on QByteArray.
//
// Failures throw Crypto::Error with a short reason. Bad input (wrong key or
// nonce lengths, points off the curve, malformed encodings) is refused with
// Crypto::Error; signature checks never throw for a bad signature, they
// answer false.
#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>
#include <utility>

struct evp_pkey_st;

namespace Crypto {

class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class HashKind { Sha256, Sha384, Sha512 };

// Cryptographically secure random bytes. count must not be negative.
QByteArray randomBytes(int count);

// Sets the crypto library up once: its configuration and its default
// algorithms (several milliseconds). The library's first set-up decides how
// it ends, so ours, which keeps its state to the process's end, must come
// before any other use: the functions here call it first, and so does
// everything else that uses the library or opens a secure connection. A
// caller that comes while another thread is setting it up waits for that.
// Later calls do nothing.
void prepare();

QByteArray sha256(const QByteArray &data);
QByteArray sha384(const QByteArray &data);
QByteArray sha512(const QByteArray &data);
QByteArray digest(HashKind kind, const QByteArray &data);
// Lower-case hexadecimal SHA-256.
QString sha256Hex(const QByteArray &data);

QByteArray hmacSha256(const QByteArray &key, const QByteArray &data);
// HKDF (extract then expand) over SHA-256. outputLength is 1...8160 bytes.
QByteArray hkdfSha256(const QByteArray &inputKeyMaterial, const QByteArray &salt,
                      const QByteArray &info, int outputLength);

// Compares in time that depends only on the length. Different lengths are unequal.
bool constantTimeEqual(const QByteArray &a, const QByteArray &b);

// ChaCha20-Poly1305 authenticated encryption (RFC 8439).
inline constexpr int kChaChaKeyLength = 32;
inline constexpr int kChaChaNonceLength = 12;
inline constexpr int kChaChaTagLength = 16;

struct SealedBox
{
    QByteArray nonce;      // 12 bytes
    QByteArray ciphertext; // same length as the plaintext
    QByteArray tag;        // 16 bytes

    // nonce || ciphertext || tag
    QByteArray combined() const;
    // Splits a combined box; throws Crypto::Error when shorter than nonce + tag.
    static SealedBox fromCombined(const QByteArray &combined);

    bool operator==(const SealedBox &) const = default;
};

// Encrypts with a 32-byte key. An empty nonce means a fresh random one.
SealedBox chachaSeal(const QByteArray &key, const QByteArray &plaintext,
                     const QByteArray &aad = {}, const QByteArray &nonce = {});
// Decrypts and authenticates; throws Crypto::Error when the box, key or
// additional data do not match.
QByteArray chachaOpen(const QByteArray &key, const SealedBox &box, const QByteArray &aad = {});

// NIST P-256 public key: a validated point on the curve.
class P256PublicKey
{
public:
    // 64 bytes x || y.
    static P256PublicKey fromRaw(const QByteArray &raw);
    // 65 bytes 0x04 || x || y.
    static P256PublicKey fromX963(const QByteArray &x963);
    // 33 bytes 0x02/0x03 || x.
    static P256PublicKey fromCompressed(const QByteArray &compressed);

    QByteArray rawRepresentation() const;
    QByteArray x963Representation() const;
    QByteArray compressedRepresentation() const;

    bool operator==(const P256PublicKey &) const = default;

private:
    explicit P256PublicKey(QByteArray x963) : m_x963(std::move(x963)) {}
    QByteArray m_x963; // always 65 bytes, uncompressed, on the curve

    friend class P256PrivateKey;
};

// NIST P-256 private key. Copies share the same key material.
class P256PrivateKey
{
public:
    static P256PrivateKey generate();
    // 32-byte big-endian scalar in 1...n-1.
    static P256PrivateKey fromRaw(const QByteArray &scalar);

    // The 32-byte big-endian scalar. A secret: never log it.
    QByteArray rawRepresentation() const;
    const P256PublicKey &publicKey() const { return m_public; }

private:
    P256PrivateKey(std::shared_ptr<evp_pkey_st> key, P256PublicKey publicKey);
    std::shared_ptr<evp_pkey_st> m_key;
    P256PublicKey m_public;

    friend QByteArray sharedSecret(const P256PrivateKey &, const P256PublicKey &);
    friend QByteArray signDer(const P256PrivateKey &, const QByteArray &);
};

// ECDH: the 32-byte x-coordinate of the shared point.
QByteArray sharedSecret(const P256PrivateKey &privateKey, const P256PublicKey &publicKey);

// ECDSA over SHA-256 of message. Der is the ASN.1 form, raw is r || s (64 bytes).
QByteArray signDer(const P256PrivateKey &privateKey, const QByteArray &message);
QByteArray signRaw(const P256PrivateKey &privateKey, const QByteArray &message);
// False for a wrong or malformed signature; never throws for the signature.
bool verifyDer(const P256PublicKey &publicKey, const QByteArray &message, const QByteArray &derSignature);
bool verifyRaw(const P256PublicKey &publicKey, const QByteArray &message, const QByteArray &rawSignature);

// RSA PKCS #1 v1.5 signature check with a public key given as big-endian
// modulus and exponent bytes. A signature shorter than the modulus (leading
// zero bytes dropped, as OpenPGP stores it) is accepted. Throws Crypto::Error
// when the key itself is unusable; a wrong signature answers false.
bool rsaPkcs1v15Verify(const QByteArray &modulus, const QByteArray &exponent, HashKind hash,
                       const QByteArray &message, const QByteArray &signature);
// The same over an already computed digest of the given kind.
bool rsaPkcs1v15VerifyDigest(const QByteArray &modulus, const QByteArray &exponent, HashKind hash,
                             const QByteArray &digest, const QByteArray &signature);

} // namespace Crypto
