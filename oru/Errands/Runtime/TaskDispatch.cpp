/*
 * Takes one tool call of an errand from the model's request to a recorded result. dispatchCall
 * picks the path: refuse the call, replay a stored refusal, close an interrupted call, stop on
 * repeats, ask the person, or run the tool through runKeptAwake and runCall and pass the outcome
 * to the recording. The host owns the errand, so the paths that edit it here copy the record,
 * change the copy and hand it back before saving, with no suspension in between. The dispatcher
 * may be destroyed during a suspension, which is why a guarded pointer is checked before members
 * are used again.
 */
#include "oru/Errands/Runtime/TaskDispatch.h"

#include "oru/Client/TaskAPI.h"
#include "oru/Errands/Contract/TaskCatalogue.h"
#include "oru/Errands/Contract/TaskStepFailure.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Runtime/TaskPaidCallJournal.h"
#include "oru/Errands/Runtime/TaskSecrets.h"
#include "oru/Errands/Runtime/TaskWebUnsettled.h"
#include "oru/Platform/Graphemes.h"
#include "oru/Platform/Log.h"

#include <QPointer>

namespace {

using Answer = TaskApprovalAnswer;

// Moves the end of `work`, normal or thrown, into the box. The exception has to be caught here:
// the caller drops this task, so an error that escaped would leave whoever waits on the box
// waiting. `work` is taken by value so that its closure lives in this frame until the coroutine it
// made is done.
QCoro::Task<void> feedBox(std::function<QCoro::Task<void>()> work, OnceBox<void> box)
{
    try {
        co_await work();
        box.fulfil();
    } catch (...) {
        box.fail(std::current_exception());
    }
}

// The same for work that gives an answer; the type of the box picks the overload.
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
    // The task feedBox returns is dropped at once. QCoro tasks start eagerly and run on without
    // their handle, so the box is the only way back for the result or the error.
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

// None stands only for text that is not a JSON object; blank text still gives arguments, just
// without values.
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
    // openToolCalls matches on this id; without it the call would still count as unanswered.
    message.toolCallID = callId;
    return message;
}

bool isOutOfCredits(const std::exception_ptr &error)
{
    // An exception_ptr shows its type only when rethrown, so it is thrown and caught again on the
    // spot.
    try {
        std::rethrow_exception(error);
    } catch (const TaskAPIError &failure) {
        return failure.kind() == TaskAPIError::Kind::outOfCredits;
    } catch (...) {
        return false;
    }
}

QString repeatStopNote()
{
    return QString::fromLatin1(TaskDispatchText::kRepeatStop);
}

TaskToolOutcome failedOutcome(const QString &content)
{
    TaskToolOutcome outcome;
    outcome.content = content;
    outcome.status = TaskStepOutcome::failed;
    return outcome;
}

} // namespace

// Gives the calls of the latest assistant message that no later message answers, in the order they
// were made. If that message asks for a, b and c and one tool message for a follows, the result is
// b and c. Unanswered calls of earlier assistant messages are not looked at.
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
    // Starts after the assistant message, so an answer from an earlier turn that happens to carry
    // the same id does not hide an open call.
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

// m_recording is built from the member because the `host` parameter has been moved out by then, so
// m_host must stay declared before m_recording. The approver is held by reference and has to
// outlive the dispatcher.
TaskDispatch::TaskDispatch(TaskTools tools, TaskApprover &approver, TaskDispatchHost host, QObject *parent)
    : QObject(parent), m_tools(std::move(tools)), m_approver(approver), m_host(std::move(host)), m_recording(m_host)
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

const OruTask &TaskDispatch::record() const
{
    return m_host.task();
}

QCoro::Task<bool> TaskDispatch::save()
{
    const std::function<void()> noRevert;
    co_return co_await m_host.save(noRevert);
}

QCoro::Task<bool> TaskDispatch::finish(TaskStatus status, QString note)
{
    co_return co_await m_host.finish(status, note);
}

void TaskDispatch::setActivity(std::optional<QString> activity)
{
    if (m_host.setActivity)
        m_host.setActivity(std::move(activity));
}

