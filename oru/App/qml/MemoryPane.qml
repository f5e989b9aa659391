import QtQuick
import Oru.Interface.Memory.Notes
import Oru.App

// Memory in the sidebar: the notes list with the skills under it. The main
// window reads this file only when Memory first shows, so a launch into the
// history loads none of the Memory screens.
MemoryTabSidebar {
    required property ChatWindowHost windowHost
    anchors.fill: parent
    host: windowHost.skillsHost
    sidebar: windowHost.memoryTab.sidebar
    section: windowHost.skillsSection
}
