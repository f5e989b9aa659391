/*
 * Builds OpenPGP public key and signature blocks around an RSA key held by OpenSSL. Bytes grow
 * from the inside out: the body functions lay out the fields, mpi encodes the big numbers, packet
 * adds tag and length, and armor turns the result into text with a checksum. publicKeyBlock and
 * signature run that whole chain, and the steps can also be called singly to frame or alter a body
 * another way. Failing to make a key, read its numbers or sign with it throws std::runtime_error.
 */
#include "support/PgpTestSigner.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <stdexcept>

namespace PgpTest {

namespace {

void append32(QByteArray &out, quint32 value)
{
    // Most significant byte first, as OpenPGP stores its numbers.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(static_cast<char>((value >> shift) & 0xFF));
}

void append16(QByteArray &out, quint32 value)
{
    out.append(static_cast<char>((value >> 8) & 0xFF));
    out.append(static_cast<char>(value & 0xFF));
}

QByteArray bignumParam(EVP_PKEY *key, const char *name)
{
    // Starting from null makes OpenSSL allocate the number, so it is ours to free below.
    BIGNUM *value = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1)
        throw std::runtime_error("test key has no RSA parameter");
    QByteArray out(BN_num_bytes(value), '\0');
    BN_bn2bin(value, reinterpret_cast<unsigned char *>(out.data()));
    BN_free(value);
    return out;
}

// 9 and 10 pick their own digest; any other number is hashed with SHA-256, though signatureBody
// still writes the number it was given.
const EVP_MD *digestFor(int hashAlgorithm)
{
    switch (hashAlgorithm) {
    case 9: return EVP_sha384();
    case 10: return EVP_sha512();
    default: return EVP_sha256();
    }
}

// One subpacket: length (one byte), type, data.
QByteArray subpacket(int type, const QByteArray &data)
{
    QByteArray out;
    // The length counts the type byte too. One byte is enough only below 192; the longest data
    // used here is 21 bytes, giving 22.
    out.append(static_cast<char>(data.size() + 1));
    out.append(static_cast<char>(type));
    out.append(data);
    return out;
}

quint32 crc24(const QByteArray &bytes)
{
    quint32 crc = 0xB704CE;
    for (char c : bytes) {
        crc ^= static_cast<quint32>(static_cast<quint8>(c)) << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            // The polynomial has bit 24 set itself, so the XOR clears the bit just shifted out and
            // the sum stays within 24 bits.
            if (crc & 0x1000000)
                crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

} // namespace

Key Key::generate(int bits)
{
    EVP_PKEY *raw = EVP_RSA_gen(static_cast<unsigned int>(bits));
    if (!raw)
        throw std::runtime_error("could not make a test RSA key");
    Key key;
    // The deleter goes in with the pointer, because an OpenSSL key must be released by
    // EVP_PKEY_free.
    key.m_key.reset(raw, EVP_PKEY_free);
    return key;
}

QByteArray Key::modulus() const
{
    return bignumParam(m_key.get(), OSSL_PKEY_PARAM_RSA_N);
}

QByteArray Key::exponent() const
{
    return bignumParam(m_key.get(), OSSL_PKEY_PARAM_RSA_E);
}

int Key::modulusBytes() const
{
    return EVP_PKEY_get_size(m_key.get());
}

QByteArray packet(int tag, const QByteArray &body, Framing framing)
{
    QByteArray out;
    const auto size = static_cast<quint32>(body.size());
    if (framing == Framing::oldFormat) {
        // The low two bits say how many length bytes follow: 0 for one, 1 for two, 2 for four. Tag
        // 6 with 300 bytes gives 0x99, then 01 2C. The tag has four bits here, so it must not
        // exceed 15.
        const int lengthType = size < 256 ? 0 : (size < 65536 ? 1 : 2);
        out.append(static_cast<char>(0x80 | (tag << 2) | lengthType));
        if (lengthType == 0)
            out.append(static_cast<char>(size));
        else if (lengthType == 1)
            append16(out, size);
        else
            append32(out, size);
    } else {
        out.append(static_cast<char>(0xC0 | tag));
        if (size < 192) {
            out.append(static_cast<char>(size));
        } else if (size < 8384) {
            // Two-byte lengths start at 192. For 1000, rest is 808 (0x328), written as 195 and
            // 0x28. The 8384 limit keeps the first byte at 223 or less, since 224 and up mean a
            // partial chunk.
            const quint32 rest = size - 192;
            out.append(static_cast<char>((rest >> 8) + 192));
            out.append(static_cast<char>(rest & 0xFF));
        } else {
            out.append('\xFF');
            append32(out, size);
        }
    }
    out.append(body);
    return out;
}

QByteArray partialPacket(int tag, const QByteArray &body)
{
    // A first partial chunk must hold at least 512 bytes, so a shorter body is filled up with
    // zeros and the reader gets those as well.
    QByteArray padded = body;
    if (padded.size() < 512)
        padded.append(QByteArray(512 - padded.size(), '\0'));
    QByteArray out;
    out.append(static_cast<char>(0xC0 | tag));
    out.append(static_cast<char>(224 + 9)); // a first chunk of 2^9 bytes
    out.append(padded.left(512));
    const QByteArray rest = padded.mid(512);
    // The closing chunk needs an ordinary length, written even when it is 0. The one-byte form
    // ends at 191, so the body may be at most 703 bytes.
    out.append(static_cast<char>(rest.size()));
    out.append(rest);
    return out;
}

QByteArray mpi(const QByteArray &magnitude)
{
    // Leading zero bytes are dropped and the bit count starts at the highest set bit: 00 01 FF
    // becomes a count of 9, then 01 FF. Zero or empty input gives a count of 0 and no bytes.
    qsizetype first = 0;
    while (first < magnitude.size() && magnitude.at(first) == '\0')
        ++first;
    const QByteArray value = magnitude.mid(first);
    quint32 bits = 0;
    if (!value.isEmpty()) {
        int top = 8;
        while (top > 0 && !(static_cast<quint8>(value.at(0)) & (1 << (top - 1))))
            --top;
        bits = static_cast<quint32>((value.size() - 1) * 8 + top);
    }
    QByteArray out;
    append16(out, bits);
    out.append(value);
    return out;
}

QByteArray publicKeyBody(const Key &key, int algorithm)
{
    QByteArray body(1, '\x04');
    // The creation time is fixed, so the same key and algorithm number give the same bytes, and
    // with them the same fingerprint.
    append32(body, 1700000000);
    // Only the number changes with the argument; the key material after it is RSA in any case.
    body.append(static_cast<char>(algorithm));
    body.append(mpi(key.modulus()));
    body.append(mpi(key.exponent()));
    return body;
}

QByteArray edDsaKeyBody()
{
    QByteArray body(1, '\x04');
    append32(body, 1700000000);
    body.append(static_cast<char>(22));
    body.append(QByteArray::fromHex("092B06010401DA470F01")); // curve OID, length first
    // A filler point, not a generated key, so there is no private half to sign with. The 0x40
    // prefix makes the count 263 bits.
    body.append(mpi(QByteArray::fromHex("40") + QByteArray(32, '\x11')));
    return body;
}

QString armor(const QByteArray &bytes, const QString &label, const QStringList &headers)
{
    QString text = QStringLiteral("-----BEGIN PGP ") + label + QStringLiteral("-----\n");
    for (const QString &header : headers)
        text += header + QLatin1Char('\n');
    if (!headers.isEmpty())
        text += QLatin1Char('\n');
    const QString base64 = QString::fromLatin1(bytes.toBase64());
    for (qsizetype at = 0; at < base64.size(); at += 64)
        text += base64.mid(at, 64) + QLatin1Char('\n');
    QByteArray crc;
    // The checksum covers the raw bytes, not the base64 text. Its three bytes encode to four
    // characters without padding.
    const quint32 sum = crc24(bytes);
    crc.append(static_cast<char>((sum >> 16) & 0xFF));
    crc.append(static_cast<char>((sum >> 8) & 0xFF));
    crc.append(static_cast<char>(sum & 0xFF));
    text += QLatin1Char('=') + QString::fromLatin1(crc.toBase64()) + QLatin1Char('\n');
    text += QStringLiteral("-----END PGP ") + label + QStringLiteral("-----\n");
    return text;
}

QString publicKeyBlock(const Key &key, const QString &userID)
{
    // Just the key and user ID packets; no self-signature binds them.
    return armor(packet(6, publicKeyBody(key)) + packet(13, userID.toUtf8()), QStringLiteral("PUBLIC KEY BLOCK"));
}

QByteArray signatureBody(const Key &key, const QByteArray &data, const SignatureOptions &options)
{
    QByteArray time;
    append32(time, options.created);
    QByteArray hashed;
    // This key id and the fingerprint below are constants, not computed from the key, so they
    // cannot be used to find it.
    QByteArray unhashed = subpacket(16, QByteArray::fromHex("0102030405060708")); // issuer key id
    switch (options.time) {
    case SignatureOptions::TimeAt::hashed: hashed = subpacket(2, time); break;
    // 0x82 is type 2 with the critical bit, which tells a reader to reject the signature if it
    // does not understand the subpacket.
    case SignatureOptions::TimeAt::hashedCritical: hashed = subpacket(0x82, time); break;
    case SignatureOptions::TimeAt::unhashed: unhashed.append(subpacket(2, time)); break;
    case SignatureOptions::TimeAt::none: break;
    }
    hashed.prepend(subpacket(33, QByteArray(1, '\x04') + QByteArray(20, '\x2A'))); // issuer fingerprint

    QByteArray prefix;
    prefix.append(static_cast<char>(options.version));
    prefix.append(static_cast<char>(options.type));
    prefix.append(static_cast<char>(options.keyAlgorithm));
    prefix.append(static_cast<char>(options.hashAlgorithm));
    append16(prefix, static_cast<quint32>(hashed.size()));
    prefix.append(hashed);

    // The signature covers the data exactly as given, then the fields up to the end of the hashed
    // area, then a trailer with their length. Unhashed subpackets stay outside and can change
    // without breaking it. With a hashed time the area is 23 + 6 = 29 bytes, so the trailer says
    // 35.
    QByteArray message = data + prefix;
    message.append('\x04');
    message.append('\xFF');
    append32(message, static_cast<quint32>(prefix.size()));

    const EVP_MD *md = digestFor(options.hashAlgorithm);
    QByteArray digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int digestSize = 0;
    EVP_Digest(message.constData(), static_cast<size_t>(message.size()),
               reinterpret_cast<unsigned char *>(digest.data()), &digestSize, md, nullptr);
    digest.resize(digestSize);

    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key.pkey(), nullptr);
    QByteArray sig(key.modulusBytes(), '\0');
    size_t sigSize = static_cast<size_t>(sig.size());
    const bool signedOk = ctx && EVP_PKEY_sign_init(ctx) == 1
        && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1
        && EVP_PKEY_CTX_set_signature_md(ctx, md) == 1
        && EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char *>(sig.data()), &sigSize,
                         reinterpret_cast<const unsigned char *>(digest.constData()), digestSize) == 1;
    // Freed before the check so that a failed signing does not leak it; OpenSSL accepts null here.
    EVP_PKEY_CTX_free(ctx);
    if (!signedOk)
        throw std::runtime_error("could not sign with the test key");
    sig.resize(static_cast<qsizetype>(sigSize));

