#pragma once
// Reads the members of a zip archive held in memory: enough to take the XML
// parts out of office documents. The central directory is read once when
// the archive is opened; an entry's bytes are produced only when asked for,
// stored entries as they are and deflated ones inflated with zlib.
//
// Only single-disk archives without ZIP64 records or encryption are read,
// checksums are never compared, and the first inconsistency refuses the
// whole archive. Every offset and size the archive declares is checked
// against its real length before it is used, and one entry never takes more
// than kMaxEntryBytes, so a crafted archive can neither read out of bounds
// nor make us allocate without limit. Names are kept exactly as stored
// (".." included): nothing here touches the file system, and a caller that
// ever extracts to disk must vet them itself.
//
// Failures are absent results; nothing is thrown or logged here, the
// callers turn them into their own hint.
#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class MiniZip
{
public:
    // The largest entry we inflate or copy out.
    static constexpr qint64 kMaxEntryBytes = 67108864;   // 64 MiB

    // One central-directory record; every number comes from the directory.
    struct Entry
    {
        QString name;           // as stored, decoded as UTF-8; folders keep their "/"
        qint64 method = 0;      // 0 stored, 8 deflated; others are listed but unreadable
        qint64 flags = 0;
        qint64 compressedSize = 0;
        qint64 uncompressedSize = 0;
        qint64 headerOffset = 0;
        // Who wrote the entry and its file attributes: an archive made on a
        // Unix system keeps the file's mode (type and permissions) in the
        // top 16 bits of the attributes, which is how links are recognised.
        qint64 madeBy = 0;
        qint64 externalAttributes = 0;

        // True when a Unix-made entry declares a symbolic link.
        bool isSymbolicLink() const;
        // True when a Unix-made entry declares anything but a regular file
        // or a folder (a link, a device, a pipe, a socket).
        bool isSpecial() const;

        friend bool operator==(const Entry &, const Entry &) = default;
    };

    // The archive, or nothing when it is not one we can read.
    static std::optional<MiniZip> open(const QByteArray &data);

    const QByteArray &data() const { return m_data; }
    const QList<Entry> &entries() const { return m_entries; }

    // The uncompressed bytes of `entry`, or nothing.
    std::optional<QByteArray> data(const Entry &entry) const;
    // The text of the first entry named exactly `name`; nothing when there
    // is none, it cannot be read, or it is not valid UTF-8. A leading byte
    // order mark is not part of the text.
    std::optional<QString> text(const QString &name) const;
    bool contains(const QString &name) const;

    // The little-endian value at `at`, or nothing when it would reach
    // outside the archive. Every read of the archive goes through these or
    // the same range test.
    std::optional<quint16> uint16(qint64 at) const;
    std::optional<quint32> uint32(qint64 at) const;

private:
    explicit MiniZip(const QByteArray &data) : m_data(data) {}
    bool holds(qint64 at, qint64 length) const;

    QByteArray m_data;   // shared with the caller, never copied
    QList<Entry> m_entries;
};
