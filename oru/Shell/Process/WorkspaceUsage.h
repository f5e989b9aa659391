#pragma once
// How much disk the sandbox folder takes, and a cheap way to notice when a
// running command makes it grow past its limit.
//
// The folder's size at the command's start is measured when that is quick
// (a folder of up to kQuickEntries entries); a larger one is measured later,
// by the watch. Walking the folder costs a look at every file, so it is not
// done on every tick: the watch asks the file system how much of it is
// used (one call) and walks only when that has grown by more than the room
// the folder had left at the last walk, or when a while has passed (space
// freed elsewhere on the same disk, or a file system that reports its use
// late, cannot hide growth for long). The while grows with the cost of a
// walk, so that walking stays a small share of the time. When the command
// has ended the folder is walked once more (up to kLastEntries entries), so
// that a command that wrote too much and ended between two looks is found.
#include <QString>

#include <chrono>
#include <optional>

namespace WorkspaceUsage {

// Bytes of disk the files under `folder` take, each file counted once
// (hard links), without following links or entering other file systems.
// None when the folder cannot be read, or holds more than `maxEntries`
// entries when that is given.
std::optional<qint64> measure(const QString &folder, std::optional<qint64> maxEntries = std::nullopt);

} // namespace WorkspaceUsage

class WorkspaceWatch
{
public:
    WorkspaceWatch(QString folder, qint64 limit);

    // The command starts now: growth is counted from here. Measures the
    // folder when that is quick (a folder of up to kQuickEntries entries).
    void begin();

    // Whether the folder is past its limit and has grown since begin() (a
    // command that deletes files from a folder that was already too large
    // is left to run). Where begin() could not measure the folder quickly,
    // growth is the disk it lies on filling further. The `last` look is the
    // one after the command has ended.
    bool over(bool last = false);

    static constexpr qint64 kQuickEntries = 20000;
    static constexpr qint64 kLastEntries = 200000;

    // The last measured size (for tests and the log).
    std::optional<qint64> lastSize() const { return m_size; }

private:
    using Clock = std::chrono::steady_clock;

    std::optional<qint64> usedOnDisk() const;
    // Growth below this is taken for the house-keeping writes of other
    // programs on the same disk.
    qint64 step() const;
    bool walkDue(std::optional<qint64> used) const;
    void walk(std::optional<qint64> maxEntries = std::nullopt);

    QString m_folder;
    qint64 m_limit;
    std::optional<qint64> m_usedAtBegin;
    std::optional<qint64> m_sizeAtBegin;
    std::optional<qint64> m_size;
    qint64 m_usedAtWalk = 0;
    Clock::time_point m_walkedAt;
    Clock::duration m_walkCost{};
};
