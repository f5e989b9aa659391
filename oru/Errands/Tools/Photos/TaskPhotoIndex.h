#pragma once
// The index of the person's Pictures folder: for every photo and video under
// it, when it was taken and where, read from the file's EXIF tags.
//
// Reading tags costs a file open and a parse, so the index is kept on disk and
// refreshed incrementally: a file whose size and modification time are what
// the index holds is not read again; a new or changed file is; a file that is
// gone leaves the index. The index file is private to this user and replaced
// whole (never half written); an index that cannot be read is rebuilt.
//
// What is indexed: regular files (no links, nothing hidden, no hidden
// folders) whose name ends in a photo or video extension. Audio and other
// files are never listed.
//
// Blocking: everything here reads the disk. Call it on a worker, never on the
// interface thread. One index object may be used from several threads; its
// operations run one at a time.
#include "oru/Errands/Tools/Photos/TaskPhotoLibrary.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QTimeZone>

#include <mutex>
#include <optional>

// The facts of one file, as its tags give them.
struct TaskPhotoFacts
{
    // When it was taken. `floating` means the tags gave a wall-clock time
    // without a zone (the camera's clock): `moment` then holds that wall
    // clock read as UTC, and the computer's zone at search time places it.
    // Otherwise `moment` is the true moment (from a zone offset in the tags,
    // or from the file's modification time when the tags hold no date).
    qint64 momentMs = 0;
    bool floating = false;
    bool isVideo = false;
    std::optional<TaskCoordinate> coordinate;

    bool operator==(const TaskPhotoFacts &) const = default;

    // The moment taken, floating times placed in `zone`.
    QDateTime taken(const QTimeZone &zone) const;
};

namespace TaskPhotoFiles {
// Whether a file name ends in an extension the index takes (case ignored),
// and whether that extension is a video's.
bool isMedia(const QString &fileName);
bool isVideo(const QString &fileName);

// The facts of one file. Photos: the original date (then the digitized date,
// then the image date) with its zone offset when the tags hold one, and the
// GPS position when it is a real point. A file without a date tag, a video,
// or a file whose tags cannot be read is dated by `modifiedMs` and has no
// place. Never throws.
TaskPhotoFacts read(const QString &path, qint64 modifiedMs);

// An EXIF date text ("2024:05:01 23:30:00"), with an optional offset text
// ("+02:00"): the facts' moment and floating flag; none when the text names
// no real time. Exposed for tests.
std::optional<std::pair<qint64, bool>> exifMoment(const QString &date, const QString &offset);

// A GPS position from the tag values: degrees, minutes and seconds as
// rationals, and the "N"/"S" and "E"/"W" references. None for a zero
// denominator, a value out of range or a missing reference. Exposed for
// tests.
struct Rational
{
    qint64 numerator = 0;
    qint64 denominator = 1;
};
std::optional<TaskCoordinate> gpsCoordinate(const QList<Rational> &latitude, const QString &latitudeRef,
                                            const QList<Rational> &longitude, const QString &longitudeRef);
} // namespace TaskPhotoFiles

class TaskPhotoIndex
{
public:
    // The folder indexed, and where the index file lives.
    TaskPhotoIndex(QString folder, QString indexPath);

    struct Refresh
    {
        qsizetype files = 0;   // media files seen in the folder
        qsizetype read = 0;    // of those, read again (new or changed)
        qsizetype removed = 0; // index entries dropped (file gone)
        bool stopped = false;  // the stop test ended the walk early
        bool saved = false;    // the index file was written
    };

    // Brings the index up to date with the folder. Loads the index file the
    // first time. When `stop` answers true the walk ends there: what was read
    // is kept (and saved), nothing is dropped. A folder that does not exist
    // gives an empty index. Failures to read or write the index file are
    // logged; the index in memory stays usable.
    Refresh refresh(const TaskStopTest &stop);

    // The indexed items taken at `d` with from <= d < to, newest first,
    // floating times placed in `zone`. Asks `stop` every so often; stopping
    // gives what was found so far (the caller drops it).
    QList<TaskPhoto> between(const QDateTime &from, const QDateTime &to, const QTimeZone &zone,
                             const TaskStopTest &stop) const;

    qsizetype size() const;
    const QString &folder() const { return m_folder; }
    const QString &indexPath() const { return m_indexPath; }

    // One entry of the index (exposed for tests).
    struct Entry
    {
        qint64 size = 0;
        qint64 modifiedNs = 0;
        TaskPhotoFacts facts;

        bool operator==(const Entry &) const = default;
    };
    // The index file's bytes for `entries` under `folder`, and back; none
    // when the bytes are not an index of this folder in this format.
    static QByteArray encode(const QString &folder, const QHash<QString, Entry> &entries);
    static std::optional<QHash<QString, Entry>> decode(const QString &folder, const QByteArray &bytes);

private:
    void loadLocked();
    bool saveLocked();

    QString m_folder;
    QString m_indexPath;
    mutable std::mutex m_lock;
    bool m_loaded = false;
    QHash<QString, Entry> m_entries; // by path inside the folder
};
