import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit

// One round icon button of a message row: an 11-point semibold symbol on a
// 22-point circle of the surface colour. Its help text is its accessible name.
// The button is its circle: every row shows several, and every frame walks
// each item of each.
Rectangle {
    id: root
    property string symbol
    property string help
    property color ink: KitPalette.inkMuted
    property bool enabled: true
    signal clicked()

    implicitWidth: 22
    implicitHeight: 22
    opacity: root.enabled ? KitControls.plainOpacity(area.pressed, true) : 0.45
    radius: width / 2
    color: KitPalette.surface

    KitIcon {
        anchors.centerIn: parent
        name: root.symbol
        size: KitType.scaled(11)
        weight: KitType.Semibold
        tint: root.ink
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: root.enabled
        onClicked: root.clicked()
    }
    HoverHandCursor {
        id: hover
        visible: root.enabled
    }
    ToolTip.visible: hover.hovered && root.help.length > 0
    ToolTip.text: root.help
    ToolTip.delay: 700

    Accessible.role: Accessible.Button
    Accessible.name: root.help
    Accessible.onPressAction: if (root.enabled) root.clicked()
}
