import QtQuick
import Oru.Interface.Kit

// The working row on a raised card, laid centred over a screen while its
// work runs; nothing while `label` is empty.
Rectangle {
    id: root
    property string label
    visible: root.label.length > 0
    width: row.implicitWidth + 40
    height: row.implicitHeight + 40
    radius: 14
    color: KitPalette.sheet
    border.color: KitPalette.line
    border.width: 1

    MemoryWorkingRow {
        id: row
        anchors.centerIn: parent
        label: root.label
    }
}
