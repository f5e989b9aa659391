#pragma once
// The deadline and stop check of one screen call.
//
// Any app may answer slowly, and the person may stop the errand at any time.
// Every piece of screen code asks check() right before and right after each
// accessibility request, so a walk or a search ends within one request (each
// bounded by the element's one-second time-out) of a stop or the deadline.
// A failed check leaves no partial result: the operation that fails returns
// nothing, and the error travels up to the step that reports it.
#include "oru/Platform/ContinuousClock.h"
#include "oru/Screen/Live/ScreenSystem.h"

#include <QString>

#include <exception>
#include <memory>

struct ScreenDeadline
{
    ContinuousClock::Instant ends{0};
    // What the model is told when the deadline has passed.
    QString reason;

    // The deadline passed; `reason` is the deadline's.
    class TooSlow : public std::exception
    {
    public:
        explicit TooSlow(QString reason) : m_reason(std::move(reason)) {}
        const QString &reason() const noexcept { return m_reason; }
        const char *what() const noexcept override { return "screen call too slow"; }

    private:
        QString m_reason;
    };
};

class ScreenQueries
{
public:
    // Reasons the callers give.
    static QString cannotSeeReason();   // reads and the scroll search
    static QString screenChangedReason(); // action plans and checks
    static constexpr qint64 kCallMilliseconds = 10'000;

    // Ends `milliseconds` from now on `clock`.
    static ScreenQueries make(const QString &reason, std::shared_ptr<const ScreenStop> stop,
                                 qint64 milliseconds, const ContinuousClock &clock = ContinuousClock::standard());

    // Throws Cancelled when the call was stopped (even when the deadline has
    // passed too), else ScreenDeadline::TooSlow once the clock is past
    // `ends`; at exactly `ends` the check still passes.
    void check() const;

    const ScreenDeadline &deadline() const { return m_deadline; }
    const std::shared_ptr<const ScreenStop> &stop() const { return m_stop; }

private:
    ScreenQueries(ScreenDeadline deadline, std::shared_ptr<const ScreenStop> stop,
                     const ContinuousClock &clock)
        : m_deadline(std::move(deadline)), m_stop(std::move(stop)), m_clock(&clock)
    {
    }

    ScreenDeadline m_deadline;
    std::shared_ptr<const ScreenStop> m_stop;
    const ContinuousClock *m_clock;
};
