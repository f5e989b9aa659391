#include "oru/Brain/BrainQueues.h"

#include "oru/Brain/BrainLog.h"

#include <exception>

namespace {

thread_local const BrainSerialQueue *t_currentQueue = nullptr;

} // namespace

BrainSerialQueue::BrainSerialQueue(QString name, QThread::Priority priority)
    : m_name(std::move(name))
{
    // One thread that never expires keeps the order of submission and the
    // one-at-a-time promise without a lock of our own.
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
    m_pool.setThreadPriority(priority);
    m_pool.setObjectName(m_name);
}

BrainSerialQueue::~BrainSerialQueue()
{
    m_pool.waitForDone();
}

bool BrainSerialQueue::isCurrent() const
{
    return t_currentQueue == this;
}

void BrainSerialQueue::post(std::function<void()> work)
{
    start([name = m_name, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception &error) {
            qCWarning(BrainLog::log()) << "work on" << name << "failed:" << error.what() << "- the queue goes on";
        } catch (...) {
            qCWarning(BrainLog::log()) << "work on" << name << "failed with an unknown error - the queue goes on";
        }
    });
}

void BrainSerialQueue::start(std::function<void()> work)
{
    m_hadWork.store(true);
    m_pool.start([this, work = std::move(work)] {
        const BrainSerialQueue *outer = std::exchange(t_currentQueue, this);
        work();
        t_currentQueue = outer;
    });
}

namespace BrainQueues {

BrainSerialQueue &brain()
{
    static BrainSerialQueue queue(QString::fromLatin1(kBrainQueueName), QThread::LowPriority);
    return queue;
}

BrainSerialQueue &retrieval()
{
    static BrainSerialQueue queue(QString::fromLatin1(kRetrievalQueueName), QThread::NormalPriority);
    return queue;
}

} // namespace BrainQueues

QCoro::Task<void> retrievalBarrier()
{
    // The queue is serial: when this empty piece runs, everything before it has.
    auto nothing = [] {};
    co_await BrainQueues::retrieval().run(nothing);
}
