#pragma once
// How much disk the sandbox folder takes, and a cheap way to notice when a
// running command makes it grow past its limit.
//
// Walking the folder costs a look at every file, so it is not done on
// every tick: the watch asks the file system how much of it is used (one
// call) and walks only when that has grown by more than the room the
// folder had left at the last walk, or when a long while has passed (a
// file system that reports its use late, or space freed elsewhere, cannot
// hide growth for long). The while grows with the cost of a walk, so that
// walking stays a small share of the time.
#include <QString>

#include <chrono>
#include <optional>

namespace WorkspaceUsage {

// Bytes of disk the files under `folder` take, each file counted once
// (hard links), without following links or entering other file systems.
// None when the folder cannot be read.
std::optional<qint64> measure(const QString &folder);

} // namespace WorkspaceUsage

class WorkspaceWatch
{
public:
    WorkspaceWatch(QString folder, qint64 limit);

    // The command starts now: growth is counted from here.
    void begin();

    // Whether the folder is past its limit while the disk it lies on has
    // filled further since begin() (a command that deletes files from a
    // folder that was already too large is left to run). The first call
    // measures the folder.
    bool over();

    // The last measured size (for tests and the log).
    std::optional<qint64> lastSize() const { return m_size; }

private:
    using Clock = std::chrono::steady_clock;

    std::optional<qint64> usedOnDisk() const;
    // Growth below this is taken for the house-keeping writes of other
    // programs on the same disk.
    qint64 step() const;
    bool walkDue(std::optional<qint64> used) const;
    void walk();

    QString m_folder;
    qint64 m_limit;
    std::optional<qint64> m_usedAtBegin;
    std::optional<qint64> m_size;
    qint64 m_usedAtWalk = 0;
    Clock::time_point m_walkedAt;
    Clock::duration m_walkCost{};
};
