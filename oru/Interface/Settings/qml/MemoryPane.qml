pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Memory
import Oru.Interface.Settings

// The Memory pane: the Memory switch and its two siblings, then the skills
// kept in Memory under their host, which presents what the skills ask for.
MemorySkillsHost {
    id: root
    required property MemoryPaneModel pane
    host: root.pane.skillsHost

    component SwitchRow: Switch {
        id: row
        property bool on
        width: parent.width
        checked: on
        font: KitType.brand(13, KitType.Regular)
        // The model decides; the switch follows what it stores.
        onToggled: row.checked = Qt.binding(() => row.on)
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
                onToggled: root.pane.setMemoryOn(checked)
            }
            SwitchRow {
                objectName: "keepsSwitch"
                text: root.pane.keepsLabel
                on: root.pane.keeps
                enabled: root.pane.memoryOn
                onToggled: root.pane.setKeeps(checked)
            }
            SwitchRow {
                objectName: "lockSwitch"
                text: root.pane.lockLabel
                on: root.pane.lock
                onToggled: root.pane.setLock(checked)
            }
        }
        MemorySkillsSection {
            width: parent.width
            section: root.pane.skillsSection
        }
    }
}
