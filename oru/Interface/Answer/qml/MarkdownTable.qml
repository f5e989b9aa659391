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
    property var table: block ? block.table : ({})
    property MarkdownAnswerModel answer: block ? block.answer : null
    // The answer's colours and measures, by name.
    readonly property var answerLook: answer ? answer.look : ({})
    readonly property real borderWidth: table.borderWidth !== undefined ? table.borderWidth : 1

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

        GridLayout {
            id: grid
            width: Math.min(root.width, implicitWidth)
            columns: Math.max(1, root.table.columns !== undefined ? root.table.columns : 1)
            rowSpacing: 0
            columnSpacing: 0

            // Counted only: a table handed to this item keeps the cells it
            // has and gives them the new contents; a table that grows (while
            // an answer streams) only makes its new cells, and while it
            // streams, two rows' cells are made ahead between refreshes.
            CountedRows {
                id: cellPlaces
                count: root.table.cells !== undefined ? root.table.cells.length : 0
                // None for a block that holds no table (yet, or any more).
                ahead: root.answer && root.answer.isStreaming && root.table.cells !== undefined ? 2 * grid.columns : 0
            }
            Repeater {
                model: cellPlaces
                delegate: Rectangle {
                    id: cell
                    required property int index
                    // A cell made ahead stays out of the grid until the table reaches it.
                    visible: index < cellPlaces.count
                    // A cell gone with a smaller table is empty until the repeater drops it.
                    readonly property var modelData: (root.table.cells !== undefined ? root.table.cells[index] : undefined)
                                                     ?? ({row: 0, column: 0, html: "", fill: "transparent", align: "left",
                                                         lastColumn: true, lastRow: true})
                    // Each new table gives every cell a new modelData; only a
                    // cell whose text changed lays it out again.
                    readonly property string html: modelData.html
                    Layout.row: modelData.row
                    Layout.column: modelData.column
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumWidth: Math.min(root.table.minimumColumn, implicitWidth)
                    Layout.preferredWidth: implicitWidth
                    implicitWidth: Math.ceil(label.implicitWidth) + 2 * root.table.padH + root.borderWidth
                    implicitHeight: label.implicitHeight + 2 * root.table.padV + root.borderWidth
                    color: modelData.fill

                    TextEdit {
                        id: label
                        x: root.table.padH
                        y: root.table.padV
                        width: Math.max(0, cell.width - 2 * root.table.padH - root.borderWidth)
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.RichText
                        wrapMode: TextEdit.Wrap
                        horizontalAlignment: cell.modelData.align === "center" ? TextEdit.AlignHCenter
                                           : cell.modelData.align === "right" ? TextEdit.AlignRight
                                           : TextEdit.AlignLeft
                        text: cell.html
                        font: cell.modelData.row === 0 ? root.table.headerFont : root.table.cellFont
                        color: root.table.textColor
                        selectionColor: root.answer ? root.answerLook.selectionColor : "transparent"
                        onLinkActivated: (link) => root.answer.activateLink(link)
                        HoverHandler {
                            cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
                        }
                    }
                    // The line after each column and below each row.
                    Rectangle {
                        visible: !cell.modelData.lastColumn
                        x: cell.width - root.borderWidth
                        width: root.borderWidth
                        height: cell.height
                        color: root.table.border
                    }
                    Rectangle {
                        visible: !cell.modelData.lastRow
                        y: cell.height - root.borderWidth
                        width: cell.width
                        height: root.borderWidth
                        color: root.table.border
                    }
                }
            }
        }
        // The outer rectangle.
        Rectangle {
            width: grid.width
            height: grid.height
            color: "transparent"
            border.width: root.borderWidth
            border.color: root.table.border !== undefined ? root.table.border : "transparent"
        }
    }
}
