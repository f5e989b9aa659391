#pragma once
// Keeps the Memory screens in step with a linked notes folder that another
// program changes: every change the system reports in the folder ends in a
// raise of the store's revision, which the screens observe and reload on.
//
// This platform has no file presenters, so the watcher stands on
// QFileSystemWatcher (inotify): it watches the folder itself, which reports
// notes appearing, disappearing and being renamed, and each top-level note
// file, which reports a note rewritten in place. A sync tool can touch
// hundreds of files in one go; the reports of such a burst are gathered in a
// short window and give one revision raise when the window closes, so the
// screens reload once instead of hundreds of times. A change reported while
// a window is open is covered by the raise at its end, so none is lost.
//
// Notes kept in the app's own storage have no watcher: only the app writes
// there, and its own writes raise the revision already.
//
// Lives on the interface thread; folderChanged() may be called from any.
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class ContinuousClock;
class MemoryStore;
class QFileSystemWatcher;

// How a watcher measures its bursts and opens the folder.
struct MemoryFolderWatchOptions
{
    // The clock the burst window is measured on; the standard one when null.
    ContinuousClock *clock = nullptr;
    std::chrono::milliseconds window{400};  // how long a burst is gathered
    // The bracket around the use of the linked folder. Nothing needs a
    // grant on this platform, so the defaults succeed and do nothing; the
    // bracket is kept so every use of a person's folder is opened and
    // closed the same way.
    std::function<bool(const QString &folder)> startAccess;
    std::function<void(const QString &folder)> stopAccess;
};

class MemoryFolderWatcher : public QObject
{
    Q_OBJECT
public:
    // More note files than this are not watched one by one (each costs a
    // system watch); the folder's own reports still cover notes that appear,
    // go or are replaced by a save.
    static constexpr int kMaxWatchedNotes = 2000;

    using Options = MemoryFolderWatchOptions;

    // A watcher for the store's linked folder, registered and reporting; none
    // for notes in app storage or a bookmark that does not resolve. Failing
    // to open the folder's access is recorded in opened() and the watcher is
    // registered all the same.
    static std::unique_ptr<MemoryFolderWatcher> make(MemoryStore &store, Options options = {});

    // Unregisters first when that was not done.
    ~MemoryFolderWatcher() override;

    MemoryStore *store() const { return m_store; }
    const QString &folder() const { return m_folder; }
    // True when opening access to the folder succeeded (so it must be closed).
    bool opened() const { return m_opened; }
    bool isRegistered() const { return m_registered; }
    // True while a burst's window is open and its raise is still to come.
    bool burstPending() const { return m_burstPending; }
    // The paths the system is asked to report on: the folder and its notes.
    QStringList watchedPaths() const;

    // The one handler behind every report of a change in the folder. Any
    // thread; the work happens on the watcher's thread.
    void folderChanged();

    // Stops the reports, drops a raise still to come and closes the folder's
    // access when it was opened. Idempotent.
    void unregister();

    // The folders of every registered watcher of the process.
    static QStringList registeredFolders();

private:
    MemoryFolderWatcher(MemoryStore &store, QString folder, Options options);
    struct Burst;
    void openBurst();
    static QCoro::Task<void> closeBurstAfter(QPointer<MemoryFolderWatcher> watcher, std::shared_ptr<Burst> burst,
                                             ContinuousClock *clock, std::chrono::milliseconds window);
    void closeBurst(const std::shared_ptr<Burst> &burst);
    // Watches the note files the folder holds now (and the folder again when
    // it came back); a note replaced by a save is a new file to the system.
    void watchNotes();

    QPointer<MemoryStore> m_store;
    QString m_folder;
    bool m_opened = false;
    bool m_registered = false;
    bool m_burstPending = false;
    Options m_options;
    QFileSystemWatcher *m_system = nullptr;  // child
    std::shared_ptr<Burst> m_burst;  // the open window, shared with its sleeper
};
