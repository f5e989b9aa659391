#include "oru/Shell/Process/SandboxSpawn.h"

#include "oru/Platform/Log.h"
#include "oru/Shell/Process/SandboxWatch.h"
#include "oru/Shell/Process/ShellLog.h"
#include "oru/Shell/Process/ShellPidfd.h"
#include "oru/Shell/Process/SpawnSetup.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

// Where bubblewrap's report and block pipe sit in the child.
constexpr int kInfoFd = 3;
constexpr int kBlockFd = 4;
// Where a sandbox made ahead reads its command from.
constexpr int kCommandFd = 5;
// Where bubblewrap reads the sandbox's resolver file from.
constexpr int kResolverFd = 6;
// Our own pipe ends are kept above these before the spawn, so that putting
// one in place never overwrites another.
constexpr int kFirstFreeFd = 7;

// NUL-terminated C strings for argv and envp, ended by a null entry.
class CStrings
{
public:
    explicit CStrings(const QStringList &texts)
    {
        m_bytes.reserve(size_t(texts.size()));
        for (const QString &text : texts)
            m_bytes.push_back(text.toUtf8());
        for (QByteArray &bytes : m_bytes)
            m_pointers.push_back(bytes.data());
        m_pointers.push_back(nullptr);
    }
    char *const *get() { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_bytes;
    std::vector<char *> m_pointers;
};

// A connected pair of sockets, close-on-exec, as a one-way channel.
SandboxSpawn::Pipe makeSocketPair()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw SandboxSpawn::Failure(errno);
    return {ShellFd(ends[0]), ShellFd(ends[1])};
}

// The descriptor moved to kFirstFreeFd or above (still close-on-exec).
void keepAboveStandardFds(ShellFd &fd)
{
    if (fd.get() >= kFirstFreeFd)
        return;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, kFirstFreeFd);
    if (moved < 0)
        throw SandboxSpawn::Failure(errno);
    fd.reset(moved);
}

// Ends a child whose start failed and collects it, so none outlives it.
void endChild(pid_t pid, const ShellFd &init)
{
    ::killpg(pid, SIGKILL);
    ::kill(pid, SIGKILL);
    if (init)
        ShellPidfd::sendSignal(init.get(), SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// What bubblewrap wrote on its way out, for the log.
QByteArray whatItSaid(int readEnd)
{
    QByteArray said(4096, Qt::Uninitialized);
    pollfd entry{readEnd, POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0)
        return {};
    const ssize_t got = ::read(readEnd, said.data(), size_t(said.size()));
    return got > 0 ? said.left(got).trimmed() : QByteArray();
}

// bubblewrap's report: one JSON object naming the namespace's init.
std::optional<QJsonObject> readReport(int infoFd, std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    QByteArray report;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            throw SandboxSpawn::Failure(ETIMEDOUT);
        pollfd entry{infoFd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            throw SandboxSpawn::Failure(errno);
        if (ready == 0)
            continue;
        char chunk[1024];
        const ssize_t got = ::read(infoFd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt; // closed before a report: no sandbox
        report.append(chunk, got);
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(report, &error);
        if (error.error == QJsonParseError::NoError && document.isObject())
            return document.object();
    }
}

std::optional<ino_t> inodeOf(const QByteArray &path)
{
    struct stat info{};
    if (::stat(path.constData(), &info) != 0)
        return std::nullopt;
    return info.st_ino;
}

// The proof that the command is confined: `init` is our child's child and
// the first process of a pid namespace that is not ours.
bool confined(pid_t child, pid_t init, const QJsonObject &report)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(init));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    bool parentIsChild = false;
    bool firstOfNamespace = false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("PPid:"))
            parentIsChild = line.mid(5).trimmed().toLongLong() == child;
        if (line.startsWith("NSpid:")) {
            const QList<QByteArray> numbers = line.mid(6).simplified().split(' ');
            firstOfNamespace = numbers.size() >= 2 && numbers.last() == "1";
        }
    }
    const std::optional<ino_t> theirs = inodeOf(QByteArray("/proc/") + QByteArray::number(init) + "/ns/pid");
    const std::optional<ino_t> ours = inodeOf("/proc/self/ns/pid");
    if (!theirs || !ours || *theirs == *ours)
        return false;
    if (report.contains(QStringLiteral("pid-namespace"))
        && report.value(QStringLiteral("pid-namespace")).toInteger() != qint64(*theirs))
        return false;
    return parentIsChild && firstOfNamespace;
}

