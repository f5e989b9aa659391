import QtQuick
import QtQuick.Dialogs
import Oru.Interface.Memory

// The file chooser of "Import skill". Made when an import first asks for
// it, it opens at once; later imports open it again.
FileDialog {
    id: root
    required property MemorySkillsHostModel host
    title: root.host.pickerTitle
    fileMode: FileDialog.OpenFile
    nameFilters: root.host.pickerFilters
    onAccepted: root.host.picked(selectedFile)
    onRejected: root.host.pickCancelled()
    Component.onCompleted: root.open()
}
