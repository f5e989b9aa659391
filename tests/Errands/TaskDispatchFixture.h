#pragma once
// An errand as its runner would hold it, for the dispatcher and the result
// recorder: the record, a tool table whose levels the test sets, the
// approval gate, a host that counts saves and keeps the activity and the
// running call, and a workspace in a temporary errand store.
#include "oru/Errands/Runtime/TaskDispatch.h"
#include "oru/Errands/Runtime/TaskSecrets.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Errands/Runtime/TaskWorkspace.h"
#include "oru/Platform/FileOps.h"
#include "oru/Skills/SkillSecretVault.h"
#include "tests/support/EventLoopHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace DispatchTest {

using Level = std::optional<TaskPermissionLevel>;

inline const QString kSecret = QStringLiteral("sk_live_0123456789abcdef");

inline TaskToolOutcome done(const QString &content)
{
    return TaskToolOutcome{.content = content};
}

// A tool that answers with `outcome` and counts its runs.
inline TaskTool answering(std::shared_ptr<int> runs, TaskToolOutcome outcome)
{
    TaskTool tool;
    tool.run = [runs, outcome](TaskArguments) -> QCoro::Task<TaskToolOutcome> {
        ++*runs;
        co_return outcome;
    };
    return tool;
}

class Errand
{
public:
    Errand()
    {
        task.id = QUuid::createUuid();
        task.ask = QStringLiteral("Find the opening hours");
        task.title = task.ask;
        task.createdAt = task.updatedAt = clock;
        TaskMessage ask;
        ask.role = QStringLiteral("user");
        ask.content = task.ask;
        task.transcript.append(ask);
        tools.level = [levels = levels](const QString &name) -> Level { return levels->value(name, std::nullopt); };
        SkillSecrets{vault}.set(kSecret, QStringLiteral("API_KEY"), QStringLiteral("shop"));
        secrets = std::make_shared<TaskSecrets>(SkillSecrets{vault}, [](QString) -> QCoro::Task<std::optional<QStringList>> {
            co_return std::nullopt;
        });
        tools.secrets = secrets;
    }

    TaskDispatchHost host()
    {
        TaskDispatchHost host;
        host.task = [this]() -> const OruTask & { return task; };
        host.setTask = [this](OruTask changed) { task = std::move(changed); };
        host.save = [this](std::function<void()> revert) -> QCoro::Task<bool> {
            co_return saveNow(std::move(revert));
        };
        host.finish = [this](TaskStatus status, QString note) -> QCoro::Task<bool> {
            for (const TaskToolCall &call : openToolCalls(task.transcript)) {
                if (call.name != QLatin1String("ask_user"))
                    appendMessage(QStringLiteral("tool"), QStringLiteral("Not run: the task stopped before this call."),
                                  call.id);
            }
            TaskStep step;
            step.id = QUuid::createUuid();
            step.kind = TaskStep::Kind::note;
            step.text = note;
            task.steps.append(step);
            task.status = status;
            saveNow({});
            co_return false;
        };
        host.requestApproval = [this](TaskApproval card, TaskDispatchHost::Ask ask) -> QCoro::Task<TaskApprovalAnswer> {
            return approving(card, ask);
        };
        host.journalCallStart = [this](QString callId, QString toolName) -> QCoro::Task<void> {
            journaled.append(toolName + QLatin1Char(' ') + callId);
            task.startedCall = callId;
            co_return;
        };
        host.keepingAlive = [this](TaskDispatchHost::Body body) -> QCoro::Task<void> {
            return holdingAwake(std::move(body));
        };
        host.setActivity = [this](std::optional<QString> text) { activity = text; };
        host.runningCall = [this] { return running; };
        host.setRunningCall = [this](std::optional<TaskRunningCall> call) {
            running = call;
            runningSeen.append(call);
        };
        host.discarded = [] { return false; };
        host.unsaved = [this] { return unsaved; };
        host.cancel = cancel.token();
        // Runs on a worker: it takes what it needs now, on this thread.
        host.writeWorkspace = [fail = failWrites, workspace = TaskWorkspace{store.workspace(task.id)}](
                                  const QString &path, const QString &text) {
            if (fail)
                throw std::runtime_error("disk full");
            workspace.keepResult(path, text);
        };
        host.keepUndo = [this](const QUuid &id, const TaskMemoryUndoEntry &entry) { undo.insert(id, entry); };
        host.now = [this] { return clock; };
        return host;
    }

