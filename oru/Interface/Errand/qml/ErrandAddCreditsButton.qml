import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand

// "Add credits" under the note of an errand that ran out of credits: an
// accent capsule that opens the top-up. Without a top-up action it is absent
// and takes no room.
Item {
    id: root
    // The screen's top-up; null or without an action: no button.
    property AddCreditsKey key: null

    readonly property bool offered: root.key !== null && root.key.available
    visible: root.offered
    implicitWidth: root.offered ? label.implicitWidth + 32 : 0
    implicitHeight: root.offered ? 44 : 0
    Accessible.role: Accessible.Button
    Accessible.name: label.text
    Accessible.description: "Opens the top-up screen"
    Accessible.onPressAction: if (root.offered) root.key.addCredits()

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 36
        radius: height / 2
        color: KitPalette.kitAccent
        opacity: KitControls.plainOpacity(area.pressed, true)
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: "Add credits"
        font: KitType.system(15, KitType.Semibold)
        color: KitPalette.kitOnButton
    }
    MouseArea {
        id: area
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: if (root.offered) root.key.addCredits()
    }
}
