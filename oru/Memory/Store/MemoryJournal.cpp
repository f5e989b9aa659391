#include "oru/Memory/Store/MemoryJournal.h"

#include "oru/Platform/FileOps.h"
#include "oru/Platform/Json.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Platform/WriteAll.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRecursiveMutex>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

const QLoggingCategory &journalLog()
{
    return ORU_LOG_APP("memory.journal");
}

// Serialises the read-modify-write cycles of this process. Recursive: a
// thread holding the log for a whole file step (MemoryJournal::Hold) makes
// its changes through the ordinary calls, which take it again.
QRecursiveMutex &journalMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

QString keyName()
{
    return QString::fromLatin1(MemoryJournal::kDefaultsKey);
}

// Only the canonical 36-character form (any letter case) names an entry;
// braces, URNs and the null UUID do not.
std::optional<QUuid> uuidFromText(const QString &text)
{
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull())
        return std::nullopt;
    return id;
}

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Throws Json::TypeError (or our own) on anything that is not an entry.
MemoryJournal::Entry entryFromJson(const Json::Value &object)
{
    MemoryJournal::Entry entry;
    const auto id = uuidFromText(Json::reqString(object, "id"));
    if (!id)
        throw Json::TypeError("id", "not a UUID");
    entry.id = *id;
    const auto kind = MemoryJournal::Entry::kindFromName(Json::reqString(object, "kind"));
    if (!kind)
        throw Json::TypeError("kind", "unknown kind");
    entry.kind = *kind;
    entry.name = Json::reqString(object, "name");
    entry.source = Json::optString(object, "source");
    entry.folder = Json::reqString(object, "folder");
    entry.stagedHash = Json::optString(object, "stagedHash");
    entry.originalHash = Json::optString(object, "originalHash");
    entry.keep = Json::optBool(object, "keep");
    entry.intended = Json::optString(object, "intended");
    entry.answer = Json::optBool(object, "answer");
    return entry;
}

Json::Value entryToJson(const MemoryJournal::Entry &entry)
{
    Json::Value object = Json::Value::object();
    object["id"] = Json::fromQString(uuidText(entry.id));
    object["kind"] = Json::fromQString(MemoryJournal::Entry::kindName(entry.kind));
    object["name"] = Json::fromQString(entry.name);
    if (entry.source)
        object["source"] = Json::fromQString(*entry.source);
    object["folder"] = Json::fromQString(entry.folder);
    if (entry.stagedHash)
        object["stagedHash"] = Json::fromQString(*entry.stagedHash);
    if (entry.originalHash)
        object["originalHash"] = Json::fromQString(*entry.originalHash);
    if (entry.keep)
        object["keep"] = *entry.keep;
    if (entry.intended)
        object["intended"] = Json::fromQString(*entry.intended);
    if (entry.answer)
        object["answer"] = *entry.answer;
    return object;
}

// The entries of the settings value alone; empty when absent or undecodable.
QList<MemoryJournal::Entry> loadValue(const UserDefaults *defaults)
{
    const std::optional<QByteArray> bytes = defaults->dataValue(keyName());
    if (!bytes) {
        if (defaults->contains(keyName()))
            qCWarning(journalLog()) << "journal value is not data - it reads as empty";
        return {};
    }
    return MemoryJournal::decode(*bytes).value_or(QList<MemoryJournal::Entry>{});
}

// Stores the settings value, on disk before returning with Sync::now.
bool saveValue(const QList<MemoryJournal::Entry> &entries, UserDefaults *defaults, MemoryJournal::Sync sync)
{
    const std::optional<QByteArray> bytes = MemoryJournal::encode(entries);
    if (sync == MemoryJournal::Sync::later) {
        if (bytes)
            defaults->set(keyName(), *bytes);
        else
            defaults->remove(keyName());
        return bytes.has_value();
    }
    const bool durable = bytes ? defaults->setDurably(keyName(), *bytes) : defaults->removeDurably(keyName());
    if (!durable)
        qCWarning(journalLog()) << "journal change with" << entries.size()
                                << "entries did not reach the disk - reported to the caller, which leaves the folder alone";
    return durable && bytes.has_value();
}

// Changes the settings value's entries; false when nothing there had to change.
template<typename Change>
bool changeValue(UserDefaults *defaults, MemoryJournal::Sync sync, bool *stored, Change &&change)
{
    QList<MemoryJournal::Entry> entries = loadValue(defaults);
    const QList<MemoryJournal::Entry> before = entries;
    change(entries);
    if (entries == before)
        return false;
    *stored = saveValue(entries, defaults, sync);
    return true;
}

