import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The picture carried with every question of this chat, with a way to stop
// carrying it. Takes no space while no picture is carried.
Item {
    id: root
    required property ChatViewModel view
    readonly property NoticeBoard notices: view.toolbar.notices

    visible: notices.showsPicture
    implicitWidth: visible ? capsule.implicitWidth : 0
    implicitHeight: visible ? capsule.implicitHeight : 0

    NoticeCapsule {
        id: capsule
        Accessible.role: Accessible.Grouping
        Accessible.name: root.notices.pictureText

        // Already cut round by the notice board.
        NoticePicture {
            width: 28
            height: 28
            anchors.verticalCenter: parent.verticalCenter
            board: root.notices
            Accessible.ignored: true
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.notices.pictureText
            font: KitType.brand(11, KitType.Medium)
            color: KitPalette.ink
        }
        Item {
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            KitIcon {
                anchors.centerIn: parent
                name: "xmark"
                size: 10
                weight: KitType.Semibold
                tint: KitPalette.inkFaint
            }
            MouseArea {
                id: stopArea
                anchors.fill: parent
                hoverEnabled: true
                // Only the circle answers.
                containmentMask: QtObject {
                    function contains(point: point): bool {
                        const dx = point.x - 10;
                        const dy = point.y - 10;
                        return dx * dx + dy * dy <= 100;
                    }
                }
                onClicked: root.notices.stopUsingPicture()
            }
            ToolTip.visible: stopArea.containsMouse
            ToolTip.delay: 1000
            ToolTip.text: root.notices.pictureStopLabel
            Accessible.role: Accessible.Button
            Accessible.name: root.notices.pictureStopLabel
            Accessible.onPressAction: root.notices.stopUsingPicture()
        }
    }
}