// The sandbox's resolver file, read by bubblewrap from the start.
ShellFd resolverFile()
{
    ShellFd file(::memfd_create("oru-resolver", MFD_CLOEXEC));
    if (!file)
        throw SandboxSpawn::Failure(errno);
    const QByteArray text = SandboxNetwork::resolverFile();
    if (::write(file.get(), text.constData(), size_t(text.size())) != text.size()
        || ::lseek(file.get(), 0, SEEK_SET) != 0)
        throw SandboxSpawn::Failure(errno ? errno : EIO);
    return file;
}

// The size of the sandbox's /tmp: whole pages, at least one (a size of
// 0 would mean no limit at all).
qint64 tmpSize(const ShellLimits &limits)
{
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const qint64 page = pageSize > 0 ? qint64(pageSize) : 4096;
    const qint64 wanted = std::max(limits.tmpBytes, page);
    return (wanted + page - 1) / page * page;
}

} // namespace

namespace SandboxSpawn {

Failure::Failure(int code)
    : TaskToolError(QStringLiteral("The shell could not start (") + QString::fromLocal8Bit(std::strerror(code))
                    + QStringLiteral(")."))
    , m_code(code)
{
}

Pipe makePipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw Failure(errno);
    return {ShellFd(ends[0]), ShellFd(ends[1])};
}

QString Unprovable::textFor(Reason reason)
{
    switch (reason) {
    case Reason::missing:
        return QStringLiteral("The shell cannot start. O.ru runs commands only inside a sandbox, and bubblewrap "
                              "(the \"bubblewrap\" package) is not installed on this computer.");
    case Reason::noNamespaces:
        return QStringLiteral("The shell cannot start. O.ru runs commands only inside a sandbox, and this system "
                              "does not let bubblewrap make one (user namespaces are turned off).");
    case Reason::noNetworkHelper:
        return QStringLiteral("The shell cannot start. O.ru gives commands the network only through its own "
                              "network namespace, and slirp4netns (the \"slirp4netns\" package) is not installed "
                              "on this computer.");
    }
    return {};
}

Unprovable::Unprovable(Reason reason) : TaskToolError(textFor(reason)), m_reason(reason) {}

QString resolverPlace(const QString &hostResolver)
{
    // Where the sandbox finds the resolver file: a link (to a resolver
    // daemon's file under /run, say) is followed as the sandbox will follow
    // it, even when its target is missing here.
    QString path = QDir::cleanPath(hostResolver);
    for (int hop = 0; hop < 16; ++hop) {
        const QFileInfo info(path);
        if (!info.isSymLink())
            break;
        path = QDir::cleanPath(info.symLinkTarget());
    }
    return path;
}

