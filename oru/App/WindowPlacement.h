#pragma once
// Where the program's windows open: wholly on the screen, centred on the
// main window when it shows, else on the screen. A window too large for the
// screen's free area is made smaller (never below its own minimum); one the
// window manager left partly outside is moved in once it first draws, since
// only then are its frame and its final size known. Interface thread.
#include <QMargins>
#include <QRect>
#include <QSize>

#include <optional>

class QWindow;

namespace WindowPlacement {

// The content rectangle (frame excluded) of a window whose frame must lie
// inside `available`: `content` moved (and, with `shrink`, made smaller, down
// to `least` at most) by as little as it takes. A window larger than the area
// even at its least size keeps its top left corner, with its title bar, in it.
QRect fitted(QRect content, QMargins frame, QRect available, bool shrink, QSize least = {});

// Where a window of `size` opens: centred on `over` (the frame of the window
// it belongs to) or, without one, on `available`, then fitted as above.
QRect placed(QSize size, QMargins frame, std::optional<QRect> over, QRect available, bool shrink,
             QSize least = {});

// Gives `window`, not shown yet, its opening place: over `over` when that
// window shows, else on the screen `window` is on (its frame guessed from
// `over`'s), and keeps it inside the screen once it first draws. `shrink`:
// whether the window may be made smaller to fit.
void placeOnOpening(QWindow &window, const QWindow *over, bool shrink);

// Moves (and with `shrink`, shrinks) a shown `window` back wholly inside its
// screen's free area; nothing when it already is.
void keepOnScreen(QWindow &window, bool shrink);

} // namespace WindowPlacement
