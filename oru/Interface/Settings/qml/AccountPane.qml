pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Settings

// The Account tab: balance, spending, the top-up page and its key, the
// account key behind the owner check, and the account switch. The whole
// form is disabled while a switch runs.
SettingsForm {
    id: root
    required property AccountTabModel pane
    Component.onCompleted: root.pane.appeared()

    component LabelledRow: Item {
        id: row
        property string label
        property string value
        property font valueFont: KitType.brand(13, KitType.Regular)
        width: parent.width
        implicitHeight: Math.max(name.implicitHeight, shown.implicitHeight)
        Text {
            id: name
            text: row.label
            font: KitType.brand(13, KitType.Regular)
            color: KitPalette.ink
        }
        TextEdit {
            id: shown
            anchors.right: parent.right
            width: Math.min(implicitWidth, parent.width - name.implicitWidth - 16)
            horizontalAlignment: Text.AlignRight
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            text: row.value
            font: row.valueFont
            color: KitPalette.ink
        }
    }
    component Note: Text {
        width: parent.width
        wrapMode: Text.Wrap
        font: KitType.brand(10, KitType.Regular)
        color: KitPalette.inkFaint
    }

    SettingsGroup {
        width: parent.width
        enabled: !root.pane.working
        LabelledRow {
            objectName: "balanceRow"
            label: "Balance"
            value: root.pane.balanceText
            valueFont: KitType.brand(13, KitType.Bold)
        }
        LabelledRow {
            label: "Spent by errands on this computer"
            value: root.pane.spentText
        }
        Button {
            objectName: "topUpLink"
            flat: true
            text: root.pane.topUpLinkTitle
            font: KitType.brand(12, KitType.Semibold)
            palette.buttonText: KitPalette.accent
            onClicked: root.pane.openTopUp()
        }
        LabelledRow {
            objectName: "topUpKeyRow"
            label: "Top Up key"
            value: root.pane.topUpKey
            valueFont: KitType.brand(11, KitType.Regular, true)
        }
        Button {
            text: "Copy Top Up key"
            font: KitType.brand(12, KitType.Regular)
            onClicked: root.pane.copyTopUpKey()
        }
        Note {
            text: root.pane.topUpNote
        }
    }

    SettingsGroup {
        width: parent.width
        header: "Anonymous account key"
        enabled: !root.pane.working
        TextEdit {
            objectName: "secret"
            visible: root.pane.secret.length > 0
            width: parent.width
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            text: root.pane.secret
            font: KitType.brand(11, KitType.Regular, true)
            color: KitPalette.ink
        }
        Button {
            visible: root.pane.secret.length > 0
            text: "Copy key"
            font: KitType.brand(12, KitType.Regular)
            onClicked: root.pane.copySecret()
        }
        Text {
            visible: root.pane.secret.length === 0
            width: parent.width
            wrapMode: Text.Wrap
            text: root.pane.keyExplanation
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.inkMuted
        }
        Button {
            objectName: "revealKey"
            visible: root.pane.secret.length === 0
            text: "Reveal key"
            font: KitType.brand(12, KitType.Regular)
            onClicked: root.pane.reveal()
        }
        TextField {
            objectName: "pasteField"
            width: parent.width
            placeholderText: "Paste a 64 character key"
            echoMode: TextInput.Password
            text: root.pane.importField
            font: KitType.brand(12, KitType.Regular, true)
            onTextEdited: root.pane.importField = text
            onAccepted: root.pane.returnPressed()
        }
        Button {
            objectName: "reviewSwitch"
            text: "Review Account Switch\u2026"
            enabled: root.pane.reviewEnabled
            font: KitType.brand(12, KitType.Regular)
            onClicked: root.pane.review()
        }
        Text {
            objectName: "accountMessage"
            visible: root.pane.message.length > 0
            width: parent.width
            wrapMode: Text.Wrap
            text: root.pane.message
            font: KitType.brand(12, KitType.Regular)
            color: root.pane.messageIsError ? KitPalette.alert : KitPalette.accent
        }
    }

    SettingsGroup {
        width: parent.width
        visible: root.pane.hasRecoveryKey
        header: "Unfinished account switch"
        enabled: !root.pane.working
        TextEdit {
            width: parent.width
            readOnly: true
            selectByMouse: root.pane.recoveryKey.length > 0
            wrapMode: TextEdit.WrapAnywhere
            text: root.pane.recoveryKey.length > 0 ? root.pane.recoveryKey : "\u2022".repeat(64)
            font: KitType.brand(11, KitType.Regular, true)
            color: root.pane.recoveryKey.length > 0 ? KitPalette.ink : KitPalette.inkFaint
        }
        Row {
            spacing: 8
            Button {
                visible: root.pane.recoveryKey.length > 0
                text: "Copy recovery key"
                font: KitType.brand(12, KitType.Regular)
                onClicked: root.pane.copyRecoveryKey()
            }
            Button {
                visible: root.pane.recoveryKey.length > 0
                text: "Retry switch"
                font: KitType.brand(12, KitType.Regular)
                onClicked: root.pane.retrySwitch()
            }
            Button {
                visible: root.pane.recoveryKey.length === 0
                text: root.pane.reviewWithTitle
                font: KitType.brand(12, KitType.Regular)
                onClicked: root.pane.reveal()
            }
        }
        Note {
            text: "Keep this key until O.ru confirms the switch. Retrying is safe."
        }
    }

    ConfirmSheet {
        shown: root.pane.confirmImport
        title: "Switch to this account key?"
        message: "Your entire current balance moves to the pasted key before this computer switches. Confirm that you control and have saved the new key. This cannot be undone from O.ru."
        confirmText: "Switch Account"
        onConfirmed: root.pane.confirmSwitch()
        onCancelled: root.pane.cancelImport()
    }
}
