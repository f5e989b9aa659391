#include "oru/Interface/Answer/AnswerRegistration.h"
#include "oru/Interface/Answer/MarkdownTableLines.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace MarkdownTableLinesTests {

namespace {

using Cell = MarkdownTableLines::Cell;
using Piece = MarkdownTableLines::Piece;

const QColor kLine(0x33, 0x66, 0x99, 0x80);
const QColor kStripe(0x00, 0xaa, 0x00, 0x30);

// The pieces drawn are those expected, one by one.
void expectPieces(const QList<Piece> &drawn, const QList<Piece> &expected)
{
    ASSERT_EQ(drawn.size(), expected.size());
    for (qsizetype i = 0; i < drawn.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(drawn[i].at, expected[i].at);
        EXPECT_EQ(drawn[i].size, expected[i].size);
        EXPECT_EQ(drawn[i].color, expected[i].color);
    }
}

// What each cell draws, in reading order whatever order the grid holds its
// cells in: its fill unless clear, the line after it unless it ends its
// row, the line below it unless its row is the last.
TEST(MarkdownTableLines, EachCellDrawsItsFillAndLinesInReadingOrder)
{
    const Cell topLeft{QRectF(0, 0, 40.5, 20.4), 0, 0, kStripe, false, false};
    const Cell topRight{QRectF(40.5, 0, 30, 20.4), 0, 1, kStripe, false, true};
    const Cell bottomLeft{QRectF(0, 20.4, 40.5, 18), 1, 0, Qt::transparent, true, false};
    const Cell bottomRight{QRectF(40.5, 20.4, 30, 18), 1, 1, Qt::transparent, true, true};
    const struct
    {
        const char *name;
        QList<Cell> cells;
        QColor line;
        double width;
        QList<Piece> drawn;
    } cases[] = {
        {"no cells", {}, kLine, 1, {}},
        {"two rows, listed out of order",
         {bottomRight, topRight, bottomLeft, topLeft},
         kLine,
         1,
         {{QPointF(0, 0), QSizeF(40.5, 20.4), kStripe},
          {QPointF(39.5, 0), QSizeF(1, 20.4), kLine},
          {QPointF(0, 19.4), QSizeF(40.5, 1), kLine},
          {QPointF(40.5, 0), QSizeF(30, 20.4), kStripe},
          {QPointF(40.5, 19.4), QSizeF(30, 1), kLine},
          {QPointF(39.5, 20.4), QSizeF(1, 18), kLine}}},
        {"wider lines", {topLeft}, kLine, 2,
         {{QPointF(0, 0), QSizeF(40.5, 20.4), kStripe},
          {QPointF(38.5, 0), QSizeF(2, 20.4), kLine},
          {QPointF(0, 18.4), QSizeF(40.5, 2), kLine}}},
        {"clear lines draw only the fills", {topLeft, bottomLeft}, Qt::transparent, 1,
         {{QPointF(0, 0), QSizeF(40.5, 20.4), kStripe}}},
        {"a cell with no width draws nothing", {Cell{QRectF(3, 4, 0, 20), 0, 0, kStripe, false, false}}, kLine, 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectPieces(MarkdownTableLines::pieces(c.cells, c.line, c.width), c.drawn);
    }
}

// The line round a grid: top and bottom across, the sides between them, so
// no pixel of a see-through line is drawn twice; never wider than half the
// grid; none without a line or a grid to draw round.
TEST(MarkdownTableLines, FrameRunsRoundTheGridWithoutOverlap)
{
    const struct
    {
        const char *name;
        QSizeF size;
        QColor line;
        double width;
        QList<Piece> drawn;
    } cases[] = {
        {"a grid between pixels", QSizeF(70.5, 38.4), kLine, 1,
         {{QPointF(0, 0), QSizeF(70.5, 1), kLine},
          {QPointF(0, 37.4), QSizeF(70.5, 1), kLine},
          {QPointF(0, 1), QSizeF(1, 36.4), kLine},
          {QPointF(69.5, 1), QSizeF(1, 36.4), kLine}}},
        {"a grid too low for sides", QSizeF(30, 3), kLine, 2,
         {{QPointF(0, 0), QSizeF(30, 1.5), kLine}, {QPointF(0, 1.5), QSizeF(30, 1.5), kLine}}},
        {"a grid narrower than its lines", QSizeF(3, 10), kLine, 2,
         {{QPointF(0, 0), QSizeF(3, 2), kLine},
          {QPointF(0, 8), QSizeF(3, 2), kLine},
          {QPointF(0, 2), QSizeF(1.5, 6), kLine},
          {QPointF(1.5, 2), QSizeF(1.5, 6), kLine}}},
        {"a clear line", QSizeF(70, 38), Qt::transparent, 1, {}},
        {"no line width", QSizeF(70, 38), kLine, 0, {}},
        {"an empty grid", QSizeF(0, 38), kLine, 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectPieces(MarkdownTableLines::frame(c.size, c.line, c.width), c.drawn);
    }
}

// The cells of a table at places that fall between pixels, in a clip that
// cuts its last row and column, with a hidden cell below (one made ahead of
// a streaming table), and the same table again wholly below the clip.
// `Lines` draws them with the table's lines; `Own` with a rectangle of its
// own for each fill and line, as the cells once did. `later` moves the cells
// down after the first frame. `framed`: a line runs round the grid too (in
// `Own`, a bordered rectangle over the cells, as the table once had).
const char *kCells = R"(
    property real later: 0
    property bool framed: false
    // Two tables: one in the clip, one wholly below it.
    readonly property var tables: [0.35, 58.2]
    readonly property var cells: [
        {r: 0, c: 0, x: 0, y: 0, w: 40.5, h: 20.4, fill: "#3000aa00", lastRow: false, lastColumn: false},
        {r: 0, c: 1, x: 40.5, y: 0, w: 33.25, h: 20.4, fill: "#3000aa00", lastRow: false, lastColumn: false},
        {r: 0, c: 2, x: 73.75, y: 0, w: 60, h: 20.4, fill: "#3000aa00", lastRow: false, lastColumn: true},
        {r: 1, c: 0, x: 0, y: 20.4, w: 40.5, h: 21.7, fill: "transparent", lastRow: false, lastColumn: false},
        {r: 1, c: 1, x: 40.5, y: 20.4, w: 33.25, h: 21.7, fill: "transparent", lastRow: false, lastColumn: false},
        {r: 1, c: 2, x: 73.75, y: 20.4, w: 60, h: 21.7, fill: "transparent", lastRow: false, lastColumn: true},
        {r: 2, c: 0, x: 0, y: 42.1, w: 40.5, h: 19.9, fill: "#e0f0f0", lastRow: true, lastColumn: false},
        {r: 2, c: 1, x: 40.5, y: 42.1, w: 33.25, h: 19.9, fill: "#e0f0f0", lastRow: true, lastColumn: false},
        {r: 2, c: 2, x: 73.75, y: 42.1, w: 60, h: 19.9, fill: "#e0f0f0", lastRow: true, lastColumn: true},
        {r: 3, c: 0, x: 0, y: 62, w: 40.5, h: 20, fill: "red", lastRow: true, lastColumn: false, hidden: true}
    ]
)";

// A holder of that name: the two tables in their clip on a canvas, each
// table drawn by `table` (an item with the table's top in `modelData`).
QString writeHolder(QTemporaryDir &dir, const QString &name, const QString &table)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QStringLiteral(R"(import QtQuick
import Oru.Interface.Answer
Rectangle {
    id: root
    width: 160
    height: 90
    color: "#f4faf8"
%1
    Item {
        x: 10.3
        y: 7.6
        width: 120
        height: 55
        clip: true
        Repeater {
            model: root.tables
            delegate: %2
        }
    }
}
)")
                       .arg(QString::fromUtf8(kCells), table)
                       .toUtf8());
    return path;
}

