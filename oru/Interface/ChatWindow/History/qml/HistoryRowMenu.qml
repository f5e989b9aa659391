pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Oru.Interface.Kit

// The context menu of a history row, as a panel: the entries the sidebar
// model gives, in its order, with a divider where it says. `chosen` carries
// the entry's kind back.
Rectangle {
    id: root
    property var entries: []
    signal chosen(string kind)

    implicitWidth: 220
    implicitHeight: column.implicitHeight + 12
    radius: 10
    color: KitPalette.sheet
    border.width: 1
    border.color: KitPalette.line

    ColumnLayout {
        id: column
        x: 6
        y: 6
        width: root.width - 12
        spacing: 0

        Repeater {
            model: root.entries
            delegate: Item {
                id: entry
                required property var modelData
                readonly property bool divider: modelData.kind === "divider"
                Layout.fillWidth: true
                implicitHeight: divider ? 11 : 30
                opacity: modelData.enabled ? 1 : 0.4

                Rectangle {
                    visible: entry.divider
                    anchors.verticalCenter: parent.verticalCenter
                    x: 8
                    width: parent.width - 16
                    height: 1
                    color: KitPalette.kitSeparator
                }
                Rectangle {
                    visible: !entry.divider
                    anchors.fill: parent
                    radius: 6
                    color: area.containsMouse && entry.modelData.enabled ? KitPalette.alpha(KitPalette.accent, 0.18)
                                                                        : "transparent"
                }
                RowLayout {
                    visible: !entry.divider
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    spacing: 8
                    KitIcon {
                        name: entry.divider ? "" : entry.modelData.symbol
                        size: 14
                        tint: entry.modelData.destructive ? KitPalette.kitRed : KitPalette.kitLabel
                        Layout.alignment: Qt.AlignVCenter
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        text: entry.divider ? "" : entry.modelData.label
                        font: KitType.system(14, KitType.Regular)
                        color: entry.modelData.destructive ? KitPalette.kitRed : KitPalette.kitLabel
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                    }
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: !entry.divider && entry.modelData.enabled
                    onClicked: root.chosen(entry.modelData.kind)
                }
                Accessible.role: entry.divider ? Accessible.Separator : Accessible.MenuItem
                Accessible.name: entry.divider ? "" : entry.modelData.label
                Accessible.onPressAction: if (!entry.divider && entry.modelData.enabled) root.chosen(entry.modelData.kind)
            }
        }
    }
}