std::optional<TaskRunningCall> TaskDispatch::runningCall() const
{
    // A host that supplies its own reader wins over the copy kept here.
    return m_host.runningCall ? m_host.runningCall() : m_runningCall;
}

// Writes to the host and to the own copy, since runningCall() may read either one.
void TaskDispatch::setRunningCall(std::optional<TaskRunningCall> call)
{
    if (m_host.setRunningCall)
        m_host.setRunningCall(call);
    m_runningCall = std::move(call);
}

QCoro::Task<SecretScrubber> TaskDispatch::scrubber()
{
    if (!m_tools.secrets) {
        // co_return of a member would move it out (the coroutine library
        // moves whatever lvalue it is given): hand back a copy.
        SecretScrubber kept = m_scrubber;
        co_return kept;
    }
    QPointer<TaskDispatch> self(this);
    // This copy keeps the secrets alive through the wait even when the dispatcher goes away
    // meanwhile.
    std::shared_ptr<TaskSecrets> secrets = m_tools.secrets;
    SecretScrubber scrubber = co_await secrets->scrubberInBackground();
    // Kept for the progress hook and requestApproval, which mask with the last scrubber fetched
    // instead of waiting for a new one.
    if (self)
        self->m_scrubber = scrubber;
    co_return scrubber;
}

QString TaskDispatch::callKey(const QString &callId) const
{
    return TaskPaidCallJournal::callKey(record(), callId);
}

TaskDispatch::RepeatCount TaskDispatch::countOf(const TaskToolCall &call, const SecretScrubber &scrubber) const
{
    // Stored keys are scrubbed, so the lookup is too.
    RepeatCount repeat;
    repeat.key =
        TaskSecretScrub::text(scrubber, TaskRecording::repeatKey(call.name, call.arguments, record().transcript, m_host.screenFingerprint));
    // Counts the call at hand as well: with 2 stored under the key, this one is number 3. Nothing
    // is written here; storing the count is left to the path the call takes.
    repeat.count = record().callCounts.value(repeat.key, 0) + 1;
    return repeat;
}

QCoro::Task<bool> TaskDispatch::dispatchCall(TaskToolCall call)
{
    QPointer<TaskDispatch> self(this);
    SecretScrubber scrub = co_await scrubber();
    if (!self)
        co_return false;

    // Read before anything is decided, because both the permission check and the replay further
    // down depend on it.
    const bool interrupted = TaskPaidCallJournal::callWasStarted(record(), call.id);
    // A journaled call is closed as interrupted whatever its level is now:
    // it may already have taken effect.
    if (!interrupted && m_tools.level && m_tools.level(call.name) == TaskPermissionLevel::never)
        co_return co_await refuseCall(call);
    // A refusal stored under this id is answered with the same text again. It goes ahead of the
    // replay of an interrupted call and of the repeat check, so neither can change that answer.
    const std::optional<QMap<QString, QString>> &refused = record().refusedCalls;
    if (refused && refused->contains(call.id)) {
        const QString text = refused->value(call.id);
        co_return co_await replayRefusal(call, text);
    }
    if (interrupted)
        co_return co_await replayInterruptedCall(call);

    // Reached only by calls that are neither refused nor replayed. The call whose number reaches
    // kRepeatStopCount is not run; the errand finishes as stopped instead.
    const RepeatCount repeat = countOf(call, scrub);
    if (repeat.count >= TaskDispatchText::kRepeatStopCount)
        co_return co_await finish(TaskStatus::stopped, repeatStopNote());

    // The count is stored here because askUser does not go through the recording, which is handed
    // the count on the other paths. askUser reads the record afresh, so it keeps this change.
    if (call.name == QLatin1String(TaskDispatchText::kQuestionTool)) {
        OruTask task = record();
        task.callCounts.insert(repeat.key, repeat.count);
        m_host.setTask(std::move(task));
        co_return co_await askUser(call.id, call.arguments);
    }

    const std::optional<TaskArguments> arguments = parsedOrNone(call.arguments);
    // Also serves as the mark of this run: the progress hook compares it with the running call's
    // start, so both must get the same value.
    const QDateTime startedAt = now();
    const std::optional<QString> title =
        arguments ? arguments->string(QStringLiteral("tool_title")) : std::optional<QString>();
    // With no usable title the activity falls back to the general working text, while the running
    // call shows the tool's name.
    setActivity(TaskSecretScrub::text(scrub, title.value_or(QString::fromUtf16(TaskDispatchText::kWorking))));
    setRunningCall(TaskSecretScrub::runningCall(scrub, TaskRunningCall{call.name, title.value_or(call.name),
                                                                       startedAt, QString()}));

    TaskToolOutcome outcome = co_await runKeptAwake(call, startedAt);
    if (!self)
        co_return false;
    // Cleared before the result is recorded, so output reported late finds no running call and is
    // dropped.
    setRunningCall(std::nullopt);

    // The run may have read a skill whose secrets must now be masked too.
    scrub = co_await scrubber();
    if (!self)
        co_return false;
    co_return co_await m_recording.recordToolResult(call, std::move(outcome), repeat.count, startedAt, arguments,
                                                    scrub);
}

