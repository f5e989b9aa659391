#pragma once
// Watching a hand-moved clock while other threads arm and disarm sleepers on
// it (the network thread's idle watchdogs come and go as replies arrive).
#include "oru/Platform/ContinuousClock.h"

#include <optional>

namespace OruTest {

// Whether a sleeper is due by `by`. The next deadline is read once: reading
// it twice can see a sleeper the first time and none the second.
inline bool sleeperDueBy(const ManualClock &clock, ContinuousClock::Instant by)
{
    const std::optional<ContinuousClock::Instant> next = clock.nextDeadline();
    return next && *next <= by;
}

} // namespace OruTest
