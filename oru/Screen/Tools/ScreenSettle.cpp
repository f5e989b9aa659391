// Reading the app in front again and again until it calms down, a condition
// holds or time runs out. Each read is one checked step on the queue, so a
// read taken while the screen was being locked or the call stopped is never
// kept; every kept read becomes the errand's latest.
#include "oru/Screen/Tools/ScreenAccess.h"

#include "oru/Platform/Log.h"

#include <chrono>

namespace {

using Pass = std::optional<std::pair<bool, ScreenRead>>;

} // namespace

// Each turn splits into `work`, which walks the app and checks the result, and `finish`, which
// keeps the read and runs the test. The wait ends with false when the test held in time, or with
// true and the last kept read, if there was one, when time ran out. Exceptions from the checks
// pass through to the caller.
QCoro::Task<ScreenWaitResult> ScreenAccess::loop(ScreenCallRef call, ScreenApp app, qint64 ms,
                                                       QStringList names, bool onScreen, ScreenReach within,
                                                       Test test)
{
    // The lambdas and this coroutine hold `self` so the object outlives every suspension. That
    // requires the object to be owned by a shared_ptr already.
    std::shared_ptr<ScreenAccess> self = shared_from_this();
    const ContinuousClock::Instant deadline = clock.now() + std::chrono::milliseconds(ms);
    std::optional<ScreenRead> last;
    for (;;) {
        // The cast drops fractions, so 0.6 ms left counts as 0 and ends the wait. With `ms` at 0
        // or below, the loop ends before its first read and `last` is empty.
        const qint64 remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now()).count();
        if (remaining < 1)
            co_return ScreenWaitResult{true, std::move(last)};

        std::function<std::optional<ScreenWalk>()> work = [self, call, app, onScreen, within,
                                                              remaining]() -> std::optional<ScreenWalk> {
            self->checkOnScreen(app, onScreen);
            // The time limit of a read shrinks near the end: with 300 ms left and a `serviceMs` of
            // 1000, the queries get 300.
            ScreenQueries queries =
                ScreenQueries::make(ScreenQueries::cannotSeeReason(), call->stop,
                                       std::min(remaining, self->serviceMs), self->clock);
            std::optional<ScreenWalk> walked;
            try {
                walked = self->walk(app, queries, within);
            } catch (const ScreenDeadline::TooSlow &) {
                // With less than a whole step's time left, a slow read is no
                // failure: the loop tries again or ends as timed out.
                if (remaining >= self->serviceMs)
                    throw;
                qCInfo(ORU_LOG_APP("screen")) << "a screen read ran out of its time; the wait goes on without it";
                return std::nullopt;
            }
            // Runs before the walk leaves `work`, so a read that fails this check throws here and
            // never reaches `finish` or `keep`.
            self->checkAfterRead(*walked->processes, *call, onScreen, within);
            return walked;
        };
        std::function<Pass(std::optional<ScreenWalk>)> finish = [self, call, test,
                                                                   deadline](std::optional<ScreenWalk> walked) -> Pass {
            // A skipped slow read yields an empty pass, which leaves `last` as it was and lets the
            // loop go on to its pause.
            if (!walked)
                return std::nullopt;
            ScreenRead read = self->keep(std::move(walked->read), *call);
            // The test comes first, so a test with memory sees every kept read. The clock is
            // compared again because the walk took time: a match at or after the deadline counts
            // as not held, yet its read still becomes `last`.
            const bool held = test(read, walked->windows) && self->clock.now() < deadline;
            return std::make_pair(held, std::move(read));
        };
        QCoro::Task<Pass> passing = onQueueChecked<std::optional<ScreenWalk>, Pass>(names, call->stop,
                                                                                      std::move(work),
                                                                                      std::move(finish));
        Pass pass = co_await std::move(passing);
        if (pass) {
            last = pass->second;
            if (pass->first)
                co_return ScreenWaitResult{false, std::move(last)};
        }
        QCoro::Task<void> pausing = pause(kPollMs, call->live.cancel);
        co_await std::move(pausing);
    }
}

// Both a settled screen and a timeout return the last read; the difference is dropped here. Any
// exception becomes none, so a failed read cannot turn an action already made into a failure.
QCoro::Task<std::optional<ScreenRead>> ScreenAccess::settledRead(ScreenCallRef call, ScreenApp app)
{
    // The loop copies the test into a new `finish` on every turn. The shared pointer gives all
    // copies one history; a quiet object held by value would start afresh with each copy and never
    // compare two reads.
    auto quiet = std::make_shared<ScreenQuiet>(clock);
    Test test = [quiet](const ScreenRead &read, const std::vector<ScreenWindow> &) {
        return quiet->settled(read.json());
    };
    std::optional<ScreenRead> last;
    try {
        QCoro::Task<ScreenWaitResult> waiting = loop(std::move(call), std::move(app), kSettleMs,
                                                        {QStringLiteral("screen_read")}, false,
                                                        ScreenReach::ordinary, std::move(test));
        ScreenWaitResult result = co_await std::move(waiting);
        last = std::move(result.last);
    } catch (...) {
        // The action already happened; it is reported without a fresh read.
        qCInfo(ORU_LOG_APP("screen")) << "the read after an action ended early:"
                                      << failureForLog(std::current_exception())
                                      << "- the action is reported without it";
        last.reset();
    }
    co_return last;
}

// Uses the same quiet test as settledRead, but the caller chooses the time and reach, learns
// whether time ran out, and receives the exceptions.
QCoro::Task<ScreenWaitResult> ScreenAccess::waitQuiet(ScreenCallRef call, ScreenApp app, qint64 ms,
                                                            QStringList names, bool onScreen, ScreenReach within)
{
    auto quiet = std::make_shared<ScreenQuiet>(clock);
    Test test = [quiet](const ScreenRead &read, const std::vector<ScreenWindow> &) {
        return quiet->settled(read.json());
    };
    QCoro::Task<ScreenWaitResult> waiting =
        loop(std::move(call), std::move(app), ms, std::move(names), onScreen, within, std::move(test));
    co_return co_await std::move(waiting);
}

// The caller's test is copied on each turn, so one that remembers earlier reads must keep that
// memory behind a shared pointer.
QCoro::Task<ScreenWaitResult> ScreenAccess::waitFor(ScreenCallRef call, ScreenApp app, qint64 ms,
                                                          QStringList names, bool onScreen, ScreenReach within,
                                                          Test test)
{
    QCoro::Task<ScreenWaitResult> waiting =
        loop(std::move(call), std::move(app), ms, std::move(names), onScreen, within, std::move(test));
    co_return co_await std::move(waiting);
}
