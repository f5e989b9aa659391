#pragma once
// A small writer of standard ZIP archives, for handing the person a bundle
// of files (the Memory export, documents). Each entry is deflated, or kept
// as it is when deflating would not make it smaller; names are UTF-8 and
// flagged as such, and every entry carries the same timestamp. No ZIP64:
// what does not fit the classic format is refused with a Limit error whose
// sentence tells the person what to do instead.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <exception>
#include <string>

namespace ZipArchive {

// The largest count and sizes the classic format holds.
inline constexpr qint64 kMaxEntries = 65535;
inline constexpr qint64 kMaxNameBytes = 65535;
inline constexpr qint64 kMaxSize = 4294967295LL;

struct Entry
{
    QString name;   // the path inside the archive, "/" between folders
    QByteArray data;
};

// What the caller puts into the sentence: a plural noun for what is being
// zipped ("notes") and the advice that follows ("Copy all notes to a folder
// instead.").
struct Contents
{
    QString noun;
    QString advice;
};

class Limit : public std::exception
{
public:
    enum class Kind { tooManyEntries, tooLarge };
    Limit(Kind kind, Contents contents);

    Kind kind() const noexcept { return m_kind; }
    const Contents &contents() const noexcept { return m_contents; }
    // "There are too many <noun> for one zip. <advice>" or
    // "This is too large for one zip. <advice>".
    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    Kind m_kind;
    Contents m_contents;
    std::string m_what;
};

// The bytes of an archive holding `entries` in order. `when` stamps every
// entry (local time, two-second steps as the format keeps it). Throws Limit.
QByteArray write(const QList<Entry> &entries, const Contents &contents,
                 const QDateTime &when = QDateTime::currentDateTime());

} // namespace ZipArchive
