#pragma once
// A thread that runs an event loop for the rest of the process, and an object
// living on it to queue work to and to parent timers on. Features that keep
// one such thread (the answer stream's reader, the system voice) hold the
// returned context in a function-local static, so the thread is made on
// first use and only once.
#include <QObject>
#include <QString>
#include <QThread>

// Starts a thread named `name` and returns an object that lives on it. Neither
// is ever destroyed: a lasting thread is stopped by the process ending, like
// the network thread, so no work queued late finds it gone.
inline QObject *startLastingThread(const QString &name)
{
    auto *thread = new QThread();
    thread->setObjectName(name);
    thread->start();
    auto *context = new QObject();
    context->moveToThread(thread);
    return context;
}
