/*
 * Runs sweeps over pending memory work one at a time and builds the sweep that calls
 * finishPendingMessages. A request that finds the runner busy leaves its sweep in m_next and sets
 * m_again, and the loop in run takes it up when the current sweep has ended. The flags have no
 * lock, so requests have to come from one thread.
 */
#include "oru/Memory/Turns/MemoryRevisionWatch.h"

#include "oru/Memory/Store/MemoryApplySupport.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Turns/MemoryApplyAnswer.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"

#include <QPointer>

namespace {

const QLoggingCategory &memoryRevisionWatchLog()
{
    return ORU_LOG_APP("memory.sweep");
}

} // namespace

namespace MemoryApply {

void PendingSweeps::request(Sweep sweep)
{
    requestAndWait(std::move(sweep)); // runs on by itself
}

QCoro::Task<void> PendingSweeps::requestAndWait(Sweep sweep)
{
    if (m_running) {
        m_again = true;
        // A later request replaces one that still waits: three requests during a run give one more
        // run, with the third sweep.
        m_next = std::move(sweep);
        co_return;
    }
    m_running = true;
    m_again = false;
    co_await run(std::move(sweep));
}

QCoro::Task<void> PendingSweeps::run(Sweep sweep)
{
    for (;;) {
        // Caught inside the loop so that a failed sweep still lets a waiting one run and m_running
        // is cleared; otherwise later requests would only queue.
        try {
            co_await sweep();
        } catch (const std::exception &failure) {
            qCWarning(memoryRevisionWatchLog()) << "a sweep over pending memory work stopped:" << failure.what()
                             << "- the next change of the notes runs it again";
        }
        if (!m_again)
            break;
        m_again = false;
        // The coroutine reads its captures out of this function object, so it is replaced only
        // after that coroutine has ended.
        sweep = std::move(m_next);
        m_next = nullptr;
    }
    m_running = false;
}

PendingSweeps &PendingSweeps::shared()
{
    static PendingSweeps sweeps;
    return sweeps;
}

namespace {

PendingSweeps::Sweep sweepOver(ModelContext &context, std::shared_ptr<MemoryStore> store, UserDefaults *settings)
{
    // A queued sweep may start well after the request; the guarded pointer turns null if the
    // context is destroyed before then.
    QPointer<ModelContext> guarded(&context);
    return [guarded, store, settings]() -> QCoro::Task<void> {
        if (!guarded) {
            qCInfo(memoryRevisionWatchLog()) << "the chat store closed - no pending memory work is swept";
            co_return;
        }
        co_await finishPendingMessages(*guarded, store, settings);
    };
}

} // namespace

void requestFinishPending(ModelContext &context, std::shared_ptr<MemoryStore> store, UserDefaults *settings)
{
    PendingSweeps::shared().request(sweepOver(context, std::move(store), settings));
}

QCoro::Task<void> sweepPending(ModelContext &context, std::shared_ptr<MemoryStore> store, UserDefaults *settings)
{
    co_await PendingSweeps::shared().requestAndWait(sweepOver(context, std::move(store), settings));
}

} // namespace MemoryApply
