import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Settings

// The local speech model's row: its status line and the one action its
// state allows, with a confirmation before removal.
Column {
    id: root
    // Null while the pane has no local model to show.
    required property LocalWhisperModelRowModel row
    readonly property bool live: root.row !== null
    spacing: 8

    Row {
        spacing: 8
        width: parent.width
        Text {
            text: root.live ? root.row.label : ""
            font: KitType.brand(11, KitType.Semibold)
            color: KitPalette.ink
        }
        Text {
            objectName: "modelStatus"
            width: parent.width - x
            text: root.live ? root.row.statusText : ""
            elide: Text.ElideRight
            font: KitType.brand(11, KitType.Regular)
            color: KitPalette.inkMuted
        }
    }

    Row {
        spacing: 10
        width: parent.width
        visible: root.live && root.row.action !== "none"
        ProgressBar {
            objectName: "downloadProgress"
            visible: root.live && root.row.showsProgress
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(80, parent.width - actionButton.width - 10)
            from: 0
            to: 1
            value: root.live ? root.row.progress : 0
        }
        BusyIndicator {
            objectName: "setupSpinner"
            visible: root.live && root.row.showsSpinner
            running: visible
            implicitWidth: 20
            implicitHeight: 20
            anchors.verticalCenter: parent.verticalCenter
        }
        Button {
            id: actionButton
            objectName: "modelAction"
            text: root.live ? root.row.actionLabel : ""
            font: KitType.brand(11, KitType.Regular)
            // The kit's chip colours keep the label readable on the button in
            // the light and the dark appearance alike.
            palette.button: KitPalette.chip
            palette.buttonText: root.live && root.row.destructive ? KitPalette.alert : KitPalette.chipInk
            onClicked: if (root.live) root.row.act()
        }
    }

    ConfirmSheet {
        shown: root.live && root.row.confirmRemoval
        title: root.live ? root.row.confirmTitle : ""
        message: root.live ? root.row.confirmMessage : ""
        confirmText: root.live ? root.row.confirmButton : ""
        destructive: true
        onConfirmed: if (root.live) root.row.confirmRemove()
        onCancelled: if (root.live) root.row.cancelRemoval()
    }
}
