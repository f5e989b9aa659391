#pragma once
// File-system operations that must not lose or redirect data. Every function
// reports failure through its return value and never throws or crashes:
// functions returning Result set ok=false, error=errno and a message naming
// the path and the system error.
#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

namespace FileOps {

// A file descriptor that closes itself; -1 holds nothing.
class UniqueFd
{
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int m_fd;
};

struct Result
{
    bool ok = true;
    int error = 0;        // errno of the failing call, 0 on success
    QString message;      // for logs; empty on success

    explicit operator bool() const { return ok; }
    static Result success() { return {}; }
    static Result failure(int error, const QString &message) { return {false, error, message}; }
};

// Renames `from` to `to` only when `to` does not exist (EEXIST otherwise; both
// names are left untouched). Uses renameat2(RENAME_NOREPLACE); where the file
// system does not support it, regular files fall back to link()+unlink(), other
// kinds fail with the system's error.
Result renameExclusive(const QString &from, const QString &to);

// Atomically swaps the two names (renameat2(RENAME_EXCHANGE)). Fails without
// changing anything when either is missing or the file system cannot do it.
Result exchange(const QString &a, const QString &b);

// Replaces `path` whole or not at all: writes a uniquely named temporary file
// (".<name>.tmp-<random>") in the same folder,
// fsyncs it, renames it over `path`, then fsyncs the folder. The temporary
// file is removed on any failure. A directory at `path` is refused (EISDIR);
// a symbolic link at `path` is replaced by the file, its target untouched.
// Only a failed folder sync is reported with the new content already in place.
// The file gets `mode` less the creation mask; a private mode (no group or
// other bits, as for everything in the program's own folders) is given
// exactly, whatever the mask.
Result writeAtomically(const QString &path, const QByteArray &data, mode_t mode = 0644);

// Removes `path` and everything under it without ever following a symbolic
// link: a link, at the top or anywhere inside, is unlinked and its target is
// left untouched. The walk goes by descriptor (openat/unlinkat with
// O_NOFOLLOW|O_DIRECTORY), so swapping a folder for a link during the walk
// cannot redirect it. A missing `path` is success. The folders leading to
// `path` are resolved as usual; check isInside() first when the path comes
// from outside.
Result removeRecursively(const QString &path);

// fsyncs one file / one folder.
Result syncFile(const QString &path);
Result syncFolder(const QString &path);

// Which file a name points to (device and inode).
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity &) const = default;
};

// The identity of `path`, or nullopt when it cannot be stat'ed. With
// followLinks=false a symbolic link reports its own identity.
std::optional<FileIdentity> identity(const QString &path, bool followLinks = true);

// True when `path` names `root` itself or something beneath it, after both are
// made canonical (symbolic links and ".." resolved; for a path that does not
// exist yet, its deepest existing ancestor is resolved and the rest appended
// after rejecting ".." components). Component-wise: "/a/bc" is not inside
// "/a/b". False when root does not exist or either is empty/relative.
bool isInside(const QString &root, const QString &path);

} // namespace FileOps
