#pragma once
// The one loop that puts a buffer into a file descriptor whole.
#include <QByteArray>

namespace FileOps {

// Writes all `size` bytes to `fd`, going on after interrupted and short
// writes. Returns 0, or the errno of the write that failed (EIO for one that
// wrote nothing).
int writeAll(int fd, const char *data, qsizetype size);
inline int writeAll(int fd, const QByteArray &data)
{
    return writeAll(fd, data.constData(), data.size());
}

} // namespace FileOps
