import QtQuick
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

    SettingsTabBar {
        id: header
        width: root.width
        view: root.view
    }

    SettingsPaneLoader {
        objectName: "settingsPane"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        pane: root.view.pane
        general: root.settings.general
        voice: root.settings.voice
        memory: root.settings.memory
        tasks: root.settings.tasks
        connections: root.settings.connections
        audio: root.settings.audio
        devices: root.settings.devices
        storage: root.settings.storage
        privacy: root.settings.privacy
        account: root.settings.account
    }

    // The Errands pane's schedules sheet is made with the window, not with
    // the pane, so the window's scene finds it and opens it centred over it.
    ErrandSchedulesSheet {
        transientParent: root
        pane: root.settings.tasks
    }

    AppWindowKeys {
        commands: root.commands
    }
    Shortcut {
        sequence: "Esc"
        onActivated: root.close()
    }
}
