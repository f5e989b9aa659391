/*
 * Supplies a scene graph node spanning the item under the software renderer, and none under other
 * renderers or when the item has no area.
 */
#include "oru/Interface/Answer/RepaintWhole.h"

#include <QQuickWindow>
#include <QSGRenderNode>
#include <QSGRendererInterface>

namespace {

// A node the software renderer counts as covering its rectangle, which
// paints nothing there.
class CoverNode : public QSGRenderNode
{
public:
    void setRect(const QRectF &rect)
    {
        if (m_rect == rect)
            return;
        m_rect = rect;
        markDirty(QSGNode::DirtyGeometry);
    }
    void render(const RenderState *) override {}
    RenderingFlags flags() const override { return BoundedRectRendering; }
    QRectF rect() const override { return m_rect; }

private:
    QRectF m_rect;
};

} // namespace

RepaintWhole::RepaintWhole(QQuickItem *parent) : QQuickItem(parent)
{
    // Without this flag Qt Quick does not call updatePaintNode().
    setFlag(ItemHasContents);
}

QSGNode *RepaintWhole::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    const QQuickWindow *shown = window();
    const bool software = shown && shown->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    // When null is returned, the old node has to be deleted here.
    if (!software || width() <= 0 || height() <= 0) {
        delete oldNode;
        return nullptr;
    }
    auto *node = oldNode ? static_cast<CoverNode *>(oldNode) : new CoverNode;
    node->setRect(QRectF(0, 0, width(), height()));
    return node;
}

void RepaintWhole::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The node's rectangle is in item coordinates, so a move leaves it as it is and only a new
    // size calls for an update.
    if (newGeometry.size() != oldGeometry.size())
        update();
}
