import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Rows

// A bordered button of the skills views: its label in the accent colour (the
// warning colour when destructive) inside an outlined frame, the whole
// 44-point square taking the press.
Item {
    id: root
    property string text
    property string accessibleName: text
    property string accessibleHint
    property bool destructive: false
    signal clicked()

    implicitWidth: Math.max(44, face.width)
    implicitHeight: 32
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
            color: !root.enabled ? KitPalette.inkFaint : root.destructive ? KitPalette.alert : KitPalette.accent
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
    Accessible.description: root.accessibleHint
    Accessible.onPressAction: if (root.enabled) root.clicked()
}
