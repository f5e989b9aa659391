#pragma once
// What becomes of one tool call of an errand's latest model reply.
//
// The runner's loop hands the first open call of the latest reply to
// dispatchCall. A fixed order of checks decides, the first that applies:
//   - the tool's approval level reads "never": the refusal JSON is recorded
//     (a call that was interrupted is exempt and replayed instead);
//   - the reply's admission refused the call: its stored refusal is recorded;
//   - the call was journaled as started before the runner stopped: it is
//     closed with its interrupted note and never run a second time;
//   - the same call (same repeat key) comes a fifth time: the errand stops;
//   - "ask_user": the question is put to the person and the errand waits;
//   - otherwise the call runs through the errand's tool table, with the
//     runner's live hooks and approval, and its outcome is recorded.
// The answer says whether the loop goes on. A tool run never throws out of
// here: every failure becomes an outcome.
//
// Interface thread only; one call at a time. The tools' hooks hold the
// dispatcher weakly and hop to the interface thread before they touch it: a
// hook called after the dispatcher is gone does nothing (progress, starting)
// or answers skip (approval).
#include "oru/Client/OruTask.h"
#include "oru/Errands/Runtime/TaskApproval.h"
#include "oru/Errands/Runtime/TaskDispatchHost.h"
#include "oru/Errands/Runtime/TaskResultRecording.h"
#include "oru/Errands/Runtime/TaskTools.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace TaskDispatchText {
// The fifth identical call: the errand's closing note.
inline constexpr const char *kRepeatStop = "I kept repeating a step, so I stopped.";
inline constexpr const char *kMissingQuestion = "Missing required field: question.";
inline constexpr const char *kNotRunForQuestion =
    "Not run: the task paused for the person's answer. Call it again if you still need it.";
// Activity while a call without a title runs; ends in U+2026.
inline constexpr const char16_t *kWorking = u"Working\u2026";
inline constexpr const char *kQuestionTool = "ask_user";
// A call is not run at this repeat count; the errand stops.
inline constexpr qint64 kRepeatStopCount = 5;
// A question step keeps this many characters of the question.
inline constexpr qsizetype kQuestionLimit = 2000;
} // namespace TaskDispatchText

// The calls of the latest assistant message that no later "tool" message
// answers, in their order; none without such a message.
QList<TaskToolCall> openToolCalls(const QList<TaskMessage> &transcript);

class TaskDispatch : public QObject
{
    Q_OBJECT

public:
    // `approver` belongs to the runner and must outlive the dispatcher; the
    // dispatcher must outlive every call it deals with (its caller awaits it).
    TaskDispatch(TaskTools tools, TaskApprover &approver, TaskDispatchHost host, QObject *parent = nullptr);
    ~TaskDispatch() override;

    // Deals with `call` (the first open call of the latest reply). True: the
    // loop goes on. False: a question was asked, the errand stopped, the call
    // was interrupted or the work was cancelled.
    QCoro::Task<bool> dispatchCall(TaskToolCall call);

    // The level-"never" refusal, counted toward the repeat stop.
    QCoro::Task<bool> refuseCall(TaskToolCall call);
    // A refusal admission stored for the call; false when saving failed.
    QCoro::Task<bool> replayRefusal(TaskToolCall call, QString text);
    // A call journaled before the runner stopped, closed without running.
    QCoro::Task<bool> replayInterruptedCall(TaskToolCall call);
    // Puts the question to the person; false when the errand now waits.
    QCoro::Task<bool> askUser(QString callId, QString arguments);

    // The tool table for a run: a scheduled errand may not edit schedules.
    TaskTools toolsForRun() const;
    // Runs the call; every failure becomes an outcome.
    QCoro::Task<TaskToolOutcome> runCall(TaskToolCall call, QDateTime startedAt);
    // The live-output hook of the run that started at `startedAt`: it replaces
    // the running call's output only while that same run is the one held.
    std::function<void(const QString &)> progressHook(QDateTime startedAt);

    TaskResultRecording &recording() { return m_recording; }
    const TaskTools &tools() const { return m_tools; }

    // The call key a tool gets: "<errand id>/<index of the last assistant
    // message>/<call id>"; stays the same when the call is made again.
    QString callKey(const QString &callId) const;

private:
    struct RepeatCount
    {
        QString key;
        qint64 count = 0;
    };

    RepeatCount countOf(const TaskToolCall &call, const SecretScrubber &scrubber) const;
    bool cancelled() const;
    const OruTask &record() const;
    QCoro::Task<bool> save();
    QCoro::Task<bool> finish(TaskStatus status, QString note);
    QDateTime now() const;
    void setActivity(std::optional<QString> activity);
    std::optional<TaskRunningCall> runningCall() const;
    void setRunningCall(std::optional<TaskRunningCall> call);
    QCoro::Task<SecretScrubber> scrubber();
    // Records a call that was dealt with without running (refused, or
    // interrupted earlier); true unless the work was cancelled.
    QCoro::Task<bool> recordUnrun(TaskToolCall call, TaskToolOutcome outcome, QString text, qint64 count,
                                  SecretScrubber scrub);
    QCoro::Task<TaskToolOutcome> runKeptAwake(TaskToolCall call, QDateTime startedAt);
    TaskToolLive liveHooks(const TaskToolCall &call, const QDateTime &startedAt);
    // Shows a card through the gate and gives the person's answer.
    using ShowCard = std::function<QCoro::Task<TaskApprovalAnswer>(TaskApproval)>;
    QCoro::Task<TaskApprovalAnswer> requestApproval(TaskApproval card, ShowCard show);
    QCoro::Task<TaskApprovalAnswer> askApprover(TaskApproval card);

    TaskTools m_tools;
    TaskApprover &m_approver;
    TaskDispatchHost m_host;
    TaskResultRecording m_recording;
    // Held here when the host keeps no running call of its own.
    std::optional<TaskRunningCall> m_runningCall;
    // The latest scrubber of the errand's secrets, for hooks that cannot wait.
    SecretScrubber m_scrubber;
};
