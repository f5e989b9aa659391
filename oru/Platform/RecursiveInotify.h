#pragma once
// A recursive watch of one folder tree over Linux inotify, which on its own
// watches single directories only.
//
// Every directory below the root gets a watch of its own; directories that
// appear later are watched as soon as their creation (or arrival by rename)
// is read, and what they already hold is reported too, because whatever was
// made inside them before their watch existed raised no event. Symbolic links
// are never followed: a link is reported as a name, never entered.
//
// The tree has no thread of its own. Its owner polls `descriptor()` and calls
// `readEvents()` when it is readable; each call returns what changed since
// the last one. When the tree can no longer tell what changed (the kernel
// queue overflowed, the root itself was deleted or moved away, or the watch
// limit ran out while a new directory was being added) the batch says so and
// the owner should look at everything again.
//
// Not thread-safe: one thread uses a tree at a time.
#include <QHash>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>

// The system calls the tree makes, so that tests can stand in for the kernel
// (a watch limit that runs out, a queue that overflows). Each returns what
// the system call returns and leaves its failure in errno.
class InotifyCalls
{
public:
    virtual ~InotifyCalls() = default;
    virtual int init();
    virtual int addWatch(int descriptor, const char *path, std::uint32_t mask);
    virtual int removeWatch(int descriptor, int watch);
    virtual ssize_t read(int descriptor, void *buffer, size_t size);
    virtual int close(int descriptor);

    // The real system calls.
    static InotifyCalls &system();
};

class RecursiveInotify
{
public:
    // What changed since the last read: absolute paths (the root's own path
    // as the tree was given it, plus the names below), in the order seen,
    // possibly repeated, and whether everything must be looked at again.
    struct Batch
    {
        QStringList paths;
        bool fullScan = false;
    };

    // Whether a path relative to the root (no leading "/") is left alone:
    // not reported and, for a directory, not watched.
    using Skip = std::function<bool(const QString &relativePath)>;

    // Opens the watch on `root` (an existing directory, reached following
    // links) and on every directory below it that `skip` leaves. Null when
    // inotify cannot start or the root cannot be watched. Directories that
    // cannot be watched at this point because the watch limit ran out are
    // logged and left unwatched without a full-scan request: the owner looks
    // at the whole folder whenever it starts watching, and asking would only
    // make it start again into the same limit. Running out later, for a new
    // directory, asks for a full scan.
    static std::unique_ptr<RecursiveInotify> open(const QString &root, Skip skip,
                                                  InotifyCalls &calls = InotifyCalls::system());

    ~RecursiveInotify();
    RecursiveInotify(const RecursiveInotify &) = delete;
    RecursiveInotify &operator=(const RecursiveInotify &) = delete;

    // The descriptor to poll for reading; -1 once closed.
    int descriptor() const { return m_descriptor; }
    // Reads every event waiting now without blocking.
    Batch readEvents();
    // Closes the descriptor; later reads give empty batches. Idempotent.
    void close();

    // How many directories are watched now (for tests and logs).
    int watchCount() const { return static_cast<int>(m_directories.size()); }

private:
    RecursiveInotify(QString root, Skip skip, InotifyCalls &calls, int descriptor);

    enum class Reason { overflow, rootGone, watchLimit };

    // Watches `path` (relative path `relative`) and the directories below
    // it; with `report`, what is found below is added to `batch`.
    void watchTree(const QString &path, const QString &relative, bool report, Batch &batch);
    bool addWatch(const QString &path, const QString &relative, Batch &batch);
    void forgetTree(const QString &path);
    void handle(int watch, std::uint32_t mask, const QString &name, Batch &batch);
    void lostTrack(Reason reason, Batch &batch);
    QString relativeOf(const QString &path) const;

    QString m_root;
    Skip m_skip;
    InotifyCalls &m_calls;
    int m_descriptor = -1;
    int m_rootWatch = -1;
    QHash<int, QString> m_directories;  // watch -> absolute directory path
    QHash<QString, int> m_watches;      // absolute directory path -> watch
};
