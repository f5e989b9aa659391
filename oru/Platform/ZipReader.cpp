#include "oru/Platform/ZipReader.h"

#include <QStringDecoder>

#include <zlib.h>

#include <algorithm>

namespace {

constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kEndOfCentral = 0x06054b50;
constexpr qint64 kEndRecordSize = 22;
constexpr qint64 kLongestComment = 65535;
constexpr qint64 kCentralHeaderSize = 46;
constexpr qint64 kLocalHeaderSize = 30;
constexpr quint32 kZip64Marker32 = 0xFFFFFFFF;
constexpr quint16 kZip64Marker16 = 0xFFFF;
constexpr qint64 kEncrypted = 0x0001;
constexpr qint64 kStored = 0;
constexpr qint64 kDeflated = 8;

// Strict UTF-8: a malformed sequence is an error, and a leading byte order
// mark is kept as a character unless `skipBom`, so names stay as stored.
std::optional<QString> utf8(QByteArrayView bytes, bool skipBom)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           skipBom ? QStringConverter::Flag::Stateless
                                   : QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Raw DEFLATE into a buffer of exactly `size` bytes. Decoding stops when
// the buffer is full; a stream that gives fewer bytes is refused.
std::optional<QByteArray> inflated(const char *input, qint64 inputSize, qint64 size)
{
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input));
    stream.avail_in = uInt(inputSize);
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(size);
    const int result = inflate(&stream, Z_FINISH);
    const qint64 written = qint64(stream.total_out);
    inflateEnd(&stream);
    const bool usable = result == Z_STREAM_END || result == Z_OK || result == Z_BUF_ERROR;
    if (!usable || written != size)
        return std::nullopt;
    return out;
}

} // namespace

namespace {
constexpr qint64 kUnixHost = 3;
constexpr quint32 kTypeMask = 0170000;
constexpr quint32 kLinkType = 0120000;
constexpr quint32 kFileType = 0100000;
constexpr quint32 kFolderType = 0040000;

// The file type of a Unix-made entry; 0 when the archive does not say.
quint32 unixType(const MiniZip::Entry &entry)
{
    if ((entry.madeBy >> 8) != kUnixHost)
        return 0;
    return (quint32(entry.externalAttributes) >> 16) & kTypeMask;
}
} // namespace

bool MiniZip::Entry::isSymbolicLink() const
{
    return unixType(*this) == kLinkType;
}

bool MiniZip::Entry::isSpecial() const
{
    const quint32 type = unixType(*this);
    return type != 0 && type != kFileType && type != kFolderType;
}

bool MiniZip::holds(qint64 at, qint64 length) const
{
    return at >= 0 && length >= 0 && at <= m_data.size() && length <= m_data.size() - at;
}

std::optional<quint16> MiniZip::uint16(qint64 at) const
{
    if (!holds(at, 2))
        return std::nullopt;
    const auto *p = reinterpret_cast<const uchar *>(m_data.constData() + at);
    return quint16(p[0] | (p[1] << 8));
}

