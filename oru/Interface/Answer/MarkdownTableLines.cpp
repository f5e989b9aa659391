/*
 * Draws a table's row fills, the lines between its cells and its outer frame as one item made of
 * filled rectangles. Signals from the grid and from the cells it follows end in cellsChanged(),
 * which only asks for a polish. The polish reads the cells afresh, works out the list of
 * rectangles and asks for a repaint only when that list differs from the one held. The paint step
 * then hands the list to a single painter node under the software renderer, or to one rectangle
 * node per piece under the others.
 */
#include "oru/Interface/Answer/MarkdownTableLines.h"

#include <QMetaProperty>
#include <QQuickWindow>
#include <QPainter>
#include <QSGRectangleNode>
#include <QSGRenderNode>
#include <QSGRendererInterface>

#include <algorithm>

namespace {

// The cell properties a drawing depends on, besides the cell's geometry.
constexpr const char *kCellProperties[] = {"cellRow", "cellColumn", "fill", "lastRow", "lastColumn"};

// Paints the rectangles with the software renderer's painter, each as a
// rectangle item of its own paints: its size rounded out to whole pixels,
// placed where the item would be, without smoothing.
class PaintedPieces : public QSGRenderNode
{
public:
    explicit PaintedPieces(QQuickWindow *window) : m_window(window) {}

    // The bounds unite the same rounded-out rectangles that render() fills, because flags()
    // promises that nothing is painted outside rect().
    void setPieces(const QList<MarkdownTableLines::Piece> &pieces)
    {
        m_pieces = pieces;
        m_bounds = QRectF();
        for (const MarkdownTableLines::Piece &piece : pieces)
            m_bounds |= QRectF(piece.at, QRectF(QPointF(), piece.size).toAlignedRect().size());
        markDirty(QSGNode::DirtyMaterial);
    }

    void render(const RenderState *state) override
    {
        auto *painter = m_window ? static_cast<QPainter *>(m_window->rendererInterface()->getResource(
                                       m_window, QSGRendererInterface::PainterResource))
                                 : nullptr;
        // The part to paint, in the window's own coordinates (set before the
        // transform): the part of the frame drawn anew, within the clips
        // the table is in. None, and nothing is seen.
        const QRegion *clip = state->clipRegion();
        if (!painter || !clip || clip->isEmpty())
            return;
        painter->save();
        painter->setClipRegion(*clip, Qt::ReplaceClip);
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setOpacity(inheritedOpacity());
        const QTransform base = matrix()->toTransform();
        for (const MarkdownTableLines::Piece &piece : std::as_const(m_pieces)) {
            // The piece's own offset applies first, then the item's matrix: a piece at (10, 20) in
            // a table placed at (100, 50) starts at (110, 70). Only the size is rounded out, so
            // 0.5 by 30.2 is filled as 1 by 31.
            painter->setTransform(QTransform::fromTranslate(piece.at.x(), piece.at.y()) * base);
            painter->fillRect(QRectF(QPointF(), piece.size).toAlignedRect(), piece.color);
        }
        painter->restore();
    }
    RenderingFlags flags() const override { return BoundedRectRendering; }
    QRectF rect() const override { return m_bounds; }

private:
    // Turns null when the window is destroyed, and render() then paints nothing.
    QPointer<QQuickWindow> m_window;
    QList<MarkdownTableLines::Piece> m_pieces;
    QRectF m_bounds;
};

bool paintsWithPainter(const QQuickWindow *window)
{
    return window && window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
}

} // namespace

MarkdownTableLines::MarkdownTableLines(QQuickItem *parent) : QQuickItem(parent)
{
    // Without this flag the scene graph would never call updatePaintNode().
    setFlag(ItemHasContents);
}

void MarkdownTableLines::setGrid(QQuickItem *grid)
{
    if (m_grid == grid)
        return;
    if (m_grid) {
        disconnect(m_children);
        disconnect(m_grid, nullptr, this, nullptr);
    }
    m_grid = grid;
    if (m_grid) {
        m_children = connect(m_grid, &QQuickItem::childrenChanged, this, [this] { setGridCells(false); });
        // The frame follows the grid's own size.
        connect(m_grid, &QQuickItem::widthChanged, this, &MarkdownTableLines::cellsChanged);
        connect(m_grid, &QQuickItem::heightChanged, this, &MarkdownTableLines::cellsChanged);
    }
    // Lets go of every cell held from the grid before, then follows the new grid's. With a null
    // grid the list ends up empty, and the next polish clears the drawing.
    setGridCells(true);
    emit gridChanged();
}

