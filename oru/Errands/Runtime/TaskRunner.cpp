/*
 * Drives one errand from its start to its end. A run first settles the charges of earlier steps,
 * then loops: the transcript shows whether a tool call is still open, which is dealt with first,
 * or whether the model is asked for its next step. The record in m_task is the shared state, and a
 * save that fails sets m_unsaved and ends the errand as failed. Stopping or pausing a working
 * errand only notes the reason and cancels; endRun turns that reason into the final status once
 * the loop has let go.
 */
#include "oru/Errands/Runtime/TaskRunner.h"

#include "oru/Client/TaskStepStream.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Runtime/TaskDispatch.h"
#include "oru/Errands/Runtime/TaskHooks.h"
#include "oru/Errands/Runtime/TaskPaidCallJournal.h"
#include "oru/Errands/Runtime/TaskScreenErrands.h"
#include "oru/Errands/Runtime/TaskSecrets.h"
#include "oru/Errands/Runtime/TaskTools.h"
#include "oru/Errands/Runtime/TaskUnsettledSteps.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Log.h"

#include <QSet>

#include <utility>


namespace {

// Work started from a plain function that does not wait for it; each keeps
// its runner alive until it is done.
QCoro::Task<void> finishNow(std::shared_ptr<TaskRunner> runner)
{
    co_await runner->finish(TaskStatus::stopped, QString::fromUtf8(TaskRunner::kStoppedNote));
}

QCoro::Task<void> undoNow(std::shared_ptr<TaskRunner> runner)
{
    co_await runner->undoFollowUp();
}

QCoro::Task<void> saveNow(std::shared_ptr<TaskRunner> runner)
{
    co_await runner->save();
}

} // namespace

const std::array<std::chrono::seconds, 4> &TaskRunner::replayDelays()
{
    static const std::array<std::chrono::seconds, 4> delays{std::chrono::seconds(15), std::chrono::seconds(30),
                                                            std::chrono::seconds(60), std::chrono::seconds(120)};
    return delays;
}

TaskRunner::Backend TaskRunner::Backend::live()
{
    Backend backend;
    backend.stream = [](QList<TaskMessage> messages, QString key, QByteArray tools, CancelToken token) {
        return TaskAPI::streamRunnerStep(std::move(messages), std::move(key), std::move(tools), std::move(token));
    };
    backend.post = [](QString path, Json::Value body, QString key, CancelToken token) {
        return TaskAPI::post(std::move(path), std::move(body), std::move(key), std::move(token));
    };
    backend.receipt = [](QString key, CancelToken token) { return TaskAPI::receipt(std::move(key), std::move(token)); };
    return backend;
}

// The runner has to be owned by a shared pointer from the start, because its methods hand out
// shared_from_this and weak_from_this to coroutines and callbacks.
std::shared_ptr<TaskRunner> TaskRunner::make(OruTask task, Parts parts)
{
    return std::shared_ptr<TaskRunner>(new TaskRunner(std::move(task), std::move(parts)));
}

TaskRunnerMaker TaskRunner::maker(Parts base)
{
    return [base](TaskRunnerMaking making) -> std::shared_ptr<TaskRunnerControl> {
        // The base parts are copied for each errand, so what is filled in below does not leak into
        // the next one.
        Parts parts = base;
        parts.tools = std::make_shared<TaskTools>(std::move(making.tools));
        parts.workspace = std::move(making.workspace);
        parts.keepAlive = std::move(making.keepAlive);
        parts.prompt = std::move(making.prompt);
        parts.persist = std::move(making.persist);
        parts.restoreCached = std::move(making.restoreCached);
        if (!parts.now) {
            // The clock sits behind a shared pointer so that copies of the `now` function go on
            // using the same clock object.
            auto clock = std::make_shared<TaskUnsettledSteps::StepClock>(
                parts.clock ? *parts.clock : ContinuousClock::standard());
            parts.now = [clock] { return clock->now(); };
        }
        std::shared_ptr<TaskRunner> runner = make(std::move(making.task), std::move(parts));
        // Without an approver from the caller the gate made in the constructor stays in place.
        if (making.approver)
            runner->m_approver = std::move(making.approver);
        return runner;
    };
}