std::optional<quint32> MiniZip::uint32(qint64 at) const
{
    if (!holds(at, 4))
        return std::nullopt;
    const auto *p = reinterpret_cast<const uchar *>(m_data.constData() + at);
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

std::optional<MiniZip> MiniZip::open(const QByteArray &data)
{
    MiniZip zip(data);
    const qint64 length = data.size();
    if (length < kEndRecordSize)
        return std::nullopt;

    // The end record is the one nearest the end, within the reach of the
    // longest comment.
    std::optional<qint64> end;
    const qint64 lowest = std::max<qint64>(0, length - kEndRecordSize - kLongestComment);
    for (qint64 at = length - kEndRecordSize; at >= lowest; --at) {
        if (zip.uint32(at) == kEndOfCentral) {
            end = at;
            break;
        }
    }
    if (!end)
        return std::nullopt;

    const std::optional<quint16> count = zip.uint16(*end + 10);
    const std::optional<quint32> directory = zip.uint32(*end + 16);
    if (!count || !directory || *count == kZip64Marker16 || *directory == kZip64Marker32)
        return std::nullopt;

    // Each record takes at least its fixed part, so a count the bytes
    // cannot hold does not make us reserve for it.
    zip.m_entries.reserve(std::min<qint64>(*count, length / kCentralHeaderSize));
    qint64 at = *directory;
    for (quint16 i = 0; i < *count; ++i) {
        if (zip.uint32(at) != kCentralHeader)
            return std::nullopt;
        const std::optional<quint16> flags = zip.uint16(at + 8);
        const std::optional<quint16> method = zip.uint16(at + 10);
        const std::optional<quint32> compressed = zip.uint32(at + 20);
        const std::optional<quint32> uncompressed = zip.uint32(at + 24);
        const std::optional<quint16> nameLength = zip.uint16(at + 28);
        const std::optional<quint16> extraLength = zip.uint16(at + 30);
        const std::optional<quint16> commentLength = zip.uint16(at + 32);
        const std::optional<quint32> offset = zip.uint32(at + 42);
        const std::optional<quint16> madeBy = zip.uint16(at + 4);
        const std::optional<quint32> attributes = zip.uint32(at + 38);
        if (!flags || !method || !compressed || !uncompressed || !nameLength || !extraLength || !commentLength
            || !offset || !madeBy || !attributes)
            return std::nullopt;
        if (*compressed == kZip64Marker32 || *uncompressed == kZip64Marker32 || *offset == kZip64Marker32)
            return std::nullopt;
        const qint64 nameAt = at + kCentralHeaderSize;
        if (!zip.holds(nameAt, *nameLength))
            return std::nullopt;
        // Names are UTF-8 whatever the flag says; a legacy code page is not
        // guessed at.
        std::optional<QString> name = utf8(QByteArrayView(data.constData() + nameAt, *nameLength), false);
        if (!name)
            return std::nullopt;
        zip.m_entries.append(
            Entry{std::move(*name), *method, *flags, *compressed, *uncompressed, *offset, *madeBy, *attributes});
        at = nameAt + *nameLength + *extraLength + *commentLength;
    }
    return zip;
}

std::optional<QByteArray> MiniZip::data(const Entry &entry) const
{
    if (entry.flags & kEncrypted)
        return std::nullopt;
    if (entry.uncompressedSize > kMaxEntryBytes)
        return std::nullopt;
    if (uint32(entry.headerOffset) != kLocalHeader)
        return std::nullopt;
    const std::optional<quint16> nameLength = uint16(entry.headerOffset + 26);
    const std::optional<quint16> extraLength = uint16(entry.headerOffset + 28);
    if (!nameLength || !extraLength)
        return std::nullopt;
    // Method and sizes come from the directory, never the local header, so
    // entries written with a trailing data descriptor read the same way.
    const qint64 start = entry.headerOffset + kLocalHeaderSize + *nameLength + *extraLength;
    if (!holds(start, entry.compressedSize))
        return std::nullopt;
    if (entry.uncompressedSize < 1 || entry.compressedSize < 1)
        return QByteArray();
    const char *bytes = m_data.constData() + start;
    switch (entry.method) {
    case kStored:
        // A stored entry is what it holds; its declared uncompressed size
        // is not compared. What it holds is bounded like any entry, so a
        // small declared size cannot smuggle a huge copy past the limit.
        if (entry.compressedSize > kMaxEntryBytes)
            return std::nullopt;
        return QByteArray(bytes, qsizetype(entry.compressedSize));
    case kDeflated:
        return inflated(bytes, entry.compressedSize, entry.uncompressedSize);
    default:
        return std::nullopt;
    }
}

std::optional<QString> MiniZip::text(const QString &name) const
{
    const auto found = std::find_if(m_entries.cbegin(), m_entries.cend(),
                                    [&](const Entry &entry) { return entry.name == name; });
    if (found == m_entries.cend())
        return std::nullopt;
    const std::optional<QByteArray> bytes = data(*found);
    if (!bytes)
        return std::nullopt;
    return utf8(*bytes, true);
}

bool MiniZip::contains(const QString &name) const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [&](const Entry &entry) { return entry.name == name; });
}
