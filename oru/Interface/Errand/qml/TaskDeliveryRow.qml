pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import Oru.Interface.Kit
import Oru.Interface.Errand

// One delivered file: a click opens its preview; the menu beside it saves or
// shares it; the note under it tells how the last action went.
Column {
    id: root
    required property TaskDeliveryRowModel row

    spacing: 2

    Row {
        id: line
        width: root.width
        spacing: 8

        Item {
            id: openButton
            objectName: "deliveryOpen"
            width: line.width - actionsButton.width - line.spacing
            height: Math.max(44, label.implicitHeight)
            opacity: KitControls.plainOpacity(openArea.pressed, true)

            Row {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                spacing: 10
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 30
                    height: 30
                    radius: 7
                    color: KitPalette.kitQuaternaryLabel
                    KitIcon {
                        objectName: "deliverySymbol"
                        anchors.centerIn: parent
                        name: root.row.symbolName
                        size: 18
                        tint: KitPalette.action
                    }
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: label.width - 30 - label.spacing - 4
                    spacing: 1
                    Text {
                        objectName: "deliveryName"
                        width: parent.width
                        text: root.row.name
                        textFormat: Text.PlainText
                        font: KitType.brand(14, KitType.Medium)
                        color: KitPalette.kitLabel
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                    }
                    Text {
                        objectName: "deliveryDetail"
                        width: parent.width
                        text: root.row.detailText
                        textFormat: Text.PlainText
                        font: KitType.brand(12, KitType.Regular)
                        color: KitPalette.kitSecondaryLabel
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                }
            }
            MouseArea {
                id: openArea
                anchors.fill: parent
                onClicked: root.row.openPreview()
            }
            Accessible.role: Accessible.Button
            Accessible.name: root.row.accessibleName
            Accessible.description: root.row.accessibleHint
            Accessible.onPressAction: root.row.openPreview()
        }

        TaskDeliveryActionsButton {
            id: actionsButton
            anchors.verticalCenter: parent.verticalCenter
            actions: root.row.actions
        }
    }

    Text {
        objectName: "deliveryNote"
        visible: root.row.hasNote
        x: 40
        width: root.width - 40
        text: root.row.note
        textFormat: Text.PlainText
        font: KitType.brand(12, KitType.Regular)
        color: KitPalette.kitSecondaryLabel
        wrapMode: Text.Wrap
    }

    // The preview stands in its own small window while it is open.
    Window {
        id: previewWindow
        objectName: "deliveryPreviewWindow"
        visible: root.row.previewKind.length > 0
        width: 640
        height: 520
        minimumWidth: 320
        minimumHeight: 240
        title: root.row.name
        color: KitPalette.kitWindowBackground
        onClosing: root.row.closePreview()
        Shortcut {
            sequences: ["Esc", "Ctrl+W"]
            onActivated: previewWindow.close()
        }
        TaskDeliveryPreview {
            anchors.fill: parent
            row: root.row
        }
    }
}
