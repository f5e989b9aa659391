#pragma once
// Finding and pressing what a person sees in a program window, for the
// end-to-end tests of the app.
#include <QAccessible>
#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace AppTest {

inline void collectItems(QQuickItem *item, QList<QQuickItem *> &out)
{
    out.append(item);
    for (QQuickItem *child : item->childItems())
        collectItems(child, out);
}

inline QString accessibleName(QQuickItem *item)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// The visible, enabled item a person would find by this name: an icon
// button's help text, a control's accessible name, or a button's text.
inline QQuickItem *findNamed(QQuickWindow &window, const QString &name)
{
    // Items a list has already let go of are gone before the search, and the
    // ones it made since are laid out (a row places its children only when
    // the next frame is prepared), as they would be on a person's screen.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window.grabWindow();
    QQuickItem *root = window.contentItem();
    while (root->parentItem())
        root = root->parentItem();
    QList<QQuickItem *> items;
    collectItems(root, items);
    for (QQuickItem *item : std::as_const(items)) {
        if (!item->isVisible() || !item->isEnabled() || item->width() <= 0 || item->height() <= 0)
            continue;
        if (item->property("help").toString() == name || accessibleName(item) == name)
            return item;
    }
    for (QQuickItem *item : std::as_const(items)) {
        if (item->isVisible() && item->isEnabled() && item->inherits("QQuickAbstractButton")
            && item->property("text").toString() == name)
            return item;
    }
    return nullptr;
}

inline void click(QQuickWindow &window, QQuickItem *item)
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

} // namespace AppTest