// ---- the log of a settings file

// A log grown past this around entries that stay is written afresh.
constexpr qint64 kLogCompactBytes = 64 * 1024;
// A log whose last entry left is emptied once it holds more than this.
// Emptying it at every write would free and take again its block each time,
// which costs more on the disk than reading a few settled lines.
constexpr qint64 kLogEmptyBytes = 16 * 1024;

QByteArray putLine(const MemoryJournal::Entry &entry)
{
    Json::Value object = Json::Value::object();
    object["put"] = entryToJson(entry);
    return Json::write(object) + '\n';
}

QByteArray dropLine(const QUuid &id)
{
    Json::Value object = Json::Value::object();
    object["drop"] = Json::fromQString(uuidText(id));
    return Json::write(object) + '\n';
}

void applyPut(QList<MemoryJournal::Entry> &entries, const MemoryJournal::Entry &entry)
{
    bool found = false;
    for (MemoryJournal::Entry &existing : entries) {
        if (existing.id == entry.id) {
            existing = entry;
            found = true;
        }
    }
    if (!found)
        entries.append(entry);
}

// Applies the log's changes in `bytes`, in order, to `entries`.
void replayLines(QList<MemoryJournal::Entry> &entries, QByteArrayView bytes)
{
    qsizetype skipped = 0;
    for (const QByteArray &line : bytes.toByteArray().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const std::optional<Json::Value> record = Json::tryParse(line);
        try {
            if (!record || !record->is_object())
                throw Json::TypeError("line", "not a change");
            if (record->contains("put")) {
                applyPut(entries, entryFromJson((*record)["put"]));
            } else if (record->contains("drop")) {
                const auto id = uuidFromText(Json::reqString(*record, "drop"));
                if (!id)
                    throw Json::TypeError("drop", "not a UUID");
                entries.removeIf([&](const MemoryJournal::Entry &entry) { return entry.id == *id; });
            } else {
                throw Json::TypeError("line", "not a change");
            }
        } catch (const std::exception &) {
            ++skipped;
        }
    }
    if (skipped > 0)
        qCWarning(journalLog()) << skipped << "journal log lines are no change - passed over";
}

// The last log replayed in this process: its bytes up to the end of their
// last whole line and the entries they leave. Every change of a note write
// reads the log again; its bytes mostly begin with the ones replayed before
// (the log only grows between two emptyings), so only the lines after them
// are decoded. The bytes themselves decide: a log written afresh or changed
// anywhere else by another process is replayed whole. Guarded by the
// journal's mutex.
struct ReplayMemo
{
    QString path;
    QByteArray bytes;
    QList<MemoryJournal::Entry> entries;
};

ReplayMemo &replayMemo()
{
    static ReplayMemo memo;
    return memo;
}

// The entries the log's changes leave, in order.
QList<MemoryJournal::Entry> replayLog(const QString &path, const QByteArray &bytes)
{
    ReplayMemo &memo = replayMemo();
    QList<MemoryJournal::Entry> entries;
    qsizetype replayed = 0;
    if (memo.path == path && bytes.startsWith(memo.bytes)) {
        entries = memo.entries;
        replayed = memo.bytes.size();
    }
    const qsizetype wholeLines = bytes.lastIndexOf('\n') + 1;
    if (wholeLines > replayed) {
        replayLines(entries, QByteArrayView(bytes).sliced(replayed, wholeLines - replayed));
        memo.path = path;
        memo.bytes = bytes.left(wholeLines);
        memo.entries = entries;
        replayed = wholeLines;
    }
    // A last line without its end (a crash cut it short) stays out of the
    // memo: the next line written ends it first, and it is decoded again
    // with the lines after it.
    if (replayed < bytes.size())
        replayLines(entries, QByteArrayView(bytes).sliced(replayed));
    return entries;
}

// A log just emptied: no bytes, no entries.
void rememberEmptied(const QString &path)
{
    ReplayMemo &memo = replayMemo();
    memo.path = path;
    memo.bytes.clear();
    memo.entries.clear();
}