QString linesHolder(QTemporaryDir &dir)
{
    return writeHolder(dir, QStringLiteral("Lines.qml"), QStringLiteral(R"(Item {
                required property real modelData
                MarkdownTableLines {
                    x: grid.x
                    y: grid.y
                    grid: grid
                    lineColor: "#80336699"
                    lineWidth: 1
                    framed: root.framed
                }
                Item {
                    id: grid
                    y: modelData + root.later
                    // Up to the last shown row's end.
                    width: 133.75
                    height: 62 + 2 * root.later
                    Repeater {
                        model: root.cells
                        delegate: Item {
                            required property var modelData
                            property int cellRow: modelData.r
                            property int cellColumn: modelData.c
                            property color fill: modelData.fill
                            property bool lastRow: modelData.lastRow
                            property bool lastColumn: modelData.lastColumn
                            visible: !modelData.hidden
                            x: modelData.x
                            y: modelData.y + root.later * modelData.r
                            width: modelData.w
                            height: modelData.h
                        }
                    }
                }
            })"));
}

QString ownHolder(QTemporaryDir &dir)
{
    return writeHolder(dir, QStringLiteral("Own.qml"), QStringLiteral(R"(Item {
                required property real modelData
                y: modelData + root.later
                Repeater {
                    model: root.cells
                    delegate: Rectangle {
                        required property var modelData
                        visible: !modelData.hidden
                        color: modelData.fill
                        x: modelData.x
                        y: modelData.y + root.later * modelData.r
                        width: modelData.w
                        height: modelData.h
                        Rectangle {
                            visible: !modelData.lastColumn
                            x: parent.width - 1
                            width: 1
                            height: parent.height
                            color: "#80336699"
                        }
                        Rectangle {
                            visible: !modelData.lastRow
                            y: parent.height - 1
                            width: parent.width
                            height: 1
                            color: "#80336699"
                        }
                    }
                }
                Rectangle {
                    visible: root.framed
                    width: 133.75
                    height: 62 + 2 * root.later
                    color: "transparent"
                    border.width: 1
                    border.color: "#80336699"
                }
            })"));
}

