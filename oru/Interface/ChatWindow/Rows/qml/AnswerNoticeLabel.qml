import QtQuick
import Oru.Interface.Kit

// A symbol and one line of text in the brand face: the notes under an answer.
Row {
    id: root
    property string symbol
    property string text
    property real size: 11
    property int weight: KitType.Regular
    property color ink: KitPalette.inkFaint
    spacing: 5

    KitIcon {
        anchors.verticalCenter: parent.verticalCenter
        name: root.symbol
        size: root.size
        weight: root.weight
        tint: root.ink
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        width: root.width > 0 ? Math.max(0, root.width - x) : implicitWidth
        text: root.text
        font: KitType.brand(root.size, root.weight)
        color: root.ink
        wrapMode: Text.Wrap
    }
}