void MarkdownTableLines::setLineColor(const QColor &color)
{
    if (m_lineColor == color)
        return;
    m_lineColor = color;
    cellsChanged();
    emit lookChanged();
}

void MarkdownTableLines::setLineWidth(double width)
{
    if (m_lineWidth == width)
        return;
    m_lineWidth = width;
    cellsChanged();
    emit lookChanged();
}

void MarkdownTableLines::setFramed(bool framed)
{
    if (m_framed == framed)
        return;
    m_framed = framed;
    cellsChanged();
    emit lookChanged();
}

void MarkdownTableLines::setGridCells(bool all)
{
    // A cell gone (deleted, or moved to another parent) is left out; only
    // cells not yet followed are connected, so a table gaining cells one by
    // one connects each once.
    QList<QPointer<QQuickItem>> kept;
    for (const QPointer<QQuickItem> &cell : std::as_const(m_followed)) {
        if (!cell)
            continue;
        if (all || cell->parentItem() != m_grid)
            disconnect(cell, nullptr, this, nullptr);
        else
            kept.append(cell);
    }
    m_followed = kept;
    if (m_grid) {
        // The cells' properties are known by name only, so their notify signals are connected
        // through the meta-object, which needs cellsChanged() as a method it can find. If the
        // lookup fails, the slot is invalid and these connections are skipped.
        const int changed = metaObject()->indexOfMethod("cellsChanged()");
        const QMetaMethod slot = changed >= 0 ? metaObject()->method(changed) : QMetaMethod();
        for (QQuickItem *cell : m_grid->childItems()) {
            const QMetaObject *meta = cell->metaObject();
            // A child counts as a cell only if it has a "cellRow" property; the grid's other
            // children are passed over.
            if (meta->indexOfProperty("cellRow") < 0 || m_followed.contains(cell))
                continue;
            m_followed.append(cell);
            connect(cell, &QQuickItem::xChanged, this, &MarkdownTableLines::cellsChanged);
            connect(cell, &QQuickItem::yChanged, this, &MarkdownTableLines::cellsChanged);
            connect(cell, &QQuickItem::widthChanged, this, &MarkdownTableLines::cellsChanged);
            connect(cell, &QQuickItem::heightChanged, this, &MarkdownTableLines::cellsChanged);
            connect(cell, &QQuickItem::visibleChanged, this, &MarkdownTableLines::cellsChanged);
            for (const char *name : kCellProperties) {
                const QMetaProperty property = meta->property(meta->indexOfProperty(name));
                if (property.isValid() && property.hasNotifySignal() && slot.isValid())
                    connect(cell, property.notifySignal(), this, slot);
            }
        }
    }
    // Needed even when no cell was connected, since one may have left and its rectangles must go.
    cellsChanged();
}

// Cheap to call often: however many changes arrive before a frame, they share one updatePolish().
void MarkdownTableLines::cellsChanged()
{
    // Worked out once the grid has placed its cells, before the frame.
    polish();
}

QList<MarkdownTableLines::Cell> MarkdownTableLines::cells() const
{
    QList<Cell> cells;
    for (const QPointer<QQuickItem> &item : m_followed) {
        // A cell may have been hidden, deleted or moved since it was followed, so each is checked
        // again here.
        if (!item || !item->isVisible() || item->parentItem() != m_grid)
            continue;
        cells.append({QRectF(item->position(), item->size()), item->property("cellRow").toInt(),
                      item->property("cellColumn").toInt(), item->property("fill").value<QColor>(),
                      item->property("lastRow").toBool(), item->property("lastColumn").toBool()});
    }
    return cells;
}

