#pragma once
// A small writer of standard ZIP archives, for handing the person a bundle
// of files (the Memory export). Every entry is stored as it is: the bundles
// are small text files, and stored entries open everywhere. Names are UTF-8
// and flagged as such, and every entry carries the same timestamp. No ZIP64:
// what does not fit the classic format is refused, before any byte is
// produced, with a Limit error whose sentence tells the person what to do
// instead.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace ZipArchive {

// The largest count and sizes the classic format holds.
inline constexpr qint64 kMaxEntries = 65535;
inline constexpr qint64 kMaxNameBytes = 65535;
inline constexpr qint64 kMaxSize = 4294967295LL;

struct Entry
{
    QString name;   // stored unchanged; "/" between folders
    QByteArray data;
};

// How a refusal speaks about what is being zipped: a plural noun ("notes")
// and, when given, one sentence of advice that follows the refusal ("Copy
// all notes to a folder instead.").
struct Contents
{
    QString noun;
    std::optional<QString> advice;

    friend bool operator==(const Contents &, const Contents &) = default;
};

class Limit : public std::exception
{
public:
    enum class Kind { tooManyEntries, tooLarge };
    Limit(Kind kind, Contents contents);

    Kind kind() const noexcept { return m_kind; }
    const Contents &contents() const noexcept { return m_contents; }
    // "There are too many <noun> for one zip." or "This is too large for
    // one zip.", followed by one space and the advice when there is one.
    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    friend bool operator==(const Limit &a, const Limit &b)
    {
        return a.m_kind == b.m_kind && a.m_contents == b.m_contents;
    }

private:
    Kind m_kind;
    Contents m_contents;
    std::string m_what;
};

// The CRC-32 of the format (reflected 0xEDB88320); 0 for empty data.
quint32 crc32Of(const QByteArray &data);

// The DOS time and date words the format stamps entries with, read from
// `when` in the local time zone; years outside 1980...2107 are clamped.
struct DosStamp
{
    quint16 time = 0;
    quint16 date = 0;
};
DosStamp dosStamp(const QDateTime &when);

// The bytes of an archive holding `entries` in order (duplicates too).
// `when` stamps every entry. Throws Limit before building anything.
QByteArray make(const QList<Entry> &entries, const Contents &contents,
                const QDateTime &when = QDateTime::currentDateTime());

} // namespace ZipArchive