TaskRunner::TaskRunner(OruTask task, Parts parts)
    : m_task(std::move(task)), m_approver(std::make_unique<TaskApprovalGate>()), m_parts(std::move(parts))
{
    // Half a pair is replaced as a whole, so later code can call begin and end without checking
    // either.
    if (!m_parts.keepAlive.begin || !m_parts.keepAlive.end)
        m_parts.keepAlive = TaskKeepAlive::inert();
    // A step that was sent but never entered the unsettled list (a record
    // written before the list existed) still gets its charge settled.
    m_task = TaskUnsettledSteps::adoptingPendingStep(std::move(m_task), now());
    if (m_parts.tools && m_parts.tools->secrets)
        m_parts.tools->secrets->recallReads(m_task.steps);
}

TaskRunner::~TaskRunner()
{
    m_workCancel.cancel();
}

// ---------------------------------------------------------------- observation

void TaskRunner::setTask(const OruTask &task)
{
    // An equal record emits nothing, like the setters below. Much of this class changes m_task
    // directly instead; those changes reach listeners through the signal in save() or an explicit
    // emit.
    if (task == m_task)
        return;
    m_task = task;
    emit taskChanged();
}

void TaskRunner::setActivity(std::optional<QString> activity)
{
    if (activity == m_activity)
        return;
    m_activity = std::move(activity);
    emit activityChanged();
}

void TaskRunner::setRunningCall(std::optional<TaskRunningCall> call)
{
    if (call == m_runningCall)
        return;
    m_runningCall = std::move(call);
    emit runningCallChanged();
}

void TaskRunner::setFollowUpFailure(std::optional<QString> text)
{
    if (text == m_followUpFailure)
        return;
    m_followUpFailure = std::move(text);
    emit followUpFailureChanged();
}

void TaskRunner::setWorking(bool working)
{
    if (working == m_working)
        return;
    m_working = working;
    emit workChanged();
}

QDateTime TaskRunner::now() const
{
    return m_parts.now ? m_parts.now() : QDateTime::currentDateTimeUtc();
}

ContinuousClock &TaskRunner::clock() const
{
    return m_parts.clock ? *m_parts.clock : ContinuousClock::standard();
}

QString TaskRunner::errandKey() const
{
    return TaskScreenErrands::errandKey(m_task.id);
}

void TaskRunner::callChangeHook()
{
    TaskRunnerHooks::changed(m_task);
}

void TaskRunner::forgetScreenAllowances()
{
    TaskScreenErrands::shared().forgetErrand(errandKey());
}

// ---------------------------------------------------------------- control

void TaskRunner::resume()
{
    // Does nothing while a run is in progress, so two runs cannot work on the same record, nor for
    // an errand that is over, discarded or waiting.
    if (m_working || m_discarded || isFinished(m_task.status) || m_task.status == TaskStatus::waiting)
        return;
    // A cancelled source stays cancelled. Without a fresh one, an errand resumed after a pause
    // would leave its loop at once.
    m_workCancel = CancelSource();
    setWorking(true);
    work(shared_from_this());
}

// Nobody waits for this coroutine, so an exception has to end here. The working flag is cleared on
// both paths; otherwise resume() would refuse this errand from then on. `self` keeps the runner
// alive for the whole run.
QCoro::Task<void> TaskRunner::work(std::shared_ptr<TaskRunner> self)
{
    try {
        co_await self->run();
    } catch (...) {
        qCWarning(ErrandsLog::log()) << "an errand's run ended on an unexpected failure:"
                                     << failureForLog(std::current_exception())
                                     << "; the errand stays as last saved";
    }
    self->setWorking(false);
    self->callChangeHook();
}

void TaskRunner::stop()
{
    if (isFinished(m_task.status))
        return;
    // A working errand is not finished here, since the run may be in the middle of a call and
    // still change the record. An idle one has no run to do it, so it is finished directly.
    if (m_working) {
        m_interruption = TaskStatus::stopped;
        m_workCancel.cancel();
        return;
    }
    finishNow(shared_from_this());
}

void TaskRunner::pause()
{
    if (!m_working)
        return;
    // The reason is set before the cancel, as in stop(), so a run that reacts at once already
    // finds it.
    m_interruption = TaskStatus::paused;
    TaskRunnerHooks::paused(m_task.id);
    m_workCancel.cancel();
}

// Notes no reason for an ending, and from here on save() skips the disk, so a run that is still
// winding down does not write the record again.
void TaskRunner::discard()
{
    m_discarded = true;
    m_workCancel.cancel();
}

// ---------------------------------------------------------------- the run

