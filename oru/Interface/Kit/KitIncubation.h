#pragma once
// Making QML objects asynchronously (a Loader with `asynchronous: true`, the
// rows a list view makes ahead of the visible ones) in short slices between
// the interface thread's other work: events, input and frames run between
// two slices, so a large view appears over a few frames without holding the
// window still for longer than one slice and the object being made then.
//
// A slice and a frame are each a few milliseconds of the interface thread,
// and the event loop runs every timer that has fallen due before it looks
// at input again: a slice run in the same turn as a frame holds input for
// both. So a slice never follows a frame in its turn, and once a slice has
// finished an object (which then shows, and asks its window for a frame),
// the next slice waits for that frame to be drawn: the two take turns.
//
// Qt's own controller (set by a window on an engine without one) incubates
// for a third of a frame when the threaded render loop asks, but for two
// thirds of a frame at a time with the other render loops.
#include <QObject>
#include <QQmlIncubationController>
#include <QTimer>

#include <chrono>

class QQmlEngine;

class KitIncubationController : public QObject, public QQmlIncubationController
{
public:
    static constexpr std::chrono::milliseconds kSlice{2};
    // How long a slice waits for the frame it asked for before it runs
    // anyway (a window hidden, or nothing it finished on screen).
    static constexpr std::chrono::milliseconds kFrameWait{10};

    explicit KitIncubationController(std::chrono::milliseconds length = kSlice, QObject *parent = nullptr);

    // Slices run so far (tests and benchmarks read it).
    int slicesRun() const { return m_slices; }
    // Turns in which a slice was due right after a window drew a frame and
    // waited for the next turn instead.
    int slicesPutOff() const { return m_putOff; }

protected:
    void incubatingObjectCountChanged(int count) override;

private:
    void slice();
    void watchWindows();
    void frameDrawn();
    void nextSliceNextTurn();

    QTimer m_timer;
    std::chrono::milliseconds m_slice;
    int m_slices = 0;
    int m_putOff = 0;
    int m_incubating = 0;
    // A window drew a frame since the last slice was due.
    bool m_frameSinceSlice = false;
    // The running slice finished an object.
    bool m_finishedInSlice = false;
    // The next slice waits for a frame.
    bool m_waitingForFrame = false;
};

// Gives `engine` this controller unless it has one already. Call before a
// window shows the engine's objects (the first window sets Qt's own on an
// engine without one). The engine keeps a plain pointer to its controller
// until it is destroyed, so the controller must outlive the engine.
void installKitIncubation(QQmlEngine &engine, KitIncubationController &controller);
