#pragma once
// Has the software renderer take the item's whole area as one rectangle to
// draw again whenever the item moves in the window, and draws nothing itself.
//
// When a scrolling view moves its content, every node in it moved, and the
// software renderer gathers what to draw again node by node: each node's
// rectangle, where it is now and where it was, added to one region in front
// to back order. Text lines of many widths make that region dozens of
// rectangles, and every node in the window is tested against it, added to
// it, and the background filled through it, rectangle by rectangle. Placed
// in front of the content over the part that can be seen, and moved with
// it (it stays where it is on screen, but its place in the content changes),
// this item's rectangle comes first: the region is that one rectangle, each
// node's part of it is found at once, and the background is filled in one
// piece. Everything in that rectangle was drawn again anyway, since all of
// it moved; what shows is the same. With the other renderers, which draw the
// whole window every frame, it makes no node at all.
#include <QQuickItem>

class RepaintWhole : public QQuickItem
{
    Q_OBJECT
public:
    explicit RepaintWhole(QQuickItem *parent = nullptr);

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
};
