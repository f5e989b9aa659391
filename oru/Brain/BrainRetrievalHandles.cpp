#include "oru/Brain/BrainRetrievalHandles.h"

#include "oru/Brain/BrainLog.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>


namespace {

// The most of an index a kept handle maps; beyond it pages are read as
// before. Mapped pages are the system's file cache, shared and given back
// under memory pressure; the mapping goes when the handle closes.
constexpr const char *kMapSql = "PRAGMA mmap_size=268435456";

QString indexFile(const QString &directoryPath)
{
    return QDir(directoryPath).filePath(QString::fromLatin1(BrainDatabase::kFileName));
}

// Retrieval and removal name the same folder in different ways.
QString sameName(const QString &directoryPath)
{
    return QDir::cleanPath(QDir(directoryPath).absolutePath());
}

qint64 journalBytes(const QString &directoryPath)
{
    return QFileInfo(indexFile(directoryPath) + QStringLiteral("-wal")).size();
}

} // namespace

// Lease

BrainRetrievalHandles::Lease::Lease(Lease &&other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr))
    , m_db(std::move(other.m_db))
    , m_identity(other.m_identity)
    , m_closures(other.m_closures)
    , m_keep(other.m_keep)
    , m_wasKept(other.m_wasKept)
{
}

BrainRetrievalHandles::Lease &BrainRetrievalHandles::Lease::operator=(Lease &&other) noexcept
{
    if (this != &other) {
        if (m_owner && m_db)
            m_owner->giveBack(*this);
        m_owner = std::exchange(other.m_owner, nullptr);
        m_db = std::move(other.m_db);
        m_identity = other.m_identity;
        m_closures = other.m_closures;
        m_keep = other.m_keep;
        m_wasKept = other.m_wasKept;
    }
    return *this;
}

BrainRetrievalHandles::Lease::~Lease()
{
    if (m_owner && m_db)
        m_owner->giveBack(*this);
}

// Keeper

BrainRetrievalHandles::~BrainRetrievalHandles()
{
    std::thread reaper;
    std::vector<Kept> kept;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        reaper = std::move(m_reaper);
        kept.swap(m_kept);
    }
    m_wake.notify_all();
    if (reaper.joinable())
        reaper.join();
    for (Kept &entry : kept)
        closeHandle(std::move(entry.db));
}

BrainRetrievalHandles &BrainRetrievalHandles::shared()
{
    static BrainRetrievalHandles keeper;
    return keeper;
}

void BrainRetrievalHandles::closeHandle(std::unique_ptr<BrainDatabase> db)
{
    // A handle whose file was deleted or replaced does not fold or delete
    // the journal now lying at its path: SQLite sees that its file moved.
    if (db)
        db->close();
}

BrainRetrievalHandles::Lease BrainRetrievalHandles::take(const QString &directory)
{
    const QString directoryPath = sameName(directory);
    const QString file = indexFile(directoryPath);
    const FileIdentity now = FileOps::identity(file);
    Lease lease;
    lease.m_owner = this;
    std::unique_ptr<BrainDatabase> stale;
    {
        std::lock_guard lock(m_mutex);
        lease.m_closures = m_closures;
        const auto found = std::find_if(m_kept.begin(), m_kept.end(),
                                        [&](const Kept &entry) { return entry.directory == directoryPath; });
        if (found != m_kept.end()) {
            // Commits waiting in the journal: the kept handle is closed, so
            // that as the last handle it folds them into the file.
            if (now && found->identity == now && journalBytes(directoryPath) == 0) {
                lease.m_db = std::move(found->db);
                lease.m_identity = found->identity;
                lease.m_wasKept = true;
            } else {
                stale = std::move(found->db);
            }
            m_kept.erase(found);
        }
    }
    closeHandle(std::move(stale));
    if (lease.m_db)
        return lease;

    lease.m_db = BrainDatabase::openExisting(directoryPath);
    // A file replaced while it was being opened is not kept: which of the
    // two the handle reads is unknown.
    const FileIdentity opened = FileOps::identity(file);
    lease.m_identity = opened;
    if (!opened || opened != now) {
        lease.m_keep = false;
        return lease;
    }
    try {
        lease.m_db->execute(kMapSql);
    } catch (const std::exception &error) {
        // Reads then go through the page cache, as with a new handle.
        qCInfo(BrainLog::log()) << "a kept index handle could not map its file:" << error.what();
    }
    return lease;
}

