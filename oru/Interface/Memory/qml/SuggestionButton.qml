import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Rows

// A bordered button of the suggestion card, tinted: its label and outline in
// the tint, in a frame at least 44 points square that takes the press whole.
Item {
    id: root
    property string text
    property color tint: KitPalette.accent
    signal clicked()

    implicitWidth: Math.max(44, face.width)
    implicitHeight: 44
    opacity: KitControls.plainOpacity(area.pressed, root.enabled)

    Rectangle {
        id: face
        anchors.centerIn: parent
        width: label.implicitWidth + 20
        height: 26
        radius: 7
        color: KitPalette.surface
        border.width: 1
        border.color: root.tint

        Text {
            id: label
            anchors.centerIn: parent
            text: root.text
            font: KitType.brand(13, KitType.Semibold)
            color: root.tint
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: root.enabled
        onClicked: root.clicked()
    }
    HoverHandCursor {}

    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.onPressAction: if (root.enabled) root.clicked()
}
