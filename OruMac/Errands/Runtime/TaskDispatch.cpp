/*
 * Takes one tool call of an errand from the model's request to a recorded result. openToolCalls
 * finds the calls still without an answer; dispatchCall sends one of them to a refusal, a replay,
 * a question or a real run. A real run goes through runCall, which gives the tool its hooks, turns
 * exceptions into outcomes, and leaves the recording to m_recording. The errand record is shared
 * state that is used on the interface thread, so hooks called elsewhere hop there first. Texts are
 * masked with a scrubber, and the dispatcher may be deleted during an await, which is why a
 * QPointer is checked afterwards.
 */
#include "OruMac/Errands/Runtime/TaskDispatch.h"

#include "OruMac/Client/TaskAPI.h"
#include "OruMac/Errands/Contract/TaskCatalogue.h"
#include "OruMac/Errands/Contract/TaskStepFailure.h"
#include "OruMac/Errands/ErrandsLog.h"
#include "OruMac/Errands/Runtime/TaskSecrets.h"
#include "OruMac/Errands/Runtime/TaskWebUnsettled.h"
#include "OruMac/Platform/Graphemes.h"
#include "OruMac/Platform/Log.h"

#include <QPointer>

namespace {

using Answer = TaskApprovalAnswer;

// Puts the work's result or its exception into the box, so a failure reaches whoever awaits the
// box instead of being lost with this task.
QCoro::Task<void> feedBox(std::function<QCoro::Task<void>()> work, OnceBox<void> box)
{
    try {
        co_await work();
        box.fulfil();
    } catch (...) {
        box.fail(std::current_exception());
    }
}

QCoro::Task<void> feedBox(std::function<QCoro::Task<Answer>()> work, OnceBox<Answer> box)
{
    try {
        Answer answer = co_await work();
        box.fulfil(answer);
    } catch (...) {
        box.fail(std::current_exception());
    }
}

// Tools may call their hooks from any thread; the runner's state lives on
// the interface thread, so the work runs there and its result comes back.
QCoro::Task<void> onInterfaceThread(std::function<QCoro::Task<void>()> work)
{
    if (isMainThread()) {
        co_await work();
        co_return;
    }
    OnceBox<void> box;
    // The task that feedBox returns is dropped: a QCoro task starts at once and runs on without
    // its handle. feedBox takes the work and the box by value, so both live in its own frame after
    // this lambda is gone.
    postToMain([work, box] { feedBox(work, box); });
    co_await box;
}

QCoro::Task<Answer> onInterfaceThread(std::function<QCoro::Task<Answer>()> work)
{
    if (isMainThread())
        co_return co_await work();
    OnceBox<Answer> box;
    postToMain([work, box] { feedBox(work, box); });
    co_return co_await box;
}

std::optional<TaskArguments> parsedOrNone(const QString &arguments)
{
    try {
        return TaskArguments::parse(arguments);
    } catch (const TaskToolError &) {
        // Bad arguments only leave the parsed values out; the tool table
        // reports them to the model itself when the call runs.
        return std::nullopt;
    }
}

TaskMessage toolMessage(const QString &callId, const QString &content)
{
    TaskMessage message;
    message.role = QStringLiteral("tool");
    message.content = content;
    message.toolCallID = callId;
    return message;
}

// Rethrows to read the error's type, so the pointer must not be null. Anything other than a
// TaskAPIError counts as not being out of credits.
bool isOutOfCredits(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TaskAPIError &failure) {
        return failure.kind() == TaskAPIError::Kind::outOfCredits;
    } catch (...) {
        return false;
    }
}

TaskToolOutcome failedOutcome(const QString &content)
{
    TaskToolOutcome outcome;
    outcome.content = content;
    outcome.status = TaskStepOutcome::failed;
    return outcome;
}

} // namespace

// Keeps those calls of the last assistant message that no later message answers by id, in their
// order. If it asked for a, b and c and a tool message for b follows, the result is a and c.
// Without an assistant message, or when the last one made no calls, the list is empty; calls of
// older assistant messages are not looked at.
QList<TaskToolCall> openToolCalls(const QList<TaskMessage> &transcript)
{
    qsizetype latest = -1;
    for (qsizetype i = transcript.size() - 1; i >= 0; --i) {
        if (transcript[i].role == QLatin1String("assistant")) {
            latest = i;
            break;
        }
    }
    if (latest < 0 || !transcript[latest].toolCalls)
        return {};
    QSet<QString> answered;
    for (qsizetype i = latest + 1; i < transcript.size(); ++i) {
        if (transcript[i].toolCallID)
            answered.insert(*transcript[i].toolCallID);
    }
    QList<TaskToolCall> open;
    for (const TaskToolCall &call : *transcript[latest].toolCalls) {
        if (!answered.contains(call.id))
            open.append(call);
    }
    return open;
}

