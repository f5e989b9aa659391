#pragma once
// The file actions and attributes of one posix_spawn of a sandbox process,
// freed on every path. The child leads a process group of its own (so it can
// be signalled apart from us) and starts with no blocked signal and every
// signal at its default: nothing of ours that is blocked or ignored passes on.
#include "oru/Shell/Process/SandboxSpawn.h"

#include <csignal>
#include <initializer_list>
#include <spawn.h>
#include <span>

class SpawnSetup
{
public:
    // Throws SandboxSpawn::Failure when the system cannot make either part.
    SpawnSetup()
    {
        if (const int failed = ::posix_spawn_file_actions_init(&m_actions))
            throw SandboxSpawn::Failure(failed);
        if (const int failed = ::posix_spawnattr_init(&m_attributes)) {
            ::posix_spawn_file_actions_destroy(&m_actions);
            throw SandboxSpawn::Failure(failed);
        }
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        const int settings[] = {
            ::posix_spawnattr_setflags(&m_attributes,
                                       POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
            ::posix_spawnattr_setpgroup(&m_attributes, 0),
            ::posix_spawnattr_setsigmask(&m_attributes, &none),
            ::posix_spawnattr_setsigdefault(&m_attributes, &all),
        };
        try {
            check(settings);
        } catch (...) {
            release();
            throw;
        }
    }
    ~SpawnSetup() { release(); }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    posix_spawn_file_actions_t *actions() { return &m_actions; }
    const posix_spawnattr_t *attributes() const { return &m_attributes; }

    // The results of the posix_spawn_file_actions_add… calls: the first
    // that failed is thrown as SandboxSpawn::Failure.
    static void check(std::span<const int> results)
    {
        for (const int failed : results) {
            if (failed)
                throw SandboxSpawn::Failure(failed);
        }
    }

private:
    void release()
    {
        ::posix_spawnattr_destroy(&m_attributes);
        ::posix_spawn_file_actions_destroy(&m_actions);
    }

    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
};
