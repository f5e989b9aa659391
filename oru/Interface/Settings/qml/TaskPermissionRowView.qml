pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Settings

// One permission row: the row's phrase beside a segmented choice of the
// levels it allows, and its note below when it has one. A press on a
// segment chooses that level; the model decides whether it counts.
Item {
    id: root
    required property TaskPermissionRowModel row

    implicitWidth: 480
    implicitHeight: stack.implicitHeight + 2 * 2

    Column {
        id: stack
        y: 2
        width: root.width
        spacing: 6

        Item {
            width: stack.width
            height: Math.max(rowTitle.implicitHeight, levels.implicitHeight)
            Text {
                id: rowTitle
                objectName: "rowTitle"
                anchors.left: parent.left
                anchors.right: levels.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: root.row.title
                font: KitType.brand(13, KitType.Regular)
                color: KitPalette.kitLabel
                wrapMode: Text.Wrap
            }
            // The row's levels side by side in one track, the current one filled.
            Rectangle {
                id: levels
                objectName: "levelChoice"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: segmentsRow.implicitWidth + 4
                implicitHeight: segmentsRow.implicitHeight + 4
                radius: 8
                color: KitPalette.surface
                border.width: 1
                border.color: KitPalette.line
                Accessible.role: Accessible.PageTabList
                Accessible.name: root.row.accessibleName

                Row {
                    id: segmentsRow
                    x: 2
                    y: 2
                    Repeater {
                        model: root.row.segments
                        delegate: Rectangle {
                            id: segment
                            required property var modelData
                            objectName: "levelSegment"
                            property string title: modelData.title
                            property bool selected: modelData.selected
                            width: segmentLabel.implicitWidth + 20
                            height: 24
                            radius: 6
                            color: selected ? KitPalette.action : "transparent"
                            Text {
                                id: segmentLabel
                                anchors.centerIn: parent
                                text: segment.title
                                font: KitType.brand(12, segment.selected ? KitType.Semibold : KitType.Regular)
                                color: segment.selected ? KitPalette.onAction : KitPalette.ink
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: root.row.choose(segment.modelData.level)
                            }
                            Accessible.role: Accessible.PageTab
                            Accessible.name: title
                            Accessible.checked: selected
                            Accessible.onPressAction: root.row.choose(segment.modelData.level)
                        }
                    }
                }
            }
        }
        Text {
            objectName: "rowNote"
            visible: root.row.hasNote
            width: stack.width
            ReaderType.reading: true
            text: root.row.note
            font: KitType.brand(12 * ReaderType.scale, KitType.Regular)
            color: KitPalette.kitSecondaryLabel
            wrapMode: Text.Wrap
        }
    }
}
