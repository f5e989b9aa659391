/*
 * Takes one screen tool call from its arguments to its outcome and holds the checks that queued
 * steps pass through. A call is planned under the screen lock, the lock is given back while a card
 * waits for an answer, and it is taken again for the action. The lock and the errand memory are by
 * default shared between gates, while the worker queue belongs to one gate. Refusals and
 * cancellation travel as exceptions; a declined card comes back as an ordinary outcome.
 */
#include "oru/Screen/Tools/ScreenAccess.h"

#include "oru/Errands/Contract/TaskPermissions.h"
#include "oru/Platform/Log.h"
#include "oru/Screen/ScreenJSON.h"
#include "oru/Screen/Tools/ScreenArguments.h"

#include <chrono>

namespace {

// Removes the call's cancellation hook however the run ends.
struct CancelHook
{
    CancelRegistration registration;
    ~CancelHook() { registration.remove(); }
};

void progressOf(const ScreenCall &call, const QString &text)
{
    if (call.live.progress)
        call.live.progress(text);
}

void permittedOf(const ScreenCall &call)
{
    if (call.live.permitted)
        call.live.permitted();
}

// Awaits the starting hook to its end before the tool runs, so a hook that throws keeps the tool
// from acting.
QCoro::Task<TaskToolOutcome> actStep(ScreenToolRef tool, ScreenCallRef call, ScreenPlan plan,
                                     std::shared_ptr<ScreenAccess> access)
{
    if (call->live.starting) {
        QCoro::Task<void> starting = call->live.starting();
        co_await std::move(starting);
    }
    QCoro::Task<TaskToolOutcome> running = tool->run(call, std::move(plan), std::move(access));
    co_return co_await std::move(running);
}

// Both parameters are taken by value because the coroutine frame must own them while the person
// takes their time to answer.
QCoro::Task<TaskApprovalAnswer> askCard(TaskToolLive live, TaskApproval card)
{
    if (!live.answer)
        co_return TaskApprovalAnswer::skip; // nobody can answer: nothing may act
    QCoro::Task<TaskApprovalAnswer> asking = live.answer(std::move(card));
    co_return co_await std::move(asking);
}

} // namespace

ScreenQuiet::ScreenQuiet(const ContinuousClock &clock) : m_clock(&clock), m_since(clock.now()) {}

// The first read and every changed read restart the count, so neither can settle by itself. With
// the same JSON at 0, 200, 400 and 600 ms the answer turns true at 600; if the read at 400
// differs, nothing settles before 900.
bool ScreenQuiet::settled(const QString &json)
{
    const auto now = m_clock->now();
    if (!m_seen || *m_seen != json) {
        m_seen = json;
        m_since = now;
    }
    return now - m_since >= std::chrono::milliseconds(500);
}

// Missing parts fall back to the shared or standard ones. Errands, lock and clock are kept as
// references, so objects passed in must outlive the gate.
ScreenAccess::ScreenAccess(Parts parts)
    : system(std::move(parts.system)),
      appElementOf(std::move(parts.appElement)),
      errands(parts.errands ? *parts.errands : TaskScreenErrands::shared()),
      level(std::move(parts.level)),
      lock(parts.lock ? *parts.lock : ScreenLock::shared()),
      pause(std::move(parts.pause)),
      clock(parts.clock ? *parts.clock : ContinuousClock::standard()),
      serviceMs(parts.serviceMs),
      queue(std::make_unique<QThreadPool>())
{
    // One thread that never retires: the queue is serial, and an element
    // made on it keeps being used from the same thread.
    queue->setMaxThreadCount(1);
    queue->setExpiryTimeout(-1);
    queue->setObjectName(QStringLiteral("ai.quoril.oru.screen"));
    if (!level) {
        level = [](const QString &toolName) { return TaskPermissions{}.levelOfTool(toolName); };
    }
    if (!pause) {
        // The pause captures the clock and not the gate, so a copy of it does not depend on the
        // gate's lifetime.
        ContinuousClock *sleeper = &clock;
        pause = [sleeper](qint64 ms, CancelToken cancel) -> QCoro::Task<void> {
            return sleeper->sleep(std::chrono::milliseconds(ms), std::move(cancel));
        };
    }
}

namespace {
// Set by the first queued step on a thread and never cleared. It says that the thread serves some
// gate's queue, not which one.
thread_local bool t_screenQueue = false;
}

void ScreenAccess::markScreenQueue()
{
    t_screenQueue = true;
}

bool ScreenAccess::onScreenQueue()
{
    return t_screenQueue;
}