TaskDispatch::TaskDispatch(OruTask &task, TaskTools tools, TaskApprover &approver, TaskDispatchHost host,
                           QObject *parent)
    : QObject(parent), m_task(task), m_tools(std::move(tools)), m_approver(approver), m_host(std::move(host)),
      m_recording(m_task, m_host)
{
}

TaskDispatch::~TaskDispatch() = default;

QDateTime TaskDispatch::now() const
{
    return m_host.now ? m_host.now() : QDateTime::currentDateTimeUtc();
}

bool TaskDispatch::cancelled() const
{
    return m_host.cancel.isCancelled();
}

// Without a save hook nothing is saved, and the result is false.
bool TaskDispatch::save()
{
    return m_host.save ? m_host.save({}) : false;
}

// dispatchCall and refuseCall return this value as their own result, so the host's answer decides
// what their caller sees.
bool TaskDispatch::finish(TaskStatus status, const QString &note)
{
    if (m_host.finish)
        return m_host.finish(status, note);
    qCWarning(ErrandsLog::log()) << "the errand's runner gave no way to finish it; the status is set and saved";
    m_task.status = status;
    save();
    return false;
}

void TaskDispatch::setActivity(std::optional<QString> activity)
{
    if (m_host.setActivity)
        m_host.setActivity(std::move(activity));
}

std::optional<TaskRunningCall> TaskDispatch::runningCall() const
{
    return m_host.runningCall ? m_host.runningCall() : m_runningCall;
}

// Keeps its own copy besides telling the host, because runningCall() reads that copy when the host
// has no getter. The move comes last, after the host has been given the value.
void TaskDispatch::setRunningCall(std::optional<TaskRunningCall> call)
{
    if (m_host.setRunningCall)
        m_host.setRunningCall(call);
    m_runningCall = std::move(call);
}

// Also stores the scrubber in m_scrubber: progressHook and requestApproval mask without waiting
// and use the one fetched last. Without a secrets store the stored scrubber is returned as it is.
QCoro::Task<SecretScrubber> TaskDispatch::scrubber()
{
    if (!m_tools.secrets)
        co_return m_scrubber;
    QPointer<TaskDispatch> self(this);
    // The local shared pointer keeps the secrets alive while this coroutine is suspended, even if
    // the dispatcher is deleted meanwhile.
    std::shared_ptr<TaskSecrets> secrets = m_tools.secrets;
    SecretScrubber scrubber = co_await secrets->scrubberInBackground();
    if (self)
        self->m_scrubber = scrubber;
    co_return scrubber;
}

// Either record is enough: a call named by startedCall or by inFlight may already have taken
// effect, so dispatchCall does not run it again.
bool TaskDispatch::callWasStarted(const QString &callId) const
{
    return m_task.startedCall == callId || (m_task.inFlight && m_task.inFlight->callId == callId);
}

QString TaskDispatch::interruptedCallNote(const QString &callId) const
{
    // The call in flight is tested first, so when both records name the call, the note about a
    // possible charge wins.
    if (m_task.inFlight && m_task.inFlight->callId == callId)
        return QStringLiteral("The task stopped before this call's reply came. The call may have been charged.");
    if (m_task.startedCall == callId)
        return QStringLiteral("[Interrupted before the command reported back. It may have finished or not.]");
    return QStringLiteral("Not run: the task stopped before this call.");
}

// Joins the errand's id, the index of the latest assistant message and the call id: call c1 of the
// message at index 4 in errand E gives E/4/c1. Tool messages appended later do not change the key,
// and a call id that comes back under another assistant message gets a different one. Without an
// assistant message the index is 0.
QString TaskDispatch::callKey(const QString &callId) const
{
    qsizetype assistant = 0;
    for (qsizetype i = m_task.transcript.size() - 1; i >= 0; --i) {
        if (m_task.transcript[i].role == QLatin1String("assistant")) {
            assistant = i;
            break;
        }
    }
    return taskIdText(m_task.id) + QLatin1Char('/') + QString::number(assistant) + QLatin1Char('/') + callId;
}