QCoro::Task<void> TaskRunner::run()
{
    if (isFinished(m_task.status) || m_task.status == TaskStatus::waiting)
        co_return;
    if (m_task.status == TaskStatus::paused) {
        // A dropped connection has already left its own note at the end of the steps; a second
        // note about the same break is left out.
        const bool droppedNoteLast = !m_task.steps.isEmpty()
                                     && m_task.steps.last().text == QString::fromUtf8(kConnectionDroppedNote);
        if (!droppedNoteLast)
            appendNote(QString::fromUtf8(kPickedUpNote));
    }
    m_task.status = TaskStatus::running;
    // Nothing is sent before the running state is saved. When that fails the errand is already
    // marked failed, and endRun still clears a pending stop or pause.
    if (!co_await save()) {
        setActivity(std::nullopt);
        co_await endRun();
        co_return;
    }
    if (co_await settleEarlierSteps())
        co_await runLoop();
    setActivity(std::nullopt);
    co_await endRun();
}

// Returns true when the loop may start: the earlier steps are settled, or there is no receipt
// function to ask. On false the run ends, either because it was cancelled or because the errand is
// put on hold.
QCoro::Task<bool> TaskRunner::settleEarlierSteps()
{
    if (!m_parts.backend.receipt)
        co_return true;
    // The hooks hold the runner weakly, so they do not keep it alive, and each one checks that it
    // still exists. The record hook also gives null after a discard, so settling stops changing a
    // record nobody wants.
    std::weak_ptr<TaskRunner> weak = weak_from_this();
    TaskUnsettledSteps::SettleHooks hooks;
    hooks.record = [weak]() -> OruTask * {
        const std::shared_ptr<TaskRunner> runner = weak.lock();
        return runner && !runner->m_discarded ? &runner->m_task : nullptr;
    };
    hooks.receipt = m_parts.backend.receipt;
    hooks.beginKeepAlive = [weak](const QUuid &id) {
        if (const std::shared_ptr<TaskRunner> runner = weak.lock())
            runner->m_parts.keepAlive.begin(id, [weak] {
                if (const std::shared_ptr<TaskRunner> alive = weak.lock())
                    alive->pause();
            });
    };
    hooks.endKeepAlive = [weak](const QUuid &id) {
        if (const std::shared_ptr<TaskRunner> runner = weak.lock())
            runner->m_parts.keepAlive.end(id);
    };
    hooks.save = [weak] {
        const std::shared_ptr<TaskRunner> runner = weak.lock();
        return runner && runner->saveSoon();
    };
    if (co_await TaskUnsettledSteps::settleUnsettledSteps(hooks, workToken()))
        co_return true;
    // A cancelled run is not put on hold: endRun gives it its paused or stopped status.
    if (workCancelled() || m_discarded)
        co_return false;

    // Earlier steps are still open: the errand waits instead of sending more.
    TaskUnsettledSteps::HoldHooks hold;
    hold.undoFollowUp = [weak] {
        const std::shared_ptr<TaskRunner> runner = weak.lock();
        if (!runner)
            return false;
        // The hook is a plain function and cannot wait. The undo runs up to its first suspension,
        // and the next line reports only a save failure known by then.
        undoNow(runner);
        return !runner->m_unsaved;
    };
    hold.clearActivity = [weak] {
        if (const std::shared_ptr<TaskRunner> runner = weak.lock())
            runner->setActivity(std::nullopt);
    };
    hold.save = hooks.save;
    // Changes m_task in place, past setTask, so the signal has to be sent by hand.
    TaskUnsettledSteps::holdUntilSettled(m_task, hold);
    emit taskChanged();
    co_return false;
}

// Starts a save without waiting for it. A store that answers at once is reflected in the result; a
// slower failure shows only later, through m_unsaved. A discarded runner reports success, as
// save() does.
bool TaskRunner::saveSoon()
{
    if (m_discarded)
        return true;
    if (m_unsaved)
        return false;
    saveNow(shared_from_this());
    return !m_unsaved;
}

QCoro::Task<bool> TaskRunner::runLoop()
{
    while (!workCancelled() && !m_unsaved && !m_discarded) {
        // Read afresh in each round, so progress lives in the transcript and not in a counter.
        // After a message with calls A and B, the rounds are A, then B once A has its result, then
        // the next model step.
        const QList<TaskToolCall> open = pendingCalls();
        bool goOn = false;
        if (open.isEmpty())
            goOn = co_await modelStep();
        else if (m_parts.dispatchCall)
            goOn = co_await m_parts.dispatchCall(shared_from_this(), open.first());
        else
            goOn = co_await dispatch(open.first());
        if (!goOn)
            break;
    }
    co_return true;
}

