/*
 * Caps a sandboxed command by joining two views from /proc, the mounted control group hierarchies
 * and this process's own groups, into a parent folder for each controller. Under such a parent it
 * makes a freshly named folder and writes the caps into its control files. The object keeps those
 * folders and which caps were accepted, and add() and hits() walk that same list. make() writes
 * the caps before add() can move a process in, and hits() needs the folders to exist still, so it
 * has to be read before the object is destroyed.
 */
#include "oru/Shell/Process/SandboxControlGroup.h"

#include "oru/Platform/Log.h"
#include "oru/Shell/Process/ShellLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The pattern in sweepLeftovers spells this prefix out again; the two have to change together, or
// leftover groups are no longer recognised.
constexpr const char *kPrefix = "oru-sandbox-";

// A mount of a control group hierarchy, as /proc/self/mountinfo lists it.
struct Mount
{
    QString point;     // where it is mounted here
    QString root;      // the group shown at that point
    bool unified = false;
    QStringList controllers; // cgroup v1: the controllers of the hierarchy
};

// mountinfo writes spaces, tabs, newlines and backslashes as octal escapes.
QString unescaped(const QByteArray &field)
{
    QByteArray out;
    for (qsizetype at = 0; at < field.size(); ++at) {
        // An escape is a backslash and three octal digits: "\040" is 32, a space. Three is added
        // here and one by the loop, which passes all four characters. A backslash without valid
        // digits after it is kept as it stands.
        if (field[at] == '\\' && at + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(at + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(code));
                at += 3;
                continue;
            }
        }
        out.append(field[at]);
    }
    return QString::fromLocal8Bit(out);
}

std::vector<Mount> cgroupMounts()
{
    std::vector<Mount> mounts;
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return mounts;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields before the lone "-" varies, so the type is found relative
        // to it. In "36 25 0:31 / /sys/fs/cgroup/pids rw shared:9 - cgroup cgroup rw,pids" the
        // dash is field 7 and the type field 8, while root and mount point stay at 3 and 4.
        const qsizetype dash = fields.indexOf("-");
        if (dash < 5 || dash + 3 > fields.size())
            continue;
        const QByteArray type = fields[dash + 1];
        if (type != "cgroup" && type != "cgroup2")
            continue;
        Mount mount;
        mount.root = unescaped(fields[3]);
        mount.point = unescaped(fields[4]);
        mount.unified = type == "cgroup2";
        if (!mount.unified) {
            // The list also picks up plain mount options such as "rw"; they do no harm, as it is
            // only searched for a controller's name.
            for (const QByteArray &option : fields[dash + 3].split(','))
                mount.controllers << QString::fromLatin1(option);
        }
        mounts.push_back(mount);
    }
    return mounts;
}

// Our own group in each hierarchy: "" names the unified one.
struct OwnGroup
{
    QStringList controllers;
    QString path;
};

std::vector<OwnGroup> ownGroups()
{
    std::vector<OwnGroup> groups;
    QFile file(QStringLiteral("/proc/self/cgroup"));
    if (!file.open(QIODevice::ReadOnly))
        return groups;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Only the first two colons separate, so a path may hold more of them. "4:memory:/user/x"
        // gives the controller "memory" and the path "/user/x"; "0::/user/x" leaves the
        // controllers empty, which marks the unified hierarchy.
        const qsizetype first = line.indexOf(':');
        const qsizetype second = first < 0 ? -1 : line.indexOf(':', first + 1);
        if (second < 0)
            continue;
        OwnGroup group;
        const QByteArray list = line.mid(first + 1, second - first - 1);
        if (!list.isEmpty())
            for (const QByteArray &name : list.split(','))
                group.controllers << QString::fromLatin1(name);
        group.path = QString::fromLocal8Bit(line.mid(second + 1));
        groups.push_back(group);
    }
    return groups;
}

// The folder of `path` (a group as /proc/self/cgroup names it) under a
// mount showing `root`; none when the group is not below that root.
std::optional<QString> folderOf(const Mount &mount, const QString &path)
{
    QString relative = path;
    if (mount.root != QStringLiteral("/")) {
        // The added slash keeps siblings apart: with the root "/box/a", the path "/box/a/job"
        // becomes "/job" below the mount point, while "/box/ab" is refused.
        if (path != mount.root && !path.startsWith(mount.root + QLatin1Char('/')))
            return std::nullopt;
        relative = path.mid(mount.root.size());
    }
    // A group outside our control group namespace is shown with ".." parts; followed literally,
    // they would lead out of the mount.
    if (relative.contains(QStringLiteral("/../")) || relative.endsWith(QStringLiteral("/..")))
        return std::nullopt;
    QString folder = mount.point + relative;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

// Reads at most 4096 bytes; anything longer is cut off without notice. An unreadable file gives
// none, an empty one an empty array.
std::optional<QByteArray> readSmall(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(4096);
}

// The value goes out in a single write because the kernel takes each write to a control file as a
// complete request. A refused value shows up as a failed write, so true means the kernel accepted
// it. The file is not created when missing.
bool writeSmall(const QString &path, const QByteArray &value)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t wrote;
    do {
        wrote = ::write(fd, value.constData(), size_t(value.size()));
    } while (wrote < 0 && errno == EINTR);
    ::close(fd);
    return wrote == value.size();
}