// Runs the call inside the host's keep-alive when there is one, and directly otherwise. An
// exception from the keep-alive becomes a failed outcome, so dispatchCall still has something to
// record.
QCoro::Task<TaskToolOutcome> TaskDispatch::runKeptAwake(TaskToolCall call, QDateTime startedAt)
{
    if (!m_host.keepingAlive)
        co_return co_await runCall(call, startedAt);
    // The body's outcome lives outside the body, which the keep-alive may
    // hold on to after it ends.
    auto held = std::make_shared<TaskToolOutcome>();
    std::exception_ptr failure;
    // Built before the await: a temporary closure inside a co_await
    // expression is not destroyed reliably by this compiler.
    const TaskDispatchHost::Body body = [this, held, call, startedAt]() -> QCoro::Task<void> {
        // What the coroutine needs is passed as parameters, which are copied into its frame.
        // Captures would stay in the closure, and that may be destroyed while the coroutine is
        // suspended. The nested lambdas further down have the same shape for the same reason.
        return [](TaskDispatch *dispatch, std::shared_ptr<TaskToolOutcome> held, TaskToolCall call,
                  QDateTime startedAt) -> QCoro::Task<void> {
            *held = co_await dispatch->runCall(call, startedAt);
        }(this, held, call, startedAt);
    };
    try {
        co_await m_host.keepingAlive(body);
    } catch (...) {
        // runCall already turns a tool's own exceptions into outcomes, so what arrives here comes
        // from around the run. It takes precedence over an outcome already in `held`.
        failure = std::current_exception();
    }
    if (!failure)
        co_return *held;
    qCWarning(ErrandsLog::log()) << "holding the errand awake around a tool run failed;"
                                 << "the call is recorded as failed";
    co_return failedOutcome(QStringLiteral("Error: ") + stepFailureText(failure));
}

// Answers a call whose tool is set to never without running it. Refusals count as repeats too: a
// model that keeps asking gets a note added from kRepeatNoteFrom on, and at kRepeatStopCount the
// errand is stopped.
QCoro::Task<bool> TaskDispatch::refuseCall(TaskToolCall call)
{
    QPointer<TaskDispatch> self(this);
    const SecretScrubber scrub = co_await scrubber();
    if (!self)
        co_return false;
    const RepeatCount repeat = countOf(call, scrub);
    if (repeat.count >= TaskDispatchText::kRepeatStopCount)
        co_return co_await finish(TaskStatus::stopped, repeatStopNote());

    const TaskToolOutcome &refused = TaskToolOutcome::refused();
    QString text = refused.content;
    if (repeat.count >= TaskRecording::kRepeatNoteFrom)
        text += QStringLiteral("\n\n") + TaskRecording::repeatNote(repeat.count);
    co_return co_await recordUnrun(call, refused, text, repeat.count, scrub);
}

