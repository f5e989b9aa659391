#include "oru/Platform/RecursiveInotify.h"

#include "oru/Platform/Log.h"
#include "oru/Platform/OnceFlag.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace {

const QLoggingCategory &recursiveInotifyLog()
{
    return ORU_LOG_APP("folder-watch");
}

// Everything that can change what a folder holds or what a file says.
constexpr std::uint32_t kDirectoryMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM
                                         | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The names in one directory (no "." or ".."), each with whether it is a
// directory itself, read without following links.
struct Entry
{
    QString name;
    bool directory = false;
};

std::vector<Entry> entriesOf(const QString &path, bool followFinalLink)
{
    std::vector<Entry> entries;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followFinalLink ? 0 : O_NOFOLLOW);
    const int fd = ::open(native(path).constData(), flags);
    if (fd < 0)
        return entries;
    DIR *stream = ::fdopendir(fd);
    if (!stream) {
        ::close(fd);
        return entries;
    }
    while (const dirent *entry = ::readdir(stream)) {
        const QByteArray encoded(entry->d_name);
        if (encoded == "." || encoded == "..")
            continue;
        const QString name = QFile::decodeName(encoded);
        if (QFile::encodeName(name) != encoded) {
            qCDebug(recursiveInotifyLog()) << "passing over a name that is not valid text in" << Log::masked(path);
            continue;
        }
        struct stat status{};
        if (::fstatat(::dirfd(stream), encoded.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone since it was listed
        entries.push_back({name, S_ISDIR(status.st_mode)});
    }
    ::closedir(stream);
    return entries;
}

} // namespace

int InotifyCalls::init()
{
    return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

int InotifyCalls::addWatch(int descriptor, const char *path, std::uint32_t mask)
{
    return ::inotify_add_watch(descriptor, path, mask);
}

int InotifyCalls::removeWatch(int descriptor, int watch)
{
    return ::inotify_rm_watch(descriptor, watch);
}

ssize_t InotifyCalls::read(int descriptor, void *buffer, size_t size)
{
    return ::read(descriptor, buffer, size);
}

int InotifyCalls::close(int descriptor)
{
    return ::close(descriptor);
}

InotifyCalls &InotifyCalls::system()
{
    // Never destroyed: a watcher that lives until the program exits (a linked
    // folder still watched at quit) closes its descriptor through it then,
    // after function statics made later than the watcher's owner are gone.
    static InotifyCalls *calls = new InotifyCalls;
    return *calls;
}

std::unique_ptr<RecursiveInotify> RecursiveInotify::open(const QString &root, Skip skip, InotifyCalls &calls)
{
    const int descriptor = calls.init();
    if (descriptor < 0) {
        qCWarning(recursiveInotifyLog()) << "inotify could not start, errno" << errno << "; the folder is not watched";
        return nullptr;
    }
    std::unique_ptr<RecursiveInotify> tree(new RecursiveInotify(QDir::cleanPath(root), std::move(skip), calls, descriptor));
    Batch ignored;
    // What the first walk finds, a full-scan request included, is not
    // reported: the owner looks at the whole folder when it starts watching.
    tree->watchTree(tree->m_root, QString(), false, ignored);
    if (tree->m_rootWatch < 0) {
        qCWarning(recursiveInotifyLog()) << "the folder itself could not be watched; it is not watched:" << Log::masked(root);
        return nullptr;
    }
    return tree;
}

RecursiveInotify::RecursiveInotify(QString root, Skip skip, InotifyCalls &calls, int descriptor)
    : m_root(std::move(root))
    , m_skip(std::move(skip))
    , m_calls(calls)
    , m_descriptor(descriptor)
{
}

RecursiveInotify::~RecursiveInotify()
{
    close();
}

void RecursiveInotify::close()
{
    if (m_descriptor < 0)
        return;
    // Closing drops every watch with it.
    if (m_calls.close(m_descriptor) != 0)
        qCInfo(recursiveInotifyLog()) << "closing the inotify descriptor failed, errno" << errno << "; it is dropped anyway";
    m_descriptor = -1;
    m_rootWatch = -1;
    m_directories.clear();
    m_watches.clear();
}

QString RecursiveInotify::relativeOf(const QString &path) const
{
    return path.size() > m_root.size() ? path.mid(m_root.size() + (m_root.endsWith(u'/') ? 0 : 1)) : QString();
}

bool RecursiveInotify::addWatch(const QString &path, const QString &relative, Batch &batch)
{
    // The root is taken as the owner named it; below it nothing is reached
    // through a link.
    const std::uint32_t mask = kDirectoryMask | (relative.isEmpty() ? 0 : IN_DONT_FOLLOW);
    const int watch = m_calls.addWatch(m_descriptor, native(path).constData(), mask);
    if (watch < 0) {
        const int error = errno;
        if (error == ENOSPC || error == ENOMEM) {
            lostTrack(Reason::watchLimit, batch);
        } else {
            // Gone, replaced by a link or a file, or not readable: nothing
            // there to watch.
            qCDebug(recursiveInotifyLog()) << "directory not watched, errno" << error << ":" << Log::masked(path);
        }
        return false;
    }
    if (const auto previous = m_directories.constFind(watch); previous != m_directories.cend())
        m_watches.remove(previous.value());
    m_directories.insert(watch, path);
    m_watches.insert(path, watch);
    if (relative.isEmpty())
        m_rootWatch = watch;
    return true;
}

void RecursiveInotify::watchTree(const QString &path, const QString &relative, bool report, Batch &batch)
{
    // Watch first, list after: whatever appears in between is both listed
    // and raised as an event, and the repeats are harmless.
    std::vector<std::pair<QString, QString>> pending{{path, relative}};
    while (!pending.empty()) {
        auto [directory, directoryRelative] = std::move(pending.back());
        pending.pop_back();
        if (!addWatch(directory, directoryRelative, batch))
            continue;
        for (const Entry &entry : entriesOf(directory, directoryRelative.isEmpty())) {
            const QString childRelative = directoryRelative.isEmpty() ? entry.name : directoryRelative + u'/' + entry.name;
            if (m_skip && m_skip(childRelative))
                continue;
            const QString childPath = directory + u'/' + entry.name;
            if (report)
                batch.paths.append(childPath);
            if (entry.directory)
                pending.emplace_back(childPath, childRelative);
        }
    }
}

void RecursiveInotify::forgetTree(const QString &path)
{
    const QString prefix = path + u'/';
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (it.key() == path || it.key().startsWith(prefix)) {
            // A directory that is already gone lost its watch with it; the
            // failure then says nothing worth keeping.
            m_calls.removeWatch(m_descriptor, it.value());
            m_directories.remove(it.value());
            it = m_watches.erase(it);
        } else {
            ++it;
        }
    }
}

