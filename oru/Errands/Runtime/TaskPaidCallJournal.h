#pragma once
// The journal of tool calls that act outside the app.
//
// Before a tool does something that must not happen twice (a paid request, a
// command, a write) it asks its runner to write the call into the errand
// record and save it. A call with a price is kept as the paid call in flight
// (`inFlight`) and its price counted as unconfirmed money until its result is
// recorded; any other call is kept as the started call (`startedCall`). When
// the app stops before the result is recorded the record still names the
// call, and the next run closes it with a note instead of making it again.
//
// Every tool call also gets a call key - the errand id, the index of the last
// assistant message and the call id - which stays the same when the same call
// is dealt with again after a restart, so tools and the service can recognise
// a repeat.
//
// The runner owns its record and calls these on the interface thread; they
// only read and change the record they are given (journalCallStart also
// saves it through the runner).
#include "oru/Client/OruTask.h"

#include <QMap>
#include <QString>

#include <functional>

namespace TaskPaidCallJournal {

// Note for a paid call whose reply never came.
inline constexpr const char *kPaidCallNote =
    "The task stopped before this call's reply came. The call may have been charged.";
// Note for a started call without a price whose result was never recorded.
inline constexpr const char *kStartedCallNote =
    "[Interrupted before the command reported back. It may have finished or not.]";
// Note for a call that never started.
inline constexpr const char *kNotRunNote = "Not run: the task stopped before this call.";

// a + b for amounts of money: a sum that would pass the largest (or smallest)
// integer stays there instead of wrapping around.
qint64 addMicro(qint64 a, qint64 b);

// Saves the record; on failure it runs `rollBack` (which puts the journal as
// it was) and returns false. The runner's save.
using SaveWithRollBack = std::function<bool(const std::function<void()> &rollBack)>;

// Journals the call before it takes effect and saves the record.
// `prices` maps the names of paid tools to their price in millionths of a
// dollar. `runnerStopped` is true when the runner was discarded or one of its
// saves failed. Throws Cancelled - with nothing written, so the tool must not
// go on - when the runner is stopped or the save fails; a failed save leaves
// `startedCall`, `inFlight` and `unconfirmedMicro` exactly as they were.
void journalCallStart(OruTask &task, const QString &callId, const QString &toolName,
                      const QMap<QString, qint64> &prices, bool runnerStopped, const SaveWithRollBack &save);

// Whether the call is journaled: it is the started call or the paid call in flight.
bool callWasStarted(const OruTask &task, const QString &callId);

// The tool message for a call left without a result: the paid-call note for
// the call in flight (also when it is the started call too), the started-call
// note for the started call, else the not-run note.
QString interruptedCallNote(const OruTask &task, const QString &callId);

// Closes the paid call in flight when it is this call: its price comes off the
// unconfirmed amount (which becomes absent at 0 or below, never negative) and
// `inFlight` becomes absent. Anything else changes nothing. Does not save.
void settleChargedCall(OruTask &task, const QString &callId);

// Drops the paid call in flight of an interrupted call that will not run
// again, leaving its price counted as unconfirmed: the charge may have happened.
void dropInterruptedPaidCall(OruTask &task);

// Forgets every journaled call (`startedCall` and `inFlight`), as when an
// errand ends or takes a follow-up after its open calls were closed.
void clearJournal(OruTask &task);

// "<ERRAND-ID>/<index of the last assistant message, 0 without one>/<call id>".
QString callKey(const OruTask &task, const QString &callId);

} // namespace TaskPaidCallJournal
