pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand

// The items of the errand actions menu as the menu lists them.
Column {
    id: root
    required property TaskActionsMenu actions
    signal chosen()

    width: 220
    Repeater {
        model: root.actions.items
        delegate: Item {
            id: row
            required property var modelData
            readonly property bool divider: modelData.key === "divider"
            width: root.width
            height: divider ? 9 : 30
            Rectangle {
                visible: row.divider
                anchors.verticalCenter: parent.verticalCenter
                x: 8
                width: parent.width - 16
                height: 1
                color: KitPalette.kitSeparator
            }
            Rectangle {
                visible: !row.divider && area.containsMouse && row.modelData.enabled
                anchors.fill: parent
                radius: 6
                color: KitPalette.kitFaintFill
            }
            Row {
                visible: !row.divider
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                opacity: row.modelData.enabled ? 1 : 0.4
                KitIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    // A divider has no symbol; it never shows this row.
                    name: row.divider ? "minus" : row.modelData.symbol
                    size: 14
                    tint: row.modelData.destructive ? KitPalette.kitRed : KitPalette.kitLabel
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.modelData.title
                    font: KitType.brand(13, KitType.Regular)
                    color: row.modelData.destructive ? KitPalette.kitRed : KitPalette.kitLabel
                }
            }
            MouseArea {
                id: area
                anchors.fill: parent
                hoverEnabled: true
                enabled: !row.divider && row.modelData.enabled
                onClicked: {
                    root.chosen()
                    root.actions.trigger(row.modelData.key)
                }
            }
            Accessible.role: row.divider ? Accessible.Separator : Accessible.MenuItem
            Accessible.name: row.modelData.title
        }
    }
}
