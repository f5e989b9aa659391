/*
 * Checks a detached OpenPGP signature over a block of bytes with RSA keys, and reads SHA-256
 * manifests. Armored text is decoded and cut into packets; the signature packet yields the hashed
 * fields and the RSA integer, the key block yields moduli and exponents. verify() rebuilds the
 * hashed message, digests it and tries each key through OpenSSL until one matches. The parsers
 * test lengths before they read and answer malformed input with an empty result or with the
 * packets read so far. parseManifest stands apart: it only lists names and hashes, and leaves
 * comparing them to its caller.
 */
#include "oru/App/Verify/OruVerify.h"

#include "oru/App/Verify/VerifyLog.h"
#include "oru/Platform/Crypto.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace OruVerify {

namespace {

constexpr int kSignaturePacket = 2;
constexpr int kPublicKeyPacket = 6;
constexpr int kUserIDPacket = 13;
constexpr int kPublicSubkeyPacket = 14;
// A subpacket type, numbered separately from the packet tags above, so sharing the value 2 with
// kSignaturePacket is no conflict.
constexpr int kCreationTimeSubpacket = 2;

quint8 byteAt(const QByteArray &bytes, qsizetype i)
{
    // Without the cast a byte such as 0xC0 could read as -64 instead of 192 and break the length
    // tests. The caller makes sure that the index is in range.
    return static_cast<quint8>(bytes.at(i));
}

quint32 bigEndian(const QByteArray &bytes, qsizetype at, int count)
{
    // The bytes 01 02 give 258. At most four bytes fit the result, and the caller checks
    // beforehand that they exist.
    quint32 value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | byteAt(bytes, at + i);
    return value;
}

// Text cut at line feeds; a CR right before the feed goes with it.
QStringList lines(const QString &text)
{
    // "a\r\nb\n" gives "a", "b" and a last empty line, so callers must cope with empty lines.
    QStringList out = text.split(QLatin1Char('\n'));
    for (QString &line : out) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return out;
}

// Standard Base64, padded, nothing outside the alphabet.
std::optional<QByteArray> strictBase64(const QByteArray &text)
{
    // Empty text passes this test and decodes to no bytes, which is not the same as a refusal.
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '+' || c == '/';
        if (c == '=') {
            ++padding;
            continue;
        }
        // Once a "=" has been seen, any other character is refused, so padding can stand only at
        // the end.
        if (!alphabet || padding > 0)
            return std::nullopt;
    }
    if (padding > 2)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// The key block's packets; empty when there is no readable block.
QList<Packet> keyPackets(const std::optional<QString> &publicKeyText)
{
    if (!publicKeyText)
        return {};
    const auto bytes = dearmor(*publicKeyText, QStringLiteral("PUBLIC KEY BLOCK"));
    if (!bytes)
        return {};
    return packets(*bytes);
}

// The RSA key of a version-4 public key or subkey packet.
std::optional<RSAKey> rsaKeyOf(const Packet &packet)
{
    if (packet.tag != kPublicKeyPacket && packet.tag != kPublicSubkeyPacket)
        return std::nullopt;
    const QByteArray &body = packet.body;
    // The fixed part is six bytes: version, four bytes of creation time and the algorithm. The
    // seventh makes sure that something follows it.
    if (body.size() < 7 || byteAt(body, 0) != 4)
        return std::nullopt;
    const quint8 algorithm = byteAt(body, 5);
    // 1 is RSA for any use and 3 is RSA for signing only. The encrypt-only number 2 is refused
    // along with every other algorithm.
    if (algorithm != 1 && algorithm != 3)
        return std::nullopt;
    qsizetype cursor = 6;
    // readMPI moves the cursor past what it read, so the modulus must be read before the exponent.
    auto n = readMPI(body, cursor);
    if (!n)
        return std::nullopt;
    auto e = readMPI(body, cursor);
    if (!e)
        return std::nullopt;
    return RSAKey{*n, *e};
}

// The bytes that were hashed for a version-4 signature over `data`.
QByteArray signedMessage(const QByteArray &data, const QByteArray &hashedPrefix)
{
    // The data comes first, then the signature's own hashed fields, then a six-byte trailer: 04 FF
    // and the length of those fields. A prefix of 30 bytes ends in 04 FF 00 00 00 1E. One byte out
    // of place changes the digest, and no signature would match.
    QByteArray message;
    message.reserve(data.size() + hashedPrefix.size() + 6);
    message.append(data);
    message.append(hashedPrefix);
    message.append('\x04');
    message.append('\xFF');
    const auto length = static_cast<quint32>(hashedPrefix.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        message.append(static_cast<char>((length >> shift) & 0xFF));
    return message;
}

const EVP_MD *digestFor(int hashAlgorithm)
{
    // Every check starts here, before the crypto library is used.
    Crypto::prepare();
    // These are OpenPGP's hash numbers. Null for any other makes verify() report the number as
    // unsupported.
    switch (hashAlgorithm) {
    case 8: return EVP_sha256();
    case 9: return EVP_sha384();
    case 10: return EVP_sha512();
    default: return nullptr;
    }
}

std::optional<QByteArray> digest(const QByteArray &message, const EVP_MD *md)
{
    // Sized for the largest digest and cut afterwards to what was written, 32 bytes for SHA-256.
    // The RSA check takes the hash's length from this array.
    QByteArray out(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    if (EVP_Digest(message.constData(), static_cast<size_t>(message.size()),
                   reinterpret_cast<unsigned char *>(out.data()), &length, md, nullptr) != 1) {
        qCWarning(verifyLog) << "hashing the signed message failed; the signature counts as not matching";
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// RSASSA-PKCS1-v1_5 over a digest made with `md`. A signature integer whose
// top bytes are zero is shorter than the modulus; OpenSSL wants the full
// length, so it is padded back on the left.
bool rsaVerifies(EVP_PKEY *key, const QByteArray &signature, const QByteArray &hash, const EVP_MD *md)
{
    const int modulusBytes = EVP_PKEY_get_size(key);
    QByteArray sig = signature;
    // With a 2048-bit key, a 255-byte integer gets one zero byte in front to make 256. A longer
    // one is passed on as it is.
    if (modulusBytes > 0 && sig.size() < modulusBytes)
        sig.prepend(QByteArray(modulusBytes - sig.size(), '\0'));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) {
        ERR_clear_error();
        qCWarning(verifyLog) << "could not set up an RSA verification; trying the next key";
        return false;
    }
    const int verdict = EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char *>(sig.constData()),
                                        static_cast<size_t>(sig.size()),
                                        reinterpret_cast<const unsigned char *>(hash.constData()),
                                        static_cast<size_t>(hash.size()));
    ERR_clear_error(); // a mismatch leaves its reason on this thread's error queue
    // Only 1 means a match. 0 is a mismatch and negative values are errors, so testing for
    // non-zero would accept errors.
    return verdict == 1;
}

} // namespace

std::optional<QString> utf8Text(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens on conversion to QString. With auto here, hasError() would be asked before
    // any byte had been decoded.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString unsupportedHashMessage(int hashAlgorithm)
{
    return QStringLiteral("Unsupported signature hash algorithm (%1).").arg(hashAlgorithm);
}

std::optional<QByteArray> dearmor(const QString &text, const QString &label)
{
    QStringList all = lines(text);
    for (QString &line : all)
        line = line.trimmed();
    const QString begin = QStringLiteral("-----BEGIN PGP ") + label + QStringLiteral("-----");
    const QString end = QStringLiteral("-----END PGP ") + label + QStringLiteral("-----");
    // Takes the first line of each kind. An end line that comes before the begin line refuses the
    // whole text.
    const qsizetype first = all.indexOf(begin);
    const qsizetype last = all.indexOf(end);
    if (first < 0 || last < 0 || last <= first)
        return std::nullopt;

    QStringList inside = all.mid(first + 1, last - first - 1);
    // A null QString equals an empty line, and trimming has already made lines of mere spaces
    // empty. Without a blank line the whole block is read as Base64, and an armor header left in
    // it is refused for its colon.
    const qsizetype blank = inside.indexOf(QString());
    if (blank >= 0)
        inside = inside.mid(blank + 1); // the armor headers and the blank line that ends them

    QByteArray joined;
    for (const QString &line : std::as_const(inside)) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('=')))
            continue; // the checksum line is not needed: the signature itself guards the bytes
        // A character outside Latin-1 becomes "?", which the Base64 test refuses.
        joined.append(line.toLatin1());
    }
    return strictBase64(joined);
}