// Lines this process just appended to a log of `sizeBefore` bytes: when the
// memo holds exactly that many bytes of the log, it takes the lines and the
// entries `change` makes of its own, without decoding what it wrote (our
// lines read back as the entries they were made from). Should the memo not
// be what the log held, the next replay finds its bytes differ and replays
// the log whole.
template<typename Change>
void rememberAppended(const QString &path, qint64 sizeBefore, const QByteArray &written, Change &&change)
{
    ReplayMemo &memo = replayMemo();
    if (memo.path != path || memo.bytes.size() != sizeBefore || !written.endsWith('\n'))
        return;
    memo.bytes += written;
    change(memo.entries);
}

// The log file of a settings file, open and locked (flock) for one change or
// read. Another process may write the log afresh under a new inode; the lock
// is only kept on the inode the name still leads to.
class OpenLog
{
public:
    OpenLog() = default;
    // The lock is given back explicitly: a duplicate of the descriptor (for a
    // sync still running) would otherwise keep it.
    ~OpenLog()
    {
        if (m_fd)
            ::flock(m_fd.get(), LOCK_UN);
    }
    OpenLog(const OpenLog &) = delete;
    OpenLog &operator=(const OpenLog &) = delete;

    // Opens the log; with `create` a missing log is made (and its folder
    // synced, so its name lasts). Without, a missing log opens nothing and
    // reports no failure.
    bool open(const QString &path, bool create)
    {
        m_path = path;
        const QByteArray name = QFile::encodeName(path);
        for (int attempt = 0; attempt < 8; ++attempt) {
            bool created = false;
            m_fd.reset(::open(name.constData(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
            if (!m_fd && errno == ENOENT) {
                if (!create)
                    return true;
                m_fd.reset(::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
                if (!m_fd && errno == EEXIST)
                    continue;
                created = bool(m_fd);
            }
            if (!m_fd) {
                qCWarning(journalLog()) << "journal log cannot be opened:" << std::strerror(errno);
                return false;
            }
            while (::flock(m_fd.get(), LOCK_EX) != 0) {
                if (errno != EINTR) {
                    qCWarning(journalLog()) << "journal log cannot be locked:" << std::strerror(errno);
                    return false;
                }
            }
            struct stat held {};
            struct stat named {};
            if (::fstat(m_fd.get(), &held) != 0)
                return false;
            if (::lstat(name.constData(), &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
                ::flock(m_fd.get(), LOCK_UN);
                continue;  // written afresh meanwhile: open the new one
            }
            m_size = held.st_size;
            if (created) {
                if (const auto synced = FileOps::syncFolder(QFileInfo(path).path()); !synced) {
                    qCWarning(journalLog()) << "the journal log's folder did not sync:" << synced.message;
                    return false;
                }
            }
            return true;
        }
        qCWarning(journalLog()) << "journal log kept changing under us - giving up";
        return false;
    }

    bool isOpen() const { return bool(m_fd); }

    // Gives the lock back and closes the log.
    void close()
    {
        if (m_fd)
            ::flock(m_fd.get(), LOCK_UN);
        m_fd.reset();
        m_memoCurrent = false;
    }

    // The entries of the log as this process last replayed or wrote it, when
    // that is known to be all the log holds: it was read or replayed under
    // this same lock and only this process changed it since (nobody else can
    // while the lock is held).
    std::optional<QList<MemoryJournal::Entry>> knownEntries() const
    {
        const ReplayMemo &memo = replayMemo();
        if (!m_memoCurrent || memo.path != m_path || memo.bytes.size() != m_size)
            return std::nullopt;
        return memo.entries;
    }
    // The memo was just made from the whole log, read under this lock.
    void replayedWhole() { m_memoCurrent = true; }

    // The whole log.
    std::optional<QByteArray> read() const
    {
        if (!m_fd)
            return QByteArray();
        QByteArray bytes;
        char buffer[16 * 1024];
        off_t offset = 0;
        for (;;) {
            const ssize_t got = ::pread(m_fd.get(), buffer, sizeof buffer, offset);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                qCWarning(journalLog()) << "journal log cannot be read:" << std::strerror(errno);
                return std::nullopt;
            }
            if (got == 0)
                return bytes;
            bytes.append(buffer, got);
            offset += got;
        }
    }

    // Adds the lines at the end; a line a crash left without its end is
    // ended first, so it cannot swallow the next. `change` is what the lines
    // do to the entries (see rememberAppended).
    template<typename Change>
    bool append(QByteArray lines, MemoryJournal::Sync sync, Change &&change)
    {
        // A log known to end where the memo does ends with a whole line.
        if (m_size > 0 && !knownEntries()) {
            char last = '\n';
            if (::pread(m_fd.get(), &last, 1, m_size - 1) == 1 && last != '\n')
                lines.prepend('\n');
        }
        if (const int error = FileOps::writeAll(m_fd.get(), lines)) {
            qCWarning(journalLog()) << "journal log cannot be written:" << std::strerror(error);
            return false;
        }
        rememberAppended(m_path, m_size, lines, change);
        m_size += lines.size();
        return finish(sync);
    }

    // Empties the log.
    bool clear(MemoryJournal::Sync sync)
    {
        if (m_size == 0)
            return true;
        if (::ftruncate(m_fd.get(), 0) != 0) {
            qCWarning(journalLog()) << "journal log cannot be emptied:" << std::strerror(errno);
            return false;
        }
        m_size = 0;
        rememberEmptied(m_path);
        return finish(sync);
    }

    qint64 size() const { return m_size; }

    // A second descriptor of the log (-1 on failure).
    int duplicate() const { return ::fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0); }

    // Writes the log afresh with only these entries: whole to a new file,
    // synced, renamed over the log and the folder synced.
    bool rewrite(const QList<MemoryJournal::Entry> &entries)
    {
        QByteArray lines;
        for (const MemoryJournal::Entry &entry : entries)
            lines += putLine(entry);
        const FileOps::Result written = FileOps::writeAtomically(m_path, lines, 0600);
        // The descriptor names the old file now (or, on failure, one whose
        // state is not known): a held log is opened afresh by its next change.
        close();
        if (!written)
            qCWarning(journalLog()) << "journal log cannot be written afresh:" << written.message;
        return written.ok;
    }

private:
    bool finish(MemoryJournal::Sync sync)
    {
        if (sync == MemoryJournal::Sync::later || ::fdatasync(m_fd.get()) == 0)
            return true;
        qCWarning(journalLog()) << "journal log did not reach the disk:" << std::strerror(errno);
        return false;
    }

    QString m_path;
    FileOps::UniqueFd m_fd;
    qint64 m_size = 0;
    bool m_memoCurrent = false;
};

// The log a thread holds open and locked for a whole file step (see
// MemoryJournal::Hold); the journal's changes on that thread use it instead
// of opening and locking the log each time.
struct HeldLog
{
    QString path;
    OpenLog log;
};
thread_local HeldLog *tHeldLog = nullptr;

// The held log of `path` on this thread, or none.
OpenLog *heldLog(const QString &path)
{
    return tHeldLog && tHeldLog->path == path ? &tHeldLog->log : nullptr;
}

// A settings file that could not be read is never written; neither is its log.
bool logWritable(const UserDefaults *defaults)
{
    const auto *file = qobject_cast<const FileUserDefaults *>(defaults);
    if (file && file->isUnreadable()) {
        qCWarning(journalLog()) << "the settings file is unreadable - the journal is not written";
        return false;
    }
    return true;
}

// Adds the entries at the end of the journal. With `syncing`, the log is
// written but not synced; a second descriptor of it, for the sync, is handed
// out there.
bool appendEntries(UserDefaults *defaults, const QList<MemoryJournal::Entry> &entries, MemoryJournal::Sync sync,
                   int *syncing = nullptr)
{
    const QString path = MemoryJournal::logPath(defaults);
    if (path.isEmpty()) {
        QList<MemoryJournal::Entry> all = loadValue(defaults);
        all.append(entries);
        return saveValue(all, defaults, sync);
    }
    if (!logWritable(defaults))
        return false;
    QByteArray lines;
    try {
        for (const MemoryJournal::Entry &entry : entries)
            lines += putLine(entry);
    } catch (const std::exception &error) {
        qCWarning(journalLog()) << "journal entry cannot be encoded:" << error.what();
        return false;
    }
    const auto added = [&entries](QList<MemoryJournal::Entry> &all) {
        for (const MemoryJournal::Entry &entry : entries)
            applyPut(all, entry);
    };
    OpenLog own;
    OpenLog *held = heldLog(path);
    OpenLog &log = held ? *held : own;
    if (!log.isOpen() && !log.open(path, true))
        return false;
    if (!syncing)
        return log.append(lines, sync, added);
    if (!log.append(lines, MemoryJournal::Sync::later, added))
        return false;
    // Its own descriptor: the log's is closed (and its lock released) when
    // this returns, while the sync may still be running.
    *syncing = log.duplicate();
    return *syncing >= 0;
}

// The thread that waits for the disk on behalf of a note write while the
// write goes on (see MemoryJournal::Pending). One is kept for the life of the
// process: starting a thread for every write took about as long as the wait
// it was meant to hide. A child of fork() has no such thread; the first sync
// it asks for starts its own.
class SyncThread
{
public:
    using Job = std::shared_ptr<MemoryJournal::Pending::Sync>;

    // False when no thread could be started: the caller syncs by itself.
    static bool submit(const Job &job);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;

public:
    // A parent's thread a child of fork() left behind (kept reachable).
    SyncThread *leftBehind = nullptr;
};

// The process's sync thread, made on first use; never destroyed (it outlives
// every static that might still sync at exit). Guarded by gSyncThreadMutex,
// which fork handlers hold across a fork so the child gets it unlocked.
SyncThread *gSyncThread = nullptr;
SyncThread *gSyncThreadsLeftBehind = nullptr;
std::mutex gSyncThreadMutex;

void forgetSyncThreadInChild()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ::pthread_atfork([] { gSyncThreadMutex.lock(); }, [] { gSyncThreadMutex.unlock(); },
                         [] {
                             // The parent's thread is not the child's; its
                             // queue and lock stay behind unused.
                             if (gSyncThread) {
                                 gSyncThread->leftBehind = gSyncThreadsLeftBehind;
                                 gSyncThreadsLeftBehind = gSyncThread;
                             }
                             gSyncThread = nullptr;
                             gSyncThreadMutex.unlock();
                         });
    });
}

} // namespace

