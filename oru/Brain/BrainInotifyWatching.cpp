/*
 * Turns raw inotify events for one folder into calm, merged reports to a handler. The work happens
 * on one event thread that loops over poll(): events are first held for `latency`, then taken in
 * as pending paths, and handed over once `debounce` has passed without another batch. Another
 * thread stops it through a queue of tasks guarded by `mutex` and an eventfd that wakes the poll.
 * The state lives in a Core shared by the watcher object and its thread, so either may go first. A
 * watcher starts at most once, and a stop is final.
 */
#include "oru/Brain/BrainInotifyWatching.h"

#include "oru/Brain/BrainLog.h"
#include "oru/FolderWalk/FolderScan.h"
#include "oru/Platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using Instant = std::chrono::nanoseconds;

// Time that keeps counting through sleep, so a delivery due while the
// computer slept is made on waking rather than pushed back.
Instant now()
{
    timespec time{};
    ::clock_gettime(CLOCK_BOOTTIME, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

bool isDirectory(const QString &path)
{
    struct stat status{};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

struct BrainInotifyWatcher::Core
{
    Core(QString root, Handler handler, std::chrono::milliseconds latency, std::chrono::milliseconds debounce,
         InotifyCalls &calls)
        : root(std::move(root))
        , handler(std::move(handler))
        , latency(latency)
        , debounce(debounce)
        , calls(calls)
    {
    }

    ~Core()
    {
        // Closed here and not when the event thread ends, because a stop() on another thread may
        // still write to it; that caller holds its own reference to the Core. It is -1 when
        // start() never got as far as making it.
        if (wake >= 0)
            ::close(wake);
    }

    const QString root;
    const Handler handler;
    const std::chrono::milliseconds latency;
    const std::chrono::milliseconds debounce;
    InotifyCalls &calls;

    // Shared with other threads, under `mutex`.
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool begun = false;     // start() was called (successfully or not) or stop() came first
    bool running = false;   // the event thread takes tasks
    int wake = -1;          // eventfd that wakes the event thread for a task
    std::thread thread;
    // Atomic because stop() and the destructor compare it without the lock. Until the thread has
    // stored its id it holds the default id, which equals no running thread's.
    std::atomic<std::thread::id> threadId;  // the event thread, once it runs

    // The event thread's own.
    std::unique_ptr<RecursiveInotify> tree;
    RecursiveInotify::Batch held;         // read from the kernel, not yet taken in
    std::optional<Instant> heldUntil;     // when the held events are taken in
    QSet<QString> pendingPaths;
    bool needsFullScan = false;
    std::optional<Instant> deliveryAt;    // the scheduled delivery
    bool stopped = false;

    void run();
    void runTasks();
    void takeIn(RecursiveInotify::Batch batch);
    void deliver();
    void stopHere();
    int timeout() const;
};

void BrainInotifyWatcher::Core::run()
{
    // Stored before anything else, so that a stop() made from the handler is recognised as being
    // on this thread and does not wait for itself.
    threadId = std::this_thread::get_id();
    ::pthread_setname_np(::pthread_self(), "brain-watch");
    while (!stopped) {
        runTasks();
        // A stop task has closed the tree, so its descriptor must not be polled again.
        if (stopped)
            break;
        pollfd descriptors[2] = {{wake, POLLIN, 0}, {tree->descriptor(), POLLIN, 0}};
        const int ready = ::poll(descriptors, 2, timeout());
        if (ready < 0 && errno != EINTR) {
            qCCritical(BrainLog::log()) << "waiting for folder events failed, errno" << errno
                                        << "; the watcher stops and the folder is looked at again";
            // Events still in `held` are not taken in, so the full scan stands in for them. The
            // delivery must come before stopHere(), which drops the request.
            needsFullScan = true;
            deliver();
            stopHere();
            break;
        }
        if (ready > 0 && (descriptors[0].revents & POLLIN)) {
            eventfd_t count = 0;
            ::eventfd_read(wake, &count);
        }
        if (ready > 0 && descriptors[1].revents != 0) {
            RecursiveInotify::Batch batch = tree->readEvents();
            held.paths.append(batch.paths);
            held.fullScan = held.fullScan || batch.fullScan;
            // Set by the first event and not moved by later ones, so steady changes cannot put off
            // the taking in. With a latency of 250 ms, events at 0 and 100 ms are both taken in at
            // 250 ms.
            if (!heldUntil && (!held.paths.isEmpty() || held.fullScan))
                heldUntil = now() + latency;
        }
        if (heldUntil && now() >= *heldUntil) {
            heldUntil.reset();
            takeIn(std::exchange(held, {}));
        }
        // Looked at after the batch is taken in: when both are due in one pass, takeIn() first
        // moves the delivery back and the new paths join it.
        if (deliveryAt && now() >= *deliveryAt)
            deliver();
    }
    // Nothing is taken any more; a stop that raced with the end still runs
    // (and finds the watcher stopped) so its caller does not wait forever.
    std::deque<std::function<void()>> left;
    {
        std::lock_guard guard(mutex);
        // Changed under the same lock as the swap: a stop() on another thread either queued its
        // task before this and has it run below, or sees `running` false and returns without
        // waiting.
        running = false;
        left.swap(tasks);
    }
    for (const auto &task : left)
        task();
}

void BrainInotifyWatcher::Core::runTasks()
{
    std::deque<std::function<void()>> now;
    {
        std::lock_guard guard(mutex);
        now.swap(tasks);
    }
    for (const auto &task : now)
        task();
}

// Milliseconds until the nearer of the two deadlines: -1 waits without end when neither is set, 0
// returns at once when one has passed.
int BrainInotifyWatcher::Core::timeout() const
{
    std::optional<Instant> next = heldUntil;
    if (deliveryAt && (!next || *deliveryAt < *next))
        next = deliveryAt;
    if (!next)
        return -1;
    // Rounded up: with 1.2 ms left the result is 2, as 1 would wake the loop too early and send it
    // round again for nothing. The cap of 60000 keeps the value within int; a longer wait is
    // worked out anew after a minute.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

void BrainInotifyWatcher::Core::takeIn(RecursiveInotify::Batch batch)
{
    if (stopped)
        return;
    for (const QString &path : std::as_const(batch.paths))
        pendingPaths.insert(QDir::cleanPath(path));
    needsFullScan = needsFullScan || batch.fullScan;
    // Every batch pushes the delivery back: a folder that keeps changing is
    // reported once it calms down.
    deliveryAt = now() + debounce;
}

void BrainInotifyWatcher::Core::deliver()
{
    if (stopped)
        return;
    QStringList paths(pendingPaths.cbegin(), pendingPaths.cend());
    paths.sort();
    const bool fullScan = needsFullScan;
    // Cleared before the handler runs, so a handler that stops the watcher or throws finds nothing
    // left over; the paths of a failed delivery are not reported again.
    pendingPaths.clear();
    needsFullScan = false;
    deliveryAt.reset();
    if (paths.isEmpty() && !fullScan)
        return;
    // An exception that left the thread's function would end the whole program.
    try {
        handler(paths, fullScan);
    } catch (const std::exception &error) {
        qCCritical(BrainLog::log()) << "the folder change handler failed:" << error.what()
                                    << "; the watcher goes on with later changes";
    }
}

void BrainInotifyWatcher::Core::stopHere()
{
    if (stopped)
        return;
    stopped = true;
    deliveryAt.reset();
    heldUntil.reset();
    held = {};
    pendingPaths.clear();
    needsFullScan = false;
    if (tree)
        tree->close();
}

BrainInotifyWatcher::BrainInotifyWatcher(QString root, Handler handler, std::chrono::milliseconds latency,
                                         std::chrono::milliseconds debounce, InotifyCalls &calls)
    : m_core(std::make_shared<Core>(QDir::cleanPath(QFileInfo(root).absoluteFilePath()), std::move(handler), latency,
                                    debounce, calls))
{
}

BrainInotifyWatcher::~BrainInotifyWatcher()
{
    stop();
    if (!m_core->thread.joinable())
        return;
    // Dropped from its own handler: the thread ends by itself once the
    // handler returns, and keeps the state it needs alive until then.
    if (std::this_thread::get_id() == m_core->threadId.load())
        m_core->thread.detach();
    else
        m_core->thread.join();
}

std::unique_ptr<BrainInotifyWatcher> BrainInotifyWatcher::create(const QString &root, Handler handler,
                                                                 std::chrono::milliseconds latency,
                                                                 std::chrono::milliseconds debounce,
                                                                 InotifyCalls &calls)
{
    auto watcher = std::make_unique<BrainInotifyWatcher>(root, std::move(handler), latency, debounce, calls);
    if (!watcher->start())
        return nullptr;
    return watcher;
}

const QString &BrainInotifyWatcher::root() const
{
    return m_core->root;
}

bool BrainInotifyWatcher::isLeftOut(const QString &relativePath)
{
    // Worked through: notes/a.md has no hidden part and is kept; notes/.gitignore is kept because
    // its parent is visible; .git/HEAD is kept as a direct child of .git; .git/refs/heads,
    // sub/.git and .cache/.gitignore are left out.
    if (!FolderScan::hasHiddenComponent(relativePath))
        return false;
    const qsizetype slash = relativePath.lastIndexOf(u'/');
    const QStringView last = QStringView(relativePath).mid(slash + 1);
    const QStringView parent = slash < 0 ? QStringView() : QStringView(relativePath).left(slash);
    if (last == u".gitignore" && !FolderScan::hasHiddenComponent(parent))
        return false;
    const bool repositoryEntry = relativePath == u".git" || parent == u".git";
    return !repositoryEntry;
}

bool BrainInotifyWatcher::start()
{
    Core &core = *m_core;
    {
        std::lock_guard guard(core.mutex);
        if (core.begun)
            return false;
        // Set before the checks below, so a start that fails cannot be tried again on the same
        // watcher.
        core.begun = true;
    }
    if (!isDirectory(core.root)) {
        qCInfo(BrainLog::log()) << "no folder to watch at" << Log::masked(core.root);
        return false;
    }
    core.tree = RecursiveInotify::open(
        core.root, [](const QString &relative) { return isLeftOut(relative); }, core.calls);
    if (!core.tree)
        return false;
    core.wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (core.wake < 0) {
        qCWarning(BrainLog::log()) << "the watcher's wake-up descriptor could not be made, errno" << errno
                                   << "; the folder is not watched";
        core.tree.reset();
        return false;
    }
    {
        std::lock_guard guard(core.mutex);
        // Set before the thread exists: otherwise a stop() arriving in between would see nothing
        // running and return while the thread goes on.
        core.running = true;
    }
    try {
        core.thread = std::thread([shared = m_core] { shared->run(); });
    } catch (const std::system_error &error) {
        qCWarning(BrainLog::log()) << "the watcher's thread could not start:" << error.what()
                                   << "; the folder is not watched";
        std::lock_guard guard(core.mutex);
        core.running = false;
        core.tree.reset();
        return false;
    }
    return true;
}

void BrainInotifyWatcher::stop()
{
    const std::shared_ptr<Core> core = m_core;
    if (std::this_thread::get_id() == core->threadId.load()) {
        core->stopHere();
        return;
    }
    std::promise<void> done;
    {
        std::lock_guard guard(core->mutex);
        core->begun = true; // a watcher stopped before it started never starts
        if (!core->running)
            return;
        // The references stay valid because this call waits below until the task has run.
        core->tasks.push_back([&state = *core, &done] {
            state.stopHere();
            done.set_value();
        });
    }
    ::eventfd_write(core->wake, 1);
    // Waits behind a handler call in progress, so the caller must not hold a lock that the handler
    // needs.
    done.get_future().wait();
}

namespace BrainInotifyWatching {

BrainWatching::Factory factory()
{
    using std::chrono::duration;
    using std::chrono::milliseconds;
    const auto latency = std::chrono::round<milliseconds>(duration<double>(BrainWatcher::kLatencySeconds));
    const auto debounce = std::chrono::round<milliseconds>(duration<double>(BrainWatcher::kDebounceSeconds));
    return [latency, debounce](const QString &folder, BrainWatcher::Handler handler) -> std::unique_ptr<BrainWatcher> {
        // Handed over unstarted: nothing is watched until start() is called on it.
        return std::make_unique<BrainInotifyWatcher>(folder, std::move(handler), latency, debounce);
    };
}

void install()
{
    BrainWatching::installFactory(factory());
}

} // namespace BrainInotifyWatching
