import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Memory.Notes

// The notes folder cannot be reached: the offer to go back to this app's
// storage, its failure, and the banner while the notes are copied back.
Item {
    id: root
    required property MemoryUnavailableModel model

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 12
        enabled: root.model.working.length === 0
        Label {
            width: parent.width
            text: root.model.text
            font: KitType.brand(14)
            color: KitPalette.inkMuted
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Button {
            objectName: "useAppStorage"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.model.buttonLabel
            onClicked: root.model.useAppStorage()
        }
        Label {
            width: parent.width
            visible: text.length > 0
            text: root.model.failure
            font: KitType.brand(13)
            color: KitPalette.alert
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
    Rectangle {
        anchors.centerIn: parent
        visible: root.model.working.length > 0
        width: banner.implicitWidth + 32
        height: banner.implicitHeight + 20
        radius: 10
        color: KitPalette.surface
        border.color: KitPalette.line
        Row {
            id: banner
            anchors.centerIn: parent
            spacing: 8
            BusyIndicator {
                width: 18
                height: 18
                running: parent.visible
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: root.model.working
                font: KitType.brand(13)
                color: KitPalette.ink
            }
        }
    }
}
