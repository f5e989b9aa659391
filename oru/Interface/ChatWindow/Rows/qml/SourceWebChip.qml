import QtQuick
import Oru.Interface.Kit

// A cited web page: its number and host on a capsule, a link to the page.
Item {
    id: root
    // {n, label, url}
    required property var chip
    signal clicked()

    implicitWidth: label.implicitWidth + 2 * 8
    implicitHeight: label.implicitHeight + 2 * 3
    opacity: KitControls.plainOpacity(area.pressed, true)

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: KitPalette.chip
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: root.chip.label
        font: KitType.brand(10, KitType.Semibold)
        color: KitPalette.chipInk
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: root.clicked()
    }
    HoverHandCursor {}

    Accessible.role: Accessible.Link
    Accessible.name: root.chip.label
    Accessible.onPressAction: root.clicked()
}
