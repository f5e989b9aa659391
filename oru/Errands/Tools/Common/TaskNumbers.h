#pragma once
// Small number and time helpers the device-side errand tools share: the
// distance between two points on the globe, rounding through a number's
// decimal text, the one-decimal JSON number of tool results, and waiting for
// a piece of work for at most a given time.
//
// Numbers for people are rounded from the shortest decimal text that reads
// back to the same double, not from the double's binary value: 0.15 is
// stored just below the half, yet a person who reads "0.15" expects "0.2".
#include "oru/Errands/Contract/TaskJSON.h"
#include "oru/Platform/Async.h"

#include <QLocale>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include <QCoroTask>

namespace TaskNumbers {

// The great-circle distance in kilometres between two points given in
// degrees (haversine on a sphere of diameter 12,742 km). Rounding that would
// push the haversine term past 1 is clipped, so antipodes give half the
// circumference instead of NaN. Never fails.
double greatCircleKm(double latitude1, double longitude1, double latitude2, double longitude2) noexcept;

// The "en_US_POSIX" locale for machine-read texts: made once, safe from any
// thread. (Qt's C locale is the POSIX one: a point, no grouping.)
const QLocale &posixLocale();

// A decimal number kept as its text, so nothing is lost to binary rounding.
struct TaskDecimal
{
    // Digits with an optional leading "-" and an optional "." followed by the
    // fractional digits (no trailing zeros); never an exponent, never "-0".
    QString text;

    double toDouble() const { return text.toDouble(); }
    bool operator==(const TaskDecimal &) const = default;
};

// `value` rounded to `places` decimals (0 or more; a negative count is taken
// as 0), halves away from zero, worked on the shortest decimal text of the
// value: roundedDecimal(2.675, 2) is 2.68, roundedDecimal(-2.5, 0) is -3.
// A value that is not finite gives 0. Never fails.
TaskDecimal roundedDecimal(double value, int places) noexcept;

// The one-decimal raw JSON number of a tool result: roundedDecimal(value, 1)
// with ".0" added to a whole number, so 3 gives 3.0, 2.25 gives 2.3 and
// NaN gives 0.0. Never fails.
TaskJSON oneDecimalNumber(double value);

// Logs (masked) why the work of withinTime gave no value.
void logWorkFailure(const std::exception_ptr &error);

// The value of `work`, or nothing when `limit` passes first (counted on the
// continuous clock, which keeps counting while the machine sleeps). A limit
// of zero or less gives nothing at once and never starts the work. The work
// gets a token that is cancelled when the limit wins, and should end
// promptly then; its late value is dropped. A failing work counts as no
// value. Never throws (also not when the caller's token is cancelled: that
// gives nothing).
template <typename T>
QCoro::Task<std::optional<T>> withinTime(std::chrono::nanoseconds limit,
                                         std::function<QCoro::Task<std::optional<T>>(CancelToken)> work,
                                         CancelToken caller = {})
{
    if (limit <= std::chrono::nanoseconds::zero() || !work)
        co_return std::nullopt;
    CancelSource workSource(caller);
    std::optional<std::optional<T>> finished;
    try {
        QCoro::Task<std::optional<T>> started = work(workSource.token());
        finished = co_await withDeadline(std::move(started), limit, standardClock(), caller);
    } catch (...) {
        logWorkFailure(std::current_exception());
    }
    // The loser of the race stops: the work when the limit came first.
    workSource.cancel();
    if (!finished)
        co_return std::nullopt;
    co_return *finished;
}

} // namespace TaskNumbers
