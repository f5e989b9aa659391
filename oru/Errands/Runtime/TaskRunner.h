#pragma once
// The object that runs one errand on the interface thread.
//
// It owns the live copy of the errand record, drives it through a loop of
// model steps and tool calls, and saves it after every change. Screens, the
// chat's errand turn and the errand voice observe `task`, `activity`,
// `runningCall`, `followUpFailure` and `working` (the work task), and call only resume, stop,
// answerQuestion, answerFollowUp and takeUnsentFollowUp.
//
// Threads: every member runs on the interface thread. The run is one
// coroutine per runner on that thread's event loop; it gives the thread up
// only while it awaits the service, a tool, the approval gate, the settling of
// earlier steps, the prompt context, a save or a replay delay. Each await may
// let a stop, an answer or a follow-up in, so everything re-reads the record
// after an await.
//
// Lifetime: runners are made with make() and held through shared_ptr. The
// work coroutine keeps its runner alive until it ends (cancelling it ends it
// promptly); replays and the hooks handed to tools hold it weakly, so a
// dropped runner is never resumed.
//
// Saving: every change goes through save(). The first failed save marks the
// errand failed with a note, sets `unsaved`, and the runner takes no further
// step; a discarded runner (its errand deleted, or a wash) writes nothing.
#include "oru/Client/OruTask.h"
#include "oru/Client/TaskAPI.h"
#include "oru/Client/TaskMessage.h"
#include "oru/Errands/Contract/TaskPromptContext.h"
#include "oru/Errands/Runtime/TaskApproval.h"
#include "oru/Errands/Runtime/TaskRunnersRunner.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Json.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ContinuousClock;
class TaskScreenOffer;
struct TaskTools;

// One model step to send. A resend keeps the key of the first sending.
struct TaskStepSend
{
    QString key;       // upper-case hyphenated UUID text
    QString prompt;    // the system prompt
    bool streaming = true;
    QByteArray tools;  // the tools JSON offered with the step

    bool operator==(const TaskStepSend &) const = default;
};

class TaskRunner : public QObject, public TaskRunnerControl, public std::enable_shared_from_this<TaskRunner>
{
    Q_OBJECT
    Q_PROPERTY(QString activity READ activityText NOTIFY activityChanged)
    Q_PROPERTY(bool working READ isWorking NOTIFY workChanged)
    Q_PROPERTY(bool hasFollowUpFailure READ hasFollowUpFailure NOTIFY followUpFailureChanged)
    Q_PROPERTY(QString followUpFailure READ followUpFailureText NOTIFY followUpFailureChanged)

public:
    // ---- texts the errand writes as notes, matched by exact text elsewhere
    static constexpr const char *kCouldNotSaveNote = "O.ru could not save this errand on your device, so it stopped.";
    static constexpr const char *kStoppedNote = "Stopped.";
    static constexpr const char *kPickedUpNote = "O.ru was away while this ran, so it picked up again here.";
    static constexpr const char *kStepLimitNote = "This task reached its step limit, so I stopped.";
    static constexpr const char *kRepeatNote = "I kept repeating a step, so I stopped.";
    static constexpr const char *kOutOfCreditsNote =
        "Oru ran out of credits before it could finish. Add credits to finish this errand.";
    static constexpr const char *kConnectionDroppedNote =
        "The connection dropped. Oru sends this step again when O.ru can be reached.";
    static constexpr const char *kGaveUpNote = "Oru could not confirm this step within a day. Ask a follow-up to go on.";
    static constexpr const char *kNoResultNote = "Oru finished without writing a result.";
    static constexpr const char *kThinking = "Thinking…";
    // The tool message that stands for the person's answer to an open question.
    static constexpr const char *kAnsweredText = "The person answered; the answer is the next message.";
    static constexpr const char *kAskUserTool = "ask_user";

    // ---- limits
    static constexpr qint64 kStepsPerAsk = 100;
    static constexpr qsizetype kFollowUpLimit = 50000; // UTF-16 units
    static constexpr std::chrono::seconds kPlainRetryDelay{3};
    // Automatic replays after dropped connections in a row, in order.
    static const std::array<std::chrono::seconds, 4> &replayDelays();

    // The errand's calls of the model service. The live one is TaskAPI's.
    struct Backend
    {
        // The streamed step: repeats a transient failure once by itself.
        std::function<QCoro::Task<TaskStepReply>(QList<TaskMessage> messages, QString key, QByteArray tools,
                                                 CancelToken token)>
            stream;
        // A plain POST under an idempotency key; never repeats.
        std::function<QCoro::Task<Json::Value>(QString path, Json::Value body, QString key, CancelToken token)> post;
        // The receipt of an earlier step, by its key.
        std::function<QCoro::Task<TaskReceipt>(QString key, CancelToken token)> receipt;

