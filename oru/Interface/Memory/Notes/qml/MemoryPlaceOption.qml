import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit

// One place the notes can live, as a large choice row.
AbstractButton {
    id: root
    property string title
    property string line
    property bool chosen
    implicitHeight: Math.max(64, contentItem.implicitHeight + 20)

    Accessible.role: Accessible.RadioButton
    Accessible.checkable: true
    Accessible.checked: root.chosen
    Accessible.name: root.title

    background: Rectangle {
        radius: 12
        color: root.chosen ? KitPalette.surface : KitPalette.canvas
        border.color: root.chosen ? KitPalette.accent : KitPalette.line
        border.width: root.chosen ? 2 : 1
    }
    contentItem: Item {
        implicitHeight: children[0].implicitHeight
        Column {
            x: 16
            width: parent.width - 32
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                width: parent.width
                text: root.title
                font: KitType.brand(15, KitType.Semibold)
                color: root.enabled ? KitPalette.ink : KitPalette.inkFaint
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                text: root.line
                font: KitType.brand(13)
                color: KitPalette.inkMuted
                wrapMode: Text.Wrap
            }
        }
    }
}
