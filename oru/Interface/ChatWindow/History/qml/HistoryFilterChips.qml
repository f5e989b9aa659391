pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.History

// The "All" and "Errands" chips above the history list. The sidebar model
// says which one is current; a click sets the filter.
Item {
    id: root
    required property HistorySidebarModel model

    implicitHeight: Math.max(44, chips.implicitHeight)
    implicitWidth: chips.implicitWidth

    RowLayout {
        id: chips
        anchors.fill: parent
        spacing: 8

        Repeater {
            model: root.model.chips
            delegate: Item {
                id: chip
                required property var modelData
                readonly property bool current: modelData.selected
                Layout.alignment: Qt.AlignVCenter
                // The whole 44-point-high area takes clicks, not only the capsule.
                implicitWidth: capsule.width
                implicitHeight: 44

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
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
        }
    }
}