QList<Packet> packets(const QByteArray &bytes)
{
    QList<Packet> out;
    qsizetype at = 0;
    const qsizetype size = bytes.size();
    // Reading stops at the first malformed or cut-off packet and keeps those before it. Each round
    // moves past at least a header, so the loop ends.
    while (at < size) {
        const quint8 header = byteAt(bytes, at);
        if (!(header & 0x80))
            break;
        int tag = 0;
        qsizetype length = 0;
        qsizetype headerSize = 0;
        // This bit selects the newer header, with six bits of tag and the length in the bytes that
        // follow. The older one packs the tag and the size of the length field into the header
        // byte.
        if (header & 0x40) {
            tag = header & 0x3F;
            if (at + 1 >= size)
                break;
            const quint8 first = byteAt(bytes, at + 1);
            if (first <= 191) {
                length = first;
                headerSize = 2;
            } else if (first <= 223) {
                if (at + 2 >= size)
                    break;
                // Two-byte lengths start where one-byte lengths end. First 193 and second 10 give
                // 256 + 10 + 192 = 458.
                length = ((qsizetype(first) - 192) << 8) + byteAt(bytes, at + 2) + 192;
                headerSize = 3;
            } else if (first == 255) {
                if (at + 5 >= size)
                    break;
                length = bigEndian(bytes, at + 2, 4);
                headerSize = 6;
            } else {
                break; // partial body lengths belong to streamed data, never to a release file
            }
        } else {
            // 0x99 has tag 6, and its low bits 01 mean a two-byte length. Low bits 11 mean no
            // stated length, which ends the reading.
            tag = (header >> 2) & 0x0F;
            static constexpr int kLengthBytes[] = {1, 2, 4, 0};
            const int count = kLengthBytes[header & 3];
            if (count == 0 || at + count >= size)
                break;
            length = bigEndian(bytes, at + 1, count);
            headerSize = 1 + count;
        }
        const qsizetype bodyStart = at + headerSize;
        // Compared with what is left rather than added to the position, so a huge stated length
        // cannot overflow the sum.
        if (length > size - bodyStart)
            break;
        out.append(Packet{tag, bytes.mid(bodyStart, length)});
        at = bodyStart + length;
    }
    return out;
}