    QByteArray body = prefix;
    append16(body, static_cast<quint32>(unhashed.size()));
    body.append(unhashed);
    // The first two digest bytes let a reader spot a mismatch before doing the RSA work.
    body.append(digest.left(2));
    body.append(mpi(sig));
    return body;
}

QString signature(const Key &key, const QByteArray &data, const SignatureOptions &options)
{
    return armor(packet(2, signatureBody(key, data, options)), QStringLiteral("SIGNATURE"));
}

// Swaps the RSA number of a body made by signatureBody and keeps all before it. The integer is
// copied as given, leading zeros included, with a count of eight bits per byte, unlike mpi.
QByteArray withSignatureInteger(const QByteArray &body, const QByteArray &integer)
{
    const auto be16 = [&](qsizetype at) {
        return (static_cast<quint8>(body.at(at)) << 8) | static_cast<quint8>(body.at(at + 1));
    };
    const qsizetype hashed = be16(4);
    const qsizetype unhashed = be16(6 + hashed);
    // Six fixed bytes, the hashed area, its neighbour's two-byte length, the unhashed area, two
    // digest bytes. With 29 hashed and 10 unhashed bytes the number starts at 49.
    const qsizetype integerAt = 6 + hashed + 2 + unhashed + 2;
    QByteArray out = body.left(integerAt);
    quint32 bits = static_cast<quint32>(integer.size() * 8);
    append16(out, bits);
    out.append(integer);
    return out;
}

} // namespace PgpTest
