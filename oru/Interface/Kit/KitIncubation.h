#pragma once
// Making QML objects asynchronously (a Loader with `asynchronous: true`, the
// rows a list view makes ahead of the visible ones) in short slices between
// the interface thread's other work: events, input and frames run between
// two slices, so a large view appears over a few frames without holding the
// window still for longer than one slice and the object being made then.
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
    static constexpr std::chrono::milliseconds kSlice{3};

    explicit KitIncubationController(std::chrono::milliseconds length = kSlice, QObject *parent = nullptr);

    // Slices run so far (tests and benchmarks read it).
    int slicesRun() const { return m_slices; }

protected:
    void incubatingObjectCountChanged(int count) override;

private:
    void slice();

    QTimer m_timer;
    std::chrono::milliseconds m_slice;
    int m_slices = 0;
};

// Gives `engine` this controller unless it has one already. Call before a
// window shows the engine's objects (the first window sets Qt's own on an
// engine without one). The engine keeps a plain pointer to its controller
// until it is destroyed, so the controller must outlive the engine.
void installKitIncubation(QQmlEngine &engine, KitIncubationController &controller);
