import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Rows

// A bordered button of the memory cards: its outlined label centred in a
// frame at least 44 points square, all of which takes the press. The
// destructive kind draws its label and outline in the warning colour.
Item {
    id: root
    property string text
    property string accessibleName: text
    property bool destructive: false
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
        border.color: root.destructive ? KitPalette.alert : KitPalette.line

        Text {
            id: label
            anchors.centerIn: parent
            text: root.text
            font: KitType.brand(13, KitType.Semibold)
            color: root.destructive ? KitPalette.alert : KitPalette.ink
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
    Accessible.name: root.accessibleName
    Accessible.onPressAction: if (root.enabled) root.clicked()
}
