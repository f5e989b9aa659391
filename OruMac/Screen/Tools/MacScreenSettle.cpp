// Reading the app in front again and again until it calms down, a condition
// holds or time runs out. Each read is one checked step on the queue, so a
// read taken while the screen was being locked or the call stopped is never
// kept; every kept read becomes the errand's latest.
#include "OruMac/Screen/Tools/MacScreenAccess.h"

#include "OruMac/Platform/Log.h"

#include <chrono>

namespace {

using Pass = std::optional<std::pair<bool, MacScreenRead>>;

} // namespace

// Runs passes until the test holds or `ms` is used up. In each pass `work` walks the app, `finish`
// keeps the read and runs the test on it, and a pause follows. The first value of the result is
// true when time ran out and false when the test held; the second is the latest read kept, empty
// if no pass produced one. An exception from a pass is not caught here, so it ends the wait.
QCoro::Task<MacScreenWaitResult> MacScreenAccess::loop(MacScreenCallRef call, MacScreenApp app, qint64 ms,
                                                       QStringList names, bool onScreen, MacScreenReach within,
                                                       Test test)
{
    // The closures and the suspended coroutine use this object after the caller may have let go of
    // it, so a shared pointer holds it until the loop ends.
    std::shared_ptr<MacScreenAccess> self = shared_from_this();
    const ContinuousClock::Instant deadline = clock.now() + std::chrono::milliseconds(ms);
    std::optional<MacScreenRead> last;
    for (;;) {
        // The cast cuts off part milliseconds, so 0.9 ms left counts as 0 and ends the wait. An
        // `ms` of 0 or less therefore times out before the first read, with no read to return.
        const qint64 remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now()).count();
        if (remaining < 1)
            co_return MacScreenWaitResult{true, std::move(last)};

        std::function<std::optional<MacScreenWalk>()> work = [self, call, app, onScreen, within,
                                                              remaining]() -> std::optional<MacScreenWalk> {
            self->checkOnScreen(app, onScreen);
            // A pass gets the smaller of the time left and `serviceMs`. If `serviceMs` were 1000,
            // a pass starting with 400 ms left would get 400, and running over would be forgiven
            // below; one starting with 3000 left would get 1000, and running over would end the
            // wait with an error.
            MacScreenQueries queries =
                MacScreenQueries::make(MacScreenQueries::cannotSeeReason(), call->stop,
                                       std::min(remaining, self->serviceMs), self->clock);
            std::optional<MacScreenWalk> walked;
            try {
                walked = self->walk(app, queries, within);
            } catch (const MacScreenDeadline::TooSlow &) {
                // With less than a whole step's time left, a slow read is no
                // failure: the loop tries again or ends as timed out.
                if (remaining >= self->serviceMs)
                    throw;
                qCInfo(ORU_LOG_MAC("screen")) << "a screen read ran out of its time; the wait goes on without it";
                return std::nullopt;
            }
            self->checkAfterRead(*walked->processes, *call, onScreen, within);
            return walked;
        };
        std::function<Pass(std::optional<MacScreenWalk>)> finish = [self, call, test,
                                                                   deadline](std::optional<MacScreenWalk> walked) -> Pass {
            // An empty walk means the read ran out of time near the end. The empty pass leaves
            // `last` as it was, so an earlier good read is still returned.
            if (!walked)
                return std::nullopt;
            MacScreenRead read = self->keep(std::move(walked->read), *call);
            // The test runs first, so a test that carries state sees every kept read. A condition
            // that holds only after the deadline does not count, but its read still becomes
            // `last`.
            const bool held = test(read, walked->windows) && self->clock.now() < deadline;
            return std::make_pair(held, std::move(read));
        };
        QCoro::Task<Pass> passing = onQueueChecked<std::optional<MacScreenWalk>, Pass>(names, call->stop,
                                                                                      std::move(work),
                                                                                      std::move(finish));
        Pass pass = co_await std::move(passing);
        if (pass) {
            last = pass->second;
            if (pass->first)
                co_return MacScreenWaitResult{false, std::move(last)};
        }
        // The pause is not cut to the time left; the deadline is looked at again only after it.
        QCoro::Task<void> pausing = pause(kPollMs, call->live.cancel);
        co_await std::move(pausing);
    }
}

// Gives the read that goes with a finished action. Whether the screen settled or `kSettleMs` ran
// out is dropped, so the read may show a screen that is still changing. Any exception gives an
// empty result instead of reaching the caller.
QCoro::Task<std::optional<MacScreenRead>> MacScreenAccess::settledRead(MacScreenCallRef call, MacScreenApp app)
{
    // The loop copies the test into a new closure on every pass. Behind a shared pointer all
    // copies use one quiet state; held by value, each pass would start again from the first state.
    auto quiet = std::make_shared<MacScreenQuiet>(clock);
    Test test = [quiet](const MacScreenRead &read, const std::vector<MacScreenWindow> &) {
        return quiet->settled(read.json());
    };
    std::optional<MacScreenRead> last;
    try {
        QCoro::Task<MacScreenWaitResult> waiting = loop(std::move(call), std::move(app), kSettleMs,
                                                        {QStringLiteral("screen_read")}, false,
                                                        MacScreenReach::ordinary, std::move(test));
        MacScreenWaitResult result = co_await std::move(waiting);
        last = std::move(result.last);
    } catch (...) {
        // The action already happened; it is reported without a fresh read.
        qCInfo(ORU_LOG_MAC("screen")) << "the read after an action ended early:"
                                      << failureForLog(std::current_exception())
                                      << "- the action is reported without it";
        last.reset();
    }
    co_return last;
}

// Waits until the read's JSON settles. Unlike `settledRead`, it lets exceptions through and tells
// the caller whether time ran out.
QCoro::Task<MacScreenWaitResult> MacScreenAccess::waitQuiet(MacScreenCallRef call, MacScreenApp app, qint64 ms,
                                                            QStringList names, bool onScreen, MacScreenReach within)
{
    auto quiet = std::make_shared<MacScreenQuiet>(clock);
    Test test = [quiet](const MacScreenRead &read, const std::vector<MacScreenWindow> &) {
        return quiet->settled(read.json());
    };
    QCoro::Task<MacScreenWaitResult> waiting =
        loop(std::move(call), std::move(app), ms, std::move(names), onScreen, within, std::move(test));
    co_return co_await std::move(waiting);
}

// The caller's test is copied for each pass, so state it must carry from one read to the next has
// to be shared between copies.
QCoro::Task<MacScreenWaitResult> MacScreenAccess::waitFor(MacScreenCallRef call, MacScreenApp app, qint64 ms,
                                                          QStringList names, bool onScreen, MacScreenReach within,
                                                          Test test)
{
    QCoro::Task<MacScreenWaitResult> waiting =
        loop(std::move(call), std::move(app), ms, std::move(names), onScreen, within, std::move(test));
    co_return co_await std::move(waiting);
}
