#pragma once
// Test helper: makes file modes and owners bite on the calling thread even
// when the tests run as root (as CI does). The thread's file-system ids become
// those of an ordinary user; the kernel then drops root's override of file
// permissions for this thread only, so a 0444 file really cannot be written
// and a 0000 file really cannot be read. Not root: nothing changes (the
// modes already bite).
#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/fsuid.h>
#include <unistd.h>

class ActAsOrdinaryUser
{
public:
    // nobody / nogroup: an unprivileged identity present on every Debian system.
    static constexpr uid_t kUser = 65534;
    static constexpr gid_t kGroup = 65534;
    // Someone else again, for files that must belong to another user.
    static constexpr uid_t kOtherUser = 65533;

    ActAsOrdinaryUser()
        : m_active(::geteuid() == 0)
    {
        if (m_active) {
            ::setfsgid(kGroup);
            ::setfsuid(kUser);
        }
    }
    ~ActAsOrdinaryUser()
    {
        if (m_active) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }
    ActAsOrdinaryUser(const ActAsOrdinaryUser &) = delete;
    ActAsOrdinaryUser &operator=(const ActAsOrdinaryUser &) = delete;

    // Gives `path` to the identity the acting thread has (run as root before
    // acting, so a folder the test made counts as the ordinary user's own).
    static bool makeOurs(const QString &path)
    {
        if (::geteuid() != 0)
            return true;
        return ::lchown(QFile::encodeName(path).constData(), kUser, kGroup) == 0;
    }
    // Gives `path` to another user; false when this process may not (not root).
    static bool giveToSomeoneElse(const QString &path)
    {
        return ::geteuid() == 0 && ::lchown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser) == 0;
    }

private:
    bool m_active;
};
