#pragma once
// Read handles on folder indexes, kept open from one retrieval to the next.
// A new handle starts with an empty page cache and must parse the schema
// before its first read, which was about half of a question's time; a kept
// one reads the pages it read before from memory (it maps the file).
//
// A handle is lent to one retrieval at a time and given back when that
// retrieval ends; a second retrieval of the same index meanwhile gets a
// handle of its own. A kept handle is closed, and a new one opened, when
// its index file is no longer the file it was opened on (deleted, rebuilt
// or replaced) or the write-ahead journal holds commits (closing lets the
// last handle fold the journal back into the file, as it did when every
// retrieval closed its handles). Removal closes the handles of an index
// before it deletes it, and a handle unused for the idle limit (5 minutes)
// is closed so its memory goes back.
//
// Lent handles carry no transaction of their own: the retrieval opens one
// read transaction per index and ends it before giving the handle back.
#include "oru/Brain/BrainDatabase.h"
#include "oru/Platform/FileOps.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>


class BrainRetrievalHandles
{
public:
    // Which file a handle was opened on; none when it could not be examined.
    using FileIdentity = std::optional<FileOps::FileIdentity>;

    // One handle lent to one retrieval; given back when it goes.
    class Lease
    {
    public:
        Lease() = default;
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&other) noexcept;
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        ~Lease();

        BrainDatabase &database() const { return *m_db; }
        // Whether the handle was kept from an earlier retrieval.
        bool wasKept() const { return m_wasKept; }
        // Closes the handle when it is given back instead of keeping it
        // (after a failure, so that nothing half done is kept).
        void discard() { m_keep = false; }

    private:
        friend class BrainRetrievalHandles;
        BrainRetrievalHandles *m_owner = nullptr;
        std::unique_ptr<BrainDatabase> m_db;
        FileIdentity m_identity;
        quint64 m_closures = 0; // the owner's closing count when lent
        bool m_keep = true;
        bool m_wasKept = false;
    };

    static constexpr std::chrono::milliseconds kIdleLimit = std::chrono::minutes(5);

    BrainRetrievalHandles() = default;
    ~BrainRetrievalHandles();
    BrainRetrievalHandles(const BrainRetrievalHandles &) = delete;
    BrainRetrievalHandles &operator=(const BrainRetrievalHandles &) = delete;

    // The process's keeper, used by every retrieval.
    static BrainRetrievalHandles &shared();

    // A handle on the existing index in directoryPath (see
    // BrainDatabase::openExisting, whose errors it throws).
    Lease take(const QString &directoryPath);

    // Closes the kept handle of the index in directoryPath now; a handle
    // lent out at this moment is closed when it is given back. Call before
    // deleting the index.
    void close(const QString &directoryPath);
    // The same for every index.
    void closeAll();

    // For tests: a shorter idle limit, and how many handles are kept.
    void setIdleLimit(std::chrono::milliseconds limit);
    qsizetype keptCount() const;

private:
    struct Kept
    {
        QString directory;
        FileIdentity identity;
        std::unique_ptr<BrainDatabase> db;
        std::chrono::steady_clock::time_point lastUse;
    };

    void giveBack(Lease &lease);
    void startReaperLocked();
    void reap();
    static void closeHandle(std::unique_ptr<BrainDatabase> db);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Kept> m_kept;
    quint64 m_closures = 0;
    std::chrono::milliseconds m_idleLimit = kIdleLimit;
    std::thread m_reaper;
    bool m_reaperRunning = false;
    bool m_stopping = false;
};