struct MemoryJournal::Pending::Sync
{
    explicit Sync(int log) : fd(log) {}

    // Syncs the log once, on whichever thread gets here first.
    void run()
    {
        const bool synced = ::fdatasync(fd.get()) == 0;
        if (!synced)
            qCWarning(journalLog()) << "journal log did not reach the disk:" << std::strerror(errno);
        fd.reset();
        std::lock_guard guard(mutex);
        result = synced;
        finished.notify_all();
    }

    FileOps::UniqueFd fd;
    std::mutex mutex;
    std::condition_variable finished;
    bool started = false;
    std::optional<bool> result;
};

namespace {

bool SyncThread::submit(const Job &job)
{
    forgetSyncThreadInChild();
    std::unique_lock guard(gSyncThreadMutex);
    if (!gSyncThread) {
        auto *created = new SyncThread;
        try {
            std::thread([created] { created->run(); }).detach();
        } catch (const std::system_error &error) {
            qCWarning(journalLog()) << "no journal sync thread:" << error.what() << "- syncing in line";
            delete created;
            return false;
        }
        gSyncThread = created;
    }
    SyncThread *thread = gSyncThread;
    guard.unlock();
    {
        std::lock_guard jobs(thread->m_mutex);
        thread->m_jobs.push_back(job);
    }
    thread->m_wake.notify_one();
    return true;
}

void SyncThread::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock guard(m_mutex);
            m_wake.wait(guard, [this] { return !m_jobs.empty(); });
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job->run();
    }
}