// The count includes the call at hand: a stored 2 gives 3, and a key not yet stored gives 1.
// Nothing is written here.
TaskDispatch::RepeatCount TaskDispatch::countOf(const TaskToolCall &call, const SecretScrubber &scrubber) const
{
    // Stored keys are scrubbed, so the lookup is too.
    RepeatCount repeat;
    repeat.key = TaskSecretScrub::text(scrubber, TaskRecording::repeatKey(call.name, call.arguments, m_task.transcript));
    repeat.count = m_task.callCounts.value(repeat.key, 0) + 1;
    return repeat;
}

// The checks run in a fixed order: a level of never refuses, a stored refusal is replayed, a
// started call is closed as interrupted, too many repeats stop the errand, a question goes to the
// person, and the rest runs. The scrubber is fetched before them because the repeat lookup needs
// it.
QCoro::Task<bool> TaskDispatch::dispatchCall(TaskToolCall call)
{
    QPointer<TaskDispatch> self(this);
    SecretScrubber scrub = co_await scrubber();
    if (!self)
        co_return false;

    const bool interrupted = callWasStarted(call.id);
    // A journaled call is closed as interrupted whatever its level is now:
    // it may already have taken effect.
    if (!interrupted && m_tools.level && m_tools.level(call.name) == TaskPermissionLevel::never)
        co_return co_await refuseCall(call);
    // Tested before the interrupted case, so a call that has both a stored refusal and a start
    // record is answered with its refusal.
    if (m_task.refusedCalls && m_task.refusedCalls->contains(call.id))
        co_return co_await replayRefusal(call, m_task.refusedCalls->value(call.id));
    if (interrupted)
        co_return co_await replayInterruptedCall(call);

    const RepeatCount repeat = countOf(call, scrub);
    if (repeat.count >= TaskDispatchText::kRepeatStopCount)
        co_return finish(TaskStatus::stopped, QString::fromLatin1(TaskDispatchText::kRepeatStop));

    if (call.name == QLatin1String(TaskDispatchText::kQuestionTool)) {
        // askUser does not go through m_recording, so the count is stored here. Otherwise a
        // question asked again and again would not come nearer to the repeat stop.
        m_task.callCounts.insert(repeat.key, repeat.count);
        co_return co_await askUser(call.id, call.arguments);
    }

    const std::optional<TaskArguments> arguments = parsedOrNone(call.arguments);
    // This one value marks the run: the running call carries it and progressHook compares against
    // it. Reading the clock a second time for either would make them differ, and the run's output
    // would be dropped.
    const QDateTime startedAt = now();
    const std::optional<QString> title =
        arguments ? arguments->string(QStringLiteral("tool_title")) : std::optional<QString>();
    // Without a readable tool_title the activity falls back to kWorking and the running call to
    // the tool's name.
    setActivity(TaskSecretScrub::text(scrub, title.value_or(QString::fromUtf16(TaskDispatchText::kWorking))));
    setRunningCall(TaskSecretScrub::runningCall(scrub, TaskRunningCall{call.name, title.value_or(call.name),
                                                                       startedAt, QString()}));

    TaskToolOutcome outcome;
    if (m_host.keepingAlive) {
        try {
            // runCall already turns a tool's exceptions into outcomes, so the handler below is
            // there for a failure of the hook itself.
            outcome = co_await m_host.keepingAlive([this, call, startedAt] { return runCall(call, startedAt); });
        } catch (...) {
            outcome = failedOutcome(QStringLiteral("Error: ") + stepFailureText(std::current_exception()));
            qCWarning(ErrandsLog::log()) << "holding the errand awake around a tool run failed;"
                                         << "the call is recorded as failed";
        }
    } else {
        outcome = co_await runCall(call, startedAt);
    }
    if (!self)
        co_return false;
    // Progress text that was posted to the interface thread but arrives after this finds no
    // running call and is dropped.
    setRunningCall(std::nullopt);

    // The run may have read a skill whose secrets must now be masked too.
    scrub = co_await scrubber();
    if (!self)
        co_return false;
    co_return m_recording.recordToolResult(call, std::move(outcome), repeat.count, startedAt, arguments, scrub);
}

