pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Oru.Interface.Kit
import Oru.Interface.Settings

// The External Brain pane: the linked folders with their status and
// controls, the buttons that link more, the recordings switch and the
// linked phones. Every decision is the models'.
SettingsForm {
    id: root
    required property ConnectionsTabModel pane
    required property BrainAudioSectionModel audio
    required property LinkedDevicesSectionModel devices
    ToolTip.text: root.pane.help
    Component.onCompleted: root.pane.appeared()

    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: root.pane.intro
        font: KitType.brand(12, KitType.Regular)
        color: KitPalette.inkMuted
    }

    SettingsGroup {
        width: parent.width
        header: "Folders"
        Text {
            visible: root.pane.count === 0
            text: root.pane.emptyText
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.inkFaint
        }
        Repeater {
            model: root.pane
            delegate: Column {
                id: folder
                required property string uuid
                required property string name
                required property string kindTag
                required property string kindSymbol
                required property bool folderEnabled
                required property bool linkEnabled
                required property string path
                required property var status
                required property string removeIdentifier
                width: parent ? parent.width : 0
                spacing: 7
                topPadding: 3
                bottomPadding: 3

                Item {
                    width: parent.width
                    implicitHeight: Math.max(title.implicitHeight, controls.implicitHeight)
                    Row {
                        id: title
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        KitIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: folder.kindSymbol
                            size: 13
                            tint: KitPalette.ink
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: folder.name
                            font: KitType.brand(13, KitType.Regular)
                            color: KitPalette.ink
                        }
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            implicitWidth: tag.implicitWidth + 14
                            implicitHeight: tag.implicitHeight + 4
                            radius: height / 2
                            color: KitPalette.tag
                            Text {
                                id: tag
                                anchors.centerIn: parent
                                text: folder.kindTag
                                font: KitType.brand(9, KitType.Semibold)
                                color: KitPalette.tagInk
                            }
                        }
                    }
                    Row {
                        id: controls
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 3
                            KitIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: folder.folderEnabled ? "checkmark.circle.fill" : "pause.circle.fill"
                                size: 9
                                tint: folder.folderEnabled ? KitPalette.accent : KitPalette.inkFaint
                            }
                            Text {
                                text: folder.folderEnabled ? "Enabled" : "Paused"
                                font: KitType.brand(9, KitType.Semibold)
                                color: folder.folderEnabled ? KitPalette.accent : KitPalette.inkFaint
                            }
                        }
                        ToolButton {
                            anchors.verticalCenter: parent.verticalCenter
                            icon.source: KitIcons.source("arrow.clockwise", KitPalette.ink, KitType.Regular)
                            enabled: folder.folderEnabled
                            ToolTip.visible: hovered
                            ToolTip.text: "Refresh this brain now"
                            Accessible.name: "Refresh " + folder.name
                            onClicked: root.pane.refresh(folder.uuid)
                        }
                        KitSwitch {
                            anchors.verticalCenter: parent.verticalCenter
                            checked: folder.folderEnabled
                            ToolTip.visible: hovered
                            ToolTip.text: folder.folderEnabled ? "Pause this folder" : "Enable this folder"
                            Accessible.name: "Enable " + folder.name
                            onToggled: {
                                root.pane.setEnabled(folder.uuid, checked)
                                checked = Qt.binding(() => folder.folderEnabled)
                            }
                        }
                        ToolButton {
                            objectName: folder.removeIdentifier
                            anchors.verticalCenter: parent.verticalCenter
                            implicitWidth: 28
                            implicitHeight: 28
                            icon.source: KitIcons.source("minus.circle.fill", KitPalette.alert, KitType.Semibold)
                            ToolTip.visible: hovered
                            ToolTip.text: "Remove this folder and delete its private index"
                            Accessible.name: "Remove " + folder.name + " from External Brain"
                            onClicked: root.pane.askRemove(folder.uuid)
                        }
                    }
                }
                Text {
                    width: parent.width
                    text: folder.path
                    elide: Text.ElideMiddle
                    font: KitType.brand(9, KitType.Regular)
                    color: KitPalette.inkFaint
                }
                BrainStatusLineView {
                    width: parent.width
                    line: folder.status
                }
                CheckBox {
                    text: "Available to linked devices"
                    // Its label follows the kit's ink, as the switches' do.
                    palette.windowText: enabled ? KitPalette.ink : KitPalette.inkFaint
                    checked: folder.linkEnabled
                    enabled: folder.folderEnabled
                    font: KitType.brand(10, KitType.Medium)
                    ToolTip.visible: hovered
                    ToolTip.text: root.pane.sharingTooltip
                    onToggled: {
                        root.pane.setLinkEnabled(folder.uuid, checked)
                        checked = Qt.binding(() => folder.linkEnabled)
                    }
                }
            }
        }
        Text {
            objectName: "sharingNotice"
            visible: root.pane.sharingNotice.length > 0
            width: parent.width
            wrapMode: Text.Wrap
            text: root.pane.sharingNotice
            font: KitType.brand(10, KitType.Regular)
            color: KitPalette.alert
        }
    }

    SettingsGroup {
        width: parent.width
        header: root.pane.addHeader
        Row {
            spacing: 8
            Button {
                objectName: "linkObsidian"
                text: "Link an Obsidian vault\u2026"
                onClicked: root.pane.beginPicking("obsidian")
            }
            Button {
                objectName: "linkFolder"
                text: "Link a data folder\u2026"
                onClicked: root.pane.beginPicking("folder")
            }
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: root.pane.addHelp
            font: KitType.brand(10, KitType.Regular)
            color: KitPalette.inkFaint
        }
    }

    SettingsGroup {
        width: parent.width
        header: root.audio.header
        footer: root.audio.footer
        KitSwitch {
            objectName: "transcribeSwitch"
            width: parent.width
            text: root.audio.switchLabel
            checked: root.audio.transcribe
            font: KitType.brand(12, KitType.Regular)
            // The control's own label colour is the light appearance's.
            palette.text: KitPalette.ink
            onToggled: {
                root.audio.setTranscribe(checked)
                checked = Qt.binding(() => root.audio.transcribe)
            }
        }
        Text {
            visible: root.audio.showsModelRow
            width: parent.width
            wrapMode: Text.Wrap
            text: root.audio.modelRowText
            font: KitType.brand(11, KitType.Regular)
            color: KitPalette.inkMuted
        }
        LocalWhisperModelRow {
            objectName: "localModelRow"
            width: parent.width
            visible: root.audio.showsModelControls
            row: root.audio.modelRow
        }
    }

    LinkedDevicesSection {
        width: parent.width
        section: root.devices
    }

    FolderDialog {
        id: picker
        title: "Choose a folder"
        currentFolder: root.pane.pickerFolder
        onAccepted: root.pane.pickerFinished(selectedFolder)
        onRejected: root.pane.pickerCancelled()
    }
    Connections {
        target: root.pane
        function onDialogsChanged() {
            if (root.pane.pickerPresented && !picker.visible)
                picker.open()
        }
    }
    ConfirmSheet {
        shown: root.pane.trustAsked
        title: root.pane.trustTitle
        message: root.pane.trustMessage
        confirmText: "Trust Folder"
        onConfirmed: root.pane.trustPendingLink()
        onCancelled: root.pane.cancelTrust()
    }
    ConfirmSheet {
        shown: root.pane.removeAsked
        title: root.pane.removeTitle
        message: root.pane.removeMessage
        confirmText: "Remove Folder"
        destructive: true
        onConfirmed: root.pane.confirmRemove()
        onCancelled: root.pane.cancelRemove()
    }
    ConfirmSheet {
        objectName: "folderError"
        shown: root.pane.errorShown
        single: true
        title: "Couldn\u2019t Link Folder"
        message: root.pane.connectionError
        confirmText: "OK"
        onConfirmed: root.pane.dismissError()
        onCancelled: root.pane.dismissError()
    }
}