QList<MarkdownTableLines::Piece> MarkdownTableLines::pieces(QList<Cell> cells, const QColor &lineColor,
                                                            double lineWidth)
{
    // Sorting by row, then column, makes the list independent of the order of the grid's children,
    // so a mere reordering does not count as a change in updatePolish().
    std::sort(cells.begin(), cells.end(), [](const Cell &a, const Cell &b) {
        return std::pair(a.row, a.column) < std::pair(b.row, b.column);
    });
    const bool lines = lineColor.alpha() > 0 && lineWidth > 0;
    QList<Piece> pieces;
    for (const Cell &cell : std::as_const(cells)) {
        if (cell.rect.width() <= 0 || cell.rect.height() <= 0)
            continue;
        const QPointF at = cell.rect.topLeft();
        if (cell.fill.alpha() > 0)
            pieces.append({at, cell.rect.size(), cell.fill});
        if (lines && !cell.lastColumn)
            pieces.append({at + QPointF(cell.rect.width() - lineWidth, 0), QSizeF(lineWidth, cell.rect.height()),
                           lineColor});
        if (lines && !cell.lastRow)
            pieces.append({at + QPointF(0, cell.rect.height() - lineWidth), QSizeF(cell.rect.width(), lineWidth),
                           lineColor});
    }
    return pieces;
}

QList<MarkdownTableLines::Piece> MarkdownTableLines::frame(const QSizeF &size, const QColor &lineColor,
                                                           double lineWidth)
{
    if (lineColor.alpha() == 0 || lineWidth <= 0 || size.width() <= 0 || size.height() <= 0)
        return {};
    // A border is never more than half the rectangle across.
    const double across = std::min(lineWidth, size.width() / 2);
    const double down = std::min(lineWidth, size.height() / 2);
    QList<Piece> pieces{{QPointF(0, 0), QSizeF(size.width(), down), lineColor},
                        {QPointF(0, size.height() - down), QSizeF(size.width(), down), lineColor}};
    // The sides run only between the top and bottom strips, so no corner is painted twice, which
    // would show in a translucent colour. For 200 by 90 and a width of 1, they are 88 high from y
    // 1. When the strips fill the whole height, there are no sides.
    const double between = size.height() - 2 * down;
    if (between > 0) {
        pieces.append({QPointF(0, down), QSizeF(across, between), lineColor});
        pieces.append({QPointF(size.width() - across, down), QSizeF(across, between), lineColor});
    }
    return pieces;
}

void MarkdownTableLines::updatePolish()
{
    QList<Piece> now = pieces(cells(), m_lineColor, m_lineWidth);
    // Added last, so the frame lies over the cells' fills. All pieces are in the grid's
    // coordinates but drawn in this item's, so the two must share an origin.
    if (m_framed && m_grid)
        now += frame(m_grid->size(), m_lineColor, m_lineWidth);
    if (now == m_pieces)
        return;
    m_pieces = std::move(now);
    update();
    emit piecesChanged();
}

QSGNode *MarkdownTableLines::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    QQuickWindow *shown = window();
    if (m_pieces.isEmpty() || !shown) {
        delete oldNode;
        return nullptr;
    }
    if (paintsWithPainter(shown)) {
        // The node's type tells whether it was made by this branch; any other node is deleted and
        // replaced.
        auto *painted = oldNode && oldNode->type() == QSGNode::RenderNodeType ? static_cast<PaintedPieces *>(oldNode)
                                                                                : nullptr;
        if (!painted) {
            delete oldNode;
            painted = new PaintedPieces(shown);
        }
        painted->setPieces(m_pieces);
        return painted;
    }
    // A rectangle node for each; those held are reused in order.
    QSGNode *root = oldNode && oldNode->type() == QSGNode::BasicNodeType ? oldNode : nullptr;
    if (!root) {
        delete oldNode;
        root = new QSGNode;
    }
    QSGNode *child = root->firstChild();
    for (const Piece &piece : std::as_const(m_pieces)) {
        auto *rect = static_cast<QSGRectangleNode *>(child);
        if (!rect) {
            rect = shown->createRectangleNode();
            root->appendChildNode(rect);
        } else {
            // Once the held nodes run out, `child` stays null and each further piece gets a new
            // node. With 5 held and 7 pieces, 5 are reused and 2 made; with 3 pieces, the loop
            // below deletes the last 2.
            child = child->nextSibling();
        }
        const QRectF area(piece.at, piece.size);
        // Setting a value marks the node for redrawing, so equal values are left alone.
        if (rect->rect() != area)
            rect->setRect(area);
        if (rect->color() != piece.color)
            rect->setColor(piece.color);
    }
    while (child) {
        QSGNode *next = child->nextSibling();
        root->removeChildNode(child);
        delete child;
        child = next;
    }
    return root;
}
