import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The strip of the conversation's running errand under the transcript (a
// plain line until the errand screens bring their own).
Item {
    id: root
    required property MacChatView view

    implicitHeight: strip.height + 8

    Rectangle {
        id: strip
        y: 8
        x: 12
        width: root.width - 24
        height: 34
        radius: 10
        color: KitPalette.chip

        Row {
            anchors.verticalCenter: parent.verticalCenter
            x: 12
            spacing: 8
            ThinkingSwell {
                anchors.verticalCenter: parent.verticalCenter
                width: 28
                height: 10
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.view.errandTitle
                font: KitType.brand(13, KitType.Semibold)
                color: KitPalette.chipInk
                elide: Text.ElideRight
                width: strip.width - 64
            }
        }
    }
}
