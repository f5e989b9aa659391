#pragma once
// Descriptor-relative file steps below the skills folder. Each step works on
// one name inside a folder that is already open, never follows a symbolic
// link (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW) and keeps every descriptor it opens
// closed on every path. The skill library's walk, reads, install, export and
// the removal of a skill folder are built from these steps, so swapping a
// folder for a link while they run cannot redirect them outside "Skills".
//
// Steps that change the file system report failure as an errno value (0 for
// success) rather than throwing: their callers decide whether a failure is a
// refusal, an operating-system error or something to ignore. Every step takes
// one name, never a path: an empty name, ".", "..", or a name holding "/" or
// NUL fails with EINVAL before any system call.
#include "oru/Platform/Async.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

namespace SkillFolderOps {

// An owned file descriptor; closed when dropped.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept : m_fd(other.release()) {}
    Fd &operator=(Fd &&other) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }
    explicit operator bool() const noexcept { return valid(); }
    int release() noexcept;
    void reset(int fd = -1) noexcept;

private:
    int m_fd = -1;
};

// The bytes of a name for a system call (names below "Skills" are UTF-8).
QByteArray nameBytes(const QString &name);

// Opens a folder by its full path, following links: only the notes folder
// (and sources the person picked) are opened so. errno is kept on failure.
Fd openFolderPath(const QString &path);
// Opens the folder `name` inside `at` without following a link
// (O_RDONLY | O_DIRECTORY | O_NOFOLLOW). errno is kept on failure: ELOOP for
// a link, ENOTDIR for anything that is not a folder.
Fd openFolderAt(int at, const QByteArray &name);
Fd openFolderAt(int at, const QString &name);
// A duplicate of `fd` (close-on-exec). errno is kept on failure.
Fd duplicate(int fd);

// One name of a folder: the bytes as stored, and the UTF-8 reading with
// invalid sequences replaced.
struct Entry
{
    QByteArray raw;
    QString name;
};

struct Entries
{
    QList<Entry> entries;   // "." and ".." left out
    bool more = false;      // a name beyond the limit was there
};

// Reads the names of the open folder `fd` through a duplicate of it, stopping
// when `limit` names are held and another one arrives (an exact fit is not
// "more"). kNoLimit (-1) reads all. With a token that can be cancelled, it is
// checked before each name and Cancelled thrown. Returns false, with errno in
// `error`, when the folder cannot be read.
inline constexpr qsizetype kNoLimit = -1;
bool readEntries(int fd, qsizetype limit, const CancelToken *cancel, Entries &out, int &error);

// mkdirat `name` inside `at` with `mode` (private, as everything in the notes
// folder); an existing item of that name is accepted (the following O_NOFOLLOW open tells whether it is a folder).
int makeFolderAt(int at, const QString &name, mode_t mode = 0700);
// Creates the new file `name` inside `at` (O_CREAT | O_EXCL | O_NOFOLLOW, so
// neither an existing file nor a link is ever written through) and writes
// all of `data`. A file left half-written is removed.
int writeNewFileAt(int at, const QString &name, const QByteArray &data, mode_t mode = 0600);
// Renames `from` to `to`, both inside the folder `at`, only when `to` does not
// exist (renameat2 RENAME_NOREPLACE): EEXIST when it does. A file system that
// cannot rename exclusively gets its own errno back (EINVAL, ENOSYS, ENOTSUP):
// the new folder is never moved by a check-then-rename that could replace.
int renameExclusive(int at, const QString &from, const QString &to);

// Removes `name` inside `at` and everything below it, never following a link
// (a link anywhere is unlinked, its target untouched). Errors are ignored:
// this is the clean-up of a staging folder.
void removeTreeAt(int at, const QByteArray &name) noexcept;
// Removes the skill folder `slug` inside the open skills folder `skillsFd`,
// refusing (nothing removed) ELOOP when it is a link and ENOTDIR when it is
// not a folder; EINVAL for a slug that is not valid. Everything below is
// removed by descriptor, never following a link. Returns the first failure
// while still removing what it can.
int removeSkillFolderAt(int skillsFd, const QString &slug);
// The same from the notes folder: opens it (following links), then "Skills"
// without following one (ELOOP/ENOTDIR when "Skills" is a link or no folder).
int removeSkillFolder(const QString &notesFolder, const QString &slug);

} // namespace SkillFolderOps
