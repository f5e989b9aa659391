// The runner's side of a tool call: the dispatcher it builds for each call,
// with the hooks through which that dispatcher records, journals, asks and
// shows what runs.
#include "OruMac/Errands/Runtime/TaskRunner.h"

#include "OruMac/Errands/ErrandsLog.h"
#include "OruMac/Errands/Runtime/TaskDispatch.h"
#include "OruMac/Errands/Runtime/TaskPaidCallJournal.h"
#include "OruMac/Errands/Runtime/TaskToolSeams.h"
#include "OruMac/Errands/Runtime/TaskTools.h"

namespace {

// The hooks below are plain lambdas that call these coroutines, so that no
// coroutine is a lambda with captures.

QCoro::Task<void> saveLater(std::shared_ptr<TaskRunner> runner, std::function<void()> revert)
{
    co_await runner->save(std::move(revert));
}

QCoro::Task<void> finishLater(std::shared_ptr<TaskRunner> runner, TaskStatus status, QString note)
{
    co_await runner->finish(status, std::move(note));
}

QCoro::Task<TaskApprovalAnswer> approvalFor(std::weak_ptr<TaskRunner> weak, TaskApproval card,
                                            TaskDispatchHost::Ask ask)
{
    const std::shared_ptr<TaskRunner> runner = weak.lock();
    if (!runner)
        co_return TaskApprovalAnswer::skip;
    // Named first: a converted temporary inside the awaited call is destroyed twice by this compiler.
    auto held = std::make_shared<TaskDispatchHost::Ask>(std::move(ask));
    std::function<QCoro::Task<TaskApprovalAnswer>()> asking = [held, card]() { return (*held)(card); };
    co_return co_await runner->requestApproval(card, std::move(asking));
}

QCoro::Task<void> journalFor(std::weak_ptr<TaskRunner> weak, QString callId, QString toolName)
{
    const std::shared_ptr<TaskRunner> runner = weak.lock();
    if (!runner)
        co_return;
    co_await runner->journalCallStart(std::move(callId), std::move(toolName));
}

} // namespace

QMap<QString, qint64> TaskRunner::defaultPrices()
{
    return {{QStringLiteral("web_search"), 24600}, {QStringLiteral("read_page"), 10250}};
}

QCoro::Task<void> TaskRunner::journalCallStart(QString callId, QString toolName)
{
    // The journal entry is made in memory first and must reach the disk
    // before the tool acts; a failed write takes it back and stops the tool.
    std::function<void()> rollBack;
    TaskPaidCallJournal::journalCallStart(m_task, callId, toolName, m_parts.prices, m_discarded || m_unsaved,
                                          [&rollBack](const std::function<void()> &undo) {
                                              rollBack = undo;
                                              return true;
                                          });
    if (!co_await save(rollBack))
        throw Cancelled();
    if (m_discarded)
        throw Cancelled();
}

QCoro::Task<bool> TaskRunner::dispatch(TaskToolCall call)
{
    std::weak_ptr<TaskRunner> weak = weak_from_this();
    TaskDispatchHost host;
    host.save = [weak](std::function<void()> revert) {
        const std::shared_ptr<TaskRunner> runner = weak.lock();
        if (!runner)
            return false;
        if (runner->isDiscarded())
            return true;
        if (runner->isUnsaved())
            return false;
        saveLater(runner, std::move(revert));
        return !runner->isUnsaved();
    };
    host.finish = [weak](TaskStatus status, QString note) {
        if (const std::shared_ptr<TaskRunner> runner = weak.lock())
            finishLater(runner, status, std::move(note));
        return false;
    };
    host.requestApproval = [weak](TaskApproval card, TaskDispatchHost::Ask ask) {
        return approvalFor(weak, std::move(card), std::move(ask));
    };
    host.journalCallStart = [weak](QString callId, QString toolName) {
        return journalFor(weak, std::move(callId), std::move(toolName));
    };
    // The keep-alive bracket around a tool run stays empty: the dispatcher
    // awaits it with a temporary in its operand, which this compiler
    // destroys twice; the registry's keep-alive hooks hold nothing anyway.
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
        return !runner || runner->m_discarded;
    };
    host.unsaved = [weak] {
        const std::shared_ptr<TaskRunner> runner = weak.lock();
        return runner && runner->m_unsaved;
    };
    host.cancel = workToken();
    const TaskWorkspace workspace = m_parts.workspace;
    host.writeWorkspace = [workspace](const QString &path, const QString &text) { workspace.write(text, path); };
    host.keepUndo = [](const QUuid &stepId, const TaskMemoryUndoEntry &entry) {
        TaskMemoryUndos::shared().keep(stepId, entry);
    };
    host.now = [weak] {
        const std::shared_ptr<TaskRunner> runner = weak.lock();
        return runner ? runner->now() : QDateTime::currentDateTimeUtc();
    };

    const TaskTools tools = m_parts.tools ? *m_parts.tools : TaskTools{};
    TaskDispatch dispatcher(m_task, tools, *m_approver, std::move(host));
    const bool goOn = co_await dispatcher.dispatchCall(std::move(call));
    // The dispatcher changed the record in place.
    emit taskChanged();
    co_return goOn;
}