// A table's lines draw every pixel as the cells' own rectangles drew them:
// at places between pixels, cut by a clip or wholly outside it, with a cell
// left hidden; and again after the cells moved. Framed, the line round the
// grid is drawn as the table's own bordered rectangle drew it, over the
// fills, and follows the grid as it grows.
TEST(MarkdownTableLines, DrawsAsTheCellsOwnRectanglesDid)
{
    registerAnswerTypes();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QUrl lines = QUrl::fromLocalFile(linesHolder(dir));
    const QUrl own = QUrl::fromLocalFile(ownHolder(dir));
    for (bool framed : {false, true})
    for (double later : {0.0, 3.3}) {
        SCOPED_TRACE(later);
        SCOPED_TRACE(framed ? "framed" : "not framed");
        // The cells move only once the lines were drawn where they were.
        int rounds = 0;
        const KitSnapshotResult drawn = kitRenderQml(lines, {{QStringLiteral("framed"), framed}}, QSize(160, 90), {},
                                                     [&](QQuickItem &root) {
                                                         if (++rounds == 1)
                                                             root.setProperty("later", later);
                                                         return rounds > 2;
                                                     });
        const KitSnapshotResult expected =
            kitRenderQml(own, {{QStringLiteral("later"), later}, {QStringLiteral("framed"), framed}});
        ASSERT_TRUE(drawn.ok()) << drawn.errors.toStdString();
        ASSERT_TRUE(expected.ok()) << expected.errors.toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(drawn.image, 4));
        EXPECT_EQ(drawn.image.size(), expected.image.size());
        EXPECT_TRUE(drawn.image == expected.image) << "the lines are not drawn as the cells drew them";
        OruTest::saveRenderArtifact(drawn.image, QStringLiteral("Answer"),
                                    QStringLiteral("table-lines%1%2")
                                        .arg(framed ? QStringLiteral("-framed") : QString(),
                                             later == 0 ? QString() : QStringLiteral("-moved")));
    }
}

} // namespace

} // namespace MarkdownTableLinesTests
