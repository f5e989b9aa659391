#pragma once
// The frames of a Qt Quick window as a person waits for them, whichever of
// Qt's loops draws them. Qt's basic loop draws a frame on the interface
// thread in the update request it takes; the threaded loop polishes there,
// then hands the changed items to the render thread's scene graph while the
// interface thread waits (for the frame before it to be done as well), and
// draws on the render thread while the interface thread goes on.
//
// Per frame:
//   began     the window took its update request (interface thread);
//   polished  its items were polished (interface thread);
//   released  the interface thread went on: everything from `began` to here
//             held the thread, waits for the render thread included;
//   synced    the scene graph took the changes (where the loop syncs);
//   rendered  drawn, before being shown (where the loop draws);
//   presented shown in the window (frameSwapped).
// and the processor time the interface thread used from `began` to
// `released` (heldCpuMs): what the frame itself cost it, without what a
// loaded machine (or the host of a virtual one) took away meanwhile.
// The stamps made on the render thread are taken under a lock and matched to
// the update request during which the scene graph synced.
#include "bench/BenchLatencies.h"

#include <QEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QThread>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace OruBench {

struct FrameTimes
{
    using Time = std::chrono::steady_clock::time_point;
    Time began{}, polished{}, released{};
    std::optional<Time> synced, rendered, presented;
    double cpuAtBeganMs = 0, cpuAtReleasedMs = 0;

    static double ms(Time from, Time to) { return millisecondsSince(from, to); }
    // What the frame held the interface thread for.
    double heldMs() const { return ms(began, released); }
    // The processor time the interface thread used meanwhile.
    double heldCpuMs() const { return cpuAtReleasedMs - cpuAtBeganMs; }
    double polishMs() const { return ms(began, polished); }
    // From the polish's end to the scene graph's sync done: with a render
    // thread, the interface thread's wait for it to take the sync as well.
    double syncMs() const { return ms(polished, synced.value_or(released)); }
    // Drawing, where it ran: from the sync's end to the drawn frame.
    std::optional<double> renderMs() const
    {
        if (!synced || !rendered)
            return std::nullopt;
        return ms(*synced, *rendered);
    }
    // From the update request to the frame shown.
    std::optional<double> toPresentedMs() const
    {
        if (!presented)
            return std::nullopt;
        return ms(began, *presented);
    }
};

class FrameClock : public QObject
{
public:
    using Time = FrameTimes::Time;

    // `released` is told, on the interface thread, each frame's index as the
    // thread goes on from it (its render-thread stamps may follow later).
    explicit FrameClock(QQuickWindow &window, std::function<void(std::size_t)> released = {})
        : m_window(&window), m_released(std::move(released))
    {
        window.installEventFilter(this);
        connect(&window, &QQuickWindow::afterAnimating, this, [this] { stampPolished(); }, Qt::DirectConnection);
        connect(&window, &QQuickWindow::afterSynchronizing, this, [this] { stampSynced(); }, Qt::DirectConnection);
        connect(&window, &QQuickWindow::afterRendering, this, [this] { stampRendered(); }, Qt::DirectConnection);
        connect(&window, &QQuickWindow::frameSwapped, this, [this] { stampPresented(); }, Qt::DirectConnection);
    }
    ~FrameClock() override
    {
        if (m_window)
            m_window->removeEventFilter(this);
    }

    // `began` is told, on the interface thread, each frame's index as the
    // window takes its update request, before the frame's clock starts.
    void onBegan(std::function<void(std::size_t)> began) { m_began = std::move(began); }

    // A copy of the frame's times as they stand (render-thread stamps may not
    // have come yet).
    FrameTimes frame(std::size_t index) const
    {
        QMutexLocker hold(&m_lock);
        return index < m_frames.size() ? m_frames[index] : FrameTimes{};
    }
    std::size_t count() const
    {
        QMutexLocker hold(&m_lock);
        return m_frames.size();
    }
    // Whether every frame the scene graph drew has been shown: a frame whose
    // sync found nothing to draw is never shown.
    bool settled() const
    {
        QMutexLocker hold(&m_lock);
        return m_shownUpTo == m_drawnUpTo;
    }

    // Frames drawn on another thread than the interface thread's.
    std::size_t drawnElsewhere() const
    {
        QMutexLocker hold(&m_lock);
        return m_drawnElsewhere;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window || event->type() != QEvent::UpdateRequest || m_inside)
            return false;
        // The window's own handling of the request runs here, inside the
        // stamps; the filter then takes the event as handled.
        if (m_began)
            m_began(count());
        std::size_t index;
        {
            QMutexLocker hold(&m_lock);
            index = m_frames.size();
            m_frames.push_back({});
            m_frames.back().cpuAtBeganMs = threadCpuMilliseconds();
            m_frames.back().began = Clock::now();
            m_frames.back().polished = m_frames.back().began;
            m_open = index;
        }
        m_inside = true;
        m_window->event(event);
        m_inside = false;
        {
            QMutexLocker hold(&m_lock);
            m_frames[index].released = Clock::now();
            m_frames[index].cpuAtReleasedMs = threadCpuMilliseconds();
            m_open.reset();
        }
        if (m_released)
            m_released(index);
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;

    void stampPolished()
    {
        QMutexLocker hold(&m_lock);
        if (m_open)
            m_frames[*m_open].polished = Clock::now();
    }
    // A sync outside an update request (a window shown or resized, a grab)
    // belongs to no measured frame: what it draws is not stamped.
    void stampSynced()
    {
        QMutexLocker hold(&m_lock);
        m_syncedFrame = m_open;
        if (m_syncedFrame)
            m_frames[*m_syncedFrame].synced = Clock::now();
    }
    void stampRendered()
    {
        QMutexLocker hold(&m_lock);
        if (!m_syncedFrame)
            return;
        m_frames[*m_syncedFrame].rendered = Clock::now();
        m_drawnUpTo = *m_syncedFrame + 1;
        m_drawnElsewhere += QThread::currentThread() != thread();
    }
    void stampPresented()
    {
        QMutexLocker hold(&m_lock);
        if (!m_syncedFrame)
            return;
        FrameTimes &times = m_frames[*m_syncedFrame];
        if (times.rendered && !times.presented) {
            times.presented = Clock::now();
            m_shownUpTo = *m_syncedFrame + 1;
        }
    }

    // Held as the object it is: the filter still sees the window's events
    // while its destructor runs (it hides itself), when it is a window but no
    // longer a QQuickWindow and may only be compared as an object.
    QPointer<QObject> m_window;
    std::function<void(std::size_t)> m_released, m_began;
    mutable QMutex m_lock;
    std::vector<FrameTimes> m_frames;
    std::optional<std::size_t> m_open, m_syncedFrame;
    std::size_t m_drawnUpTo = 0, m_shownUpTo = 0, m_drawnElsewhere = 0;
    bool m_inside = false;
};

} // namespace OruBench
