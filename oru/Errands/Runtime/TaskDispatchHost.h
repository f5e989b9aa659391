#pragma once
// What the tool-call dispatcher and the result recorder need from the runner
// that owns an errand. The runner fills these in once, when it builds its
// dispatcher; tests fill them with doubles.
//
// Every member is called on the interface thread. Members left empty behave
// as "nothing there": no journal entry is written, no keep-alive is held, no
// activity is shown, the approval card is asked for directly, a workspace
// write fails (so a cut result carries the could-not-save note), and an undo
// entry is dropped. `task`, `setTask`, `save` and `finish` are required.
#include "oru/Client/OruTask.h"
#include "oru/Errands/Runtime/TaskApproval.h"
#include "oru/Errands/Runtime/TaskToolOutcome.h"
#include "oru/Platform/Async.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

struct TaskDispatchHost
{
    // How a card is put up and answered: the gate's answer, or the same with
    // forErrand read as allow.
    using Ask = std::function<QCoro::Task<TaskApprovalAnswer>()>;
    using Body = std::function<QCoro::Task<void>()>;

    // The runner's record as it stands now, and how a changed copy replaces
    // it (observers are told there). Every step re-reads the record after an
    // await, because the person may have acted meanwhile.
    std::function<const OruTask &()> task;
    std::function<void(OruTask)> setTask;
    // Writes the record as it stands now; `revert` (may be empty) undoes the
    // caller's change when the write fails. False when it failed; the runner
    // has then marked the errand failed and takes no further step.
    std::function<QCoro::Task<bool>(std::function<void()> revert)> save;
    // Ends the errand with `status` and a note step (closing every open call);
    // always false, the loop's signal to stop.
    std::function<QCoro::Task<bool>(TaskStatus status, QString note)> finish;

    // Puts a card up for the running errand (status approving and back) and
    // gives the answer `ask` got; skip when a save failed on the way.
    std::function<QCoro::Task<TaskApprovalAnswer>(TaskApproval card, Ask ask)> requestApproval;
    // Journals the call as started (or a paid call in flight) and saves
    // before the tool acts outside the app; throws Cancelled when it must not.
    std::function<QCoro::Task<void>(QString callId, QString toolName)> journalCallStart;
    // Holds the process awake around one tool run; passes on what `body` throws.
    std::function<QCoro::Task<void>(Body body)> keepingAlive;

    // The runner's one-line activity and its running call.
    std::function<void(std::optional<QString>)> setActivity;
    std::function<std::optional<TaskRunningCall>()> runningCall;
    std::function<void(std::optional<TaskRunningCall>)> setRunningCall;

    // The registry dropped the runner; nothing is written any more.
    std::function<bool()> discarded;
    // A save failed; nothing more is recorded.
    std::function<bool()> unsaved;
    // Cancelled when the person stops or pauses the errand.
    CancelToken cancel;

    // Keeps `text` whole at `path` ("offloads/<name>") among the errand's
    // kept results, which the model reads but cannot write, making the
    // folders it needs and replacing an earlier file; throws on any failure.
    // Called on a worker thread, so it touches nothing of the interface
    // thread's.
    std::function<void(const QString &path, const QString &text)> writeWorkspace;
    // Keeps a note write's undo record under the step that made it.
    std::function<void(const QUuid &stepId, const TaskMemoryUndoEntry &entry)> keepUndo;
    // The errand's screen fingerprint for the repeat key. Empty: the whole
    // transcript is read at each screen call.
    std::function<std::optional<QString>(const QList<TaskMessage> &transcript)> screenFingerprint;
    // Now, in UTC (the wall clock when empty).
    std::function<QDateTime()> now;
};
