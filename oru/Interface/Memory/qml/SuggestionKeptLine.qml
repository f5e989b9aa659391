import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Rows
import Oru.Interface.Memory

// The line under an answer whose suggestion was kept: the kept note (which
// opens it) with Undo, why nothing was kept, or the keep still under way.
Item {
    id: root
    property var message

    implicitHeight: line.kind === "none" ? 0 : column.implicitHeight + 16
    visible: line.kind !== "none"

    SuggestionKeptLineModel {
        id: line
        message: root.message
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: KitPalette.surface
        border.width: 1
        border.color: KitPalette.line
    }

    Column {
        id: column
        x: 12
        y: 8
        width: root.width - 24
        spacing: 4

        Item {
            id: keptRow
            width: parent.width
            visible: line.kind === "kept"
            // The Undo button's 44-point frame reaches above the row so its
            // face lines up with the kept line.
            readonly property real lift: line.undoControl === "undo" ? 10 : 0
            implicitHeight: Math.max(kept.implicitHeight, trailing.implicitHeight - keptRow.lift)

            Text {
                id: kept
                width: parent.width - trailing.width - 10
                text: "<font color=\"" + KitPalette.inkMuted + "\">" + line.captionHtml
                      + "</font><b><font color=\"" + KitPalette.accent + "\">" + line.textHtml + "</font></b>"
                textFormat: Text.StyledText
                font: KitType.brand(13, KitType.Regular)
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Button
                Accessible.name: line.caption + line.text
                Accessible.description: qsTr("Opens the note")
                Accessible.onPressAction: line.openNote()
                MouseArea {
                    anchors.fill: parent
                    onClicked: line.openNote()
                }
                HoverHandCursor {}
            }
            Item {
                id: trailing
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.topMargin: -keptRow.lift
                width: line.undoControl === "undo" ? undo.implicitWidth : other.implicitWidth
                implicitHeight: line.undoControl === "undo" ? undo.implicitHeight : other.implicitHeight
                MemoryCardButton {
                    id: undo
                    visible: line.undoControl === "undo"
                    text: qsTr("Undo")
                    accessibleName: qsTr("Undo saving to Memory")
                    enabled: !line.busy
                    onClicked: line.undo()
                }
                Text {
                    id: other
                    visible: line.undoControl === "changed" || line.undoControl === "notHeld"
                    text: line.undoControl === "changed" ? qsTr("Changed since") : qsTr("Undo is not available for this save")
                    font: KitType.brand(13, KitType.Regular)
                    color: KitPalette.inkFaint
                }
            }
        }
        Text {
            width: parent.width
            visible: line.kind === "undone" || line.kind === "without"
            text: line.text
            textFormat: Text.PlainText
            font: KitType.brand(13, KitType.Regular)
            color: KitPalette.inkMuted
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            visible: line.kind === "failed"
            text: line.text
            textFormat: Text.PlainText
            font: KitType.brand(13, KitType.Regular)
            color: KitPalette.alert
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            visible: line.undoFailed
            text: qsTr("Undo could not put every note back.")
            font: KitType.brand(13, KitType.Regular)
            color: KitPalette.alert
            wrapMode: Text.Wrap
        }
        AnswerNoticeLabel {
            width: parent.width
            visible: line.kind === "saving"
            symbol: line.savingSymbol
            text: line.text
            size: 13
            ink: KitPalette.inkMuted
        }
    }
}
