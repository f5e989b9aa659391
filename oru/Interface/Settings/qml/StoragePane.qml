pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Settings

// The Storage tab: how long chats stay, and the wash of all local data
// behind a confirmation, with its progress and outcome.
SettingsForm {
    id: root
    required property StorageTabModel pane

    SettingsGroup {
        width: parent.width
        Row {
            width: parent.width
            spacing: 12
            Text {
                text: root.pane.historyLabel
                font: KitType.brand(13, KitType.Regular)
                color: KitPalette.ink
            }
            Text {
                width: parent.width - x
                text: root.pane.historyText
                wrapMode: Text.Wrap
                font: KitType.brand(13, KitType.Regular)
                color: KitPalette.inkMuted
            }
        }
        Button {
            objectName: "washButton"
            text: root.pane.washTitle
            enabled: !root.pane.washing
            font: KitType.brand(12, KitType.Regular)
            palette.buttonText: KitPalette.alert
            onClicked: root.pane.askToWash()
        }
        Row {
            visible: root.pane.washing
            spacing: 8
            BusyIndicator {
                running: root.pane.washing
                implicitWidth: 18
                implicitHeight: 18
            }
            Text {
                text: root.pane.progressText
                font: KitType.brand(12, KitType.Regular)
                color: KitPalette.inkMuted
            }
        }
        Text {
            objectName: "washMessage"
            visible: root.pane.message.length > 0
            width: parent.width
            text: root.pane.message
            wrapMode: Text.Wrap
            font: KitType.brand(11, KitType.Regular)
            color: root.pane.messageIsError ? KitPalette.alert : KitPalette.accent
        }
    }

    ConfirmSheet {
        objectName: "washConfirmation"
        shown: root.pane.confirming
        title: root.pane.confirmTitle
        message: root.pane.confirmMessage
        confirmText: root.pane.confirmAction
        destructive: true
        onConfirmed: root.pane.confirm()
        onCancelled: root.pane.cancel()
    }
}
