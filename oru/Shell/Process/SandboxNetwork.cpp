#include "oru/Shell/Process/SandboxNetwork.h"

#include "oru/Platform/Log.h"
#include "oru/Shell/Process/SandboxSpawn.h"
#include "oru/Shell/Process/ShellLog.h"
#include "oru/Shell/Process/ShellPidfd.h"
#include "oru/Shell/Process/SpawnSetup.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/nsfs.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

// Where the helper finds what we hand it.
constexpr int kUserNamespaceFd = 3;
constexpr int kNetworkNamespaceFd = 4;
constexpr int kReadyFd = 5;
constexpr int kExitFd = 6;
constexpr int kFirstHelperFreeFd = 7;
// Our own descriptors are moved at least this high before the spawn, so
// that putting one in place never overwrites another.
constexpr int kAboveTargets = 16;

ShellFd raised(ShellFd fd)
{
    if (fd.get() >= kAboveTargets)
        return fd;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, kAboveTargets);
    if (moved < 0)
        throw SandboxSpawn::Failure(errno);
    return ShellFd(moved);
}

void endHelper(pid_t pid, const ShellFd &pidfd)
{
    if (pidfd)
        ShellPidfd::sendSignal(pidfd.get(), SIGKILL);
    else
        ::kill(pid, SIGKILL);
    siginfo_t info{};
    if (pidfd) {
        while (::waitid(idtype_t(P_PIDFD), id_t(pidfd.get()), &info, WEXITED) < 0 && errno == EINTR) {
        }
    } else {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// Waits for the helper's "1" on its ready pipe, while the helper and the
// sandbox both live. True when it came.
bool waitReady(int ready, int helper, int init, std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entries[3] = {{ready, POLLIN, 0}, {helper, POLLIN, 0}, {init, POLLIN, 0}};
        const int polled = ::poll(entries, 3, int(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0)
            return false;
        if (entries[0].revents != 0) {
            char said = 0;
            ssize_t got;
            do {
                got = ::read(ready, &said, 1);
            } while (got < 0 && errno == EINTR);
            return got == 1 && said == '1';
        }
        if (entries[1].revents != 0 || entries[2].revents != 0)
            return false; // the helper or the sandbox went away first
    }
}

} // namespace

QByteArray SandboxNetwork::resolverFile()
{
    return QByteArray("nameserver ") + kResolver + "\n";
}

QStringList SandboxNetwork::helperArguments()
{
    QStringList arguments{QStringLiteral("--configure"), QStringLiteral("--mtu=65520"),
                          // Host loopback services stay out of reach.
                          QStringLiteral("--disable-host-loopback"), QStringLiteral("--enable-seccomp")};
    // As root the helper can put itself in an empty mount namespace and
    // drop its capabilities; an ordinary user has none to drop and may not
    // make that namespace.
    if (::geteuid() == 0)
        arguments << QStringLiteral("--enable-sandbox");
    arguments << QStringLiteral("--userns-path=/proc/self/fd/%1").arg(kUserNamespaceFd)
              << QStringLiteral("--netns-type=path") << QStringLiteral("--ready-fd=%1").arg(kReadyFd)
              << QStringLiteral("--exit-fd=%1").arg(kExitFd)
              << QStringLiteral("/proc/self/fd/%1").arg(kNetworkNamespaceFd) << QStringLiteral("tap0");
    return arguments;
}

std::unique_ptr<SandboxNetwork> SandboxNetwork::attach(const QString &helper, pid_t init, int initFd,
                                                       std::chrono::milliseconds limit)
{
    const QByteArray program = helper.toLocal8Bit();
    if (::access(program.constData(), X_OK) != 0)
        throw SandboxSpawn::Unprovable(SandboxSpawn::Unprovable::Reason::noNetworkHelper);

    ShellFd network(::open(QByteArray("/proc/" + QByteArray::number(init) + "/ns/net").constData(),
                           O_RDONLY | O_CLOEXEC));
    if (!network)
        throw SandboxSpawn::Failure(errno);
    // Still the sandbox's first process: the namespace opened is its own.
    if (ShellPidfd::sendSignal(initFd, 0) != 0)
        throw SandboxSpawn::Failure(ESRCH);
    // The helper must join the user namespace that owns the network one
    // (for an ordinary user, bubblewrap's first; its command runs in a
    // second one nested inside, which gives no rights over the network).
    ShellFd owner(::ioctl(network.get(), NS_GET_USERNS));
    if (!owner)
        throw SandboxSpawn::Failure(errno);
    network = raised(std::move(network));
    owner = raised(std::move(owner));
    SandboxSpawn::Pipe ready = SandboxSpawn::makePipe();
    SandboxSpawn::Pipe exit = SandboxSpawn::makePipe();
    ready.read = raised(std::move(ready.read));
    ready.write = raised(std::move(ready.write));
    exit.read = raised(std::move(exit.read));
    exit.write = raised(std::move(exit.write));

    SpawnSetup setup;
    posix_spawn_file_actions_t *actions = setup.actions();
    const int steps[] = {
        ::posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0),
        ::posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0),
        ::posix_spawn_file_actions_adddup2(actions, 1, 2),
        ::posix_spawn_file_actions_adddup2(actions, owner.get(), kUserNamespaceFd),
        ::posix_spawn_file_actions_adddup2(actions, network.get(), kNetworkNamespaceFd),
        ::posix_spawn_file_actions_adddup2(actions, ready.write.get(), kReadyFd),
        ::posix_spawn_file_actions_adddup2(actions, exit.read.get(), kExitFd),
        ::posix_spawn_file_actions_addclosefrom_np(actions, kFirstHelperFreeFd),
    };
    SpawnSetup::check(steps);

    std::vector<QByteArray> words{program};
    for (const QString &argument : helperArguments())
        words.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    char *envp[] = {nullptr};

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.constData(), actions, setup.attributes(), argv.data(), envp);
    ready.write.reset();
    exit.read.reset();
    if (spawned != 0)
        throw SandboxSpawn::Failure(spawned);

    ShellFd pidfd(ShellPidfd::open(pid));
    if (!pidfd) {
        const int error = errno;
        endHelper(pid, pidfd);
        throw SandboxSpawn::Failure(error);
    }
    if (!waitReady(ready.read.get(), pidfd.get(), initFd, limit)) {
        qCWarning(shellLog()) << "the network helper did not come up for a sandbox; the command is not started";
        endHelper(pid, pidfd);
        throw SandboxSpawn::Failure(ENETDOWN);
    }
    return std::unique_ptr<SandboxNetwork>(new SandboxNetwork(pid, std::move(pidfd), std::move(exit.write)));
}

SandboxNetwork::SandboxNetwork(pid_t pid, ShellFd pidfd, ShellFd exitPipe)
    : m_pid(pid), m_pidfd(std::move(pidfd)), m_exitPipe(std::move(exitPipe))
{
}

SandboxNetwork::~SandboxNetwork()
{
    end();
}

void SandboxNetwork::end()
{
    if (m_ended)
        return;
    m_ended = true;
    m_exitPipe.reset();
    endHelper(m_pid, m_pidfd);
    m_pidfd.reset();
}
