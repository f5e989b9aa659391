/*
 * Watches one sandbox from a detached thread and clears away what lives beside it. run() sleeps on
 * the sandbox's pidfd and an eventfd, with the watch interval as its timeout, and measures the
 * limits through look(). The first hit is kept in m_hit, reported to the handler and followed by a
 * kill. finish() takes a last measurement before it drops the parts that measurement reads. m_lock
 * guards the measuring state and m_deliverLock the events; the two are never held together, so
 * they cannot deadlock against each other.
 */
#include "oru/Shell/Process/SandboxWatch.h"

#include "oru/Platform/Log.h"
#include "oru/Shell/Process/ShellLog.h"
#include "oru/Shell/Process/ShellPidfd.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace {

// How long finishing waits for a sandbox whose end was reported (its
// processes go within moments of its first one).
constexpr int kGoneWaitMs = 2000;
// /tmp counts as full with less than this left.
constexpr qint64 kTmpSlack = 16 * 1024;

// A pidfd becomes readable when its process exits, so this doubles as a wait for that. A timeout
// and a poll error both give false; an interrupted wait starts over with the full timeout.
bool readable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    while (true) {
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

// The value of `key` ("Threads:", "RssAnon:") in a /proc status text.
qint64 statusValue(const QByteArray &status, const QByteArray &key)
{
    const qsizetype at = status.indexOf(key);
    if (at < 0 || (at > 0 && status[at - 1] != '\n'))
        return 0;
    const qsizetype end = status.indexOf('\n', at);
    // For "Threads:\t12\n" the slice after the key is "\t12", which simplifies to "12". For
    // "RssAnon:\t 2048 kB" the split leaves "2048" first and drops the unit, so the caller must
    // scale it.
    const QList<QByteArray> parts = status.mid(at + key.size(), end < 0 ? -1 : end - at - key.size()).simplified().split(' ');
    return parts.isEmpty() ? 0 : parts[0].toLongLong();
}

QByteArray readAt(int folder, const char *path)
{
    const int fd = ::openat(folder, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    QByteArray text(4096, Qt::Uninitialized);
    ssize_t got;
    do {
        got = ::read(fd, text.data(), size_t(text.size()));
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    return got > 0 ? text.left(got) : QByteArray();
}

} // namespace

std::shared_ptr<SandboxWatch> SandboxWatch::start(Parts parts)
{
    std::shared_ptr<SandboxWatch> watch(new SandboxWatch(std::move(parts)));
    // The thread's own reference keeps the watch alive until run() returns, so the destructor
    // cannot run underneath it.
    std::thread([watch] { watch->run(); }).detach();
    return watch;
}

SandboxWatch::SandboxWatch(Parts parts)
    : m_parts(std::move(parts))
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_workspace(m_parts.folder, m_parts.limits.workspaceBytes)
{
    m_workspace.begin();
}

void SandboxWatch::commandStarts()
{
    std::lock_guard guard(m_lock);
    m_workspace.begin();
}

SandboxWatch::~SandboxWatch()
{
    finish();
}

void SandboxWatch::wake() const
{
    const std::uint64_t one = 1;
    // EAGAIN means the eventfd's counter is full, so it is already readable and the thread wakes
    // anyway.
    if (m_wake && ::write(m_wake.get(), &one, sizeof one) < 0 && errno != EAGAIN)
        qCWarning(shellLog()) << "waking a sandbox's watch failed, errno" << errno << "; it looks at its next tick";
}

SandboxProcess::Handler SandboxWatch::attach(SandboxProcess::Handler handler)
{
    {
        // The handler is stored before m_attached is set: tick() measures nothing until then, so a
        // hit it finds has a receiver.
        std::lock_guard guard(m_deliverLock);
        m_handler = handler;
    }
    {
        std::lock_guard guard(m_lock);
        m_attached = true;
    }
    wake(); // measures the folder's starting size at once
    std::shared_ptr<SandboxWatch> self = shared_from_this();
    return [self, handler](const TaskShellEvent &event) {
        const bool ending = event.kind == TaskShellEvent::Kind::exit
                            || event.kind == TaskShellEvent::Kind::exitUnknown;
        if (ending) {
            // The sandbox is gone: whatever limit ended it is known now,
            // and said before how it ended.
            self->finish();
            // Must come before m_deliverLock is taken below, because deliverFailure() locks that
            // same non-recursive mutex.
            self->deliverFailure();
        }
        std::lock_guard guard(self->m_deliverLock);
        // Set under the lock that deliverFailure() checks it under, so no failure can follow the
        // exit event.
        if (ending)
            self->m_exitPassed = true;
        if (handler)
            handler(event);
    };
}

void SandboxWatch::run()
{
    // At least 1 ms: zero would make the loop spin, and a negative timeout would let poll() sleep
    // without end.
    const int interval = int(std::max<qint64>(1, m_parts.limits.watchInterval.count()));
    while (true) {
        pollfd entries[2] = {{m_parts.initFd.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
        const int polled = ::poll(entries, 2, interval);
        if (polled < 0 && errno != EINTR) {
            qCWarning(shellLog()) << "a sandbox's watch could not wait, errno" << errno
                                  << "; it ends what lives beside the sandbox now";
            finish();
            return;
        }
        // Reading sets the eventfd's counter back to zero; otherwise poll() would return at once
        // on each round.
        if (entries[1].revents & POLLIN) {
            std::uint64_t count = 0;
            if (::read(m_wake.get(), &count, sizeof count) < 0 && errno != EAGAIN)
                qCWarning(shellLog()) << "reading a sandbox watch's wake failed, errno" << errno;
        }
        {
            std::lock_guard guard(m_lock);
            if (m_finished)
                return;
        }
        if (entries[0].revents != 0) {
            // Its first process died, and with it every other one.
            finish();
            deliverFailure();
            return;
        }
        tick();
    }
}

void SandboxWatch::tick()
{
    std::optional<ShellLimit> found;
    {
        // Held for the whole measurement, so finish() cannot drop the control group or the folders
        // while look() reads them.
        std::lock_guard guard(m_lock);
        if (!m_attached || m_finished || m_hit)
            return;
        found = look(false);
        if (!found)
            return;
        m_hit = found;
    }
    qCWarning(shellLog()) << "a command went past a sandbox limit (" << int(*found) << "); it is stopped";
    // Reported before the kill: the kill brings on the exit event, after which a failure is no
    // longer passed on.
    deliverFailure();
    ShellPidfd::sendSignal(m_parts.initFd.get(), SIGKILL);
}

// The order of the checks decides which limit is named when several were passed: processes,
// memory, /tmp, /dev/shm, then the sandbox folder. The control group's counters are asked first,
// and the census only stands in for what the group does not cap.
std::optional<ShellLimit> SandboxWatch::look(bool last)
{
    const ShellLimits &limits = m_parts.limits;
    SandboxControlGroup::Hits hits;
    if (m_parts.group)
        hits = m_parts.group->hits();
    if (hits.processes)
        return ShellLimit::processes;
    if (hits.memory)
        return ShellLimit::memory;
    const bool countProcesses = !m_parts.group || !m_parts.group->capsProcesses();
    const bool countMemory = !m_parts.group || !m_parts.group->capsMemory();
    // Once the sandbox has ended there is nothing left to count.
    if (!last && (countProcesses || countMemory)) {
        if (const std::optional<Census> counted = census()) {
            // Reaching the process limit is already a hit, while memory has to exceed its limit.
            // With 4096 allowed, a count of 4096 tasks stops the command.
            if (countProcesses && counted->tasks >= limits.processes)
                return ShellLimit::processes;
            if (countMemory && counted->memoryBytes > limits.memoryBytes)
                return ShellLimit::memory;
        }
    }
    if (full(m_parts.tmp))
        return ShellLimit::tmp;
    if (full(m_parts.shm))
        return ShellLimit::shm;
    if (m_workspace.over(last))
        return ShellLimit::workspace;
    return std::nullopt;
}

bool SandboxWatch::full(const ShellFd &folder)
{
    if (!folder)
        return false;
    struct statvfs info{};
    if (::fstatvfs(folder.get(), &info) != 0)
        return false;
    // With 4096-byte blocks, three free blocks (12288 bytes) count as full and four (16384) do
    // not. Having no free inode counts too, since no new file can then be made. A folder that is
    // not held or cannot be read counts as not full.
    return qint64(info.f_bavail) * qint64(info.f_frsize) < kTmpSlack || info.f_favail == 0;
}

std::optional<SandboxWatch::Census> SandboxWatch::census() const
{
    // The sandbox's own /proc lists exactly its processes.
    if (!m_parts.root)
        return std::nullopt;
    const int procFd = ::openat(m_parts.root.get(), "proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (procFd < 0)
        return std::nullopt;
    // On success the stream owns procFd and closedir() closes it; only on failure must it be
    // closed here.
    DIR *proc = ::fdopendir(procFd);
    if (!proc) {
        ::close(procFd);
        return std::nullopt;
    }
    Census counted;
    while (const dirent *entry = ::readdir(proc)) {
        const char *name = entry->d_name;
        // Process folders are named by number, so this passes over ".", ".." and entries such as
        // "self".
        if (*name < '1' || *name > '9')
            continue;
        const QByteArray status = readAt(::dirfd(proc), (QByteArray(name) + "/status").constData());
        // A process may end between being listed and being read; it is then left out.
        if (status.isEmpty())
            continue;
        // Threads are counted, not just processes, and a process whose thread count cannot be read
        // still counts as one. RssAnon is given in kB, so 2048 adds 2097152 bytes.
        counted.tasks += std::max<qint64>(1, statusValue(status, "Threads:"));
        counted.memoryBytes += statusValue(status, "RssAnon:") * 1024;
    }
    ::closedir(proc);
    return counted;
}

void SandboxWatch::deliverFailure()
{
    std::optional<ShellLimit> limit;
    {
        std::lock_guard guard(m_lock);
        // Copied so that m_lock is free again before the handler is called, which may take long.
        limit = m_hit;
    }
    if (!limit)
        return;
    std::lock_guard guard(m_deliverLock);
    // Both the thread and the exit path come here for the same hit; m_delivered lets one of them
    // report it.
    if (!m_handler || m_delivered || m_exitPassed)
        return;
    m_delivered = true;
    m_handler(TaskShellEvent::failed(ShellLimitTexts::stopped(*limit, m_parts.limits)));
}

void SandboxWatch::finish()
{
    // Kept through the wait and the clearing, so a second caller returns only once the first has
    // finished the work.
    std::lock_guard guard(m_lock);
    if (m_finished)
        return;
    if (!readable(m_parts.initFd.get(), kGoneWaitMs))
        qCWarning(shellLog()) << "a sandbox was still running when what lives beside it was ended";
    // A hit found earlier stays the one reported, and a sandbox that never got a command is not
    // measured.
    if (m_attached && !m_hit) {
        m_hit = look(true);
        if (m_hit)
            qCWarning(shellLog()) << "a command ended past a sandbox limit (" << int(*m_hit) << ")";
    }
    if (m_parts.network)
        m_parts.network->end();
    m_parts.group.reset();
    m_parts.tmp.reset();
    m_parts.shm.reset();
    m_parts.root.reset();
    m_finished = true;
    // Lets the thread see m_finished at once and return, giving up its reference.
    wake();
}

std::optional<ShellLimit> SandboxWatch::hit() const
{
    std::lock_guard guard(m_lock);
    return m_hit;
}

std::optional<pid_t> SandboxWatch::networkHelper() const
{
    std::lock_guard guard(m_lock);
    // After finish() the helper has been ended and its pid may belong to another process, so it is
    // not given out.
    if (m_finished || !m_parts.network)
        return std::nullopt;
    return m_parts.network->pid();
}

QStringList SandboxWatch::controlGroupFolders() const
{
    std::lock_guard guard(m_lock);
    return m_parts.group ? m_parts.group->folders() : QStringList();
}
