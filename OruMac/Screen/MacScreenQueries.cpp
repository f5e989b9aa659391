/*
 * Limits a run of queries by a stop flag and a deadline fixed once in make(); check() throws when
 * either is hit, which unwinds the caller's walk from whatever depth it has reached.
 */
#include "OruMac/Screen/MacScreenQueries.h"

#include "OruMac/Platform/Async.h"

#include <chrono>

QString MacScreenQueries::cannotSeeReason()
{
    return QStringLiteral("Oru cannot see the app in front now. Try again, or ask the person to open another app.");
}

QString MacScreenQueries::screenChangedReason()
{
    return QStringLiteral("The screen changed after screen_read. Read it again.");
}

MacScreenQueries MacScreenQueries::make(const QString &reason, std::shared_ptr<const MacScreenStop> stop,
                                        qint64 milliseconds, const ContinuousClock &clock)
{
    const auto ends = clock.now() + std::chrono::milliseconds(milliseconds);
    return MacScreenQueries(MacScreenDeadline{ends, reason}, std::move(stop), clock);
}

void MacScreenQueries::check() const
{
    // A stop is tested first, so it wins over a deadline that has passed as well; without a flag
    // only the deadline counts.
    if (m_stop && m_stop->isStopped())
        throw Cancelled();
    if (m_deadline.ends < m_clock->now())
        throw MacScreenDeadline::TooSlow(m_deadline.reason);
}
