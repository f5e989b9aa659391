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

// The pictures drawn for the list are kept beside it, so that a launch
// hands them over without drawing them: drawing one reads its SVG, which
// brings the SVG renderer's code and the maths library's tables into every
// launch. They are kept for one build of the program only (`programId`):
// another build may draw its icons otherwise.
//
// The pictures' bytes: a mark, the program's id, then each picture's id,
// size and premultiplied ARGB pixels. Pictures over the limit or at no
// sensible size, of an id that names no icon, or whose pixels do not match
// their size are left out; bytes of another program or another form give
// none.
QByteArray picturesToBytes(const QList<KitIconPicture> &pictures, const QByteArray &programId);
QList<KitIconPicture> picturesFromBytes(const QByteArray &bytes, const QByteArray &programId);
// This build of the program's id (its linker's build id); empty when it has
// none, and then no pictures are kept.
QByteArray programId();
// The pictures' file beside the list's file.
QString picturesFile(const QString &file);

// The list's file in the program's cache folder; empty when there is none.
QString standardFile();

// Reads `file` and hands over the pictures kept for it, and has its other
// icons drawn on a worker thread; from now on the icons the providers hand
// out are noted. Returns how many were asked for.
int prepare(const QString &file);
// Ends the noting started by prepare() and writes what was noted to `file`,
// and its pictures beside it, on a worker thread, unless the files already
// say the same. Nothing is written when nothing was noted.
void remember(const QString &file);

} // namespace LaunchIcons
