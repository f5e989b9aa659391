#pragma once
// Files that not even their owner (or the superuser) can delete, for tests of
// what a removal does when a delete fails.
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OruTest {

// Sets or clears the immutable flag of a file; false when the file system or
// our rights do not allow it (it takes CAP_LINUX_IMMUTABLE, so the superuser).
inline bool setImmutable(const QString &path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Makes the file `path` impossible to remove (or removable again, with
// `on` false) whoever runs the tests: the superuser, whom file modes do not
// stop, through the immutable flag; anyone else through a folder holding the
// file that they may not write. Either way the file cannot be unlinked, so
// its folder cannot be removed either, while the folder above stays
// writable. Put the file in a folder of its own: that folder is the one
// closed. False when neither way works here.
inline bool pinAgainstRemoval(const QString &path, bool on)
{
    if (::geteuid() == 0)
        return setImmutable(path, on);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    return ::chmod(folder.constData(), on ? 0555 : 0755) == 0;
}

} // namespace OruTest
