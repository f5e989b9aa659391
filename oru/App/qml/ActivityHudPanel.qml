import QtQuick
import Oru.Interface.Kit

// The activity capsule: a coloured dot and one status line. It takes the size
// of its content at once (no deferred layout pass), so the text never wraps
// or truncates and the panel can be sized as soon as the text is set.
Item {
    id: root
    property string text
    property color dot: "transparent"

    implicitWidth: 14 + dotMark.width + 8 + label.implicitWidth + 14
    implicitHeight: Math.max(dotMark.height, label.implicitHeight) + 16

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: KitPalette.alpha(KitPalette.sheet, 0.92)
        border.width: 1
        border.color: KitPalette.kitQuaternaryLabel
    }

    Rectangle {
        id: dotMark
        x: 14
        width: 9
        height: 9
        radius: 4.5
        color: root.dot
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        id: label
        x: dotMark.x + dotMark.width + 8
        text: root.text
        font: KitType.brand(12, KitType.Semibold)
        color: KitPalette.kitLabel
        textFormat: Text.PlainText
        anchors.verticalCenter: parent.verticalCenter
    }
}
