#pragma once
// Draws the fills and inner lines of a table's cells under the cells of its
// grid, as one item: each cell's fill, the line after it (but in the last
// column) and the line below it (but in the last row).
//
// Each cell drew its fill and its two lines as three items of its own. An
// answer shows many tables, and every item is a node the software renderer
// measures and paints again whenever the transcript moves (every refresh of
// a streaming answer), and three more items to make for every cell a
// streaming table gains. Here a table of any size is one item; with the
// software renderer it is one node that paints every rectangle, each exactly
// as its own item painted it (in the same order, rounded to pixels the same
// way), so the table looks as it did; with the others, one rectangle node
// each. The text inside a cell keeps clear of its lines, so drawing them
// under the text changes nothing.
//
// The cells are the grid's children that have a row (`cellRow`); each gives
// `cellColumn`, its row's `fill`, and `lastRow` / `lastColumn` (no line
// below the last row or after the last column). A cell left hidden (a place
// made ahead of a streaming table) is not drawn. The item sits where the grid
// does, and draws again whenever a cell moves, resizes or changes any of
// those. With `framed`, it also draws the line round the whole grid, over
// the fills, where an item of its own drew it over the cells: one node less
// to measure and paint at every move.
#include <QColor>
#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QPointF>
#include <QSizeF>

class MarkdownTableLines : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QQuickItem *grid READ grid WRITE setGrid NOTIFY gridChanged)
    Q_PROPERTY(QColor lineColor READ lineColor WRITE setLineColor NOTIFY lookChanged)
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY lookChanged)
    // Whether the line also runs round the grid's outer edge.
    Q_PROPERTY(bool framed READ framed WRITE setFramed NOTIFY lookChanged)
    // How many rectangles the last drawing held (fills and lines).
    Q_PROPERTY(int pieceCount READ pieceCount NOTIFY piecesChanged)
public:
    // A cell as its grid placed it.
    struct Cell
    {
        QRectF rect;
        int row = 0;
        int column = 0;
        QColor fill;
        bool lastRow = false;
        bool lastColumn = false;
    };
    // One rectangle, where an item of its own would sit (`at`) and its size.
    struct Piece
    {
        QPointF at;
        QSizeF size;
        QColor color;
        bool operator==(const Piece &) const = default;
    };

    explicit MarkdownTableLines(QQuickItem *parent = nullptr);

    QQuickItem *grid() const { return m_grid; }
    void setGrid(QQuickItem *grid);
    QColor lineColor() const { return m_lineColor; }
    void setLineColor(const QColor &color);
    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double width);
    bool framed() const { return m_framed; }
    void setFramed(bool framed);
    int pieceCount() const { return int(m_pieces.size()); }

    // What the cells draw, cell by cell in reading order: its fill (none
    // when clear), the line after it, the line below it.
    static QList<Piece> pieces(QList<Cell> cells, const QColor &lineColor, double lineWidth);
    // The line round a grid of `size`, as a rectangle item with that border
    // and no fill paints it: top and bottom across the whole width, the two
    // sides between them, none overlapping (a see-through line is as dark
    // everywhere). None when there is no line to draw or nothing to frame.
    static QList<Piece> frame(const QSizeF &size, const QColor &lineColor, double lineWidth);

signals:
    void gridChanged();
    void lookChanged();
    void piecesChanged();

protected:
    void updatePolish() override;
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *) override;

private slots:
    // A cell moved, resized or changed what it draws.
    void cellsChanged();

private:
    // Follows the grid's cells as they come and go; `all`: the grid is
    // another, and none of the cells followed are kept.
    void setGridCells(bool all);
    // The cells as laid out now.
    QList<Cell> cells() const;

    QPointer<QQuickItem> m_grid;
    QMetaObject::Connection m_children;
    QList<QPointer<QQuickItem>> m_followed;
    QColor m_lineColor = Qt::transparent;
    double m_lineWidth = 1;
    bool m_framed = false;
    QList<Piece> m_pieces;
};
