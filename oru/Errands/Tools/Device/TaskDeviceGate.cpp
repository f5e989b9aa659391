/*
 * Wraps a tool's run in an access check and sorts the ways it can end. tool() builds a TaskTool
 * whose `unavailable` hook is refusal() and whose run goes through open() to runGated, which asks
 * the source for access, consults the level hook, runs the inner work with a grant and sorts what
 * it throws. A denial, returned by the source or thrown by the inner run, goes into the denials
 * record, which refusal() reads on later calls. Copies of a door share the source and that record
 * through shared pointers.
 */
#include "oru/Errands/Tools/Device/TaskDeviceGate.h"

#include "oru/Errands/Contract/TaskJSON.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Platform/Log.h"

void TaskDeviceDenials::record(const QString &name)
{
    const std::lock_guard guard(m_lock);
    m_names.insert(name);
}

bool TaskDeviceDenials::contains(const QString &name) const
{
    const std::lock_guard guard(m_lock);
    return m_names.contains(name);
}

namespace TaskDeviceRefusal {

QString text(const QString &reason)
{
    // TaskJSON::quote supplies the quotation marks around the reason, so none are added here: the
    // reason busy gives {"refused": true, "reason": "busy"}.
    return QStringLiteral("{\"refused\": true, \"reason\": ") + TaskJSON::quote(reason) + u'}';
}

TaskToolRefusal make(const QString &reason)
{
    return TaskToolRefusal(text(reason));
}

void requireQuery(const TaskArguments &arguments)
{
    if (!arguments.string(QStringLiteral("query")))
        throw make(QStringLiteral("query must have at least one character"));
}

const QString &deniedReason()
{
    static const QString reason =
        QStringLiteral("the person has not given O.ru access to this on the device; do not ask again in this task");
    return reason;
}

const QString &notPresentReason()
{
    static const QString reason = QStringLiteral("the person is not on the task screen to allow this; try again later");
    return reason;
}

const QString &couldNotReadReason()
{
    static const QString reason = QStringLiteral("the device could not read this just now; try again later");
    return reason;
}

} // namespace TaskDeviceRefusal

