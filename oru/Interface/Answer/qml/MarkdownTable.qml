pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Oru.Interface.Answer

// A Markdown table: a grid of selectable cells with borders on every edge
// and striped body rows. As wide as its content, at most the available
// width; a table that still does not fit scrolls sideways.
Item {
    id: root
    property MarkdownBlock block
    // The cells, kept by the answer's model and changed in place as the
    // table grows: a new row only adds its cells, and only cells whose text
    // changed are given it again.
    readonly property MarkdownTableCells table: block ? block.table : null
    property MarkdownAnswerModel answer: block ? block.answer : null
    // The answer's colours and measures, by name.
    readonly property var answerLook: answer ? answer.look : ({})
    readonly property real borderWidth: table ? table.borderWidth : 1
    readonly property real padH: table ? table.padH : 0
    readonly property real padV: table ? table.padV : 0

    width: block ? Math.max(0, block.width - block.indent) : 0
    implicitHeight: grid.height
    height: implicitHeight

    Flickable {
        id: flick
        width: root.width
        height: grid.height
        contentWidth: Math.max(grid.width, grid.implicitWidth)
        contentHeight: grid.height
        clip: contentWidth > width
        interactive: contentWidth > width + 0.5
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds

        // The rows' fills, the lines between cells and the line round the
        // table, under the cells' text.
        MarkdownTableLines {
            x: grid.x
            y: grid.y
            width: grid.width
            height: grid.height
            grid: grid
            lineColor: root.table ? root.table.border : "transparent"
            lineWidth: root.borderWidth
            framed: true
        }

        GridLayout {
            id: grid
            width: Math.min(root.width, implicitWidth)
            // Bound like the width, so that a row growing in width and height
            // at once moves both in the order the grid tells them, the width
            // first: following its implicit height by itself, the height
            // moved first and the cells were laid out at the old width in
            // between, each text wrapped anew twice.
            height: implicitHeight
            columns: Math.max(1, root.table ? root.table.columns : 1)
            rowSpacing: 0
            columnSpacing: 0

            // The grid's own places: a table handed to this item keeps the
            // cells it has and gives them the new contents; a table that
            // grows only makes its new cells, and while it streams, cells
            // are made ahead between refreshes (see MarkdownTableCellPlaces).
            MarkdownTableCellPlaces {
                id: cellPlaces
                table: root.table
                streaming: root.answer ? root.answer.isStreaming : false
            }
            Repeater {
                model: cellPlaces
                // A cell is its text; its fill and lines are drawn under it
                // by the table's lines, from the values below.
                delegate: Item {
                    id: cell
                    required property int index
                    required property int cellRow
                    required property int cellColumn
                    required property color fill
                    required property int align
                    required property bool lastRow
                    required property bool lastColumn
                    // A place made ahead stays out of the grid until the table reaches it.
                    required property bool placed
                    // The cell's text's width on one line, measured by the
                    // table (-1: the text item's own, read only then: read,
                    // it has the item lay its text out unwrapped once more
                    // at every change of the text or of the cell's width).
                    required property real textWidth
                    // Its font comes with its text, and is given first: read
                    // from the table, it came after the text, which the item
                    // then laid out twice, once in the font it had.
                    required property font textFont
                    visible: placed
                    Layout.row: cell.cellRow
                    Layout.column: cell.cellColumn
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumWidth: Math.min(root.table ? root.table.minimumColumn : 0, implicitWidth)
                    Layout.preferredWidth: implicitWidth
                    implicitWidth: Math.ceil(cell.textWidth >= 0 ? cell.textWidth : label.implicitWidth)
                                   + 2 * root.padH + root.borderWidth
                    implicitHeight: label.implicitHeight + 2 * root.padV + root.borderWidth

                    TextEdit {
                        id: label
                        x: root.padH
                        y: root.padV
                        width: Math.max(0, cell.width - 2 * root.padH - root.borderWidth)
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.RichText
                        wrapMode: TextEdit.Wrap
                        horizontalAlignment: cell.align === Qt.AlignHCenter ? TextEdit.AlignHCenter
                                           : cell.align === Qt.AlignRight ? TextEdit.AlignRight
                                           : TextEdit.AlignLeft
                        // A cell that grows as the table streams has only
                        // its new words added; a cell given another text
                        // takes it with nothing read back from what it held
                        // (see GrowingRichText).
                        GrowingRichText {
                            target: label
                            model: cellPlaces
                            row: cell.index
                            role: "html"
                        }
                        // A place that holds no cell keeps the font it was
                        // made with: the dozen made ahead of a table are not
                        // laid out again, empty, when the table arrives.
                        font: cell.textFont
                        color: root.table ? root.table.textColor : "transparent"
                        selectionColor: root.answer ? root.answerLook.selectionColor : "transparent"
                        onLinkActivated: (link) => root.answer.activateLink(link)
                        HoverHandler {
                            cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
                        }
                    }
                }
            }
        }
    }
}
