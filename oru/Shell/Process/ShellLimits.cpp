/*
 * Works out the default memory limit from the computer's physical memory and turns limits into
 * text. stopped() picks the sentence for the limit that was hit and writes its value through
 * sizeText(), or as a plain count for processes.
 */
#include "oru/Shell/Process/ShellLimits.h"

#include <algorithm>
#include <unistd.h>

qint64 ShellLimits::defaultMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf() gives -1 for a value it cannot tell, so a fixed 4 GiB stands in.
    if (pages <= 0 || pageSize <= 0)
        return 4 * kGiB;
    // A computer with 6 GiB gets 3 GiB; one with 32 GiB is held to 8 GiB. Widening before the
    // multiplication avoids overflow where long has 32 bits.
    const qint64 half = qint64(pages) * qint64(pageSize) / 2;
    return std::clamp(half, 1 * kGiB, 8 * kGiB);
}

QString ShellLimits::sizeText(qint64 bytes)
{
    // A unit is used only when it divides evenly, so nothing is rounded: 1536 MiB stays "1536 MiB"
    // and 1500 stays "1500 bytes".
    if (bytes >= kGiB && bytes % kGiB == 0)
        return QStringLiteral("%1 GiB").arg(bytes / kGiB);
    if (bytes >= kMiB && bytes % kMiB == 0)
        return QStringLiteral("%1 MiB").arg(bytes / kMiB);
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString ShellLimitTexts::stopped(ShellLimit limit, const ShellLimits &limits)
{
    switch (limit) {
    case ShellLimit::processes:
        return QStringLiteral("The command was stopped: it tried to run more than %1 processes at once, "
                              "the sandbox's limit.")
            .arg(limits.processes);
    case ShellLimit::memory:
        return QStringLiteral("The command was stopped: it used more than %1 of memory, the sandbox's limit.")
            .arg(ShellLimits::sizeText(limits.memoryBytes));
    case ShellLimit::tmp:
        return QStringLiteral("The command was stopped: it filled the sandbox's /tmp, which holds at most %1.")
            .arg(ShellLimits::sizeText(limits.tmpBytes));
    case ShellLimit::shm:
        return QStringLiteral("The command was stopped: it filled the sandbox's /dev/shm, which holds at most %1.")
            .arg(ShellLimits::sizeText(limits.tmpBytes));
    case ShellLimit::workspace:
        return QStringLiteral("The command was stopped: the sandbox folder grew past its limit of %1. "
                              "Delete files there that are no longer needed.")
            .arg(ShellLimits::sizeText(limits.workspaceBytes));
    }
    return {};
}
