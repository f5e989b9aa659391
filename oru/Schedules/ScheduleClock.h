#pragma once
// When a schedule's fire is due, computed from its values alone.
//
// Fire times are wall-clock times of the given zone: a time the clocks skip
// (spring forward) fires at the first time that exists after the jump, and a
// time that happens twice (fall back) fires at its first occurrence only.
// A repeating schedule looks back at most eight days; a one-time schedule has
// no bound. A fire more than six hours late counts as missed.
#include "oru/History/Schedule.h"

#include <QDateTime>
#include <QTimeZone>

#include <optional>

namespace ScheduleClock {

inline constexpr qint64 kLookBackSeconds = 691'200; // 8 days
inline constexpr qint64 kLateLimitSeconds = 21'600; // 6 hours

// What the due check does with a due fire.
struct Due
{
    enum class Kind { run, missed };
    Kind kind = Kind::run;
    QDateTime fire;

    bool operator==(const Due &) const = default;
};

// The first fire time strictly after `after`, in `zone`; none when the
// schedule names no day to fire on.
std::optional<QDateTime> nextFire(const Schedule &schedule, const QDateTime &after, const QTimeZone &zone);

// The latest fire time after `start` that is not later than `now`.
std::optional<QDateTime> latestFire(const Schedule &schedule, const QDateTime &start, const QDateTime &now,
                                    const QTimeZone &zone);

// The fire the due check should handle now, if any (the schedule's switch
// is the caller's to check).
std::optional<QDateTime> dueFire(const Schedule &schedule, const QDateTime &now, const QTimeZone &zone);

// Up to six hours late (inclusive) runs; anything later, or a fire in the
// future, counts as missed.
Due classify(const QDateTime &fire, const QDateTime &now);

} // namespace ScheduleClock
