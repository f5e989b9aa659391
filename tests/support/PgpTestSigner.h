#pragma once
// Makes OpenPGP material for tests of the release verifier: RSA keys made on
// the spot with OpenSSL, version-4 public-key blocks, and detached version-4
// signatures written byte by byte, so a test can vary exactly one field (the
// hash id, the signature type, where the creation time sits, the packet
// framing) and see what the verifier makes of it.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace PgpTest {

// An RSA key pair.
class Key
{
public:
    // A new key of `bits` (RSA, public exponent 65537).
    static Key generate(int bits = 2048);

    QByteArray modulus() const;   // big-endian, no leading zero
    QByteArray exponent() const;
    int modulusBytes() const;
    EVP_PKEY *pkey() const { return m_key.get(); }

private:
    std::shared_ptr<EVP_PKEY> m_key;
};

enum class Framing { newFormat, oldFormat };

// One packet with its header. New format uses the shortest length form that
// fits; old format the one-, two- or four-byte length type.
QByteArray packet(int tag, const QByteArray &body, Framing framing = Framing::newFormat);
// A new-format packet announcing a partial body of 512 bytes (the rest of
// `body` follows as its final chunk).
QByteArray partialPacket(int tag, const QByteArray &body);
// The multiprecision integer form of a big-endian magnitude.
QByteArray mpi(const QByteArray &magnitude);

// The body of a version-4 public key (or subkey) packet with `algorithm`.
QByteArray publicKeyBody(const Key &key, int algorithm = 1);
// A version-4 public key body of a non-RSA algorithm (EdDSA shape).
QByteArray edDsaKeyBody();

// The ASCII armor around `bytes`: begin line, `headers`, blank line (only
// when there are headers), Base64 lines of 64, the checksum, end line.
QString armor(const QByteArray &bytes, const QString &label, const QStringList &headers = {});

// An armored block of a primary RSA key and a User ID.
QString publicKeyBlock(const Key &key, const QString &userID);

struct SignatureOptions
{
    enum class TimeAt { hashed, hashedCritical, unhashed, none };
    int version = 4;
    int type = 0x00;         // binary document
    int keyAlgorithm = 1;    // RSA
    int hashAlgorithm = 8;   // SHA-256; 9 and 10 hash with SHA-384 / SHA-512, others with SHA-256
    TimeAt time = TimeAt::hashed;
    quint32 created = 1765000000; // seconds since 1970
};

// The body of a detached signature packet over `data`.
QByteArray signatureBody(const Key &key, const QByteArray &data, const SignatureOptions &options = {});
// The armored detached signature over `data` (one packet, new format).
QString signature(const Key &key, const QByteArray &data, const SignatureOptions &options = {});

// The signature packet body with its RSA integer replaced by `integer`
// (another length, leading zeros); the rest is kept.
QByteArray withSignatureInteger(const QByteArray &signatureBody, const QByteArray &integer);

} // namespace PgpTest
