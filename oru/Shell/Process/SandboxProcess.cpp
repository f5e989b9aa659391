#include "oru/Shell/Process/SandboxProcess.h"

#include "oru/Platform/Async.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Log.h"
#include "oru/Shell/Process/ShellLog.h"
#include "oru/Shell/Process/ShellPidfd.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>

namespace {

// One read of the output pipe at a time.
constexpr qsizetype kChunkBytes = 16'384;

bool pollReadable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    while (true) {
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

std::chrono::nanoseconds now()
{
    return SystemContinuousClock::bootTimeNow();
}

// Waits until `fd` is readable or `deadline` (boot time) has passed; true
// when readable. At the deadline it looks once more, so a process that went
// just then is not reported as left over. A poll counts time on a clock
// that stops while the computer sleeps, so it waits at most a second at a
// time and the deadline is checked against boot time in between.
bool readableBy(int fd, std::chrono::nanoseconds deadline)
{
    using std::chrono::milliseconds;
    while (true) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - now());
        if (left <= milliseconds(0))
            return pollReadable(fd, 0);
        if (pollReadable(fd, int(std::min(left, milliseconds(1000)).count())))
            return true;
    }
}

} // namespace

// ---------------------------------------------------------------------------

void SandboxDescendants::signal() const
{
    if (m_init)
        ShellPidfd::sendSignal(m_init.get(), SIGKILL);
}

bool SandboxDescendants::alive() const
{
    return m_init && !pollReadable(m_init.get(), 0);
}

bool SandboxDescendants::waitGone(std::chrono::nanoseconds deadline) const
{
    return !m_init || readableBy(m_init.get(), deadline);
}

bool SandboxDescendants::killAll(std::chrono::milliseconds bound) const
{
    const std::chrono::nanoseconds deadline = now() + bound;
    signal();
    return waitGone(deadline);
}

// ---------------------------------------------------------------------------

void SandboxProcessRegistry::add(const std::shared_ptr<SandboxProcess> &process)
{
    std::lock_guard lock(m_lock);
    std::erase_if(m_processes, [](const std::weak_ptr<SandboxProcess> &weak) { return weak.expired(); });
    m_processes.push_back(process);
}

void SandboxProcessRegistry::remove(const SandboxProcess *process)
{
    std::lock_guard lock(m_lock);
    std::erase_if(m_processes, [process](const std::weak_ptr<SandboxProcess> &weak) {
        const auto held = weak.lock();
        return !held || held.get() == process;
    });
}

std::vector<std::shared_ptr<SandboxProcess>> SandboxProcessRegistry::live() const
{
    std::vector<std::shared_ptr<SandboxProcess>> copy;
    std::lock_guard lock(m_lock);
    for (const auto &weak : m_processes) {
        if (auto held = weak.lock())
            copy.push_back(std::move(held));
    }
    return copy;
}

// ---------------------------------------------------------------------------

SandboxProcess::SandboxProcess(Parts parts)
    : m_pid(parts.pid)
    , m_pidfd(std::move(parts.pidfd))
    , m_readEnd(std::move(parts.readEnd))
    , m_stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_descendants(std::move(parts.descendants))
    , m_handler(std::move(parts.handler))
    , m_registry(parts.registry)
    , m_markWedged(std::move(parts.markWedged))
{
}

std::shared_ptr<SandboxProcess> SandboxProcess::start(Parts parts)
{
    std::shared_ptr<SandboxProcess> process(new SandboxProcess(std::move(parts)));
    if (process->m_registry)
        process->m_registry->add(process);
    std::thread([process] { process->watch(); }).detach();
    return process;
}

void SandboxProcess::deliver(const TaskShellEvent &event) const
{
    if (m_handler)
        m_handler(event);
}