QCoro::Task<void> TaskRunner::endRun()
{
    // Taken and cleared in one go, so the next run does not inherit it. An errand that finished
    // before it noticed the cancel keeps its ending; only an unfinished one becomes paused or
    // stopped.
    const std::optional<TaskStatus> interruption = std::exchange(m_interruption, std::nullopt);
    if (interruption == TaskStatus::paused) {
        if (!m_unsaved && !isFinished(m_task.status)) {
            m_task.status = TaskStatus::paused;
            co_await save();
        }
    } else if (interruption == TaskStatus::stopped) {
        if (!isFinished(m_task.status))
            co_await finish(TaskStatus::stopped, QString::fromUtf8(kStoppedNote));
    }
}

// ---------------------------------------------------------------- saving

QCoro::Task<bool> TaskRunner::save(std::function<void()> revert)
{
    // Reports success so that code still winding down takes no failure path for an errand that was
    // thrown away.
    if (m_discarded)
        co_return true;
    if (isFinished(m_task.status))
        forgetScreenAllowances();
    m_task.updatedAt = now();
    emit taskChanged();
    // A runner without a store counts each save as done.
    if (!m_parts.persist || co_await m_parts.persist(m_task))
        co_return true;

    qCWarning(ErrandsLog::log()) << "an errand could not be saved; it ends as failed and takes no further step";
    // Runs before the failure is written into the record, so the caller's roll-back cannot undo
    // the note or the failed status set below.
    if (revert)
        revert();
    // The flag makes sure the note is added once, even if further saves fail too.
    if (!m_unsaved) {
        m_unsaved = true;
        appendNote(QString::fromUtf8(kCouldNotSaveNote));
    }
    clearPendingStep();
    m_task.followUpFrom = std::nullopt;
    // Replaces whatever status was about to be saved: an errand whose final "done" could not be
    // stored ends as failed.
    m_task.status = TaskStatus::failed;
    forgetScreenAllowances();
    setActivity(std::nullopt);
    emit taskChanged();
    // One more try, so the failed state reaches the disk when it can.
    if (!co_await m_parts.persist(m_task))
        qCWarning(ErrandsLog::log()) << "the failed errand could not be saved either; it stays failed in memory";
    // Stays false even when the second try worked, because what reached the disk then is the
    // failed state and not the caller's change.
    co_return false;
}

// ---------------------------------------------------------------- endings

void TaskRunner::appendNote(const QString &text)
{
    // Changes the record in memory only; the caller has to save.
    TaskStep note;
    note.id = QUuid::createUuid();
    note.kind = TaskStep::Kind::note;
    note.text = text;
    m_task.steps.append(note);
}

// The open calls are closed before the status changes and the one save follows at the end, so the
// stored ending has no half-closed state. The return value is false in each case, so a step can
// pass it straight on to end the loop.
QCoro::Task<bool> TaskRunner::finish(TaskStatus status, QString note)
{
    clearPendingStep();
    closeOpenCalls();
    m_task.followUpFrom = std::nullopt;
    appendNote(note);
    // Only a stopped errand without a result borrows the last words of the model; a failed one
    // keeps its result empty.
    if (!m_task.result && status == TaskStatus::stopped)
        m_task.result = latestModelText();
    m_task.status = status;
    setActivity(std::nullopt);
    co_await save();
    co_return false;
}

// Blank text adds a note and leaves an earlier result as it is. A heading in the text becomes the
// title unless the errand was renamed, so a name somebody chose is not overwritten.
QCoro::Task<bool> TaskRunner::complete(std::optional<QString> text)
{
    const QString trimmed = text.value_or(QString()).trimmed();
    if (!trimmed.isEmpty()) {
        m_task.result = trimmed;
        if (!m_task.renamed.value_or(false)) {
            if (const std::optional<QString> title = OruTask::headingTitle(trimmed))
                m_task.title = *title;
        }
    } else {
        appendNote(QString::fromUtf8(kNoResultNote));
    }
    m_task.status = TaskStatus::done;
    co_await save();
    co_return false;
}

// ---------------------------------------------------------------- approvals