// Nothing runs, yet the refused call is counted and tested against the same limit as a real one,
// so a model that keeps asking for a forbidden tool can be stopped too.
QCoro::Task<bool> TaskDispatch::refuseCall(TaskToolCall call)
{
    QPointer<TaskDispatch> self(this);
    const SecretScrubber scrub = co_await scrubber();
    if (!self)
        co_return false;
    const RepeatCount repeat = countOf(call, scrub);
    if (repeat.count >= TaskDispatchText::kRepeatStopCount)
        co_return finish(TaskStatus::stopped, QString::fromLatin1(TaskDispatchText::kRepeatStop));

    // The repeat note is added to a copy of the text, which goes into the step; the shared outcome
    // stays unchanged.
    const TaskToolOutcome &refused = TaskToolOutcome::refused();
    QString text = refused.content;
    if (repeat.count >= TaskRecording::kRepeatNoteFrom)
        text += QStringLiteral("\n\n") + TaskRecording::repeatNote(repeat.count);
    TaskResultRecording::Step step;
    step.text = text;
    step.count = repeat.count;
    step.startedAt = now();
    m_recording.recordToolStep(call, parsedOrNone(call.arguments), refused, step, scrub);
    co_return !cancelled();
}

// Answers the call with the refusal text kept for it, without asking or running anything. The
// message and the step are written directly instead of through m_recording, and no repeat count is
// touched.
QCoro::Task<bool> TaskDispatch::replayRefusal(TaskToolCall call, QString text)
{
    QPointer<TaskDispatch> self(this);
    const SecretScrubber scrub = co_await scrubber();
    if (!self)
        co_return false;
    m_task.transcript.append(TaskSecretScrub::message(scrub, toolMessage(call.id, text)));

    TaskStep step;
    step.id = QUuid::createUuid();
    step.kind = TaskStep::Kind::tool;
    step.toolName = call.name;
    step.toolTitle = call.name;
    step.arguments = call.arguments;
    step.resultPreview = text;
    step.costMicro = 0;
    step.outcome = TaskStepOutcome::failed;
    // The tool message was appended just above, so it is the last entry: with 8 messages the index
    // is 7. Taken before the append, the index would point at the message before it.
    step.resultIndex = m_task.transcript.size() - 1;
    step.resultCut = false;
    m_task.steps.append(TaskSecretScrub::step(scrub, std::move(step)));
    co_return save();
}

// Closes a call that had started without running it again, since a second run could repeat its
// effect or its charge. It is recorded as failed with a note that the end is unknown.
QCoro::Task<bool> TaskDispatch::replayInterruptedCall(TaskToolCall call)
{
    QPointer<TaskDispatch> self(this);
    const SecretScrubber scrub = co_await scrubber();
    if (!self)
        co_return false;
    // The note depends on m_task.inFlight, so it must be taken before the reset below; afterwards
    // the warning about a possible charge would be lost.
    const QString text = interruptedCallNote(call.id);
    const TaskToolOutcome outcome = failedOutcome(text);
    // The price stays unconfirmed: the charge may have happened.
    m_task.inFlight.reset();

    TaskResultRecording::Step step;
    step.text = text;
    step.count = countOf(call, scrub).count;
    step.startedAt = now();
    m_recording.recordToolStep(call, parsedOrNone(call.arguments), outcome, step, scrub);
    co_return !cancelled();
}

// Returns false once the question stands and the errand is waiting. It returns true only when the
// arguments hold no question: the model is then told so in a tool message and the status stays as
// it was.
QCoro::Task<bool> TaskDispatch::askUser(QString callId, QString arguments)
{
    QPointer<TaskDispatch> self(this);
    const SecretScrubber scrub = co_await scrubber();
    if (!self)
        co_return false;
    const std::optional<TaskArguments> parsed = parsedOrNone(arguments);
    const std::optional<QString> question =
        parsed ? parsed->string(QStringLiteral("question")) : std::optional<QString>();
    if (!question) {
        m_task.transcript.append(toolMessage(callId, QString::fromLatin1(TaskDispatchText::kMissingQuestion)));
        save();
        co_return true;
    }

    // openToolCalls returns a list of its own, so appending to the transcript does not disturb the
    // loop. With q, x and y open and q asking, x and y are answered as not run, while q gets no
    // tool message here and stays open.
    for (const TaskToolCall &other : openToolCalls(m_task.transcript)) {
        if (other.id != callId)
            m_task.transcript.append(toolMessage(other.id, QString::fromLatin1(TaskDispatchText::kNotRunForQuestion)));
    }
    TaskStep step;
    step.id = QUuid::createUuid();
    step.kind = TaskStep::Kind::question;
    step.text = TaskSecretScrub::text(scrub, Graphemes::prefix(*question, TaskDispatchText::kQuestionLimit));
    step.costMicro = 0;
    m_task.steps.append(step);
    m_task.status = TaskStatus::waiting;
    setActivity(std::nullopt);
    save();
    co_return false;
}

