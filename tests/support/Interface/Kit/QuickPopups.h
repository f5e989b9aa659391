#pragma once

// Clicking a drawn item and finding the popups (menus, dialogs) under a
// drawn view, for tests that check a view makes its popups only when first
// asked for and that they act on what asked for them.

#include <QList>
#include <QObject>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace OruTestSupport {

// The popups of class `className` (or inheriting it) under `root`.
inline QList<QObject *> popupsUnder(const QQuickItem &root, const char *className = "QQuickPopup")
{
    QList<QObject *> found;
    for (QObject *object : root.findChildren<QObject *>())
        if (object->inherits(className))
            found << object;
    return found;
}

// A click with `button` in the middle of `item`, through its window.
inline void clickCentre(QQuickItem &item, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseClick(item.window(), button, Qt::NoModifier,
                      item.mapToScene(QPointF(item.width() / 2, item.height() / 2)).toPoint());
}

// The menu under `root` that is open, if any.
inline QObject *openMenuUnder(const QQuickItem &root)
{
    for (QObject *menu : popupsUnder(root, "QQuickMenu"))
        if (menu->property("opened").toBool())
            return menu;
    return nullptr;
}

// The items of an open menu, in its order.
inline QList<QQuickItem *> menuItemsOf(const QObject &menu)
{
    QList<QQuickItem *> items;
    for (QQuickItem *item : menu.findChildren<QQuickItem *>())
        if (item->inherits("QQuickMenuItem"))
            items << item;
    return items;
}

} // namespace OruTestSupport
