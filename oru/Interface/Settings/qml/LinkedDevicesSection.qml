pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Settings

// The linked phones: the login switch, the pairing button with why it cannot
// start, the paired and removed phones, and the sheet while a code is open.
SettingsGroup {
    id: root
    required property LinkedDevicesSectionModel section
    header: section.header
    footer: section.footer
    Component.onCompleted: root.section.appeared()

    component Line: Text {
        width: parent.width
        wrapMode: Text.Wrap
        font: KitType.brand(10, KitType.Regular)
        color: KitPalette.alert
    }

    Text {
        visible: root.section.noPhones
        text: root.section.noPhonesText
        font: KitType.brand(12, KitType.Regular)
        color: KitPalette.inkFaint
    }
    KitSwitch {
        objectName: "loginSwitch"
        width: parent.width
        text: root.section.loginLabel
        checked: root.section.loginOn
        enabled: root.section.loginEnabled
        font: KitType.brand(12, KitType.Regular)
        ToolTip.visible: hovered
        ToolTip.text: root.section.loginTooltip
        onToggled: {
            root.section.setLogin(checked)
            checked = Qt.binding(() => root.section.loginOn)
        }
    }
    Button {
        visible: root.section.showsReviewLogin
        text: "Review Login Items\u2026"
        onClicked: root.section.reviewLoginItems()
    }
    Line {
        visible: root.section.loginProblem.length > 0
        text: root.section.loginProblem
    }
    Line {
        visible: root.section.loginMessage.length > 0
        text: root.section.loginMessage
    }
    Row {
        visible: root.section.hostReason.length > 0
        spacing: 8
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.section.hostReason
            font: KitType.brand(10, KitType.Regular)
            color: KitPalette.alert
        }
        Button {
            text: "Try Again"
            onClicked: root.section.retryListening()
        }
    }
    Button {
        objectName: "linkPhone"
        text: root.section.pairTitle
        icon.source: KitIcons.source("qrcode", KitPalette.ink, KitType.Regular)
        enabled: root.section.pairEnabled
        ToolTip.visible: hovered
        ToolTip.text: root.section.pairTooltip
        onClicked: root.section.pair()
    }
    Row {
        visible: root.section.statusText.length > 0
        width: parent.width
        spacing: 6
        KitIcon {
            name: root.section.statusSymbol
            size: 10
            tint: root.section.statusTone === "alert" ? KitPalette.alert
                : root.section.statusTone === "secondary" ? KitPalette.inkMuted : KitPalette.inkFaint
        }
        Text {
            objectName: "linkStatus"
            width: parent.width - 20
            wrapMode: Text.Wrap
            text: root.section.statusText
            font: KitType.brand(10, KitType.Regular)
            color: root.section.statusTone === "alert" ? KitPalette.alert
                : root.section.statusTone === "secondary" ? KitPalette.inkMuted : KitPalette.inkFaint
        }
    }
    Line {
        visible: root.section.pairingRefusal.length > 0
        text: root.section.pairingRefusal
    }
    Repeater {
        model: root.section.phones
        delegate: Item {
            id: phone
            required property var modelData
            width: parent ? parent.width : 0
            implicitHeight: Math.max(phoneText.implicitHeight, action.implicitHeight)
            KitIcon {
                id: glyph
                anchors.verticalCenter: parent.verticalCenter
                name: phone.modelData.removed ? "iphone.slash" : "iphone.gen3"
                size: 16
                tint: phone.modelData.removed ? KitPalette.inkFaint : KitPalette.accent
            }
            Column {
                id: phoneText
                anchors.left: glyph.right
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3
                Text {
                    text: phone.modelData.name
                    font: KitType.brand(12, KitType.Regular)
                    color: phone.modelData.removed ? KitPalette.inkFaint : KitPalette.ink
                }
                Text {
                    text: phone.modelData.line
                    font: KitType.brand(9, KitType.Regular)
                    color: KitPalette.inkFaint
                }
            }
            Button {
                id: action
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: phone.modelData.removed ? "Pair again\u2026" : "Revoke\u2026"
                enabled: phone.modelData.removed ? root.section.pairAgainEnabled : !root.section.working
                palette.buttonText: phone.modelData.removed ? KitPalette.ink : KitPalette.alert
                onClicked: phone.modelData.removed ? root.section.askReapprove(phone.modelData.id)
                                                   : root.section.askRevoke(phone.modelData.id)
            }
        }
    }
    Line {
        visible: root.section.modelMessage.length > 0
        text: root.section.modelMessage
    }

    ConfirmSheet {
        shown: root.section.revokeAsked
        title: root.section.revokeTitle
        message: root.section.revokeMessage
        confirmText: "Revoke device"
        destructive: true
        onConfirmed: root.section.confirmRevoke()
        onCancelled: root.section.cancelRevoke()
    }
    ConfirmSheet {
        shown: root.section.reapproveAsked
        title: root.section.reapproveTitle
        message: root.section.reapproveMessage
        confirmText: "Show pairing code"
        onConfirmed: root.section.confirmReapprove()
        onCancelled: root.section.cancelReapprove()
    }
    PairingSheetView {
        sheet: root.section.sheet
        shown: root.section.sheetShown
        onDismissed: root.section.sheetDismissed()
    }
}
