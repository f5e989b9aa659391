#pragma once
// The brain's two serial queues. Every index run, watcher start and stop,
// live refresh, index removal and transcription runs on the brain queue, one
// at a time; every retrieval runs on the retrieval queue, one at a time, so
// that a removal can wait for the retrievals that started before it.
//
// A queue is a single worker thread: work runs in the order it was submitted
// and never two pieces at once. Work may be posted and forgotten, submitted
// and waited on from a thread that may block, or awaited from a coroutine on
// a thread with an event loop.
#include "oru/Platform/Async.h"

#include <QString>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

class BrainSerialQueue
{
public:
    BrainSerialQueue(QString name, QThread::Priority priority);
    // Waits for the work already submitted.
    ~BrainSerialQueue();

    BrainSerialQueue(const BrainSerialQueue &) = delete;
    BrainSerialQueue &operator=(const BrainSerialQueue &) = delete;

    const QString &name() const { return m_name; }
    // True while the calling code runs as work of this queue.
    bool isCurrent() const;
    // Whether any work was ever handed to the queue: its thread starts with
    // the first piece, so a queue never used holds no thread.
    bool hasHadWork() const { return m_hadWork.load(); }

    // Runs work later on the queue. An exception it throws is logged and
    // dropped: nobody is left to receive it.
    void post(std::function<void()> work);

    // Runs work on the queue; the future gives its result or rethrows its
    // exception. Never wait on the future from work of the same queue.
    template<class F>
    auto submit(F work) -> std::future<std::invoke_result_t<F &>>
    {
        using T = std::invoke_result_t<F &>;
        auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
        std::future<T> result = task->get_future();
        start([task] { (*task)(); });
        return result;
    }

    // Runs work on the queue and resumes the awaiting coroutine on its own
    // thread (which must run an event loop) with the result.
    template<class F>
    auto run(F work) -> QCoro::Task<std::invoke_result_t<F &>>
    {
        using T = std::invoke_result_t<F &>;
        OnceBox<T> box;
        start([box, work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<T>) {
                    work();
                    box.fulfil();
                } else {
                    box.fulfil(work());
                }
            } catch (...) {
                box.fail(std::current_exception());
            }
        });
        return awaitBox<T>(box);
    }

private:
    template<class T>
    static QCoro::Task<T> awaitBox(OnceBox<T> box)
    {
        co_return co_await box;
    }
    void start(std::function<void()> work);

    QString m_name;
    std::atomic<bool> m_hadWork{false};
    QThreadPool m_pool;
};

namespace BrainQueues {

inline constexpr const char *kBrainQueueName = "ai.quoril.oru.external-brain";
inline constexpr const char *kRetrievalQueueName = "ai.quoril.oru.external-brain.retrieval";

// Index runs, refreshes, removals and transcription; background priority.
BrainSerialQueue &brain();
// Retrievals; they answer a person waiting, so they run at a higher priority.
BrainSerialQueue &retrieval();

} // namespace BrainQueues

// Resumes once every retrieval submitted before the call has finished. A
// removal calls it after deleting index files, so that no earlier retrieval
// still reads them when the removal reports success.
QCoro::Task<void> retrievalBarrier();
