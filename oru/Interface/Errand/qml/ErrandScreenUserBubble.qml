import QtQuick
import Oru.Interface.Kit

// The person's ask, at the trailing edge, leaving at least 60 points on its
// leading side.
Item {
    id: root
    property string text

    implicitHeight: bubble.height
    Accessible.role: Accessible.StaticText
    Accessible.name: "You: " + root.text

    Rectangle {
        id: bubble
        anchors.right: parent.right
        width: Math.min(label.implicitWidth + 28, root.width - 60)
        height: label.implicitHeight + 20
        radius: 18
        color: KitPalette.kitQuaternaryLabel
        TextEdit {
            id: label
            x: 14
            y: 10
            width: bubble.width - 28
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            text: root.text
            font: KitType.brand(16.5, KitType.Regular)
            color: KitPalette.kitLabel
        }
    }
}
