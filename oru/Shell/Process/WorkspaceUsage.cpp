/*
 * Measures the disk space a folder tree takes and decides whether a running command has pushed it
 * past a limit. measure() walks the tree with a stack of open directories. WorkspaceWatch keeps
 * the last size next to the file system's use at that moment: begin() sets the baselines, then
 * over() reads the cheap use figure, walks again when walkDue() asks for it, and judges by the
 * size it holds.
 */
#include "oru/Shell/Process/WorkspaceUsage.h"

#include "oru/Platform/Log.h"
#include "oru/Shell/Process/ShellLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Folders nested deeper than this are not entered: each level holds one
// open descriptor while the walk is below it.
constexpr int kMaxDepth = 512;

qint64 diskBytes(const struct stat &info)
{
    // st_blocks counts 512-byte units whatever the file system's block size, so a one-byte file
    // that occupies 8 of them counts as 4096.
    return qint64(info.st_blocks) * 512;
}

} // namespace

std::optional<qint64> WorkspaceUsage::measure(const QString &folder, std::optional<qint64> maxEntries)
{
    const int top = ::open(folder.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0)
        return std::nullopt;
    struct stat topInfo{};
    if (::fstat(top, &topInfo) != 0) {
        ::close(top);
        return std::nullopt;
    }
    qint64 total = diskBytes(topInfo);
    std::set<std::pair<dev_t, ino_t>> linked;
    bool tooDeep = false;

    std::vector<DIR *> stack;
    // On success the stream owns the descriptor and closedir() closes it; on failure it must be
    // closed by hand.
    if (DIR *root = ::fdopendir(top))
        stack.push_back(root);
    else {
        ::close(top);
        return std::nullopt;
    }
    while (!stack.empty()) {
        DIR *current = stack.back();
        errno = 0;
        const dirent *entry = ::readdir(current);
        if (!entry) {
            ::closedir(current);
            stack.pop_back();
            continue;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // Entries are counted before any is skipped or examined. With a budget of 2, the third
        // entry brings it to -1 and ends the walk, and every directory still on the stack has to
        // be closed.
        if (maxEntries && --*maxEntries < 0) {
            for (DIR *open : stack)
                ::closedir(open);
            return std::nullopt;
        }
        const int parent = ::dirfd(current);
        struct stat info{};
        if (::fstatat(parent, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        if (info.st_dev != topInfo.st_dev)
            continue; // another file system mounted here is not the folder's
        // insert() reports false for an inode already counted under another name; files with a
        // single link stay out of the set, which keeps it small.
        if (!S_ISDIR(info.st_mode) && info.st_nlink > 1 && !linked.insert({info.st_dev, info.st_ino}).second)
            continue;
        // Added before the folder is entered, so one that is too deep or cannot be opened still
        // counts its own blocks.
        total += diskBytes(info);
        if (!S_ISDIR(info.st_mode))
            continue;
        if (stack.size() >= size_t(kMaxDepth)) {
            tooDeep = true;
            continue;
        }
        // Opening relative to the parent without following links keeps the walk inside the tree
        // even if the entry was swapped for a link after fstatat().
        const int child = ::openat(parent, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0)
            continue;
        if (DIR *opened = ::fdopendir(child))
            stack.push_back(opened);
        else
            ::close(child);
    }
    if (tooDeep)
        qCInfo(shellLog()) << "the sandbox folder nests deeper than" << kMaxDepth
                           << "levels; what lies below is not counted";
    return total;
}

WorkspaceWatch::WorkspaceWatch(QString folder, qint64 limit) : m_folder(std::move(folder)), m_limit(limit) {}

std::optional<qint64> WorkspaceWatch::usedOnDisk() const
{
    struct statvfs info{};
    if (::statvfs(m_folder.toLocal8Bit().constData(), &info) != 0)
        return std::nullopt;
    return qint64(info.f_blocks - info.f_bfree) * qint64(info.f_frsize);
}

void WorkspaceWatch::begin()
{
    // Read before the walk, so that whatever is written during it counts as growth.
    m_usedAtBegin = usedOnDisk();
    m_sizeAtBegin = WorkspaceUsage::measure(m_folder, kQuickEntries);
    m_size = m_sizeAtBegin; // none: the first look walks the whole folder
    m_usedAtWalk = m_usedAtBegin.value_or(0);
    m_walkedAt = Clock::now();
}

qint64 WorkspaceWatch::step() const
{
    // An eighth of the limit, kept between one byte and 64 MiB: a limit of 80 MiB gives 10 MiB,
    // one of 1 GiB gives 64 MiB.
    return std::min<qint64>(64LL * 1024 * 1024, std::max<qint64>(m_limit / 8, 1));
}

bool WorkspaceWatch::walkDue(std::optional<qint64> used) const
{
    if (!m_size)
        return true;
    // Growth of the file system beyond the folder's room left (at least a
    // step, so a folder near or past its limit is not walked on every tick).
    const qint64 room = std::max(m_limit - *m_size, step());
    // With a limit of 1 GiB and a last size of 900 MiB, the disk must fill by more than 124 MiB
    // before this asks for a walk.
    if (used && *used - m_usedAtWalk > room)
        return true;
    // A walk of 50 ms earns a pause of 5 seconds; one of 10 ms would earn 1 second and is raised
    // to 2.
    const Clock::duration patience = std::max<Clock::duration>(std::chrono::seconds(2), m_walkCost * 100);
    return Clock::now() - m_walkedAt > patience;
}

void WorkspaceWatch::walk(std::optional<qint64> maxEntries)
{
    const Clock::time_point started = Clock::now();
    const std::optional<qint64> used = usedOnDisk();
    const std::optional<qint64> size = WorkspaceUsage::measure(m_folder, maxEntries);
    m_walkedAt = Clock::now();
    m_walkCost = m_walkedAt - started;
    // The former size stays paired with the use read at its own walk; only the time and the cost
    // are new.
    if (!size)
        return;
    m_size = size;
    m_usedAtWalk = used.value_or(0);
}

bool WorkspaceWatch::over(bool last)
{
    const std::optional<qint64> used = usedOnDisk();
    if (last)
        walk(kLastEntries);
    else if (walkDue(used))
        walk();
    if (!m_size || *m_size <= m_limit)
        return false;
    // An exact baseline needs no margin for other programs, so a single block more is enough.
    if (m_sizeAtBegin)
        return *m_size > *m_sizeAtBegin;
    // Where the disk's use cannot be read either, the size alone decides.
    if (!used || !m_usedAtBegin)
        return true;
    return *used - *m_usedAtBegin > step();
}
