#pragma once
// Model steps that were sent and whose charge is not confirmed yet.
//
// Every model step is a paid request sent under an idempotency key. Before it
// goes out the step is listed in the record's `unsettledSteps`; its recorded
// reply takes it off. A step left on the list (the connection dropped, the app
// quit) may still have been charged, so before an errand goes on its runner
// asks the service for a receipt of each listed step and records the charge.
// The step still pending is left alone: it is sent again under the same key
// and its reply settles it - until a day has passed since it was first sent,
// when it is given up.
//
// Functions of the record for the runner, on the interface thread.
#include "oru/Client/OruTask.h"
#include "oru/Client/TaskAPI.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/ContinuousClock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

namespace TaskUnsettledSteps {

// A pending step is sent again under its key for this long after it was
// first sent; exactly this old is still sent again.
inline constexpr std::chrono::seconds kResendWindow{86'400};
// The note of an errand that paused because an earlier step is not settled.
inline constexpr const char *kStillSettlingNote = "O.ru is still settling an earlier step. Try again in a minute.";

// Lists the step unless its key is listed already (then nothing changes).
void addUnsettledStep(OruTask &task, const QString &key, const QDateTime &sentAt);
// Takes every entry with this key off, the others keeping their order; an
// empty list becomes absent. No key: nothing happens.
void removeUnsettledStep(OruTask &task, const std::optional<QString> &key);
// The record with its pending step listed (sent at `pendingSentAt`, else
// `now`), for records written before the list existed. Unchanged when there
// is no pending step or it is listed already.
OruTask adoptingPendingStep(OruTask task, const QDateTime &now);
// The entries whose key is not the pending key, in list order.
QList<TaskUnsettledStep> stepsToSettle(const OruTask &task);
// What a receipt means for the step: "held" leaves it; "unknown" takes it off
// without a charge; "charged" adds the amount to `spentMicro` with a model
// step of that cost (nothing for an amount of 0 or below) and takes it off.
void applyReceipt(OruTask &task, const TaskReceipt &receipt, const QString &key);

// Dates of the record read on the continuous clock: the wall-clock date when
// the clock was made, moved on by the continuous time passed since. Time spent
// asleep counts, and a change of the computer's clock while the app runs does
// not make a step look older or younger than it is.
class StepClock
{
public:
    explicit StepClock(ContinuousClock &clock = ContinuousClock::standard(),
                       QDateTime anchor = QDateTime::currentDateTimeUtc());
    QDateTime now() const;

private:
    ContinuousClock *m_clock;
    QDateTime m_anchor;
    ContinuousClock::Instant m_anchorInstant;
};

// Whether the pending step was first sent more than a day before `now`. A
// pending step without a sending time is never too old.
bool pendingStepTooOld(const OruTask &task, const QDateTime &now);

// What the settling pass needs from its runner. Each hook must stay safe to
// call after the runner is gone (capture a guarded pointer, not the runner).
struct SettleHooks
{
    // The runner's record; nullptr once the runner was discarded. Asked again
    // after every wait, so it must be safe to call when the runner is gone.
    std::function<OruTask *()> record;
    // The receipt of one step key (TaskAPI::receipt in the app). A failure
    // leaves the step listed.
    std::function<QCoro::Task<TaskReceipt>(QString key, CancelToken token)> receipt;
    // Brackets each receipt request (the runner's keep-alive with its pause as
    // the expiry handler).
    std::function<void(const QUuid &errandId)> beginKeepAlive;
    std::function<void(const QUuid &errandId)> endKeepAlive;
    // Saves the record (the runner's save, which marks the errand failed when
    // the write fails).
    std::function<bool()> save;
};

// Asks for the receipt of every step to settle, one after another, skipping
// them once `token` is cancelled. True when no step other than the pending
// one is left. Returns true at once, saving nothing, when there is nothing to
// settle; returns false, saving nothing, when the runner was discarded.
QCoro::Task<bool> settleUnsettledSteps(SettleHooks hooks, CancelToken token = {});

// What holding an errand until its steps settle needs from its runner.
struct HoldHooks
{
    // Rolls a follow-up back (the errand was taking one); returns whether saved.
    std::function<bool()> undoFollowUp;
    // Clears the runner's activity text.
    std::function<void()> clearActivity;
    std::function<bool()> save;
};

// Adds the still-settling note, then rolls a follow-up back, or else pauses
// the errand and saves it. Returns whether the record was saved.
bool holdUntilSettled(OruTask &task, const HoldHooks &hooks);

} // namespace TaskUnsettledSteps