std::optional<QByteArray> readMPI(const QByteArray &bytes, qsizetype &cursor)
{
    if (cursor < 0 || cursor + 2 > bytes.size())
        return std::nullopt;
    const qsizetype bits = bigEndian(bytes, cursor, 2);
    // The count is stated in bits and rounded up to bytes: 17 bits take 3 bytes and 2047 bits take
    // 256.
    const qsizetype count = (bits + 7) / 8;
    if (count > bytes.size() - cursor - 2)
        return std::nullopt;
    QByteArray value = bytes.mid(cursor + 2, count);
    // The cursor moves only on success, to the byte after the integer. Zero bits give an empty
    // value and move it by two.
    cursor += 2 + count;
    return value;
}

std::optional<QDateTime> creationTime(const QByteArray &area)
{
    const qsizetype size = area.size();
    qsizetype at = 0;
    while (at < size) {
        const quint8 first = byteAt(area, at);
        qsizetype length = 0;
        // Subpacket lengths differ from packet lengths: 192 to 254 all start a two-byte length,
        // and there are no partial ones. After this step the position is at the type byte, which
        // the length includes.
        if (first < 192) {
            length = first;
            at += 1;
        } else if (first < 255) {
            if (at + 1 >= size)
                break;
            length = ((qsizetype(first) - 192) << 8) + byteAt(area, at + 1) + 192;
            at += 2;
        } else {
            if (at + 5 > size)
                break;
            length = bigEndian(area, at + 1, 4);
            at += 5;
        }
        // A subpacket needs at least its type byte. Stopping at zero also keeps the type from
        // being read past the end.
        if (length == 0 || length > size - at)
            break;
        const int type = byteAt(area, at) & 0x7F; // the critical bit does not change what it says
        // Five bytes are the type and four bytes of seconds since 1970, read as an unsigned
        // number.
        if (type == kCreationTimeSubpacket && length >= 5)
            return QDateTime::fromSecsSinceEpoch(bigEndian(area, at + 1, 4), Qt::UTC);
        at += length;
    }
    return std::nullopt;
}

