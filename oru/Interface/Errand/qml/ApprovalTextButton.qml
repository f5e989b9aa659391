import QtQuick
import Oru.Interface.Kit

// A borderless text answer of an errand card, at least 44 by 44 points.
Item {
    id: root
    property string title
    property string accessibleName
    signal clicked()

    implicitWidth: Math.max(44, label.implicitWidth)
    implicitHeight: Math.max(44, label.implicitHeight)
    Accessible.role: Accessible.Button
    Accessible.name: root.accessibleName
    Accessible.onPressAction: root.clicked()

    Text {
        id: label
        anchors.centerIn: parent
        text: root.title
        font: KitType.brand(16, KitType.Regular)
        color: KitPalette.kitButtonFill
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
