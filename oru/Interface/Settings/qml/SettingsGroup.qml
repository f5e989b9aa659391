import QtQuick
import Oru.Interface.Kit

// One group of a settings form: an optional header, a card holding the
// group's rows one under the other, and an optional footer.
Column {
    id: root
    property string header
    property string footer
    default property alias rows: card.data
    spacing: 6

    Text {
        visible: root.header.length > 0
        width: root.width
        text: root.header
        font: KitType.brand(12, KitType.Semibold)
        color: KitPalette.inkMuted
        wrapMode: Text.Wrap
    }
    Rectangle {
        width: root.width
        height: card.implicitHeight + 20
        radius: 10
        color: KitPalette.surface
        border.color: KitPalette.line
        border.width: 1
        Column {
            id: card
            x: 12
            y: 10
            width: parent.width - 24
            spacing: 10
        }
    }
    Text {
        visible: root.footer.length > 0
        width: root.width
        text: root.footer
        font: KitType.brand(11, KitType.Regular)
        color: KitPalette.inkFaint
        wrapMode: Text.Wrap
    }
}