void BrainRetrievalHandles::giveBack(Lease &lease)
{
    std::unique_ptr<BrainDatabase> db = std::move(lease.m_db);
    lease.m_owner = nullptr;
    // A handle still inside a transaction would hold its snapshot for good.
    const bool clean = db->database() && sqlite3_get_autocommit(db->database()) != 0;
    std::unique_ptr<BrainDatabase> closing;
    {
        std::lock_guard lock(m_mutex);
        const bool keep = lease.m_keep && clean && !m_stopping && lease.m_closures == m_closures
                          && FileOps::identity(db->filePath()) == lease.m_identity;
        if (!keep) {
            closing = std::move(db);
        } else {
            const QString directory = db->directoryPath();
            const auto found = std::find_if(m_kept.begin(), m_kept.end(),
                                            [&](const Kept &entry) { return entry.directory == directory; });
            if (found != m_kept.end()) {
                // Another retrieval kept one meanwhile; one per index is enough.
                closing = std::move(db);
                found->lastUse = std::chrono::steady_clock::now();
            } else {
                m_kept.push_back(Kept{directory, lease.m_identity, std::move(db), std::chrono::steady_clock::now()});
                startReaperLocked();
            }
        }
    }
    closeHandle(std::move(closing));
}

void BrainRetrievalHandles::close(const QString &directory)
{
    const QString directoryPath = sameName(directory);
    std::vector<Kept> closing;
    {
        std::lock_guard lock(m_mutex);
        ++m_closures;
        const auto gone = std::stable_partition(m_kept.begin(), m_kept.end(),
                                                [&](const Kept &entry) { return entry.directory != directoryPath; });
        std::move(gone, m_kept.end(), std::back_inserter(closing));
        m_kept.erase(gone, m_kept.end());
    }
    for (Kept &entry : closing)
        closeHandle(std::move(entry.db));
}

void BrainRetrievalHandles::closeAll()
{
    std::vector<Kept> closing;
    {
        std::lock_guard lock(m_mutex);
        ++m_closures;
        closing.swap(m_kept);
    }
    for (Kept &entry : closing)
        closeHandle(std::move(entry.db));
}

void BrainRetrievalHandles::setIdleLimit(std::chrono::milliseconds limit)
{
    {
        std::lock_guard lock(m_mutex);
        m_idleLimit = limit;
    }
    m_wake.notify_all();
}

qsizetype BrainRetrievalHandles::keptCount() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_kept.size());
}

void BrainRetrievalHandles::startReaperLocked()
{
    if (m_reaperRunning || m_stopping)
        return;
    // A reaper that ran out of handles has ended; it is joined before the next starts.
    if (m_reaper.joinable())
        m_reaper.join();
    m_reaperRunning = true;
    m_reaper = std::thread([this] { reap(); });
}

void BrainRetrievalHandles::reap()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping && !m_kept.empty()) {
        const auto now = std::chrono::steady_clock::now();
        std::vector<Kept> idle;
        auto next = now + m_idleLimit;
        for (auto entry = m_kept.begin(); entry != m_kept.end();) {
            const auto due = entry->lastUse + m_idleLimit;
            if (due <= now) {
                idle.push_back(std::move(*entry));
                entry = m_kept.erase(entry);
            } else {
                next = std::min(next, due);
                ++entry;
            }
        }
        if (!idle.empty()) {
            lock.unlock();
            for (Kept &entry : idle)
                closeHandle(std::move(entry.db));
            lock.lock();
            continue;
        }
        m_wake.wait_until(lock, next);
    }
    m_reaperRunning = false;
}