void SandboxProcess::watch()
{
    bool reading = true;
    bool waiting = true;
    while (reading || waiting) {
        pollfd entries[3];
        nfds_t count = 0;
        int stopIndex = -1;
        int readIndex = -1;
        if (reading) {
            // Once reading has stopped the stop signal stays raised; it is
            // then no longer looked at.
            stopIndex = int(count);
            entries[count++] = {m_stop.get(), POLLIN, 0};
            readIndex = int(count);
            entries[count++] = {m_readEnd.get(), POLLIN, 0};
        }
        int waitIndex = -1;
        if (waiting) {
            waitIndex = int(count);
            entries[count++] = {m_pidfd.get(), POLLIN, 0};
        }
        if (::poll(entries, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            qCWarning(shellLog()) << "waiting on a command failed, errno" << errno << "; its output is closed";
            reading = false;
            m_readEnd.reset();
            deliver(TaskShellEvent::closedOutput());
            break;
        }

        if (reading && (entries[stopIndex].revents & POLLIN)) {
            reading = false;
            m_readEnd.reset();
            deliver(TaskShellEvent::closedOutput());
        } else if (reading && entries[readIndex].revents != 0) {
            QByteArray chunk(kChunkBytes, Qt::Uninitialized);
            const ssize_t got = ::read(m_readEnd.get(), chunk.data(), size_t(chunk.size()));
            if (got > 0) {
                chunk.truncate(got);
                deliver(TaskShellEvent::output(std::move(chunk)));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                if (got < 0)
                    qCWarning(shellLog()) << "reading a command's output failed, errno" << errno
                                          << "; its output is closed";
                reading = false;
                m_readEnd.reset();
                deliver(TaskShellEvent::closedOutput());
            }
        }

        if (waiting && waitIndex >= 0 && (entries[waitIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
            waiting = false;
            siginfo_t info{};
            int result;
            do {
                // Leave the child unreaped, so its number and group stay
                // reserved until dispose() has signalled what it needs to.
                result = ::waitid(idtype_t(P_PIDFD), id_t(m_pidfd.get()), &info, WEXITED | WNOWAIT);
            } while (result < 0 && errno == EINTR);
            std::unique_lock lock(m_lock);
            m_exited = true;
            if (result < 0) {
                qCWarning(shellLog()) << "reading how a command ended failed, errno" << errno
                                      << "; it is reported as unknown";
                m_reaped = true; // never signal or wait for this number again
                lock.unlock();
                deliver(TaskShellEvent::unknownExit());
            } else {
                reapIfDone();
                lock.unlock();
                TaskShellExit exit;
                if (info.si_code == CLD_EXITED)
                    exit.code = info.si_status;
                else
                    exit.signal = info.si_status;
                deliver(TaskShellEvent::exited(exit));
            }
        }
    }
}

void SandboxProcess::reapIfDone()
{
    if (!m_exited || !m_disposed || m_reaped)
        return;
    m_reaped = true;
    siginfo_t info{};
    while (::waitid(idtype_t(P_PIDFD), id_t(m_pidfd.get()), &info, WEXITED) < 0 && errno == EINTR) {
    }
}

void SandboxProcess::kill()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_reaped)
            ::killpg(m_pid, SIGKILL);
    }
    m_descendants.signal();
}

bool SandboxProcess::childGone(std::chrono::nanoseconds deadline) const
{
    // Readable once our child has exited, whether or not it was collected.
    return readableBy(m_pidfd.get(), deadline);
}

bool SandboxProcess::killEverything(std::chrono::milliseconds bound)
{
    const std::chrono::nanoseconds deadline = now() + bound;
    kill();
    // The namespace first: our child (bubblewrap, outside it) ends with
    // its group at once, while the kernel may take seconds to end a
    // namespace of many processes.
    const bool namespaceGone = m_descendants.waitGone(deadline);
    const bool childEnded = childGone(deadline);
    if (!namespaceGone)
        qCCritical(shellLog()) << "a command's processes were still there" << bound.count()
                               << "ms after they were killed";
    if (!childEnded)
        qCCritical(shellLog()) << "a command's sandbox process was still there" << bound.count()
                               << "ms after it was killed";
    return namespaceGone && childEnded;
}

void SandboxProcess::disposeNow()
{
    const std::uint64_t one = 1;
    if (::write(m_stop.get(), &one, sizeof one) < 0)
        qCWarning(shellLog()) << "asking a command's reader to stop failed, errno" << errno
                              << "; it stops when the output closes";
    // Closing the sandbox is kept for a process still there after a long
    // wait. It is not lifted if that process goes later: the flag may also
    // stand for a start or a wash that never ended, which no look at this
    // one command can vouch for.
    if (!killEverything()) {
        qCCritical(shellLog()) << "a command's processes survived every kill; the sandbox is closed until restart";
        if (m_markWedged)
            m_markWedged();
    }
    {
        std::lock_guard lock(m_lock);
        m_disposed = true;
        reapIfDone();
    }
    if (m_registry)
        m_registry->remove(this);
}

QCoro::Task<void> SandboxProcess::dispose()
{
    // Waiting for a namespace of many processes to be gone can take
    // seconds: that wait gets a thread of its own rather than holding up a
    // shared worker meanwhile.
    std::shared_ptr<SandboxProcess> self = shared_from_this();
    OnceBox<void> done;
    auto work = [self, done] {
        try {
            self->disposeNow();
            done.fulfil();
        } catch (...) {
            done.fail(std::current_exception());
        }
    };
    bool started = false;
    try {
        std::thread(work).detach();
        started = true;
    } catch (const std::system_error &error) {
        qCWarning(shellLog()) << "no thread for stopping a command:" << error.what()
                              << "; it is stopped on a shared worker";
    }
    if (!started)
        co_await onWorker(work);
    co_await done;
}

TaskShellProcess SandboxProcess::handle()
{
    std::shared_ptr<SandboxProcess> self = shared_from_this();
    TaskShellProcess process;
    process.kill = [self] { self->kill(); };
    process.dispose = [self]() -> QCoro::Task<void> { return self->dispose(); };
    return process;
}
