import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// Shown over the chat while files are dragged over it: a tinted, outlined
// field with the drop label. It never takes clicks, so the drop reaches the
// window's drop area.
Item {
    id: root
    required property ChatAttachments attachments

    enabled: false

    Rectangle {
        anchors.fill: parent
        anchors.margins: 10
        radius: 14
        color: Qt.alpha(KitPalette.accent, 0.07)
        border.width: 2
        border.color: KitPalette.accent
    }

    Rectangle {
        anchors.centerIn: parent
        width: label.implicitWidth + 2 * 10
        height: label.implicitHeight + 2 * 10
        radius: height / 2
        color: KitPalette.surface

        Row {
            id: label
            anchors.centerIn: parent
            spacing: 6
            KitIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: root.attachments.dropSymbol
                size: KitType.scaled(14)
                weight: KitType.Bold
                tint: KitPalette.accent
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.attachments.dropLabel
                font: KitType.brand(14, KitType.Bold)
                color: KitPalette.accent
            }
        }
    }
}
