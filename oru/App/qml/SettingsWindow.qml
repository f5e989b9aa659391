pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.App

// The Settings window: the appearance wave, and what is not here yet. The
// model decides; this only lays out.
Window {
    id: root
    required property SettingsWindowModel settings
    property AppCommands commands: null

    readonly property int inset: 24
    width: 520
    height: content.implicitHeight + 2 * inset
    minimumWidth: 520
    minimumHeight: content.implicitHeight + 2 * inset
    visible: false
    title: root.settings.title
    color: KitPalette.canvas

    ColumnLayout {
        id: content
        x: root.inset
        y: root.inset
        width: root.width - 2 * root.inset
        spacing: 12

        Label {
            text: root.settings.appearanceTitle
            font: KitType.brand(14, KitType.Semibold)
            color: KitPalette.ink
        }

        Flow {
            objectName: "waves"
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: root.settings.waves
                delegate: Button {
                    required property var modelData
                    readonly property bool chosen: root.settings.wave === modelData.value
                    objectName: "wave-" + modelData.value
                    text: modelData.label
                    // Shown chosen by the stored wave; a click only stores.
                    checked: chosen
                    font: KitType.brand(12, chosen ? KitType.Semibold : KitType.Regular)
                    Accessible.name: modelData.accessibleName
                    onClicked: root.settings.choose(modelData.value)
                }
            }
        }

        Label {
            objectName: "waveCaption"
            Layout.fillWidth: true
            text: root.settings.caption
            wrapMode: Text.Wrap
            font: KitType.brand(11, KitType.Regular)
            color: KitPalette.inkMuted
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 6
            implicitHeight: 1
            color: KitPalette.line
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    text: root.settings.schedulesTitle
                    font: KitType.brand(14, KitType.Semibold)
                    color: KitPalette.ink
                }
                Label {
                    Layout.fillWidth: true
                    text: root.settings.schedulesCaption
                    wrapMode: Text.Wrap
                    font: KitType.brand(11, KitType.Regular)
                    color: KitPalette.inkMuted
                }
            }
            Button {
                objectName: "openSchedules"
                text: root.settings.schedulesTitle + "…"
                font: KitType.brand(12, KitType.Regular)
                onClicked: root.settings.openSchedules()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: KitPalette.line
        }

        Label {
            objectName: "settingsNotYet"
            Layout.fillWidth: true
            text: root.settings.notYet
            wrapMode: Text.Wrap
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.inkMuted
        }
    }

    AppWindowKeys {
        commands: root.commands
    }
    Shortcut {
        sequence: "Esc"
        onActivated: root.close()
    }
}
