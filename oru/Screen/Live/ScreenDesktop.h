#pragma once
// The desktop's own answers behind the live screen system: which windows the
// window manager shows and who owns them (X11's EWMH hints, or the
// accessibility bus's active frames where there is no X server), whether
// the session is locked (logind), and which process an app's helper works
// for. The deciding steps are pure functions over what was read, so tests
// give them the facts directly.
#include "oru/Screen/Live/AtspiBus.h"
#include "oru/Screen/Live/ScreenSystem.h"

#include <QDBusConnection>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

// One managed top-level window as the window manager describes it.
struct DesktopWindow
{
    qint32 pid = 0;                // 0 when the window names no process
    QStringList types;             // "_NET_WM_WINDOW_TYPE_NORMAL", ...
    QStringList states;            // "_NET_WM_STATE_HIDDEN", ...
    bool viewable = true;          // mapped and shown
    bool active = false;           // the window with the keyboard focus
};

namespace ScreenDesktop {

// The window list from windows bottom to top (the stacking order), with the
// active window first and the rest top to bottom. `appId` names the desktop
// app of a pid (none when unknown).
ScreenWindowList windowList(const QList<DesktopWindow> &bottomToTop,
                               const std::function<std::optional<QString>(qint32)> &appId);
// A window's layer: 0 for ordinary application windows and dialogs, 3 when
// kept above the others, 20 for docks and panels, 101 for menus, pop-ups,
// notices and splash screens.
qint64 layerOf(const DesktopWindow &window);

// Reads the managed windows from the X server named by $DISPLAY; none when
// there is no X server or no window manager publishing its list.
std::optional<QList<DesktopWindow>> x11Windows();
// The windows the accessibility bus shows: each app's frames, the active
// one first. For desktops without X (Wayland).
ScreenWindowList accessibleWindows(const AtspiBus &bus,
                                      const std::function<std::optional<QString>(qint32)> &appId);

// The lock decision over the session's logind properties (absent when they
// could not be read): no answer, or a session not in the foreground, counts
// as locked; a missing "LockedHint" as unlocked; a hint that is not a
// boolean as locked.
bool lockedFrom(const std::optional<QVariantMap> &session);
// The properties of this process's logind session, or none.
std::optional<QVariantMap> logindSession(const QDBusConnection &systemBus, qint32 pid);

// Whether the desktop's accessibility switch is on (org.a11y.Status).
bool accessibilityEnabled(const QDBusConnection &sessionBus);

// The process `pid` works for: inside an app's own scope (its control
// group), the oldest ancestor still in that scope; outside one, the process
// itself. None when the process cannot be read.
std::optional<qint32> responsibleFor(qint32 pid, const QString &proc = QStringLiteral("/proc"));

} // namespace ScreenDesktop