// Changes the entries wherever they are kept: the settings value's in place,
// the log's by the lines `lines` gives for the log's own entries (none: no
// change). The log is emptied when no entry is left in it, and written afresh
// when it has grown large.
template<typename Change, typename Lines>
bool changeEntries(UserDefaults *defaults, MemoryJournal::Sync sync, Change &&change, Lines &&lines)
{
    const QString path = MemoryJournal::logPath(defaults);
    bool stored = true;
    if (path.isEmpty()) {
        QList<MemoryJournal::Entry> all = loadValue(defaults);
        change(all);
        return saveValue(all, defaults, sync);
    }
    if (!logWritable(defaults))
        return false;
    // Entries an earlier version left in the settings value.
    if (defaults->contains(keyName()))
        changeValue(defaults, MemoryJournal::Sync::now, &stored, change);

    OpenLog own;
    OpenLog *held = heldLog(path);
    OpenLog &log = held ? *held : own;
    if (!log.isOpen() && !log.open(path, false))
        return false;
    if (!log.isOpen())
        return stored;
    std::optional<QList<MemoryJournal::Entry>> known = log.knownEntries();
    if (!known) {
        const std::optional<QByteArray> bytes = log.read();
        if (!bytes)
            return false;
        known = replayLog(path, *bytes);
        log.replayedWhole();
    }
    const QList<MemoryJournal::Entry> before = std::move(*known);
    QList<MemoryJournal::Entry> after = before;
    change(after);
    if (after == before)
        return stored;
    if (after.isEmpty() && log.size() > kLogEmptyBytes)
        return log.clear(sync) && stored;
    if (log.size() > kLogCompactBytes)
        return log.rewrite(after) && stored;
    QByteArray added;
    try {
        added = lines(before, after);
    } catch (const std::exception &error) {
        qCWarning(journalLog()) << "journal entry cannot be encoded:" << error.what();
        return false;
    }
    return log.append(added, sync, change) && stored;
}

} // namespace

