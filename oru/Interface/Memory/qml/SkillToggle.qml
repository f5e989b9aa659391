import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Rows

// A switch without a visible label, tinted with the accent colour. It shows
// `on` and asks for the other state through `toggled`; the owner decides.
Item {
    id: root
    property bool on
    property string accessibleName
    signal toggled(bool wanted)

    implicitWidth: 44
    implicitHeight: 32

    Rectangle {
        id: track
        anchors.centerIn: parent
        width: 36
        height: 20
        radius: height / 2
        color: root.on ? KitPalette.accent : KitPalette.alpha(KitPalette.inkFaint, 0.45)
        Rectangle {
            width: 16
            height: 16
            radius: 8
            y: 2
            x: root.on ? track.width - width - 2 : 2
            color: KitPalette.surface
            border.width: 1
            border.color: KitPalette.alpha(KitPalette.ink, 0.12)
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.toggled(!root.on)
    }
    HoverHandCursor {}

    Accessible.role: Accessible.CheckBox
    Accessible.name: root.accessibleName
    Accessible.checkable: true
    Accessible.checked: root.on
    Accessible.onToggleAction: root.toggled(!root.on)
    Accessible.onPressAction: root.toggled(!root.on)
}
