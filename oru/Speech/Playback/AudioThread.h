#pragma once
// A thread of its own for work with the sound server or the synthesizer,
// which may block for a long while: the interface thread only posts to it
// and never waits for it. Going away never waits either: the last job
// (`finally`) and the thread's own end run after whatever it is doing
// returns, and the thread then frees itself.
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <utility>

class AudioThread
{
public:
    explicit AudioThread(const QString &name)
        : m_thread(new QThread())
        , m_worker(new QObject())
    {
        m_thread->setObjectName(name);
        QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        m_thread->start();
        m_worker->moveToThread(m_thread);
    }
    ~AudioThread()
    {
        QObject *worker = m_worker;
        QThread *thread = m_thread;
        QMetaObject::invokeMethod(
            worker,
            [worker, thread, finally = std::move(m_finally)] {
                if (finally)
                    finally();
                worker->deleteLater();
                thread->quit();
            },
            Qt::QueuedConnection);
    }
    AudioThread(const AudioThread &) = delete;
    AudioThread &operator=(const AudioThread &) = delete;

    // Lives on the thread: the context of the jobs posted and the parent of
    // the objects made there.
    QObject *worker() const { return m_worker; }
    QThread *thread() const { return m_thread; }

    template<class F>
    void post(F &&job) const
    {
        QMetaObject::invokeMethod(m_worker, std::forward<F>(job), Qt::QueuedConnection);
    }
    // The last job, run on the thread when this object goes.
    void setFinally(std::function<void()> finally) { m_finally = std::move(finally); }

private:
    QThread *m_thread;
    QObject *m_worker;
    std::function<void()> m_finally;
};
