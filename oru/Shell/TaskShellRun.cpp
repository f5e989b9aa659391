/*
 * Carries one command from its start to its collected output. The run takes a gate pass, waits for
 * the bounded start, then loops on the buffer's wake and lets a watch read the buffer's state each
 * time round. Timers for the time-out, the grace period and the delayed redraw do not touch the
 * watch; they change or signal the shared buffer, and the watch draws its conclusions on its next
 * step. However the loop ends, the same teardown follows: the cancel hook and timers are stopped,
 * then the process is disposed of, and after that the result is returned or the error thrown.
 */
#include "oru/Shell/TaskShellRun.h"

#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Log.h"
#include "oru/Shell/Process/ShellLog.h"
#include "oru/Shell/TaskShellStart.h"

#include <vector>

namespace {

using std::chrono::nanoseconds;
using Instant = ContinuousClock::Instant;

using TimerAction = std::function<void(TaskShellBuffer &)>;

// The task returned here is dropped by its caller and the coroutine runs on by itself, so it takes
// its arguments by value; its share of the buffer keeps that alive while the timer sleeps.
QCoro::Task<void> timerTask(ContinuousClock *clock, nanoseconds delay, CancelToken token,
                            std::shared_ptr<TaskShellBuffer> buffer, TimerAction action)
{
    try {
        co_await clock->sleep(delay, token);
    } catch (const Cancelled &) {
        co_return;
    }
    // Covers a cancel that arrives after the sleep has finished but before the action has run.
    if (!token.isCancelled())
        action(*buffer);
}

// Every timer of one run, so that the end of the run stops them all.
class RunTimers
{
public:
    RunTimers(ContinuousClock *clock, std::shared_ptr<TaskShellBuffer> buffer)
        : m_clock(clock), m_buffer(std::move(buffer))
    {
    }

    // The source is stored before its timer starts, so cancelAll() finds a timer that is already
    // sleeping. Sources of finished timers stay in the list until then. A timer scheduled after
    // cancelAll() would not be stopped by it, so run() calls that once the watch takes no more
    // steps.
    void schedule(nanoseconds delay, TimerAction action)
    {
        CancelSource source;
        {
            std::lock_guard lock(m_lock);
            m_sources.push_back(source);
        }
        timerTask(m_clock, delay, source.token(), m_buffer, std::move(action));
    }

    void cancelAll()
    {
        // The list is swapped out and cancelled without the lock: whatever a cancel sets off may
        // come back into this object, and the mutex is not recursive. A second call finds an empty
        // list.
        std::vector<CancelSource> sources;
        {
            std::lock_guard lock(m_lock);
            sources.swap(m_sources);
        }
        for (CancelSource &source : sources)
            source.cancel();
    }

private:
    ContinuousClock *m_clock;
    std::shared_ptr<TaskShellBuffer> m_buffer;
    std::mutex m_lock;
    std::vector<CancelSource> m_sources;
};

// Watches one started command; lives in the run's coroutine only.
class Watch
{
public:
    Watch(TaskShellProcess process, std::shared_ptr<TaskShellBuffer> buffer, RunTimers &timers,
          ContinuousClock &clock, nanoseconds grace, nanoseconds redraw, TaskShellRun::Progress progress)
        : m_process(std::move(process))
        , m_buffer(std::move(buffer))
        , m_timers(timers)
        , m_clock(clock)
        , m_grace(grace)
        , m_redraw(redraw)
        , m_progress(std::move(progress))
        , m_shown(clock.now() - redraw) // the first output shows at once
    {
    }

    // True when the run is over.
    bool step()
    {
        // One read copies all the flags, so the decisions below rest on a single state of the
        // buffer even when output or a timer changes it meanwhile.
        struct Seen
        {
            std::optional<QString> failure;
            bool pendingExit, exitUnknown, closed, timedOut, graceOver;
        };
        const Seen seen = m_buffer->read([](const TaskShellBuffer::State &state) {
            return Seen{state.failure,
                        !state.output.exit.has_value(),
                        state.output.exitUnknown,
                        state.output.closed,
                        state.output.timedOutAfter.has_value(),
                        state.output.graceOver};
        });
        if (seen.failure)
            throw TaskToolError(*seen.failure);

        // The time-out mark stays in the state, so the flag keeps later steps from killing again.
        // The grace period starts with the kill and bounds the wait: with a time-out of 120 s and
        // a grace of 2 s the run is over after about 122 s, even if the output never closes.
        if (seen.timedOut && !m_killedAtDeadline) {
            m_killedAtDeadline = true;
            startGrace();
            m_process.kill();
        }
        // An exit that is known to be unknown is not waited for; closed output is then enough to
        // end the run.
        const bool waitingForExit = seen.pendingExit && !seen.exitUnknown;
        // It ended, but something it started still holds the output open.
        if (!seen.closed && !waitingForExit)
            startGrace();
        // Whatever still holds the output open after the grace period is killed, and the run ends
        // without waiting for the close.
        if (seen.graceOver) {
            if (!seen.closed)
                m_process.kill();
            return true;
        }
        if (!seen.closed || waitingForExit) {
            flush();
            return false;
        }
        // The last output is not shown live here, since the caller gets it with the result.
        return true;
    }

private:
    // The first cause starts the grace period and a later one does not extend it. If the command
    // ends at 119 s with its output held open and the time-out falls at 120 s, a grace of 2 s
    // still ends at 121 s.
    void startGrace()
    {
        if (m_graceStarted)
            return;
        m_graceStarted = true;
        m_timers.schedule(m_grace, [](TaskShellBuffer &buffer) {
            buffer.update([](TaskShellBuffer::State &state) { state.output.graceOver = true; });
        });
    }

