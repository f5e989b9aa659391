#pragma once
// The icons the main window's first screens draw, remembered from one launch
// to the next: each icon is drawn from its SVG the first time a screen shows
// it, on the interface thread and inside the frame that shows it, and the
// reopened conversation's first frame showed a score of them. The launch
// reads the list the last launch wrote and has those icons drawn on a worker
// thread while the window is read and made; the providers then hand them
// over. What this launch's screens ask for in their first seconds is written
// back for the next launch (only when it changed). A missing, unreadable or
// stale list only means icons are drawn where they are shown, as before.
#include "oru/Interface/Kit/KitSymbols.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace LaunchIcons {

// At most this many icons are kept and drawn ahead.
inline constexpr int kLimit = 64;

// The list's text: one icon a line, "<width>x<height> <image id>".
QByteArray toText(const QList<KitIconUse> &uses);
// The icons of a list's text, at most kLimit; lines that do not name an icon
// at a sensible size are left out.
QList<KitIconUse> fromText(const QByteArray &text);

// The list's file in the program's cache folder; empty when there is none.
QString standardFile();

// Reads `file` and has its icons drawn on a worker thread; from now on the
// icons the providers hand out are noted. Returns how many were asked for.
int prepare(const QString &file);
// Ends the noting started by prepare() and writes what was noted to `file`,
// on a worker thread, unless the file already says the same. Nothing is
// written when nothing was noted.
void remember(const QString &file);

} // namespace LaunchIcons
