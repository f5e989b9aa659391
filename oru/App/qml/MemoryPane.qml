import QtQuick
import QtQuick.Controls
import Oru.Interface.Memory
import Oru.Interface.Memory.Notes
import Oru.App

// Memory in the sidebar: the notes list with the skills under it, inside the
// skills' host (which presents their sheets). The main window reads this
// file only when Memory first shows, so a launch into the history loads none
// of the Memory screens.
MemorySkillsHost {
    id: pane
    required property ChatWindowHost windowHost
    objectName: "memorySkills"
    anchors.fill: parent
    host: windowHost.skillsHost

    MemorySidebar {
        anchors.fill: parent
        model: pane.windowHost.memoryTab.sidebar
        skills: MemorySkillsSection {
            section: pane.windowHost.skillsSection
        }
    }
}
