import QtQuick
import Oru.Interface.Kit

// One chevron of the strip's pager: a click moves one step, a press held
// 0.4 seconds without moving goes to the end. A disabled chevron takes no
// gesture.
Item {
    id: root
    property string symbol
    property bool active: true
    signal clicked()
    signal held()

    width: 26
    height: 44
    Accessible.role: Accessible.Button
    Accessible.onPressAction: root.clicked()

    KitIcon {
        anchors.centerIn: parent
        name: root.symbol
        size: 10
        weight: KitType.Semibold
        tint: root.active ? KitPalette.kitLabel : KitPalette.kitTertiaryLabel
    }
    MouseArea {
        // The clickable frame is 44 points wide though the chevron takes 26 of the row.
        anchors.centerIn: parent
        width: 44
        height: 44
        enabled: root.active
        pressAndHoldInterval: 400
        property bool wasHeld: false
        onPressed: wasHeld = false
        onPressAndHold: {
            wasHeld = true
            root.held()
        }
        onClicked: {
            if (!wasHeld)
                root.clicked()
        }
    }
}