// The number after `key` on its line of a "key value" file; 0 when absent.
qint64 counter(const QString &path, const QByteArray &key)
{
    const std::optional<QByteArray> text = readSmall(path);
    if (!text)
        return 0;
    for (const QByteArray &line : text->split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        // The key must match the whole word: "oom_kill" must not pick up the line
        // "oom_kill_disable 0" in the same file.
        if (parts.size() == 2 && parts[0] == key)
            return parts[1].toLongLong();
    }
    return 0;
}

bool listsController(const QString &file, const QString &controller)
{
    const std::optional<QByteArray> text = readSmall(file);
    return text && QString::fromLatin1(*text).simplified().split(QLatin1Char(' ')).contains(controller);
}

// Where groups with `controller` may be made: the parent folder and the
// kind of hierarchy.
struct Place
{
    QString parent;
    bool unified = false;
};

// Version 1 mounts are tried first, since a controller bound to a version 1 hierarchy is not
// available in the unified one.
std::optional<Place> placeFor(const QString &controller, const std::vector<Mount> &mounts,
                              const std::vector<OwnGroup> &own)
{
    for (const Mount &mount : mounts) {
        if (mount.unified || !mount.controllers.contains(controller))
            continue;
        for (const OwnGroup &group : own) {
            if (group.controllers.contains(controller))
                if (const std::optional<QString> folder = folderOf(mount, group.path))
                    return Place{*folder, false};
        }
    }
    for (const Mount &mount : mounts) {
        if (!mount.unified || !listsController(mount.point + QStringLiteral("/cgroup.controllers"), controller))
            continue;
        // Only a group whose controllers are handed down may have children
        // with caps; our own group holds us, so it has them only when it
        // is the root (where processes may stay beside child groups).
        QStringList candidates;
        for (const OwnGroup &group : own) {
            if (group.controllers.isEmpty())
                if (const std::optional<QString> folder = folderOf(mount, group.path))
                    candidates << *folder;
        }
        // The top of the mount is the fallback, tested after our own group.
        candidates << mount.point;
        for (const QString &candidate : candidates) {
            if (listsController(candidate + QStringLiteral("/cgroup.subtree_control"), controller))
                return Place{candidate, true};
        }
    }
    return std::nullopt;
}

// Removes groups that an O.ru which is no longer running left under
// `parent`, once per parent in the life of this process.
void sweepLeftovers(const QString &parent)
{
    static std::mutex lock;
    static QSet<QString> swept;
    {
        std::lock_guard guard(lock);
        if (swept.contains(parent))
            return;
        // Marked before the sweep runs, so another thread asking for the same parent goes on at
        // once instead of waiting.
        swept.insert(parent);
    }
    static const QRegularExpression name(QStringLiteral("^oru-sandbox-(\\d+)-\\d+$"));
    const QStringList entries = QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        const QRegularExpressionMatch match = name.match(entry);
        if (!match.hasMatch())
            continue;
        const pid_t owner = pid_t(match.captured(1).toLongLong());
        // Only ESRCH proves the owner gone; EPERM means that it lives under another user. Groups
        // with our own number are skipped because they may be in use right now.
        if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        // rmdir refuses a group that still holds processes or child groups, so an occupied one
        // stays.
        if (::rmdir((parent + QLatin1Char('/') + entry).toLocal8Bit().constData()) == 0)
            qCInfo(shellLog()) << "removed a sandbox control group left by an earlier run";
    }
}

