import QtQuick
import QtQuick.Dialogs
import Oru.Interface.Memory.Notes

// The file panels a transfer of notes needs: a folder to copy into, note
// files to import, and the place to save an exported zip. The presenter asks
// for them and takes their answers. Made when the first is asked for, it
// opens at once the one asked for then.
Item {
    id: root
    required property MemoryTransferPresenter presenter

    function openPicker() {
        if (root.presenter.pickingFolder && !folderPanel.visible)
            folderPanel.open()
        if (root.presenter.pickingFiles && !filesPanel.visible)
            filesPanel.open()
    }
    function openZipDestination() {
        if (root.presenter.askingZipDestination && !zipPanel.visible) {
            zipPanel.selectedFile = zipPanel.currentFolder + "/" + root.presenter.zipName
            zipPanel.open()
        }
    }
    Component.onCompleted: {
        openPicker()
        openZipDestination()
    }
    Connections {
        target: root.presenter
        function onActionChanged() {
            root.openPicker()
        }
        function onZipChanged() {
            root.openZipDestination()
        }
    }
    FolderDialog {
        id: folderPanel
        onAccepted: root.presenter.picked([folderPanel.selectedFolder])
        onRejected: root.presenter.pickCancelled()
    }
    FileDialog {
        id: filesPanel
        fileMode: FileDialog.OpenFiles
        nameFilters: root.presenter.importFilters
        onAccepted: root.presenter.picked(filesPanel.selectedFiles)
        onRejected: root.presenter.pickCancelled()
    }
    FileDialog {
        id: zipPanel
        fileMode: FileDialog.SaveFile
        nameFilters: ["Zip archives (*.zip)"]
        defaultSuffix: "zip"
        onAccepted: root.presenter.zipDestinationChosen(zipPanel.selectedFile)
        onRejected: root.presenter.zipDestinationCancelled()
    }
}
