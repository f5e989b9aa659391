import QtQuick
import Oru.Interface.Kit

// A message in place of content: the text centred, its lines centred, inset
// 24 points, filling all the space it is given.
Item {
    id: root
    required property string text

    Text {
        objectName: "memoryMessage"
        anchors.fill: parent
        anchors.margins: 24
        text: root.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        font: KitType.brand(13, KitType.Regular)
        color: KitPalette.kitSecondaryLabel
    }
}