ScreenAccess::~ScreenAccess()
{
    if (onScreenQueue()) {
        // The last holder let go inside a queued step: the queue cannot wait
        // for itself, so it is taken down from the interface thread once
        // that step has returned.
        QThreadPool *pool = queue.release();
        postToMain([pool] { delete pool; });
        return;
    }
    // On any other thread, destruction blocks until the queued steps have finished, while the
    // members they may use still exist.
    queue->waitForDone();
}

QString ScreenAccess::offText()
{
    // The desktop's own Accessibility settings are where the person lets
    // apps be read, so that is where the text sends them.
    return QStringLiteral("Screen control is off. Ask the person to turn on Screen in O.ru's Settings › Errands, and "
                          "to allow O.ru in the desktop's Settings › Accessibility.");
}

QString ScreenAccess::lockedText()
{
    return QStringLiteral("The computer is locked. Ask the person to unlock it.");
}

QString ScreenAccess::brokenText()
{
    return QStringLiteral("the text holds a broken character (an unpaired surrogate)");
}

QString ScreenAccess::waitingText()
{
    return QStringLiteral("Waiting for another errand to finish with the screen.");
}

QString ScreenAccess::noAppText()
{
    return QStringLiteral("No app but O.ru is on the screen. Ask the person to open the app.");
}

QString ScreenAccess::notOnScreenText()
{
    return QStringLiteral("The app is not on the screen now. Read the screen again.");
}

QString ScreenAccess::partAsksText()
{
    return QStringLiteral("A part of this app asks before each step. Read the screen again. O.ru shows a card first.");
}

QString ScreenAccess::noItemText()
{
    return QStringLiteral("no item has this id; read the screen again with screen_read");
}

TaskToolRefusal ScreenAccess::refusal(const QString &reason)
{
    return TaskToolRefusal(QStringLiteral("{\"refused\": true, \"reason\": ") + ScreenJSON::quoted(reason) +
                           QLatin1Char('}'));
}

// The helper question comes last and is asked only when the first two hold; an empty function
// counts as no.
bool ScreenAccess::toolsOffered(const ScreenSystem &system, const std::function<bool()> &helpersKnown)
{
    return system.enabled() && system.trusted() && helpersKnown && helpersKnown();
}

std::optional<QString> ScreenAccess::offReason() const
{
    if (system->enabled() && system->trusted())
        return std::nullopt;
    return offText();
}

// The order decides what the caller sees: a stop wins over every refusal, then screen off, then
// locked, then the levels. onQueueChecked calls this between the work and its finishing step, so a
// refusal here also replaces a failure of the work itself. A tool whose level is unknown (no
// value) passes; only "never" refuses.
void ScreenAccess::gate(const QStringList &names, const ScreenStop &stop) const
{
    if (stop.isStopped())
        throw Cancelled();
    if (const auto off = offReason())
        throw refusal(*off);
    if (system->locked())
        throw refusal(lockedText());
    for (const QString &name : names) {
        if (level(name) == TaskPermissionLevel::never)
            throw TaskLevelRefusal();
    }
}

// Returns only with the lock held under the call's id; leaving by exception means it was not
// taken, so there is nothing to release. A free screen is claimed without any progress text.
// Otherwise it tries again after each pause of 200 ms, and waiters have no fixed order among them.
QCoro::Task<void> ScreenAccess::takeScreen(ScreenCallRef call)
{
    if (lock.claim(call->id))
        co_return;
    progressOf(*call, waitingText());
    for (;;) {
        if (lock.claim(call->id)) {
            progressOf(*call, QString());
            co_return;
        }
        if (call->live.cancel.isCancelled()) {
            progressOf(*call, QString());
            throw Cancelled();
        }
        // Any standard exception from the pause ends the call as Cancelled, after the waiting text
        // has been cleared.
        bool paused = false;
        try {
            QCoro::Task<void> waiting = pause(kPollMs, call->live.cancel);
            co_await std::move(waiting);
            paused = true;
        } catch (const std::exception &) {
            qCInfo(ORU_LOG_APP("screen")) << "the wait for the screen was stopped; the call ends unstarted";
        }
        if (!paused) {
            progressOf(*call, QString());
            throw Cancelled();
        }
    }
}

void ScreenAccess::releaseScreen(const ScreenCall &call)
{
    lock.release(call.id);
}

// Remembers the answer only if it was given for the whole errand, the reach is ordinary and the
// call has a token. The allowance is stored per errand, tool row and app key, the same three that
// runCall looks up. An app without a key is never remembered, so its next call shows a card again.
void ScreenAccess::recordAllowance(const ScreenCall &call, const ScreenTool &tool,
                                      const ScreenPlan &plan) const
{
    if (call.answer != TaskApprovalAnswer::forErrand || plan.reach != ScreenReach::ordinary || !call.token)
        return;
    const auto key = ScreenApproval::appKey(plan.app);
    if (!key)
        return;
    const auto held = errands.hold();
    errands.allow(held, *call.token, call.errand, tool.row(), *key);
}

