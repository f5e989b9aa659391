import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit

// The work under way: a spinner and its label, read as one element.
Row {
    id: root
    property string label
    spacing: 10

    Accessible.role: Accessible.StaticText
    Accessible.name: root.label

    BusyIndicator {
        width: 20
        height: 20
        anchors.verticalCenter: parent.verticalCenter
        running: root.visible
    }
    Text {
        objectName: "workingLabel"
        anchors.verticalCenter: parent.verticalCenter
        text: root.label
        font: KitType.brand(14)
        color: KitPalette.ink
    }
}