namespace {

// After asking, undetermined means nobody answered, and that does not open the data.
bool lets(TaskDeviceAccess access)
{
    return access == TaskDeviceAccess::limited || access == TaskDeviceAccess::granted;
}

// Whether the error is (or derives from) an E.
template<class E>
bool is(const std::exception_ptr &error)
{
    // An exception_ptr shows its type only when it is thrown again. It must not be null, since
    // rethrowing a null one is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

// The level hook is asked before a failure is reported: when the person has
// meanwhile set the tool to "never", that refusal is what the model hears.
// Its own error replaces `error`; otherwise `error` goes on.
[[noreturn]] void reportAfterLevelCheck(const TaskToolLive &live, const std::exception_ptr &error)
{
    if (live.permitted)
        live.permitted();
    std::rethrow_exception(error);
}

// The inner run's failure as the gate lets it out: our own errors pass,
// anything else becomes cancellation (when stopped) or the fixed
// could-not-read refusal, so no library message reaches the model.
std::exception_ptr readError(const std::exception_ptr &error, const CancelToken &cancel)
{
    if (TaskDeviceDoor::isPassThrough(error))
        return error;
    qCWarning(ErrandsLog::log()) << "a device read failed:" << failureForLog(error)
                                 << "- the model is told the device could not read it";
    // A library may report a withdrawn request as an error of its own, so the token decides
    // whether this was a stop or a failed read.
    if (cancel.isCancelled())
        return std::make_exception_ptr(Cancelled());
    return std::make_exception_ptr(TaskDeviceRefusal::make(TaskDeviceRefusal::couldNotReadReason()));
}

QCoro::Task<TaskDeviceAccess> askAccess(std::shared_ptr<TaskDeviceSource> source, TaskToolLive live)
{
    std::exception_ptr failure;
    try {
        QCoro::Task<TaskDeviceAccess> asking = source->requestAccess(live.cancel);
        co_return co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    // A stopped call ends without the level hook, whose own error would otherwise take the place
    // of the cancellation.
    if (is<Cancelled>(failure) || live.cancel.isCancelled())
        std::rethrow_exception(failure);
    qCInfo(ErrandsLog::log()) << "asking for device access failed:" << failureForLog(failure)
                              << "- the call ends with that failure";
    reportAfterLevelCheck(live, failure);
}

// The parameters are taken by value because the coroutine can outlive the call that starts it; a
// reference to the door or the hooks could dangle after the first suspension. `source` and
// `denials` are used without a check, so both must be set.
QCoro::Task<TaskToolOutcome> runGated(TaskDeviceDoor door, TaskArguments arguments, TaskToolLive live,
                                      TaskDeviceDoor::InnerRun inner)
{
    // Read before access is asked for: with a ten-second budget, a question answered after four
    // seconds leaves the tool six.
    const ContinuousClock::Instant began = ContinuousClock::standard().now();
    QCoro::Task<TaskDeviceAccess> asking = askAccess(door.source, live);
    const TaskDeviceAccess access = co_await std::move(asking);

    if (access == TaskDeviceAccess::denied) {
        // Recorded before the level hook runs, because the hook may throw and the denial must be
        // remembered even then.
        door.denials->record(door.name);
        if (live.permitted)
            live.permitted();
        co_return TaskDeviceDoor::deniedOutcome();
    }
    // The level may have changed while the question was open, so it is checked again before the
    // inner run, and ahead of the not-present refusal.
    if (live.permitted)
        live.permitted();
    if (!lets(access))
        throw TaskDeviceRefusal::make(TaskDeviceRefusal::notPresentReason());

    std::exception_ptr failure;
    // The level check after a read is inside this try as well; a TaskLevelRefusal from it passes
    // readError unchanged and is thrown at the end.
    try {
        TaskDeviceGrant grant{.access = access, .live = live, .began = began};
        QCoro::Task<TaskToolOutcome> running = inner(std::move(arguments), std::move(grant));
        TaskToolOutcome outcome = co_await std::move(running);
        // A read whose tool was turned to "never" meanwhile is dropped; a
        // change that already happened is reported.
        if (!door.writes && live.permitted)
            live.permitted();
        co_return outcome;
    } catch (...) {
        failure = readError(std::current_exception(), live.cancel);
    }

    // readError lets TaskDeviceDenied through so that it can be recognised here, and the call then
    // ends just as if access had been denied at the start.
    if (is<TaskDeviceDenied>(failure)) {
        door.denials->record(door.name);
        if (live.permitted)
            live.permitted();
        co_return TaskDeviceDoor::deniedOutcome();
    }
    if (is<Cancelled>(failure))
        std::rethrow_exception(failure);
    reportAfterLevelCheck(live, failure);
}

} // namespace

std::optional<QString> TaskDeviceDoor::refusal() const
{
    // A door without a source counts as undetermined, so only an earlier denial can refuse it
    // here.
    switch (source ? source->access() : TaskDeviceAccess::undetermined) {
    case TaskDeviceAccess::limited:
    // Access the source reports now wins over a remembered denial, so data allowed later in the
    // errand becomes usable again.
    case TaskDeviceAccess::granted:
        return std::nullopt;
    case TaskDeviceAccess::denied:
        return TaskDeviceRefusal::text(TaskDeviceRefusal::deniedReason());
    case TaskDeviceAccess::undetermined:
        break;
    }
    // This matters when the source still reports undetermined although an earlier call ended in a
    // denial, for example one thrown by the inner run.
    if (denials && denials->contains(name))
        return TaskDeviceRefusal::text(TaskDeviceRefusal::deniedReason());
    return std::nullopt;
}

QCoro::Task<TaskToolOutcome> TaskDeviceDoor::open(TaskArguments arguments, TaskToolLive live, InnerRun inner) const
{
    return runGated(*this, std::move(arguments), std::move(live), std::move(inner));
}

const TaskToolOutcome &TaskDeviceDoor::deniedOutcome()
{
    // Built once, on first use, and copied into each refused call.
    static const TaskToolOutcome outcome = [] {
        TaskToolOutcome made;
        made.content = TaskDeviceRefusal::text(TaskDeviceRefusal::deniedReason());
        made.status = TaskStepOutcome::failed;
        return made;
    }();
    return outcome;
}

// A type caught here leaves readError with its message intact, so add one only if its text may go
// on to the model. `error` must not be null.
bool TaskDeviceDoor::isPassThrough(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TaskToolError &) {
        return true;
    } catch (const TaskToolRefusal &) {
        return true;
    } catch (const Cancelled &) {
        return true;
    } catch (const TaskLevelRefusal &) {
        return true;
    } catch (const TaskDeviceDenied &) {
        return true;
    } catch (...) {
        return false;
    }
}

TaskTool TaskDeviceDoor::tool(InnerRun inner, TaskTool::Validate validate) const
{
    // The hooks may outlive this door, so they hold a copy. The copies share one denials record,
    // which is how a denial recorded by the run reaches the `unavailable` hook.
    const TaskDeviceDoor door = *this;
    TaskTool made = TaskTool::make([door, inner](TaskArguments arguments, TaskToolLive live) {
        return door.open(std::move(arguments), std::move(live), inner);
    });
    made.unavailable = [door] { return door.refusal(); };
    made.validate = std::move(validate);
    return made;
}

TaskToolFamily TaskDeviceDoor::family(InnerRun inner, TaskTool::Validate validate) const
{
    TaskDeviceDoor door = *this;
    // The record has to exist before tool() copies the door; otherwise the run and the
    // `unavailable` hook would have none to share.
    if (!door.denials)
        door.denials = std::make_shared<TaskDeviceDenials>();
    TaskToolFamily family;
    family.insert(door.name, door.tool(std::move(inner), std::move(validate)));
    return family;
}
