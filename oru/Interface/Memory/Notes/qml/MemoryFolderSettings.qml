pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Oru.Interface.Kit
import Oru.Interface.Memory.Notes

// The notes folder section of the Memory settings: where the notes are, the
// moves, what a large folder leaves out, and the transfer of every note.
Column {
    id: root
    required property MemoryFolderSettingsModel folder
    spacing: 10

    Component.onCompleted: root.folder.appear()

    Row {
        width: root.width
        spacing: 8
        Text {
            text: root.folder.folderLabel
            font: KitType.brand(13)
            color: KitPalette.ink
        }
        Text {
            objectName: "notesFolderValue"
            width: root.width - x
            horizontalAlignment: Text.AlignRight
            text: root.folder.folderValue
            font: KitType.brand(13)
            color: KitPalette.inkMuted
            elide: Text.ElideMiddle
        }
    }
    Flow {
        width: root.width
        spacing: 8
        Button {
            objectName: "chooseNotesFolder"
            text: qsTr("Choose Folder\u2026")
            enabled: root.folder.working.length === 0
            onClicked: root.folder.chooseFolder()
        }
        Button {
            objectName: "useAppStorage"
            visible: root.folder.linked
            text: qsTr("Use this app's storage")
            enabled: root.folder.working.length === 0
            onClicked: root.folder.useAppStorage()
        }
    }
    Repeater {
        model: root.folder.leftOutLines
        delegate: Text {
            required property string modelData
            width: root.width
            text: modelData
            font: KitType.brand(11)
            color: KitPalette.inkFaint
            wrapMode: Text.Wrap
        }
    }
    Flow {
        width: root.width
        spacing: 8
        Repeater {
            model: root.folder.transferItems
            delegate: Button {
                required property var modelData
                text: modelData.label
                enabled: root.folder.working.length === 0
                onClicked: root.folder.askTransfer(modelData.kind)
            }
        }
    }
    MemoryWorkingRow {
        visible: root.folder.working.length > 0
        label: root.folder.working
    }
    Text {
        objectName: "notesFolderMessage"
        width: root.width
        visible: text.length > 0
        text: root.folder.messageText
        font: KitType.brand(11)
        color: KitPalette.inkMuted
        wrapMode: Text.Wrap
    }

    MemoryTransferPanels {
        presenter: root.folder.transfers
    }
    Connections {
        target: root.folder
        function onChanged() {
            if (root.folder.pickingFolder && !folderPanel.visible)
                folderPanel.open()
        }
    }
    FolderDialog {
        id: folderPanel
        onAccepted: root.folder.folderPicked(folderPanel.selectedFolder)
        onRejected: root.folder.pickCancelled()
    }
}
