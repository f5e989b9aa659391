/*
 * Wraps Linux file calls for renaming, replacing, deleting, flushing and comparing files. Failures
 * come back as a Result, an errno value, or an empty or false answer. Replacing a file goes
 * through a temporary sibling that is flushed, renamed over the target and followed by a flush of
 * the folder. Deleting recurses between two helpers that address entries relative to open folder
 * descriptors and use full paths only in messages. The containment check compares canonical paths,
 * including those whose last parts do not exist yet.
 */
#include "oru/Platform/FileOps.h"
#include "oru/Platform/WriteAll.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace FileOps {

// Closes the descriptor held so far before taking the new one, so fd must not be the one already
// held. A negative number means nothing is held.
void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

namespace {

using Fd = UniqueFd;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Builds messages such as "cannot open /a/b: No such file or directory", and keeps the error
// number beside the text.
Result fail(int error, const QString &what, const QString &path)
{
    return Result::failure(error, QStringLiteral("%1 %2: %3")
                                      .arg(what, path, QString::fromLocal8Bit(std::strerror(error))));
}

int renameAt2(const char *from, const char *to, unsigned int flags)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

// A relative path is resolved against the process's current folder at the time of the call.
// Cleaning is purely textual: "a/../b" loses "a/.." without asking whether "a" is a symbolic link.
QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(path));
}

QString randomSuffix()
{
    return QString::number(QRandomGenerator::system()->generate64(), 36);
}

// Removes the entry `name` in the folder `dirFd` and, when it is a folder,
// everything below it, never following a symbolic link. Returns the first
// failure but keeps removing what it can.
Result removeEntry(int dirFd, const char *name, unsigned char typeHint, const QString &shownPath);

// Empties the folder behind fd but leaves the folder itself to removeEntry. The caller keeps
// ownership of fd.
Result removeContents(int fd, const QString &shownPath)
{
    // fdopendir takes the descriptor; duplicate it so the caller keeps its own.
    const int dupFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dupFd < 0)
        return fail(errno, QStringLiteral("cannot read folder"), shownPath);
    DIR *dir = ::fdopendir(dupFd);
    if (!dir) {
        const int error = errno;
        ::close(dupFd);
        return fail(error, QStringLiteral("cannot read folder"), shownPath);
    }
    // Names are collected before removing anything: removing entries while
    // reading a folder may make the reader skip some.
    std::vector<std::pair<std::string, unsigned char>> entries;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it must
    // be zero before each call that may end the loop.
    errno = 0;
    while (dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        entries.emplace_back(entry->d_name, entry->d_type);
        errno = 0;
    }
    const int readError = errno;
    ::closedir(dir);

    Result first;
    if (readError != 0)
        first = fail(readError, QStringLiteral("cannot read folder"), shownPath);
    // Names gathered before a read error are still removed, and the read error then stays the one
    // reported.
    for (const auto &[name, type] : entries) {
        const Result r = removeEntry(fd, name.c_str(), type,
                                     shownPath + QLatin1Char('/') + QFile::decodeName(name.c_str()));
        if (!r.ok && first.ok)
            first = r;
    }
    return first;
}

Result removeEntry(int dirFd, const char *name, unsigned char typeHint, const QString &shownPath)
{
    // The type hint only saves an open call. File systems that do not report types give
    // DT_UNKNOWN, which takes the folder route below and falls back to unlinking.
    if (typeHint != DT_DIR && typeHint != DT_UNKNOWN) {
        if (::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT)
            return {};
        // These errors can mean that the entry is a folder after all, so the hint is dropped and
        // the folder route tried. An entry that is already gone counts as removed throughout.
        if (errno != EISDIR && errno != EPERM)
            return fail(errno, QStringLiteral("cannot remove"), shownPath);
    }
    // O_NOFOLLOW: a symbolic link (even one swapped in since the folder was
    // read) is never opened, only unlinked below.
    Fd fd(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT)
            return {};
        if (error == ENOTDIR || error == ELOOP) {
            if (::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT)
                return {};
            return fail(errno, QStringLiteral("cannot remove"), shownPath);
        }
        return fail(error, QStringLiteral("cannot open folder"), shownPath);
    }
    // The nested call has closed its directory stream before it recurses, so the descriptors held
    // open grow by one per folder level.
    const Result contents = removeContents(fd.get(), shownPath);
    fd.reset();
    // If something inside could not be removed, this fails because the folder is not empty; the
    // earlier, more telling error is returned instead.
    if (::unlinkat(dirFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        const Result r = fail(errno, QStringLiteral("cannot remove folder"), shownPath);
        return contents.ok ? r : contents;
    }
    return contents;
}

} // namespace

