import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit

// A 44-point square button of the detail sheet's pager, its symbol dimmed
// while it cannot be used.
AbstractButton {
    id: root
    property string symbol
    property bool active: true
    implicitWidth: 44
    implicitHeight: 44
    enabled: root.active
    contentItem: Item {
        KitIcon {
            anchors.centerIn: parent
            name: root.symbol
            size: 18
            tint: root.active ? KitPalette.kitLabel : KitPalette.kitTertiaryLabel
        }
    }
    background: Item {}
}
