import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Memory.Notes

// Where the notes are kept, with the way to change it in Settings.
Item {
    id: root
    required property MemoryKeptLineModel kept
    implicitHeight: Math.max(44, line.implicitHeight)

    Text {
        id: line
        objectName: "locationLine"
        anchors.left: parent.left
        anchors.leftMargin: 18
        anchors.right: change.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: root.kept.line
        font: KitType.brand(13)
        color: KitPalette.inkFaint
        elide: Text.ElideMiddle
    }
    AbstractButton {
        id: change
        objectName: "changeLocation"
        anchors.right: parent.right
        anchors.rightMargin: 18
        anchors.verticalCenter: parent.verticalCenter
        height: 44
        implicitWidth: contentItem.implicitWidth
        Accessible.role: Accessible.Button
        Accessible.name: root.kept.changeLabel
        onClicked: root.kept.change()
        contentItem: Text {
            text: root.kept.changeLabel
            font: KitType.brand(13, KitType.Semibold)
            color: KitPalette.accent
            verticalAlignment: Text.AlignVCenter
        }
        background: Item {}
    }
}
