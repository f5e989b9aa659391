#pragma once
// File-mode helpers for tests that check what the program's files let
// others read.
#include <QFile>
#include <QString>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace OruTest {

// Sets the process's creation mask for the test's length and puts the old
// one back, whatever the test's outcome.
class CreationMask
{
public:
    explicit CreationMask(mode_t mask) : m_old(::umask(mask)) {}
    ~CreationMask() { ::umask(m_old); }
    CreationMask(const CreationMask &) = delete;
    CreationMask &operator=(const CreationMask &) = delete;

private:
    mode_t m_old;
};

// The permission bits of `path` itself (a link is not followed), or
// mode_t(-1) when it cannot be looked at.
inline mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

inline void setMode(const QString &path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

} // namespace OruTest
