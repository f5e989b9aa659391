import QtQuick
import QtQuick.Controls
import Oru.Interface.Memory
import Oru.App

// Memory's skills in the sidebar, under their host. The main window reads
// this file only when Memory first shows, so a launch into the history loads
// none of the Memory screens.
MemorySkillsHost {
    id: skills
    required property ChatWindowHost windowHost
    objectName: "memorySkills"
    anchors.fill: parent
    host: windowHost.skillsHost

    Flickable {
        id: skillsScroll
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: skillsSection.implicitHeight + 24
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        MemorySkillsSection {
            id: skillsSection
            x: 10
            y: 12
            width: skillsScroll.width - 20
            section: skills.windowHost.skillsSection
        }
    }
}
