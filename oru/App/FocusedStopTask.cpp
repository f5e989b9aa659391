/*
 * Keeps a list of windows with the action each one published, and looks up the focused window's
 * entry afresh whenever the action is read or run. Publishing, a window's destruction and a focus
 * change all end in one check. It compares availability with the last announced state and signals
 * only when that flips.
 */
#include "oru/App/FocusedStopTask.h"

#include "oru/Platform/Log.h"

#include <QGuiApplication>

#include <algorithm>

FocusedStopTask::FocusedStopTask(QObject *parent)
    : FocusedStopTask([] { return QGuiApplication::focusWindow(); }, parent)
{
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &FocusedStopTask::announceIfChanged);
}

FocusedStopTask::FocusedStopTask(FocusSource focus, QObject *parent)
    : QObject(parent)
    , m_focus(std::move(focus))
{
}

void FocusedStopTask::publish(QWindow *window, Action action)
{
    if (!window)
        return;
    auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &e) { return e.window == window; });
    if (!action) {
        if (found != m_entries.end())
            m_entries.erase(found);
    } else if (found != m_entries.end()) {
        found->action = std::move(action);
    } else {
        m_entries.push_back({window, std::move(action)});
        connect(window, &QObject::destroyed, this, &FocusedStopTask::forget);
    }
    announceIfChanged();
}

FocusedStopTask::Action FocusedStopTask::value() const
{
    QWindow *focused = m_focus ? m_focus() : nullptr;
    if (!focused)
        return {};
    const auto found =
        std::find_if(m_entries.cbegin(), m_entries.cend(), [&](const Entry &e) { return e.window == focused; });
    return found != m_entries.cend() ? found->action : Action{};
}

bool FocusedStopTask::run()
{
    // Holds a copy, so the action may publish a replacement or remove its own entry while it runs
    // without destroying the function being executed.
    const Action action = value();
    if (!action) {
        qCInfo(ORU_LOG_APP("Shell")) << "Stop Errand with no errand to stop in the front window; nothing is stopped";
        return false;
    }
    action();
    return true;
}

void FocusedStopTask::forget()
{
    // A window being destroyed already reads as null through its pointer.
    std::erase_if(m_entries, [](const Entry &e) { return e.window.isNull(); });
    announceIfChanged();
}

void FocusedStopTask::announceIfChanged()
{
    const bool now = available();
    // Swapping one action for another in the focused window emits nothing, because availability
    // stays true; a caller must fetch the action at the moment of use.
    if (now == m_available)
        return;
    m_available = now;
    emit availableChanged();
}
