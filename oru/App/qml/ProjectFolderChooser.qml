import QtQuick
import QtQuick.Dialogs
import Oru.App

// The folder dialog of "New Project…", in a file of its own: the projects
// section reads it when it is first asked for, so a launch loads no dialog
// module for it.
Item {
    id: root
    objectName: "projectFolderChooser"
    required property ProjectsSection section

    function open() {
        chooser.open();
    }

    FolderDialog {
        id: chooser
        objectName: "projectFolderDialog"
        onAccepted: root.section.addFolders([selectedFolder])
    }
}
