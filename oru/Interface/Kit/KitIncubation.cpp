#include "oru/Interface/Kit/KitIncubation.h"

#include <QQmlEngine>

KitIncubationController::KitIncubationController(std::chrono::milliseconds length, QObject *parent)
    : QObject(parent), m_slice(length)
{
    // A zero interval runs the next slice once the event loop has handled
    // what arrived meanwhile (a frame asked for, a key pressed).
    m_timer.setInterval(0);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { slice(); });
}

void KitIncubationController::incubatingObjectCountChanged(int count)
{
    if (count > 0 && !m_timer.isActive())
        m_timer.start();
    else if (count == 0)
        m_timer.stop();
}

void KitIncubationController::slice()
{
    ++m_slices;
    incubateFor(int(m_slice.count()));
    if (incubatingObjectCount() == 0)
        m_timer.stop();
}

void installKitIncubation(QQmlEngine &engine, KitIncubationController &controller)
{
    if (!engine.incubationController())
        engine.setIncubationController(&controller);
}