QStringList sandboxArguments(const ShellConfinement &confinement, const QString &folder, const QStringList &command)
{
    // A user namespace for root too, and no capability kept: run by root,
    // bubblewrap would otherwise leave the command every capability root has.
    // The network namespace is always its own (the helper connects it).
    QStringList arguments{QStringLiteral("--die-with-parent"),    QStringLiteral("--new-session"),
                          QStringLiteral("--unshare-user"),       QStringLiteral("--unshare-pid"),
                          QStringLiteral("--unshare-ipc"),        QStringLiteral("--unshare-uts"),
                          QStringLiteral("--unshare-cgroup-try"), QStringLiteral("--unshare-net"),
                          QStringLiteral("--cap-drop"),           QStringLiteral("ALL")};
    arguments << QStringLiteral("--info-fd") << QString::number(kInfoFd) << QStringLiteral("--block-fd")
              << QString::number(kBlockFd);

    // The system, read-only. The top-level program folders are links into
    // /usr on current systems and real folders on older ones.
    arguments << QStringLiteral("--ro-bind") << QStringLiteral("/usr") << QStringLiteral("/usr");
    for (const char *top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        const QString path = QString::fromLatin1(top);
        const QFileInfo info(path);
        if (info.isSymLink())
            arguments << QStringLiteral("--symlink") << info.symLinkTarget() << path;
        else if (info.isDir())
            arguments << QStringLiteral("--ro-bind") << path << path;
    }
    arguments << QStringLiteral("--ro-bind") << QStringLiteral("/etc") << QStringLiteral("/etc");
    arguments << QStringLiteral("--ro-bind-try") << QStringLiteral("/opt") << QStringLiteral("/opt");
    // Names are looked up through the network helper's forwarder; the
    // host's resolver (often on its own loopback) is out of reach.
    if (confinement.network)
        arguments << QStringLiteral("--ro-bind-data") << QString::number(kResolverFd)
                  << resolverPlace(confinement.hostResolver);

    // The only places it may write besides the sandbox folder are its /tmp
    // and /dev/shm, each of a bounded size. /dev itself and the root are
    // memory file systems of bubblewrap's: read-only once built.
    const QString memorySize = QString::number(tmpSize(confinement.limits));
    arguments << QStringLiteral("--proc") << QStringLiteral("/proc") << QStringLiteral("--dev") << QStringLiteral("/dev")
              << QStringLiteral("--size") << memorySize << QStringLiteral("--tmpfs") << QStringLiteral("/dev/shm")
              << QStringLiteral("--remount-ro") << QStringLiteral("/dev") << QStringLiteral("--size") << memorySize
              << QStringLiteral("--tmpfs") << QStringLiteral("/tmp");
    arguments << QStringLiteral("--bind") << folder << folder << QStringLiteral("--chdir") << folder
              << QStringLiteral("--remount-ro") << QStringLiteral("/");
    arguments << QStringLiteral("--") << command;
    return arguments;
}

