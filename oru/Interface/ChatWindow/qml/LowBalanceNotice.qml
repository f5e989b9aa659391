import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The balance is under a dollar: a warning and a way to top up. Shows in every
// chat window while the newest balance report says so.
Item {
    id: root
    required property ChatViewModel view
    readonly property NoticeBoard notices: view.toolbar.notices

    visible: notices.showsLowBalance
    implicitWidth: visible ? capsule.implicitWidth : 0
    implicitHeight: visible ? capsule.implicitHeight : 0

    NoticeCapsule {
        id: capsule
        leadingPadding: 11
        Accessible.role: Accessible.Grouping
        Accessible.name: root.notices.lowBalanceText

        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "bolt.fill"
            size: 11
            weight: KitType.Semibold
            tint: KitPalette.alert
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.notices.lowBalanceText
            font: KitType.brand(12, KitType.Semibold)
            color: KitPalette.ink
        }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: topUpText.implicitWidth + 18
            implicitHeight: topUpText.implicitHeight + 8
            radius: height / 2
            color: KitPalette.action
            opacity: KitControls.plainOpacity(topUpArea.pressed, true)
            Text {
                id: topUpText
                anchors.centerIn: parent
                text: root.notices.topUpLabel
                font: KitType.brand(11, KitType.Semibold)
                color: KitPalette.onAction
            }
            MouseArea {
                id: topUpArea
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.notices.openTopUp()
            }
            Accessible.role: Accessible.Button
            Accessible.name: root.notices.topUpLabel
            Accessible.onPressAction: root.notices.openTopUp()
        }
    }
}
