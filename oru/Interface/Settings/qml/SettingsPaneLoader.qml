import QtQuick
import Oru.Interface.Settings

// The pane of the Settings window named by `pane` (a stored pane's raw
// value), made with its model when the pane changes; any other text shows
// the Appearance pane.
Loader {
    id: root
    property string pane
    property GeneralTabModel general
    property VoicePaneModel voice
    property MemoryPaneModel memory
    property TasksSettingsModel tasks
    property ConnectionsTabModel connections
    property BrainAudioSectionModel audio
    property LinkedDevicesSectionModel devices
    property StorageTabModel storage
    property PrivacyReportPaneModel privacy
    property AccountTabModel account

    function show() {
        const name = "pane-" + root.pane
        switch (root.pane) {
        case "account":
            return root.setSource(Qt.resolvedUrl("AccountPane.qml"), { objectName: name, pane: root.account })
        case "dictation":
            return root.setSource(Qt.resolvedUrl("VoicePane.qml"), { objectName: name, pane: root.voice })
        case "memory":
            return root.setSource(Qt.resolvedUrl("MemoryPane.qml"), { objectName: name, pane: root.memory })
        case "tasks":
            return root.setSource(Qt.resolvedUrl("ErrandSettingsPane.qml"), { objectName: name, pane: root.tasks })
        case "externalBrain":
            return root.setSource(Qt.resolvedUrl("LinkedFoldersPane.qml"),
                                  { objectName: name, pane: root.connections, audio: root.audio,
                                    devices: root.devices })
        case "storage":
            return root.setSource(Qt.resolvedUrl("StoragePane.qml"), { objectName: name, pane: root.storage })
        case "privacy":
            return root.setSource(Qt.resolvedUrl("PrivacyReportPane.qml"), { objectName: name, pane: root.privacy })
        default:
            return root.setSource(Qt.resolvedUrl("AppearancePane.qml"), { objectName: "pane-general",
                                                                          pane: root.general })
        }
    }
    onPaneChanged: root.show()
    Component.onCompleted: root.show()
}