// Moves a file or folder without ever replacing something at the destination; an occupied name is
// reported as EEXIST.
Result renameExclusive(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty())
        return Result::failure(EINVAL, QStringLiteral("rename needs two paths"));
    const QByteArray src = native(from);
    const QByteArray dst = native(to);
    if (renameAt2(src.constData(), dst.constData(), RENAME_NOREPLACE) == 0)
        return {};
    const int error = errno;
    // Only errors that can mean "flag or call not supported" go on to the fallback. Others, EEXIST
    // among them, are final.
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        return fail(error, QStringLiteral("cannot rename %1 to").arg(from), to);

    // The file system cannot rename without replacing: a regular file can
    // still be moved exclusively by linking the new name (fails if it exists)
    // and then dropping the old one.
    struct stat st {};
    if (::lstat(src.constData(), &st) != 0)
        return fail(errno, QStringLiteral("cannot rename"), from);
    // Folders cannot be hard-linked, so for anything but a regular file the error of the first
    // attempt is returned.
    if (!S_ISREG(st.st_mode))
        return fail(error, QStringLiteral("cannot rename %1 exclusively to").arg(from), to);
    if (::link(src.constData(), dst.constData()) != 0)
        return fail(errno, QStringLiteral("cannot rename %1 to").arg(from), to);
    // Both names exist between the link and this step. When the old one cannot be dropped, the new
    // one is withdrawn so the file stays where it was.
    if (::unlink(src.constData()) != 0) {
        const int unlinkError = errno;
        ::unlink(dst.constData());
        return fail(unlinkError, QStringLiteral("cannot rename"), from);
    }
    return {};
}

// Swaps two existing entries in one step. There is no fallback, since a series of plain renames
// would leave a moment with one name missing.
Result exchange(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return Result::failure(EINVAL, QStringLiteral("exchange needs two paths"));
    if (renameAt2(native(a).constData(), native(b).constData(), RENAME_EXCHANGE) == 0)
        return {};
    return fail(errno, QStringLiteral("cannot exchange %1 with").arg(a), b);
}

