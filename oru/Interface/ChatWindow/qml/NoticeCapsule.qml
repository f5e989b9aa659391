import QtQuick
import Oru.Interface.Kit

// The frame both composer notices share: a row on a surface capsule with a
// hairline outline, 5 points of padding (more on the leading side when asked).
Rectangle {
    id: root
    property real leadingPadding: 5
    default property alias content: row.data

    implicitWidth: row.implicitWidth + leadingPadding + 5
    implicitHeight: row.implicitHeight + 10
    radius: height / 2
    color: KitPalette.surface
    border.width: 1
    border.color: KitPalette.line

    Row {
        id: row
        x: root.leadingPadding
        anchors.verticalCenter: parent.verticalCenter
        spacing: 9
    }
}
