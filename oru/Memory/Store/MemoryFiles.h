#pragma once
// The file layer under note storage: which items of a notes folder are notes,
// temporary or merely counted, walking and listing the folder's top level,
// finding a note by its title key, reading one note file safely and running
// reads and writes under file coordination. Free operations without state;
// every one takes the folder or file path it works on and blocks the calling
// thread. Paths are absolute local paths; nothing here follows a symbolic link
// found in the folder.
#include "oru/Memory/Store/MemoryNote.h"
#include "oru/Memory/Store/MemoryStoreError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace MemoryFiles {

// The most bytes a note file may hold. Every text the store accepts fits.
inline constexpr qint64 kNoteByteLimit = 36000;

// A walk limit that takes every item.
inline constexpr qsizetype kNoLimit = -1;

// Whether an item is there. `unknown` when its absence cannot be shown.
enum class Presence { absent, present, unknown };

// One note file of a folder.
struct Entry
{
    QString title;
    QString path;
    // The content modification date; the distant past when none is known.
    QDateTime modified;
    // The file size in bytes; 0 when none is known.
    qint64 size = 0;

    // The entry of a path, or nothing when the item is not a note file: it
    // cannot be examined, is a symbolic link or not a regular file, or its
    // name is not a note name.
    static std::optional<Entry> fromPath(const QString &path);
};

// The result of a walk of a folder's top level.
struct Walked
{
    QStringList paths;                   // items taken, in enumeration order
    qsizetype unread = 0;                // items beyond the limit
    qsizetype faults = 0;                // items that could not be examined
    std::optional<QString> firstFault;   // the first of them
    qsizetype placeholders = 0;          // cloud placeholders of note files
};

// The catalog's view of a folder.
struct Listing
{
    QList<Entry> entries;   // newest first
    qsizetype unread = 0;
    qsizetype skipped = 0;
    // Names of our temporary items among the same first items enumerated
    // (hidden ones included), as leftoverNames() gives them.
    QStringList leftovers;
};

// True for the names of our own staged writes, backups and rename hops:
// ".oru-write-", ".oru-old-" or ".oru-rename-" and a canonical upper-case UUID.
bool isTemporaryName(const QString &name);
// True for a hidden name that stands for a note file not yet downloaded.
bool isPlaceholderName(const QString &name);

// Walks the top level of `folder`, taking at most `limit` items (kNoLimit:
// all). Hidden items are passed over, except hidden ".md" names; placeholders
// are counted. Throws std::system_error when the folder cannot be read.
Walked walk(const QString &folder, qsizetype limit);

// Every note of the folder, newest first, read under coordination. Throws
// `unavailable` when the folder cannot be walked, `unreadableNote` or
// `folderUnreadable` when an item named like a note cannot be examined.
QList<Entry> entries(const QString &folder);

// The notes among the first `limit` items, newest first, with the count of
// items beyond the limit and of skipped items, and our temporary items among
// the first `limit` items. Walk errors pass through.
Listing listing(const QString &folder, qsizetype limit);

// True for an item the person should hear was left out: a visible folder
// other than "Skills", or an item named like a note that is no note.
bool countsAsSkipped(const QString &path);

// Names of our temporary items among the first `count` items; never throws.
QStringList leftoverNames(const QString &folder, qsizetype count);

// Every note whose title key equals the key of `name`, in enumeration order.
// Fails closed: `unreadable` when an item that could be such a note cannot
// be examined, `unavailable` when the folder cannot be read.
QList<Entry> findByNormalizedName(const QString &name, const QString &folder);

// The title keys of the folder's note-named items that begin with `prefix`
// (already a title key). Throws `unavailable`.
QSet<QString> normalizedNamesWithPrefix(const QString &folder, const QString &prefix);

// At most kNoteByteLimit + 1 bytes of a file, opened without following a
// link and without blocking on a FIFO. Throws `symlink`, `unreadable`,
// `notAFile`, or std::system_error for a failed read.
QByteArray readBytes(const QString &path);
// `name` inside `folder`, with one separator whether or not the folder ends in one.
QString childPath(const QString &folder, const QString &name);
// Whether `path` is a folder, or a link to one.
bool isFolder(const QString &path);
// The text of a note file: whole, at most kNoteByteLimit bytes and valid
// UTF-8, else `unreadable`; never a partial or repaired text.
QString readText(const QString &path);
// True when the bytes are UTF-8 as readText() accepts it: no overlong form,
// no surrogate, nothing past U+10FFFF and no sequence cut off at the end.
bool isWellFormedUtf8(QByteArrayView bytes);
// The text of well-formed bytes (as isWellFormedUtf8() tells), decoded in one
// pass; nothing for any other bytes.
std::optional<QString> decodeWellFormedUtf8(QByteArrayView bytes);
// Every note of a folder fit for copying, strictly: refuses with
// `sameNameNote` or `unreadableNote` naming the note, or with the walk's
// failures, rather than leave one out.
QList<MemoryNote> readFolderNotes(const QString &folder);
// The current size of a file, 0 when unknown. Does not follow a final link.
qint64 fileSize(const QString &path);
Presence presence(const QString &path);
bool isSymbolicLink(const QString &path);
// True when `a` is there and is not the same file as `b`.
bool isOtherFile(const QString &a, const QString &b);
// Throws `notAFile` for a FIFO, socket or device; passes anything else,
// including nothing there. A final link is not followed.
void fileKind(const QString &path);