// Readers of the path see either the old content or the complete new one. The file is a new one
// with the given mode, so the old file's permissions are not carried over, and a symbolic link at
// the path is itself replaced. A failure does not always mean that the old content is still there:
// the folder flush comes after the rename.
Result writeAtomically(const QString &rawPath, const QByteArray &data, mode_t mode)
{
    if (rawPath.isEmpty())
        return Result::failure(EINVAL, QStringLiteral("write needs a path"));
    const QString path = cleanAbsolute(rawPath);
    const QByteArray target = native(path);

    const QFileInfo info(path);
    const QString folder = info.path();
    QString temp;
    Fd fd;
    for (int attempt = 0; attempt < 16 && fd.get() < 0; ++attempt) {
        // The temporary file sits in the target's own folder because rename cannot cross file
        // systems.
        temp = folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp-") + randomSuffix();
        // O_EXCL makes an existing name fail with EEXIST, which leads to another random suffix, up
        // to 16 attempts.
        fd.reset(::open(native(temp).constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.get() < 0 && errno != EEXIST)
            return fail(errno, QStringLiteral("cannot create a temporary file in"), folder);
    }
    if (fd.get() < 0)
        return fail(EEXIST, QStringLiteral("cannot find a free temporary name in"), folder);

    const QByteArray tempNative = native(temp);
    auto abandon = [&](int error, const QString &what) {
        fd.reset();
        ::unlink(tempNative.constData());
        return fail(error, what, path);
    };
    // The mask may only take bits away; for a private file it must not take
    // the owner's, or the program could not read back what it wrote.
    if ((mode & 077) == 0) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            return abandon(errno, QStringLiteral("cannot inspect the temporary file for"));
        // With mode 0600 and a mask of 0200 the file starts as 0400 and is set back to 0600. Mode
        // 0644 never gets here, so the mask still applies to it.
        if ((st.st_mode & 07777) != (mode & 07777) && ::fchmod(fd.get(), mode & 07777) != 0)
            return abandon(errno, QStringLiteral("cannot set the mode of"));
    }

    if (const int error = writeAll(fd.get(), data))
        return abandon(error, QStringLiteral("cannot write"));
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // pointing at incomplete content.
    if (::fsync(fd.get()) != 0)
        return abandon(errno, QStringLiteral("cannot flush"));
    // Some file systems report a write error only on close, so the result is checked while the old
    // file is still untouched.
    if (::close(fd.release()) != 0) {
        const int error = errno;
        ::unlink(tempNative.constData());
        return fail(error, QStringLiteral("cannot write"), path);
    }
    if (::rename(tempNative.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(tempNative.constData());
        return fail(error, QStringLiteral("cannot replace"), path);
    }
    // The new content is in place; a failure here means it may not survive a
    // crash, which the caller is told about.
    return syncFolder(folder);
}

// Removes a file, a link or a whole folder tree; a path that does not exist counts as success. A
// link is removed without touching what it points to.
Result removeRecursively(const QString &rawPath)
{
    if (rawPath.isEmpty())
        return Result::failure(EINVAL, QStringLiteral("remove needs a path"));
    // cleanPath drops a trailing "/" and "/.", which would otherwise make the
    // system follow a final symbolic link.
    const QString path = cleanAbsolute(rawPath);
    const QFileInfo info(path);
    const QString parent = info.path();
    const QByteArray name = native(info.fileName());
    // The root folder has no name of its own, so "/" and paths that clean to it, such as "/a/..",
    // are refused here.
    if (name.isEmpty() || parent == path)
        return fail(EINVAL, QStringLiteral("refusing to remove"), path);

    Fd parentFd(::open(native(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentFd.get() < 0) {
        if (errno == ENOENT)
            return {};
        return fail(errno, QStringLiteral("cannot open folder"), parent);
    }
    struct stat st {};
    if (::fstatat(parentFd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return {};
        return fail(errno, QStringLiteral("cannot inspect"), path);
    }
    // Everything but a folder, links included, is passed as DT_REG to be unlinked directly. Should
    // the entry change after the check, removeEntry copes with the outdated hint.
    return removeEntry(parentFd.get(), name.constData(), S_ISDIR(st.st_mode) ? DT_DIR : DT_REG, path);
}

// Returns 0 or an errno value; after an error, part of the data may already be written. If 10
// bytes are asked for and 6 are taken, the next round offers the remaining 4.
int writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets no errno, and trying again could loop forever, so it is
        // reported as EIO.
        if (written <= 0)
            return written < 0 ? errno : EIO;
        data += written;
        size -= written;
    }
    return 0;
}

// A read-only descriptor is enough: fsync flushes the file's pending data, whichever descriptor
// wrote it.
Result syncFile(const QString &path)
{
    Fd fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(errno, QStringLiteral("cannot open"), path);
    if (::fsync(fd.get()) != 0)
        return fail(errno, QStringLiteral("cannot flush"), path);
    return {};
}

Result syncFolder(const QString &path)
{
    Fd fd(::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(errno, QStringLiteral("cannot open folder"), path);
    // EINVAL is let through because some file systems do not support flushing a folder.
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        return fail(errno, QStringLiteral("cannot flush folder"), path);
    return {};
}

// Two paths with equal identities name the same file, for instance two hard links. The inode
// number is unique only within its device, so both are needed, and it can be reused once the file
// is deleted. Without followLinks a symbolic link is identified as itself.
std::optional<FileIdentity> identity(const QString &path, bool followLinks)
{
    if (path.isEmpty())
        return std::nullopt;
    struct stat st {};
    const QByteArray p = native(path);
    const int rc = followLinks ? ::stat(p.constData(), &st) : ::lstat(p.constData(), &st);
    if (rc != 0)
        return std::nullopt;
    return FileIdentity{static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
}

namespace {

std::optional<QByteArray> realPath(const QByteArray &path, int *error)
{
    // Given a null buffer, realpath allocates the result with malloc, hence the free below. The
    // error is set only on failure.
    char *resolved = ::realpath(path.constData(), nullptr);
    if (!resolved) {
        *error = errno;
        return std::nullopt;
    }
    QByteArray out(resolved);
    std::free(resolved);
    return out;
}

// The canonical form of `path`, which need not exist yet: its deepest
// existing ancestor is resolved and the remaining names appended. nullopt
// when a remaining name is "..", a dangling link, or resolution fails.
std::optional<QByteArray> canonicalTarget(const QByteArray &path)
{
    // If /data links to /mnt/d and holds no x, then /data/x/y moves y and x to the tail, resolves
    // /data and yields /mnt/d/x/y.
    QByteArray head = path;
    QList<QByteArray> tail;
    for (;;) {
        int error = 0;
        if (auto resolved = realPath(head, &error)) {
            QByteArray out = *resolved;
            for (const QByteArray &part : std::as_const(tail)) {
                if (!out.endsWith('/'))
                    out += '/';
                out += part;
            }
            return out;
        }
        if (error != ENOENT)
            return std::nullopt;
        struct stat st {};
        if (::lstat(head.constData(), &st) == 0)
            return std::nullopt; // exists but does not resolve: a dangling link
        while (head.size() > 1 && head.endsWith('/'))
            head.chop(1);
        const qsizetype slash = head.lastIndexOf('/');
        if (slash < 0)
            return std::nullopt;
        const QByteArray part = head.mid(slash + 1);
        // A ".." after a missing name cannot be resolved, and appending it as text would let a
        // path that leads out of the root pass the prefix comparison.
        if (part == "..")
            return std::nullopt;
        if (!part.isEmpty() && part != ".")
            tail.prepend(part);
        head = slash == 0 ? QByteArray("/") : head.left(slash);
    }
}

} // namespace

// The root must exist, while the path may still be about to be created. The root counts as inside
// itself, and whatever cannot be resolved answers false.
bool isInside(const QString &root, const QString &path)
{
    if (root.isEmpty() || path.isEmpty() || !QDir::isAbsolutePath(root) || !QDir::isAbsolutePath(path))
        return false;
    int error = 0;
    const auto canonicalRoot = realPath(native(root), &error);
    if (!canonicalRoot)
        return false;
    const auto target = canonicalTarget(native(path));
    if (!target)
        return false;
    if (*target == *canonicalRoot)
        return true;
    // The closing slash keeps /srv/ab from counting as inside /srv/a. The root "/" already has
    // one, and a second would match nothing.
    const QByteArray prefix = canonicalRoot->endsWith('/') ? *canonicalRoot : *canonicalRoot + '/';
    return target->startsWith(prefix);
}

} // namespace FileOps
