import QtQuick
import Oru.Interface.Kit

// The badge of a row whose errand waits for an answer: a question mark on an
// orange disc, at the bottom right of the category circle.
Item {
    width: 16
    height: 16
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: KitPalette.kitOrange
    }
    KitIcon {
        anchors.centerIn: parent
        name: "questionmark"
        size: 9
        weight: KitType.Bold
        tint: KitPalette.kitOnOrange
    }
    // The ring that parts the badge from the big circle, stroked on the edge.
    Rectangle {
        anchors.fill: parent
        anchors.margins: -0.75
        radius: width / 2
        color: "transparent"
        border.width: 1.5
        border.color: KitPalette.kitWindowBackground
    }
}
