// The runner's side of a tool call: the dispatcher it builds for each call,
// with the hooks through which that dispatcher records, journals, asks and
// shows what runs.
#include "oru/Errands/Runtime/TaskRunner.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Runtime/TaskDispatch.h"
#include "oru/Errands/Runtime/TaskPaidCallJournal.h"
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Errands/Runtime/TaskTools.h"

namespace {

// The hooks below are plain lambdas that call these coroutines, so that no
// coroutine is a lambda with captures. Each gives the safe answer once the
// runner is gone.

QCoro::Task<bool> saveFor(std::weak_ptr<TaskRunner> weak, std::function<void()> revert)
{
    // The lock is held in the coroutine frame, so the runner cannot be destroyed while its save is
    // awaited. The parameters are taken by value for the same reason: the frame must own them
    // after the hook's lambda has returned.
    const std::shared_ptr<TaskRunner> runner = weak.lock();
    if (!runner)
        co_return false;
    co_return co_await runner->save(std::move(revert));
}

QCoro::Task<bool> finishFor(std::weak_ptr<TaskRunner> weak, TaskStatus status, QString note)
{
    const std::shared_ptr<TaskRunner> runner = weak.lock();
    // False is also what finish() gives on a live runner, so the dispatcher sees one answer in
    // both cases.
    if (!runner)
        co_return false;
    co_return co_await runner->finish(status, std::move(note));
}

QCoro::Task<TaskApprovalAnswer> approvalFor(std::weak_ptr<TaskRunner> weak, TaskApproval card,
                                            TaskDispatchHost::Ask ask)
{
    const std::shared_ptr<TaskRunner> runner = weak.lock();
    // With no runner to record the card, `ask` is never called and the call counts as skipped.
    if (!runner)
        co_return TaskApprovalAnswer::skip;
    co_return co_await runner->requestApproval(std::move(card), std::move(ask));
}

QCoro::Task<void> journalFor(std::weak_ptr<TaskRunner> weak, QString callId, QString toolName)
{
    const std::shared_ptr<TaskRunner> runner = weak.lock();
    if (!runner)
        co_return;
    co_await runner->journalCallStart(std::move(callId), std::move(toolName));
}

QCoro::Task<void> keptAlive(std::weak_ptr<TaskRunner> weak, TaskDispatchHost::Body body)
{
    const std::shared_ptr<TaskRunner> runner = weak.lock();
    // The body still runs here, only without the keep-alive's begin and end around it.
    if (!runner) {
        co_await body();
        co_return;
    }
    co_await runner->keepingAlive(std::move(body));
}

} // namespace

QMap<QString, qint64> TaskRunner::defaultPrices()
{
    // In millionths of a dollar: 24600 is $0.0246 a search and 10250 is $0.01025 a page.
    return {{QStringLiteral("web_search"), 24600}, {QStringLiteral("read_page"), 10250}};
}

QCoro::Task<void> TaskRunner::journalCallStart(QString callId, QString toolName)
{
    // The journal entry is made in memory first and must reach the disk
    // before the tool acts; a failed write takes it back and stops the tool.
    std::function<void()> rollBack;
    // The callback stands in for the save: it answers true at once and only keeps the undo,
    // because the real save has to be awaited below. It captures `rollBack` by reference, so it
    // must not be called after this function ends.
    TaskPaidCallJournal::journalCallStart(m_task, callId, toolName, m_parts.prices, m_discarded || m_unsaved,
                                          [&rollBack](const std::function<void()> &undo) {
                                              rollBack = undo;
                                              return true;
                                          });
    if (!co_await save(rollBack))
        throw Cancelled();
    // The save gives the thread up, so a discard may have come in meanwhile; the tool must not act
    // then, even though the save succeeded.
    if (m_discarded)
        throw Cancelled();
}

// Builds a fresh host and dispatcher for one call and awaits its outcome. The coroutine itself
// uses a plain `this`, so the caller must keep the runner alive until it ends; the hooks hold it
// weakly because a tool may keep one longer.
QCoro::Task<bool> TaskRunner::dispatch(TaskToolCall call)
{
    std::weak_ptr<TaskRunner> weak = weak_from_this();
    TaskDispatchHost host;
    host.task = [weak]() -> const OruTask & {
        // The hook returns a reference, so the fallback record has to outlive the call.
        static const OruTask gone;
        const std::shared_ptr<TaskRunner> runner = weak.lock();
        // This refers to the live record, not a copy: it shows later changes and is valid only
        // while something else holds the runner.
        return runner ? runner->task() : gone;
    };
    host.setTask = [weak](OruTask task) {
        if (const std::shared_ptr<TaskRunner> runner = weak.lock())
            runner->setTask(task);
    };
    host.save = [weak](std::function<void()> revert) { return saveFor(weak, std::move(revert)); };
    host.finish = [weak](TaskStatus status, QString note) { return finishFor(weak, status, std::move(note)); };
    host.requestApproval = [weak](TaskApproval card, TaskDispatchHost::Ask ask) {
        return approvalFor(weak, std::move(card), std::move(ask));
    };
    host.journalCallStart = [weak](QString callId, QString toolName) {
        return journalFor(weak, std::move(callId), std::move(toolName));
    };
    host.keepingAlive = [weak](TaskDispatchHost::Body body) { return keptAlive(weak, std::move(body)); };
    host.setActivity = [weak](std::optional<QString> activity) {
        if (const std::shared_ptr<TaskRunner> runner = weak.lock())
            runner->setActivity(std::move(activity));
    };
    host.runningCall = [weak]() -> std::optional<TaskRunningCall> {
        const std::shared_ptr<TaskRunner> runner = weak.lock();
        return runner ? runner->runningCall() : std::nullopt;
    };
    host.setRunningCall = [weak](std::optional<TaskRunningCall> running) {
        if (const std::shared_ptr<TaskRunner> runner = weak.lock())
            runner->setRunningCall(std::move(running));
    };
    host.discarded = [weak] {
        const std::shared_ptr<TaskRunner> runner = weak.lock();
        // A runner that is gone counts as discarded, which is why the `unsaved` hook can answer
        // false for it.
        return !runner || runner->m_discarded;
    };
    host.unsaved = [weak] {
        const std::shared_ptr<TaskRunner> runner = weak.lock();
        return runner && runner->m_unsaved;
    };
    host.cancel = workToken();
    // Copied so that the hook can write results without reaching back into the runner.
    const TaskWorkspace workspace = m_parts.workspace;
    host.writeWorkspace = [workspace](const QString &path, const QString &text) { workspace.keepResult(path, text); };
    host.keepUndo = [](const QUuid &stepId, const TaskMemoryUndoEntry &entry) {
        TaskMemoryUndos::shared().keep(stepId, entry);
    };
    // The test is on the made function, so later calls reuse it; without a maker the host gets an
    // empty one.
    if (!m_screenFingerprint && m_parts.makeScreenFingerprint)
        m_screenFingerprint = m_parts.makeScreenFingerprint();
    host.screenFingerprint = m_screenFingerprint;
    host.now = [weak] {
        const std::shared_ptr<TaskRunner> runner = weak.lock();
        return runner ? runner->now() : QDateTime::currentDateTimeUtc();
    };

    // This copy and the dispatcher live in the coroutine frame until the call is dealt with; a
    // runner without tools gets an empty table.
    const TaskTools tools = m_parts.tools ? *m_parts.tools : TaskTools{};
    TaskDispatch dispatcher(tools, *m_approver, std::move(host));
    co_return co_await dispatcher.dispatchCall(std::move(call));
}
