/*
 * Keeps a clock that moves only when a caller runs the queue, so timed behaviour needs no real
 * waiting. Actions are queued in order of due time; firing takes the front one and moves the clock
 * up to it.
 */
#include "support/Interface/Answer/RecordingAnswerPlatform.h"

#include <algorithm>

void RecordingAnswerPlatform::after(int ms, QObject *context, std::function<void()> action)
{
    auto timer = std::make_shared<Timer>();
    timer->due = m_now + ms;
    timer->context = std::make_shared<QObject *>(context);
    timer->hadContext = context != nullptr;
    timer->action = std::move(action);
    if (context) {
        std::weak_ptr<QObject *> weak = timer->context;
        QObject::connect(context, &QObject::destroyed, [weak] {
            if (auto p = weak.lock())
                *p = nullptr;
        });
    }
    m_lastDelay = ms;
    m_pending.append(timer);
    // A stable sort keeps timers due at the same moment in the order they were asked for.
    std::stable_sort(m_pending.begin(), m_pending.end(),
                     [](const auto &a, const auto &b) { return a->due < b->due; });
}

bool RecordingAnswerPlatform::fireNext()
{
    while (!m_pending.isEmpty()) {
        auto timer = m_pending.takeFirst();
        m_now = std::max(m_now, timer->due);
        // A timer asked for without a context also holds null, so hadContext tells it from one
        // whose context has died.
        if (timer->hadContext && !*timer->context)
            continue;
        timer->action();
        return true;
    }
    return false;
}

void RecordingAnswerPlatform::advance(int ms)
{
    const qint64 until = m_now + ms;
    while (!m_pending.isEmpty() && m_pending.first()->due <= until) {
        if (!fireNext())
            break;
    }
    m_now = std::max(m_now, until);
}
