import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.History

// The sidebar's dialogs: rename, delete confirmation, "Not saved" and the
// schedule sheet. Each is up exactly while the model says so; closing it by
// Escape or a click outside counts as Cancel (or OK).
Item {
    id: root
    required property HistorySidebarModel model

    Popup {
        id: renamePopup
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        visible: root.model.renaming
        onClosed: root.model.cancelRename()
        onOpened: field.forceActiveFocus()
        background: Item {}
        HistoryDialogPanel {
            title: "Rename"
            buttons: [{ "label": "Cancel", "role": "cancel" }, { "label": "Rename", "role": "default" }]
            onPressed: (role) => role === "default" ? root.model.commitRename() : root.model.cancelRename()
            TextField {
                id: field
                Layout.fillWidth: true
                placeholderText: "Title"
                text: root.model.renameText
                font: KitType.system(13, KitType.Regular)
                color: KitPalette.kitLabel
                onTextEdited: root.model.renameText = text
                onAccepted: root.model.commitRename()
                Accessible.name: "Title"
            }
        }
    }

    Popup {
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        visible: root.model.deleteAsking
        onClosed: root.model.cancelDelete()
        background: Item {}
        HistoryDialogPanel {
            title: root.model.deleteTitle
            message: root.model.deleteMessage
            buttons: [{ "label": "Cancel", "role": "cancel" }, { "label": "Delete", "role": "destructive" }]
            onPressed: (role) => role === "destructive" ? root.model.commitDelete() : root.model.cancelDelete()
        }
    }

    Popup {
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        visible: root.model.showsProblem
        onClosed: root.model.dismissProblem()
        background: Item {}
        HistoryDialogPanel {
            title: "Not saved"
            message: root.model.problemText
            buttons: [{ "label": "OK", "role": "default" }]
            onPressed: root.model.dismissProblem()
        }
    }

    Popup {
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        visible: root.model.scheduling
        onClosed: root.model.closeSchedule()
        background: Item {}
        HistoryDialogPanel {
            title: "Schedule"
            message: root.model.schedulingMessage
            buttons: [{ "label": "OK", "role": "default" }]
            onPressed: root.model.closeSchedule()
        }
    }
}
