/*
 * Turns reports of file changes in a linked notes folder into single raises of the store's
 * revision. A system report reaches folderChanged(), which moves to the watcher's own thread and
 * opens a burst; a coroutine sleeps out the window, then closeBurst() refreshes the watched files
 * and raises the revision. Burst state is touched on that thread without a lock, while the
 * process-wide registry has its own mutex. unregister() ends it all for good, and the destructor
 * calls it too.
 */
#include "oru/Memory/Store/MemoryFolderWatcher.h"

#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Log.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QSet>
#include <QThread>

#include <mutex>

namespace {

const QLoggingCategory &watchLog()
{
    return ORU_LOG_APP("memory.watch");
}

// Every registered watcher of the process: the counterpart of the system's
// list of file presenters, so that a forgotten registration shows.
struct Registry
{
    std::mutex lock;
    QList<const MemoryFolderWatcher *> watchers;
};

// Built on first use, which the language makes safe across threads.
Registry &registry()
{
    static Registry shared;
    return shared;
}

} // namespace

// Doubles as the identity of one window: closeBurst() compares pointers to tell the current burst
// from an earlier one.
struct MemoryFolderWatcher::Burst
{
    CancelSource cancel;
};

std::unique_ptr<MemoryFolderWatcher> MemoryFolderWatcher::make(MemoryStore &store, Options options)
{
    // App storage has no bookmark; a bookmark that no longer resolves gives no
    // folder either, and the screens then refresh on their own occasions.
    const std::optional<QString> folder = store.location().bookmarkedFolderURL();
    if (!folder)
        return nullptr;
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<MemoryFolderWatcher>(new MemoryFolderWatcher(store, *folder, std::move(options)));
}

MemoryFolderWatcher::MemoryFolderWatcher(MemoryStore &store, QString folder, Options options)
    : m_store(&store)
    , m_folder(std::move(folder))
    , m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = &ContinuousClock::standard();
    try {
        // With no startAccess given, access counts as opened, so a stopAccess given alone is still
        // called by unregister().
        m_opened = m_options.startAccess ? m_options.startAccess(m_folder) : true;
    } catch (const std::exception &error) {
        qCWarning(watchLog()) << "opening the linked folder failed:" << Log::masked(QString::fromUtf8(error.what()))
                              << "- watching it without closing access later";
        m_opened = false;
    }
    if (!m_opened)
        qCInfo(watchLog()) << "access to the linked folder was not opened; it is watched all the same";

    m_system = new QFileSystemWatcher(this);
    connect(m_system, &QFileSystemWatcher::directoryChanged, this, [this] { folderChanged(); });
    connect(m_system, &QFileSystemWatcher::fileChanged, this, [this] { folderChanged(); });
    watchNotes();

    m_registered = true;
    std::lock_guard guard(registry().lock);
    registry().watchers.append(this);
}

MemoryFolderWatcher::~MemoryFolderWatcher()
{
    unregister();
}

QStringList MemoryFolderWatcher::watchedPaths() const
{
    if (!m_system)
        return {};
    return m_system->directories() + m_system->files();
}

void MemoryFolderWatcher::folderChanged()
{
    // A queued call puts the work on the watcher's thread, which is why the burst fields need no
    // lock.
    if (QThread::currentThread() != thread()) {
        // Dropped by Qt when the watcher is gone before it runs.
        QMetaObject::invokeMethod(this, [this] { folderChanged(); }, Qt::QueuedConnection);
        return;
    }
    // A call queued before unregister() can still arrive after it and must not open a new burst.
    if (!m_registered)
        return;
    openBurst();
}

// The window runs from the first report and is not extended by later ones. With 400 ms, reports at
// 0, 100 and 350 give one raise at 400, and a report at 450 opens the next window; a steady stream
// therefore cannot postpone the raise forever.
void MemoryFolderWatcher::openBurst()
{
    // The raise at the end of the open window covers this report too.
    if (m_burst)
        return;
    m_burst = std::make_shared<Burst>();
    m_burstPending = true;
    auto closing = closeBurstAfter(QPointer<MemoryFolderWatcher>(this), m_burst, m_options.clock, m_options.window);
    Q_UNUSED(closing);
}

