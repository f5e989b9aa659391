/*
 * Sets SIGPIPE to ignored at most once per process, and only while its disposition is still the
 * default.
 */
#include "oru/Platform/BrokenPipes.h"

#include <csignal>
#include <mutex>

void ignoreBrokenPipes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current = {};
        // A null new action only reads the current one.
        if (::sigaction(SIGPIPE, nullptr, &current) != 0)
            return;
        // A handler someone installed on purpose is left alone.
        if (current.sa_handler != SIG_DFL)
            return;
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, nullptr);
    });
}
