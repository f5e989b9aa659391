import QtQuick
import QtQuick.Dialogs
import Oru.Interface.Kit
import Oru.Interface.Memory.Notes

// The two places the notes can live, the work of a move, and its outcome.
Column {
    id: root
    required property MemoryFolderChoiceModel choice
    spacing: 10

    Text {
        width: root.width
        visible: !root.choice.memoryOn
        text: root.choice.offLine
        font: KitType.brand(13)
        color: KitPalette.inkMuted
        wrapMode: Text.Wrap
    }
    MemoryPlaceOption {
        objectName: "keepInApp"
        width: root.width
        title: root.choice.appTitle
        line: root.choice.appLine
        chosen: root.choice.appChosen
        enabled: root.choice.enabled
        onClicked: root.choice.useThisApp()
    }
    MemoryPlaceOption {
        objectName: "keepInFolder"
        width: root.width
        title: root.choice.folderTitle
        line: root.choice.folderLine
        chosen: root.choice.folderChosen
        enabled: root.choice.enabled
        onClicked: root.choice.chooseFolder()
    }
    MemoryWorkingRow {
        visible: root.choice.working.length > 0
        label: root.choice.working
    }
    Text {
        objectName: "placeNotice"
        width: root.width
        visible: text.length > 0
        text: root.choice.noticeText
        font: KitType.brand(13)
        color: KitPalette.alert
        wrapMode: Text.Wrap
    }

    Connections {
        target: root.choice
        function onChanged() {
            if (root.choice.picking && !folderPanel.visible)
                folderPanel.open()
        }
    }
    FolderDialog {
        id: folderPanel
        onAccepted: root.choice.folderPicked(folderPanel.selectedFolder)
        onRejected: root.choice.pickCancelled()
    }
}
