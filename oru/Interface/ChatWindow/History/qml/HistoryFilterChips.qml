pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.History

// The "All" and "Errands" chips above the history list. The sidebar model
// says which one is current; a click sets the filter.
Item {
    id: root
    required property HistorySidebarModel model

    implicitHeight: Math.max(44, chips.implicitHeight)
    implicitWidth: chips.implicitWidth

    // Side by side from the start, each centred on the row's height, placed
    // by a plain row rather than a row layout (whose module would be imported
    // and registered as this file is read, on the engine's loading thread),
    // as such a layout places them: widths rounded up, places on whole pixels.
    Row {
        id: chips
        height: parent.height
        spacing: 8

        Repeater {
            model: root.model.chips
            delegate: Item {
                id: chip
                required property var modelData
                readonly property bool current: modelData.selected
                // The whole 44-point-high area takes clicks, not only the capsule.
                implicitWidth: capsule.width
                implicitHeight: 44
                width: Math.ceil(implicitWidth)
                height: implicitHeight
                y: Math.round((chips.height - height) / 2)

                Rectangle {
                    id: capsule
                    anchors.verticalCenter: parent.verticalCenter
                    width: label.implicitWidth + 2 * 14
                    height: Math.max(30, label.implicitHeight + 8)
                    radius: height / 2
                    color: chip.current ? KitPalette.kitLink : KitPalette.kitQuaternaryLabel

                    Text {
                        id: label
                        anchors.centerIn: parent
                        text: chip.modelData.label
                        font: KitType.system(14, chip.current ? KitType.Semibold : KitType.Regular)
                        color: chip.current ? KitPalette.kitOnButton : KitPalette.kitLabel
                        textFormat: Text.PlainText
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.model.filter = chip.modelData.raw
                }
                Accessible.role: Accessible.Button
                Accessible.name: chip.modelData.label
                Accessible.description: chip.modelData.hint
                Accessible.selected: chip.current
                Accessible.onPressAction: root.model.filter = chip.modelData.raw
            }
        }
    }
}