// Static, with its arguments taken by value, so the suspended coroutine never relies on a living
// watcher. The clock is a plain pointer and has to outlast the sleep.
QCoro::Task<void> MemoryFolderWatcher::closeBurstAfter(QPointer<MemoryFolderWatcher> watcher,
                                                       std::shared_ptr<Burst> burst, ContinuousClock *clock,
                                                       std::chrono::milliseconds window)
{
    try {
        co_await clock->sleep(window, burst->cancel.token());
    } catch (const Cancelled &) {
        // The watcher was unregistered: its screen went away, nothing to raise.
        co_return;
    }
    if (watcher)
        watcher->closeBurst(burst);
}

void MemoryFolderWatcher::closeBurst(const std::shared_ptr<Burst> &burst)
{
    if (m_burst != burst)
        return;
    // Cleared before the notes are listed and the revision raised, so a report handled after this
    // opens a window of its own.
    m_burst.reset();
    m_burstPending = false;
    watchNotes();
    if (m_store)
        m_store->bumpRevision();
}

void MemoryFolderWatcher::watchNotes()
{
    if (!m_system)
        return;
    const QDir dir(m_folder);
    if (!dir.exists()) {
        // The folder went away (moved, deleted, unmounted): the screens learn
        // it when they reload; its reports start again if it comes back and
        // the watcher is made anew.
        return;
    }
    // addPath() also returns false for a path already watched, so the contains() test keeps the
    // warning for real failures.
    if (!m_system->directories().contains(m_folder) && !m_system->addPath(m_folder))
        qCWarning(watchLog()) << "the linked folder cannot be watched - the screens refresh when they come up and on activation";

    const QStringList names =
        dir.entryList({QStringLiteral("*.md")}, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    const QSet<QString> watched(m_system->files().cbegin(), m_system->files().cend());
    QStringList missing;
    // Notes already watched count towards the limit: with 1998 watched and five new ones, the
    // first two by name are added and the loop stops.
    qsizetype count = watched.size();
    for (const QString &name : names) {
        if (count >= kMaxWatchedNotes)
            break;
        if (name.startsWith(QLatin1Char('.')))
            continue;  // the store's own temporary files, not notes
        const QString path = dir.filePath(name);
        if (!watched.contains(path)) {
            missing << path;
            ++count;
        }
    }
    if (missing.isEmpty())
        return;
    const QStringList refused = m_system->addPaths(missing);
    if (!refused.isEmpty())
        qCInfo(watchLog()) << refused.size() << "notes cannot be watched one by one - the folder's own reports cover them";
}

void MemoryFolderWatcher::unregister()
{
    if (!m_registered)
        return;
    m_registered = false;
    {
        // The lock covers the list alone and is released before stopAccess, the caller's own
        // function, runs.
        std::lock_guard guard(registry().lock);
        registry().watchers.removeAll(this);
    }
    if (m_burst) {
        // Emptying m_burst first means a sleeper that wakes regardless no longer matches in
        // closeBurst().
        const std::shared_ptr<Burst> burst = std::move(m_burst);
        m_burstPending = false;
        burst->cancel.cancel();
    }
    if (m_system) {
        delete m_system;
        m_system = nullptr;
    }
    if (m_opened && m_options.stopAccess) {
        // The destructor comes through here, and an exception leaving a destructor would end the
        // process.
        try {
            m_options.stopAccess(m_folder);
        } catch (const std::exception &error) {
            qCWarning(watchLog()) << "closing access to the linked folder failed:"
                                  << Log::masked(QString::fromUtf8(error.what())) << "- left as it is";
        }
    }
}

QStringList MemoryFolderWatcher::registeredFolders()
{
    // Held for the whole loop: a watcher removes itself under this lock before it is destroyed, so
    // the listed pointers stay valid. Two watchers of one folder give its path twice.
    std::lock_guard guard(registry().lock);
    QStringList folders;
    for (const MemoryFolderWatcher *watcher : std::as_const(registry().watchers))
        folders << watcher->folder();
    return folders;
}