QString newFolderUnder(const QString &parent)
{
    // Shared by all parents and threads, so no two calls in this process try the same name.
    static std::atomic<quint64> counter{0};
    sweepLeftovers(parent);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QString path = parent + QLatin1Char('/') + QString::fromLatin1(kPrefix)
                             + QString::number(::getpid()) + QLatin1Char('-') + QString::number(++counter);
        if (::mkdir(path.toLocal8Bit().constData(), 0755) == 0)
            return path;
        // A name can already be taken by an earlier process that had our number, and the next
        // count gets past it. Other errors would only repeat, so they end the search with an empty
        // path.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace

std::unique_ptr<SandboxControlGroup> SandboxControlGroup::make(const ShellLimits &limits)
{
    const std::vector<Mount> mounts = cgroupMounts();
    const std::vector<OwnGroup> own = ownGroups();
    const std::optional<Place> pids = placeFor(QStringLiteral("pids"), mounts, own);
    const std::optional<Place> memory = placeFor(QStringLiteral("memory"), mounts, own);

    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<SandboxControlGroup> group(new SandboxControlGroup());
    const QByteArray processes = QByteArray::number(limits.processes);
    const QByteArray bytes = QByteArray::number(limits.memoryBytes);

    // In the unified hierarchy a process belongs to exactly one group. With two folders there,
    // joining the second would take it out of the first and lose that cap, so one folder carries
    // both.
    const bool shared = pids && memory && pids->unified && memory->unified && pids->parent == memory->parent;
    if (pids) {
        const QString folder = newFolderUnder(pids->parent);
        if (!folder.isEmpty()) {
            const Kind kind = pids->unified ? Kind::unified : Kind::pidsV1;
            group->m_folders.push_back({folder, kind});
            // Records whether the cap really holds; the folder is kept for removal either way.
            group->m_processes = writeSmall(folder + QStringLiteral("/pids.max"), processes);
            if (shared) {
                group->m_memory = writeSmall(folder + QStringLiteral("/memory.max"), bytes);
                // Swap counts as memory here: none of it for the sandbox.
                writeSmall(folder + QStringLiteral("/memory.swap.max"), "0");
                // The whole command ends together when it runs out.
                writeSmall(folder + QStringLiteral("/memory.oom.group"), "1");
            }
        }
    }
    if (memory && !shared) {
        const QString folder = newFolderUnder(memory->parent);
        if (!folder.isEmpty()) {
            if (memory->unified) {
                group->m_folders.push_back({folder, Kind::unified});
                group->m_memory = writeSmall(folder + QStringLiteral("/memory.max"), bytes);
                writeSmall(folder + QStringLiteral("/memory.swap.max"), "0");
                writeSmall(folder + QStringLiteral("/memory.oom.group"), "1");
            } else {
                group->m_folders.push_back({folder, Kind::memoryV1});
                // The order matters: the kernel refuses a combined limit below the memory limit,
                // so the memory limit has to come down first.
                group->m_memory = writeSmall(folder + QStringLiteral("/memory.limit_in_bytes"), bytes);
                // Memory and swap together, where swap is counted at all.
                writeSmall(folder + QStringLiteral("/memory.memsw.limit_in_bytes"), bytes);
            }
        }
    }
    if (group->m_folders.empty())
        return nullptr;
    // One accepted cap is enough to keep the group, and capsProcesses() and capsMemory() tell
    // which. With neither, returning null destroys the object, which removes the folders just
    // made.
    if (!group->m_processes && !group->m_memory) {
        qCInfo(shellLog()) << "a control group was made but took no cap; the command's watch keeps the limits";
        return nullptr;
    }
    return group;
}

SandboxControlGroup::~SandboxControlGroup()
{
    for (const Folder &folder : m_folders) {
        const QByteArray path = folder.path.toLocal8Bit();
        // The processes of an ended sandbox leave their group a moment
        // after the sandbox's first process has gone.
        int attempt = 0;
        // At most 199 sleeps of 5 ms, so just under a second for each folder, spent on the calling
        // thread. An error other than EBUSY ends the wait at once.
        while (::rmdir(path.constData()) != 0 && errno == EBUSY && ++attempt < 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (::access(path.constData(), F_OK) == 0)
            qCWarning(shellLog()) << "a sandbox control group could not be removed, errno" << errno
                                  << "; it is removed when O.ru next makes one";
    }
}

bool SandboxControlGroup::add(pid_t pid) const
{
    const QByteArray number = QByteArray::number(pid);
    for (const Folder &folder : m_folders) {
        // Stops at the first refusal without undoing earlier moves, so after false the process may
        // already sit in one of the folders.
        if (!writeSmall(folder.path + QStringLiteral("/cgroup.procs"), number))
            return false;
    }
    return true;
}

SandboxControlGroup::Hits SandboxControlGroup::hits() const
{
    Hits hits;
    // A missing or unreadable event file counts as zero and so reads as no hit. A cap that was not
    // accepted is never reported as hit.
    for (const Folder &folder : m_folders) {
        if (m_processes && (folder.kind == Kind::pidsV1 || folder.kind == Kind::unified)
            && counter(folder.path + QStringLiteral("/pids.events"), "max") > 0)
            hits.processes = true;
        if (m_memory && folder.kind == Kind::memoryV1
            && counter(folder.path + QStringLiteral("/memory.oom_control"), "oom_kill") > 0)
            hits.memory = true;
        if (m_memory && folder.kind == Kind::unified
            && counter(folder.path + QStringLiteral("/memory.events"), "oom_kill") > 0)
            hits.memory = true;
    }
    return hits;
}

QStringList SandboxControlGroup::folders() const
{
    QStringList paths;
    for (const Folder &folder : m_folders)
        paths << folder.path;
    return paths;
}
