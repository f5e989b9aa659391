#include "oru/App/WindowPlacement.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QScreen>
#include <QWindow>

#include <memory>

namespace WindowPlacement {

QRect fitted(QRect content, QMargins frame, QRect available, bool shrink, QSize least)
{
    // Where the content may lie so that its frame stays inside.
    const QRect inside = available.marginsRemoved(frame);
    if (inside.isEmpty())
        return content;
    if (shrink) {
        const QSize size = content.size().boundedTo(inside.size()).expandedTo(least);
        content.setSize(size);
    }
    if (content.right() > inside.right())
        content.moveRight(inside.right());
    if (content.bottom() > inside.bottom())
        content.moveBottom(inside.bottom());
    // Last, so that a window larger than the area shows its top left corner.
    if (content.left() < inside.left())
        content.moveLeft(inside.left());
    if (content.top() < inside.top())
        content.moveTop(inside.top());
    return content;
}

QRect placed(QSize size, QMargins frame, std::optional<QRect> over, QRect available, bool shrink, QSize least)
{
    QRect content(QPoint(), size);
    content.moveCenter(over ? over->center() : available.center());
    return fitted(content, frame, available, shrink, least);
}

namespace {

QScreen *screenOfWindow(const QWindow &window)
{
    if (QScreen *screen = window.screen())
        return screen;
    return QGuiApplication::primaryScreen();
}

void placeWindowAt(QWindow &window, const QRect &content)
{
    if (content.size() != window.size())
        window.resize(content.size());
    if (content.topLeft() != window.position())
        window.setPosition(content.topLeft());
}

} // namespace

namespace {

// Where `window` of its present size opens, over `over` when that shows.
QRect openingPlace(const QWindow &window, const QWindow *over, bool shrink, QScreen &screen)
{
    const bool overShows = over && over != &window && over->isVisible();
    // The main window's decoration is what this window will get too; before
    // any window shows there is none to go by.
    const QMargins frame = overShows ? over->frameMargins() : QMargins();
    const std::optional<QRect> anchor = overShows ? std::optional<QRect>(over->frameGeometry()) : std::nullopt;
    return placed(window.size(), frame, anchor, screen.availableGeometry(), shrink, window.minimumSize());
}

} // namespace

void placeOnOpening(QWindow &window, const QWindow *over, bool shrink)
{
    const bool overShows = over && over != &window && over->isVisible();
    QScreen *screen = overShows ? over->screen() : screenOfWindow(window);
    if (!screen)
        return;
    if (window.screen() != screen)
        window.setScreen(screen);
    const QRect opening = openingPlace(window, over, shrink, *screen);
    placeWindowAt(window, opening);

    // Its content may still grow as it lays itself out, and its frame is known
    // only once shown: after its first frame it is placed again for the size
    // it took (unless the person moved it already), and kept on the screen.
    auto *quick = qobject_cast<QQuickWindow *>(&window);
    if (!quick)
        return;
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        quick, &QQuickWindow::frameSwapped, quick,
        [connection, target = QPointer<QQuickWindow>(quick), anchor = QPointer<const QWindow>(over), shrink,
         where = opening.topLeft()] {
            QObject::disconnect(*connection);
            if (!target)
                return;
            QScreen *now = screenOfWindow(*target);
            if (now && target->position() == where && target->size() != QSize())
                placeWindowAt(*target, openingPlace(*target, anchor.data(), shrink, *now));
            keepOnScreen(*target, shrink);
        },
        Qt::QueuedConnection);
}

void keepOnScreen(QWindow &window, bool shrink)
{
    QScreen *screen = screenOfWindow(window);
    if (!screen)
        return;
    placeWindowAt(window, fitted(window.geometry(), window.frameMargins(), screen->availableGeometry(), shrink,
                          window.minimumSize()));
}

} // namespace WindowPlacement
