import QtQuick
import Oru.Interface.Kit

// One action of the result card: a symbol on a round well over its caption,
// at least 44 by 44 points, answering a click anywhere in that rectangle.
Item {
    id: root
    property string symbol
    property string caption
    property string accessibleName
    signal clicked()

    implicitWidth: Math.max(44, column.implicitWidth)
    implicitHeight: Math.max(44, column.implicitHeight)
    opacity: enabled ? 1 : 0.55
    Accessible.role: Accessible.Button
    Accessible.name: root.accessibleName
    Accessible.onPressAction: if (root.enabled) root.clicked()

    Column {
        id: column
        anchors.centerIn: parent
        spacing: 4
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 34
            height: 34
            radius: 17
            color: KitPalette.kitQuaternaryLabel
            KitIcon {
                anchors.centerIn: parent
                name: root.symbol
                size: 15
                weight: KitType.Semibold
                tint: KitPalette.kitAccent
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.caption
            font: KitType.brand(11, KitType.Regular)
            color: KitPalette.kitSecondaryLabel
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
