#pragma once
// How much one confined command may take of the computer, and the plain
// words a command hears when it went past one of these limits.
//
// The values are far beyond what a real errand needs; they are there so
// that a runaway command (a fork bomb, an endless write, a memory hog)
// ends as a failed step instead of taking the computer down. Tests use
// small values on the same code path.
#include <QString>
#include <QtGlobal>

#include <chrono>

struct ShellLimits
{
    static constexpr qint64 kMiB = 1024LL * 1024;
    static constexpr qint64 kGiB = 1024LL * kMiB;

    // Processes and threads running at once.
    qint64 processes = 4096;
    // Memory of all its processes together (swap included, where the
    // system lets us count it), and of each process on its own.
    qint64 memoryBytes = defaultMemoryBytes();
    // Any one file it writes. As large as the sandbox folder's limit, so
    // that a runaway write to one file there ends at that limit, which the
    // command is told of in plain words.
    qint64 fileBytes = 8 * kGiB;
    // Each of its private /tmp and /dev/shm (held in memory).
    qint64 tmpBytes = 1 * kGiB;
    // The sandbox folder as a whole; a command is stopped when it makes the
    // folder grow past this.
    qint64 workspaceBytes = 8 * kGiB;
    // Processor time of each process.
    std::chrono::seconds cpu{3600};
    // Whether the command may be put in a control group of its own (where
    // the system lets O.ru make one). Without one the limits still hold
    // through resource limits and the watch; tests turn this off to cover
    // that path on a machine that has control groups.
    bool controlGroups = true;
    // How often the watch looks at a running command.
    std::chrono::milliseconds watchInterval{250};

    // Half of the computer's memory, at least 1 GiB and at most 8 GiB.
    static qint64 defaultMemoryBytes();
    // "8 GiB", "64 MiB", "512 KiB" or "100 bytes".
    static QString sizeText(qint64 bytes);
};

// What ended a command that went past a limit.
enum class ShellLimit {
    processes,
    memory,
    tmp,
    shm,
    workspace,
};

namespace ShellLimitTexts {
// The failed step's text, in plain words, naming the limit and its value.
QString stopped(ShellLimit limit, const ShellLimits &limits);
} // namespace ShellLimitTexts
