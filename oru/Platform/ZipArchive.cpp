#include "oru/Platform/ZipArchive.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <array>

namespace ZipArchive {

namespace {

constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kEndOfCentral = 0x06054b50;
constexpr quint16 kVersion = 20;
constexpr quint16 kUtf8Names = 0x0800;      // general purpose bit 11
constexpr quint16 kStored = 0;
constexpr qint64 kLocalHeaderSize = 30;
constexpr qint64 kCentralHeaderSize = 46;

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

using CrcTable = std::array<quint32, 256>;

// Built on first use; a function-local static is initialised once even when
// several threads arrive together.
const CrcTable &crcTable()
{
    static const CrcTable table = [] {
        CrcTable t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

// The refusal, if any, for this list; checked over the whole list before
// any buffer grows.
std::optional<Limit::Kind> limitOf(const QList<Entry> &entries, QList<QByteArray> &names)
{
    if (entries.size() > kMaxEntries)
        return Limit::Kind::tooManyEntries;
    names.reserve(entries.size());
    qint64 total = 0;
    for (const Entry &entry : entries) {
        QByteArray name = entry.name.toUtf8();
        if (name.size() > kMaxNameBytes)
            return Limit::Kind::tooLarge;
        const qint64 size = entry.data.size();
        total += size + 2 * qint64(name.size()) + kLocalHeaderSize + kCentralHeaderSize;
        if (size > kMaxSize || total > kMaxSize)
            return Limit::Kind::tooLarge;
        names.append(std::move(name));
    }
    return std::nullopt;
}

// The fields the local header and the central directory record of an entry
// share, from the version needed to extract up to the extra field's length
// (always none).
void putEntryFields(QByteArray &out, const QByteArray &name, quint32 crc, quint32 size, const DosStamp &stamp)
{
    put16(out, kVersion);
    put16(out, kUtf8Names);
    put16(out, kStored);
    put16(out, stamp.time);
    put16(out, stamp.date);
    put32(out, crc);
    put32(out, size);   // compressed: stored, so the same
    put32(out, size);
    put16(out, quint16(name.size()));
    put16(out, 0);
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
    return m_contents.advice ? sentence + u' ' + *m_contents.advice : sentence;
}

quint32 crc32Of(const QByteArray &data)
{
    const CrcTable &table = crcTable();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xff] ^ (crc >> 8);
    return ~crc;
}

DosStamp dosStamp(const QDateTime &when)
{
    const QDateTime local = when.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    // What the calendar cannot say counts as the start of its range, so an
    // invalid clock still gives a well-formed archive. A year outside the
    // format's range is clamped, keeping its own month and day.
    const int year = d.isValid() ? std::clamp(d.year(), 1980, 2107) : 1980;
    const int month = d.isValid() ? d.month() : 1;
    const int day = d.isValid() ? d.day() : 1;
    const int hour = t.isValid() ? t.hour() : 0;
    const int minute = t.isValid() ? t.minute() : 0;
    const int second = t.isValid() ? t.second() : 0;
    DosStamp stamp;
    stamp.date = quint16((year - 1980) * 512 + month * 32 + day);
    stamp.time = quint16(hour * 2048 + minute * 32 + second / 2);
    return stamp;
}

QByteArray make(const QList<Entry> &entries, const Contents &contents, const QDateTime &when)
{
    QList<QByteArray> names;
    if (const std::optional<Limit::Kind> refused = limitOf(entries, names))
        throw Limit(*refused, contents);
    const DosStamp stamp = dosStamp(when);

    qint64 localSize = 0;
    qint64 centralSize = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        localSize += kLocalHeaderSize + names[i].size() + entries[i].data.size();
        centralSize += kCentralHeaderSize + names[i].size();
    }
    QByteArray local;
    local.reserve(qsizetype(localSize + centralSize + 22));
    QByteArray central;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QByteArray &name = names[i];
        const QByteArray &data = entries[i].data;
        const quint32 crc = crc32Of(data);
        const quint32 size = quint32(data.size());
        const quint32 offset = quint32(local.size());

        put32(local, kLocalHeader);
        putEntryFields(local, name, crc, size, stamp);
        local.append(name);
        local.append(data);

        put32(central, kCentralHeader);
        put16(central, kVersion);   // made by
        putEntryFields(central, name, crc, size, stamp);
        put16(central, 0);  // comment length
        put16(central, 0);  // disk number start
        put16(central, 0);  // internal attributes
        put32(central, 0);  // external attributes
        put32(central, offset);
        central.append(name);
    }

    // The local part becomes the archive, so the bytes are copied once.
    const quint32 directoryOffset = quint32(local.size());
    QByteArray &archive = local;
    archive.append(central);
    put32(archive, kEndOfCentral);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, quint16(entries.size()));
    put16(archive, quint16(entries.size()));
    put32(archive, quint32(central.size()));
    put32(archive, directoryOffset);
    put16(archive, 0);
    return archive;
}

} // namespace ZipArchive