void RecursiveInotify::lostTrack(Reason reason, Batch &batch)
{
    batch.fullScan = true;
    // A full queue or a spent watch limit is the system's state and keeps
    // coming back while it lasts (each recovery starts a new tree): said once
    // per process. A root goes away once per tree.
    static OnceFlag overflowLogged;
    static OnceFlag limitLogged;
    if ((reason == Reason::overflow && overflowLogged.testAndSet())
        || (reason == Reason::watchLimit && limitLogged.testAndSet()))
        return;
    switch (reason) {
    case Reason::overflow:
        qCWarning(recursiveInotifyLog()) << "the kernel dropped folder events; the whole folder will be looked at again";
        break;
    case Reason::rootGone:
        qCWarning(recursiveInotifyLog()) << "the watched folder was deleted or moved; asking to look at it again:"
                            << Log::masked(m_root);
        break;
    case Reason::watchLimit:
        qCWarning(recursiveInotifyLog()) << "the inotify watch limit ran out; some subfolders are not watched, so their changes"
                               " come only with a full scan (raise fs.inotify.max_user_watches):"
                            << Log::masked(m_root);
        break;
    }
}

void RecursiveInotify::handle(int watch, std::uint32_t mask, const QString &name, Batch &batch)
{
    if (mask & IN_Q_OVERFLOW) {
        lostTrack(Reason::overflow, batch);
        return;
    }
    const auto found = m_directories.constFind(watch);
    if (found == m_directories.cend())
        return; // a watch already dropped
    const QString directory = found.value();
    if (watch == m_rootWatch && (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
        batch.paths.append(m_root);
        lostTrack(Reason::rootGone, batch);
        // What still comes in under the old name no longer says where it is.
        forgetTree(m_root);
        m_rootWatch = -1;
        return;
    }
    if (mask & IN_IGNORED) {
        m_directories.remove(watch);
        if (m_watches.value(directory, -1) == watch)
            m_watches.remove(directory);
        return;
    }
    // A subfolder's own deletion or move is also raised, with its name, in
    // its parent; that is the one taken.
    if (name.isEmpty() || (mask & (IN_DELETE_SELF | IN_MOVE_SELF)))
        return;
    const QString path = directory + u'/' + name;
    const QString relative = relativeOf(path);
    if (m_skip && m_skip(relative))
        return;
    batch.paths.append(path);
    if (!(mask & IN_ISDIR))
        return;
    if (mask & (IN_CREATE | IN_MOVED_TO))
        watchTree(path, relative, true, batch);
    else if (mask & (IN_MOVED_FROM | IN_DELETE))
        forgetTree(path);
}

RecursiveInotify::Batch RecursiveInotify::readEvents()
{
    Batch batch;
    alignas(inotify_event) char buffer[64 * 1024];
    while (m_descriptor >= 0) {
        const ssize_t got = m_calls.read(m_descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                qCWarning(recursiveInotifyLog()) << "reading folder events failed, errno" << errno
                                    << "; asking to look at the whole folder again";
                batch.fullScan = true;
            }
            break;
        }
        if (got == 0)
            break;
        for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            inotify_event event{};
            std::memcpy(&event, buffer + offset, sizeof event);
            const ssize_t size = static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if (offset + size > got)
                break;
            // The name is padded with NULs up to its length.
            const QByteArray encoded = event.len > 0 ? QByteArray(buffer + offset + sizeof(inotify_event)) : QByteArray();
            const QString name = QFile::decodeName(encoded);
            offset += size;
            if (QFile::encodeName(name) != encoded) {
                qCDebug(recursiveInotifyLog()) << "passing over an event name that is not valid text";
                continue;
            }
            handle(event.wd, event.mask, name, batch);
        }
    }
    return batch;
}
