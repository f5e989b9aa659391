#pragma once
// What stops the program before it starts, and how the person hears of it.
//
// A start is refused when the data folder's root (ORU_HOME) is unusable, when
// the folders O.ru writes cannot be made or written there, or when a service
// address is mistyped. Each reason goes to standard error, as a terminal user
// expects; a person who started O.ru from the desktop's menu sees no terminal,
// so the same sentences also show in a small message window whenever a
// display can be reached. The program then ends with kExitStatus.
#include "oru/App/AppWidgets.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace StartupRefusal {

inline constexpr int kExitStatus = 2;
// The window's own words (the reasons follow them).
inline constexpr const char *kTitle = AppRefusalNotice::kTitle;
inline constexpr const char *kHeadline = AppRefusalNotice::kHeadline;

// Every reason this start cannot go on, as sentences for the person, in the
// order they should be mended; empty when nothing stands in the way. Makes
// the program's folders when they are missing (as the start would).
QStringList problems();

// The sentence for a folder O.ru could not make or use: what failed, then
// what to do about it. `homeVariable` is ORU_HOME's value (empty when unset).
QString folderProblem(const QString &failure, const QString &homeVariable);

// Whether Qt's platform of that name draws windows a person sees
// ("xcb", "wayland", …); not "offscreen" or "minimal".
bool platformShowsWindows(const QString &platformName);

// Whether a display may be reachable, from the environment alone (nothing is
// opened): a platform asked for that draws windows, or a DISPLAY or
// WAYLAND_DISPLAY to connect to.
bool displayMayBeReachable();

// The message window for `problems` (a widget message box), not shown.
// Needs a widget application (the only kind of window made of widgets is
// this notice and the tray's).
std::unique_ptr<QObject> makeNotice(const QStringList &problems);

// Writes each problem to standard error, then, when a display can be reached,
// shows the notice until the person closes it (a display that cannot be
// opened after all leaves standard error as the only word). Call before any
// application object exists. Returns kExitStatus.
int refuse(int &argc, char **argv, const QStringList &problems);

} // namespace StartupRefusal
