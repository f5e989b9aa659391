import QtQuick
import QtQuick.Dialogs
import Oru.Interface.ChatWindow

// The chat view's file and folder pickers and its transcript save dialog.
// The view makes this the first time one of them is asked for; from then on
// it follows the view's requests itself.
Item {
    id: root
    required property ChatViewModel view

    function present() {
        if (root.view.pickingFiles && !filePicker.visible)
            filePicker.open();
        if (root.view.pickingFolder && !folderPicker.visible)
            folderPicker.open();
        root.presentSave();
    }
    function presentSave() {
        if (root.view.opening.savingTranscript && !transcriptSaver.visible) {
            transcriptSaver.selectedFile = root.view.opening.transcriptSaveSuggestion;
            transcriptSaver.open();
        }
    }
    // What was asked for before this existed.
    Component.onCompleted: root.present()

    FileDialog {
        id: filePicker
        fileMode: FileDialog.OpenFiles
        onAccepted: {
            root.view.pickingFiles = false;
            root.view.attachments.importChosen(selectedFiles);
        }
        onRejected: {
            root.view.pickingFiles = false;
            root.view.attachments.importCancelled();
        }
    }
    FolderDialog {
        id: folderPicker
        onAccepted: {
            root.view.pickingFolder = false;
            root.view.attachments.importChosen([selectedFolder]);
        }
        onRejected: {
            root.view.pickingFolder = false;
            root.view.attachments.importCancelled();
        }
    }
    FileDialog {
        id: transcriptSaver
        fileMode: FileDialog.SaveFile
        defaultSuffix: "md"
        onAccepted: root.view.opening.transcriptSaveChosen(selectedFile)
        onRejected: root.view.opening.transcriptSaveCancelled()
    }
    Connections {
        target: root.view
        function onPickingFilesChanged() {
            if (root.view.pickingFiles)
                filePicker.open();
        }
        function onPickingFolderChanged() {
            if (root.view.pickingFolder)
                folderPicker.open();
        }
    }
    Connections {
        target: root.view.opening
        function onPendingSavesChanged() {
            root.presentSave();
        }
    }
}