namespace {

// A confined child that has been made and proven but not let go yet.
struct Confined
{
    pid_t pid = -1;
    ShellFd pidfd;
    ShellFd init;
    ShellFd output; // read end of the child's output
    ShellFd block;  // write end of bubblewrap's block pipe
    std::shared_ptr<SandboxWatch> watch; // its network, limits and watch
};

// Resource limits of the sandbox's first process: everything it starts
// inherits them, and nothing in the sandbox may raise them again (that
// needs a capability the sandbox does not have). A limit is never set above
// what O.ru itself may have. The memory of each process is limited only
// where no control group caps the memory of all together: there a process
// that grows too large is ended by the group (which says so) rather than
// refused memory by the kernel (which only the process hears of).
void applyResourceLimits(pid_t init, const ShellLimits &limits, bool groupCapsMemory)
{
    const auto bytes = [](qint64 value) { return rlim_t(std::max<qint64>(value, 0)); };
    const qint64 cpu = limits.cpu.count();
    struct Entry
    {
        __rlimit_resource resource;
        rlim_t soft;
        rlim_t hard;
    };
    const Entry entries[] = {
        // Counted per user namespace for an ordinary user; the kernel
        // exempts root, whose processes the control group or the watch caps.
        {RLIMIT_NPROC, bytes(limits.processes), bytes(limits.processes)},
        {RLIMIT_DATA, bytes(limits.memoryBytes), bytes(limits.memoryBytes)},
        {RLIMIT_FSIZE, bytes(limits.fileBytes), bytes(limits.fileBytes)},
        // Past the soft limit the process gets a signal that ends it unless
        // it handles it; past the hard one it is killed.
        {RLIMIT_CPU, bytes(cpu), bytes(cpu + 10)},
        // A process ended for a limit leaves no core file in the folder.
        {RLIMIT_CORE, 0, 0},
    };
    for (const Entry &entry : entries) {
        if (entry.resource == RLIMIT_DATA && groupCapsMemory)
            continue;
        rlimit now{};
        if (::prlimit(init, entry.resource, nullptr, &now) != 0)
            throw SandboxSpawn::Failure(errno);
        const rlimit wanted{std::min(entry.soft, now.rlim_max), std::min(entry.hard, now.rlim_max)};
        if (::prlimit(init, entry.resource, &wanted, nullptr) != 0)
            throw SandboxSpawn::Failure(errno);
    }
}

struct SandboxRoot
{
    ShellFd root;
    ShellFd tmp;
    ShellFd shm;
};

// `name` under `root` when it is a memory file system of `bytes`.
ShellFd sizedMemoryFolder(int root, const char *name, qint64 bytes)
{
    ShellFd folder(::openat(root, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct statfs system{};
    if (!folder || ::fstatfs(folder.get(), &system) != 0 || system.f_type != TMPFS_MAGIC
        || qint64(system.f_blocks) * qint64(system.f_bsize) != bytes)
        return {};
    return folder;
}

// Waits until bubblewrap has built the sandbox's root (it is not ours, and
// its /tmp and /dev/shm are memory file systems of the size asked for) and
// opens the root, /tmp and /dev/shm for the watch. The held side finishes
// building before it waits on its block pipe, so this does not wait long.
SandboxRoot openSandboxRoot(pid_t init, int initFd, qint64 tmpBytes, std::chrono::milliseconds limit)
{
    struct stat ours{};
    if (::stat("/", &ours) != 0)
        throw SandboxSpawn::Failure(errno);
    const QByteArray rootPath = QByteArray("/proc/") + QByteArray::number(init) + "/root";
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    while (true) {
        ShellFd root(::open(rootPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat theirs{};
        if (root && ::fstat(root.get(), &theirs) == 0
            && (theirs.st_dev != ours.st_dev || theirs.st_ino != ours.st_ino)) {
            ShellFd tmp = sizedMemoryFolder(root.get(), "tmp", tmpBytes);
            ShellFd shm = sizedMemoryFolder(root.get(), "dev/shm", tmpBytes);
            if (tmp && shm)
                return {std::move(root), std::move(tmp), std::move(shm)};
        }
        if (Clock::now() >= deadline)
            throw SandboxSpawn::Failure(ETIMEDOUT);
        pollfd entry{initFd, POLLIN, 0};
        if (::poll(&entry, 1, 1) > 0)
            throw SandboxSpawn::Failure(ESRCH); // the sandbox ended while it was being built
    }
}

// Puts the network helper, the limits and the watch in place around a
// proven sandbox that is still held.
std::shared_ptr<SandboxWatch> equip(const ShellConfinement &confinement, const QString &folder, pid_t initPid,
                                    const ShellFd &init)
{
    SandboxWatch::Parts parts;
    parts.limits = confinement.limits;
    parts.folder = folder;
    parts.init = initPid;
    parts.initFd.reset(::fcntl(init.get(), F_DUPFD_CLOEXEC, kFirstFreeFd));
    if (!parts.initFd)
        throw SandboxSpawn::Failure(errno);
    SandboxRoot root = openSandboxRoot(initPid, init.get(), tmpSize(confinement.limits), confinement.reportLimit);
    parts.root = std::move(root.root);
    parts.tmp = std::move(root.tmp);
    parts.shm = std::move(root.shm);
    // Only once bubblewrap has built the sandbox: both set up the loopback
    // of the namespace, and bubblewrap gives up when the helper was first.
    if (confinement.network)
        parts.network =
            SandboxNetwork::attach(confinement.networkHelper, initPid, init.get(), confinement.reportLimit);
    if (confinement.limits.controlGroups) {
        parts.group = SandboxControlGroup::make(confinement.limits);
        if (parts.group && !parts.group->add(initPid)) {
            qCWarning(shellLog()) << "the sandbox could not be put in its control group, errno" << errno
                                  << "; its watch keeps the limits instead";
            parts.group.reset();
        }
    }
    applyResourceLimits(initPid, confinement.limits, parts.group && parts.group->capsMemory());
    return SandboxWatch::start(std::move(parts));
}

// Ends a child that will not run, and what lives beside its sandbox.
void abandon(Confined &child)
{
    endChild(child.pid, child.init);
    if (child.watch)
        child.watch->finish();
}

// Starts bubblewrap around `arguments` and proves the sandbox, leaving the
// sandboxed side held back on its block pipe. `extra`, when given, is put in
// place as descriptor kCommandFd in the child. Throws Failure or Unprovable;
// nothing outlives a failed start.
Confined startConfined(const ShellConfinement &confinement, const QString &folderPath,
                       const QStringList &environment, const QStringList &arguments, ShellFd *extra)
{
    const QByteArray bubblewrap = confinement.bubblewrap.toLocal8Bit();
    if (::access(bubblewrap.constData(), X_OK) != 0)
        throw SandboxSpawn::Unprovable(SandboxSpawn::Unprovable::Reason::missing);

    SandboxSpawn::Pipe output = SandboxSpawn::makePipe();
    SandboxSpawn::Pipe info = SandboxSpawn::makePipe();
    // A socket pair rather than a pipe: when the sandbox is gone before it
    // is let go, sending to it fails with an error instead of a SIGPIPE that
    // would end O.ru.
    SandboxSpawn::Pipe block = makeSocketPair();
    keepAboveStandardFds(output.write);
    keepAboveStandardFds(info.write);
    keepAboveStandardFds(block.read);
    if (extra)
        keepAboveStandardFds(*extra);
    ShellFd resolver;
    if (confinement.network) {
        resolver = resolverFile();
        keepAboveStandardFds(resolver);
    }

    SpawnSetup setup;
    posix_spawn_file_actions_t *actions = setup.actions();
    const QByteArray folder = folderPath.toLocal8Bit();
    std::vector<int> steps = {
        ::posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0),
        ::posix_spawn_file_actions_adddup2(actions, output.write.get(), 1),
        ::posix_spawn_file_actions_adddup2(actions, output.write.get(), 2),
        ::posix_spawn_file_actions_adddup2(actions, info.write.get(), kInfoFd),
        ::posix_spawn_file_actions_adddup2(actions, block.read.get(), kBlockFd),
    };
    if (extra)
        steps.push_back(::posix_spawn_file_actions_adddup2(actions, extra->get(), kCommandFd));
    if (resolver)
        steps.push_back(::posix_spawn_file_actions_adddup2(actions, resolver.get(), kResolverFd));
    steps.push_back(::posix_spawn_file_actions_addclosefrom_np(actions, kFirstFreeFd));
    steps.push_back(::posix_spawn_file_actions_addchdir_np(actions, folder.constData()));
    SpawnSetup::check(steps);

    CStrings argv(QStringList{confinement.bubblewrap} + SandboxSpawn::sandboxArguments(confinement, folderPath, arguments));
    CStrings envp(environment);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, bubblewrap.constData(), actions, setup.attributes(), argv.get(), envp.get());
    output.write.reset();
    info.write.reset();
    block.read.reset();
    resolver.reset();
    if (extra)
        extra->reset();
    if (spawned != 0)
        throw SandboxSpawn::Failure(spawned);

    ShellFd init;
    ShellFd pidfd(ShellPidfd::open(pid));
    if (!pidfd) {
        const int error = errno;
        endChild(pid, init);
        throw SandboxSpawn::Failure(error);
    }

    std::optional<QJsonObject> report;
    try {
        report = readReport(info.read.get(), confinement.reportLimit);
    } catch (const SandboxSpawn::Failure &failure) {
        qCWarning(shellLog()) << "the sandbox did not report, errno" << failure.code() << "; the start is given up";
        endChild(pid, init);
        throw;
    }
    if (!report) {
        const QByteArray said = whatItSaid(output.read.get());
        qCWarning(shellLog()) << "bubblewrap could not make its sandbox:" << Log::masked(QString::fromUtf8(said))
                              << "; the command is refused";
        endChild(pid, init);
        throw SandboxSpawn::Unprovable(SandboxSpawn::Unprovable::Reason::noNamespaces);
    }

    const pid_t initPid = pid_t(report->value(QStringLiteral("child-pid")).toInteger(-1));
    if (initPid > 0)
        init.reset(ShellPidfd::open(initPid));
    // Opened before the check, so the process checked is the one held.
    if (!init || !confined(pid, initPid, *report) || ShellPidfd::sendSignal(init.get(), 0) != 0) {
        qCWarning(shellLog()) << "the command's sandbox could not be proven; it is ended before it runs";
        endChild(pid, init);
        throw SandboxSpawn::Failure(EPERM);
    }
    std::shared_ptr<SandboxWatch> watch;
    try {
        watch = equip(confinement, folderPath, initPid, init);
    } catch (...) {
        // bubblewrap says why when its sandbox failed while being built.
        const QByteArray said = whatItSaid(output.read.get());
        if (said.isEmpty())
            qCWarning(shellLog()) << "the sandbox's network or limits could not be put in place; it is ended before "
                                     "it runs";
        else
            qCWarning(shellLog()) << "the sandbox failed while its network and limits were put in place:"
                                  << Log::masked(QString::fromUtf8(said)) << "; it is ended before it runs";
        endChild(pid, init);
        throw;
    }
    return Confined{pid,    std::move(pidfd), std::move(init), std::move(output.read), std::move(block.write),
                    std::move(watch)};
}

// Lets the proven sandbox run its program.
void letGo(Confined &child)
{
    const char go = 'g';
    ssize_t sent = -1;
    do {
        sent = ::send(child.block.get(), &go, 1, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != 1) {
        const int error = errno;
        qCWarning(shellLog()) << "releasing the sandboxed command failed, errno" << error << "; it is ended";
        abandon(child);
        throw SandboxSpawn::Failure(ESRCH);
    }
    child.block.reset();
}

std::shared_ptr<SandboxProcess> processOf(Confined child, SandboxProcess::Handler handler,
                                      std::shared_ptr<SandboxProcessRegistry> registry, std::function<void()> markWedged)
{
    SandboxProcess::Parts parts;
    parts.pid = child.pid;
    parts.pidfd = std::move(child.pidfd);
    parts.readEnd = std::move(child.output);
    parts.descendants = SandboxDescendants(std::move(child.init));
    // The watch hears of the command's end first, and the run of a limit
    // it hit before it hears how the command ended.
    parts.handler = child.watch ? child.watch->attach(std::move(handler)) : std::move(handler);
    parts.registry = std::move(registry);
    parts.markWedged = std::move(markWedged);
    return SandboxProcess::start(std::move(parts));
}

} // namespace

std::shared_ptr<SandboxProcess> spawn(Request request)
{
    Q_ASSERT(!request.arguments.isEmpty());
    Confined child = startConfined(request.confinement, request.folder, request.environment, request.arguments, nullptr);
    letGo(child);
    return processOf(std::move(child), std::move(request.handler), request.registry, std::move(request.markWedged));
}

// ---- a sandbox made ahead of its command

struct Spare::Held
{
    Confined child;
    ShellFd command; // our end of the channel the launcher reads the command from
    QString folder;
    QStringList environment;
    dev_t device = 0;
    ino_t inode = 0;
};

Spare::Spare(std::unique_ptr<Held> held)
    : m_held(std::move(held))
{
}

Spare::~Spare()
{
    if (m_held)
        abandon(m_held->child);
}

QStringList Spare::launcherArguments(const QString &shell)
{
    // Reads the command text up to its NUL from the channel, closes the
    // channel, and becomes the same shell a command started cold runs in.
    // The launcher is our own fixed text: the command is only ever an
    // argument of the shell it turns into.
    return {shell, QStringLiteral("-f"), QStringLiteral("-c"),
            QStringLiteral("print -rn -u %1 r; IFS= read -r -d '' -u %1 c || exit 125; exec %1<&-; unset SHLVL; "
                           "exec %2 -f -c -- \"$c\"")
                .arg(kCommandFd)
                .arg(shell)};
}

std::unique_ptr<Spare> Spare::prepare(const ShellConfinement &confinement, const QString &folder,
                                      const QStringList &environment)
{
    struct stat before{};
    if (::stat(folder.toLocal8Bit().constData(), &before) != 0)
        throw Failure(errno);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw Failure(errno);
    ShellFd ours(ends[0]);
    ShellFd theirs(ends[1]);
    Confined child = startConfined(confinement, folder, environment, launcherArguments(QStringLiteral("/bin/zsh")),
                                   &theirs);
    // The launcher may start now: it runs nothing but the read until a
    // command is handed over. It says when it waits, so a command handed
    // over later finds the shell already started.
    letGo(child);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + confinement.reportLimit;
    char ready = 0;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{ours.get(), POLLIN, 0};
        const int polled = left.count() > 0 ? ::poll(&entry, 1, int(left.count())) : 0;
        if (polled < 0 && errno == EINTR)
            continue;
        const ssize_t got = polled > 0 ? ::recv(ours.get(), &ready, 1, 0) : -1;
        if (got == 1 && ready == 'r')
            break;
        qCWarning(shellLog()) << "a sandbox made ahead did not start its shell; it is ended";
        abandon(child);
        throw Failure(polled == 0 ? ETIMEDOUT : EPIPE);
    }
    auto held = std::make_unique<Held>();
    held->child = std::move(child);
    held->command = std::move(ours);
    held->folder = folder;
    held->environment = environment;
    held->device = before.st_dev;
    held->inode = before.st_ino;
    return std::unique_ptr<Spare>(new Spare(std::move(held)));
}

bool Spare::suits(const QString &folder, const QStringList &environment) const
{
    if (!m_held || m_held->folder != folder || m_held->environment != environment)
        return false;
    // The folder it was made over must still be the sandbox folder: one
    // removed and made again is another folder, which the spare cannot see.
    struct stat now{};
    if (::stat(folder.toLocal8Bit().constData(), &now) != 0)
        return false;
    if (now.st_dev != m_held->device || now.st_ino != m_held->inode)
        return false;
    // Still waiting: its shell has not ended meanwhile.
    siginfo_t info{};
    return ::waitid(P_PID, id_t(m_held->child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

std::shared_ptr<SandboxProcess> Spare::release(const QString &command, SandboxProcess::Handler handler,
                                           std::shared_ptr<SandboxProcessRegistry> registry,
                                           std::function<void()> markWedged)
{
    if (!m_held)
        throw Failure(ESRCH);
    QByteArray text = command.toUtf8();
    // The launcher reads up to the first NUL, as a command line passed
    // cold would be cut there too.
    text.truncate(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0'));
    text.append('\0');
    if (m_held->child.watch)
        m_held->child.watch->commandStarts();
    qsizetype sent = 0;
    while (sent < text.size()) {
        const ssize_t wrote = ::send(m_held->command.get(), text.constData() + sent, size_t(text.size() - sent),
                                     MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            const int error = errno;
            qCWarning(shellLog()) << "handing a command to a waiting sandbox failed, errno" << error;
            throw Failure(error ? error : EPIPE);
        }
        sent += wrote;
    }
    m_held->command.reset();
    std::unique_ptr<Held> held = std::move(m_held);
    return processOf(std::move(held->child), std::move(handler), std::move(registry), std::move(markWedged));
}

} // namespace SandboxSpawn
