/*
 * Keeps a trace in the errand's record of the tool call about to act, so a later run can tell a
 * call that may have taken effect from one that never began. A priced tool fills inFlight and adds
 * its price to unconfirmedMicro; any other fills startedCall. The entry must be saved before the
 * tool acts, and is later settled, dropped or cleared.
 */
#include "oru/Errands/Runtime/TaskPaidCallJournal.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"

#include <limits>

namespace TaskPaidCallJournal {

qint64 addMicro(qint64 a, qint64 b)
{
    // A sum overflows only when both operands share a sign, so the sign of b tells which limit to
    // clamp to.
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

void journalCallStart(OruTask &task, const QString &callId, const QString &toolName,
                      const QMap<QString, qint64> &prices, bool runnerStopped, const SaveWithRollBack &save)
{
    if (runnerStopped)
        throw Cancelled();

    const std::optional<QString> startedBefore = task.startedCall;
    const std::optional<TaskPaidCall> inFlightBefore = task.inFlight;
    const std::optional<qint64> unconfirmedBefore = task.unconfirmedMicro;

    if (const auto price = prices.constFind(toolName); price != prices.cend()) {
        task.inFlight = TaskPaidCall{callId, *price};
        task.unconfirmedMicro = addMicro(task.unconfirmedMicro.value_or(0), *price);
    } else {
        task.startedCall = callId;
    }

    // The roll-back holds the old values by copy but the record by reference, so the record must
    // outlive it.
    const bool saved = save([&task, startedBefore, inFlightBefore, unconfirmedBefore] {
        task.startedCall = startedBefore;
        task.inFlight = inFlightBefore;
        task.unconfirmedMicro = unconfirmedBefore;
    });
    if (!saved) {
        // Unsaved, the journal would not survive a crash: the call must not
        // take effect.
        qCWarning(ErrandsLog::log()) << "could not save the journal of call" << Log::masked(callId)
                                     << "- the call is cancelled";
        throw Cancelled();
    }
}

bool callWasStarted(const OruTask &task, const QString &callId)
{
    return task.startedCall == callId || (task.inFlight && task.inFlight->callId == callId);
}

QString interruptedCallNote(const OruTask &task, const QString &callId)
{
    if (task.inFlight && task.inFlight->callId == callId)
        return QString::fromLatin1(kPaidCallNote);
    if (task.startedCall == callId)
        return QString::fromLatin1(kStartedCallNote);
    return QString::fromLatin1(kNotRunNote);
}

void settleChargedCall(OruTask &task, const QString &callId)
{
    if (!task.inFlight || task.inFlight->callId != callId)
        return;
    const qint64 left = addMicro(task.unconfirmedMicro.value_or(0), -task.inFlight->micro);
    // With 700 unconfirmed and a price of 200, 500 stays; at zero or below the field is emptied.
    task.unconfirmedMicro = left > 0 ? std::optional<qint64>(left) : std::nullopt;
    task.inFlight.reset();
}

void dropInterruptedPaidCall(OruTask &task)
{
    // Unlike settling, this leaves the price counted in unconfirmedMicro.
    task.inFlight.reset();
}

void clearJournal(OruTask &task)
{
    task.startedCall.reset();
    task.inFlight.reset();
}

QString callKey(const OruTask &task, const QString &callId)
{
    // Stays 0 without an assistant message. Tool results appended later don't move the index, so a
    // repeated call keeps its key.
    qsizetype index = 0;
    for (qsizetype k = task.transcript.size() - 1; k >= 0; --k) {
        if (task.transcript[k].role == QLatin1String("assistant")) {
            index = k;
            break;
        }
    }
    return taskIdText(task.id) + QLatin1Char('/') + QString::number(index) + QLatin1Char('/') + callId;
}

} // namespace TaskPaidCallJournal
