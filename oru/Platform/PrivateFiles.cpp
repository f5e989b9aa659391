#include "oru/Platform/PrivateFiles.h"

#include "oru/Platform/AppPaths.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFiles {

namespace {

using FileOps::Result;
using Fd = FileOps::UniqueFd;

Result fail(int error, const QString &what, const QString &path)
{
    return Result::failure(error, QStringLiteral("%1 %2: %3")
                                      .arg(what, path, QString::fromLocal8Bit(std::strerror(error))));
}

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(path));
}

// The account this thread acts as on the file system: the effective one,
// unless the thread took on another's for its file work. Asking to change it
// to an impossible id changes nothing and answers the current one.
uid_t fileSystemUser()
{
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}

bool isOurs(const struct stat &st)
{
    return (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && st.st_uid == fileSystemUser();
}

// Gives a folder this program just made exactly `mode`: the creation mask
// may have taken bits away, owner bits included. Opened without following a
// link, so it is the folder made here that changes; a folder the mask left
// unreadable to its owner is changed by name, still without following a link.
Result exactFolderMode(const QByteArray &native, const QString &path, mode_t mode)
{
    Fd fd(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            return fail(errno, QStringLiteral("cannot inspect"), path);
        if ((st.st_mode & 07777) != mode && ::fchmod(fd.get(), mode) != 0)
            return fail(errno, QStringLiteral("cannot set the mode of"), path);
        return {};
    }
    if (errno != EACCES)
        return fail(errno, QStringLiteral("cannot open folder"), path);
    if (::fchmodat(AT_FDCWD, native.constData(), mode, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno, QStringLiteral("cannot set the mode of"), path);
    return {};
}

enum class Narrowing {
    OwnFolders,        // only the program's own folders on the way
    OwnFoldersAndLeaf, // those and the last folder, whoever's folder it is
};

// Walks `rawPath` from the top, making each missing folder 0700 and
// narrowing the existing folders the rule names.
Result walk(const QString &rawPath, Narrowing rule)
{
    if (rawPath.isEmpty())
        return Result::failure(EINVAL, QStringLiteral("a folder needs a path"));
    const QString path = cleanAbsolute(rawPath);
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (qsizetype i = 0; i < names.size(); ++i) {
        current += QLatin1Char('/') + names.at(i);
        const QByteArray native = QFile::encodeName(current);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0) {
            if (errno != ENOENT)
                return fail(errno, QStringLiteral("cannot inspect"), current);
            if (::mkdir(native.constData(), kFolderMode) == 0) {
                if (const Result exact = exactFolderMode(native, current, kFolderMode); !exact)
                    return exact;
                continue;
            }
            if (errno != EEXIST)
                return fail(errno, QStringLiteral("cannot create folder"), current);
            // Made by someone else in the meantime: judged as any existing one.
            if (::lstat(native.constData(), &st) != 0)
                return fail(errno, QStringLiteral("cannot inspect"), current);
        }
        if (S_ISLNK(st.st_mode)) {
            // A link the person put on the way is theirs: followed, never changed.
            struct stat target {};
            if (::stat(native.constData(), &target) != 0)
                return fail(errno, QStringLiteral("cannot follow"), current);
            if (!S_ISDIR(target.st_mode))
                return fail(ENOTDIR, QStringLiteral("not a folder:"), current);
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return fail(ENOTDIR, QStringLiteral("not a folder:"), current);
        const bool last = i + 1 == names.size();
        if ((last && rule == Narrowing::OwnFoldersAndLeaf) || AppPaths::isOwnFolder(current)) {
            if (const Result narrowed = narrow(current); !narrowed)
                return narrowed;
        }
    }
    return {};
}

} // namespace

FileOps::Result makeFolder(const QString &path)
{
    return walk(path, Narrowing::OwnFoldersAndLeaf);
}

FileOps::Result makeMissingFolders(const QString &path)
{
    return walk(path, Narrowing::OwnFolders);
}

FileOps::Result narrow(const QString &path)
{
    if (path.isEmpty())
        return Result::failure(EINVAL, QStringLiteral("narrowing needs a path"));
    const QByteArray native = QFile::encodeName(path);
    struct stat named {};
    if (::lstat(native.constData(), &named) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        return fail(errno, QStringLiteral("cannot inspect"), path);
    }
    // Only a plain file or folder of ours is ever opened: opening a device or
    // a pipe may have effects of its own.
    if (!isOurs(named) || (named.st_mode & 077) == 0)
        return {};
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (S_ISDIR(named.st_mode) ? O_DIRECTORY : 0);
    Fd fd(::open(native.constData(), flags));
    if (!fd) {
        // Gone or swapped for a link (or another kind) since it was looked at.
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
            return {};
        return fail(errno, QStringLiteral("cannot open"), path);
    }
    // What counts is the item actually opened.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(errno, QStringLiteral("cannot inspect"), path);
    if (!isOurs(st) || (st.st_mode & 077) == 0)
        return {};
    if (::fchmod(fd.get(), st.st_mode & 0700) != 0)
        return fail(errno, QStringLiteral("cannot narrow the mode of"), path);
    return {};
}

FileOps::Result createFile(const QString &path)
{
    if (path.isEmpty())
        return Result::failure(EINVAL, QStringLiteral("a file needs a path"));
    Fd fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 kFileMode));
    if (!fd)
        return fail(errno, QStringLiteral("cannot create"), path);
    // The creation mask may have taken owner bits away too.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(errno, QStringLiteral("cannot inspect"), path);
    if ((st.st_mode & 07777) != kFileMode && ::fchmod(fd.get(), kFileMode) != 0)
        return fail(errno, QStringLiteral("cannot set the mode of"), path);
    return {};
}

FileOps::Result narrowDatabase(const QString &path)
{
    Result first = narrow(path);
    for (const char *suffix : kDatabaseCompanions) {
        const Result r = narrow(path + QLatin1String(suffix));
        if (!r && first)
            first = r;
    }
    return first;
}

FileOps::Result prepareDatabase(const QString &path)
{
    if (path.isEmpty())
        return Result::failure(EINVAL, QStringLiteral("a database needs a path"));
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT) {
        const Result created = createFile(path);
        if (!created && created.error != EEXIST)
            return created;
    }
    return narrowDatabase(path);
}

} // namespace PrivateFiles