// Records a call that was not run now, so its start is simply the present moment. The result is
// true only while the dispatcher still exists and the errand is not cancelled.
QCoro::Task<bool> TaskDispatch::recordUnrun(TaskToolCall call, TaskToolOutcome outcome, QString text, qint64 count,
                                            SecretScrubber scrub)
{
    QPointer<TaskDispatch> self(this);
    TaskResultRecording::Step step;
    step.text = text;
    step.count = count;
    step.startedAt = now();
    const std::optional<TaskArguments> arguments = parsedOrNone(call.arguments);
    co_await m_recording.recordToolStep(call, arguments, outcome, step, scrub);
    // `self` is tested first because cancelled() reads a member.
    co_return self && !cancelled();
}

// Writes the stored refusal as tool message and step by hand, leaving the call's repeat count as
// it was.
QCoro::Task<bool> TaskDispatch::replayRefusal(TaskToolCall call, QString text)
{
    QPointer<TaskDispatch> self(this);
    const SecretScrubber scrub = co_await scrubber();
    if (!self)
        co_return false;
    OruTask task = record();
    task.transcript.append(TaskSecretScrub::message(scrub, toolMessage(call.id, text)));

    TaskStep step;
    step.id = QUuid::createUuid();
    step.kind = TaskStep::Kind::tool;
    step.toolName = call.name;
    step.toolTitle = call.name;
    step.arguments = call.arguments;
    step.resultPreview = text;
    step.costMicro = 0;
    step.outcome = TaskStepOutcome::failed;
    // The place of the message just appended: a transcript of 5 grows to 6, so the index is 5.
    // Appending anything between the two would make it point elsewhere.
    step.resultIndex = task.transcript.size() - 1;
    step.resultCut = false;
    task.steps.append(TaskSecretScrub::step(scrub, std::move(step)));
    // save() carries no errand of its own, so the changed copy must reach the host first.
    m_host.setTask(std::move(task));
    co_return co_await save();
}

QCoro::Task<bool> TaskDispatch::replayInterruptedCall(TaskToolCall call)
{
    QPointer<TaskDispatch> self(this);
    const SecretScrubber scrub = co_await scrubber();
    if (!self)
        co_return false;
    // Taken from the record before the paid call is dropped from it below.
    const QString text = TaskPaidCallJournal::interruptedCallNote(record(), call.id);
    const TaskToolOutcome outcome = failedOutcome(text);
    OruTask task = record();
    TaskPaidCallJournal::dropInterruptedPaidCall(task);
    m_host.setTask(std::move(task));

    // Counted for the recording but not checked against kRepeatStopCount: this path closes the
    // call whatever the number.
    const qint64 count = countOf(call, scrub).count;
    co_return co_await recordUnrun(call, outcome, text, count, scrub);
}

// Puts the model's question to the person and returns false, leaving the errand waiting. Without a
// usable question it returns true, so the model can read the error and go on.
QCoro::Task<bool> TaskDispatch::askUser(QString callId, QString arguments)
{
    QPointer<TaskDispatch> self(this);
    const SecretScrubber scrub = co_await scrubber();
    if (!self)
        co_return false;
    const std::optional<TaskArguments> parsed = parsedOrNone(arguments);
    // Arguments that do not parse and a question that is missing, blank or not text all end up as
    // none.
    const std::optional<QString> question =
        parsed ? parsed->string(QStringLiteral("question")) : std::optional<QString>();
    OruTask task = record();
    if (!question) {
        task.transcript.append(toolMessage(callId, QString::fromLatin1(TaskDispatchText::kMissingQuestion)));
        m_host.setTask(std::move(task));
        co_await save();
        co_return true;
    }

    // Closes the other open calls of the same message as not run. With calls a, q and b where a is
    // answered and q asks, b gets the note; q itself stays without a tool message.
    for (const TaskToolCall &other : openToolCalls(task.transcript)) {
        if (other.id != callId)
            task.transcript.append(toolMessage(other.id, QString::fromLatin1(TaskDispatchText::kNotRunForQuestion)));
    }
    TaskStep step;
    step.id = QUuid::createUuid();
    step.kind = TaskStep::Kind::question;
    step.text = TaskSecretScrub::text(scrub, Graphemes::prefix(*question, TaskDispatchText::kQuestionLimit));
    step.costMicro = 0;
    task.steps.append(step);
    task.status = TaskStatus::waiting;
    // The notes, the question step and the waiting status go over in one copy, so no save can hold
    // one without the others.
    m_host.setTask(std::move(task));
    setActivity(std::nullopt);
    co_await save();
    co_return false;
}

