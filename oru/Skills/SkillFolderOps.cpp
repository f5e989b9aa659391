#include "oru/Skills/SkillFolderOps.h"

#include "oru/Skills/Skill.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace SkillFolderOps {

Fd &Fd::operator=(Fd &&other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int Fd::release() noexcept
{
    return std::exchange(m_fd, -1);
}

void Fd::reset(int fd) noexcept
{
    if (m_fd >= 0) {
        const int saved = errno;
        ::close(m_fd);
        errno = saved;
    }
    m_fd = fd;
}

QByteArray nameBytes(const QString &name)
{
    return name.toUtf8();
}

namespace {

// One name inside one folder: never a path, never the folder itself or its
// parent, never cut short by a NUL.
bool isOneName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

} // namespace

Fd openFolderPath(const QString &path)
{
    return Fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Fd openFolderAt(int at, const QByteArray &name)
{
    if (!isOneName(name)) {
        errno = EINVAL;
        return Fd();
    }
    Fd folder(::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder && errno == ENOTDIR) {
        // Linux tests O_DIRECTORY before O_NOFOLLOW, so a link reports
        // ENOTDIR; callers are told it was a link.
        struct stat st {};
        if (::fstatat(at, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            errno = ELOOP;
        else
            errno = ENOTDIR;
    }
    return folder;
}

Fd openFolderAt(int at, const QString &name)
{
    return openFolderAt(at, nameBytes(name));
}

Fd duplicate(int fd)
{
    return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

bool readEntries(int fd, qsizetype limit, const CancelToken *cancel, Entries &out, int &error)
{
    out = {};
    error = 0;
    // The stream owns the duplicate, so the caller's descriptor stays open
    // and its position untouched.
    Fd copy = duplicate(fd);
    if (!copy) {
        error = errno;
        return false;
    }
    DIR *stream = ::fdopendir(copy.get());
    if (!stream) {
        error = errno;
        return false;
    }
    copy.release();
    const auto closeStream = qScopeGuard([stream] { ::closedir(stream); });
    ::rewinddir(stream);
    for (;;) {
        if (cancel)
            cancel->throwIfCancelled();
        errno = 0;
        const dirent *entry = ::readdir(stream);
        if (!entry) {
            error = errno;
            return error == 0;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (limit >= 0 && out.entries.size() >= limit) {
            out.more = true;
            return true;
        }
        const QByteArray raw(entry->d_name);
        out.entries.append(Entry{raw, QString::fromUtf8(raw)});
    }
}

int makeFolderAt(int at, const QString &name, mode_t mode)
{
    if (!isOneName(nameBytes(name)))
        return EINVAL;
    if (::mkdirat(at, nameBytes(name).constData(), mode) == 0 || errno == EEXIST)
        return 0;
    return errno;
}

int writeNewFileAt(int at, const QString &name, const QByteArray &data, mode_t mode)
{
    const QByteArray native = nameBytes(name);
    if (!isOneName(native))
        return EINVAL;
    Fd file(::openat(at, native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file)
        return errno;
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(file.get(), data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            file.reset();
            ::unlinkat(at, native.constData(), 0);
            return error;
        }
        written += n;
    }
    if (::close(file.release()) != 0) {
        const int error = errno;
        ::unlinkat(at, native.constData(), 0);
        return error;
    }
    return 0;
}

int renameExclusive(int at, const QString &from, const QString &to)
{
    if (!isOneName(nameBytes(from)) || !isOneName(nameBytes(to)))
        return EINVAL;
    if (::renameat2(at, nameBytes(from).constData(), at, nameBytes(to).constData(), RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
}

namespace {

// Removes everything inside the open folder `fd`; returns the first failure.
int removeContents(int fd);

// Removes `name` inside `at`: a folder with all it holds, anything else
// (a link included) by unlinking the name itself.
int removeEntry(int at, const QByteArray &name)
{
    if (!isOneName(name))
        return EINVAL;
    Fd folder = openFolderAt(at, name);
    if (!folder) {
        const int error = errno;
        if (error == ENOENT)
            return 0;
        if (error != ENOTDIR && error != ELOOP)
            return error;
        if (::unlinkat(at, name.constData(), 0) == 0 || errno == ENOENT)
            return 0;
        return errno;
    }
    const int contents = removeContents(folder.get());
    folder.reset();
    if (::unlinkat(at, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return contents != 0 ? contents : errno;
    return contents;
}

int removeContents(int fd)
{
    // Every name is read before anything is removed: removing while reading
    // a folder may make the reader skip names.
    Entries entries;
    int error = 0;
    if (!readEntries(fd, kNoLimit, nullptr, entries, error))
        return error;
    int first = 0;
    for (const Entry &entry : std::as_const(entries.entries)) {
        const int r = removeEntry(fd, entry.raw);
        if (r != 0 && first == 0)
            first = r;
    }
    return first;
}

} // namespace

void removeTreeAt(int at, const QByteArray &name) noexcept
{
    try {
        (void)removeEntry(at, name);
    } catch (...) {
        // Nothing in the removal throws but allocation; a staging folder
        // left behind is removed by the next stale clean-up.
    }
}

int removeSkillFolderAt(int skillsFd, const QString &slug)
{
    if (!Skill::isValidSlug(slug))
        return EINVAL;
    const QByteArray name = nameBytes(slug);
    // A skill folder that is a link (ELOOP) or no folder (ENOTDIR) is refused,
    // not followed and not unlinked.
    Fd folder = openFolderAt(skillsFd, name);
    if (!folder)
        return errno;
    const int contents = removeContents(folder.get());
    folder.reset();
    if (::unlinkat(skillsFd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return contents != 0 ? contents : errno;
    return contents;
}

int removeSkillFolder(const QString &notesFolder, const QString &slug)
{
    if (!Skill::isValidSlug(slug))
        return EINVAL;
    const Fd notes = openFolderPath(notesFolder);
    if (!notes)
        return errno;
    const Fd skills = openFolderAt(notes.get(), QStringLiteral("Skills"));
    if (!skills)
        return errno;
    return removeSkillFolderAt(skills.get(), slug);
}

} // namespace SkillFolderOps