        static Backend live();
    };

    // The web tools' prices.
    static QMap<QString, qint64> defaultPrices();

    // What the runner is built with. Everything not set has a working
    // default: the live backend, the inert keep-alive, the standard clock,
    // the wall clock, no screen control, no prompt context (a prompt dated
    // now without skills), no store (saves succeed without writing) and the
    // errand's own dispatcher.
    struct Parts
    {
        std::shared_ptr<TaskTools> tools;
        TaskWorkspace workspace;
        TaskKeepAlive keepAlive = TaskKeepAlive::inert();
        // Gathers what a fresh system prompt needs.
        std::function<QCoro::Task<TaskPromptContext>()> prompt;
        // Saves a record; true when it is on disk.
        std::function<QCoro::Task<bool>(OruTask)> persist;
        // Puts a record back into the store's list without writing it.
        std::function<void(const OruTask &)> restoreCached;
        Backend backend = Backend::live();
        // Whether the screen tools may be offered now (read before each fresh step).
        std::function<bool()> screenToolsOffered;
        ContinuousClock *clock = nullptr; // the standard clock when null
        // Wall time, for record dates and the age of an unanswered step. The
        // registry's maker reads it on the continuous clock, so time asleep counts.
        std::function<QDateTime()> now;

        // Prices of the paid tools, in millionths of a dollar: such a call is
        // journaled as a charged call in flight before it runs.
        QMap<QString, qint64> prices = defaultPrices();

        // Makes the errand's screen fingerprint for the repeat guard, once per
        // runner. Empty: each screen call reads the whole transcript.
        std::function<std::function<std::optional<QString>(const QList<TaskMessage> &)>()> makeScreenFingerprint;

        // Deals with one open tool call; true tells the loop to go on. Empty:
        // the errand's own dispatcher over its tool table.
        std::function<QCoro::Task<bool>(std::shared_ptr<TaskRunner>, TaskToolCall)> dispatchCall;
    };

    static std::shared_ptr<TaskRunner> make(OruTask task, Parts parts);
    // The registry's maker: runners built from what the registry hands over,
    // with everything else taken from `base`.
    static TaskRunnerMaker maker(Parts base);
    ~TaskRunner() override;

    // ---- observed state
    const OruTask &task() const override { return m_task; }
    const std::optional<QString> &activity() const { return m_activity; }
    const std::optional<TaskRunningCall> &runningCall() const { return m_runningCall; }
    const std::optional<QString> &followUpFailure() const { return m_followUpFailure; }
    bool isWorking() const override { return m_working; }
    TaskApprovalGate &approver() { return *m_approver; }
    const TaskApprovalGate &approver() const { return *m_approver; }
    bool isDiscarded() const override { return m_discarded; }
    bool isUnsaved() const { return m_unsaved; }
    // The status the work was asked to end with (paused after pause()); not
    // observable: a pause request is announced through the pause hook.
    const std::optional<TaskStatus> &interruption() const { return m_interruption; }
    qint64 replayAttempts() const { return m_replayAttempts; }
    const Parts &parts() const { return m_parts; }

    // ---- operations
    // Starts the work unless it runs, the errand is finished or it waits for the person.
    void resume() override;
    // Ends the errand as stopped: at once when idle, else when the run ends.
    void stop() override;
    // Cuts the running work short; the errand is paused when the run ends.
    void pause();
    // The registry dropped the runner: nothing is written any more and the work ends.
    void discard() override;

    // The person's answer to an open question; true when taken in and saved.
    QCoro::Task<bool> answerQuestion(QString text);
    // Whether a follow-up may be taken in now.
    bool canFollowUp() const;
    // Takes a follow-up into an ended errand; true when taken in and saved.
    QCoro::Task<bool> answerFollowUp(QString text);
    // Hands the held unsent follow-up back, only once the record that no
    // longer holds it was saved; absent when nothing is held or the save
    // failed (the text then stays held for a later call).
    QCoro::Task<std::optional<QString>> takeUnsentFollowUp();
    // Rolls back a follow-up whose first step failed; always tells the loop to stop.
    QCoro::Task<void> undoFollowUp();

