import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit

// A symbol centred on a filled circle `size` across, in a clickable square of
// at least 44 x 44; `label` is the accessibility label and the tooltip.
Item {
    id: root
    property string symbol
    property string label
    property real size: 32
    property color tint: KitPalette.kitLabel
    property color fill: KitPalette.kitControlBackground
    signal activated()

    readonly property var geometry: KitControls.circleButton(size, KitType.scale)
    width: geometry.frame
    height: geometry.frame
    opacity: KitControls.plainOpacity(area.pressed, root.enabled)

    Rectangle {
        anchors.centerIn: parent
        width: root.geometry.circle
        height: root.geometry.circle
        radius: width / 2
        color: root.fill
    }
    KitIcon {
        anchors.centerIn: parent
        name: root.symbol
        size: root.geometry.glyph
        weight: KitType.Semibold
        tint: root.tint
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: root.enabled
        onClicked: root.activated()
    }

    ToolTip.visible: area.containsMouse && label.length > 0
    ToolTip.delay: 1000
    ToolTip.text: label

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (root.enabled) root.activated()
}
