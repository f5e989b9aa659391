pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Answer

// One page of the answer gallery on the palette's canvas.
Rectangle {
    id: root
    property string page: "answer"
    property string prose
    property var sources: []
    property bool compact: false
    property bool systemFace: false
    property bool isStreaming: false
    property QtObject message
    property ReportSheetModel reportModel
    property real contentWidth: compact ? 360 : 680

    width: contentWidth + 48
    implicitHeight: column.implicitHeight + 48
    height: implicitHeight
    color: KitPalette.canvas

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: root.contentWidth
        spacing: 12

        Text {
            text: root.page + " · " + (KitPalette.dark ? "dark" : "light") + (root.compact ? " · compact" : "")
                  + (root.systemFace ? " · system face" : "")
            font: KitType.brand(13, KitType.Semibold)
            color: KitPalette.inkMuted
        }

        MarkdownAnswer {
            visible: root.page === "answer"
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? implicitHeight : 0
            prose: root.prose
            sources: root.sources
            compact: root.compact
            systemFace: root.systemFace
            isStreaming: root.isStreaming
        }

        // The sheet and the report sheet exist only on their own pages.
        Item {
            id: sheetSlot
            readonly property bool active: root.page === "sheet"
            Layout.preferredWidth: 680
            Layout.preferredHeight: active ? 640 : 0
            Repeater {
                model: sheetSlot.active ? 1 : 0
                delegate: SelectableAnswer {
                    width: sheetSlot.width
                    height: sheetSlot.height
                    message: root.message
                    answerText: root.prose
                    sources: root.sources
                }
            }
        }

        Item {
            id: reportSlot
            readonly property bool active: root.page === "report"
            Layout.preferredWidth: 420
            Layout.preferredHeight: active && reportSheets.count > 0 ? reportSheets.itemAt(0).implicitHeight : 0
            Repeater {
                id: reportSheets
                model: reportSlot.active ? 1 : 0
                delegate: ReportSheet {
                    width: reportSlot.width
                    height: reportSlot.height
                    model: root.reportModel
                }
            }
        }
    }
}
