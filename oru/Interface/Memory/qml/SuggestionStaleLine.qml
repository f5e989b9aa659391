import QtQuick
import Oru.Interface.Kit

// The card's only content once a Keep did not go through and nothing is
// offered any more.
Item {
    id: root
    property string text

    implicitHeight: label.implicitHeight + 16

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: KitPalette.surface
        border.width: 1
        border.color: KitPalette.line
    }
    Text {
        id: label
        x: 12
        y: 8
        width: root.width - 24
        text: root.text
        textFormat: Text.PlainText
        font: KitType.brand(13, KitType.Regular)
        color: KitPalette.inkMuted
        wrapMode: Text.Wrap
    }
    Accessible.role: Accessible.StaticText
    Accessible.name: root.text
}
