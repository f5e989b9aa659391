pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.Kit

// A labelled row of segments, one chosen; a click reports the segment's index
// and the model decides what is chosen.
Item {
    id: root
    property string label
    property var labels: []
    property int current: -1
    signal chosen(int index)
    implicitHeight: Math.max(caption.implicitHeight, segments.implicitHeight)

    Text {
        id: caption
        anchors.verticalCenter: parent.verticalCenter
        text: root.label
        font: KitType.brand(13, KitType.Regular)
        color: KitPalette.ink
    }
    Rectangle {
        id: segments
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: row.implicitWidth + 4
        implicitHeight: row.implicitHeight + 4
        radius: 8
        color: KitPalette.surface
        border.width: 1
        border.color: KitPalette.line
        Accessible.role: Accessible.PageTabList
        Accessible.name: root.label
        Row {
            id: row
            x: 2
            y: 2
            Repeater {
                model: root.labels
                delegate: Rectangle {
                    id: segment
                    required property string modelData
                    required property int index
                    readonly property bool selected: index === root.current
                    objectName: "segment-" + modelData
                    width: title.implicitWidth + 20
                    height: 24
                    radius: 6
                    color: selected ? KitPalette.action : "transparent"
                    Text {
                        id: title
                        anchors.centerIn: parent
                        text: segment.modelData
                        font: KitType.brand(12, segment.selected ? KitType.Semibold : KitType.Regular)
                        color: segment.selected ? KitPalette.onAction : KitPalette.ink
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.chosen(segment.index)
                    }
                    Accessible.role: Accessible.PageTab
                    Accessible.name: modelData
                    Accessible.checked: selected
                    Accessible.onPressAction: root.chosen(segment.index)
                }
            }
        }
    }
}
