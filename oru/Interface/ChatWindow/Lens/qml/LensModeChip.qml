import QtQuick
import Oru.Interface.Kit

// One mode of the lens's picker; the selected one is filled.
Rectangle {
    id: chip
    required property string title
    required property bool selected

    implicitWidth: label.implicitWidth + 2 * 12
    implicitHeight: label.implicitHeight + 2 * 6
    radius: height / 2
    color: chip.selected ? KitPalette.kitButtonFill : KitPalette.chip
    border.width: 1
    border.color: chip.selected ? KitPalette.kitButtonFill : KitPalette.line

    Text {
        id: label
        anchors.centerIn: parent
        text: chip.title
        font: KitType.brand(12, chip.selected ? KitType.Semibold : KitType.Regular)
        color: chip.selected ? KitPalette.kitOnButton : KitPalette.chipInk
    }
}