// Works on a copy, so m_tools keeps its full table while a scheduled run does without the tools
// that edit schedules. An unset scheduledRun counts as not scheduled.
TaskTools TaskDispatch::toolsForRun() const
{
    TaskTools tools = m_tools;
    if (m_task.scheduledRun.value_or(false)) {
        for (const QString &name : TaskContract::scheduleEditToolNames())
            tools.tools.remove(name);
    }
    return tools;
}

// The hook can outlive the dispatcher and be called from another thread. It therefore holds only a
// QPointer and the start time, and looks at the dispatcher after reaching the interface thread.
std::function<void(const QString &)> TaskDispatch::progressHook(QDateTime startedAt)
{
    QPointer<TaskDispatch> self(this);
    return [self, startedAt](const QString &text) {
        auto apply = [self, startedAt, text] {
            if (!self)
                return;
            std::optional<TaskRunningCall> held = self->runningCall();
            // Output of a run that has ended never lands on a later call.
            if (!held || held->startedAt != startedAt)
                return;
            held->output = TaskSecretScrub::liveOutput(self->m_scrubber, text);
            self->setRunningCall(std::move(held));
        };
        if (isMainThread())
            apply();
        else
            postToMain(apply);
    };
}

// With a host hook, the host receives both the masked card and the function that asks, and its
// answer is the one returned. Without it the card is asked about directly.
QCoro::Task<TaskApprovalAnswer> TaskDispatch::requestApproval(TaskApproval card, TaskDispatchHost::Ask ask)
{
    // The card is shown and spoken; the tool keeps its own unmasked copy.
    card = TaskSecretScrub::approval(m_scrubber, std::move(card));
    if (m_host.requestApproval)
        co_return co_await m_host.requestApproval(std::move(card), std::move(ask));
    co_return co_await ask(std::move(card));
}

QCoro::Task<TaskApprovalAnswer> TaskDispatch::askApprover(TaskApproval card)
{
    co_return co_await m_approver.answer(std::move(card), m_host.cancel);
}

TaskToolLive TaskDispatch::liveHooks(const TaskToolCall &call, const QDateTime &startedAt)
{
    QPointer<TaskDispatch> self(this);
    TaskToolLive live;
    live.progress = progressHook(startedAt);
    live.permitted = [] {};
    live.starting = [self, callId = call.id, toolName = call.name]() -> QCoro::Task<void> {
        return onInterfaceThread([self, callId, toolName]() -> QCoro::Task<void> {
            // The surrounding lambda is not a coroutine. It calls this one, which has no captures,
            // and passes everything as parameters, because parameters are copied into the
            // coroutine's frame. Captures would stay in the closure and dangle if that were
            // destroyed while the coroutine is suspended. The other hooks follow the same pattern.
            return [](QPointer<TaskDispatch> self, QString callId, QString toolName) -> QCoro::Task<void> {
                if (!self)
                    co_return;
                const bool stopped = (self->m_host.discarded && self->m_host.discarded())
                    || (self->m_host.unsaved && self->m_host.unsaved());
                // The box carries this exception back to a tool on another thread. If the tool
                // lets it through, runCall reports the call as stopped.
                if (stopped)
                    throw Cancelled();
                // Awaited, so the tool goes on only after the journal hook has finished.
                if (self->m_host.journalCallStart)
                    co_await self->m_host.journalCallStart(callId, toolName);
            }(self, callId, toolName);
        });
    };
    live.answer = [self](TaskApproval card) -> QCoro::Task<TaskApprovalAnswer> {
        return onInterfaceThread([self, card]() -> QCoro::Task<TaskApprovalAnswer> {
            return [](QPointer<TaskDispatch> self, TaskApproval card) -> QCoro::Task<TaskApprovalAnswer> {
                // With the dispatcher gone there is nobody left to ask, and skip grants nothing.
                if (!self)
                    co_return TaskApprovalAnswer::skip;
                // forErrand reaches a tool only through this hook.
                co_return co_await self->requestApproval(
                    std::move(card), [self](TaskApproval shown) -> QCoro::Task<TaskApprovalAnswer> {
                        return [](QPointer<TaskDispatch> self, TaskApproval shown) -> QCoro::Task<TaskApprovalAnswer> {
                            if (!self)
                                co_return TaskApprovalAnswer::skip;
                            co_return co_await self->askApprover(std::move(shown));
                        }(self, std::move(shown));
                    });
            }(self, card);
        });
    };
    return live;
}