// What a coordinated write is for.
enum class Writing { deleting, moving, merging, replacing };

// Coordination of an item holds on two levels, always taken in this order:
//
// First the folder of the item (the item itself when it is a folder, else its
//    parent) is locked against other processes with flock(LOCK_EX) on one
//    descriptor per folder per process. A process cannot take flock twice on
//    two descriptors without waiting for itself, and our steps nest (a staged
//    file's clean-up runs inside the note's coordination), so the process
//    counts its holders: the first coordinated access of any item of the
//    folder takes the lock, the last one to end releases it and closes the
//    descriptor. Folders are told apart by device and inode, so two spellings
//    of one folder share the lock. Every access takes it exclusively (reads
//    too): simple, and no read ever sees a write of another process halfway.
// Then the item's reader/writer lock inside this process.
//
// The outermost coordination of a thread may wait for another process as
// long as it takes. A thread that already holds coordination of another
// folder waits only a bounded time for a new folder (see
// detail::setNestedFolderWait) and then fails with resource_deadlock_would_occur:
// two processes that each hold one folder and want the other's would
// otherwise wait for each other forever. Per-item locks of this process
// nest only from an item to a temporary item of the same folder, or under
// the Memory location's lock, which puts whole store operations in one order.
namespace detail {
// The reader/writer lock of one item, shared by every thread of the process.
std::shared_ptr<std::shared_mutex> coordinationLock(const QString &path);

// Holds the cross-process lock of the item's folder for its lifetime.
// Throws std::system_error(resource_deadlock_would_occur) when a nested
// wait runs out. A folder that cannot be opened is not locked (the body's
// own file steps then fail on it).
class FolderHold
{
public:
    explicit FolderHold(const QString &item);
    ~FolderHold();
    FolderHold(const FolderHold &) = delete;
    FolderHold &operator=(const FolderHold &) = delete;

private:
    struct Key
    {
        quint64 device = 0;
        quint64 inode = 0;
    };
    std::optional<Key> m_key;
};

// How long a thread that already holds another folder's coordination waits
// for a folder held by another process. Tests shorten it.
void setNestedFolderWait(std::chrono::milliseconds wait);
std::chrono::milliseconds nestedFolderWait();
} // namespace detail

// Runs `body(path)` while holding the item's read coordination and returns
// its value; the body's errors pass through. Throws `notAFile` first when the
// item is a FIFO, socket or device.
template <typename Body>
auto coordinatedRead(const QString &path, Body &&body)
{
    fileKind(path);
    const detail::FolderHold folder(path);
    const auto lock = detail::coordinationLock(path);
    std::shared_lock guard(*lock);
    return std::forward<Body>(body)(path);
}

// coordinatedRead() of an item of a folder whose hold (detail::FolderHold)
// the caller keeps across many reads: the folder is not looked up and
// locked again for each of them. The item is one a listing of the held
// folder found to be a regular file (an Entry), so it is not examined again
// before the body opens it; the body's own open refuses anything else that
// took its name since (readBytes opens without blocking and refuses what is
// no regular file).
template <typename Body>
auto coordinatedReadInHeldFolder(const QString &path, Body &&body)
{
    const auto lock = detail::coordinationLock(path);
    std::shared_lock guard(*lock);
    return std::forward<Body>(body)(path);
}

// The same as a write: no other coordinated reader or writer of the item in
// this process, and no coordinated access of its folder in another process,
// runs meanwhile.
template <typename Body>
auto coordinatedAccess(const QString &path, Writing /*why*/, Body &&body)
{
    fileKind(path);
    const detail::FolderHold folder(path);
    const auto lock = detail::coordinationLock(path);
    std::unique_lock guard(*lock);
    return std::forward<Body>(body)(path);
}

} // namespace MemoryFiles