    // ---- for the neighbouring parts of the runtime
    // Replaces the record (the caller's change) and tells observers when it differs.
    void setTask(const OruTask &task) override;
    void setActivity(std::optional<QString> activity);
    void setRunningCall(std::optional<TaskRunningCall> call);
    // Saves the record; `revert` undoes the caller's change when the save fails.
    QCoro::Task<bool> save(std::function<void()> revert = {});
    // For neighbours that need an answer at once: starts the save and answers
    // whether the errand is still savable. A write that fails later ends the
    // errand failed through the same path, only without a revert.
    bool saveSoon();
    // Ends the errand with a status and a note; always false.
    QCoro::Task<bool> finish(TaskStatus status, QString note);
    // Ends the errand done with a reply's text; always false.
    QCoro::Task<bool> complete(std::optional<QString> text);
    // Puts a card up and waits for the person; skip when it could not be recorded.
    QCoro::Task<TaskApprovalAnswer> requestApproval(TaskApproval approval,
                                                    std::function<QCoro::Task<TaskApprovalAnswer>()> ask);
    QCoro::Task<TaskApprovalAnswer> askApprover(TaskApproval approval);
    QCoro::Task<TaskApprovalAnswer> askAllowOrSkip(TaskApproval approval);
    // Runs body between the keep-alive's begin and end.
    QCoro::Task<void> keepingAlive(std::function<QCoro::Task<void>()> body);
    // The calls of the latest assistant message that no tool message answers yet.
    QList<TaskToolCall> pendingCalls() const;
    void closeOpenCalls();
    // The latest non-empty assistant text, unless an earlier-result marker carries it.
    std::optional<QString> latestModelText() const;
    void clearPendingStep();
    // A new note step with `text`, cost 0, no other field.
    void appendNote(const QString &text);
    // The work's cancellation (never cancelled while idle).
    CancelToken workToken() const { return m_workCancel.token(); }
    bool workCancelled() const { return m_workCancel.isCancelled(); }
    QDateTime now() const;
    ContinuousClock &clock() const;

    // ---- model step
    QCoro::Task<bool> modelStep();
    QCoro::Task<std::optional<TaskStepSend>> nextStep();
    QCoro::Task<std::optional<TaskStepSend>> resumePendingStep(QString key);
    QCoro::Task<std::optional<TaskStepSend>> giveUpPendingStep();
    QCoro::Task<bool> recordReply(TaskStepReply reply, QString key);
    QCoro::Task<bool> stepFailed(std::exception_ptr error);
    QCoro::Task<bool> recordSettledFailure(TaskSettledFailure failure);
    QCoro::Task<bool> endAfterFailure(std::exception_ptr error);
    void scheduleReplay();
    // Tells the screen allowances which tool results the model was just sent.
    QCoro::Task<void> reportSentToolTexts(QList<TaskMessage> sent);

    // Journals a call before its tool acts, on disk; throws Cancelled when it must not act.
    QCoro::Task<void> journalCallStart(QString callId, QString toolName);

    // The errand's id as the screen allowances key it.
    QString errandKey() const;

signals:
    void taskChanged();
    void activityChanged();
    void runningCallChanged();
    void followUpFailureChanged();
    void workChanged();

private:
    TaskRunner(OruTask task, Parts parts);

    QString activityText() const { return m_activity.value_or(QString()); }
    bool hasFollowUpFailure() const { return m_followUpFailure.has_value(); }
    QString followUpFailureText() const { return m_followUpFailure.value_or(QString()); }
    void setFollowUpFailure(std::optional<QString> text);
    void setWorking(bool working);

    static QCoro::Task<void> work(std::shared_ptr<TaskRunner> self);
    QCoro::Task<void> run();
    QCoro::Task<bool> settleEarlierSteps();
    // Hands one open call to the errand's dispatcher.
    QCoro::Task<bool> dispatch(TaskToolCall call);

    QCoro::Task<void> endRun();
    QCoro::Task<bool> runLoop();
    void forgetScreenAllowances();
    void callChangeHook();
    void closeCallsForFollowUp();
    QCoro::Task<TaskStepReply> send(TaskStepSend step, QList<TaskMessage> messages);
    QByteArray freshToolsJSON() const;
    QCoro::Task<QString> freshPrompt();
    QList<TaskMessage> fitted() const;

    OruTask m_task;
    std::optional<QString> m_activity;
    std::optional<TaskRunningCall> m_runningCall;
    std::optional<QString> m_followUpFailure;
    std::unique_ptr<TaskApprovalGate> m_approver;
    Parts m_parts;
    // Made on the first dispatch from m_parts.makeScreenFingerprint; it keeps
    // what it read of this errand's transcript between calls.
    std::function<std::optional<QString>(const QList<TaskMessage> &)> m_screenFingerprint;
    bool m_working = false;
    CancelSource m_workCancel;
    std::optional<TaskStatus> m_interruption;
    bool m_discarded = false;
    bool m_unsaved = false;
    qint64 m_replayAttempts = 0;
};
