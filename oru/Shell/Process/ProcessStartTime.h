#pragma once
// When a live process started, so that a process can be told apart from a
// later one that reuses its number.
#include <sys/types.h>

#include <cstdint>
#include <optional>

// Microseconds since the system booted; none when the process does not
// exist, cannot be read or is a zombie.
std::optional<std::int64_t> processStartTime(pid_t pid);
