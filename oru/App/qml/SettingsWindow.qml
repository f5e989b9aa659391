import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Settings
import Oru.App

// The Settings window: five tabs, a segmented picker over a tab that holds
// more than one pane, and the selected pane at its own height. Which tab and
// pane show is the stored pane, as the view model reads it.
Window {
    id: root
    required property SettingsWindowModel settings
    property AppCommands commands: null
    readonly property SettingsViewModel view: settings.view

    width: root.view.width
    height: header.implicitHeight + root.view.contentHeight
    minimumWidth: root.view.width
    minimumHeight: header.implicitHeight + 220
    visible: false
    title: root.settings.title
    color: KitPalette.canvas

    ColumnLayout {
        id: header
        width: root.width
        spacing: 0

        TabBar {
            id: tabs
            objectName: "settingsTabs"
            Layout.fillWidth: true
            currentIndex: root.view.tabIndex
            background: Rectangle {
                color: KitPalette.sheet
            }
            Repeater {
                model: root.view.tabs
                delegate: TabButton {
                    id: tab
                    required property var modelData
                    required property int index
                    objectName: "tab-" + modelData.raw
                    text: modelData.title
                    icon.source: KitIcons.source(modelData.symbol, tabs.currentIndex === index ? KitPalette.accent
                                                                                              : KitPalette.inkMuted,
                                                 KitType.Regular)
                    display: AbstractButton.TextUnderIcon
                    font: KitType.brand(11, KitType.Regular)
                    palette.buttonText: tabs.currentIndex === index ? KitPalette.accent : KitPalette.inkMuted
                    onClicked: root.view.chooseTab(index)
                }
            }
        }
        Row {
            id: segments
            objectName: "settingsSegments"
            visible: root.view.segments.length > 1
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: visible ? 12 : 0
            Accessible.name: root.view.pickerLabel
            spacing: 0
            Repeater {
                model: root.view.segments
                delegate: Button {
                    required property var modelData
                    required property int index
                    objectName: "segment-" + modelData.raw
                    text: modelData.label
                    checkable: true
                    checked: root.view.segmentIndex === index
                    font: KitType.brand(12, root.view.segmentIndex === index ? KitType.Semibold : KitType.Regular)
                    onClicked: root.view.choosePane(modelData.raw)
                }
            }
        }
        Item {
            implicitHeight: 4
        }
    }

    Loader {
        id: pane
        objectName: "settingsPane"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        sourceComponent: {
            switch (root.view.pane) {
            case "account": return accountPane
            case "dictation": return voicePane
            case "memory": return memoryPane
            case "tasks": return tasksPane
            case "externalBrain": return brainPane
            case "storage": return storagePane
            case "privacy": return privacyPane
            default: return generalPane
            }
        }
    }

    Component {
        id: generalPane
        AppearancePane {
            objectName: "pane-general"
            pane: root.settings.general
        }
    }
    Component {
        id: voicePane
        VoicePane {
            objectName: "pane-dictation"
            pane: root.settings.voice
        }
    }
    Component {
        id: memoryPane
        MemoryPane {
            objectName: "pane-memory"
            pane: root.settings.memory
        }
    }
    Component {
        id: tasksPane
        ErrandSettingsPane {
            objectName: "pane-tasks"
            pane: root.settings.tasks
        }
    }
    Component {
        id: brainPane
        LinkedFoldersPane {
            objectName: "pane-externalBrain"
            pane: root.settings.connections
            audio: root.settings.audio
            devices: root.settings.devices
        }
    }
    Component {
        id: storagePane
        StoragePane {
            objectName: "pane-storage"
            pane: root.settings.storage
        }
    }
    Component {
        id: privacyPane
        PrivacyReportPane {
            objectName: "pane-privacy"
            pane: root.settings.privacy
        }
    }
    Component {
        id: accountPane
        AccountPane {
            objectName: "pane-account"
            pane: root.settings.account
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