QCoro::Task<TaskApprovalAnswer> ScreenAccess::approve(ScreenCallRef call, ScreenToolRef tool,
                                                         ScreenPlan plan, ScreenNoticeOperation notice)
{
    TaskApproval card = ScreenApproval::card(tool->name(), plan);
    TaskToolLive live = call->live;
    // The lambda is no coroutine itself: askCard copies both values into its own frame, so the
    // task stays valid after the lambda is gone.
    ScreenAnswerWait wait = [live, card]() { return askCard(live, card); };
    if (!notice) {
        QCoro::Task<TaskApprovalAnswer> bare = wait();
        co_return co_await std::move(bare);
    }
    QCoro::Task<TaskApprovalAnswer> noticed = notice(call->errand, std::move(wait));
    co_return co_await std::move(noticed);
}

// Throws for refusals and cancellation. Permission is asked for after planning, after the card and
// once more when the lock is held for the action, because each of those waits can be long.
QCoro::Task<TaskToolOutcome> ScreenAccess::runCall(ScreenToolRef tool, TaskArguments arguments,
                                                      TaskToolLive live, ScreenNoticeOperation notice)
{
    // Keeps the gate alive across every suspension, which requires that a shared_ptr already owns
    // it.
    std::shared_ptr<ScreenAccess> self = shared_from_this();
    auto call = std::make_shared<ScreenCall>(std::move(arguments), std::move(live));
    CancelHook hook;
    {
        // The hook may fire on any thread, so it touches only the stop flag, which gate reads on
        // the queue's thread.
        std::shared_ptr<ScreenStop> stop = call->stop;
        hook.registration = call->live.cancel.onCancelAnyThread([stop] { stop->stop(); });
    }
    {
        // The inner block ends the hold on the errand memory before the first co_await, so it is
        // not kept during a suspension.
        const auto held = errands.hold();
        call->token = errands.token(held, call->errand);
    }

    // What can be refused without touching the screen is refused first; a
    // switched-off screen wins over any argument problem.
    if (const auto off = offReason())
        throw refusal(*off);
    if (ScreenArguments::hasBrokenText(call->arguments))
        throw refusal(brokenText());
    if (const auto problem = tool->check(call->arguments))
        throw refusal(*problem);

    std::function<QCoro::Task<ScreenPlan>()> planning = [tool, call, self]() { return tool->plan(call, self); };
    QCoro::Task<ScreenPlan> planned = withScreenLock<ScreenPlan>(call, false, std::move(planning));
    ScreenPlan plan = co_await std::move(planned);

    if (plan.reach == ScreenReach::protected_)
        throw refusal(ScreenApproval::protectedText());
    // A stopped errand is not worth a card.
    call->live.cancel.throwIfCancelled();
    permittedOf(*call);

    const bool everyTime = plan.reach == ScreenReach::askEveryTime;
    const auto key = ScreenApproval::appKey(plan.app);
    // An earlier allowance skips the card only for an app with a key and a reach that does not ask
    // every time. For example, an ordinary plan for an allowed app goes straight to the action,
    // while the same app under askEveryTime gets a card.
    const bool allowed = key && !everyTime && errands.isAllowed(call->errand, tool->row(), *key);
    if (!allowed) {
        QCoro::Task<TaskApprovalAnswer> asking = approve(call, tool, plan, notice);
        const TaskApprovalAnswer answer = co_await std::move(asking);
        // A cancel that came while the card was up wins over whatever was answered.
        call->live.cancel.throwIfCancelled();
        permittedOf(*call);
        if (answer == TaskApprovalAnswer::skip)
            co_return ScreenApproval::declined();
        // A card that asks every time never allows more than this one call.
        call->answer = everyTime ? TaskApprovalAnswer::allow : answer;
    }

    std::function<QCoro::Task<TaskToolOutcome>()> acting = [tool, call, plan, self]() {
        return actStep(tool, call, plan, self);
    };
    QCoro::Task<TaskToolOutcome> acted = withScreenLock<TaskToolOutcome>(call, true, std::move(acting));
    co_return co_await std::move(acted);
}

// Built once on first use and shared from then on; callers get a reference to a constant and must
// copy it to change anything.
const TaskToolOutcome &ScreenAccess::stoppedOutcome()
{
    static const TaskToolOutcome outcome = [] {
        TaskToolOutcome made;
        made.content = QStringLiteral("Not done: the person stopped the task.");
        made.status = TaskStepOutcome::skipped;
        return made;
    }();
    return outcome;
}
