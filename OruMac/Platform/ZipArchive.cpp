#include "OruMac/Platform/ZipArchive.h"

#include <QDate>
#include <QTime>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace ZipArchive {

namespace {

constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kEndOfCentral = 0x06054b50;
constexpr quint16 kVersion = 20;            // 2.0: deflate, folders
constexpr quint16 kMadeOnUnix = (3 << 8) | kVersion;
constexpr quint16 kUtf8Names = 0x0800;      // general purpose bit 11
constexpr quint16 kStored = 0;
constexpr quint16 kDeflated = 8;
constexpr quint32 kRegularFileMode = 0100644;

void put16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

void put32(QByteArray &out, quint32 value)
{
    put16(out, quint16(value & 0xffff));
    put16(out, quint16(value >> 16));
}

struct DosStamp
{
    quint16 time = 0;
    quint16 date = 0;
};

DosStamp dosStamp(const QDateTime &when)
{
    QDateTime local = when.toLocalTime();
    // The format starts in 1980 and ends in 2107; a clock outside that range
    // still gives a valid archive.
    if (!local.isValid() || local.date().year() < 1980)
        local = QDateTime(QDate(1980, 1, 1), QTime(0, 0));
    else if (local.date().year() > 2107)
        local = QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58));
    const QDate d = local.date();
    const QTime t = local.time();
    DosStamp stamp;
    stamp.date = quint16(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
    stamp.time = quint16((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    return stamp;
}

quint32 crcOf(const QByteArray &data)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    qsizetype offset = 0;
    while (offset < data.size()) {
        const qsizetype chunk = std::min<qsizetype>(data.size() - offset, qsizetype(1) << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef *>(data.constData() + offset), uInt(chunk));
        offset += chunk;
    }
    return quint32(crc);
}

// Raw deflate (no zlib wrapper, as the format wants); nothing when zlib
// fails, and the entry is then stored as it is.
std::optional<QByteArray> deflated(const QByteArray &data)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    QByteArray out;
    out.resize(qsizetype(deflateBound(&stream, uLong(data.size()))));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const qsizetype written = qsizetype(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return std::nullopt;
    out.truncate(written);
    return out;
}

struct Written
{
    QByteArray name;
    quint32 crc = 0;
    quint32 compressedSize = 0;
    quint32 size = 0;
    quint16 method = kStored;
    quint32 offset = 0;
};

// The fields the local header and the central directory record of an entry
// share, from the version needed to extract up to the extra field's length
// (always none).
void putEntryFields(QByteArray &archive, const Written &item, const DosStamp &stamp)
{
    put16(archive, kVersion);
    put16(archive, kUtf8Names);
    put16(archive, item.method);
    put16(archive, stamp.time);
    put16(archive, stamp.date);
    put32(archive, item.crc);
    put32(archive, item.compressedSize);
    put32(archive, item.size);
    put16(archive, quint16(item.name.size()));
    put16(archive, 0);
}

} // namespace

Limit::Limit(Kind kind, Contents contents)
    : m_kind(kind), m_contents(std::move(contents)),
      m_what(kind == Kind::tooManyEntries ? "ZipArchive::Limit(tooManyEntries)" : "ZipArchive::Limit(tooLarge)")
{
}

QString Limit::description() const
{
    const QString sentence = m_kind == Kind::tooManyEntries
        ? QStringLiteral("There are too many ") + m_contents.noun + QStringLiteral(" for one zip.")
        : QStringLiteral("This is too large for one zip.");
    return sentence + u' ' + m_contents.advice;
}

QByteArray write(const QList<Entry> &entries, const Contents &contents, const QDateTime &when)
{
    if (entries.size() > kMaxEntries)
        throw Limit(Limit::Kind::tooManyEntries, contents);
    const DosStamp stamp = dosStamp(when);

    QByteArray archive;
    QList<Written> written;
    written.reserve(entries.size());
    for (const Entry &entry : entries) {
        Written item;
        item.name = entry.name.toUtf8();
        if (item.name.size() > kMaxNameBytes || entry.data.size() > kMaxSize)
            throw Limit(Limit::Kind::tooLarge, contents);
        item.crc = crcOf(entry.data);
        item.size = quint32(entry.data.size());
        std::optional<QByteArray> packed = deflated(entry.data);
        const bool deflate = packed && packed->size() < entry.data.size();
        const QByteArray &body = deflate ? *packed : entry.data;
        item.method = deflate ? kDeflated : kStored;
        item.compressedSize = quint32(body.size());
        // The local header, name and data must all start below the limit
        // that offsets in the central directory can name.
        if (archive.size() + 30 + item.name.size() + body.size() > kMaxSize)
            throw Limit(Limit::Kind::tooLarge, contents);
        item.offset = quint32(archive.size());

        put32(archive, kLocalHeader);
        putEntryFields(archive, item, stamp);
        archive.append(item.name);
        archive.append(body);
        written.append(std::move(item));
    }

    const qint64 directoryOffset = archive.size();
    for (const Written &item : written) {
        put32(archive, kCentralHeader);
        put16(archive, kMadeOnUnix);
        putEntryFields(archive, item, stamp);
        put16(archive, 0);  // comment
        put16(archive, 0);  // disk
        put16(archive, 0);  // internal attributes
        put32(archive, kRegularFileMode << 16);
        put32(archive, item.offset);
        archive.append(item.name);
    }
    const qint64 directorySize = archive.size() - directoryOffset;
    if (archive.size() + 22 > kMaxSize)
        throw Limit(Limit::Kind::tooLarge, contents);

    put32(archive, kEndOfCentral);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, quint16(written.size()));
    put16(archive, quint16(written.size()));
    put32(archive, quint32(directorySize));
    put32(archive, quint32(directoryOffset));
    put16(archive, 0);
    return archive;
}

} // namespace ZipArchive