std::optional<ParsedSignature> parseSignature(const QString &signatureText)
{
    const auto bytes = dearmor(signatureText, QStringLiteral("SIGNATURE"));
    if (!bytes)
        return std::nullopt;
    const auto all = packets(*bytes);
    // The first signature packet is the one used, even when the block holds several.
    const auto found = std::find_if(all.begin(), all.end(), [](const Packet &p) { return p.tag == kSignaturePacket; });
    if (found == all.end())
        return std::nullopt;
    const QByteArray &body = found->body;
    const qsizetype size = body.size();
    // Offsets in the body: version at 0, type at 1, key algorithm at 2, hash algorithm at 3,
    // hashed length at 4 and 5, hashed area from 6.
    if (size < 11 || byteAt(body, 0) != 4)
        return std::nullopt;
    if (byteAt(body, 1) != 0x00) // a binary document signature only: text signatures hash normalised lines
        return std::nullopt;
    const quint8 algorithm = byteAt(body, 2);
    if (algorithm != 1 && algorithm != 3)
        return std::nullopt;

    ParsedSignature parsed;
    parsed.hashAlgorithm = byteAt(body, 3);
    const qsizetype hashedLength = bigEndian(body, 4, 2);
    // The two extra bytes hold the length of the unhashed area, which is read just below.
    if (size < 6 + hashedLength + 2)
        return std::nullopt;
    // Runs from the version byte to the end of the hashed area, exactly the part signedMessage()
    // appends to the data. Any change to these bytes makes the digest differ.
    parsed.hashedPrefix = body.left(6 + hashedLength);
    const qsizetype unhashedLength = bigEndian(body, 6 + hashedLength, 2);
    // The two bytes after the unhashed area are a quick-check of the digest;
    // the RSA check decides, so they are not compared.
    qsizetype cursor = 6 + hashedLength + 2 + unhashedLength + 2;
    if (cursor + 2 >= size)
        return std::nullopt;
    const auto integer = readMPI(body, cursor);
    if (!integer)
        return std::nullopt;
    parsed.signature = *integer;
    // Only the hashed area is searched, so the time reported is one the signature covers. A
    // signature without a time still parses, and created stays empty.
    parsed.created = creationTime(body.mid(6, hashedLength));
    return parsed;
}

std::optional<QString> releaseKeyText()
{
    QFile file(QString::fromLatin1(kReleaseKeyResource));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(verifyLog) << "the release key resource is missing; no download can be verified";
        return std::nullopt;
    }
    auto text = utf8Text(file.readAll());
    if (!text)
        qCWarning(verifyLog) << "the release key resource is not UTF-8 text; no download can be verified";
    return text;
}

QList<RSAKey> keysOf(const std::optional<QString> &publicKeyText)
{
    QList<RSAKey> keys;
    for (const Packet &packet : keyPackets(publicKeyText)) {
        // Packets that hold no usable RSA key are passed over, and the others keep the order of
        // the block.
        if (auto key = rsaKeyOf(packet))
            keys.append(*key);
    }
    return keys;
}

QList<RSAKey> releaseKeys()
{
    return keysOf(releaseKeyText());
}

std::optional<QString> keyUserID(const std::optional<QString> &publicKeyText)
{
    for (const Packet &packet : keyPackets(publicKeyText)) {
        // The first user ID decides. If it is not UTF-8 the answer is empty, and later ones are
        // not tried.
        if (packet.tag == kUserIDPacket)
            return utf8Text(packet.body);
    }
    return std::nullopt;
}

std::optional<QString> releaseKeyUserID()
{
    return keyUserID(releaseKeyText());
}

QByteArray derLength(qsizetype count)
{
    QByteArray out;
    // Below 128 the length is its own byte. Above that, a byte of 0x80 plus the number of digits
    // comes first: 128 gives 81 80 and 300 gives 82 01 2C.
    if (count < 128) {
        out.append(static_cast<char>(count));
        return out;
    }
    QByteArray digits;
    for (auto rest = static_cast<quint64>(count); rest > 0; rest >>= 8)
        digits.prepend(static_cast<char>(rest & 0xFF));
    out.append(static_cast<char>(0x80 + digits.size()));
    out.append(digits);
    return out;
}

