#pragma once
// Everything the screen tools ask the running system: whether screen control
// is switched on and possible, whether the screen is locked, which windows
// are showing, who a process is and which app it works for. The tools never
// ask the system directly, so tests give them a system of their own.
#include "oru/Screen/Live/ScreenApp.h"

#include <QHash>
#include <QList>
#include <QString>

#include <mutex>
#include <optional>

// One window on the screen.
struct ScreenWindowEntry
{
    qint32 pid = 0;
    // 0 for ordinary application windows; higher for windows kept above
    // them (always-on-top 3, panels and docks 20, pop-ups and notices 101).
    qint64 layer = 0;
    bool onScreen = true;
    bool operator==(const ScreenWindowEntry &) const = default;
};

// One running app that owns a listed window.
struct ScreenAppEntry
{
    std::optional<QString> bundle;
    // An app the person works in: it owns an ordinary top-level window that
    // shows in the task bar (the counterpart of an app with a Dock icon).
    bool regular = false;
    bool operator==(const ScreenAppEntry &) const = default;
};

// Windows front to back (the focused window first), and the apps that own
// them by pid.
struct ScreenWindowList
{
    QList<ScreenWindowEntry> windows;
    QHash<qint32, ScreenAppEntry> apps;
    bool operator==(const ScreenWindowList &) const = default;
};

class ScreenSystem
{
public:
    virtual ~ScreenSystem() = default;
    // This application's process id.
    virtual qint32 own() const = 0;
    // The person's Screen switch ("oru-screen-enabled", off when absent).
    virtual bool enabled() const = 0;
    // The accessibility bus is reachable and toolkits publish their trees.
    virtual bool trusted() const = 0;
    // The session is locked, or its state cannot be told.
    virtual bool locked() const = 0;
    virtual ScreenWindowList windows() const = 0;
    // Describes a process; never fails (unknown parts stay absent).
    virtual ScreenApp app(qint32 pid) const = 0;
    // The process `pid` works for (itself for an app's main process), or
    // none when that cannot be told.
    virtual std::optional<qint32> responsible(qint32 pid) const = 0;
};

// The stop flag of one screen call: set once from the errand's cancellation
// on any thread, read before and after every accessibility request.
class ScreenStop
{
public:
    void stop()
    {
        std::lock_guard guard(m_lock);
        m_stopped = true;
    }
    bool isStopped() const
    {
        std::lock_guard guard(m_lock);
        return m_stopped;
    }

private:
    mutable std::mutex m_lock;
    bool m_stopped = false;
};
