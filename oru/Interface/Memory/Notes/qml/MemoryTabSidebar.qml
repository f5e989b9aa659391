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
        // The sidebar makes the section inside its list's footer, a context
        // of its own where this Qt refuses a bound component; so the
        // component is not bound, and the linter's check of that is off.
        // qmllint disable unqualified
        skills: Component {
            MemorySkillsSection {
                section: root.section
            }
        }
        // qmllint enable unqualified
    }
}
