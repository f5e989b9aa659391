/*
 * Holds the time limit and stop flag of one screen call and turns either into an exception that
 * unwinds the work in progress.
 */
#include "oru/Screen/ScreenQueries.h"

#include "oru/Platform/Async.h"

#include <chrono>

QString ScreenQueries::cannotSeeReason()
{
    return QStringLiteral("Oru cannot see the app in front now. Try again, or ask the person to open another app.");
}

QString ScreenQueries::screenChangedReason()
{
    return QStringLiteral("The screen changed after screen_read. Read it again.");
}

ScreenQueries ScreenQueries::make(const QString &reason, std::shared_ptr<const ScreenStop> stop,
                                        qint64 milliseconds, const ContinuousClock &clock)
{
    // Fixed once here, so all checks on this object share one budget instead of each request
    // starting a new one.
    const auto ends = clock.now() + std::chrono::milliseconds(milliseconds);
    return ScreenQueries(ScreenDeadline{ends, reason}, std::move(stop), clock);
}

void ScreenQueries::check() const
{
    if (m_stop && m_stop->isStopped())
        throw Cancelled();
    if (m_deadline.ends < m_clock->now())
        throw ScreenDeadline::TooSlow(m_deadline.reason);
}
