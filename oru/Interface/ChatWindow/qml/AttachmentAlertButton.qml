import QtQuick
import Oru.Interface.Kit

// One button of an alert: the prominent answer filled with the action colour.
Rectangle {
    id: root
    property string text
    property bool prominent: true
    signal clicked()

    implicitWidth: Math.max(96, label.implicitWidth + 28)
    implicitHeight: 30
    radius: 8
    color: prominent ? KitPalette.action : KitPalette.surface
    border.width: prominent ? 0 : 1
    border.color: KitPalette.line
    opacity: KitControls.plainOpacity(area.pressed, true)

    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        font: KitType.brand(13, KitType.Semibold)
        color: root.prominent ? KitPalette.onAction : KitPalette.ink
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: root.clicked()
    }
    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.onPressAction: root.clicked()
}
