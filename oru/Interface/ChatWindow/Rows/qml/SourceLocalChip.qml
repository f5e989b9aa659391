import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit

// One file of a linked folder an answer drew on: a symbol by kind, the path
// with its page or time, and how the excerpt relates, on a rounded tint.
Item {
    id: root
    // {key, symbol, title, relation, help}
    required property var chip
    signal clicked()

    implicitWidth: content.implicitWidth + 2 * 9
    implicitHeight: content.implicitHeight + 2 * 4
    opacity: KitControls.plainOpacity(area.pressed, true)

    Rectangle {
        anchors.fill: parent
        radius: 9
        color: KitPalette.tag
    }
    Row {
        id: content
        x: 9
        y: 4
        spacing: 6
        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: root.chip.symbol
            size: KitType.scaled(10)
            weight: KitType.Semibold
            tint: KitPalette.tagInk
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0
            Text {
                text: root.chip.title
                font: KitType.brand(10, KitType.Semibold)
                color: KitPalette.tagInk
                maximumLineCount: 1
                elide: Text.ElideMiddle
            }
            Text {
                visible: root.chip.relation.length > 0
                text: root.chip.relation
                font: KitType.brand(10, KitType.Regular)
                color: KitPalette.inkFaint
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: root.clicked()
    }
    HoverHandCursor { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.text: root.chip.help
    ToolTip.delay: 700

    Accessible.role: Accessible.Button
    Accessible.name: root.chip.help
    Accessible.onPressAction: root.clicked()
}