TaskTools TaskDispatch::toolsForRun() const
{
    // Works on a copy, so m_tools stays whole. Only a run marked as scheduled loses the
    // schedule-editing tools; an unset mark counts as not scheduled.
    TaskTools tools = m_tools;
    if (record().scheduledRun.value_or(false)) {
        for (const QString &name : TaskContract::scheduleEditToolNames())
            tools.tools.remove(name);
    }
    return tools;
}

std::function<void(const QString &)> TaskDispatch::progressHook(QDateTime startedAt)
{
    QPointer<TaskDispatch> self(this);
    return [self, startedAt](const QString &text) {
        // The guarded pointer is looked at only inside this function, which runs on the interface
        // thread, whichever thread reported the output.
        auto apply = [self, startedAt, text] {
            if (!self)
                return;
            std::optional<TaskRunningCall> held = self->runningCall();
            // Output of a run that has ended never lands on a later call.
            if (!held || held->startedAt != startedAt)
                return;
            // Each report replaces the output shown before; nothing is appended.
            held->output = TaskSecretScrub::liveOutput(self->m_scrubber, text);
            self->setRunningCall(std::move(held));
        };
        if (isMainThread())
            apply();
        else
            postToMain(apply);
    };
}

// Masks the card, then leaves the showing to the host if it has a hook: the host gets the card and
// a function that shows it and brings the answer. Without a hook the card is shown directly.
QCoro::Task<TaskApprovalAnswer> TaskDispatch::requestApproval(TaskApproval card, ShowCard show)
{
    // The card is shown and spoken; the tool keeps its own unmasked copy.
    const TaskApproval shown = TaskSecretScrub::approval(m_scrubber, std::move(card));
    TaskDispatchHost::Ask ask = [show, shown] { return show(shown); };
    if (m_host.requestApproval)
        co_return co_await m_host.requestApproval(shown, std::move(ask));
    co_return co_await ask();
}

QCoro::Task<TaskApprovalAnswer> TaskDispatch::askApprover(TaskApproval card)
{
    // Passing the errand's token is what ends the wait with skip when the errand is stopped.
    co_return co_await m_approver.answer(std::move(card), m_host.cancel);
}

// Builds the hooks a tool calls while it runs. They hold the dispatcher only through a guarded
// pointer, so one called after it is gone does nothing, or answers skip for an approval.
TaskToolLive TaskDispatch::liveHooks(const TaskToolCall &call, const QDateTime &startedAt)
{
    QPointer<TaskDispatch> self(this);
    TaskToolLive live;
    live.progress = progressHook(startedAt);
    live.permitted = [] {};
    // Tells the host's journal that the call is starting. If the host reports the errand as
    // discarded or unsaved, it throws Cancelled instead, which reaches the tool through the
    // awaited task; runCall turns it into a stopped outcome if the tool lets it pass.
    live.starting = [self, callId = call.id, toolName = call.name]() -> QCoro::Task<void> {
        return onInterfaceThread([self, callId, toolName]() -> QCoro::Task<void> {
            return [](QPointer<TaskDispatch> self, QString callId, QString toolName) -> QCoro::Task<void> {
                if (!self)
                    co_return;
                // Both checks are optional, and a host without them counts as not stopped.
                const bool stopped = (self->m_host.discarded && self->m_host.discarded())
                    || (self->m_host.unsaved && self->m_host.unsaved());
                if (stopped)
                    throw Cancelled();
                if (self->m_host.journalCallStart)
                    co_await self->m_host.journalCallStart(callId, toolName);
            }(self, callId, toolName);
        });
    };
    live.answer = [self](TaskApproval card) -> QCoro::Task<TaskApprovalAnswer> {
        return onInterfaceThread([self, card]() -> QCoro::Task<TaskApprovalAnswer> {
            return [](QPointer<TaskDispatch> self, TaskApproval card) -> QCoro::Task<TaskApprovalAnswer> {
                if (!self)
                    co_return TaskApprovalAnswer::skip;
                // forErrand reaches a tool only through this hook.
                const ShowCard show = [self](TaskApproval shown) -> QCoro::Task<TaskApprovalAnswer> {
                    return [](QPointer<TaskDispatch> self, TaskApproval shown) -> QCoro::Task<TaskApprovalAnswer> {
                        // Checked again because the host decides when to show the card, and the
                        // dispatcher may be gone by then.
                        if (!self)
                            co_return TaskApprovalAnswer::skip;
                        co_return co_await self->askApprover(std::move(shown));
                    }(self, std::move(shown));
                };
                co_return co_await self->requestApproval(std::move(card), show);
            }(self, card);
        });
    };
    return live;
}