// Gives an outcome for a run that ends by an exception as well as for one that returns. The tool
// table, the hooks and the key are locals, so they last in the coroutine's frame for as long as
// the tool is suspended.
QCoro::Task<TaskToolOutcome> TaskDispatch::runCall(TaskToolCall call, QDateTime startedAt)
{
    QPointer<TaskDispatch> self(this);
    const TaskTools tools = toolsForRun();
    const TaskToolLive live = liveHooks(call, startedAt);
    const QString key = callKey(call.id);
    // The table's own approval step: forErrand counts as allow here.
    TaskTools::Approve approve = [self](TaskApproval card) -> QCoro::Task<TaskApprovalAnswer> {
        return [](QPointer<TaskDispatch> self, TaskApproval card) -> QCoro::Task<TaskApprovalAnswer> {
            if (!self)
                co_return TaskApprovalAnswer::skip;
            const TaskApprovalAnswer answer = co_await self->requestApproval(
                std::move(card), [self](TaskApproval shown) -> QCoro::Task<TaskApprovalAnswer> {
                    return [](QPointer<TaskDispatch> self, TaskApproval shown) -> QCoro::Task<TaskApprovalAnswer> {
                        if (!self)
                            co_return TaskApprovalAnswer::skip;
                        const TaskApprovalAnswer given = co_await self->askApprover(std::move(shown));
                        co_return given == TaskApprovalAnswer::skip ? TaskApprovalAnswer::skip
                                                                    : TaskApprovalAnswer::allow;
                    }(self, std::move(shown));
                });
            co_return answer;
        }(self, std::move(card));
    };

    std::exception_ptr failure;
    try {
        co_return co_await tools.run(call, live, key, approve, m_host.cancel);
    } catch (...) {
        failure = std::current_exception();
    }

    // self is tested first because cancelled() reads a member. A deleted dispatcher counts as
    // cancelled.
    const bool taskCancelled = !self || cancelled();
    try {
        // Rethrown so that the handlers can choose by type. Refusals, unsettled charges and
        // cancellation return from their own handler; only an error that none of them takes can
        // reach the code after the block.
        std::rethrow_exception(failure);
    } catch (const TaskLevelRefusal &) {
        co_return TaskToolOutcome::refused();
    } catch (const TaskToolRefusal &refusal) {
        co_return failedOutcome(refusal.content());
    } catch (const TaskWebUnsettled &unsettled) {
        TaskToolOutcome outcome = failedOutcome(unsettled.text());
        // The amount is kept apart as unconfirmed, because the error does not settle whether it
        // was charged.
        outcome.unconfirmedMicro = unsettled.micro();
        co_return outcome;
    } catch (const Cancelled &) {
        co_return TaskToolOutcome::stopped();
    } catch (...) {
        // An error that surfaces while the errand is being cancelled is reported as stopped, not
        // as a failure of the tool. Otherwise control leaves the handler and the model gets the
        // reason below.
        if (taskCancelled)
            co_return TaskToolOutcome::stopped();
    }
    qCWarning(ErrandsLog::log()) << "a tool run of" << call.name << "failed; the model is told why";
    TaskToolOutcome outcome = failedOutcome(QStringLiteral("Error: ") + stepFailureText(failure));
    // Running out of credits gives a failed outcome like other errors; the flag lets it be told
    // apart without reading the text.
    outcome.creditsOut = isOutOfCredits(failure);
    co_return outcome;
}
