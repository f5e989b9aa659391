// The retry clock: wakes the notes store once the earliest pending retry of
// a memory block is due, and the set of answers whose memory card has an
// action running. Both are process-wide and belong to the interface thread.
#include "oru/Memory/Store/MemoryApplySupport.h"
#include "oru/Memory/Turns/MemoryApplyBlock.h"

#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Log.h"

#include <QSet>

#include <algorithm>
#include <chrono>

namespace {

const QLoggingCategory &memoryApplyRetryLog()
{
    return ORU_LOG_APP("memory.apply");
}

struct RetryClock
{
    std::optional<QDateTime> next;
};
RetryClock &retryClock()
{
    static RetryClock state;
    return state;
}

QSet<QUuid> &busyCards()
{
    static QSet<QUuid> ids;
    return ids;
}

// Sleeps until `when` and wakes the store, unless a later schedule took the
// wake-up over meanwhile. The store is held weakly: a store that went away
// needs no waking.
QCoro::Task<void> retryTimer(QDateTime when, std::weak_ptr<MemoryStore> store)
{
    const qint64 wait = std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(when));
    try {
        co_await ContinuousClock::standard().sleep(std::chrono::milliseconds(wait));
    } catch (const Cancelled &) {
        // The clock went away under the sleep: waking early is harmless (the
        // blocks' own pacing holds them back), waking never would strand them.
        qCInfo(memoryApplyRetryLog()) << "the retry wait was cut short - checking the pending wake-up now";
    }
    RetryClock &clock = retryClock();
    if (clock.next != when)
        co_return;
    clock.next.reset();
    if (const auto alive = store.lock())
        alive->bumpRevision();
}

} // namespace

namespace MemoryApply {

void scheduleRetry(const QDateTime &when, const std::shared_ptr<MemoryStore> &store)
{
    assertMainThread("MemoryApply::scheduleRetry");
    RetryClock &clock = retryClock();
    if (clock.next && when >= *clock.next && *clock.next > QDateTime::currentDateTimeUtc())
        return; // the pending wake-up comes first
    clock.next = when;
    retryTimer(when, store);
}

std::optional<QDateTime> nextRetry()
{
    return retryClock().next;
}

void dropPendingRetry()
{
    retryClock().next.reset();
}

bool joinBusyCards(const QUuid &messageId)
{
    assertMainThread("MemoryApply::joinBusyCards");
    QSet<QUuid> &ids = busyCards();
    if (ids.contains(messageId))
        return false;
    ids.insert(messageId);
    return true;
}

void leaveBusyCards(const QUuid &messageId)
{
    assertMainThread("MemoryApply::leaveBusyCards");
    busyCards().remove(messageId);
}

bool isCardBusy(const QUuid &messageId)
{
    return busyCards().contains(messageId);
}

} // namespace MemoryApply