// Runs the tool and turns whatever it throws into an outcome: a level refusal becomes refused,
// Cancelled becomes stopped, and the rest become failed with a text for the model. An unknown
// error counts as stopped when the errand was cancelled.
QCoro::Task<TaskToolOutcome> TaskDispatch::runCall(TaskToolCall call, QDateTime startedAt)
{
    QPointer<TaskDispatch> self(this);
    // Held in this frame, so the table outlasts the dispatcher if that goes away during the run.
    const TaskTools tools = toolsForRun();
    const TaskToolLive live = liveHooks(call, startedAt);
    const QString key = callKey(call.id);
    // The table's own approval step: forErrand counts as allow here.
    TaskTools::Approve approve = [self](TaskApproval card) -> QCoro::Task<TaskApprovalAnswer> {
        return [](QPointer<TaskDispatch> self, TaskApproval card) -> QCoro::Task<TaskApprovalAnswer> {
            if (!self)
                co_return TaskApprovalAnswer::skip;
            const ShowCard show = [self](TaskApproval shown) -> QCoro::Task<TaskApprovalAnswer> {
                return [](QPointer<TaskDispatch> self, TaskApproval shown) -> QCoro::Task<TaskApprovalAnswer> {
                    if (!self)
                        co_return TaskApprovalAnswer::skip;
                    const TaskApprovalAnswer given = co_await self->askApprover(std::move(shown));
                    if (given == TaskApprovalAnswer::skip)
                        co_return TaskApprovalAnswer::skip;
                    co_return TaskApprovalAnswer::allow;
                }(self, std::move(shown));
            };
            const TaskApprovalAnswer answer = co_await self->requestApproval(std::move(card), show);
            co_return answer;
        }(self, std::move(card));
    };

    std::exception_ptr failure;
    try {
        co_return co_await tools.run(call, live, key, approve, m_host.cancel);
    } catch (...) {
        failure = std::current_exception();
    }

    // A dispatcher that is gone counts as cancelled; testing it first keeps cancelled() from being
    // called on it.
    const bool taskCancelled = !self || cancelled();
    try {
        std::rethrow_exception(failure);
    } catch (const TaskLevelRefusal &) {
        co_return TaskToolOutcome::refused();
    } catch (const TaskToolRefusal &refusal) {
        co_return failedOutcome(refusal.content());
    } catch (const TaskWebUnsettled &unsettled) {
        TaskToolOutcome outcome = failedOutcome(unsettled.text());
        // Keeps the unconfirmed amount on the outcome even if the errand was cancelled, since this
        // handler comes before the check for that.
        outcome.unconfirmedMicro = unsettled.micro();
        co_return outcome;
    } catch (const Cancelled &) {
        co_return TaskToolOutcome::stopped();
    } catch (...) {
        // A stop can make a tool fail with some unrelated error, so the call is recorded as
        // stopped and not as the tool's failure.
        if (taskCancelled)
            co_return TaskToolOutcome::stopped();
    }
    qCWarning(ErrandsLog::log()) << "a tool run of" << call.name << "failed; the model is told why";
    TaskToolOutcome outcome = failedOutcome(QStringLiteral("Error: ") + stepFailureText(failure));
    // Lets the receiver of the outcome tell running out of credits from other failures without
    // reading the text.
    outcome.creditsOut = isOutOfCredits(failure);
    co_return outcome;
}
