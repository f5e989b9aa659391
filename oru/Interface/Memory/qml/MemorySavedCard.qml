pragma ComponentBehavior: Bound
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Rows
import Oru.Interface.Memory

// What an answer did to Memory. Settled: a box with what it saved (and Undo),
// what it could not save and why, and a row for each deletion or shrink that
// waits or happened. Pending (its writes not recorded yet): what finished
// blocks did and what the rest wait for, without a box. Nothing otherwise.
Item {
    id: root
    property var message
    readonly property alias model: card
    readonly property bool settled: card.kind === "settled"
    readonly property bool pending: card.kind === "pending"

    implicitHeight: card.kind === "none" ? 0 : column.implicitHeight + (settled ? 16 : 0)
    visible: card.kind !== "none"

    MemorySavedCardModel {
        id: card
        message: root.message
    }

    component Warnings: Column {
        id: warnings
        property var lines: []
        width: parent ? parent.width : 0
        spacing: 4
        Repeater {
            model: warnings.lines
            delegate: Text {
                required property string modelData
                width: parent ? parent.width : 0
                text: modelData
                textFormat: Text.PlainText
                font: KitType.brand(13, KitType.Regular)
                color: KitPalette.alert
                wrapMode: Text.Wrap
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: root.settled
        radius: 12
        color: KitPalette.surface
        border.width: 1
        border.color: KitPalette.line
    }

    Column {
        id: column
        x: root.settled ? 12 : 0
        y: root.settled ? 8 : 0
        width: root.width - 2 * x
        spacing: root.settled ? 8 : 4

        Text {
            width: parent.width
            visible: root.settled && card.undoneLine
            text: qsTr("Memory change undone.")
            font: KitType.brand(13, KitType.Regular)
            color: KitPalette.inkMuted
            wrapMode: Text.Wrap
        }

        // The answer's saves, each opening its note, with the undo control.
        Item {
            width: parent.width
            visible: root.settled && card.savedLines.length > 0
            // The button's 44-point frame reaches above the row so its face
            // lines up with the first saved line.
            readonly property real lift: card.undoControl === "undo" ? 10 : 0
            implicitHeight: Math.max(saves.implicitHeight, undoControl.implicitHeight - lift)

            Column {
                id: saves
                anchors.left: parent.left
                anchors.right: undoControl.left
                anchors.rightMargin: 16
                spacing: 4
                Repeater {
                    model: card.savedLines
                    delegate: Text {
                        id: saved
                        required property var modelData
                        width: parent ? parent.width : 0
                        textFormat: Text.StyledText
                        text: "<font color=\"" + KitPalette.inkMuted + "\">" + modelData.prefixHtml
                              + "</font><b><font color=\"" + KitPalette.accent + "\">" + modelData.titleHtml
                              + "</font></b>"
                        font: KitType.brand(13, KitType.Regular)
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.accessibleName
                        Accessible.description: qsTr("Opens the note")
                        Accessible.onPressAction: card.openNote(saved.modelData.title)
                        MouseArea {
                            anchors.fill: parent
                            onClicked: card.openNote(saved.modelData.title)
                        }
                        HoverHandCursor {}
                    }
                }
            }
            Item {
                id: undoControl
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.topMargin: -parent.lift
                implicitWidth: card.undoControl === "undo" ? undoButton.implicitWidth
                             : card.undoControl === "none" ? 0 : blocked.implicitWidth
                width: implicitWidth
                implicitHeight: card.undoControl === "undo" ? undoButton.implicitHeight
                              : card.undoControl === "none" ? 0 : blocked.implicitHeight

                MemoryCardButton {
                    id: undoButton
                    anchors.right: parent.right
                    visible: card.undoControl === "undo"
                    text: qsTr("Undo")
                    accessibleName: qsTr("Undo saving to Memory")
                    enabled: !card.busy
                    onClicked: card.undo()
                }
                Text {
                    id: blocked
                    anchors.right: parent.right
                    visible: card.undoControl === "notHeld" || card.undoControl === "changed"
                    text: card.undoControl === "notHeld" ? qsTr("Undo is not available for this save")
                                                         : qsTr("Changed since")
                    font: KitType.brand(13, KitType.Regular)
                    color: KitPalette.inkFaint
                    Accessible.name: card.undoControl === "notHeld"
                                     ? qsTr("Undo is not available for this save")
                                     : qsTr("Undo is not available: the note changed since")
                }
            }
        }

        Repeater {
            model: root.pending ? card.pendingLines : []
            delegate: Text {
                required property string modelData
                width: column.width
                text: modelData
                textFormat: Text.PlainText
                font: KitType.brand(13, KitType.Regular)
                color: KitPalette.inkMuted
                wrapMode: Text.Wrap
            }
        }

        Warnings {
            visible: root.settled && card.warnings.length > 0
            lines: card.warnings
        }

        Repeater {
            model: card.rows
            delegate: Item {
                id: row
                required property var modelData
                readonly property bool shrink: modelData.kind === "shrink"
                width: column.width
                implicitHeight: shrink ? shrinkRow.implicitHeight : Math.max(rowText.implicitHeight, trailing.implicitHeight)
                visible: implicitHeight > 0

                MemoryShrinkRow {
                    id: shrinkRow
                    width: parent.width
                    visible: row.shrink
                    message: row.shrink ? root.message : null
                    write: row.shrink ? row.modelData : ({})
                }
                Text {
                    id: rowText
                    visible: !row.shrink
                    anchors.left: parent.left
                    anchors.right: trailing.left
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.modelData.text
                    textFormat: Text.PlainText
                    font: KitType.brand(13, KitType.Regular)
                    color: row.modelData.kind === "deletePending" ? KitPalette.ink : KitPalette.inkMuted
                    wrapMode: Text.Wrap
                }
                Row {
                    id: trailing
                    visible: !row.shrink
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    MemoryCardButton {
                        visible: row.modelData.kind === "deletePending"
                        text: qsTr("Keep")
                        accessibleName: row.modelData.keepName
                        enabled: !card.busy
                        onClicked: card.keep(row.modelData.title)
                    }
                    MemoryCardButton {
                        visible: row.modelData.kind === "deletePending"
                        text: qsTr("Delete")
                        destructive: true
                        accessibleName: row.modelData.deleteName
                        enabled: !card.busy
                        onClicked: card.confirmDelete(row.modelData.title)
                    }
                    MemoryCardButton {
                        visible: row.modelData.kind === "deleteConfirmed"
                        text: qsTr("Try again")
                        accessibleName: row.modelData.tryAgainName
                        enabled: !card.busy
                        onClicked: card.tryAgain()
                    }
                    MemoryCardButton {
                        visible: row.modelData.kind === "deleted" && row.modelData.trailing === "undo"
                        text: qsTr("Undo")
                        accessibleName: row.modelData.undoName
                        enabled: !card.busy
                        onClicked: card.restore(row.modelData.title)
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: row.modelData.kind === "deleted" && row.modelData.trailing === "changedSince"
                        text: qsTr("Changed since")
                        font: KitType.brand(13, KitType.Regular)
                        color: KitPalette.inkFaint
                    }
                }
            }
        }

        AnswerNoticeLabel {
            width: parent.width
            visible: root.pending
            symbol: card.statusSymbol
            text: card.status
            size: 13
            ink: KitPalette.inkMuted
        }

        Warnings {
            visible: root.pending && card.warnings.length > 0
            lines: card.warnings
        }
    }
}