    // Shows new output, at most once per redraw interval; output that came
    // too early is shown when the interval ends.
    void flush()
    {
        // With a redraw of 150 ms and the last update at 1000 ms, output at 1040 ms is not due
        // until 1150 ms, so a wake is set 110 ms ahead. Output at 1080 ms finds that wake pending
        // and sets no other; the step at 1150 ms shows both.
        const Instant now = m_clock.now();
        if (m_flushAt && now >= *m_flushAt)
            m_flushAt.reset();
        if (!m_buffer->read([](const TaskShellBuffer::State &state) { return state.unseen; }))
            return;
        const Instant due = m_shown + m_redraw;
        if (now >= due) {
            // The mark is cleared together with taking the text, and before the callback runs, so
            // output that arrives during the callback counts as unseen again.
            const std::optional<QString> text = m_buffer->quietly([](TaskShellBuffer::State &state) {
                if (!state.unseen)
                    return std::optional<QString>();
                state.unseen = false;
                return std::optional<QString>(state.output.tail(TaskShellOutput::kLiveCharacters));
            });
            if (text) {
                m_shown = now;
                if (m_progress)
                    m_progress(*text);
                return;
            }
        }
        if (!m_flushAt) {
            m_flushAt = due;
            m_timers.schedule(due - now, [](TaskShellBuffer &buffer) { buffer.wake().signal(); });
        }
    }

    TaskShellProcess m_process;
    std::shared_ptr<TaskShellBuffer> m_buffer;
    // A reference: the timers must outlive the watch, which run() ensures by declaring them first.
    RunTimers &m_timers;
    ContinuousClock &m_clock;
    nanoseconds m_grace;
    nanoseconds m_redraw;
    TaskShellRun::Progress m_progress;
    bool m_killedAtDeadline = false;
    bool m_graceStarted = false;
    Instant m_shown;
    // When the pending delayed wake is due; empty when none is pending.
    std::optional<Instant> m_flushAt;
};

} // namespace

QCoro::Task<TaskShellOutput> TaskShellRun::run(QString command, nanoseconds timeout,
                                               std::shared_ptr<TaskShellLease> lease, Starting starting,
                                               Progress progress, CancelToken token) const
{
    sandbox->wedged.throwIfSet();
    // Held by the coroutine's frame until the run returns, so it also covers the disposal at the
    // end.
    const TaskShellGate::Pass pass = sandbox->gate.pass();
    auto buffer = std::make_shared<TaskShellBuffer>(scrubber);
    if (starting)
        co_await starting();

    ContinuousClock &runClock = clock ? *clock : ContinuousClock::standard();
    const TaskShellStart start{shell, startLimit, sandbox, environment, lease, permitted, &runClock};
    const TaskShellProcess process = co_await start(std::move(command), buffer, token);

    // The time-out counts from here, so a slow start takes nothing from the command's own time.
    const Instant startedAt = runClock.now();
    RunTimers timers(&runClock, buffer);
    timers.schedule(timeout, [timeout](TaskShellBuffer &timed) {
        timed.update([timeout](TaskShellBuffer::State &state) { state.output.timedOutAfter = timeout; });
    });

    // The hook may run on another thread, so it gets its own copy of the kill function and a share
    // of the buffer rather than references into this frame.
    const std::function<void()> kill = process.kill;
    CancelRegistration onCancel = token.onCancelAnyThread([buffer, kill] {
        buffer->wake().finish();
        kill();
    });

    Watch watch(process, buffer, timers, runClock, grace, redraw, std::move(progress));
    std::optional<TaskShellOutput> watched;
    std::exception_ptr failure;
    try {
        while (co_await buffer->wake().next()) {
            if (watch.step())
                break;
        }
        // The loop can end the same way for a finished and a cancelled command; the token tells
        // them apart, and a cancel wins.
        if (token.isCancelled())
            throw Cancelled();
        watched = buffer->output();
    } catch (...) {
        // Kept for later because a catch block may not contain co_await, and the disposal below
        // has to be awaited on this path too.
        failure = std::current_exception();
    }

    // Measured before the disposal, so cleaning up does not count as running time.
    const nanoseconds elapsed = runClock.now() - startedAt;
    onCancel.remove();
    timers.cancelAll();
    buffer->wake().finish();
    co_await process.dispose();

    if (!failure)
        co_return std::move(*watched);
    // Rethrown to sort by type: a cancel becomes a result with the output so far, while other
    // errors pass on to the caller.
    try {
        std::rethrow_exception(failure);
    } catch (const Cancelled &) {
        qCInfo(shellLog()) << "a command was interrupted; its output so far is returned";
        TaskShellOutput interrupted = buffer->output();
        interrupted.interruptedAfter = elapsed;
        co_return interrupted;
    }
}