    TaskDispatch &dispatch()
    {
        if (!m_dispatch)
            m_dispatch = std::make_unique<TaskDispatch>(tools, gate, host());
        return *m_dispatch;
    }

    void add(const QString &name, TaskTool tool) { tools.tools.insert(name, std::move(tool)); }

    void appendMessage(const QString &role, const QString &content, std::optional<QString> callId = std::nullopt)
    {
        TaskMessage message;
        message.role = role;
        message.content = content;
        message.toolCallID = callId;
        task.transcript.append(message);
    }

    // A model reply asking for these calls, held to the reply limits.
    void reply(const QList<TaskToolCall> &calls)
    {
        const TaskAdmittedCalls admitted = admitReplyToolCalls(dedupeToolCallIds(calls));
        TaskMessage message;
        message.role = QStringLiteral("assistant");
        message.toolCalls = admitted.calls;
        task.transcript.append(message);
        if (!admitted.refused.isEmpty()) {
            QMap<QString, QString> refused = task.refusedCalls.value_or(QMap<QString, QString>{});
            refused.insert(admitted.refused);
            task.refusedCalls = refused;
        }
        ++task.modelSteps;
    }

    // Deals with the first open call, as the runner's loop does.
    bool next()
    {
        const QList<TaskToolCall> open = openToolCalls(task.transcript);
        if (open.isEmpty()) {
            ADD_FAILURE() << "no open call";
            return false;
        }
        return OruTest::run(dispatch().dispatchCall(open.first()));
    }

    const TaskStep &lastStep() const { return task.steps.last(); }
    QString lastMessage() const { return task.transcript.last().content.value_or(QString()); }
    // A kept result as the model reads it back by its path.
    QString workspaceFile(const QString &path) const
    {
        try {
            return TaskWorkspace{store.workspace(task.id)}.read(path);
        } catch (const TaskWorkspaceRefusal &) {
            return QStringLiteral("(missing)");
        }
    }

    OruTask task;
    QTemporaryDir dir;
    TaskStore store{dir.path() + QStringLiteral("/Tasks")};
    TaskApprovalGate gate;
    std::shared_ptr<QHash<QString, Level>> levels = std::make_shared<QHash<QString, Level>>();
    std::shared_ptr<SkillSecretsMemoryVault> vault = std::make_shared<SkillSecretsMemoryVault>();
    std::shared_ptr<TaskSecrets> secrets;
    TaskTools tools;
    CancelSource cancel;
    QDateTime clock = QDateTime(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc());

    int saves = 0;
    bool failSaves = false;
    bool failWrites = false;
    bool unsaved = false;
    std::optional<QString> activity;
    std::optional<TaskRunningCall> running;
    QList<std::optional<TaskRunningCall>> runningSeen;
    QStringList journaled;
    QList<QString> approvalHeadings; // cards put up through the runner
    QHash<QUuid, TaskMemoryUndoEntry> undo;

    int keptAwake = 0;     // runs held awake now
    int awakeBrackets = 0; // runs held awake so far

private:
    bool saveNow(std::function<void()> revert)
    {
        ++saves;
        if (!failSaves)
            return true;
        if (revert)
            revert();
        unsaved = true;
        task.status = TaskStatus::failed;
        return false;
    }

    QCoro::Task<void> holdingAwake(TaskDispatchHost::Body body)
    {
        ++keptAwake;
        ++awakeBrackets;
        co_await body();
        --keptAwake;
    }

    QCoro::Task<TaskApprovalAnswer> approving(TaskApproval card, TaskDispatchHost::Ask ask)
    {
        approvalHeadings.append(card.heading);
        task.status = TaskStatus::approving;
        const TaskApprovalAnswer answer = co_await ask();
        task.status = TaskStatus::running;
        co_return answer;
    }

    std::unique_ptr<TaskDispatch> m_dispatch;
};

} // namespace DispatchTest
