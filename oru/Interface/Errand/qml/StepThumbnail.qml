import QtQuick
import Oru.Interface.Kit

// The miniature card of one step or of the running call: its symbol and
// title in white over a dark card, and the last lines of what it returned in
// the tool's tint. Fixed sizes: it is a picture of the step, not its text.
Item {
    id: root
    property string symbol: "sparkles"
    property string tint: "gray"
    property string title
    property string preview
    width: 100
    height: 65
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Qt.rgba(31 / 255, 31 / 255, 36 / 255, 1)
        border.width: 0.5
        border.color: KitPalette.kitSeparator
    }
    Column {
        x: 6
        y: 6
        width: root.width - 12
        height: root.height - 12
        spacing: 2
        clip: true
        Row {
            spacing: 3
            KitIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: root.symbol
                size: 7
                weight: KitType.Bold
                tint: "white"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: 78
                text: root.title
                color: "white"
                font: KitType.system(6, KitType.Bold, true)
                elide: Text.ElideRight
            }
        }
        Text {
            width: parent.width
            text: root.preview
            color: KitPalette.named(root.tint)
            font: KitType.system(4, KitType.Regular, true)
            wrapMode: Text.NoWrap
            clip: true
        }
    }
}
