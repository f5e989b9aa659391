#pragma once
// Whether this desktop has a tray, asked before the application object is
// made: only a program with a tray needs the widget toolkit (its tray item and
// menu are widgets), so the answer picks the kind of application object and
// whether the tray's module is loaded at all.
//
// A tray is there the way the toolkit's own tray check finds one on Linux:
// a StatusNotifier host registered with the session bus's
// org.kde.StatusNotifierWatcher (its IsStatusNotifierHostRegistered
// property), or, on X11, an X client owning the _NET_SYSTEM_TRAY_S<screen>
// selection of the default screen (an XEmbed tray). Where either cannot be
// told for sure, the answer leans to "tray": a wrong "tray" costs the memory
// of a module that the shell's own check then leaves unused, a wrong "no
// tray" would lose the tray item. Main thread, before or after the
// application object.
#include <QString>

#include <optional>

class QDBusConnection;

namespace TrayPresence {

// What the session bus said about a StatusNotifier host.
enum class Watcher {
    noBus,       // no session bus to ask
    absent,      // the bus has no StatusNotifierWatcher
    noHost,      // the watcher answered: no host registered
    host,        // the watcher answered: a host is registered
    unclear,     // the watcher is there but its answer could not be read
};

// What the X server said about the tray selection.
enum class XTray {
    notX11,      // the program will not run on X11 (another platform asked for)
    noDisplay,   // no display named, or none could be opened
    unowned,     // nobody owns the screen's tray selection
    owned,       // a tray owns it
};

struct Facts
{
    Watcher watcher = Watcher::noBus;
    XTray x = XTray::notX11;
};

// The decision from what was found.
bool hasTray(const Facts &facts);

// Asks `bus`'s StatusNotifierWatcher (a blocking call of at most `timeoutMs`).
Watcher askWatcher(const QDBusConnection &bus, int timeoutMs = 1000);
// Asks the session bus, on a connection of its own that is closed after.
Watcher askSessionWatcher();

// Whether the program may run on X11, from QT_QPA_PLATFORM's value and
// whether DISPLAY names a display (nothing is opened): no platform asked for,
// or X11 among those asked for, with a display. A Wayland session that would
// run on Wayland after all still counts (leaning to "tray").
bool mayRunOnX11(const QString &platformVariable, bool x11Display);
// Asks the X server named `display` (empty: $DISPLAY) who owns the tray
// selection of its default screen. With `keepOpen` the connection stays
// open until releaseXConnection(): an X server whose last client leaves
// resets itself, and a connection opened meanwhile (the application
// object's, right after) waits some 50 ms for the reset.
XTray askXServer(const QByteArray &display = {}, bool keepOpen = false);
// Closes the connection a kept-open ask left open (nothing when none is).
void releaseXConnection();

// Everything above for this process's session; the X connection, if one
// was opened, is kept open until releaseXConnection().
Facts facts();
// hasTray(facts()).
bool thisDesktopHasTray();

} // namespace TrayPresence
