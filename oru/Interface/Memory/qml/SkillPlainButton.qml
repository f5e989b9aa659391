import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Rows

// A plain button of the skills section: its text (and symbol) in the accent
// colour, at least 44 points high so it is easy to hit.
Item {
    id: root
    property string text
    property string symbol
    property font font: KitType.brand(14, KitType.Medium)
    property real minTarget: 44
    signal clicked()

    implicitWidth: Math.max(root.minTarget, content.implicitWidth)
    implicitHeight: Math.max(root.minTarget, content.implicitHeight)
    opacity: KitControls.plainOpacity(area.pressed, root.enabled)

    Row {
        id: content
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.symbol.length > 0
            name: root.symbol
            size: root.font.pointSize
            tint: KitPalette.accent
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            font: root.font
            color: KitPalette.accent
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: root.clicked()
    }
    HoverHandCursor {}

    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.onPressAction: root.clicked()
}
