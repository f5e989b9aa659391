import QtQuick
import QtQuick.Dialogs
import Oru.App

// The file dialog of "Save a Copy" and of choosing files: the desktop's own
// where the desktop offers one, else Qt Quick's. Never modal: the person may
// keep working while it is up.
FileDialog {
    id: root
    required property FileChoiceAnswer answer
    property bool saving: false

    objectName: "desktopFileDialog"
    modality: Qt.NonModal
    fileMode: root.saving ? FileDialog.SaveFile : FileDialog.OpenFiles
    onAccepted: root.answer.accept(root.selectedFiles)
    onRejected: root.answer.reject()
}