QByteArray derInteger(const QByteArray &magnitude)
{
    QByteArray content = magnitude;
    // The magnitude C1 becomes 02 02 00 C1, while 41 stays 02 01 41.
    if (!content.isEmpty() && byteAt(content, 0) >= 0x80)
        content.prepend('\0'); // keeps a magnitude from reading as a negative number
    QByteArray out(1, '\x02');
    out.append(derLength(content.size()));
    out.append(content);
    return out;
}

void PkeyFree::operator()(EVP_PKEY *key) const
{
    EVP_PKEY_free(key);
}

PublicKey secKey(const QByteArray &n, const QByteArray &e)
{
    Crypto::prepare();
    // A PKCS#1 public key is a sequence of modulus and exponent in this order; "type-specific"
    // below asks the decoder for that form.
    const QByteArray integers = derInteger(n) + derInteger(e);
    QByteArray der(1, '\x30');
    der.append(derLength(integers.size()));
    der.append(integers);

    EVP_PKEY *key = nullptr;
    OSSL_DECODER_CTX *decoder = OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "RSA",
                                                              EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
    if (!decoder) {
        ERR_clear_error();
        qCWarning(verifyLog) << "no RSA key decoder is available; the key is skipped";
        return PublicKey();
    }
    const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
    size_t left = static_cast<size_t>(der.size());
    const bool decoded = OSSL_DECODER_from_data(decoder, &data, &left) == 1;
    OSSL_DECODER_CTX_free(decoder);
    ERR_clear_error();
    if (!decoded) {
        // The key may still be null here, which EVP_PKEY_free accepts.
        EVP_PKEY_free(key);
        qCInfo(verifyLog) << "an RSA key of the key block was refused on import; it is skipped";
        return PublicKey();
    }
    // The returned PublicKey takes over the key and releases it through PkeyFree, so it must not
    // be freed here.
    return PublicKey(key);
}

Result verify(const QByteArray &data, const QString &signatureText, const std::optional<QString> &publicKeyText)
{
    const auto failed = [](const QString &message) { return Result{false, std::nullopt, message}; };
    // The tests run from the signature to its hash number to the keys, and the first to fail sets
    // the message. An unreadable signature is reported even when there is no key either.
    const auto parsed = parseSignature(signatureText);
    if (!parsed)
        return failed(QString::fromLatin1(kUnreadableSignature));
    const EVP_MD *md = digestFor(parsed->hashAlgorithm);
    if (!md)
        return failed(unsupportedHashMessage(parsed->hashAlgorithm));
    // A failed digest does not return here. With keys present it ends as "no match" below.
    const auto hash = digest(signedMessage(data, parsed->hashedPrefix), md);

    const QList<RSAKey> keys = keysOf(publicKeyText);
    if (keys.isEmpty())
        return failed(QString::fromUtf8(kMissingReleaseKey));
    if (hash) {
        // A key that cannot be imported or does not match only leads to the next one; failure is
        // reported once all have been tried.
        for (const RSAKey &key : keys) {
            PublicKey imported = secKey(key.n, key.e);
            if (imported && rsaVerifies(imported.get(), parsed->signature, *hash, md))
                return Result{true, parsed->created, std::nullopt};
        }
    }
    return failed(QString::fromUtf8(kNoMatch));
}

Result verify(const QByteArray &data, const QString &signatureText)
{
    return verify(data, signatureText, releaseKeyText());
}

QList<ManifestEntry> parseManifest(const QString &text)
{
    QList<ManifestEntry> entries;
    for (const QString &line : lines(text)) {
        if (line.isEmpty())
            continue;
        // Skipping empty parts lets one space or several stand between hash and name.
        const QStringList pieces = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A SHA-256 hash is 64 hexadecimal digits, so a first piece of another length marks a line
        // that is no entry. Such lines are skipped without failing the manifest.
        if (pieces.size() < 2 || pieces.at(0).size() != 64)
            continue;
        QString name = pieces.at(1);
        qsizetype stars = 0;
        while (stars < name.size() && name.at(stars) == QLatin1Char('*'))
            ++stars;
        name.remove(0, stars); // sha256sum marks its byte-exact reading mode with one "*"
        // Lower case lets a caller compare with hex text from toHex(), which is lower case too. A
        // name listed twice gives two entries, in the order of the text.
        entries.append(ManifestEntry{name, pieces.at(0).toLower()});
    }
    return entries;
}

} // namespace OruVerify
