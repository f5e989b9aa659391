import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit

// One centred message in a Memory column.
Item {
    id: root
    property string text
    Label {
        anchors.fill: parent
        anchors.margins: 24
        text: root.text
        font: KitType.brand(14)
        color: KitPalette.inkMuted
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
