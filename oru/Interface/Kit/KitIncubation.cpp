#include "oru/Interface/Kit/KitIncubation.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>

KitIncubationController::KitIncubationController(std::chrono::milliseconds length, QObject *parent)
    : QObject(parent), m_slice(length)
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { slice(); });
}

void KitIncubationController::incubatingObjectCountChanged(int count)
{
    if (count < m_incubating)
        m_finishedInSlice = true;
    m_incubating = count;
    if (count > 0 && !m_timer.isActive()) {
        watchWindows();
        m_frameSinceSlice = false;
        m_waitingForFrame = false;
        nextSliceNextTurn();
    } else if (count == 0) {
        m_timer.stop();
        m_waitingForFrame = false;
    }
}

void KitIncubationController::nextSliceNextTurn()
{
    // A zero interval runs the next slice once the event loop has handled
    // what arrived meanwhile (a frame asked for, a key pressed). Started from
    // inside a timer's timeout, it falls due in the next turn, not this one.
    m_timer.start(0);
}

void KitIncubationController::slice()
{
    // A frame was just drawn in this turn: the slice waits for the next one.
    if (m_frameSinceSlice) {
        m_frameSinceSlice = false;
        ++m_putOff;
        nextSliceNextTurn();
        return;
    }
    ++m_slices;
    m_finishedInSlice = false;
    incubateFor(int(m_slice.count()));
    m_frameSinceSlice = false;
    if (incubatingObjectCount() == 0)
        return;
    if (m_finishedInSlice) {
        m_waitingForFrame = true;
        m_timer.start(kFrameWait);
    } else {
        nextSliceNextTurn();
    }
}

void KitIncubationController::watchWindows()
{
    // The windows drawing the engine's objects; a window shown later is
    // watched from the next incubation on.
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window))
            QObject::connect(quick, &QQuickWindow::frameSwapped, this, &KitIncubationController::frameDrawn,
                             Qt::UniqueConnection);
    }
}

void KitIncubationController::frameDrawn()
{
    if (!m_timer.isActive())
        return;
    if (m_waitingForFrame) {
        m_waitingForFrame = false;
        nextSliceNextTurn();
        return;
    }
    m_frameSinceSlice = true;
}

void installKitIncubation(QQmlEngine &engine, KitIncubationController &controller)
{
    if (!engine.incubationController())
        engine.setIncubationController(&controller);
}
