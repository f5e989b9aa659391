/*
 * Moves a shared counter and signals each change; bump() finds the instance through the service
 * slot, and every raise ends in setValue() on the thread that owns it.
 */
#include "oru/Memory/Turns/SuggestionRevision.h"

#include "oru/Platform/ServiceSlot.h"

#include <QCoreApplication>
#include <QThread>

SuggestionRevision::SuggestionRevision(QObject *parent) : QObject(parent) {}

SuggestionRevision::~SuggestionRevision()
{
    ServiceSlot<SuggestionRevision>::uninstall(this);
}

SuggestionRevision &SuggestionRevision::shared()
{
    return ServiceSlot<SuggestionRevision>::get([] {
        auto *revision = new SuggestionRevision;
        // The counter belongs to the interface thread, whichever thread
        // happened to ask first.
        if (auto *app = QCoreApplication::instance(); app && revision->thread() != app->thread())
            revision->moveToThread(app->thread());
        return revision;
    });
}

void SuggestionRevision::install(SuggestionRevision *revision)
{
    ServiceSlot<SuggestionRevision>::install(revision);
}

void SuggestionRevision::bump()
{
    SuggestionRevision &revision = shared();
    // On the owning thread the raise is immediate, so directly connected slots have run before
    // bump() returns.
    if (QThread::currentThread() == revision.thread()) {
        revision.raiseHere();
        return;
    }
    // With the counter as context object, Qt drops the queued call if the counter is destroyed
    // first, so the captured pointer is not used afterwards.
    QMetaObject::invokeMethod(&revision, [target = &revision] { target->raiseHere(); }, Qt::QueuedConnection);
}

void SuggestionRevision::setValue(qint64 value)
{
    if (value == m_value)
        return;
    // Stored before the signal, so a slot reading value() sees the new number.
    m_value = value;
    emit valueChanged();
}

// Adding one always gives a different value, even when wrapping from the largest qint64 to the
// smallest, so setValue() never swallows a raise.
void SuggestionRevision::raiseHere()
{
    // Unsigned arithmetic wraps where signed would overflow; only the change counts.
    setValue(qint64(quint64(m_value) + 1u));
}
