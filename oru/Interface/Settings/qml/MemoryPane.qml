pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Memory
import Oru.Interface.Memory.Notes
import Oru.Interface.Settings

// The Memory pane: the Memory switch and Oru keeping notes on its own; Open
// Memory and the lock; the notes folder; then the skills kept in Memory.
Item {
    id: root
    required property MemoryPaneModel pane

    // A switch that shows what the model holds and only reports a flip; the
    // model decides what is stored.
    component SwitchRow: KitSwitch {
        id: row
        property bool on
        signal flipped(bool value)
        width: parent.width
        checked: on
        font: KitType.brand(13, KitType.Regular)
        onToggled: {
            const value = row.checked
            row.checked = Qt.binding(() => row.on)
            row.flipped(value)
        }
    }

    SettingsForm {
        anchors.fill: parent
        SettingsGroup {
            width: parent.width
            footer: root.pane.memoryText
            SwitchRow {
                objectName: "memorySwitch"
                text: root.pane.memoryLabel
                on: root.pane.memoryOn
                onFlipped: value => root.pane.setMemoryOn(value)
            }
            SwitchRow {
                objectName: "keepsSwitch"
                text: root.pane.keepsLabel
                on: root.pane.keepsShown
                enabled: root.pane.memoryOn
                onFlipped: value => root.pane.setKeeps(value)
            }
        }
        SettingsGroup {
            width: parent.width
            footer: root.pane.lockText
            Button {
                objectName: "openMemory"
                text: root.pane.openMemoryLabel
                font: KitType.brand(13, KitType.Regular)
                onClicked: root.pane.openMemory()
            }
            SwitchRow {
                objectName: "lockSwitch"
                text: root.pane.lockLabel
                on: root.pane.lock
                onFlipped: value => root.pane.setLock(value)
            }
        }
        SettingsGroup {
            width: parent.width
            visible: root.pane.folder !== null
            header: root.pane.folder ? root.pane.folder.header : ""
            Repeater {
                model: root.pane.folder ? [root.pane.folder] : []
                delegate: MemoryFolderSettings {
                    required property MemoryFolderSettingsModel modelData
                    width: parent ? parent.width : 0
                    folder: modelData
                }
            }
        }
        // The skills, under the host that presents what they ask for; absent
        // where the program has no notes store to read them from.
        Loader {
            width: parent.width
            active: root.pane.skillsHost !== null && root.pane.skillsSection !== null
            sourceComponent: MemorySkillsHost {
                host: root.pane.skillsHost
                implicitHeight: skillsSection.implicitHeight
                MemorySkillsSection {
                    id: skillsSection
                    width: parent ? parent.width : 0
                    section: root.pane.skillsSection
                }
            }
        }
    }
}
