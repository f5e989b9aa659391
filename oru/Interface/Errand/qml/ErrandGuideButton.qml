import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit

// A word button of the errand guide's bar: no chrome, the accent colour while
// it can act and the tertiary label colour while it cannot; at least 44 by 44
// points, the whole rectangle pressable.
AbstractButton {
    id: root
    property string label
    property bool active: true

    enabled: root.active
    leftPadding: 8
    rightPadding: 8
    implicitWidth: Math.max(44, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 44
    Accessible.name: root.label

    contentItem: Text {
        text: root.label
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font: KitType.system(15, KitType.Semibold)
        color: root.active ? KitPalette.kitAccent : KitPalette.kitTertiaryLabel
        opacity: root.pressed ? 0.6 : 1
    }
    background: Item {}
}