QCoro::Task<TaskApprovalAnswer> TaskRunner::requestApproval(TaskApproval approval,
                                                            std::function<QCoro::Task<TaskApprovalAnswer>()> ask)
{
    m_task.status = TaskStatus::approving;
    setActivity(approval.heading);
    // A card that could not be recorded is never shown: the call is skipped.
    if (!co_await save())
        co_return TaskApprovalAnswer::skip;
    callChangeHook();
    TaskApprovalAnswer answer = co_await ask();
    // Another save may have failed while the card was open. The errand is failed by then, and
    // setting it back to running would hide that.
    if (m_unsaved)
        co_return TaskApprovalAnswer::skip;
    m_task.status = TaskStatus::running;
    // An allowance counts only once the running state is saved; if that fails, the answer turns
    // into a skip and the call is not made.
    if (!co_await save())
        answer = TaskApprovalAnswer::skip;
    callChangeHook();
    co_return answer;
}

QCoro::Task<TaskApprovalAnswer> TaskRunner::askApprover(TaskApproval approval)
{
    co_return co_await m_approver->answer(std::move(approval), workToken());
}

QCoro::Task<TaskApprovalAnswer> TaskRunner::askAllowOrSkip(TaskApproval approval)
{
    const TaskApprovalAnswer answer = co_await askApprover(std::move(approval));
    // Folds each answer other than skip into a plain allow, so a wider permission does not reach
    // the caller.
    co_return answer == TaskApprovalAnswer::skip ? TaskApprovalAnswer::skip : TaskApprovalAnswer::allow;
}

QCoro::Task<void> TaskRunner::keepingAlive(std::function<QCoro::Task<void>()> body)
{
    const QUuid id = m_task.id;
    std::weak_ptr<TaskRunner> weak = weak_from_this();
    // The callback may fire when the system ends the extra time. It holds the runner weakly and
    // pauses it, so the errand can be resumed later.
    m_parts.keepAlive.begin(id, [weak] {
        if (const std::shared_ptr<TaskRunner> runner = weak.lock())
            runner->pause();
    });
    std::exception_ptr failure;
    try {
        co_await body();
    } catch (...) {
        // The failure is kept until the keep-alive has ended, so begin and end stay paired when
        // the body throws, and the caller still gets the exception.
        failure = std::current_exception();
    }
    m_parts.keepAlive.end(id);
    if (failure)
        std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- open calls

QList<TaskToolCall> TaskRunner::pendingCalls() const
{
    return openToolCalls(m_task.transcript);
}


void TaskRunner::closeOpenCalls()
{
    for (const TaskToolCall &call : pendingCalls()) {
        // A question to the person stays open, so that closeCallsForFollowUp can still close it as
        // answered.
        if (call.name == QLatin1String(kAskUserTool))
            continue;
        m_task.transcript.append(TaskMessage{QStringLiteral("tool"), TaskPaidCallJournal::interruptedCallNote(m_task, call.id), std::nullopt, call.id});
    }
    // Has to come after the loop: the notes are chosen from the journal. Cleared first, a paid
    // call that may have been charged would be described as not run.
    TaskPaidCallJournal::clearJournal(m_task);
}

// Differs from closeOpenCalls in also closing an open question, with the answered text, since the
// follow-up takes the place of the reply.
void TaskRunner::closeCallsForFollowUp()
{
    clearPendingStep();
    for (const TaskToolCall &call : pendingCalls()) {
        const QString content = call.name == QLatin1String(kAskUserTool) ? QString::fromUtf8(kAnsweredText)
                                                                          : TaskPaidCallJournal::interruptedCallNote(m_task, call.id);
        m_task.transcript.append(TaskMessage{QStringLiteral("tool"), content, std::nullopt, call.id});
    }
    TaskPaidCallJournal::clearJournal(m_task);
}

// Searches from the end for the last assistant message with text, passing over messages that only
// make calls.
std::optional<QString> TaskRunner::latestModelText() const
{
    for (qsizetype i = m_task.transcript.size() - 1; i >= 0; --i) {
        const TaskMessage &message = m_task.transcript[i];
        if (message.role != QLatin1String("assistant") || !message.content || message.content->isEmpty())
            continue;
        // If that text is marked as the result of an earlier round, the model has said nothing new
        // since. The search ends with none instead of going further back, so old text is not
        // presented as the outcome of this round.
        for (const TaskStep &step : m_task.steps) {
            if (step.kind == TaskStep::Kind::model && step.toolName == QLatin1String(TaskStep::kEarlierResultMarker)
                && step.text == message.content)
                return std::nullopt;
        }
        return message.content;
    }
    return std::nullopt;
}

