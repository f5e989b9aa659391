pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Settings

// The Appearance pane: one tile per wave, the stored one outlined in the
// accent colour with a check mark; a click stores the wave.
SettingsForm {
    id: root
    required property GeneralTabModel pane

    SettingsGroup {
        width: parent.width
        header: root.pane.sectionTitle
        Row {
            objectName: "waves"
            spacing: 12
            Repeater {
                model: root.pane.waves
                delegate: AbstractButton {
                    id: tile
                    required property var modelData
                    readonly property bool chosen: root.pane.wave === modelData.value
                    objectName: "wave-" + modelData.value
                    implicitWidth: 60
                    implicitHeight: 48 + 4 + caption.implicitHeight + 6
                    checkable: false
                    checked: chosen
                    Accessible.name: modelData.accessibleName
                    Accessible.checkable: true
                    Accessible.checked: chosen
                    onClicked: root.pane.choose(modelData.value)

                    Item {
                        id: picture
                        width: 48
                        height: 48
                        y: 6
                        anchors.horizontalCenter: parent.horizontalCenter
                        Rectangle {
                            anchors.fill: parent
                            radius: 11
                            clip: true
                            color: tile.modelData.light.surface
                            Rectangle {
                                // The dark half of a wave that follows the desktop.
                                x: parent.width / 2
                                width: parent.width / 2
                                height: parent.height
                                color: tile.modelData.dark.surface
                            }
                            Rectangle {
                                width: 20
                                height: 20
                                radius: 10
                                anchors.centerIn: parent
                                color: tile.modelData.light.accent
                                border.width: 3
                                border.color: tile.modelData.dark.accent
                            }
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: 11
                            color: "transparent"
                            border.width: tile.chosen ? 2.5 : 1
                            border.color: tile.chosen ? KitPalette.accent : KitPalette.line
                        }
                        Rectangle {
                            visible: tile.chosen
                            width: 16
                            height: 16
                            radius: 8
                            x: parent.width - width / 2 + 5 - 8
                            y: -5
                            color: KitPalette.surface
                            KitIcon {
                                anchors.centerIn: parent
                                name: "checkmark.circle.fill"
                                size: 14
                                tint: KitPalette.accent
                            }
                        }
                    }
                    Text {
                        id: caption
                        anchors.top: picture.bottom
                        anchors.topMargin: 4
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: tile.modelData.label
                        font: KitType.brand(10, KitType.Semibold)
                        color: tile.chosen ? KitPalette.accent : KitPalette.inkMuted
                    }
                }
            }
        }
        Text {
            objectName: "waveCaption"
            width: parent.width
            text: root.pane.caption
            wrapMode: Text.Wrap
            font: KitType.brand(11, KitType.Regular)
            color: KitPalette.inkFaint
        }
    }
}