struct MemoryJournal::Hold::State
{
    // Declared first, so it is given back last: after the log's lock.
    QMutexLocker<QRecursiveMutex> locker{&journalMutex()};
    HeldLog held;
};

MemoryJournal::Hold::Hold(const MemoryJournal &journal)
{
    if (!journal.defaults || tHeldLog)
        return;
    QString path = logPath(journal.defaults);
    if (path.isEmpty())
        return;
    m_state = std::make_unique<State>();
    m_state->held.path = std::move(path);
    tHeldLog = &m_state->held;
}

MemoryJournal::Hold::~Hold()
{
    if (m_state)
        tHeldLog = nullptr;
}

QString MemoryJournal::Entry::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Staging:
        return QStringLiteral("staging");
    case Kind::RenameHop:
        return QStringLiteral("renameHop");
    }
    return QStringLiteral("staging");
}

std::optional<MemoryJournal::Entry::Kind> MemoryJournal::Entry::kindFromName(const QString &name)
{
    if (name == QLatin1String("staging"))
        return Kind::Staging;
    if (name == QLatin1String("renameHop"))
        return Kind::RenameHop;
    return std::nullopt;
}

std::optional<QList<MemoryJournal::Entry>> MemoryJournal::decode(const QByteArray &bytes)
{
    const std::optional<Json::Value> document = Json::tryParse(bytes);
    if (!document || !document->is_array())
        return std::nullopt;
    QList<Entry> entries;
    try {
        for (const Json::Value &element : *document)
            entries.append(entryFromJson(element));
    } catch (const std::exception &error) {
        qCWarning(journalLog()) << "journal entry unreadable:" << error.what()
                                << "- the journal reads as empty";
        return std::nullopt;
    }
    return entries;
}

std::optional<QByteArray> MemoryJournal::encode(const QList<Entry> &entries)
{
    try {
        Json::Value array = Json::Value::array();
        for (const Entry &entry : entries)
            array.push_back(entryToJson(entry));
        return Json::write(array);
    } catch (const std::exception &error) {
        qCWarning(journalLog()) << "journal cannot be encoded:" << error.what()
                                << "- the stored journal is removed";
        return std::nullopt;
    }
}

QList<MemoryJournal::Entry> MemoryJournal::load(const UserDefaults *defaults)
{
    if (!defaults)
        return {};
    QMutexLocker<QRecursiveMutex> locker(&journalMutex());
    QList<Entry> entries = loadValue(defaults);
    const QString path = logPath(defaults);
    if (path.isEmpty())
        return entries;
    OpenLog log;
    if (!log.open(path, false))
        return entries;
    if (const std::optional<QByteArray> bytes = log.read())
        entries.append(replayLog(path, *bytes));
    return entries;
}

bool MemoryJournal::save(const QList<Entry> &entries, UserDefaults *defaults)
{
    if (!defaults)
        return true;
    QMutexLocker<QRecursiveMutex> locker(&journalMutex());
    return saveValue(entries, defaults, Sync::now);
}

