#pragma once
// The process-descriptor calls of Linux that glibc does not wrap on every
// version we build on.
#include <csignal>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace ShellPidfd {

// A pidfd for `pid` (close-on-exec), or -1 with errno.
inline int open(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// 0, or -1 with errno (ESRCH once the process has exited).
inline int sendSignal(int pidfd, int signal)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

} // namespace ShellPidfd
