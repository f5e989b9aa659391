import QtQuick
import Oru.Interface.Memory
import Oru.Interface.Memory.Notes

// The Memory tab's sidebar as the main window shows it: the notes list with
// the skills section under the notes, inside the skills' host (which
// presents their sheets and keeps their list fresh).
MemorySkillsHost {
    id: root
    required property MemorySidebarModel sidebar
    required property MemorySkillsSectionModel section
    objectName: "memorySkills"

    MemorySidebar {
        anchors.fill: parent
        model: root.sidebar
        skills: MemorySkillsSection {
            section: root.section
        }
    }
}