void MemoryJournal::forget(UserDefaults *defaults)
{
    if (!defaults)
        return;
    QMutexLocker<QRecursiveMutex> locker(&journalMutex());
    defaults->remove(keyName());
    const QString path = logPath(defaults);
    if (!path.isEmpty() && ::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        qCWarning(journalLog()) << "the journal log could not be removed:" << std::strerror(errno);
}

QString MemoryJournal::logPath(const UserDefaults *defaults)
{
    const auto *file = qobject_cast<const FileUserDefaults *>(defaults);
    if (!file || file->filePath().isEmpty())
        return {};
    return file->filePath() + QStringLiteral(".memory-journal");
}

MemoryJournal::Entry MemoryJournal::makeEntry(Entry::Kind kind, const QString &name,
                                              std::optional<QString> source) const
{
    Entry entry;
    entry.id = QUuid::createUuid();
    entry.kind = kind;
    entry.name = name;
    entry.source = std::move(source);
    entry.folder = folder;
    return entry;
}

bool MemoryJournal::append(const Entry &entry) const
{
    return append(QList<Entry>{entry});
}

bool MemoryJournal::append(const QList<Entry> &entries) const
{
    if (!defaults)
        return true;
    QMutexLocker<QRecursiveMutex> locker(&journalMutex());
    return appendEntries(defaults, entries, Sync::now);
}

MemoryJournal::Pending::Pending(bool done) : m_written(done), m_done(done) {}

MemoryJournal::Pending::Pending(int fd) : m_sync(std::make_shared<Sync>(fd)) {}

void MemoryJournal::Pending::start() const
{
    if (!m_written || m_done || !m_sync)
        return;
    {
        std::lock_guard guard(m_sync->mutex);
        if (m_sync->started)
            return;
        m_sync->started = true;
    }
    if (!SyncThread::submit(m_sync))
        m_sync->run();
}

bool MemoryJournal::Pending::durable() const
{
    if (!m_written)
        return false;
    if (m_done)
        return *m_done;
    if (!m_sync)
        return false;
    bool mine = false;
    {
        std::lock_guard guard(m_sync->mutex);
        mine = !m_sync->started;
        m_sync->started = true;
    }
    // Nobody started it: no thread hop is worth it when the caller waits anyway.
    if (mine)
        m_sync->run();
    std::unique_lock guard(m_sync->mutex);
    m_sync->finished.wait(guard, [this] { return m_sync->result.has_value(); });
    return *m_sync->result;
}

MemoryJournal::Pending MemoryJournal::appendSyncing(const QList<Entry> &entries) const
{
    if (!defaults)
        return Pending(true);
    QMutexLocker<QRecursiveMutex> locker(&journalMutex());
    if (logPath(defaults).isEmpty())
        return Pending(appendEntries(defaults, entries, Sync::now));
    int log = -1;
    if (!appendEntries(defaults, entries, Sync::later, &log))
        return Pending(false);
    return Pending(log);
}

bool MemoryJournal::update(const QUuid &id, const std::optional<QString> &source,
                           const std::optional<QString> &stagedHash,
                           const std::optional<QString> &originalHash) const
{
    if (!defaults)
        return true;
    QMutexLocker<QRecursiveMutex> locker(&journalMutex());
    const auto change = [&](QList<Entry> &entries) {
        for (Entry &entry : entries) {
            if (entry.id != id)
                continue;
            entry.source = source;
            entry.stagedHash = stagedHash;
            entry.originalHash = originalHash;
        }
    };
    const auto lines = [&](const QList<Entry> &, const QList<Entry> &after) {
        QByteArray out;
        for (const Entry &entry : after) {
            if (entry.id == id) {
                out += putLine(entry);
                break;
            }
        }
        return out;
    };
    return changeEntries(defaults, Sync::now, change, lines);
}

bool MemoryJournal::put(const Entry &entry, Sync sync) const
{
    if (!defaults)
        return true;
    QMutexLocker<QRecursiveMutex> locker(&journalMutex());
    const QString path = logPath(defaults);
    if (path.isEmpty()) {
        QList<Entry> entries = loadValue(defaults);
        applyPut(entries, entry);
        return saveValue(entries, defaults, sync);
    }
    bool inValue = false;
    for (const Entry &kept : loadValue(defaults))
        inValue = inValue || kept.id == entry.id;
    if (inValue) {
        if (!logWritable(defaults))
            return false;
        QList<Entry> entries = loadValue(defaults);
        applyPut(entries, entry);
        return saveValue(entries, defaults, Sync::now);
    }
    return appendEntries(defaults, {entry}, sync);
}

bool MemoryJournal::remove(const QUuid &id, Sync sync) const
{
    if (!defaults)
        return true;
    QMutexLocker<QRecursiveMutex> locker(&journalMutex());
    const auto change = [&](QList<Entry> &entries) {
        entries.removeIf([&](const Entry &entry) { return entry.id == id; });
    };
    const auto lines = [&](const QList<Entry> &, const QList<Entry> &) { return dropLine(id); };
    return changeEntries(defaults, sync, change, lines);
}
